#include "format/write_file_header.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/header_field_names.h"
#include "base/local_string.h"
#include "crypto/dek_info.h"
#include "crypto/header_value.h"
#include "crypto/key_transport.h"
#include "crypto/recipient_id.h"
#include "crypto/signature.h"
#include "format/base64.h"
#include "kvarchiv/kvarchiv.h"
#include "kvarchiv/kvarchiv_codes.h"
#include "base/log_messages.h"

namespace kv {
namespace {

// Log message: memory exhausted.
// The encoder's code for exhausted memory.
constexpr DWORD kNoMemory = 8;

// Rows 1 to 3: Proc-Type by mode, Content-Domain, KorvaldFile-Version.
constexpr char kSignedOnlyStart[] = KV_FIELD_PROC_TYPE ": 4," KV_PROC_TYPE_SIGNED_ONLY "\r\n" KV_FIELD_CONTENT_DOMAIN ": " KV_CONTENT_DOMAIN_VALUE "\r\n";
constexpr char kEncryptedStart[] = KV_FIELD_PROC_TYPE ": 4," KV_PROC_TYPE_ENCRYPTED "\r\n" KV_FIELD_CONTENT_DOMAIN ": " KV_CONTENT_DOMAIN_VALUE "\r\n";
constexpr char kFileVersion[] = KV_FIELD_FILE_VERSION ": " KV_FILE_VERSION_VALUE "\r\n";
// The numeric rows' names: the field name, a colon and two spaces; the row's pattern adds a third.
constexpr char kTimeDateName[] = KV_FIELD_TIME_DATE ":  ";
constexpr char kPermissionName[] = KV_FIELD_PERMISSION ":  ";
constexpr char kAttributesName[] = KV_FIELD_FILE_ATTRIBUTES ":  ";
// Room of a numeric row.
constexpr size_t kRowSize = 1024;
// Field lines that carry no part of their value.
constexpr char kOriginatorCertificateLine[] = KV_FIELD_ORIGINATOR_CERTIFICATE ":\r\n";
constexpr char kKeyInfoLine[] = KV_FIELD_KEY_INFO ": RSA,\r\n";
constexpr char kMicInfoLine[] = KV_FIELD_MIC_INFO ": SHA1, RSA,\r\n";
constexpr char kRecipientIdLine[] = KV_FIELD_RECIPIENT_ID ":\r\n";
// Compress-Info without its line end: the header's final line end follows it.
constexpr char kCompressInfo[] = KV_FIELD_COMPRESS_INFO ": " KV_COMPRESS_ZLIB;
constexpr char kLineEnd[] = "\r\n";

DWORD NoMemory() {
  KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgNoMemory);
  return kNoMemory;
}

// Appends text to the header. 0, or 8 when memory runs out.
DWORD Append(BinaryData& out, const char* text) {
  const uint32_t before = out.Length();
  const size_t n = std::strlen(text);
  if (n == 0) return 0;
  return out.Append(text).Length() == before + n ? 0 : NoMemory();
}

// Value lines held as text until appended; wiped first, as they may hold a wrapped key.
class ValueLines {
 public:
  ValueLines() = default;
  ~ValueLines() { lines_.ZeroFill(); }
  ValueLines(const ValueLines&) = delete;
  ValueLines& operator=(const ValueLines&) = delete;
  LocalString& Lines() { return lines_; }
  // Appends the field line and the value lines to the header.
  DWORD AppendTo(BinaryData& out, const char* fieldLine) {
    if (DWORD code = Append(out, fieldLine)) return code;
    return lines_.Get() == nullptr ? 0 : Append(out, lines_.Get());
  }

 private:
  LocalString lines_;
};

// The value lines of the Base64 text of bytes. 0, or 8 when memory runs out.
DWORD WrapBytes(const void* bytes, uint32_t n, ValueLines& lines) {
  LocalString text;
  if (n != 0 && !text.SetBase64Of(bytes, n)) return NoMemory();
  const BOOL wrapped = text.Get() == nullptr || WrapHeaderValue(lines.Lines(), text.Get());
  text.ZeroFill();
  return wrapped ? 0 : NoMemory();
}

// Appends a field whose value is the Base64 of bytes.
DWORD AppendBytesField(BinaryData& out, const char* fieldLine, const void* bytes, uint32_t n) {
  ValueLines lines;
  if (DWORD code = WrapBytes(bytes, n, lines)) return code;
  return lines.AppendTo(out, fieldLine);
}

// Appends a Key-Info field: the session key wrapped for a public key.
DWORD AppendKeyInfo(const FileHeaderSource& s, PCERT_PUBLIC_KEY_INFO publicKey, BinaryData& out) {
  ValueLines lines;
  if (DWORD code = WrapSessionKey(lines.Lines(), publicKey, s.sessionContext, s.sessionKey)) return code;
  return lines.AppendTo(out, kKeyInfoLine);
}

// TimeDate-Info holds unsigned 32-bit seconds since 1970, so times up to 2106 are written whole;
// times before 1970 are written as the signed 32-bit number they are. A time outside both ranges
// has no value the row can carry.
constexpr int64_t kEarliestRowTime = INT32_MIN;
constexpr int64_t kLatestRowTime = UINT32_MAX;

// Rows 4 to 6 when the source file's status can be read: the modification time (left out when no
// 32-bit value holds it), the status mode word, the Windows attributes (0xFFFFFFFF when
// unreadable). The status is the 64-bit-size one, so files above 2 GiB keep their rows.
DWORD AppendNumericRows(const char* path, BinaryData& out) {
  struct _stat64 status;
  if (path == nullptr || _stat64(path, &status) != 0) return 0;
  char row[kRowSize];
  const int64_t time = status.st_mtime;
  if (time >= 0 && time <= kLatestRowTime) {
    std::snprintf(row, sizeof row, "%s %u\r\n", kTimeDateName, static_cast<uint32_t>(time));
    if (DWORD code = Append(out, row)) return code;
  } else if (time < 0 && time >= kEarliestRowTime) {
    std::snprintf(row, sizeof row, "%s %d\r\n", kTimeDateName, static_cast<int32_t>(time));
    if (DWORD code = Append(out, row)) return code;
  }
  std::snprintf(row, sizeof row, "%s %u\r\n", kPermissionName, static_cast<unsigned>(status.st_mode));
  if (DWORD code = Append(out, row)) return code;
  std::snprintf(row, sizeof row, "%s %u\r\n", kAttributesName, static_cast<unsigned>(GetFileAttributesA(path)));
  return Append(out, row);
}

// DEK-Info, the originator's certificate and the session key wrapped for it.
DWORD AppendOriginator(const FileHeaderSource& s, BinaryData& out) {
  if (!FormatDekInfo(s.sessionKey, out)) return KVARCHIVE_E_DEK_INFO;
  const PCCERT_CONTEXT certificate = s.originatorCertificate;
  if (DWORD code = AppendBytesField(out, kOriginatorCertificateLine, certificate->pbCertEncoded,
                                    certificate->cbCertEncoded)) {
    return code;
  }
  return AppendKeyInfo(s, &certificate->pCertInfo->SubjectPublicKeyInfo, out);
}

// The signer's certificate and, for content with a digest, MIC-Info with the signature (in mode 4
// encrypted with the session key).
DWORD AppendSigner(const FileHeaderSource& s, BinaryData& out) {
  const PCCERT_CONTEXT certificate = s.signerCertificate;
  if (DWORD code = AppendBytesField(out, kOriginatorCertificateLine, certificate->pbCertEncoded,
                                    certificate->cbCertEncoded)) {
    return code;
  }
  if (s.digest == nullptr || s.digest->Length() == 0) return 0;
  BinaryData signature;
  if (DWORD code = SignDigest(*s.signer, *s.digest, signature)) return code;
  if (s.mode == KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED) {
    BinaryData encrypted;
    if (DWORD code = EncryptSignature(signature, s.sessionKey, encrypted)) return code;
    return AppendBytesField(out, kMicInfoLine, encrypted.Data(), encrypted.Length());
  }
  return AppendBytesField(out, kMicInfoLine, signature.Data(), signature.Length());
}

// Each recipient's identifier and the session key wrapped for it.
DWORD AppendRecipients(const FileHeaderSource& s, BinaryData& out) {
  for (uint32_t i = 0; i < s.recipientCount; ++i) {
    const PCERT_INFO info = s.recipients[i];
    if (info == nullptr) continue;
    LocalString id;
    if (!MakeRecipientId(id, info->SerialNumber, info->Issuer)) return NoMemory();
    ValueLines lines;
    if (!WrapHeaderValue(lines.Lines(), id.Get())) return NoMemory();
    if (DWORD code = lines.AppendTo(out, kRecipientIdLine)) return code;
    if (DWORD code = AppendKeyInfo(s, &info->SubjectPublicKeyInfo, out)) return code;
  }
  return 0;
}

bool HasKeyMaterial(const FileHeaderSource& s, bool encrypted, bool signs) {
  if (encrypted && (s.originatorCertificate == nullptr || s.originatorCertificate->pCertInfo == nullptr ||
                    (s.recipientCount != 0 && s.recipients == nullptr))) {
    return false;
  }
  return !signs || (s.signerCertificate != nullptr && s.signer != nullptr);
}

}  // namespace

DWORD WriteFileHeader(const FileHeaderSource& s, BinaryData& out) {
  out.SetLength(0);
  if (!out.SetCapacity(kHeaderReserve)) return NoMemory();
  const bool encrypted = s.mode == KVARCHIVE_MODE_ENCRYPTED || s.mode == KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED;
  const bool signs = s.mode == KVARCHIVE_MODE_SIGNED || s.mode == KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED;
  if (!HasKeyMaterial(s, encrypted, signs)) return ERROR_INVALID_PARAMETER;
  if (encrypted || signs) {
    if (DWORD code = Append(out, encrypted ? kEncryptedStart : kSignedOnlyStart)) return code;
  }
  if (DWORD code = Append(out, kFileVersion)) return code;
  if (DWORD code = AppendNumericRows(s.sourcePath, out)) return code;
  if (encrypted) {
    if (DWORD code = AppendOriginator(s, out)) return code;
  }
  if (signs) {
    if (DWORD code = AppendSigner(s, out)) return code;
  }
  if (encrypted) {
    if (DWORD code = AppendRecipients(s, out)) return code;
  }
  if (s.compressed) {
    if (DWORD code = Append(out, kCompressInfo)) return code;
  }
  return Append(out, kLineEnd);
}

}  // namespace kv
