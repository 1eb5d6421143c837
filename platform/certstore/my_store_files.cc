// Reading and writing the "MY" store's folder.
#include "certstore/my_store_files.h"

#include <dirent.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "certstore/store_files.h"
#include "win32/errors.h"

namespace kvplatform::certstore {
namespace {

constexpr mode_t kPublicFileMode = 0644;

bool IsCertificateFileName(const std::string& name) {
  if (name.empty() || name[0] == '.') return false;
  // The last dot decides, without regard to case: "a.CER" is accepted and "a.cer.bak" is not.
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  const char* extension = name.c_str() + dot;
  for (const char* known : {".cer", ".crt", ".der", ".pem"}) {
    if (strcasecmp(extension, known) == 0) return true;
  }
  return false;
}

// The name comes from the thumbprint and not from the certificate's file name, so a certificate
// placed in the folder under another name still finds its information.
std::string KeyProvFile(const std::string& folder, const CertificateData& data) {
  return folder + "/" + HexOf(data.thumbprint(), kThumbprintBytes) + ".keyprov";
}

// A missing file and one that cannot be read or understood give the same result, so the
// certificate is still listed, only without key information.
std::optional<KeyProvInfo> ReadKeyProvInfo(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (ReadWholeFile(path, &bytes) != 0) return std::nullopt;
  KeyProvInfo info;
  if (!KeyProvInfo::FromText(std::string(bytes.begin(), bytes.end()), &info)) return std::nullopt;
  return info;
}

}  // namespace

bool ParseCertificateFile(const std::vector<uint8_t>& bytes, std::shared_ptr<const CertificateData>* data) {
  if (bytes.empty()) return false;
  // A DER certificate begins with the SEQUENCE tag 0x30; any other first byte sends the content to
  // the PEM reader.
  if (bytes[0] == 0x30) return CertificateData::Parse(bytes.data(), bytes.size(), data) == 0;
  // The BIO reads the vector's memory in place, so bytes must outlive it.
  BIO* bio = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
  if (bio == nullptr) return false;
  bool found = false;
  // Blocks of other kinds, such as a private key placed ahead of the certificate, are freed and
  // passed over. The loop ends at the first certificate block even if that one does not parse.
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* der = nullptr;
    long length = 0;
    if (PEM_read_bio(bio, &name, &header, &der, &length) != 1) break;
    const bool certificate = std::strcmp(name, PEM_STRING_X509) == 0 || std::strcmp(name, PEM_STRING_X509_OLD) == 0;
    if (certificate) found = CertificateData::Parse(der, static_cast<size_t>(length), data) == 0;
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(der);
    if (certificate) break;
  }
  BIO_free(bio);
  return found;
}

DWORD ReadMyFolder(const std::string& folder, std::vector<StoredCertificate>* certificates) {
  certificates->clear();
  DIR* directory = opendir(folder.c_str());
  if (directory == nullptr) return errno == ENOENT ? 0 : Win32ErrorForPath(errno, folder.c_str());
  std::vector<std::string> names;
  while (dirent* entry = readdir(directory)) {
    if (IsCertificateFileName(entry->d_name)) names.emplace_back(entry->d_name);
  }
  closedir(directory);
  // readdir gives no fixed order. Sorting makes the listing repeatable and settles which of
  // several files with the same certificate is kept.
  std::sort(names.begin(), names.end());

  std::set<std::string> seen;
  for (const std::string& name : names) {
    const std::string path = folder + "/" + name;
    std::vector<uint8_t> bytes;
    std::shared_ptr<const CertificateData> data;
    // A file that vanished meanwhile or holds something else is no certificate of the store.
    if (ReadWholeFile(path, &bytes) != 0 || !ParseCertificateFile(bytes, &data)) continue;
    // If a.cer and b.pem hold the same certificate, a.cer comes first and its path is the one
    // recorded.
    if (!seen.insert(HexOf(data->thumbprint(), kThumbprintBytes)).second) continue;
    StoredCertificate stored{data, path, ReadKeyProvInfo(KeyProvFile(folder, *data))};
    certificates->push_back(std::move(stored));
  }
  return 0;
}

DWORD WriteMyKeyProvInfo(const std::string& folder, const CertificateData& data,
                         const std::optional<KeyProvInfo>& key_prov_info) {
  const std::string path = KeyProvFile(folder, data);
  // No value means the certificate has no key information, so a file left from before is removed.
  if (!key_prov_info.has_value()) return RemoveFile(path);
  const std::string text = key_prov_info->ToText();
  return WriteFileAtomically(path, text.data(), text.size(), kPublicFileMode);
}

DWORD WriteMyCertificate(const std::string& folder, const CertificateData& data,
                         const std::optional<KeyProvInfo>& key_prov_info, std::string* file) {
  // If the certificate write fails after this, the key-provider file is left alone in the folder.
  // ReadMyFolder does not list it, since it starts from certificate files.
  if (DWORD error = WriteMyKeyProvInfo(folder, data, key_prov_info)) return error;
  const std::string path = folder + "/" + HexOf(data.thumbprint(), kThumbprintBytes) + ".cer";
  const std::vector<uint8_t>& bytes = data.encoded();
  if (DWORD error = WriteFileAtomically(path, bytes.data(), bytes.size(), kPublicFileMode)) return error;
  *file = path;
  return 0;
}

DWORD RemoveMyCertificate(const std::string& folder, const std::string& file, const CertificateData& data) {
  // With an empty file name only the key-provider file is removed. If removing the certificate
  // fails, its key information stays with it.
  if (!file.empty()) {
    if (DWORD error = RemoveFile(file)) return error;
  }
  return RemoveFile(KeyProvFile(folder, data));
}

}  // namespace kvplatform::certstore
