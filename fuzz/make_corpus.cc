// Writes the seed corpus of every target into the folder given as its argument (fuzz/corpus):
// archives encoded by the library for the fixture recipient in every mode and form, and the pieces
// each parser reads, cut from those archives or made by the library's own writers.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/binary_data.h"
#include "base/local_string.h"
#include "asn1/rc2_parameters.h"
#include "crypto/recipient_id.h"
#include "kvarchiv/kvarchiv.h"
#include "targets/fuzz_environment.h"

namespace {

std::string g_corpus;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Seeds are named after a hash of their bytes, so that a piece found twice is kept once.
void Seed(const std::string& target, const std::string& bytes) {
  uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ull;
  const std::string folder = g_corpus + "/" + target;
  std::filesystem::create_directories(folder);
  char name[40];
  std::snprintf(name, sizeof name, "/seed-%016llx", static_cast<unsigned long long>(hash));
  if (!kvfuzz::WriteBytes(folder + name, bytes.data(), bytes.size())) std::perror(name);
}

std::string Between(const std::string& text, size_t from, const std::string& end) {
  const size_t e = text.find(end, from);
  return e == std::string::npos ? std::string() : text.substr(from, e - from);
}

std::string WithoutLineEnds(std::string text) {
  std::string out;
  for (char c : text)
    if (c != '\r' && c != '\n') out += c;
  return out;
}

std::string StrictDecode(const std::string& text) {
  kv::BinaryData bytes;
  if (!bytes.FromBase64(text.c_str())) return std::string();
  return std::string(reinterpret_cast<const char*>(bytes.Data()), bytes.Length());
}

// The value of every header line starting with field, without its line end.
std::vector<std::string> Values(const std::string& header, const std::string& field) {
  std::vector<std::string> values;
  for (size_t p = header.find(field); p != std::string::npos; p = header.find(field, p + 1)) {
    values.push_back(Between(header, p, "\r\n"));
  }
  return values;
}

// The continuation lines (starting with a blank) after every header line starting with field,
// joined without their blanks and line ends.
std::vector<std::string> ContinuedValues(const std::string& header, const std::string& field) {
  std::vector<std::string> values;
  for (size_t p = header.find(field); p != std::string::npos; p = header.find(field, p + 1)) {
    std::string value;
    for (size_t q = header.find("\r\n", p) + 2; q < header.size() && header[q] == ' ';) {
      const size_t e = header.find("\r\n", q);
      value += header.substr(q + 1, e - q - 1);
      q = e + 2;
    }
    values.push_back(value);
  }
  return values;
}

// Cuts the pieces of one archive into the corpora of the piece parsers.
// Seeds of the large-header target, from the first header of each Proc-Type: its first value
// line repeated to a value of about 17 MiB (under the parser's limit) and of about 36 MiB (over
// it), and a line of 100 characters without a line end repeated in the same place (reads of 1023
// characters, over the limit).
void SeedLargeHeader(const std::string& header) {
  static std::set<std::string> seen;
  if (!seen.insert(header.substr(0, header.find("\r\n"))).second) return;
  const size_t field = header.find(":\r\n ");
  if (field == std::string::npos) return;
  const size_t at = field + 3;
  const size_t lineEnd = header.find("\r\n", at);
  const std::string line = header.substr(at, lineEnd + 2 - at);
  const struct {
    unsigned count;
    std::string unit;
  } seeds[] = {{4150, line}, {8800, line}, {8784, std::string(100, 'A')}};
  for (const auto& seed : seeds) {
    const std::string count{static_cast<char>(seed.count & 0xFF), static_cast<char>(seed.count >> 8)};
    Seed("file_header_large", count + header.substr(0, at) + '\0' + seed.unit + '\0' + header.substr(at));
  }
}

void CutArchive(const std::string& a) {
  static const std::string kFileStart = "[KORVALD FILE START]\r\n";
  static const std::string kHeaderStart = "[KORVALD HEADER START]\r\n";
  static const std::string kHeaderEnd = "[KORVALD HEADER END]\r\n";
  const size_t firstLineEnd = a.find("\r\n");
  Seed("section_header", Between(a, firstLineEnd + 2, "\r\n"));
  const std::string listText = WithoutLineEnds(Between(a, a.find("\r\n\r\n") + 4, kFileStart));
  Seed("base64_strict", listText);
  Seed("asn1_records", StrictDecode(listText));
  for (size_t p = a.find(kFileStart); p != std::string::npos; p = a.find(kFileStart, p + 1)) {
    const size_t line = p + kFileStart.size();
    Seed("section_header", Between(a, line, "\r\n"));
    const size_t info = a.find("\r\n\r\n", line) + 4;
    const std::string infoText = Between(a, info, "\r\n" + kHeaderStart);
    Seed("base64_lenient", infoText);
    Seed("asn1_records", StrictDecode(WithoutLineEnds(infoText)));
    const size_t header = a.find(kHeaderStart, line) + kHeaderStart.size();
    const size_t headerEnd = a.find(kHeaderEnd, header);
    const std::string block = a.substr(header, headerEnd - header);
    Seed("file_header", block + kHeaderEnd + a.substr(headerEnd + kHeaderEnd.size(), 16));
    SeedLargeHeader(block + kHeaderEnd + a.substr(headerEnd + kHeaderEnd.size(), 16));
    for (const std::string& dek : Values(block, "DEK-Info: ")) {
      Seed("dek_info", dek);
      const size_t comma = dek.find(',');
      const std::string parameters = Between(dek + ",", comma + 1, ",");
      if (dek.find("RC2") != std::string::npos) {
        Seed("base64_strict", parameters);
        Seed("rc2_parameters", StrictDecode(parameters));
      } else {
        Seed("hex", parameters);
      }
    }
    for (const std::string& id : ContinuedValues(block, "Recipient-ID-Asymmetric:")) Seed("recipient_id", id);
    for (const std::string& key : ContinuedValues(block, "Key-Info:")) Seed("base64_strict", key);
    for (const std::string& mic : ContinuedValues(block, "MIC-Info:")) Seed("base64_strict", mic);
  }
}

// The streaming decoder's inputs: two bytes choosing its read buffer (8 KiB, and 64 bytes, which
// splits every element), then the archive.
void StreamSeeds(const std::string& a) {
  Seed("stream_decode", std::string("\x7f\xf0", 2) + a);
  Seed("stream_decode", std::string("\x00\x30", 2) + a);
}

std::string Encode(DWORD mode, DWORD compress, DWORD armour, ALG_ID algorithm, DWORD keyBits,
                   const std::vector<std::string>& files, const std::string& archive) {
  PCCERT_CONTEXT fixture = kvfuzz::FixtureCertificate();
  PCERT_INFO recipients[1] = {fixture->pCertInfo};
  SignAndEncryptParameters both;
  std::memset(&both, 0, sizeof both);
  both.signer.signerCertificate = fixture;
  both.encryption.algorithm = algorithm;
  both.encryption.keyBits = keyBits;
  both.encryption.originatorCertificate = fixture;
  both.encryption.recipientCount = 1;
  both.encryption.recipients = recipients;
  const void* keys = mode == KVARCHIVE_MODE_SIGNED      ? static_cast<const void*>(&both.signer)
                     : mode == KVARCHIVE_MODE_ENCRYPTED ? static_cast<const void*>(&both.encryption)
                                                        : static_cast<const void*>(&both);
  const EncoderSettings settings = {0, mode, compress, armour};
  HANDLE encoder = KVArchiveEncoderCreate(&settings, keys);
  for (const std::string& f : files) KVArchiveAddFileToEncoder(encoder, f.c_str());
  DWORD state = 0;
  if (KVArchiveEncodeToFile(encoder, archive.c_str())) {
    do {
      WORD a, b, c;
      state = KVArchiveGetEncodeStatus(encoder, 0, &a, &b, &c);
    } while (state == KVARCHIVE_ENCODER_RUNNING);
  }
  KVArchiveEncoderRelease(encoder);
  if (state != KVARCHIVE_ENCODER_DONE) {
    std::fprintf(stderr, "make_corpus: encoding mode %u failed (state %u)\n", mode, state);
    return std::string();
  }
  return ReadAll(archive);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS_FOLDER\n", argv[0]);
    return 2;
  }
  g_corpus = argv[1];
  const std::string work = kvfuzz::WorkFolder();
  const std::vector<std::string> files = {work + "/empty.txt", work + "/small.txt", work + "/lines.txt"};
  kvfuzz::WriteBytes(files[0], "", 0);
  kvfuzz::WriteBytes(files[1], "hello, archive\n", 15);
  std::string lines;
  for (int i = 0; i < 40; ++i) lines += "line " + std::to_string(i) + " of a small text file\r\n";
  kvfuzz::WriteBytes(files[2], lines.data(), lines.size());

  // Every mode in every form, with two of the three files.
  const DWORD modes[] = {KVARCHIVE_MODE_SIGNED, KVARCHIVE_MODE_ENCRYPTED, KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED};
  for (DWORD mode : modes) {
    for (DWORD compress = 0; compress < 2; ++compress) {
      for (DWORD armour = 0; armour < 2; ++armour) {
        const std::string a = Encode(mode, compress, armour, CALG_AES_128, 128, files, work + "/a.kva");
        if (a.empty()) return 1;
        Seed("archive_extract", a);
        StreamSeeds(a);
        CutArchive(a);
      }
    }
  }
  // Every cipher family, for the DEK-Info, hex and RC2 corpora.
  const struct {
    ALG_ID algorithm;
    DWORD bits;
  } ciphers[] = {{CALG_AES_256, 256}, {CALG_3DES, 192}, {CALG_DES, 64}, {CALG_RC2, 128}, {CALG_RC2, 40}};
  for (const auto& c : ciphers) {
    const std::string a = Encode(KVARCHIVE_MODE_ENCRYPTED, 0, 0, c.algorithm, c.bits, {files[1]}, work + "/c.kva");
    if (a.empty()) return 1;
    CutArchive(a);
  }
  Seed("archive_extract", ReadAll(KV_FIXTURES_DIR "/engine/fixture.kva"));
  StreamSeeds(ReadAll(KV_FIXTURES_DIR "/engine/fixture.kva"));

  // The library's own writers for the decoders' other inputs.
  const uint8_t iv[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  for (uint32_t bits : {40u, 64u, 128u}) {
    kv::BinaryData der;
    if (kv::EncodeRc2Parameters(kv::Rc2VersionFor(bits, bits), iv, sizeof iv, der) == 0) {
      Seed("rc2_parameters", std::string(reinterpret_cast<const char*>(der.Data()), der.Length()));
    }
  }
  PCCERT_CONTEXT fixture = kvfuzz::FixtureCertificate();
  kv::LocalString id;
  if (kv::MakeRecipientId(id, fixture->pCertInfo->SerialNumber, fixture->pCertInfo->Issuer))
    Seed("recipient_id", id.Get());
  kv::LocalString hex;
  if (hex.SetHexOf(iv, sizeof iv)) Seed("hex", hex.Get());
  return 0;
}
