// The recipient identifier of "Recipient-ID-Asymmetric:": the Base64 of the certificate's issuer
// name, a comma, and its serial number as an unsigned decimal number of any length.
#ifndef KVARCHIV_CRYPTO_RECIPIENT_ID_H_
#define KVARCHIV_CRYPTO_RECIPIENT_ID_H_

#include "base/binary_data.h"
#include "base/local_string.h"
#include "base/win.h"

namespace kv {

// The identifier of a certificate from its CERT_INFO serial (CryptoAPI order, least significant
// byte first) and issuer (DER): a serial whose top byte has its high bit set is still positive.
// When the digits cannot be made the text ends with the comma. FALSE (out null) only when memory
// runs out.
BOOL MakeRecipientId(LocalString& out, const CRYPT_INTEGER_BLOB& serial, const CERT_NAME_BLOB& issuer);

// The issuer bytes and the serial (CryptoAPI order, without the sign byte of the big-endian form)
// of an identifier. Without a comma both stay empty; a serial text that is not an unsigned decimal
// number (blanks, CR and LF between the digits are ignored) leaves the serial empty.
void ParseRecipientId(const char* text, BinaryData& issuer, BinaryData& serial);

}  // namespace kv

#endif  // KVARCHIV_CRYPTO_RECIPIENT_ID_H_
