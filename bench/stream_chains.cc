// The two stream chains of an encrypted and signed file, armoured and without compression, against
// the sum of their stages timed alone on the same data in the same run:
//   encoding: HashOutputStream (SHA-1) -> EncryptOutputStream (AES-128-CBC) -> Base64EncodeStream
//             -> FileOutputStream, fed in the 8192-byte blocks the file protection reads;
//   decoding: Base64DecodeStream -> DecryptOutputStream -> HashOutputStream -> FileOutputStream,
//             fed with the armoured text in the 32768-byte blocks the streaming decoder reads.
// Each measurement is the best of a few rounds; output files are deleted between rounds. A chain
// passes when the sum of its stages' times is at least kBound of the chain's own time.
//
// Usage: bench_stream_chains [--size BYTES[K|M|G]] [--rounds N] [--breakdown]   (default 256M, 3 rounds)
// --breakdown runs each chain once more per round with a timing stage above every stage, and prints
// the time spent inside each stage beside its time alone.
#include <stdlib.h>  // mkdtemp

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/binary_data.h"
#include "base/win.h"
#include "base/base64.h"
#include "streams/base64_decode_stream.h"
#include "streams/base64_encode_stream.h"
#include "streams/decrypt_output_stream.h"
#include "streams/encrypt_output_stream.h"
#include "streams/file_output_stream.h"
#include "streams/hash_output_stream.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A chain must reach this share of the time its stages need alone.
constexpr double kBound = 0.85;
// AES block and SHA-1 digest.
constexpr uint32_t kBlock = 16;
constexpr uint32_t kDigestBytes = 20;
// The file protection reads and pushes its source in blocks of this size.
constexpr uint32_t kEncodeWrite = 8192;
// The streaming decoder reads the archive, and so feeds an armoured body, in blocks of this size.
constexpr uint32_t kDecodeRead = 32768;
// Base64 line: 64 characters and CR LF, carrying 48 bytes.
constexpr uint32_t kLineChars = 64;
constexpr uint32_t kLineBytes = 66;
constexpr uint32_t kLinePlain = 48;
// Base64 encoding alone: pieces near the encoder's write that end on a full line (no "=" inside).
constexpr uint32_t kEncodePiece = kEncodeWrite / kLinePlain * kLinePlain;  // 8160
// Base64 decoding alone: whole lines near the decoder's read, so that every piece decodes by itself.
constexpr uint32_t kDecodeTextPiece = kDecodeRead / kLineBytes * kLineBytes;  // 32736
// What the Base64 stage passes down per read, and so the piece of the stages below it alone.
constexpr uint32_t kDecodePiece = kDecodeTextPiece / kLineBytes * kLinePlain;  // 23808

// The private folder of the output files, once made; removed on every way out.
fs::path g_folder;

void RemoveFolder() {
  if (g_folder.empty()) return;
  std::error_code ignored;
  fs::remove_all(g_folder, ignored);
  g_folder.clear();
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "bench_stream_chains: %s\n", what.c_str());
  RemoveFolder();
  std::exit(1);
}

void Check(bool ok, const std::string& what) {
  if (!ok) Fail(what);
}

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Sizes such as 4096, 64K, 256M, 1G.
uint64_t ParseSize(const char* text) {
  char* end = nullptr;
  uint64_t n = std::strtoull(text, &end, 10);
  const char unit = *end;
  if (unit == 'K' || unit == 'k') n <<= 10;
  if (unit == 'M' || unit == 'm') n <<= 20;
  if (unit == 'G' || unit == 'g') n <<= 30;
  if (unit != '\0' && std::strchr("KkMmGg", unit) != nullptr) ++end;
  if (end == text || *end != '\0') Fail(std::string("bad size: ") + text);
  return n;
}

// Fast, repeatable, incompressible bytes (splitmix64).
std::vector<uint8_t> RandomBytes(size_t n) {
  std::vector<uint8_t> out(n);
  uint64_t state = 0x9E3779B97F4A7C15ull;
  for (size_t at = 0; at < n; at += 8) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    std::memcpy(out.data() + at, &z, std::min<size_t>(8, n - at));
  }
  return out;
}

// The Base64 text as the encoding stage lays it out: full lines of 64 characters with CR LF, the
// last line without one (and a line that ends in "=" never gets one).
std::vector<uint8_t> Armour(const std::vector<uint8_t>& bytes) {
  kv::BinaryData chars;
  Check(kv::EncodeBase64(bytes.data(), static_cast<uint32_t>(bytes.size()), chars) > 0, "EncodeBase64 failed");
  const uint32_t n = chars.Length();
  const bool padded = n > 0 && chars.Data()[n - 1] == '=';
  std::vector<uint8_t> text;
  text.reserve(n + n / kLineChars * 2 + 2);
  for (uint32_t at = 0; at < n; at += kLineChars) {
    const uint32_t len = std::min(kLineChars, n - at);
    text.insert(text.end(), chars.Data() + at, chars.Data() + at + len);
    if (len == kLineChars && !(padded && at + len == n)) {
      text.push_back('\r');
      text.push_back('\n');
    }
  }
  return text;
}

// Compares a file with the bytes it should hold.
bool FileEquals(const fs::path& path, const std::vector<uint8_t>& want) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::vector<char> buffer(1 << 20);
  size_t at = 0;
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const size_t got = static_cast<size_t>(in.gcount());
    if (got == 0) break;
    if (at + got > want.size() || std::memcmp(buffer.data(), want.data() + at, got) != 0) return false;
    at += got;
  }
  return at == want.size();
}

// The provider, the session key and the digests of the run.
class Crypto {
 public:
  Crypto() {
    Check(CryptAcquireContextW(&context_, nullptr, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_VERIFYCONTEXT),
          "no provider context");
    Check(CryptGenKey(context_, CALG_AES_128, 128u << 16, &key_), "no AES-128 session key");
    BYTE iv[kBlock];
    Check(CryptGenRandom(context_, sizeof iv, iv), "CryptGenRandom failed");
    Check(CryptSetKeyParam(key_, KP_IV, iv, 0), "KP_IV refused");
  }
  ~Crypto() {
    CryptDestroyKey(key_);
    CryptReleaseContext(context_, 0);
  }
  Crypto(const Crypto&) = delete;
  Crypto& operator=(const Crypto&) = delete;

  HCRYPTKEY key() const { return key_; }
  HCRYPTHASH NewHash() const {
    HCRYPTHASH hash = 0;
    Check(CryptCreateHash(context_, CALG_SHA1, 0, 0, &hash), "no SHA-1 hash");
    return hash;
  }
  // The digest; the hash is destroyed.
  static std::string Finish(HCRYPTHASH hash) {
    std::string value(kDigestBytes, '\0');
    DWORD size = kDigestBytes;
    Check(CryptGetHashParam(hash, HP_HASHVAL, reinterpret_cast<BYTE*>(value.data()), &size, 0) && size == kDigestBytes,
          "no SHA-1 value");
    CryptDestroyHash(hash);
    return value;
  }

 private:
  HCRYPTPROV context_ = 0;
  HCRYPTKEY key_ = 0;
};

// Makes the private folder (mode 0700) for the output files under the temporary folder.
void MakeFolder() {
  std::string pattern = (fs::temp_directory_path() / "stream_chains.XXXXXX").string();
  Check(mkdtemp(pattern.data()) != nullptr, "no temporary folder");
  g_folder = pattern;
}

// The shortest of the rounds of one measurement.
struct Measure {
  std::string name;
  uint64_t bytes;  // what the stage takes in
  double best = 1e300;
  void Take(double s) { best = std::min(best, s); }
};

// --- Stages alone ---

double HashAlone(const Crypto& crypto, const std::vector<uint8_t>& data, uint32_t piece, std::string* digest) {
  HCRYPTHASH hash = crypto.NewHash();
  const auto start = Clock::now();
  for (size_t at = 0; at < data.size(); at += piece) {
    const DWORD len = static_cast<DWORD>(std::min<size_t>(piece, data.size() - at));
    Check(CryptHashData(hash, data.data() + at, len, 0), "CryptHashData failed");
  }
  const double s = Seconds(start);
  *digest = Crypto::Finish(hash);
  return s;
}

// Encrypts buffer's first n bytes in place; the buffer has room for the pad block. Returns the time
// and sets *out_length to the cipher length.
double EncryptAlone(const Crypto& crypto, std::vector<uint8_t>& buffer, size_t n, uint32_t piece, size_t* out_length) {
  size_t total = 0;
  const auto start = Clock::now();
  for (size_t at = 0; at < n; at += piece) {
    const size_t len = std::min<size_t>(piece, n - at);
    const BOOL final = at + len == n;
    DWORD m = static_cast<DWORD>(len);
    const DWORD room = static_cast<DWORD>(len + (final ? kBlock : 0));
    Check(CryptEncrypt(crypto.key(), 0, final, 0, buffer.data() + at, &m, room), "CryptEncrypt failed");
    total += m;
  }
  const double s = Seconds(start);
  *out_length = total;
  return s;
}

// Decrypts buffer's first n bytes in place; *out_length receives the plain length.
double DecryptAlone(const Crypto& crypto, std::vector<uint8_t>& buffer, size_t n, uint32_t piece, size_t* out_length) {
  size_t total = 0;
  const auto start = Clock::now();
  for (size_t at = 0; at < n; at += piece) {
    const size_t len = std::min<size_t>(piece, n - at);
    DWORD m = static_cast<DWORD>(len);
    const BOOL final = at + len == n;
    Check(CryptDecrypt(crypto.key(), 0, final, 0, buffer.data() + at, &m), "CryptDecrypt failed");
    // Only the final call strips pad bytes, so the plain text stays where its cipher text was.
    Check(final || m == len, "CryptDecrypt changed the length of a middle piece");
    total += m;
  }
  const double s = Seconds(start);
  *out_length = total;
  return s;
}

double Base64EncodeAlone(const std::vector<uint8_t>& bytes, uint32_t piece, uint64_t* chars) {
  kv::BinaryData out;
  uint64_t total = 0;
  const auto start = Clock::now();
  for (size_t at = 0; at < bytes.size(); at += piece) {
    const uint32_t len = static_cast<uint32_t>(std::min<size_t>(piece, bytes.size() - at));
    const unsigned n = kv::EncodeBase64(bytes.data() + at, len, out);
    Check(n > 0, "EncodeBase64 failed");
    total += n;
  }
  const double s = Seconds(start);
  *chars = total;
  return s;
}

double Base64DecodeAlone(const std::vector<uint8_t>& text, uint32_t piece, uint64_t* bytes) {
  uint64_t total = 0;
  const auto start = Clock::now();
  for (size_t at = 0; at < text.size(); at += piece) {
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(piece, text.size() - at));
    uint8_t* block = kv::DecodeBase64Text(reinterpret_cast<const char*>(text.data() + at), n);
    Check(block != nullptr, "DecodeBase64Text failed");
    total += n;
    delete[] block;
  }
  const double s = Seconds(start);
  *bytes = total;
  return s;
}

// Writes the bytes to a new file in pieces through a FileOutputStream alone, open and close included.
double FileWriteAlone(const fs::path& path, std::vector<uint8_t>& data, uint32_t piece) {
  const auto start = Clock::now();
  auto* file = new kv::FileOutputStream();
  Check(file->Open(path.c_str()) == 0, "cannot create " + path.string());
  for (size_t at = 0; at < data.size(); at += piece) {
    const uint32_t len = static_cast<uint32_t>(std::min<size_t>(piece, data.size() - at));
    Check(file->Write(data.data() + at, len, at + len == data.size(), nullptr, nullptr) == 0, "file write failed");
  }
  file->Release();
  const double s = Seconds(start);
  fs::remove(path);
  return s;
}

// --- The chains ---

// Builds a chain from the tail outward; each stage keeps the one below and the builder lets go.
template <typename Stage, typename... Args>
kv::OutputStream* Above(kv::OutputStream* below, Args... args) {
  kv::OutputStream* stage = new Stage(below, args...);
  below->Release();
  return stage;
}

// Pushes one block into a chain head the way the file protection and the file decoder do: write,
// and unless the head says it is done, advance by what it consumed and write the rest.
void Push(kv::OutputStream* head, uint8_t* data, uint32_t length, uint32_t final) {
  while (length > 0) {
    uint32_t consumed = 0;
    int done = 0;
    const uint32_t status = head->Write(data, length, final, &consumed, &done);
    Check(status == 0, "chain write failed with code " + std::to_string(status));
    if (done != 0) return;
    Check(consumed > 0 && consumed <= length, "chain write made no progress");
    data += consumed;
    length -= consumed;
  }
}

// Stages of each chain.
constexpr int kChainStages = 4;

// Time spent inside each stage of a chain, from the head, with the writes below it included.
struct Inside {
  double seconds[kChainStages] = {};
};

// A transparent stage that adds the time its next stage's writes take to a counter.
class Timer : public kv::OutputStream {
 public:
  Timer(kv::OutputStream* next, double* seconds) : next_(Hold(next)), seconds_(seconds) {}
  uint32_t Write(uint8_t* data, uint32_t length, uint32_t final, uint32_t* consumed, int* done) override {
    const auto start = Clock::now();
    const uint32_t status = next_->Write(data, length, final, consumed, done);
    *seconds_ += Seconds(start);
    return status;
  }

 protected:
  ~Timer() override { Drop(next_); }

 private:
  kv::OutputStream* next_;
  double* seconds_;
};

// Puts a Timer for stage k above the stage at head when inside is given.
kv::OutputStream* Timed(kv::OutputStream* head, Inside* inside, int k) {
  return inside != nullptr ? Above<Timer>(head, &inside->seconds[k]) : head;
}

// The encoding chain over work (which it encrypts in place, as the stages do with the read
// buffer); *written receives the file's total.
double EncodeChain(const Crypto& crypto, const fs::path& path, std::vector<uint8_t>& work, size_t n, Inside* inside,
                   std::string* digest, uint64_t* written) {
  HCRYPTHASH hash = crypto.NewHash();
  const auto start = Clock::now();
  auto* file = new kv::FileOutputStream();
  Check(file->Open(path.c_str()) == 0, "cannot create " + path.string());
  file->AddRef();  // the owner keeps the tail to read its total
  kv::OutputStream* head = Timed(file, inside, 3);
  head = Timed(Above<kv::Base64EncodeStream>(head), inside, 2);
  head = Timed(Above<kv::EncryptOutputStream>(head, crypto.key()), inside, 1);
  head = Timed(Above<kv::HashOutputStream>(head, hash), inside, 0);
  for (size_t at = 0; at < n; at += kEncodeWrite) {
    const uint32_t len = static_cast<uint32_t>(std::min<size_t>(kEncodeWrite, n - at));
    Push(head, work.data() + at, len, at + len == n);
  }
  head->Release();
  *written = file->Total();
  file->Release();
  const double s = Seconds(start);
  *digest = Crypto::Finish(hash);
  return s;
}

// The decoding chain over the armoured text, closed by the empty final write.
double DecodeChain(const Crypto& crypto, const fs::path& path, std::vector<uint8_t>& text, Inside* inside,
                   std::string* digest, uint64_t* written) {
  HCRYPTHASH hash = crypto.NewHash();
  const auto start = Clock::now();
  auto* file = new kv::FileOutputStream();
  Check(file->Open(path.c_str()) == 0, "cannot create " + path.string());
  file->AddRef();
  kv::OutputStream* head = Timed(file, inside, 3);
  head = Timed(Above<kv::HashOutputStream>(head, hash), inside, 2);
  head = Timed(Above<kv::DecryptOutputStream>(head, crypto.key()), inside, 1);
  head = Timed(Above<kv::Base64DecodeStream>(head), inside, 0);
  for (size_t at = 0; at < text.size(); at += kDecodeRead) {
    const uint32_t len = static_cast<uint32_t>(std::min<size_t>(kDecodeRead, text.size() - at));
    Push(head, text.data() + at, len, 0);
  }
  const uint32_t status = head->Write(text.data() + text.size(), 0, 1, nullptr, nullptr);
  Check(status == 0, "closing write failed with code " + std::to_string(status));
  head->Release();
  *written = file->Total();
  file->Release();
  const double s = Seconds(start);
  *digest = Crypto::Finish(hash);
  return s;
}

// --- Report ---

double Rate(uint64_t bytes, double s) { return static_cast<double>(bytes) / s / 1e6; }

// Prints one chain's table and returns whether it reaches the bound.
bool Report(const char* title, const std::vector<Measure>& stages, const Measure& chain, uint64_t plain) {
  std::printf("\n%s\n", title);
  std::printf("  %-46s %12s %10s %10s\n", "measurement (best)", "bytes in", "seconds", "MB/s");
  double sum = 0;
  for (const Measure& m : stages) {
    std::printf("  %-46s %12llu %10.4f %10.1f\n", m.name.c_str(), static_cast<unsigned long long>(m.bytes), m.best,
                Rate(m.bytes, m.best));
    sum += m.best;
  }
  std::printf("  %-46s %12s %10.4f %10.1f  (of the plain bytes)\n", "sum of the stages", "", sum, Rate(plain, sum));
  std::printf("  %-46s %12llu %10.4f %10.1f  (of the plain bytes)\n", chain.name.c_str(),
              static_cast<unsigned long long>(chain.bytes), chain.best, Rate(plain, chain.best));
  const double ratio = sum / chain.best;
  const bool pass = ratio >= kBound;
  std::printf("  ratio sum of stages / chain: %.3f  %s (bound %.2f)\n", ratio, pass ? "PASS" : "FAIL", kBound);
  return pass;
}

// Prints the time spent inside each stage of a timed chain (its own work, the stages below it
// excluded) beside the stage's time alone.
void ReportBreakdown(const std::vector<Measure>& stages, const Inside& inside, double total, const char* const* names) {
  std::printf("  inside the chain (a timing stage above every stage; the round with the shortest chain):\n");
  std::printf("  %-46s %10s %10s %10s\n", "stage", "in chain", "alone", "extra");
  for (int k = 0; k < kChainStages; ++k) {
    const double own = inside.seconds[k] - (k + 1 < kChainStages ? inside.seconds[k + 1] : 0);
    std::printf("  %-46s %10.4f %10.4f %+10.4f\n", names[k], own, stages[k].best, own - stages[k].best);
  }
  std::printf("  %-46s %10.4f\n", "building, opening and closing the chain", total - inside.seconds[0]);
  std::printf("  %-46s %10.4f\n", "the timed chain in all", total);
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t size = 256ull << 20;
  int rounds = 3;
  bool breakdown = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--size" && i + 1 < argc) {
      size = ParseSize(argv[++i]);
    } else if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    } else if (arg == "--breakdown") {
      breakdown = true;
    } else {
      std::fprintf(stderr, "usage: %s [--size BYTES[K|M|G]] [--rounds N] [--breakdown]\n", argv[0]);
      return 2;
    }
  }
  // The cipher text is armoured in one EncodeBase64 call, which takes less than 2^30 bytes.
  if (size == 0 || size > (512ull << 20) || rounds < 1) Fail("size must be 1 to 512M bytes and rounds at least 1");

  Crypto crypto;
  MakeFolder();
  const fs::path out = g_folder / "out";

  const std::vector<uint8_t> plain = RandomBytes(size);
  // The expected cipher text and armoured text, made once by the stages' own primitives.
  std::vector<uint8_t> cipher(plain.begin(), plain.end());
  cipher.resize(size + kBlock);
  size_t cipher_length = 0;
  EncryptAlone(crypto, cipher, size, kEncodeWrite, &cipher_length);
  Check(cipher_length == size / kBlock * kBlock + kBlock, "cipher text of the wrong length");
  cipher.resize(cipher_length);
  std::vector<uint8_t> armoured = Armour(cipher);
  std::string want_digest;
  HashAlone(crypto, plain, kEncodeWrite, &want_digest);

  std::vector<uint8_t> work(size + kBlock);
  std::vector<uint8_t> plain_copy(plain.begin(), plain.end());  // file writes take a mutable buffer

  std::vector<Measure> enc = {
      {"SHA-1, CryptHashData in 8192-byte calls", size},
      {"AES-128-CBC, CryptEncrypt in 8192-byte calls", size},
      {"Base64, EncodeBase64 in 8160-byte pieces", cipher_length},
      {"file write, " + std::to_string(kv::Base64EncodeStream::kBatchBytes) + "-byte writes", armoured.size()},
  };
  Measure enc_chain{"encoding chain, 8192-byte writes", size};
  std::vector<Measure> dec = {
      {"Base64, DecodeBase64Text in 32736-char pieces", armoured.size()},
      {"AES-128-CBC, CryptDecrypt in 23808-byte calls", cipher_length},
      {"SHA-1, CryptHashData in 23808-byte calls", size},
      {"file write, 23808-byte writes", size},
  };
  Measure dec_chain{"decoding chain, 32768-byte writes of text", armoured.size()};
  // The timed chains of the breakdown: the round with the shortest one.
  Inside enc_inside, dec_inside;
  double enc_timed = 1e300, dec_timed = 1e300;

  for (int round = 0; round < rounds; ++round) {
    std::string digest;
    size_t length = 0;
    uint64_t count = 0;

    // Encoding side.
    enc[0].Take(HashAlone(crypto, plain, kEncodeWrite, &digest));
    Check(digest == want_digest, "SHA-1 alone gave another digest");
    std::memcpy(work.data(), plain.data(), size);
    enc[1].Take(EncryptAlone(crypto, work, size, kEncodeWrite, &length));
    Check(length == cipher_length && std::memcmp(work.data(), cipher.data(), length) == 0,
          "CryptEncrypt alone gave other cipher text");
    enc[2].Take(Base64EncodeAlone(cipher, kEncodePiece, &count));
    Check(count == kv::Base64Length(kEncodePiece) * (cipher_length / kEncodePiece) +
                       kv::Base64Length(cipher_length % kEncodePiece),
          "EncodeBase64 alone gave the wrong count");
    enc[3].Take(FileWriteAlone(out, armoured, kv::Base64EncodeStream::kBatchBytes));

    std::memcpy(work.data(), plain.data(), size);
    enc_chain.Take(EncodeChain(crypto, out, work, size, nullptr, &digest, &count));
    Check(digest == want_digest, "encoding chain gave another digest");
    Check(count == armoured.size() && FileEquals(out, armoured), "encoding chain wrote other text");
    fs::remove(out);
    if (breakdown) {
      Inside inside;
      std::memcpy(work.data(), plain.data(), size);
      const double t = EncodeChain(crypto, out, work, size, &inside, &digest, &count);
      Check(digest == want_digest && count == armoured.size(), "the timed encoding chain went wrong");
      fs::remove(out);
      if (t < enc_timed) enc_timed = t, enc_inside = inside;
    }

    // Decoding side.
    dec[0].Take(Base64DecodeAlone(armoured, kDecodeTextPiece, &count));
    Check(count == cipher_length, "DecodeBase64Text alone gave the wrong count");
    std::memcpy(work.data(), cipher.data(), cipher_length);
    dec[1].Take(DecryptAlone(crypto, work, cipher_length, kDecodePiece, &length));
    Check(length == size && std::memcmp(work.data(), plain.data(), size) == 0, "CryptDecrypt alone gave other bytes");
    dec[2].Take(HashAlone(crypto, plain, kDecodePiece, &digest));
    Check(digest == want_digest, "SHA-1 alone gave another digest");
    dec[3].Take(FileWriteAlone(out, plain_copy, kDecodePiece));

    dec_chain.Take(DecodeChain(crypto, out, armoured, nullptr, &digest, &count));
    Check(digest == want_digest, "decoding chain gave another digest");
    Check(count == size && FileEquals(out, plain), "decoding chain wrote other bytes");
    fs::remove(out);
    if (breakdown) {
      Inside inside;
      const double t = DecodeChain(crypto, out, armoured, &inside, &digest, &count);
      Check(digest == want_digest && count == size, "the timed decoding chain went wrong");
      fs::remove(out);
      if (t < dec_timed) dec_timed = t, dec_inside = inside;
    }
  }

  std::printf("stream chains of an encrypted and signed body, armoured, without compression\n");
  std::printf("%llu plain bytes, %llu bytes of cipher text, %zu bytes of armoured text; best of %d rounds\n",
              static_cast<unsigned long long>(size), static_cast<unsigned long long>(cipher_length), armoured.size(),
              rounds);
  std::printf(
      "checked: both chains' digests equal SHA-1 of the data; the encoding chain's file equals the\n"
      "armoured cipher text; the decoding chain's file equals the data\n");
  const bool enc_pass = Report(
      "encoding: HashOutputStream(SHA-1) -> EncryptOutputStream(AES-128) -> Base64EncodeStream -> FileOutputStream",
      enc, enc_chain, size);
  static const char* const kEncNames[] = {"HashOutputStream", "EncryptOutputStream", "Base64EncodeStream",
                                          "FileOutputStream"};
  if (breakdown) ReportBreakdown(enc, enc_inside, enc_timed, kEncNames);
  const bool dec_pass = Report(
      "decoding: Base64DecodeStream -> DecryptOutputStream(AES-128) -> HashOutputStream(SHA-1) -> FileOutputStream",
      dec, dec_chain, size);
  static const char* const kDecNames[] = {"Base64DecodeStream", "DecryptOutputStream", "HashOutputStream",
                                          "FileOutputStream"};
  if (breakdown) ReportBreakdown(dec, dec_inside, dec_timed, kDecNames);
  RemoveFolder();
  return enc_pass && dec_pass ? 0 : 3;
}
