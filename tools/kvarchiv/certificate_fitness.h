// Whether a certificate may serve for what pack wants of it: valid now, and a key usage that
// allows the use (keyEncipherment for a recipient, digitalSignature for a signer).
#ifndef KVARCHIV_TOOL_CERTIFICATE_FITNESS_H_
#define KVARCHIV_TOOL_CERTIFICATE_FITNESS_H_

#include <string>

#include "kvarchiv/kvarchiv.h"

namespace kvtool {

enum class CertificateUse { kRecipient, kSigner };

// True when certificate may be used so; else reports why against who and returns false. An
// expired or not yet valid certificate passes with allow_expired.
bool FitForUse(PCCERT_CONTEXT certificate, CertificateUse use, bool allow_expired, const std::string& who);

}  // namespace kvtool

#endif  // KVARCHIV_TOOL_CERTIFICATE_FITNESS_H_
