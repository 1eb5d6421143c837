// What --verbose tells about a certificate: its SHA-1 fingerprint and its RSA key's size.
#ifndef KVARCHIV_TOOL_CERT_DETAILS_H_
#define KVARCHIV_TOOL_CERT_DETAILS_H_

#include <string>

#include "kvarchiv/kvarchiv.h"

namespace kvtool {

// "AB:CD:..." of the certificate's SHA-1 hash, as the store keeps it; empty when unknown.
std::string Fingerprint(PCCERT_CONTEXT certificate);

// The bit length of the certificate's public key; 0 when unknown.
unsigned PublicKeyBits(PCCERT_CONTEXT certificate);

// The name of a cipher's ALG_ID ("aes128", "3des", ...), or its number in hexadecimal.
std::string CipherName(ALG_ID algorithm);

}  // namespace kvtool

#endif  // KVARCHIV_TOOL_CERT_DETAILS_H_
