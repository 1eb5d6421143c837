// Serial numbers compared as integers, the way CERT_FIND_CERT_ID and CertCompareIntegerBlob do.
#ifndef KVPLATFORM_CERTSTORE_INTEGER_BLOB_H_
#define KVPLATFORM_CERTSTORE_INTEGER_BLOB_H_

#include "kvarchiv/platform/wincert.h"

namespace kvplatform::certstore {

// Whether two integers, least significant byte first, are equal when the bytes that only extend
// them (0x00 at the top, and 0xFF above a byte whose top bit is set) are left out.
bool SameInteger(const CRYPT_INTEGER_BLOB& a, const CRYPT_INTEGER_BLOB& b);

// Whether two blobs hold the same bytes.
bool SameBytes(const CRYPT_DATA_BLOB& a, const CRYPT_DATA_BLOB& b);

}  // namespace kvplatform::certstore

#endif  // KVPLATFORM_CERTSTORE_INTEGER_BLOB_H_
