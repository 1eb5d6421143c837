#include "decode/engine/decrypt_file.h"

#include <openssl/crypto.h>

#include <cstring>

#include "base/log_messages.h"
#include "crypto/key_transport.h"
#include "crypto/provider_names.h"
#include "crypto/signature.h"
#include "decode/engine/decrypt_body.h"
#include "decode/engine/key_candidates.h"
#include "decode/last_error_or.h"
#include "base/base64.h"
#include "kvarchiv/kvarchiv_codes.h"

namespace kv {
namespace {

// The digest identifier for a name no provider knows, so that creating the digest fails.
constexpr ALG_ID kUnknownSyncHash = 1000;

DWORD Fail(unsigned message, DWORD code) {
  KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, message);
  return code;
}

// What a signature check holds, released in reverse order when the check ends.
class Verification {
 public:
  Verification() = default;
  ~Verification() {
    if (hash_ != 0) CryptDestroyHash(hash_);
    if (publicKey_ != 0) CryptDestroyKey(publicKey_);
    if (context_ != 0) CryptReleaseContext(context_, 0);
    if (signer_ != nullptr) CertFreeCertificateContext(signer_);
  }
  Verification(const Verification&) = delete;
  Verification& operator=(const Verification&) = delete;

  // The signer's certificate from the header: 0xC0ED0060 (message 55) without its bytes, else
  // badCertificate, or the platform's error when badCertificate is 0 (message 61).
  DWORD LoadSigner(const FileHeader& header, DWORD badCertificate) {
    if (header.signerCertificate.Length() == 0) return Fail(kMsgNoMemory, KVARCHIVE_E_NO_MEMORY);
    signer_ = CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, header.signerCertificate.Bytes(),
                                           header.signerCertificate.Length());
    if (signer_ == nullptr) {
      return Fail(kMsgSignerCertificate, badCertificate != 0 ? badCertificate : LastErrorOr(KVARCHIVE_E_SIGNER_CERT));
    }
    return 0;
  }

  // Opens the verification context (message 63), imports the signer's public key and creates the
  // digest named by MIC-Info (message 58).
  DWORD Prepare(const FileHeader& header, const wchar_t* provider, DWORD noProvider) {
    if (!CryptAcquireContextW(&context_, nullptr, provider, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) {
      context_ = 0;
      return Fail(kMsgVerifyProvider, noProvider != 0 ? noProvider : LastErrorOr(KVARCHIVE_E_NO_VERIFY_PROVIDER));
    }
    if (!CryptImportPublicKeyInfo(context_, X509_ASN_ENCODING, &signer_->pCertInfo->SubjectPublicKeyInfo,
                                  &publicKey_)) {
      publicKey_ = 0;
      return LastErrorOr(KVARCHIVE_E_SIGNER_CERT);
    }
    if (!CryptCreateHash(context_, SyncMicHashId(header.mic->hashName.Get()), 0, 0, &hash_)) {
      hash_ = 0;
      return Fail(kMsgHash, LastErrorOr(KVARCHIVE_E_HASH));
    }
    return 0;
  }

  HCRYPTHASH hash() const { return hash_; }
  HCRYPTKEY publicKey() const { return publicKey_; }

 private:
  PCCERT_CONTEXT signer_ = nullptr;
  HCRYPTPROV context_ = 0;
  HCRYPTKEY publicKey_ = 0;
  HCRYPTHASH hash_ = 0;
};

// The MIC's bytes from its value lines, leniently decoded; false when they do not decode.
bool DecodeMic(const FileHeader& header, BinaryData& mic) {
  const BinaryData& text = header.mic->text;
  uint32_t n = text.Length();
  uint8_t* bytes = DecodeBase64Text(n == 0 ? "" : reinterpret_cast<const char*>(text.Data()), n);
  if (bytes == nullptr) return false;
  mic.Assign(bytes, n);
  OPENSSL_cleanse(bytes, n);
  delete[] bytes;
  return mic.Length() == n;
}

// A signed section without MIC-Info is the writer's form of an empty file, and nothing else: the
// list must give the size 0 and the body must be empty. Any other such section is a signature
// that is missing, which is a failed verification, never an unsigned file.
DWORD CheckMissingMic(const FileHeader& header, uint32_t listedSize) {
  if (header.section->bodyLength == 0 && listedSize == 0) return 0;
  return Fail(kMsgNoSignerCertificate, KVARCHIVE_E_INCOMPLETE_HEADER);
}

DWORD VerifySignedOnly(FILE* archive, const FileHeader& header, FileOutputStream* output, FileFailureStage* stage,
                       uint32_t listedSize) {
  *stage = FileFailureStage::kVerification;
  const SectionInfo& section = *header.section;
  if (!header.HasMic()) {
    if (DWORD code = CheckMissingMic(header, listedSize)) return code;
    return VerifyBody(archive, section, 0, output) ? 0 : LastErrorOr(KVARCHIVE_E_VERIFY_READ);
  }
  Verification check;
  if (DWORD code = check.LoadSigner(header, KVARCHIVE_E_SIGNER_CERT)) return code;
  if (DWORD code = check.Prepare(header, nullptr, KVARCHIVE_E_NO_VERIFY_PROVIDER)) return code;
  if (!VerifyBody(archive, section, check.hash(), output)) return LastErrorOr(KVARCHIVE_E_VERIFY_READ);
  // A MIC that does not decode is a signature that does not verify.
  BinaryData mic;
  DecodeMic(header, mic);
  if (DWORD error = VerifyMic(check.hash(), check.publicKey(), mic, 0)) {
    KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgBadSignature, static_cast<unsigned>(error));
    return error;
  }
  return 0;
}

// The body of an encrypted and signed file under its session key, then its MIC: decrypted with the
// same key and checked against the digest of the restored content.
DWORD DecryptAndVerifyBody(FILE* archive, const FileHeader& header, HCRYPTKEY key, FileOutputStream* output,
                           FileFailureStage* stage) {
  *stage = FileFailureStage::kVerification;
  Verification check;
  if (DWORD code = check.LoadSigner(header, 0)) return code;
  if (DWORD code = check.Prepare(header, kEnhancedProviderName, 0)) return code;
  *stage = FileFailureStage::kDecryption;
  if (!DecryptBody(archive, *header.section, key, output, check.hash())) return LastErrorOr(KVARCHIVE_E_DECRYPT_READ);
  *stage = FileFailureStage::kVerification;
  BinaryData mic;
  if (!DecodeMic(header, mic)) return Fail(kMsgMic, KVARCHIVE_E_BAD_MIC);
  DWORD length = mic.Length();
  if (!CryptDecrypt(key, 0, TRUE, 0, mic.Data(), &length)) {
    const DWORD error = LastErrorOr(KVARCHIVE_E_BAD_MIC);
    return Fail(kMsgMic, error);
  }
  mic.SetLength(length);
  if (DWORD error = VerifyMic(check.hash(), check.publicKey(), mic, 0)) {
    KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgBadSignature, static_cast<unsigned>(error));
    return KVARCHIVE_E_BAD_SIGNATURE;
  }
  return 0;
}

// The body of an encrypted-only file, held against the section's content CRC when it has one.
DWORD DecryptOnly(FILE* archive, const FileHeader& header, HCRYPTKEY key, FileOutputStream* output) {
  const SectionInfo& section = *header.section;
  uint32_t crc = 0;
  const bool check = section.kind == kSectionEncrypted && section.contentCrc != 0;
  if (!DecryptBody(archive, section, key, output, 0, check ? &crc : nullptr)) {
    return LastErrorOr(KVARCHIVE_E_DECRYPT_READ);
  }
  if (check && crc != section.contentCrc) return Fail(kMsgBadChecksum, KVARCHIVE_E_BAD_CHECKSUM);
  return 0;
}

DWORD DecryptEncrypted(FILE* archive, const FileHeader& header, const DecryptParameters* params,
                       FileOutputStream* output, ContextCache* cache, FileFailureStage* stage, uint32_t listedSize) {
  *stage = FileFailureStage::kDecryption;
  const DekParameters dek = {header.cipherAlgId, header.iv.Data(), header.iv.Length(), header.keyBits};
  KeyCandidatePosition position;
  KeyCandidate candidate;
  HCRYPTPROV keyContext = 0;
  HCRYPTKEY key = 0;
  DWORD code = KVARCHIVE_E_NO_MATCHING_CERT;
  bool opened = false;
  while (!opened && !position.final) {
    code = NextKeyCandidate(params, header, cache, position, candidate);
    if (code != 0) continue;
    code = UnwrapSessionKey(candidate.context, candidate.wrappedKey, dek, &keyContext, &key);
    if (code != 0) {
      candidate.Release();
      continue;
    }
    opened = true;
  }
  candidate.wrappedKey.Wipe();
  if (!opened) return code;
  candidate.HandToCache(cache);

  if (header.section->kind == kSectionEncryptedSigned && header.HasMic()) {
    code = DecryptAndVerifyBody(archive, header, key, output, stage);
  } else {
    // Encrypted only, or an encrypted and signed file of empty content, which carries no MIC.
    code = DecryptOnly(archive, header, key, output);
    // Decrypted, but a signed file that carries no signature is checked only by being empty.
    if (code == 0 && header.section->kind == kSectionEncryptedSigned) {
      *stage = FileFailureStage::kVerification;
      code = CheckMissingMic(header, listedSize);
    }
  }
  CryptDestroyKey(key);
  CryptReleaseContext(keyContext, 0);
  return code;
}

}  // namespace

ALG_ID SyncMicHashId(const char* name) {
  if (name == nullptr) return kUnknownSyncHash;
  if (std::strcmp(name, "MD2") == 0) return CALG_MD2;
  if (std::strcmp(name, "MD5") == 0) return CALG_MD5;
  if (std::strcmp(name, "SHA1") == 0) return CALG_SHA1;
  return kUnknownSyncHash;
}

DWORD DecryptFile(FILE* archive, const FileHeader& header, const DecryptParameters* params, FileOutputStream* output,
                  ContextCache* cache, FileFailureStage* stage, uint32_t listedSize) {
  FileFailureStage ignored;
  if (stage == nullptr) stage = &ignored;
  *stage = FileFailureStage::kNone;
  if (header.section == nullptr) return KVARCHIVE_E_BAD_FORMAT;
  if (header.section->kind == kSectionSignedOnly) return VerifySignedOnly(archive, header, output, stage, listedSize);
  return DecryptEncrypted(archive, header, params, output, cache, stage, listedSize);
}

}  // namespace kv
