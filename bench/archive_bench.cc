// Whole-process benchmark of the archive library through its public interface, side by side in one
// run with the stages alone (OpenSSL and zlib called directly) and with the peers gpg, openssl cms
// and pigz on the same data and mode. Ratios, not absolute times, are the result: the machines are
// shared and their speed drifts, so ours and the peers run in turn, round after round, and every
// ratio is the median of the ratios taken round by round.
//
// Usage:
//   bench_archive throughput [--size MIB] [--runs N] [--no-peers]  the table (default 256 MiB, 3 rounds)
//                 [--kinds random,text] [--modes 2,2a,3z,4za]      only these data kinds and rows
//                 [--plot FILE]                                    also the figures for the chart
//   bench_archive targets [--size MIB] [--runs N] [--files N]      one big file and many small ones on
//                 [--plot FILE]                                    1 and all cores, against the targets
//   bench_archive memory [--sizes MIB,MIB,...]                       peak RSS of encoding and decoding
//   bench_archive scaling [--size MIB] [--threads N] [--stagger MS]  N encoders in N threads vs one
// The library's thread count is KVARCHIV_THREADS (1: one thread; unset: all cores); the table runs
// with this process's setting, the targets set it for each run.
// Everything is written below a private folder in $TMPDIR, removed at the end.
#include <openssl/evp.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "base/crc.h"
#include "kvarchiv/kvarchiv.h"
#include "kvarchiv/platform/kvstore.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr size_t kMiB = 1024 * 1024;
// Stages alone work through their data in pieces of this size, as a streaming program would.
constexpr size_t kPiece = 1 * kMiB;

fs::path g_root;  // the private folder; removed on every way out

void RemoveRoot() {
  if (g_root.empty()) return;
  if (fs::exists(g_root / "gnupg")) {
    const std::string kill = "GNUPGHOME='" + (g_root / "gnupg").string() + "' gpgconf --kill gpg-agent >/dev/null 2>&1";
    [[maybe_unused]] int ignored_status = std::system(kill.c_str());
  }
  std::error_code ignored;
  fs::remove_all(g_root, ignored);
  g_root.clear();
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "bench_archive: %s\n", what.c_str());
  RemoveRoot();
  std::exit(1);
}

void Check(bool ok, const std::string& what) {
  if (!ok) Fail(what);
}

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Best of runs; cleanup (deleting outputs) runs before each attempt and is not timed. The dirty
// pages earlier runs left are written out first, so that no attempt pays for another's writeback.
double BestOf(int runs, const std::function<void()>& cleanup, const std::function<void()>& work) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    cleanup();
    sync();
    const auto start = Clock::now();
    work();
    best = std::min(best, Seconds(start));
  }
  cleanup();
  return best;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0 : n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One contender of a paired measurement: what runs before each of its runs (untimed), and the run,
// which returns its own seconds.
struct Contender {
  std::function<void()> cleanup;
  std::function<double()> run;
};

double Timed(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return Seconds(start);
}

// The contenders in turn, A B C A B C ..., for the given number of rounds: times[contender][round].
// A drift of the machine's speed then falls on all of them alike, and each comparison is made
// within a round. The outputs of the last round are left in place (the decoders read them).
std::vector<std::vector<double>> InTurn(int rounds, const std::vector<Contender>& contenders) {
  std::vector<std::vector<double>> times(contenders.size());
  for (int r = 0; r < rounds; ++r) {
    for (size_t c = 0; c < contenders.size(); ++c) {
      contenders[c].cleanup();
      sync();
      times[c].push_back(contenders[c].run());
    }
  }
  return times;
}

// The median over rounds of slower[r] / faster[r]: > 1 when the second took less time.
double PairedRatio(const std::vector<double>& slower, const std::vector<double>& faster) {
  std::vector<double> ratios;
  for (size_t r = 0; r < slower.size() && r < faster.size(); ++r) ratios.push_back(slower[r] / faster[r]);
  return Median(ratios);
}

// Round by round, the faster of two contenders (our two decoders against one peer).
std::vector<double> Faster(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> out;
  for (size_t r = 0; r < a.size() && r < b.size(); ++r) out.push_back(std::min(a[r], b[r]));
  return out;
}

int Shell(const std::string& command) {
  const std::string full = "bash -c 'set -o pipefail; " + command + "' >/dev/null 2>&1";
  return std::system(full.c_str());
}

// ---- Data. --------------------------------------------------------------------------------------

uint64_t Next(uint64_t& state) {  // splitmix64: fast, and plenty for incompressible bytes
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Random bytes, or text: words drawn from a vocabulary of a few thousand, in lines.
void MakeData(const fs::path& path, size_t bytes, bool text, uint64_t seed) {
  std::vector<std::string> words;
  uint64_t state = seed;
  if (text) {
    for (int i = 0; i < 4000; ++i) {
      std::string w(3 + Next(state) % 8, 'a');
      for (char& c : w) c = static_cast<char>('a' + Next(state) % 26);
      words.push_back(w);
    }
  }
  FILE* out = std::fopen(path.c_str(), "wb");
  Check(out != nullptr, "cannot create " + path.string());
  std::string piece;
  size_t written = 0, column = 0;
  while (written < bytes) {
    piece.clear();
    while (piece.size() < kPiece) {
      if (!text) {
        const uint64_t v = Next(state);
        piece.append(reinterpret_cast<const char*>(&v), sizeof v);
        continue;
      }
      // Zipf-like choice: small indices far more often, as in prose.
      const uint64_t r = Next(state);
      const std::string& w = words[(r % 64) * (r % 64) * (r >> 32) % words.size() % (1 + (r >> 16) % words.size())];
      piece += w;
      column += w.size() + 1;
      if (column > 72) {
        piece += '\n';
        column = 0;
      } else {
        piece += ' ';
      }
    }
    const size_t n = std::min(piece.size(), bytes - written);
    Check(std::fwrite(piece.data(), 1, n, out) == n, "cannot write " + path.string());
    written += n;
  }
  std::fclose(out);
}

std::string ReadAll(const fs::path& path) {
  std::string bytes(fs::file_size(path), '\0');
  FILE* in = std::fopen(path.c_str(), "rb");
  Check(in != nullptr && std::fread(bytes.data(), 1, bytes.size(), in) == bytes.size(), "cannot read " + path.string());
  std::fclose(in);
  return bytes;
}

// ---- Identity. ----------------------------------------------------------------------------------

// A throw-away RSA key with its self-signed certificate as PEM files (for openssl cms), imported
// with its key into the library's store below the private folder.
struct Identity {
  fs::path key, cert;
  PCCERT_CONTEXT context = nullptr;
};

void UseStore(const fs::path& root) {
  setenv("KVARCHIV_STORE", (root / "store").c_str(), 1);
  setenv("TMPDIR", (root / "temp").c_str(), 1);
}

Identity LoadIdentity(const fs::path& root) {
  Identity id{root / "key.pem", root / "cert.pem", nullptr};
  Check(KvStoreImportPem(id.cert.c_str(), id.key.c_str(), nullptr, AT_KEYEXCHANGE, nullptr, &id.context),
        "cannot import the certificate");
  return id;
}

Identity MakeIdentity(const fs::path& root) {
  fs::create_directories(root / "store");
  fs::create_directories(root / "temp");
  UseStore(root);
  Check(Shell("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + (root / "key.pem").string() + " -out " +
              (root / "cert.pem").string() + " -subj /CN=bench -days 2") == 0,
        "openssl req failed");
  return LoadIdentity(root);
}

// ---- Our encoder and decoders. ------------------------------------------------------------------

struct Mode {
  DWORD mode, compress, armour;
};

std::string ModeName(const Mode& m) {
  return std::to_string(m.mode) + (m.compress ? " z" : "  ") + (m.armour ? " a" : "  ");
}

void Encode(const Identity& id, const Mode& m, const std::vector<fs::path>& sources, const fs::path& archive) {
  SignAndEncryptParameters both;
  std::memset(&both, 0, sizeof both);
  both.signer.signerCertificate = id.context;
  both.encryption.algorithm = CALG_AES_128;
  both.encryption.keyBits = 128;
  both.encryption.originatorCertificate = id.context;
  const void* keys = m.mode == KVARCHIVE_MODE_SIGNED      ? static_cast<const void*>(&both.signer)
                     : m.mode == KVARCHIVE_MODE_ENCRYPTED ? static_cast<const void*>(&both.encryption)
                                                          : static_cast<const void*>(&both);
  const EncoderSettings settings = {sizeof settings, m.mode, m.compress, m.armour};
  HANDLE encoder = KVArchiveEncoderCreate(&settings, keys);
  Check(encoder != nullptr, "KVArchiveEncoderCreate failed");
  for (const fs::path& source : sources)
    Check(KVArchiveAddFileToEncoder(encoder, source.c_str()), "KVArchiveAddFileToEncoder failed");
  Check(KVArchiveEncodeToFile(encoder, archive.c_str()), "KVArchiveEncodeToFile failed");
  DWORD state;
  do {
    WORD current, index, total;
    state = KVArchiveGetEncodeStatus(encoder, 0, &current, &index, &total);
  } while (state == KVARCHIVE_ENCODER_RUNNING || state == KVARCHIVE_ENCODER_CREATED);
  char code[16];
  std::snprintf(code, sizeof code, "%08X", static_cast<unsigned>(GetLastError()));
  Check(state == KVARCHIVE_ENCODER_DONE, "encoding ended in state " + std::to_string(state) + ", last error " + code);
  KVArchiveEncoderRelease(encoder);
}

// The streaming decoder, waiting for its worker; the key comes from the "MY" store.
void DecodeStreaming(const fs::path& archive, const fs::path& folder) {
  HANDLE decoder = KVArchiveDecoderCreate(archive.c_str(), 0);
  Check(decoder != nullptr, "KVArchiveDecoderCreate failed");
  DWORD count = 0, size = sizeof count;
  Check(KVArchiveGetDecodeParam(decoder, KVARCHIVE_FILE_COUNT_PARAM, 0, &count, &size) && count == 1,
        "the streaming decoder reads no file list");
  const std::string narrow = folder.string();
  std::wstring wide(narrow.size() + 1, L'\0');
  Check(MultiByteToWideChar(CP_ACP, 0, narrow.c_str(), -1, wide.data(), static_cast<int>(wide.size())) > 0,
        "MultiByteToWideChar failed");
  Check(KVArchiveSetDecodeParam(decoder, KVARCHIVE_OUTPUT_FOLDER_PARAM, 0, wide.c_str(),
                                static_cast<DWORD>(narrow.size())),
        "cannot set the output folder");
  const int overwrite = 1;
  Check(KVArchiveSetDecodeParam(decoder, KVARCHIVE_OVERWRITE_PARAM, 0, &overwrite, sizeof overwrite),
        "cannot set overwrite");
  Check(KVArchiveDoDecryptVerify(decoder, 1), "KVArchiveDoDecryptVerify failed");
  WORD a, b, c;
  const DWORD state = KVArchiveGetDecodeStatus(decoder, 0, &a, &b, &c);
  FileStatus status{};
  size = sizeof status;
  Check(KVArchiveGetDecodeParam(decoder, KVARCHIVE_FILE_STATUS_PARAM, 0, &status, &size), "no file status");
  Check(state == KVARCHIVE_DECODER_FINISHED && status.lastError == 0 && status.decryptError == 0 &&
            status.verifyError == 0 && status.outputError == 0,
        "streaming decoding failed");
  KVArchiveDecoderRelease(decoder);
}

// The synchronous engine, searching the "MY" store.
void DecodeEngine(const fs::path& archive, const fs::path& folder) {
  HANDLE engine = KVArchiveCreate();
  Check(engine != nullptr && KVArchiveSetOutputFolder(engine, folder.c_str()), "cannot set up the engine");
  HCERTSTORE store = CertOpenSystemStoreA(0, "MY");
  DecryptParameters params = {sizeof params, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 1, &store};
  FileResult result;
  std::memset(&result, 0, sizeof result);
  result.size = KVARCHIVE_FILE_RESULT_SIZE;
  DWORD count = 1;
  PCCERT_CONTEXT originator = nullptr, signer = nullptr;
  Check(KVArchiveDecryptAndVerify(engine, archive.c_str(), &params, nullptr, nullptr, &result, &count, &originator,
                                  &signer),
        "KVArchiveDecryptAndVerify failed");
  Check((result.decryptStatus == 0 || result.decryptStatus == KVARCHIVE_S_NOT_PROCESSED) &&
            (result.verifyStatus == 0 || result.verifyStatus == KVARCHIVE_S_NOT_PROCESSED),
        "the engine did not decrypt and verify");
  if (originator != nullptr) CertFreeCertificateContext(originator);
  if (signer != nullptr) CertFreeCertificateContext(signer);
  CertCloseStore(store, 0);
  KVArchiveRelease(engine);
}

// The one file a decoder wrote into folder must have the source's size.
void CheckOutput(const fs::path& folder, uintmax_t size) {
  uintmax_t found = 0;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) found = e.file_size();
  Check(found == size, "decoded file has " + std::to_string(found) + " bytes, not " + std::to_string(size));
}

void Renew(const fs::path& folder) {
  fs::remove_all(folder);
  fs::create_directories(folder);
}

// ---- The stages alone. --------------------------------------------------------------------------

struct Stages {
  double copy, sha1, crc, deflate, inflate;
  double encrypt[2], decrypt[2], b64enc[2], b64dec[2];  // [0] on the content, [1] on the compressed
  size_t compressed;
};

void Sha1(const std::string& data) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char digest[EVP_MAX_MD_SIZE];
  EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
  for (size_t p = 0; p < data.size(); p += kPiece)
    EVP_DigestUpdate(ctx, data.data() + p, std::min(kPiece, data.size() - p));
  EVP_DigestFinal_ex(ctx, digest, nullptr);
  EVP_MD_CTX_free(ctx);
}

// Each stage works as a streaming program would: 1 MiB pieces into one output buffer that is
// reused for every piece, so that no stage's time includes making room for its whole output. keep
// makes the whole result instead (untimed), for the stages that need it as their input.

volatile uint16_t g_crc_sink;  // keeps the CRC's result, and so its work

// The content CRC that encrypted-only files carry, with the library's own code in the encoder's
// 8192-byte blocks: a stage of mode 3 that no peer has.
void Crc(const std::string& data) {
  kv::CrcTable table;
  kv::BuildCrcTable(table);
  uint16_t crc = 0;
  for (size_t p = 0; p < data.size(); p += 8192)
    kv::UpdateCrc(table, crc, data.data() + p, static_cast<uint32_t>(std::min<size_t>(8192, data.size() - p)));
  g_crc_sink = crc;
}

std::string Cipher(const std::string& data, bool encrypt, bool keep) {
  static const unsigned char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, iv[16] = {};
  std::string out(keep ? data.size() + 16 : kPiece + 16, '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, iv, encrypt ? 1 : 0);
  int n = 0, total = 0;
  for (size_t p = 0; p < data.size(); p += kPiece) {
    EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()) + total, &n,
                     reinterpret_cast<const unsigned char*>(data.data()) + p,
                     static_cast<int>(std::min(kPiece, data.size() - p)));
    if (keep) total += n;
  }
  Check(EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + total, &n) == 1, "AES failed");
  EVP_CIPHER_CTX_free(ctx);
  out.resize(total + n);
  return out;
}

std::string Deflate(const std::string& data, bool keep) {
  z_stream z{};
  deflateInit(&z, 3);
  std::string out(keep ? deflateBound(&z, data.size()) : kPiece, '\0');
  size_t kept = 0;
  for (size_t p = 0; p < data.size(); p += kPiece) {
    const size_t n = std::min(kPiece, data.size() - p);
    const bool last = p + n == data.size();
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()) + p);
    z.avail_in = static_cast<uInt>(n);
    int status;
    do {
      z.next_out = reinterpret_cast<Bytef*>(out.data()) + (keep ? kept : 0);
      z.avail_out = static_cast<uInt>(out.size() - (keep ? kept : 0));
      status = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      kept = z.total_out;
    } while (z.avail_out == 0 || (last && status != Z_STREAM_END));
  }
  out.resize(keep ? z.total_out : 0);
  deflateEnd(&z);
  return out;
}

void Inflate(const std::string& data, size_t plain) {
  z_stream z{};
  inflateInit(&z);
  std::string out(kPiece, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  int status = Z_OK;
  while (status == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    status = inflate(&z, Z_NO_FLUSH);
  }
  Check(status == Z_STREAM_END && z.total_out == plain, "inflate failed");
  inflateEnd(&z);
}

// Base64 in lines of 64 characters, as OpenSSL's encoder writes them.
std::string Base64Encode(const std::string& data, bool keep) {
  const size_t room = kPiece / 48 * 65 + 4 * 65;
  std::string out(keep ? data.size() / 48 * 65 + room : room, '\0');
  EVP_ENCODE_CTX* ctx = EVP_ENCODE_CTX_new();
  EVP_EncodeInit(ctx);
  int n = 0;
  size_t total = 0;
  for (size_t p = 0; p < data.size(); p += kPiece) {
    EVP_EncodeUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()) + total, &n,
                     reinterpret_cast<const unsigned char*>(data.data()) + p,
                     static_cast<int>(std::min(kPiece, data.size() - p)));
    if (keep) total += n;
  }
  EVP_EncodeFinal(ctx, reinterpret_cast<unsigned char*>(out.data()) + total, &n);
  EVP_ENCODE_CTX_free(ctx);
  out.resize(total + n);
  return out;
}

void Base64Decode(const std::string& text) {
  std::string out(kPiece, '\0');
  EVP_ENCODE_CTX* ctx = EVP_ENCODE_CTX_new();
  EVP_DecodeInit(ctx);
  int n = 0;
  for (size_t p = 0; p < text.size(); p += kPiece) {
    Check(EVP_DecodeUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                           reinterpret_cast<const unsigned char*>(text.data()) + p,
                           static_cast<int>(std::min(kPiece, text.size() - p))) >= 0,
          "Base64 decoding failed");
  }
  EVP_DecodeFinal(ctx, reinterpret_cast<unsigned char*>(out.data()), &n);
  EVP_ENCODE_CTX_free(ctx);
}

// The library's own lenient decoder on the same text, in pieces of whole lines.
void Base64DecodeOwn(const std::string& text) {
  const size_t piece = kPiece / 65 * 65;
  for (size_t p = 0; p < text.size(); p += piece) {
    uint32_t n = static_cast<uint32_t>(std::min(piece, text.size() - p));
    uint8_t* block = kv::DecodeBase64Text(text.data() + p, n);
    Check(block != nullptr, "DecodeBase64Text failed");
    delete[] block;
  }
}

void CopyFile(const fs::path& from, const fs::path& to) {
  FILE* in = std::fopen(from.c_str(), "rb");
  FILE* out = std::fopen(to.c_str(), "wb");
  Check(in != nullptr && out != nullptr, "cannot copy");
  std::string buffer(kPiece, '\0');
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) std::fwrite(buffer.data(), 1, n, out);
  std::fclose(in);
  std::fclose(out);
}

Stages TimeStages(const fs::path& source, const fs::path& work, int runs) {
  Stages s{};
  const std::string plain = ReadAll(source);
  const fs::path copy = work / "copy.bin";
  auto none = [] {};
  s.copy = BestOf(
      runs, [&] { fs::remove(copy); }, [&] { CopyFile(source, copy); });
  s.sha1 = BestOf(runs, none, [&] { Sha1(plain); });
  s.crc = BestOf(runs, none, [&] { Crc(plain); });
  s.deflate = BestOf(runs, none, [&] { Deflate(plain, false); });
  const std::string packed = Deflate(plain, true);
  s.compressed = packed.size();
  s.inflate = BestOf(runs, none, [&] { Inflate(packed, plain.size()); });
  const std::string* inputs[2] = {&plain, &packed};
  for (int i = 0; i < 2; ++i) {
    s.encrypt[i] = BestOf(runs, none, [&] { Cipher(*inputs[i], true, false); });
    const std::string sealed = Cipher(*inputs[i], true, true);
    s.decrypt[i] = BestOf(runs, none, [&] { Cipher(sealed, false, false); });
    s.b64enc[i] = BestOf(runs, none, [&] { Base64Encode(sealed, false); });
    const std::string text = Base64Encode(sealed, true);
    // The faster of OpenSSL's decoder and the library's own makes the bound.
    s.b64dec[i] =
        std::min(BestOf(runs, none, [&] { Base64Decode(text); }), BestOf(runs, none, [&] { Base64DecodeOwn(text); }));
  }
  return s;
}

// Sum of the times of the stages a mode's encoder or decoder needs, with one file copy.
double EncodeBound(const Stages& s, const Mode& m) {
  const int z = m.compress ? 1 : 0;
  return s.copy + (m.mode != 3 ? s.sha1 : s.crc) + (m.compress ? s.deflate : 0) + (m.mode != 2 ? s.encrypt[z] : 0) +
         (m.armour ? s.b64enc[z] : 0);
}
double DecodeBound(const Stages& s, const Mode& m) {
  const int z = m.compress ? 1 : 0;
  return s.copy + (m.mode != 3 ? s.sha1 : s.crc) + (m.compress ? s.inflate : 0) + (m.mode != 2 ? s.decrypt[z] : 0) +
         (m.armour ? s.b64dec[z] : 0);
}

// ---- The peers, as black-box tools. -------------------------------------------------------------

struct Peer {
  std::string name;
  std::string encode, decode;  // shell commands; IN, OUT, DEC stand for the paths
};

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t p = 0; (p = text.find(from, p)) != std::string::npos; p += to.size()) text.replace(p, from.size(), to);
  return text;
}

// A throw-away GnuPG home with a signing key and an encryption subkey, no passphrase.
void MakeGpgHome(const fs::path& home) {
  fs::create_directories(home);
  fs::permissions(home, fs::perms::owner_all, fs::perm_options::replace);
  setenv("GNUPGHOME", home.c_str(), 1);
  Check(
      Shell("gpg --batch --passphrase \"\" --quick-gen-key \"bench <bench@example.invalid>\" rsa2048 sign never") == 0,
      "gpg key generation failed");
  Check(Shell("fpr=$(gpg --list-keys --with-colons | awk -F: \"/^fpr/ { print \\$10; exit }\"); "
              "gpg --batch --passphrase \"\" --quick-add-key $fpr rsa2048 encr never") == 0,
        "gpg subkey generation failed");
}

Peer Gpg(const Mode& m) {
  const std::string common = std::string(
                                 "gpg --batch --yes --quiet --trust-model always --digest-algo SHA1 "
                                 "--cipher-algo AES ") +
                             (m.compress ? "--compress-algo zlib --compress-level 3 " : "-z 0 ") +
                             (m.armour ? "--armor " : "");
  const std::string what = m.mode == 2   ? "--sign "
                           : m.mode == 3 ? "--encrypt -r bench@example.invalid "
                                         : "--sign --encrypt -r bench@example.invalid ";
  return {"gpg", common + what + "-o OUT IN", "gpg --batch --yes --quiet -o DEC -d OUT"};
}

Peer Cms(const Mode& m, const Identity& id) {
  const std::string form = m.armour ? "PEM" : "DER";
  const std::string sign = "openssl cms -sign -binary -nodetach -md sha1 -signer " + id.cert.string() + " -inkey " +
                           id.key.string() + " -outform " + form;
  // The recipient's certificate comes last: openssl reads no option after it.
  const std::string encrypt = "openssl cms -encrypt -binary -aes128 -outform " + form + " -out OUT " + id.cert.string();
  const std::string verify = "openssl cms -verify -binary -noverify -inform " + form;
  const std::string decrypt =
      "openssl cms -decrypt -binary -inform " + form + " -recip " + id.cert.string() + " -inkey " + id.key.string();
  const std::string head = m.compress ? "gzip -3 -c IN | " : "cat IN | ";
  const std::string tail = m.compress ? " | gunzip -c > DEC" : " > DEC";
  Peer p{"cms", "", ""};
  if (m.mode == 2) {
    p.encode = head + sign + " -out OUT";
    p.decode = verify + " -in OUT" + tail;
  } else if (m.mode == 3) {
    p.encode = head + encrypt;
    p.decode = decrypt + " -in OUT" + tail;
  } else {
    // Signed, then the signed message encrypted; the inner message is DER whatever the armour.
    p.encode = head + Replace(sign, "-outform " + form, "-outform DER") + " | " + encrypt;
    p.decode = decrypt + " -in OUT | " + Replace(verify, "-inform " + form, "-inform DER") + tail;
  }
  return p;
}

// ---- Commands. ----------------------------------------------------------------------------------

struct Options {
  size_t size = 256 * kMiB;
  int runs = 3;
  bool peers = true;
  std::vector<size_t> sizes = {16 * kMiB, 256 * kMiB, 1024 * kMiB};
  int threads = 0;
  int stagger = 0;                    // milliseconds between the starts of the scaling encoders
  std::string kinds = "random,text";  // --kinds: which data to run the table on
  std::string modes;                  // --modes 2,2a,3z,4za: only these rows (default all)
  std::string plot;                   // --plot FILE: the figures for the chart
  int files = 1000;                   // --files: the small files of the targets
};

// Whether a row is selected by --modes (names without blanks: "2", "2a", "3z", "4za").
bool Selected(const Options& o, const Mode& m) {
  if (o.modes.empty()) return true;
  const std::string name = std::to_string(m.mode) + (m.compress ? "z" : "") + (m.armour ? "a" : "");
  return ("," + o.modes + ",").find("," + name + ",") != std::string::npos;
}

// What a child reports of itself: the seconds of its encoding or decoding alone (not its start or
// its key loading) and its peak resident set in KiB.
struct ChildRun {
  double seconds;
  long peak;
  long temp = -1;  // an encoder's largest use of the temporary folder, KiB (sampled)
};

// Runs this program again as a fresh process with the library's thread count set (threads > 0) or
// unset (0: all cores), so that the setting holds from the process's start. The child reads its
// own VmHWM: a spawned child's rusage would carry the parent's high-water mark over the exec.
ChildRun RunChild(const std::vector<std::string>& args, int threads = -1) {
  std::string command = threads < 0    ? std::string()
                        : threads == 0 ? std::string("env -u KVARCHIV_THREADS ")
                                       : "env KVARCHIV_THREADS=" + std::to_string(threads) + " ";
  command += "'" + fs::read_symlink("/proc/self/exe").string() + "'";
  for (const std::string& a : args) command += " '" + a + "'";
  FILE* child = popen(command.c_str(), "r");
  Check(child != nullptr, "cannot start a child");
  ChildRun r{0, -1};
  Check(std::fscanf(child, "VmHWM %ld SECONDS %lf", &r.peak, &r.seconds) == 2, "the child reported no figures");
  if (std::fscanf(child, " TEMP %ld", &r.temp) != 1) r.temp = -1;
  Check(pclose(child) == 0, "child failed");
  return r;
}

long ChildPeak(const std::vector<std::string>& args) { return RunChild(args).peak; }

double Rate(size_t bytes, double seconds) { return static_cast<double>(bytes) / kMiB / seconds; }

// The figures of one row for the chart: a label and MiB/s per column (NaN where there is none).
struct PlotRow {
  std::string label;
  std::vector<double> values;
};

// Two blocks for gnuplot (index 0 the encoders, index 1 the decoders), each with its column titles.
void WritePlot(const std::string& file, const std::vector<std::string>& encTitles, const std::vector<PlotRow>& enc,
               const std::vector<std::string>& decTitles, const std::vector<PlotRow>& dec) {
  if (file.empty()) return;
  FILE* out = std::fopen(file.c_str(), "w");
  Check(out != nullptr, "cannot write " + file);
  auto block = [&](const std::vector<std::string>& titles, const std::vector<PlotRow>& rows) {
    std::fprintf(out, "label");
    for (const std::string& t : titles) std::fprintf(out, "\t\"%s\"", t.c_str());
    std::fprintf(out, "\n");
    for (const PlotRow& r : rows) {
      std::fprintf(out, "\"%s\"", r.label.c_str());
      for (double v : r.values) std::isnan(v) ? std::fprintf(out, "\tNaN") : std::fprintf(out, "\t%.1f", v);
      std::fprintf(out, "\n");
    }
  };
  block(encTitles, enc);
  std::fprintf(out, "\n\n");
  block(decTitles, dec);
  std::fclose(out);
}

const double kNone = std::nan("");

// A figure for the tables, "-" where there is none.
std::string Figure(double v, int decimals) {
  if (std::isnan(v)) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

std::string ThreadSetting() {
  const char* t = getenv("KVARCHIV_THREADS");
  return t != nullptr ? std::string("KVARCHIV_THREADS=") + t : "KVARCHIV_THREADS unset (all cores)";
}

int Throughput(const Options& o) {
  const Identity id = MakeIdentity(g_root);
  if (o.peers) MakeGpgHome(g_root / "gnupg");
  const fs::path work = g_root / "work", out = g_root / "out";
  fs::create_directories(work);
  std::printf(
      "Throughput in MiB/s of content, median of %d rounds (ours and the peers in turn in each round, each "
      "a process of its own); %zu MiB per kind; %s.\n"
      "Ours: the time of the encoding or decoding alone. Ratios: ours over bound (sum of stages); over a "
      "peer, the median of the round-by-round ratios of whole-process times (>1: ours faster).\n",
      o.runs, o.size / kMiB, ThreadSetting().c_str());
  std::printf(
      "mode: 2 signed, 3 encrypted, 4 both; z compressed; a armoured. enc/str/eng: encoder, "
      "streaming decoder, engine.\n\n");
  std::printf("%-6s %-6s | %7s %7s %7s | %7s %7s | %5s %5s %5s | %7s %7s %7s %7s | %5s %5s %5s %5s\n", "data", "mode",
              "enc", "str", "eng", "bnd-e", "bnd-d", "e/bd", "s/bd", "n/bd", "gpg-e", "gpg-d", "cms-e", "cms-d",
              "e/gpg", "d/gpg", "e/cms", "d/cms");
  double worst[3] = {1e9, 1e9, 1e9}, worstPeer[2] = {1e9, 1e9};
  std::vector<PlotRow> plotEnc, plotDec;
  for (int kind = 0; kind < 2; ++kind) {
    const bool text = kind == 1;
    if (("," + o.kinds + ",").find(text ? ",text," : ",random,") == std::string::npos) continue;
    const fs::path source = work / (text ? "text.txt" : "random.bin");
    MakeData(source, o.size, text, 42 + kind);
    const Stages s = TimeStages(source, work, o.runs);
    const fs::path archive = work / "archive.kva";
    for (DWORD mode = 2; mode <= 4; ++mode) {
      for (DWORD compress = 0; compress <= 1; ++compress) {
        for (DWORD armour = 0; armour <= 1; ++armour) {
          const Mode m{mode, compress, armour};
          if (!Selected(o, m)) continue;
          // Encoders in turn: ours, then each peer; then the decoders in turn on what they wrote.
          std::vector<Contender> encoders, decoders;
          // Ours runs as a whole process, as the peers do: the process's wall time is compared with
          // theirs, and the time the child reports for its encoding or decoding alone makes our rate.
          std::vector<double> own[3];  // encoder, streaming decoder, engine
          const std::vector<std::string> codes = {std::to_string(m.mode), std::to_string(m.compress),
                                                  std::to_string(m.armour)};
          encoders.push_back(
              {[&] {
                 std::error_code ignored;
                 fs::remove(archive, ignored);
               },
               [&] {
                 ChildRun r{};
                 const double wall = Timed([&] {
                   r = RunChild({"encode-one", codes[0], codes[1], codes[2], source.string(), archive.string()});
                 });
                 own[0].push_back(r.seconds);
                 return wall;
               }});
          for (int d = 0; d < 2; ++d)
            decoders.push_back(
                {[&] { Renew(out); },
                 [&, d] {
                   ChildRun r{};
                   const double wall = Timed([&] {
                     r = RunChild({"decode-one", d == 0 ? "stream" : "engine", archive.string(), out.string()});
                   });
                   CheckOutput(out, o.size);
                   own[1 + d].push_back(r.seconds);
                   return wall;
                 }});
          std::vector<Peer> peers;
          if (o.peers) peers = {Gpg(m), Cms(m, id)};
          for (size_t p = 0; p < peers.size(); ++p) {
            const fs::path sealed = work / (peers[p].name + ".out"), opened = work / (peers[p].name + ".dec");
            auto expand = [=](const std::string& c) {
              return Replace(Replace(Replace(c, "DEC", opened.string()), "OUT", sealed.string()), "IN",
                             source.string());
            };
            const std::string encode = expand(peers[p].encode), decode = expand(peers[p].decode), name = peers[p].name;
            encoders.push_back({[=] {
                                  std::error_code ignored;
                                  fs::remove(sealed, ignored);
                                },
                                [=] { return Timed([&] { Check(Shell(encode) == 0, name + " encoding failed"); }); }});
            const size_t size = o.size;
            decoders.push_back({[=] {
                                  std::error_code ignored;
                                  fs::remove(opened, ignored);
                                },
                                [=] {
                                  return Timed([&] {
                                    Check(Shell(decode) == 0, name + " decoding failed");
                                    Check(fs::file_size(opened) == size, name + " decoded the wrong size");
                                  });
                                }});
          }
          const auto te = InTurn(o.runs, encoders);
          const auto td = InTurn(o.runs, decoders);
          Renew(out);
          for (const Peer& p : peers) {
            std::error_code ignored;
            fs::remove(work / (p.name + ".out"), ignored);
            fs::remove(work / (p.name + ".dec"), ignored);
          }
          fs::remove(archive);
          const double enc = Median(own[0]), str = Median(own[1]), eng = Median(own[2]);
          const double be = EncodeBound(s, m), bd = DecodeBound(s, m);
          const std::vector<double> dec = Faster(td[0], td[1]);  // ours against the peers' decoder
          const std::string label = std::string(text ? "text " : "random ") + std::to_string(m.mode) +
                                    (m.compress ? " z" : "") + (m.armour ? " a" : "");
          std::printf("%-6s %-6s | %7.0f %7.0f %7.0f | %7.0f %7.0f | %5.2f %5.2f %5.2f |", text ? "text" : "random",
                      ModeName(m).c_str(), Rate(o.size, enc), Rate(o.size, str), Rate(o.size, eng), Rate(o.size, be),
                      Rate(o.size, bd), be / enc, bd / str, bd / eng);
          worst[0] = std::min(worst[0], be / enc);
          worst[1] = std::min(worst[1], bd / str);
          worst[2] = std::min(worst[2], bd / eng);
          double peer[2][2] = {{kNone, kNone}, {kNone, kNone}};
          if (o.peers) {
            for (int p = 0; p < 2; ++p) {
              peer[p][0] = Rate(o.size, Median(te[1 + p]));
              peer[p][1] = Rate(o.size, Median(td[2 + p]));
            }
            const double ratio[4] = {PairedRatio(te[1], te[0]), PairedRatio(td[2], dec), PairedRatio(te[2], te[0]),
                                     PairedRatio(td[3], dec)};
            std::printf(" %7.0f %7.0f %7.0f %7.0f | %5.2f %5.2f %5.2f %5.2f\n", peer[0][0], peer[0][1], peer[1][0],
                        peer[1][1], ratio[0], ratio[1], ratio[2], ratio[3]);
            worstPeer[0] = std::min({worstPeer[0], ratio[0], ratio[2]});
            worstPeer[1] = std::min({worstPeer[1], ratio[1], ratio[3]});
          } else {
            std::printf("\n");
          }
          plotEnc.push_back({label, {Rate(o.size, enc), peer[0][0], peer[1][0], Rate(o.size, be)}});
          plotDec.push_back({label, {Rate(o.size, str), Rate(o.size, eng), peer[0][1], peer[1][1], Rate(o.size, bd)}});
          std::fflush(stdout);
        }
      }
    }
    std::printf(
        "%-6s stages alone, MiB/s (best of %d): copy %.0f  sha1 %.0f  crc %.0f  deflate3 %.0f (to %.1f%%)  "
        "inflate %.0f  aes-enc %.0f  aes-dec %.0f  b64-enc %.0f  b64-dec %.0f\n",
        text ? "text" : "random", o.runs, Rate(o.size, s.copy), Rate(o.size, s.sha1), Rate(o.size, s.crc),
        Rate(o.size, s.deflate), 100.0 * s.compressed / o.size, Rate(o.size, s.inflate), Rate(o.size, s.encrypt[0]),
        Rate(o.size, s.decrypt[0]), Rate(o.size, s.b64enc[0]), Rate(o.size, s.b64dec[0]));
    fs::remove(source);
  }
  std::printf("\nlowest ratio to bound (sum of stages): encoder %.2f, streaming decoder %.2f, engine %.2f\n", worst[0],
              worst[1], worst[2]);
  if (o.peers)
    std::printf("lowest paired ratio to a peer (> 1: ours faster): encoder %.2f, faster decoder %.2f\n", worstPeer[0],
                worstPeer[1]);
  WritePlot(o.plot, {"ours", "gpg", "openssl cms", "sum of stages"}, plotEnc,
            {"ours, streaming", "ours, engine", "gpg", "openssl cms", "sum of stages"}, plotDec);
  return 0;
}

// The process's own peak resident set, in KiB, from the kernel's accounting.
// User and system CPU seconds of this process so far, all threads.
double ProcessCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long OwnPeak() {
  FILE* status = std::fopen("/proc/self/status", "r");
  char line[256];
  long peak = -1;
  while (status != nullptr && std::fgets(line, sizeof line, status) != nullptr)
    if (std::sscanf(line, "VmHWM: %ld", &peak) == 1) break;
  if (status != nullptr) std::fclose(status);
  return peak;
}

int Memory(const Options& o) {
  MakeIdentity(g_root);
  const fs::path work = g_root / "work", out = g_root / "out";
  fs::create_directories(work);
  std::printf("Peak resident set (MiB) of a fresh process, random data, one file (target < 32 MiB).\n");
  std::printf("%-8s %-6s | %7s %7s %7s\n", "size", "mode", "encode", "stream", "engine");
  const Mode modes[] = {{4, 1, 1}, {4, 0, 0}, {2, 0, 1}};
  for (size_t size : o.sizes) {
    const fs::path source = work / "random.bin", archive = work / "archive.kva";
    MakeData(source, size, false, 7);
    for (const Mode& m : modes) {
      const std::string ms = std::to_string(m.mode), mz = std::to_string(m.compress), ma = std::to_string(m.armour);
      const long enc = ChildPeak({"encode-one", ms, mz, ma, source.string(), archive.string()});
      Renew(out);
      const long str = ChildPeak({"decode-one", "stream", archive.string(), out.string()});
      CheckOutput(out, size);
      Renew(out);
      const long eng = ChildPeak({"decode-one", "engine", archive.string(), out.string()});
      CheckOutput(out, size);
      Renew(out);
      fs::remove(archive);
      std::printf("%-8s %-6s | %7.1f %7.1f %7.1f\n", (std::to_string(size / kMiB) + " MiB").c_str(),
                  ModeName(m).c_str(), enc / 1024.0, str / 1024.0, eng / 1024.0);
      std::fflush(stdout);
    }
    fs::remove(source);
  }
  return 0;
}

int Scaling(const Options& o) {
  const Identity id = MakeIdentity(g_root);
  const fs::path work = g_root / "work";
  fs::create_directories(work);
  const int most = o.threads > 0 ? o.threads : static_cast<int>(std::thread::hardware_concurrency());
  std::vector<int> counts;
  for (int n = 1; n < most; n *= 2) counts.push_back(n);
  counts.push_back(most);
  const Mode modes[] = {{4, 0, 1}, {4, 1, 1}};
  std::printf(
      "N encoders of independent archives (%zu MiB of text each) in N threads; best of %d.\n"
      "scaling = aggregate throughput over one encoder's (target >= 0.8 x N); cpu/enc = CPU seconds of\n"
      "the process per encoder (flat when the encoders do not slow each other down); busy = CPU seconds\n"
      "over wall seconds (below N when the machine did not give the run N cores).\n",
      o.size / kMiB, o.runs);
  std::printf("%-6s %4s | %9s %9s %7s | %7s %6s\n", "mode", "N", "MiB/s", "scaling", "x/N", "cpu/enc", "busy");
  for (const Mode& m : modes) {
    double one = 0;
    for (int n : counts) {
      std::vector<fs::path> sources;
      for (int i = 0; i < n; ++i) {
        sources.push_back(work / ("src" + std::to_string(i) + ".txt"));
        if (!fs::exists(sources.back())) MakeData(sources.back(), o.size, true, 100 + i);
      }
      auto clean = [&] {
        for (int i = 0; i < n; ++i) {
          std::error_code ignored;
          fs::remove(work / ("a" + std::to_string(i) + ".kva"), ignored);
        }
      };
      double cpu = 0, wall = 1e30;  // of the fastest run
      for (int run = 0; run < o.runs; ++run) {
        clean();
        const double cpuBefore = ProcessCpuSeconds();
        const auto start = Clock::now();
        std::vector<std::thread> threads;
        for (int i = 0; i < n; ++i)
          threads.emplace_back([&, i] {
            // --stagger: start the encoders apart, to tell start-up races from steady-state costs.
            std::this_thread::sleep_for(std::chrono::milliseconds(o.stagger * i));
            Encode(id, m, {sources[i]}, work / ("a" + std::to_string(i) + ".kva"));
          });
        for (std::thread& th : threads) th.join();
        const double took = Seconds(start);
        if (took < wall) {
          wall = took;
          cpu = ProcessCpuSeconds() - cpuBefore;
        }
      }
      clean();
      const double rate = Rate(o.size * n, wall);
      if (n == 1) one = rate;
      std::printf("%-6s %4d | %9.0f %9.2f %7.2f | %7.3f %6.1f\n", ModeName(m).c_str(), n, rate, rate / one,
                  rate / one / n, cpu / n, cpu / wall);
      std::fflush(stdout);
    }
  }
  return 0;
}

// One target of the speed work: a measured ratio (or MiB) against what it should reach.
struct Target {
  std::string what;
  double measured, wanted;
  bool atMost;  // a ceiling (memory), not a floor
};

// The slowest of the stages whose times are given: its time, and its name into `name`.
double Slowest(std::initializer_list<std::pair<const char*, double>> stages, std::string& name) {
  double most = 0;
  for (const auto& [n, t] : stages)
    if (t > most) {
      most = t;
      name = n;
    }
  return most;
}

// One big file (text, --size MiB) in modes 4 and 4 z and --files small files in mode 4, each with
// one thread and with all cores, against gpg and pigz -3 and against the bounds the targets name.
// Ours runs as a child process per run, so that the thread setting holds from its start.
int Targets(const Options& o) {
  const Identity id = MakeIdentity(g_root);
  MakeGpgHome(g_root / "gnupg");
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  const fs::path work = g_root / "work", out = g_root / "out";
  fs::create_directories(work);
  const fs::path big = work / "big.txt";
  MakeData(big, o.size, true, 43);
  const Stages s = TimeStages(big, work, o.runs);
  const size_t size = o.size;
  std::printf(
      "One big file (%zu MiB of text) and %d small files, with KVARCHIV_THREADS=1 and unset (all %d "
      "cores); medians of %d rounds, ours and the peers in turn, each a process of its own. Ours: the time "
      "of the encoding or decoding alone; x/1: one thread's time over all cores' (paired); e/gpg, e/pigz, "
      "d/gpg: the peer's whole-process time over ours (paired, > 1: ours faster); pigz -3 -p as many "
      "threads as ours. peak: MiB resident; temp-e: the encoder's largest use of the temporary folder, MiB "
      "(sampled every 5 ms).\n\n",
      o.size / kMiB, o.files, cores, o.runs);
  std::printf("%-12s %-5s %7s | %7s %7s %7s | %7s %7s %7s | %5s %6s %5s | %5s | %6s %6s %6s | %6s\n", "data", "mode",
              "threads", "enc", "str", "eng", "gpg-e", "gpg-d", "pigz", "e/gpg", "e/pigz", "d/gpg", "x/1", "peak-e",
              "peak-s", "peak-n", "temp-e");
  std::vector<Target> targets;
  std::vector<PlotRow> plotEnc, plotDec;
  std::string slowestEnc, slowestDec[2];
  const double aesBound = Slowest({{"copy", s.copy}, {"sha1", s.sha1}, {"aes-enc", s.encrypt[0]}}, slowestEnc);
  const double decBound[2] = {
      Slowest({{"copy", s.copy}, {"sha1", s.sha1}, {"aes-dec", s.decrypt[0]}}, slowestDec[0]),
      Slowest({{"copy", s.copy}, {"sha1", s.sha1}, {"inflate", s.inflate}, {"aes-dec", s.decrypt[1]}}, slowestDec[1])};
  for (DWORD z = 0; z <= 1; ++z) {
    const Mode m{4, z, 0};
    const std::string mz = std::to_string(z);
    const fs::path archive[2] = {work / "big-1.kva", work / "big-all.kva"};
    const int threads[2] = {1, 0};
    std::vector<long> peaks[2][3];  // [one, all][enc, str, eng]
    std::vector<double> own[2][3];  // the same children's own seconds (the wall times go to InTurn)
    std::vector<long> temps[2];     // the encoders' largest temporary space, KiB
    std::vector<Contender> encoders, decoders;
    for (int t = 0; t < 2; ++t) {
      encoders.push_back({[=] {
                            std::error_code ignored;
                            fs::remove(archive[t], ignored);
                          },
                          [=, &peaks, &own, &temps] {
                            ChildRun r{};
                            const double wall = Timed([&] {
                              r = RunChild({"encode-one", "4", mz, "0", big.string(), archive[t].string()}, threads[t]);
                            });
                            peaks[t][0].push_back(r.peak);
                            temps[t].push_back(r.temp);
                            own[t][0].push_back(r.seconds);
                            return wall;
                          }});
    }
    for (int d = 0; d < 2; ++d) {
      for (int t = 0; t < 2; ++t) {
        decoders.push_back({[=] { Renew(out); },
                            [=, &peaks, &own] {
                              ChildRun r{};
                              const double wall = Timed([&] {
                                r = RunChild(
                                    {"decode-one", d == 0 ? "stream" : "engine", archive[t].string(), out.string()},
                                    threads[t]);
                              });
                              CheckOutput(out, size);
                              peaks[t][1 + d].push_back(r.peak);
                              own[t][1 + d].push_back(r.seconds);
                              return wall;
                            }});
      }
    }
    const Peer gpg = Gpg(m);
    const fs::path sealed = work / "gpg.out", opened = work / "gpg.dec", packed = work / "pigz.gz";
    auto expand = [&](const std::string& c) {
      return Replace(Replace(Replace(c, "DEC", opened.string()), "OUT", sealed.string()), "IN", big.string());
    };
    const std::string gpgEncode = expand(gpg.encode), gpgDecode = expand(gpg.decode);
    encoders.push_back({[=] {
                          std::error_code ignored;
                          fs::remove(sealed, ignored);
                        },
                        [=] { return Timed([&] { Check(Shell(gpgEncode) == 0, "gpg encoding failed"); }); }});
    decoders.push_back({[=] {
                          std::error_code ignored;
                          fs::remove(opened, ignored);
                        },
                        [=] {
                          return Timed([&] {
                            Check(Shell(gpgDecode) == 0, "gpg decoding failed");
                            Check(fs::file_size(opened) == size, "gpg decoded the wrong size");
                          });
                        }});
    if (z) {
      for (int t = 0; t < 2; ++t) {
        const std::string pigz =
            "pigz -3 -p " + std::to_string(t == 0 ? 1 : cores) + " -c " + big.string() + " > " + packed.string();
        encoders.push_back({[=] {
                              std::error_code ignored;
                              fs::remove(packed, ignored);
                            },
                            [=] { return Timed([&] { Check(Shell(pigz) == 0, "pigz failed"); }); }});
      }
    }
    const auto te = InTurn(o.runs, encoders);  // one, all, gpg[, pigz 1, pigz all]
    const auto td = InTurn(o.runs, decoders);  // str one, str all, eng one, eng all, gpg
    for (const fs::path& p : {archive[0], archive[1], sealed, opened, packed}) {
      std::error_code ignored;
      fs::remove(p, ignored);
    }
    Renew(out);
    auto maxOf = [](const std::vector<long>& v) {
      return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()) / 1024.0;
    };
    for (int t = 0; t < 2; ++t) {
      const double enc = Median(own[t][0]), str = Median(own[t][1]), eng = Median(own[t][2]);
      const double pigz = z ? Median(te[3 + t]) : kNone;
      const double eGpg = PairedRatio(te[2], te[t]), dGpg = PairedRatio(td[4], Faster(td[t], td[2 + t]));
      const double ePigz = z ? PairedRatio(te[3 + t], te[t]) : kNone;
      const double scale = t == 1 ? PairedRatio(own[0][0], own[1][0]) : 1.0;
      const std::string label = std::string("big 4") + (z ? " z" : "") + (t == 0 ? ", 1 thread" : ", all cores");
      const double temp = maxOf(temps[t]);
      std::printf(
          "%-12s %-5s %7s | %7.0f %7.0f %7.0f | %7.0f %7.0f %7s | %5.2f %6s %5.2f | %5.2f | %6.1f %6.1f "
          "%6.1f | %6.1f\n",
          "big text", ModeName(m).c_str(), t == 0 ? "1" : "all", Rate(size, enc), Rate(size, str), Rate(size, eng),
          Rate(size, Median(te[2])), Rate(size, Median(td[4])), Figure(z ? Rate(size, pigz) : kNone, 0).c_str(), eGpg,
          Figure(ePigz, 2).c_str(), dGpg, scale, maxOf(peaks[t][0]), maxOf(peaks[t][1]), maxOf(peaks[t][2]), temp);
      std::fflush(stdout);
      const double encBound = z ? s.deflate / (t == 0 ? 1 : cores) : aesBound;
      plotEnc.push_back(
          {label, {Rate(size, enc), Rate(size, Median(te[2])), z ? Rate(size, pigz) : kNone, Rate(size, encBound)}});
      plotDec.push_back(
          {label, {Rate(size, str), Rate(size, eng), Rate(size, Median(td[4])), Rate(size, decBound[z])}});
      if (t == 0) continue;
      const std::string what = std::string("big file, mode 4") + (z ? " z" : "") + ", all cores: ";
      if (!z) {
        targets.push_back({what + "encoder / slowest stage (" + slowestEnc + ")", aesBound / enc, 0.8, false});
        targets.push_back({what + "encoder over gpg", eGpg, 3, false});
        targets.push_back({what + "encoder's temporary space, MiB (sampled)", temp, 0, true});
      } else {
        targets.push_back({what + "encoder / (" + std::to_string(cores) + " x one core's deflate-3)",
                           s.deflate / cores / enc, 0.7, false});
        targets.push_back({what + "encoder over gpg", eGpg, 8, false});
        targets.push_back({what + "encoder over pigz -3 -p " + std::to_string(cores), ePigz, 0.9, false});
      }
      targets.push_back(
          {what + "streaming decoder / slowest stage (" + slowestDec[z] + ")", decBound[z] / str, 0.85, false});
      targets.push_back({what + "engine / slowest stage (" + slowestDec[z] + ")", decBound[z] / eng, 0.85, false});
      for (int k = 0; k < 3; ++k)
        targets.push_back({what +
                               (k == 0   ? "encoder"
                                : k == 1 ? "streaming decoder"
                                         : "engine") +
                               " peak MiB (32 + 2 x " + std::to_string(cores) + ")",
                           maxOf(peaks[1][k]), 32.0 + 2 * cores, true});
    }
  }
  // Small files: slices of one text, 1 byte to 16 KiB each.
  {
    const std::string pool = [&] {
      const fs::path p = work / "pool.txt";
      MakeData(p, 16 * kMiB, true, 44);
      std::string bytes = ReadAll(p);
      fs::remove(p);
      return bytes;
    }();
    const fs::path folder = work / "small", list = work / "small.list";
    fs::create_directories(folder);
    FILE* names = std::fopen(list.c_str(), "w");
    Check(names != nullptr, "cannot write the list of small files");
    uint64_t state = 45;
    size_t total = 0;
    for (int i = 0; i < o.files; ++i) {
      const size_t n = 1 + Next(state) % (16 * 1024), at = Next(state) % (pool.size() - n);
      const fs::path f = folder / ("f" + std::to_string(i) + ".txt");
      FILE* file = std::fopen(f.c_str(), "wb");
      Check(file != nullptr && std::fwrite(pool.data() + at, 1, n, file) == n, "cannot write " + f.string());
      std::fclose(file);
      std::fprintf(names, "%s\n", f.c_str());
      total += n;
    }
    std::fclose(names);
    const fs::path archive = work / "small.kva";
    std::vector<long> peaks[2];
    std::vector<double> own[2];
    std::vector<Contender> encoders;
    for (int t = 0; t < 2; ++t)
      encoders.push_back({[=] {
                            std::error_code ignored;
                            fs::remove(archive, ignored);
                          },
                          [=, &peaks, &own] {
                            const ChildRun r = RunChild(
                                {"encode-files", "4", "0", "0", list.string(), archive.string()}, t == 0 ? 1 : 0);
                            peaks[t].push_back(r.peak);
                            own[t].push_back(r.seconds);
                            return r.seconds;
                          }});
    InTurn(o.runs, encoders);
    fs::remove(archive);
    const double scale = PairedRatio(own[0], own[1]);
    for (int t = 0; t < 2; ++t) {
      const std::string data = std::to_string(o.files) + " files";
      std::printf("%-12s %-5s %7s | %7.1f %7s %7s | %7s %7s %7s | %5s %6s %5s | %5.2f | %6.1f\n", data.c_str(), "4",
                  t == 0 ? "1" : "all", Rate(total, Median(own[t])), "", "", "", "", "", "", "", "",
                  t == 0 ? 1.0 : scale, *std::max_element(peaks[t].begin(), peaks[t].end()) / 1024.0);
      plotEnc.push_back(
          {data + " 4" + (t == 0 ? ", 1 thread" : ", all cores"), {Rate(total, Median(own[t])), kNone, kNone, kNone}});
    }
    std::printf("%-12s %zu KiB in all; seconds per encoding: one thread %.2f, all cores %.2f\n", "", total / 1024,
                Median(own[0]), Median(own[1]));
    targets.push_back({std::to_string(o.files) + " small files, mode 4: all cores over one thread", scale, 5, false});
  }
  std::printf(
      "\nbounds (stages alone on the big file, best of %d), MiB/s: one core's deflate-3 %.0f, x %d cores = "
      "%.0f; encoder mode 4 slowest stage %s %.0f; decoder slowest stage mode 4 %s %.0f, mode 4 z %s %.0f\n",
      o.runs, Rate(size, s.deflate), cores, Rate(size, s.deflate) * cores, slowestEnc.c_str(), Rate(size, aesBound),
      slowestDec[0].c_str(), Rate(size, decBound[0]), slowestDec[1].c_str(), Rate(size, decBound[1]));
  std::printf("\n%-74s %8s %9s  %s\n", "target", "measured", "wanted", "");
  int met = 0;
  for (const Target& t : targets) {
    const bool ok = t.atMost ? t.measured <= t.wanted : t.measured >= t.wanted;
    met += ok ? 1 : 0;
    std::printf("%-74s %8.2f %2s %6.2f  %s\n", t.what.c_str(), t.measured, t.atMost ? "<=" : ">=", t.wanted,
                ok ? "met" : "MISSED");
  }
  std::printf("targets met: %d of %zu\n", met, targets.size());
  WritePlot(o.plot, {"ours", "gpg", "pigz -3", "slowest stage (x cores for deflate)"}, plotEnc,
            {"ours, streaming", "ours, engine", "gpg", "slowest stage"}, plotDec);
  return 0;
}

// A child of the memory and targets commands: one encoding or decoding, in the parent's folder and
// store. encode-files reads the sources' paths from a file, one a line.
int Child(int argc, char** argv) {
  const std::string what = argv[1];
  const fs::path root = getenv("KVBENCH_ROOT");
  UseStore(root);
  // The parent imported the identity: a child takes it from the store as a program would (an
  // import of its own would write and sync the store, time that no peer spends).
  Identity id{root / "key.pem", root / "cert.pem", nullptr};
  HCERTSTORE my = CertOpenSystemStoreA(0, "MY");
  if (my != nullptr) {
    id.context = CertEnumCertificatesInStore(my, nullptr);
    CertCloseStore(my, 0);
  }
  if (id.context == nullptr) id = LoadIdentity(root);
  double seconds = 0;
  long temp = -1;
  if ((what == "encode-one" || what == "encode-files") && argc == 7) {
    std::vector<fs::path> sources;
    if (what == "encode-one") {
      sources.push_back(argv[5]);
    } else {
      FILE* list = std::fopen(argv[5], "r");
      Check(list != nullptr, std::string("cannot read ") + argv[5]);
      char line[4096];
      while (std::fgets(line, sizeof line, list) != nullptr) {
        line[std::strcspn(line, "\n")] = '\0';
        if (line[0] != '\0') sources.push_back(line);
      }
      std::fclose(list);
    }
    const Mode m{DWORD(std::stoul(argv[2])), DWORD(std::stoul(argv[3])), DWORD(std::stoul(argv[4]))};
    // Beside the encoding, the size of everything in the temporary folder, every few milliseconds:
    // a pack without compression should need none.
    std::atomic<bool> done{false};
    std::thread sampler([&] {
      while (!done.load()) {
        std::error_code ec;
        uintmax_t bytes = 0;
        for (auto it = fs::recursive_directory_iterator(root / "temp", ec); !ec && it != fs::end(it);
             it.increment(ec)) {
          std::error_code gone;  // files come and go while we look
          if (it->is_regular_file(gone)) {
            const uintmax_t n = it->file_size(gone);
            if (!gone) bytes += n;
          }
        }
        temp = std::max<long>(temp, static_cast<long>(bytes / 1024));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    seconds = Timed([&] { Encode(id, m, sources, argv[6]); });
    done = true;
    sampler.join();
  } else if (what == "decode-one" && argc == 5) {
    if (std::string(argv[2]) == "stream") seconds = Timed([&] { DecodeStreaming(argv[3], argv[4]); });
    else seconds = Timed([&] { DecodeEngine(argv[3], argv[4]); });
  } else {
    std::fprintf(stderr, "bench_archive: bad child arguments\n");
    return 2;
  }
  CertFreeCertificateContext(id.context);
  std::printf("VmHWM %ld SECONDS %.6f", OwnPeak(), seconds);
  if (temp >= 0) std::printf(" TEMP %ld", temp);
  std::printf("\n");
  return 0;
}

std::vector<size_t> ParseSizes(const std::string& list) {
  std::vector<size_t> sizes;
  for (size_t p = 0; p <= list.size();) {
    const size_t comma = std::min(list.find(',', p), list.size());
    sizes.push_back(std::stoul(list.substr(p, comma - p)) * kMiB);
    p = comma + 1;
  }
  return sizes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && (std::string(argv[1]) == "encode-one" || std::string(argv[1]) == "encode-files" ||
                    std::string(argv[1]) == "decode-one"))
    return Child(argc, argv);
  const std::string command = argc >= 2 ? argv[1] : "throughput";
  Options o;
  if (command == "scaling") o.size = 64 * kMiB;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    const bool value = i + 1 < argc;
    if (a == "--size" && value) o.size = std::stoul(argv[++i]) * kMiB;
    else if (a == "--runs" && value) o.runs = std::stoi(argv[++i]);
    else if (a == "--sizes" && value) o.sizes = ParseSizes(argv[++i]);
    else if (a == "--threads" && value) o.threads = std::stoi(argv[++i]);
    else if (a == "--stagger" && value) o.stagger = std::stoi(argv[++i]);
    else if (a == "--no-peers") o.peers = false;
    else if (a == "--kinds" && value) o.kinds = argv[++i];
    else if (a == "--modes" && value) o.modes = argv[++i];
    else if (a == "--plot" && value) o.plot = argv[++i];
    else if (a == "--files" && value) o.files = std::stoi(argv[++i]);
    else Fail("unknown argument " + a);
  }
  std::string pattern = (fs::temp_directory_path() / "kvbenchXXXXXX").string();
  Check(mkdtemp(pattern.data()) != nullptr, "cannot make a private folder");
  g_root = pattern;
  setenv("KVBENCH_ROOT", g_root.c_str(), 1);
  int status;
  if (command == "throughput") status = Throughput(o);
  else if (command == "memory") status = Memory(o);
  else if (command == "scaling") status = Scaling(o);
  else if (command == "targets") status = Targets(o);
  else Fail("unknown command " + command);
  RemoveRoot();
  return status;
}
