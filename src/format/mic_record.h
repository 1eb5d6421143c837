// MicRecord: the MIC-Info field of a signed file's header as the synchronous reader holds it.
#ifndef KVARCHIV_FORMAT_MIC_RECORD_H_
#define KVARCHIV_FORMAT_MIC_RECORD_H_

#include "base/binary_data.h"
#include "base/local_string.h"

namespace kv {

struct MicRecord {
  // Digest name of the MIC-Info line ("SHA1" as written); empty until the line is read.
  LocalString hashName;
  // Signature name of the MIC-Info line ("RSA" as written).
  LocalString signatureName;
  // The value lines as read (Base64 of the signature, encrypted in the signed and encrypted mode),
  // with a terminator after the content.
  BinaryData text;

  // The MIC text, zero-terminated; "" when empty.
  const char* Text() const { return text.Length() == 0 ? "" : reinterpret_cast<const char*>(text.Data()); }
};

}  // namespace kv

#endif  // KVARCHIV_FORMAT_MIC_RECORD_H_
