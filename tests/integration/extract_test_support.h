// Shared pieces of the extraction tests: archives made by the encoder (encode_test_support.h),
// extracted through KVArchiveDecryptAndVerify, and edited afterwards as text (a file list naming
// other names, sections taken from other archives, bytes altered or cut).
#ifndef KVARCHIV_TESTS_INTEGRATION_EXTRACT_TEST_SUPPORT_H_
#define KVARCHIV_TESTS_INTEGRATION_EXTRACT_TEST_SUPPORT_H_

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "encode_test_support.h"
#include "kvarchiv/kvarchiv.h"
#include "kvarchiv/platform/kvstore.h"

namespace kvtest {

// ---- Stores. -----------------------------------------------------------------------------------

// The current user's "MY" store, which holds every identity of the program with its key.
class MyStore {
 public:
  MyStore() : store_(CertOpenSystemStoreA(0, "MY")) { EXPECT_NE(store_, nullptr); }
  ~MyStore() { CertCloseStore(store_, 0); }
  MyStore(const MyStore&) = delete;
  MyStore& operator=(const MyStore&) = delete;
  HCERTSTORE get() const { return store_; }

 private:
  HCERTSTORE store_;
};

// A memory store holding only the given identities' certificates (with their key-provider
// information): a caller who holds those keys and no other.
class MemoryStore {
 public:
  explicit MemoryStore(const std::vector<const Identity*>& ids)
      : store_(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr)) {
    EXPECT_NE(store_, nullptr);
    for (const Identity* id : ids) {
      EXPECT_TRUE(CertAddCertificateContextToStore(store_, id->context(), CERT_STORE_ADD_ALWAYS, nullptr));
    }
  }
  ~MemoryStore() { CertCloseStore(store_, 0); }
  MemoryStore(const MemoryStore&) = delete;
  MemoryStore& operator=(const MemoryStore&) = delete;
  HCERTSTORE get() const { return store_; }

 private:
  HCERTSTORE store_;
};

// ---- Extraction through the public interface. --------------------------------------------------

struct Extraction {
  BOOL ok = FALSE;
  DWORD error = 0;  // the last error after a failed call
  std::vector<FileResult> records;
  std::string originatorDer;  // the certificate outputs' encodings; empty for null
  std::string signerDer;
};

inline std::string DerOf(PCCERT_CONTEXT context) {
  return context == nullptr
             ? std::string()
             : std::string(reinterpret_cast<const char*>(context->pbCertEncoded), context->cbCertEncoded);
}

// A record before the call: the caller's size, the rest filled with a mark the call must overwrite.
inline FileResult FreshRecord(DWORD size = KVARCHIVE_FILE_RESULT_SIZE) {
  FileResult r;
  std::memset(&r, 0xA5, sizeof r);
  r.size = size;
  return r;
}

// Extracts archive with a new engine into folder (empty: no folder set), searching the stores;
// records has room for capacity files.
inline Extraction Extract(const std::string& archive, const std::string& folder, std::vector<HCERTSTORE> stores,
                          DWORD capacity, HANDLE engine = nullptr) {
  HANDLE own = engine == nullptr ? KVArchiveCreate() : nullptr;
  HANDLE e = engine != nullptr ? engine : own;
  EXPECT_NE(e, nullptr);
  if (!folder.empty()) {
    EXPECT_TRUE(KVArchiveSetOutputFolder(e, folder.c_str()));
  }
  DecryptParameters params = {sizeof(DecryptParameters), X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                              static_cast<DWORD>(stores.size()), stores.empty() ? nullptr : stores.data()};
  Extraction x;
  x.records.assign(capacity, FreshRecord());
  DWORD count = capacity;
  PCCERT_CONTEXT originator = reinterpret_cast<PCCERT_CONTEXT>(1);
  PCCERT_CONTEXT signer = reinterpret_cast<PCCERT_CONTEXT>(1);
  x.ok = KVArchiveDecryptAndVerify(e, archive.c_str(), &params, nullptr, nullptr, x.records.data(), &count, &originator,
                                   &signer);
  x.error = x.ok ? 0 : GetLastError();
  x.originatorDer = DerOf(originator);
  x.signerDer = DerOf(signer);
  if (originator != nullptr) CertFreeCertificateContext(originator);
  if (signer != nullptr) CertFreeCertificateContext(signer);
  if (own != nullptr) {
    EXPECT_TRUE(KVArchiveRelease(own));
  }
  return x;
}

// ---- Files. ------------------------------------------------------------------------------------

// The names below folder, relative, with "/" after folders; recursive.
inline std::set<std::string> Listing(const std::string& folder) {
  std::set<std::string> names;
  if (!std::filesystem::exists(folder)) return names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    std::string relative = std::filesystem::relative(entry.path(), folder).string();
    names.insert(entry.is_directory() ? relative + "/" : relative);
  }
  return names;
}

inline void SetModifiedTime(const std::string& path, time_t seconds) {
  struct utimbuf times = {seconds, seconds};
  ASSERT_EQ(utime(path.c_str(), &times), 0);
}

inline time_t ModifiedTime(const std::string& path) {
  struct stat s {};
  return stat(path.c_str(), &s) == 0 ? s.st_mtime : -1;
}

// Whether the owner may write the file (read-only files have no write bit; root ignores it).
inline bool OwnerWritable(const std::string& path) {
  struct stat s {};
  return stat(path.c_str(), &s) == 0 && (s.st_mode & S_IWUSR) != 0;
}

// The FILETIME of a record for a time in seconds since 1970.
inline uint64_t FileTimeOf(int64_t seconds) { return static_cast<uint64_t>(seconds + 11644473600LL) * 10000000ULL; }
inline uint64_t FileTimeOf(const FileResult& r) {
  return (static_cast<uint64_t>(r.fileTime.dwHighDateTime) << 32) | r.fileTime.dwLowDateTime;
}

// ---- Archive text. -----------------------------------------------------------------------------

// An archive cut at its sections: the start (through the file-list block), each section from its
// start marker through its end line, and what follows the last one.
struct ArchiveParts {
  std::string start;
  std::vector<std::string> sections;
  std::string end;

  std::string Joined() const {
    std::string text = start;
    for (const std::string& s : sections) text += s;
    return text + end;
  }
};

inline ArchiveParts SplitArchive(const std::string& archive) {
  static const std::string kStart = "[KORVALD FILE START]\r\n";
  static const std::string kEnd = "\r\n[KORVALD FILE END]\r\n";
  ArchiveParts parts;
  size_t p = archive.find(kStart);
  parts.start = archive.substr(0, p);
  while (p != std::string::npos && archive.compare(p, kStart.size(), kStart) == 0) {
    const size_t e = archive.find(kEnd, p);
    if (e == std::string::npos) break;
    parts.sections.push_back(archive.substr(p, e + kEnd.size() - p));
    p = e + kEnd.size();
  }
  parts.end = p == std::string::npos ? std::string() : archive.substr(p);
  return parts;
}

inline std::string DerLength(size_t n) {
  if (n < 0x80) return std::string(1, static_cast<char>(n));
  if (n < 0x100) return std::string("\x81") + static_cast<char>(n);
  return std::string("\x82") + static_cast<char>(n >> 8) + static_cast<char>(n & 0xFF);
}
inline std::string Der(uint8_t tag, const std::string& content) {
  return std::string(1, static_cast<char>(tag)) + DerLength(content.size()) + content;
}

// The file list record naming the files (version 0; each entry: name, empty second name, size 5,
// protection bits).
inline std::string FileListDer(const std::vector<std::string>& names) {
  std::string entries;
  for (const std::string& name : names) {
    entries += Der(0x30, Der(0x19, name) + Der(0x19, "") + Der(0x02, "\x05") + Der(0x03, std::string("\x06\xC0", 2)));
  }
  return Der(0x30, Der(0x02, std::string(1, '\0')) + Der(0x30, entries));
}

// The archive with its file list replaced by one naming names. The archive header line stays as it
// was: the reader does not examine it.
inline std::string WithFileList(const std::string& archive, const std::vector<std::string>& names) {
  ArchiveParts parts = SplitArchive(archive);
  // Start marker and archive header line, then the blank line and the new list in lines of 64.
  const size_t header = parts.start.find("\r\n", parts.start.find("\r\n") + 2) + 2;
  std::string start = parts.start.substr(0, header) + "\r\n";
  const std::string text = Base64Encode(FileListDer(names));
  for (size_t i = 0; i < text.size(); i += 64) start += text.substr(i, 64) + "\r\n";
  parts.start = start;
  return parts.Joined();
}

// Where a section's body starts: just after its header end line.
inline size_t BodyOffset(const std::string& section) {
  static const std::string kHeaderEnd = "[KORVALD HEADER END]\r\n";
  return section.find(kHeaderEnd) + kHeaderEnd.size();
}

// ---- Making archives. --------------------------------------------------------------------------

// Source files of the given sizes in folder, named f0.bin, f1.bin, ...; their paths.
inline std::vector<std::string> MakeSources(const std::string& folder, const std::vector<size_t>& sizes,
                                            uint32_t seed) {
  std::vector<std::string> paths;
  for (size_t i = 0; i < sizes.size(); ++i) {
    const std::string path = folder + "/f" + std::to_string(i) + ".bin";
    WriteFile(path, Content(sizes[i], seed + static_cast<uint32_t>(i)));
    paths.push_back(path);
  }
  return paths;
}

// Encodes the files into archive with the settings; expects the encoder to finish.
inline std::string MakeArchive(const std::string& archive, DWORD mode, DWORD compress, DWORD armour,
                               const KeyMaterial& keys, const std::vector<std::string>& files) {
  const EncoderSettings settings = {0, mode, compress, armour};
  const EncodeOutcome outcome = Encode(settings, keys.For(mode), files, archive);
  EXPECT_EQ(outcome.state, KVARCHIVE_ENCODER_DONE);
  return ReadFile(archive);
}

}  // namespace kvtest

#endif  // KVARCHIV_TESTS_INTEGRATION_EXTRACT_TEST_SUPPORT_H_
