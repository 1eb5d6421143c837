// The file decoder's key material: recovering the session key, preparing and checking the
// signature, and releasing all of it.
#include "base/log_messages.h"
#include "crypto/create_digest_context.h"
#include "crypto/find_certificate_by_id.h"
#include "crypto/key_transport.h"
#include "crypto/signature.h"
#include "decode/stream/file_decoder.h"
#include "decode/stream/file_decoder_owner.h"
#include "kvarchiv/kvarchiv.h"
#include "kvarchiv/kvarchiv_codes.h"

namespace kv {

namespace {

constexpr DWORD kCertificateEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
// The current user's personal store, with the certificates whose keys were renewed and archived.
constexpr DWORD kPersonalStoreFlags = CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_ENUM_ARCHIVED_FLAG;

}  // namespace

uint32_t FileDecoder::RecoverSessionKey() {
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, kPersonalStoreFlags, L"MY");
  if (store == nullptr) return KVARCHIVE_E_SIGNER_CERT;
  const DekParameters dek{cipherAlgorithm, iv.Data(), iv.Length(), keyLength};
  ContextCache* cache = &owner_->Contexts();
  uint32_t result = KVARCHIVE_E_SIGNER_CERT;
  // The silent pass first; the second one lets the provider ask the user for a password or card.
  for (int pass = 0; pass < 2 && sessionKey_ == 0; ++pass) {
    const BOOL silent = pass == 0;
    if (originatorCertificate != nullptr) {
      PCCERT_CONTEXT own = CertFindCertificateInStore(store, kCertificateEncoding, 0, CERT_FIND_EXISTING,
                                                      originatorCertificate, nullptr);
      if (own != nullptr) {
        // The store's copy, with its key, serves the unwrapping only: the header's context stays
        // the file's, as it may have been handed out already.
        result = UnwrapSessionKey(own, silent, originatorKey, dek, cache, &keyProvider_, &sessionKey_);
        CertFreeCertificateContext(own);
        if (result == 0) break;
      }
    }
    const uint32_t count = recipients_ != nullptr ? recipients_->Count() : 0;
    for (uint32_t i = 0; i < count; ++i) {
      RecipientIDInfo* recipient = recipients_->GetAt(static_cast<int32_t>(i));
      if (recipient == nullptr) continue;
      CERT_ID id{};
      id.dwIdChoice = CERT_ID_ISSUER_SERIAL_NUMBER;
      id.IssuerSerialNumber.Issuer = {recipient->issuer.Length(), recipient->issuer.Data()};
      id.IssuerSerialNumber.SerialNumber = {recipient->serialNumber.Length(), recipient->serialNumber.Data()};
      PCCERT_CONTEXT certificate = nullptr;
      if (!FindCertificateById(store, &id, &certificate, 0)) {
        result = KVARCHIVE_E_RECIPIENT_UNUSABLE;
        continue;
      }
      result = UnwrapSessionKey(certificate, silent, recipient->wrappedKey, dek, cache, &keyProvider_, &sessionKey_);
      CertFreeCertificateContext(certificate);
      if (result == 0) break;
    }
  }
  CertCloseStore(store, 0);
  return result;
}

uint32_t FileDecoder::PrepareVerify() {
  if (signerCertificate == nullptr) {
    // A signed file whose header names no signer cannot be checked.
    KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgNoSignerCertificate);
    return KVARCHIVE_E_INCOMPLETE_HEADER;
  }
  // A file without MIC-Info (an empty one) still gets the writer's digest, so that its chain builds.
  const ALG_ID algorithm = micAlgorithm != 0 ? micAlgorithm : CALG_SHA1;
  const DWORD result = CreateDigestContext(algorithm, &hashProvider_, &hash_);
  if (result != 0) return result;
  if (!CryptImportPublicKeyInfo(hashProvider_, kCertificateEncoding,
                                &signerCertificate->pCertInfo->SubjectPublicKeyInfo, &signerKey_)) {
    const DWORD code = GetLastError();
    CryptDestroyHash(hash_);
    hash_ = 0;
    CryptReleaseContext(hashProvider_, 0);
    hashProvider_ = 0;
    return code;
  }
  ALG_ID keyAlgorithm = 0;
  DWORD size = sizeof keyAlgorithm;
  if (!CryptGetKeyParam(signerKey_, KP_ALGID, reinterpret_cast<BYTE*>(&keyAlgorithm), &size, 0)) {
    const DWORD code = GetLastError();
    KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgExchangeAlgId, code);
    CryptDestroyKey(signerKey_);
    signerKey_ = 0;
    return code;
  }
  return 0;
}

uint32_t FileDecoder::VerifySignature() {
  if (hash_ == 0 || signerKey_ == 0) return 0;
  return VerifyMic(hash_, signerKey_, mic, mode_ == KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED ? sessionKey_ : 0);
}

void FileDecoder::ReleaseSpent() {
  if (spent_) return;
  recipientCount_ = RecipientCount();
  spent_ = true;
  if (recipients_ != nullptr) recipients_->Clear();
  recipients_.reset();
  ReleaseHandles();
  // Freeing a block wipes it first: wrapped keys and the MIC leave nothing behind.
  iv.SetCapacity(0);
  originatorKey.SetCapacity(0);
  mic.SetCapacity(0);
}

void FileDecoder::ReleaseHandles() {
  // The session key and the reference to its context go with the file, like the digest's.
  if (sessionKey_ != 0) CryptDestroyKey(sessionKey_);
  sessionKey_ = 0;
  if (keyProvider_ != 0) CryptReleaseContext(keyProvider_, 0);
  keyProvider_ = 0;
  if (hash_ != 0) CryptDestroyHash(hash_);
  hash_ = 0;
  if (signerKey_ != 0) CryptDestroyKey(signerKey_);
  signerKey_ = 0;
  if (hashProvider_ != 0) CryptReleaseContext(hashProvider_, 0);
  hashProvider_ = 0;
}

void FileDecoder::ReleaseKeys() {
  ReleaseHandles();
  if (originatorCertificate != nullptr) CertFreeCertificateContext(originatorCertificate);
  originatorCertificate = nullptr;
  if (signerCertificate != nullptr) CertFreeCertificateContext(signerCertificate);
  signerCertificate = nullptr;
}

}  // namespace kv
