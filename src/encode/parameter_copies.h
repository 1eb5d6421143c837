// The encoder's own copies of its creation records: the signer's parameters with a duplicate of the
// signing certificate and a reference on the caller's context, and the encryption parameters with
// a duplicate of the originator's certificate and deep copies of the recipients' CERT_INFO.
#ifndef KVARCHIV_ENCODE_PARAMETER_COPIES_H_
#define KVARCHIV_ENCODE_PARAMETER_COPIES_H_

#include "base/win.h"
#include "kvarchiv/kvarchiv.h"

namespace kv {

// A copy of source: the certificate duplicated, a nonzero context kept only when CryptContextAddRef
// succeeds. Null when memory runs out (message 55, last error 8).
SignerParameters* CopySignerParameters(const SignerParameters& source);
// Frees the certificate, releases the context (if the copy holds one) and deletes the copy.
void FreeSignerParameters(SignerParameters* copy);

// A copy of source: the originator certificate duplicated, the session context borrowed, the
// recipient array copied with a deep copy of every non-null entry (null entries stay null).
// Null when memory runs out (message 55, last error 8; every part made so far is released).
EncryptionParameters* CopyEncryptionParameters(const EncryptionParameters& source);
// Frees the certificate, every recipient copy with its blobs and texts, the array and the copy.
void FreeEncryptionParameters(EncryptionParameters* copy);

// A deep copy of the certificate information a recipient needs: version, serial number, signature
// algorithm, issuer, subject, public key information and unique identifiers (validity times and
// extensions are left empty). Null when memory runs out.
PCERT_INFO CopyCertInfo(const CERT_INFO& source);
// Frees a copy made by CopyCertInfo (null is accepted).
void FreeCertInfo(PCERT_INFO copy);

}  // namespace kv

#endif  // KVARCHIV_ENCODE_PARAMETER_COPIES_H_
