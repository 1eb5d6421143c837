// The "MY" store on disk: one file per certificate in the store's folder (written as
// <SHA-1>.cer in DER; files ending .cer, .crt, .der or .pem holding a DER or PEM certificate are
// read too), and beside each certificate with key-provider information a <SHA-1>.keyprov text.
// Files whose names start with "." are temporary and never read.
#ifndef KVPLATFORM_CERTSTORE_MY_STORE_FILES_H_
#define KVPLATFORM_CERTSTORE_MY_STORE_FILES_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "certstore/certificate_data.h"
#include "certstore/key_prov_info.h"

namespace kvplatform::certstore {

struct StoredCertificate {
  std::shared_ptr<const CertificateData> data;
  std::string file;
  std::optional<KeyProvInfo> key_prov_info;
};

// The first certificate of a file's bytes: DER as they stand, or the first CERTIFICATE block of
// PEM text. False when there is none.
bool ParseCertificateFile(const std::vector<uint8_t>& bytes, std::shared_ptr<const CertificateData>* data);

// Every certificate of the folder in file-name order, each once; files that hold no certificate
// are passed over. A missing folder is an empty store.
DWORD ReadMyFolder(const std::string& folder, std::vector<StoredCertificate>* certificates);

// Writes the key-provider file (or removes it when there is none) and then the certificate file,
// so that a reader never finds the certificate without its key's place. *file: the certificate's file.
DWORD WriteMyCertificate(const std::string& folder, const CertificateData& data,
                         const std::optional<KeyProvInfo>& key_prov_info, std::string* file);

// Writes (or removes) the key-provider file alone.
DWORD WriteMyKeyProvInfo(const std::string& folder, const CertificateData& data,
                         const std::optional<KeyProvInfo>& key_prov_info);

// Removes the certificate's file and then its key-provider file.
DWORD RemoveMyCertificate(const std::string& folder, const std::string& file, const CertificateData& data);

}  // namespace kvplatform::certstore

#endif  // KVPLATFORM_CERTSTORE_MY_STORE_FILES_H_
