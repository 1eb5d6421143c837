// What the store keeps about an entry beside its certificate: the name it goes by and whether it
// is a trust anchor, in <SHA-1>.entry ("name=<escaped>" and "anchor=yes" lines).
#ifndef KVPLATFORM_CERTSTORE_ENTRY_FILES_H_
#define KVPLATFORM_CERTSTORE_ENTRY_FILES_H_

#include <cstdint>
#include <string>

#include "kvarchiv/platform/wintypes.h"

namespace kvplatform::certstore {

struct EntryInfo {
  std::string name;  // empty: none kept (the entry goes by its common name)
  bool anchor = false;
};

// The entry file of the certificate with this SHA-1; an entry without one reads as {}.
EntryInfo ReadEntryInfo(const std::string& folder, const uint8_t* thumbprint);
// Writes it through a temporary file and a rename. 0 or a Win32 error.
DWORD WriteEntryInfo(const std::string& folder, const uint8_t* thumbprint, const EntryInfo& info);
// 0 when it is gone.
DWORD RemoveEntryInfo(const std::string& folder, const uint8_t* thumbprint);

}  // namespace kvplatform::certstore

#endif  // KVPLATFORM_CERTSTORE_ENTRY_FILES_H_
