// Key candidates of the synchronous decryptor: the certificates, in the caller's stores, whose
// private keys may open a file's session key, with the wrapped key meant for each.
//
// Candidate 0 is the originator's own encryption certificate with the originator key; candidate k
// (1 to R) is entry k - 1 of the header's recipient list, which runs in reverse header order. With
// R recipients the order of trial is 0 to R silently (no provider user interface), then 0 to R
// again with the user interface allowed; without recipients, candidate 0 once, not silently.
#ifndef KVARCHIV_DECODE_ENGINE_KEY_CANDIDATES_H_
#define KVARCHIV_DECODE_ENGINE_KEY_CANDIDATES_H_

#include <cstdint>

#include "base/binary_data.h"
#include "base/win.h"
#include "crypto/context_cache.h"
#include "format/file_header.h"
#include "format/recipient.h"
#include "kvarchiv/kvarchiv.h"

namespace kv {

// Where the trial stands: the next candidate position, and whether the last one has been handed out.
struct KeyCandidatePosition {
  uint32_t next = 0;
  bool final = false;
};

// One prepared candidate. The certificate is a duplicate; the context is either the cache's
// (fromCache: never released here) or opened for this candidate and owned until released or
// handed to the cache.
struct KeyCandidate {
  KeyCandidate() = default;
  ~KeyCandidate() { Release(); }
  KeyCandidate(const KeyCandidate&) = delete;
  KeyCandidate& operator=(const KeyCandidate&) = delete;

  // Frees the certificate, releases a context opened for the candidate and wipes the wrapped key.
  void Release();
  // Gives a context opened for the candidate to the cache under the certificate's issuer and
  // serial number; when the cache takes it, Release leaves it alone. Nothing without a cache.
  void HandToCache(ContextCache* cache);

  HCRYPTPROV context = 0;
  DWORD keySpec = 0;
  bool fromCache = false;
  PCCERT_CONTEXT certificate = nullptr;
  // The wrapped session key in CryptoAPI order (least significant byte first).
  BinaryData wrappedKey;
};

// The issuer (lenient Base64 of the text before the first comma) and the serial number (the
// decimal text after it, blanks and line ends ignored, in CryptoAPI order) of a recipient entry.
void ParseRecipientEntry(const Recipient& entry, BinaryData& issuer, BinaryData& serial);

// Advances position and prepares the candidate there (the previous one is released first): its
// certificate found by issuer and serial number in the first store that holds it, its private key
// opened (from the cache when it holds the key), its wrapped key decoded. 0, or a code with
// nothing held: 0xC0ED0024 without parameters or when no store holds the certificate (message 48,
// a warning, for a recipient on the second pass); 0xC0ED0023 when the originator's certificate
// does not decode (message 62; no candidate follows); the platform's code when the key cannot be
// opened (message 56 for the originator, 48 for a recipient, on the second pass).
DWORD NextKeyCandidate(const DecryptParameters* params, const FileHeader& header, ContextCache* cache,
                       KeyCandidatePosition& position, KeyCandidate& candidate);

}  // namespace kv

#endif  // KVARCHIV_DECODE_ENGINE_KEY_CANDIDATES_H_
