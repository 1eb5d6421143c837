#include <filesystem>
#include <system_error>
#include <vector>

#include "fuzz_environment.h"
#include "fuzz_targets.h"
#include "kvarchiv/kvarchiv.h"

namespace kvfuzz {
namespace {

// More records than this are not handed over: a list may name any number of files.
constexpr DWORD kMaxRecords = 4096;

}  // namespace

// The synchronous engine over the input as an archive: counting, then extraction into a folder
// two levels below the work folder, so that a name climbing out of it would be seen there.
int FuzzArchiveExtract(const uint8_t* data, size_t size) {
  const std::string& work = WorkFolder();
  const std::string archive = work + "/archive.kva";
  const std::string out = work + "/a/b/out";
  std::error_code ignored;
  std::filesystem::remove_all(work + "/a", ignored);
  std::filesystem::create_directories(out);
  if (!WriteBytes(archive, data, size)) return 0;

  HANDLE engine = KVArchiveCreate();
  if (engine == nullptr) return 0;
  KVArchiveSetOutputFolder(engine, out.c_str());
  HCERTSTORE store = CertOpenSystemStoreA(0, "MY");
  DecryptParameters params = {sizeof(DecryptParameters), X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                              store != nullptr ? 1u : 0u, store != nullptr ? &store : nullptr};
  DWORD count = 0;
  KVArchiveDecryptAndVerify(engine, archive.c_str(), &params, nullptr, nullptr, nullptr, &count, nullptr, nullptr);
  if (count > 0 && count <= kMaxRecords) {
    std::vector<FileResult> records(count);
    for (FileResult& r : records) r.size = KVARCHIVE_FILE_RESULT_SIZE;
    PCCERT_CONTEXT originator = nullptr, signer = nullptr;
    KVArchiveDecryptAndVerify(engine, archive.c_str(), &params, nullptr, nullptr, records.data(), &count, &originator,
                              &signer);
    if (originator != nullptr) CertFreeCertificateContext(originator);
    if (signer != nullptr) CertFreeCertificateContext(signer);
  }
  KVArchiveRelease(engine);
  if (store != nullptr) CertCloseStore(store, 0);

  CheckOnlyInside(work, kAllowedEntries);
  std::filesystem::remove_all(work + "/a", ignored);
  return 0;
}

}  // namespace kvfuzz
