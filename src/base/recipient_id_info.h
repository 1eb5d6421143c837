// RecipientIDInfo: one recipient of an encrypted file as its header names it, with the session
// key wrapped for that recipient. Reference counted; created with new, destroyed by Release.
#ifndef KVARCHIV_BASE_RECIPIENT_ID_INFO_H_
#define KVARCHIV_BASE_RECIPIENT_ID_INFO_H_

#include <cstdint>

#include "base/binary_data.h"

namespace kv {

class RecipientIDInfo {
 public:
  // The creator holds the one reference.
  RecipientIDInfo();
  RecipientIDInfo(const RecipientIDInfo&) = delete;
  RecipientIDInfo& operator=(const RecipientIDInfo&) = delete;

  // Adds a reference; returns the new count. Not atomic: a record is shared within one thread.
  int32_t AddRef();
  // Drops a reference; returns the new count. At 0 the record destroys itself (its buffers wipe).
  int32_t Release();

  // The session key as encrypted for this recipient, in the platform's little-endian order.
  BinaryData wrappedKey;
  // DER issuer name of the recipient's certificate.
  BinaryData issuer;
  // Serial number bytes of the recipient's certificate.
  BinaryData serialNumber;

 private:
  ~RecipientIDInfo() = default;

  int32_t refCount_;
};

}  // namespace kv

#endif  // KVARCHIV_BASE_RECIPIENT_ID_INFO_H_
