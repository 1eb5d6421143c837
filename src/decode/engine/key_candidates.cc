/*
 * Finds, one call at a time, a private key that may open a file's session key. NextKeyCandidate
 * turns the position into either the originator or a recipient entry, looks up the certificate in
 * the caller's stores, opens its key through the cache or the platform, and fills in the matching
 * wrapped key. The position carries the state between calls and moves on even when a candidate
 * fails. A candidate owns its certificate, and its context too unless the cache does, and gives
 * both up on the next call or on destruction.
 */
#include "decode/engine/key_candidates.h"

#include <cstring>

#include "base/log_messages.h"
#include "crypto/acquire_certificate_context.h"
#include "crypto/find_certificate_by_id.h"
#include "crypto/recipient_id.h"
#include "decode/last_error_or.h"
#include "base/base64.h"
#include "format/base64_value.h"
#include "kvarchiv/kvarchiv_codes.h"

namespace kv {
namespace {

// The identifier only borrows the bytes of issuer and serial, so both must outlive its use.
CERT_ID IdOf(const BinaryData& issuer, const BinaryData& serial) {
  CERT_ID id;
  std::memset(&id, 0, sizeof id);
  id.dwIdChoice = CERT_ID_ISSUER_SERIAL_NUMBER;
  id.IssuerSerialNumber.Issuer.cbData = issuer.Length();
  id.IssuerSerialNumber.Issuer.pbData = const_cast<BYTE*>(issuer.Data());
  id.IssuerSerialNumber.SerialNumber.cbData = serial.Length();
  id.IssuerSerialNumber.SerialNumber.pbData = const_cast<BYTE*>(serial.Data());
  return id;
}

// The certificate of the first store that holds one for the identifier; null when none does.
PCCERT_CONTEXT FindInStores(const DecryptParameters& params, const CERT_ID& id, DWORD wantedKeySpec) {
  if (params.stores == nullptr) return nullptr;
  // The caller's store order decides: a match in an earlier store hides one in a later store.
  for (DWORD s = 0; s < params.storeCount; ++s) {
    PCCERT_CONTEXT found = nullptr;
    if (FindCertificateById(params.stores[s], &id, &found, wantedKeySpec)) return found;
  }
  return nullptr;
}

// Opens the found certificate's private key into the candidate, from the cache when it holds it.
DWORD OpenPrivateKey(PCCERT_CONTEXT certificate, bool silent, ContextCache* cache, KeyCandidate& candidate) {
  const ContextCacheKey key = CacheKeyOf(*certificate->pCertInfo);
  // A context found here stays the cache's property; fromCache keeps Release from closing it under
  // the cache.
  if (cache != nullptr && cache->FindContext(key, &candidate.context, &candidate.keySpec)) {
    candidate.fromCache = true;
    return 0;
  }
  if (!AcquireCertificateContext(certificate, silent ? CRYPT_SILENT : 0, &candidate.context, &candidate.keySpec)) {
    // Cleared so that Release does not try to close whatever the failed call left behind.
    candidate.context = 0;
    return LastErrorOr(KVARCHIVE_E_NO_PRIVATE_KEY);
  }
  return 0;
}

const Recipient* RecipientAt(const FileHeader& header, uint32_t index) {
  // The list is circular: the walk ends on returning to Head, which holds no entry. An index past
  // the end gives null.
  const auto* node = header.recipients.First();
  for (uint32_t i = 0; node != nullptr && node != header.recipients.Head(); node = node->next, ++i) {
    if (i == index) return &node->value;
  }
  return nullptr;
}

DWORD PrepareRecipient(const DecryptParameters& params, const Recipient& entry, bool silent, ContextCache* cache,
                       KeyCandidate& candidate) {
  BinaryData issuer;
  BinaryData serial;
  ParseRecipientEntry(entry, issuer, serial);
  PCCERT_CONTEXT certificate = FindInStores(params, IdOf(issuer, serial), 0);
  if (certificate == nullptr) return KVARCHIVE_E_NO_MATCHING_CERT;
  const DWORD code = OpenPrivateKey(certificate, silent, cache, candidate);
  if (code != 0) {
    // The candidate takes the certificate only on success, so a failure has to free it here.
    CertFreeCertificateContext(certificate);
    return code;
  }
  Base64Value key;
  // Reverses the decoded bytes into CryptoAPI order: 01 02 03 becomes 03 02 01. The originator key
  // below is copied without this step.
  key.FillReversed(entry.WrappedKeyText());
  key.CopyTo(candidate.wrappedKey);
  candidate.certificate = certificate;
  return 0;
}

DWORD PrepareOriginator(const DecryptParameters& params, const FileHeader& header, bool silent, ContextCache* cache,
                        KeyCandidatePosition& position, KeyCandidate& candidate) {
  PCCERT_CONTEXT own = header.originatorCertificate.Length() == 0
                           ? nullptr
                           : CertCreateCertificateContext(params.encodingType, header.originatorCertificate.Bytes(),
                                                          header.originatorCertificate.Length());
  if (own == nullptr) {
    KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgOriginatorCertificate);
    // An unusable originator certificate ends the whole trial, even when recipients remain
    // untried.
    position.final = true;
    return KVARCHIVE_E_RECIPIENT_UNUSABLE;
  }
  // Issuer and serial number must be taken out before the context is freed, since pCertInfo points
  // into it.
  BinaryData issuer(own->pCertInfo->Issuer.pbData, own->pCertInfo->Issuer.cbData);
  BinaryData serial(own->pCertInfo->SerialNumber.pbData, own->pCertInfo->SerialNumber.cbData);
  CertFreeCertificateContext(own);
  // The header's certificate supplied only the identifier; the certificate that leads to a private
  // key comes from the caller's stores, here with a key-exchange key asked for.
  PCCERT_CONTEXT certificate = FindInStores(params, IdOf(issuer, serial), AT_KEYEXCHANGE);
  if (certificate == nullptr) return KVARCHIVE_E_NO_MATCHING_CERT;
  const DWORD code = OpenPrivateKey(certificate, silent, cache, candidate);
  if (code != 0) {
    if (!silent) KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgKeyContext);
    CertFreeCertificateContext(certificate);
    return code;
  }
  header.originatorKey.CopyTo(candidate.wrappedKey);
  candidate.certificate = certificate;
  return 0;
}

}  // namespace

void KeyCandidate::Release() {
  // Each field is reset after its release, so the destructor can run after an explicit Release
  // without freeing anything twice.
  if (context != 0 && !fromCache) CryptReleaseContext(context, 0);
  context = 0;
  fromCache = false;
  keySpec = 0;
  if (certificate != nullptr) CertFreeCertificateContext(certificate);
  certificate = nullptr;
  wrappedKey.Wipe();
  wrappedKey.SetLength(0);
}

void KeyCandidate::HandToCache(ContextCache* cache) {
  if (cache == nullptr || fromCache || context == 0 || certificate == nullptr) return;
  // Ownership moves only if the cache accepts the context; otherwise the candidate still closes
  // it.
  if (cache->AddContext(context, CacheKeyOf(*certificate->pCertInfo), keySpec)) fromCache = true;
}

void ParseRecipientEntry(const Recipient& entry, BinaryData& issuer, BinaryData& serial) {
  const char* text = entry.IdentifierText();
  ParseRecipientId(text, issuer, serial);
  // The issuer's value lines carry blanks and line ends: the lenient decoder skips them.
  issuer.SetLength(0);
  const char* comma = std::strchr(text, ',');
  if (comma == nullptr || comma == text) return;
  // n goes in as the text length and comes back as the byte count: for "AQID,17" it is 4, then 3.
  uint32_t n = static_cast<uint32_t>(comma - text);
  uint8_t* bytes = DecodeBase64Text(text, n);
  if (bytes == nullptr) return;
  issuer.Assign(bytes, n);
  delete[] bytes;
}

DWORD NextKeyCandidate(const DecryptParameters* params, const FileHeader& header, ContextCache* cache,
                       KeyCandidatePosition& position, KeyCandidate& candidate) {
  candidate.Release();
  if (params == nullptr) {
    // Nothing can be found without stores; going on would try the same nothing for ever.
    position.final = true;
    return KVARCHIVE_E_NO_MATCHING_CERT;
  }
  const uint32_t recipients = static_cast<uint32_t>(header.recipients.Count());
  uint32_t a = position.next++;
  bool silent = true;
  if (recipients == 0) {
    position.final = true;
    silent = false;
  } else if (a >= recipients + 1) {
    // With 2 recipients, positions 0 to 2 are the silent pass; 3 to 5 map back to 0 to 2 with the
    // user interface allowed, and position 5 sets final.
    a -= recipients + 1;
    silent = false;
    if (a >= recipients) position.final = true;
  }
  if (a == 0) return PrepareOriginator(*params, header, silent, cache, position, candidate);
  const Recipient* entry = RecipientAt(header, a - 1);
  const DWORD code =
      entry == nullptr ? KVARCHIVE_E_NO_MATCHING_CERT : PrepareRecipient(*params, *entry, silent, cache, candidate);
  // Failures of the silent pass go unlogged because the same entry is tried again on the second
  // pass.
  if (code != 0 && !silent) KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_WARNING, kMsgRecipientUnusable);
  return code;
}

}  // namespace kv
