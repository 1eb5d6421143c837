#include "encode/file_header_source.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "base/local_string.h"
#include "crypto/dek_info.h"
#include "crypto/key_transport.h"
#include "crypto/recipient_id.h"
#include "crypto/signature.h"
#include "format/write_file_header.h"
#include "kvarchiv/kvarchiv.h"
#include "kvarchiv/kvarchiv_codes.h"
#include "base/log_messages.h"

namespace kv {
namespace {

// The encoder's code for exhausted memory.
constexpr DWORD kNoMemory = 8;

DWORD NoMemory() {
  KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgNoMemory);
  return kNoMemory;
}

// A session key wrapped for one public key, as value lines; wiped before it is freed.
class WrappedKey {
 public:
  WrappedKey() = default;
  ~WrappedKey() { lines_.ZeroFill(); }
  WrappedKey(const WrappedKey&) = delete;
  WrappedKey& operator=(const WrappedKey&) = delete;
  DWORD Wrap(const FileHeaderSource& s, PCERT_PUBLIC_KEY_INFO publicKey) {
    return WrapSessionKey(lines_, publicKey, s.sessionContext, s.sessionKey);
  }
  const LocalString* Lines() const { return &lines_; }

 private:
  LocalString lines_;
};

// One recipient's identifier and wrapped key, held until the header is written.
struct RecipientMaterial {
  LocalString identifier;
  WrappedKey key;
};

bool HasKeyMaterial(const FileHeaderSource& s, bool encrypted, bool signs) {
  if (encrypted && (s.originatorCertificate == nullptr || s.originatorCertificate->pCertInfo == nullptr ||
                    (s.recipientCount != 0 && s.recipients == nullptr))) {
    return false;
  }
  return !signs || (s.signerCertificate != nullptr && s.signer != nullptr);
}

// The header of WriteFileHeader; with reserve, a MIC of zeros of the right length stands for the
// signature (only when withMic).
DWORD ComposeHeader(const FileHeaderSource& s, bool reserve, bool withMic, BinaryData& out) {
  out.SetLength(0);
  const bool encrypted = s.mode == KVARCHIVE_MODE_ENCRYPTED || s.mode == KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED;
  const bool signs = s.mode == KVARCHIVE_MODE_SIGNED || s.mode == KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED;
  if (!HasKeyMaterial(s, encrypted, signs)) return ERROR_INVALID_PARAMETER;
  FileHeaderValues values;
  values.mode = s.mode;
  // The status is the 64-bit-size one, so files above 2 GiB keep their rows; unreadable attributes
  // are written as 0xFFFFFFFF.
  struct _stat64 status;
  if (s.sourcePath != nullptr && _stat64(s.sourcePath, &status) == 0) {
    values.hasStatus = true;
    values.modifiedTime = status.st_mtime;
    values.permissions = static_cast<uint32_t>(status.st_mode);
    values.attributes = GetFileAttributesA(s.sourcePath);
  }
  values.compressed = s.compressed;

  // The key material in the order the header names it: DEK-Info, the originator's key, the MIC,
  // then each recipient's identifier and key.
  BinaryData dekInfo;
  WrappedKey originatorKey;
  if (encrypted) {
    if (!FormatDekInfo(s.sessionKey, dekInfo)) return KVARCHIVE_E_DEK_INFO;
    const PCCERT_CONTEXT certificate = s.originatorCertificate;
    if (DWORD code = originatorKey.Wrap(s, &certificate->pCertInfo->SubjectPublicKeyInfo)) return code;
    values.dekInfo = &dekInfo;
    values.originatorCertificate = certificate->pbCertEncoded;
    values.originatorCertificateLength = certificate->cbCertEncoded;
    values.originatorKey = originatorKey.Lines();
  }
  BinaryData signature;
  BinaryData encryptedSignature;
  if (signs) {
    values.signerCertificate = s.signerCertificate->pbCertEncoded;
    values.signerCertificateLength = s.signerCertificate->cbCertEncoded;
    if (reserve) {
      DWORD length = 0;
      if (withMic) {
        if (DWORD code = MicLength(*s.signer, s.mode == KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED ? s.sessionKey : 0, length))
          return code;
        if (!signature.SetLength(length)) return NoMemory();
        std::memset(signature.Data(), 0, length);
        values.mic = &signature;
      }
    } else if (s.digest != nullptr && s.digest->Length() != 0) {
      if (DWORD code = SignDigest(*s.signer, *s.digest, signature)) return code;
      values.mic = &signature;
      if (s.mode == KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED) {
        if (DWORD code = EncryptSignature(signature, s.sessionKey, encryptedSignature)) return code;
        values.mic = &encryptedSignature;
      }
    }
  }
  std::unique_ptr<RecipientMaterial[]> material;
  std::unique_ptr<RecipientValues[]> recipients;
  if (encrypted && s.recipientCount != 0) {
    material.reset(new (std::nothrow) RecipientMaterial[s.recipientCount]);
    recipients.reset(new (std::nothrow) RecipientValues[s.recipientCount]);
    if (material == nullptr || recipients == nullptr) return NoMemory();
    uint32_t n = 0;
    for (uint32_t i = 0; i < s.recipientCount; ++i) {
      const PCERT_INFO info = s.recipients[i];
      if (info == nullptr) continue;
      RecipientMaterial& m = material[n];
      if (!MakeRecipientId(m.identifier, info->SerialNumber, info->Issuer)) return NoMemory();
      if (DWORD code = m.key.Wrap(s, &info->SubjectPublicKeyInfo)) return code;
      recipients[n].identifier = m.identifier.Get();
      recipients[n].wrappedKey = m.key.Lines();
      ++n;
    }
    values.recipients = recipients.get();
    values.recipientCount = n;
  }
  return values.EncodeTo(out);
}

}  // namespace

DWORD WriteFileHeader(const FileHeaderSource& s, BinaryData& out) { return ComposeHeader(s, false, false, out); }

DWORD ReserveFileHeader(const FileHeaderSource& s, bool withMic, BinaryData& out) {
  return ComposeHeader(s, true, withMic, out);
}

}  // namespace kv
