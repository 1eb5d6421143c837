// The CERT_KEY_PROV_INFO_PROP_ID property held by value: what CRYPT_KEY_PROV_INFO says, the
// record written into a caller's buffer, and the text kept beside a certificate of "MY".
#ifndef KVPLATFORM_CERTSTORE_KEY_PROV_INFO_H_
#define KVPLATFORM_CERTSTORE_KEY_PROV_INFO_H_

#include <cstdint>
#include <string>
#include <vector>

#include "kvarchiv/platform/wincert.h"

namespace kvplatform::certstore {

struct KeyProvInfo {
  struct Parameter {
    DWORD id;
    DWORD flags;
    std::vector<uint8_t> data;
  };

  bool has_container = false;  // a null name stays null
  std::wstring container;
  bool has_provider = false;
  std::wstring provider;
  DWORD provider_type = 0;
  DWORD flags = 0;
  DWORD key_spec = 0;
  std::vector<Parameter> parameters;

  static KeyProvInfo FromRecord(const CRYPT_KEY_PROV_INFO& record);

  // Writes the record with its texts and parameters after it into data (size protocol of
  // CertGetCertificateContextProperty); 0, ERROR_MORE_DATA or E_INVALIDARG.
  DWORD ToRecord(void* data, DWORD* size) const;

  // One "name=value" line per field, values escaped; FromText fails on text it cannot read.
  std::string ToText() const;
  static bool FromText(const std::string& text, KeyProvInfo* info);
};

}  // namespace kvplatform::certstore

#endif  // KVPLATFORM_CERTSTORE_KEY_PROV_INFO_H_
