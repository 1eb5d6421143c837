#include "format/write_file_header.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/header_field_names.h"
#include "base/local_string.h"
#include "format/header_value.h"
#include "kvarchiv/kvarchiv.h"
#include "kvarchiv/kvarchiv_codes.h"
#include "base/log_messages.h"

namespace kv {
namespace {

// The encoder's code for exhausted memory.
constexpr DWORD kNoMemory = 8;

// Rows 1 to 3: Proc-Type by mode, Content-Domain, KorvaldFile-Version.
constexpr char kSignedOnlyStart[] = KV_FIELD_PROC_TYPE ": 4," KV_PROC_TYPE_SIGNED_ONLY "\r\n" KV_FIELD_CONTENT_DOMAIN
                                                       ": " KV_CONTENT_DOMAIN_VALUE "\r\n";
constexpr char kEncryptedStart[] =
    KV_FIELD_PROC_TYPE ": 4," KV_PROC_TYPE_ENCRYPTED "\r\n" KV_FIELD_CONTENT_DOMAIN ": " KV_CONTENT_DOMAIN_VALUE "\r\n";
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

// Appends a field line and the value lines that follow it (none for null or empty lines).
DWORD AppendField(BinaryData& out, const char* fieldLine, const LocalString* lines) {
  if (DWORD code = Append(out, fieldLine)) return code;
  return lines == nullptr || lines->Get() == nullptr ? 0 : Append(out, lines->Get());
}

// Value lines held as text until appended; wiped first, as they may hold a signature.
class ValueLines {
 public:
  ValueLines() = default;
  ~ValueLines() { lines_.ZeroFill(); }
  ValueLines(const ValueLines&) = delete;
  ValueLines& operator=(const ValueLines&) = delete;
  LocalString& Lines() { return lines_; }
  DWORD AppendTo(BinaryData& out, const char* fieldLine) { return AppendField(out, fieldLine, &lines_); }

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

// TimeDate-Info holds unsigned 32-bit seconds since 1970, so times up to 2106 are written whole;
// times before 1970 are written as the signed 32-bit number they are. A time outside both ranges
// has no value the row can carry.
constexpr int64_t kEarliestRowTime = INT32_MIN;
constexpr int64_t kLatestRowTime = UINT32_MAX;

// Rows 4 to 6: the modification time (left out when no 32-bit value holds it), the status mode
// word, the Windows attributes.
DWORD AppendNumericRows(const FileHeaderValues& v, BinaryData& out) {
  if (!v.hasStatus) return 0;
  char row[kRowSize];
  const int64_t time = v.modifiedTime;
  if (time >= 0 && time <= kLatestRowTime) {
    std::snprintf(row, sizeof row, "%s %u\r\n", kTimeDateName, static_cast<uint32_t>(time));
    if (DWORD code = Append(out, row)) return code;
  } else if (time < 0 && time >= kEarliestRowTime) {
    std::snprintf(row, sizeof row, "%s %d\r\n", kTimeDateName, static_cast<int32_t>(time));
    if (DWORD code = Append(out, row)) return code;
  }
  std::snprintf(row, sizeof row, "%s %u\r\n", kPermissionName, static_cast<unsigned>(v.permissions));
  if (DWORD code = Append(out, row)) return code;
  std::snprintf(row, sizeof row, "%s %u\r\n", kAttributesName, static_cast<unsigned>(v.attributes));
  return Append(out, row);
}

// DEK-Info, the originator's certificate and the session key wrapped for it.
DWORD AppendOriginator(const FileHeaderValues& v, BinaryData& out) {
  if (v.dekInfo->Length() != 0 && !out.AppendBytes(v.dekInfo->Data(), v.dekInfo->Length())) return NoMemory();
  if (DWORD code =
          AppendBytesField(out, kOriginatorCertificateLine, v.originatorCertificate, v.originatorCertificateLength)) {
    return code;
  }
  return AppendField(out, kKeyInfoLine, v.originatorKey);
}

// The signer's certificate and, for content with a digest, MIC-Info.
DWORD AppendSigner(const FileHeaderValues& v, BinaryData& out) {
  if (DWORD code = AppendBytesField(out, kOriginatorCertificateLine, v.signerCertificate, v.signerCertificateLength)) {
    return code;
  }
  if (v.mic == nullptr || v.mic->Length() == 0) return 0;
  return AppendBytesField(out, kMicInfoLine, v.mic->Data(), v.mic->Length());
}

// Each recipient's identifier and the session key wrapped for it.
DWORD AppendRecipients(const FileHeaderValues& v, BinaryData& out) {
  for (uint32_t i = 0; i < v.recipientCount; ++i) {
    const RecipientValues& r = v.recipients[i];
    ValueLines lines;
    if (!WrapHeaderValue(lines.Lines(), r.identifier)) return NoMemory();
    if (DWORD code = lines.AppendTo(out, kRecipientIdLine)) return code;
    if (DWORD code = AppendField(out, kKeyInfoLine, r.wrappedKey)) return code;
  }
  return 0;
}

bool HasValues(const FileHeaderValues& v, bool encrypted, bool signs) {
  if (encrypted && (v.dekInfo == nullptr || v.originatorCertificate == nullptr ||
                    (v.recipientCount != 0 && v.recipients == nullptr))) {
    return false;
  }
  return !signs || v.signerCertificate != nullptr;
}

}  // namespace

DWORD FileHeaderValues::EncodeTo(BinaryData& out) const {
  out.SetLength(0);
  if (!out.SetCapacity(kHeaderReserve)) return NoMemory();
  const bool encrypted = mode == KVARCHIVE_MODE_ENCRYPTED || mode == KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED;
  const bool signs = mode == KVARCHIVE_MODE_SIGNED || mode == KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED;
  if (!HasValues(*this, encrypted, signs)) return ERROR_INVALID_PARAMETER;
  if (encrypted || signs) {
    if (DWORD code = Append(out, encrypted ? kEncryptedStart : kSignedOnlyStart)) return code;
  }
  if (DWORD code = Append(out, kFileVersion)) return code;
  if (DWORD code = AppendNumericRows(*this, out)) return code;
  if (encrypted) {
    if (DWORD code = AppendOriginator(*this, out)) return code;
  }
  if (signs) {
    if (DWORD code = AppendSigner(*this, out)) return code;
  }
  if (encrypted) {
    if (DWORD code = AppendRecipients(*this, out)) return code;
  }
  if (compressed) {
    if (DWORD code = Append(out, kCompressInfo)) return code;
  }
  return Append(out, kLineEnd);
}

}  // namespace kv
