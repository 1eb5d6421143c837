#include "format/parse_file_header.h"

#include <openssl/crypto.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "asn1/rc2_parameters.h"
#include "base/base64.h"
#include "base/header_field_names.h"
#include "format/archive_markers.h"
#include "format/cipher_table.h"
#include "format/end_of_file.h"
#include "format/line_reader.h"
#include "kvarchiv/kvarchiv_codes.h"
#include "base/log_messages.h"

namespace kv {
namespace {

// Room of a header line: at most 1023 characters per read, line feed included. A value scanned
// from one line fits in the same room; the patterns carry the width 1023.
constexpr int kLineSize = 1024;

// The Proc-Type name; its value is the line's last (length - 11) characters.
constexpr char kProcTypeName[] = KV_FIELD_PROC_TYPE ": ";
constexpr unsigned kProcTypeNameLength = sizeof kProcTypeName - 1;
// The Proc-Type keyword of a signed-only file; any other keyword counts as encrypted.
constexpr char kSignedOnlyKeyword[] = KV_PROC_TYPE_SIGNED_ONLY;
constexpr char kContentDomainPattern[] = KV_FIELD_CONTENT_DOMAIN ": %1023s";
constexpr char kFileVersionPattern[] = KV_FIELD_FILE_VERSION ": %1023s";
// The optional numeric fields; a space of a pattern matches any run of white space.
// TimeDate-Info is unsigned 32-bit seconds (up to 2106); writers that put the low 32 bits as a
// signed number wrote the same value, so a negative text is read as its 32-bit pattern.
constexpr char kTimeDatePattern[] = KV_FIELD_TIME_DATE ": %lld";
constexpr char kPermissionPattern[] = KV_FIELD_PERMISSION ": %hu";
constexpr char kAttributesPattern[] = KV_FIELD_FILE_ATTRIBUTES ": %u";
// DEK-Info by cipher family: name, IV (RC2: its parameters) and the numbers the family carries.
constexpr char kDekKeyBitsPattern[] = KV_FIELD_DEK_INFO ": %1023[A-Z0-9-],%1023[A-Z0-9],%d";
constexpr char kDekAesPattern[] = KV_FIELD_DEK_INFO ": %1023[A-Z0-9-],%1023[A-Z0-9],%d,%d";
constexpr char kDekDesPattern[] = KV_FIELD_DEK_INFO ": %1023[A-Z0-9-],%1023[A-Z0-9-]";
constexpr char kDekRc2Pattern[] = KV_FIELD_DEK_INFO ": %1023[A-Z0-9-],%1023[A-Za-z0-9-=+/]";
constexpr char kOriginatorCertificate[] = KV_FIELD_ORIGINATOR_CERTIFICATE ":";
constexpr char kOriginatorCertificateLine[] = KV_FIELD_ORIGINATOR_CERTIFICATE ":\r\n";
constexpr char kKeyInfoPattern[] = KV_FIELD_KEY_INFO ": %1023[A-Z0-9],";
constexpr char kMicInfoPattern[] = KV_FIELD_MIC_INFO ": %1023[SHAMD12345], %1023[RSADEC],";
constexpr char kSignedOnlyMicInfoPattern[] = KV_FIELD_MIC_INFO ": %1023[SHAMD12345], %1023[RSADEC],\r\n";
constexpr char kCompressInfoPattern[] = KV_FIELD_COMPRESS_INFO ": %1023[-CM1]";
// The Compress-Info value of zlib-compressed content.
constexpr char kCompressed[] = KV_COMPRESS_ZLIB;
constexpr char kRecipientId[] = KV_FIELD_RECIPIENT_ID ":";
constexpr char kRecipientIdLine[] = KV_FIELD_RECIPIENT_ID ":\r\n";
// Found anywhere in a line, as the header end marker without its line end.
constexpr char kHeaderEnd[] = KV_MARKER_HEADER_END;

int Fail(unsigned message, DWORD code) {
  KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, message);
  SetLastError(code);
  return 0;
}

bool Contains(const char* line, const char* text) { return std::strstr(line, text) != nullptr; }
bool IsLine(const char* line, const char* text) { return std::strcmp(line, text) == 0; }

bool MatchesKeyInfo(const char* line) {
  char algorithm[kLineSize];
  return std::sscanf(line, kKeyInfoPattern, algorithm) == 1;
}

// Compress-Info with a value of its characters, which goes to value.
bool MatchesCompressInfo(const char* line, char* value) { return std::sscanf(line, kCompressInfoPattern, value) == 1; }

// How reading a header line came out.
enum ReadResult { kLineRead, kFileEnded, kReadFailed };

// Looking ahead tells the end of the archive, which the header reports as such, from a read that
// fails (message 43, 0xC0ED001A from the line reader).
ReadResult ReadHeaderLine(FILE* file, char* line) {
  if (file != nullptr && AtEndOfFile(file)) return kFileEnded;
  return ReadHeaderBlockLine(line, kLineSize, file) ? kLineRead : kReadFailed;
}

// Reads a line the header requires: 1, or 0 with message 8 and 0xC0ED001B at the end of the file.
int ReadRequiredLine(FILE* file, char* line) {
  switch (ReadHeaderLine(file, line)) {
    case kLineRead:
      return 1;
    case kFileEnded:
      return Fail(kMsgEndInHeader, KVARCHIVE_E_UNEXPECTED_EOF);
    default:
      return 0;
  }
}

// Reads lines until one contains the header end marker: 1 with the file at the body.
int SkipToHeaderEnd(FILE* file, char* line) {
  do {
    if (!ReadRequiredLine(file, line)) return 0;
  } while (!Contains(line, kHeaderEnd));
  return 1;
}

// How collecting a value's lines came out.
enum Collected {
  kStopLine,       // a line passed the test; it is in line, not in the text
  kEndOfFile,      // the file ended first (also after a last line without line end)
  kCollectFailed,  // a read failed or memory ran out, the last error set
};

// Appends lines to text until a line passes isStop. The text keeps a terminator after its content.
template <typename StopTest>
Collected CollectValue(FILE* file, char* line, BinaryData& text, StopTest isStop) {
  for (;;) {
    const ReadResult read = ReadHeaderLine(file, line);
    if (read == kFileEnded) return kEndOfFile;
    if (read == kReadFailed) return kCollectFailed;
    if (isStop(line)) return kStopLine;
    if (std::feof(file)) return kEndOfFile;
    // A line read as text ends at a zero byte; what follows it in the line is not part of the value.
    const uint32_t before = text.Length();
    const size_t n = std::strlen(line);
    // Room grows by doubling: a value of many lines is copied a few times, not once a line.
    if (n != 0 && (!text.Reserve(uint64_t{before} + n) || text.Append(line).Length() != before + n)) {
      Fail(kMsgNoMemory, KVARCHIVE_E_NO_MEMORY);
      return kCollectFailed;
    }
  }
}

// The collected text as a zero-terminated string ("" when empty).
const char* TextOf(const BinaryData& text) {
  return text.Length() == 0 ? "" : reinterpret_cast<const char*>(text.Data());
}

// Copies a collected text, terminator included, into an entry's buffer. 1, or 0 with message 55.
int CopyText(const BinaryData& text, BinaryData& to) {
  to.SetLength(0);
  if (text.Length() != 0 && to.Append(TextOf(text)).Length() != text.Length()) {
    return Fail(kMsgNoMemory, KVARCHIVE_E_NO_MEMORY);
  }
  return 1;
}

// Sets a name of the header. 1, or 0 with message 55.
int SetText(LocalString& to, const char* text) {
  to.Assign(text);
  return to.Get() != nullptr ? 1 : Fail(kMsgNoMemory, KVARCHIVE_E_NO_MEMORY);
}

// Reads an optional numeric field. A line that does not match leaves the value 0 and is read
// again as the next field.
template <typename T>
int ReadOptionalField(FILE* file, const char* pattern, T& value) {
  value = 0;
  std::fpos_t position;
  if (std::fgetpos(file, &position) != 0) return Fail(kMsgReadFailed, KVARCHIVE_E_FILE_IO);
  char line[kLineSize];
  if (!ReadRequiredLine(file, line)) return 0;
  if (std::sscanf(line, pattern, &value) == 1) return 1;
  value = 0;
  if (std::fsetpos(file, &position) != 0) return Fail(kMsgReadFailed, KVARCHIVE_E_FILE_IO);
  return 1;
}

// Proc-Type, from the first line that is not a lone LF: "number,keyword".
int ParseProcType(FileHeader& h, FILE* file) {
  char line[kLineSize];
  do {
    if (!ReadRequiredLine(file, line)) return 0;
  } while (IsLine(line, "\n"));
  LocalString text(line);
  if (text.Get() == nullptr) return Fail(kMsgNoMemory, KVARCHIVE_E_NO_MEMORY);
  text.Trim();
  text.RemoveChar('\r');
  text.RemoveChar('\n');
  if (text.FindText(kProcTypeName) < 0) return Fail(kMsgProcType, KVARCHIVE_E_BAD_FORMAT);
  LocalString value = text.Right(text.Length() - kProcTypeNameLength);
  if (value.Get() == nullptr) return Fail(kMsgNoMemory, KVARCHIVE_E_NO_MEMORY);
  char* parts = value.Buffer();
  char* comma = std::strchr(parts, ',');
  if (comma == nullptr || std::strchr(comma + 1, ',') != nullptr) return Fail(kMsgProcType, KVARCHIVE_E_BAD_FORMAT);
  *comma = '\0';
  // A number that does not parse is accepted, as 0 or its leading digits.
  h.procTypeNumber = static_cast<int32_t>(std::strtol(parts, nullptr, 10));
  return SetText(h.procType, comma + 1);
}

// Content-Domain and KorvaldFile-Version: one word each, not examined.
int ParseWordField(FILE* file, const char* pattern, unsigned message, LocalString& value) {
  char line[kLineSize];
  char word[kLineSize];
  if (!ReadRequiredLine(file, line)) return 0;
  if (std::sscanf(line, pattern, word) != 1) return Fail(message, KVARCHIVE_E_BAD_FORMAT);
  return SetText(value, word);
}

// The DEK-Info values as one line gives them.
struct DekValues {
  char name[kLineSize] = "";
  char parameters[kLineSize] = "";
  int keyBits = 0;
  int blockBits = 0;  // read for AES, not used
};

// Reads DEK-Info with the pattern of the first family the line names.
int ParseDekInfoLine(FILE* file, DekValues& dek) {
  char line[kLineSize];
  if (!ReadRequiredLine(file, line)) return 0;
  int matched = 0;
  int wanted = 2;
  if (Contains(line, "CAST") || Contains(line, "IDEA")) {
    wanted = 3;
    matched = std::sscanf(line, kDekKeyBitsPattern, dek.name, dek.parameters, &dek.keyBits);
  } else if (Contains(line, "AES")) {
    wanted = 4;
    matched = std::sscanf(line, kDekAesPattern, dek.name, dek.parameters, &dek.keyBits, &dek.blockBits);
  } else if (Contains(line, "DES")) {
    matched = std::sscanf(line, kDekDesPattern, dek.name, dek.parameters);
  } else if (Contains(line, "RC2")) {
    matched = std::sscanf(line, kDekRc2Pattern, dek.name, dek.parameters);
  } else {
    return Fail(kMsgUnknownCipher, KVARCHIVE_E_BAD_FORMAT);
  }
  return matched == wanted ? 1 : Fail(kMsgDekInfoPattern, KVARCHIVE_E_BAD_FORMAT);
}

// Collects a wrapped key's value lines, up to Compress-Info, the header end or the next
// recipient (and, after the originator's certificate, the signer's Originator-Certificate).
Collected CollectKey(FILE* file, char* line, BinaryData& text, char* compress, bool signerMayFollow) {
  return CollectValue(file, line, text, [&](const char* l) {
    return MatchesCompressInfo(l, compress) || Contains(l, kHeaderEnd) || Contains(l, kRecipientId) ||
           (signerMayFollow && Contains(l, kOriginatorCertificate));
  });
}

// The signer section of the encrypted and signed mode, after its "Originator-Certificate:" line:
// the certificate, MIC-Info and the MIC. A file of empty content has no MIC-Info: the certificate
// then ends at the next field or the header end, which stays in line.
int ParseSignerSection(FileHeader& h, FILE* file, char* line, char* compress) {
  char hashName[kLineSize] = "";
  char signatureName[kLineSize] = "";
  bool micInfo = false;
  ArcBinaryData certificate;
  const Collected signer = CollectValue(file, line, certificate, [&](const char* l) {
    micInfo = std::sscanf(l, kMicInfoPattern, hashName, signatureName) == 2;
    return micInfo || Contains(l, kHeaderEnd) || Contains(l, kRecipientId) || MatchesCompressInfo(l, compress);
  });
  if (signer == kCollectFailed) return 0;
  if (signer == kEndOfFile || certificate.Length() == 0) {
    return Fail(kMsgNoSignerCertificate, KVARCHIVE_E_INCOMPLETE_HEADER);
  }
  if (!h.signerCertificate.Fill(TextOf(certificate))) return 0;
  if (!micInfo) return 1;
  if (std::feof(file)) return Fail(kMsgEndInHeader, KVARCHIVE_E_UNEXPECTED_EOF);
  if (!SetText(h.mic->hashName, hashName) || !SetText(h.mic->signatureName, signatureName)) return 0;
  ArcBinaryData mic;
  // The MIC runs to the header end like the other values: the file ending inside it is an error.
  const Collected value = CollectKey(file, line, mic, compress, false);
  if (value == kCollectFailed) return 0;
  if (value == kEndOfFile || std::feof(file)) return Fail(kMsgEndInHeader, KVARCHIVE_E_UNEXPECTED_EOF);
  return CopyText(mic, h.mic->text);
}

// The recipients, after the first "Recipient-ID-Asymmetric:" line; each goes to the list's front.
int ParseRecipients(FileHeader& h, FILE* file, char* line, char* compress) {
  h.hasRecipients = 1;
  do {
    Recipient entry;
    ArcBinaryData identifier;
    const Collected id = CollectValue(file, line, identifier, MatchesKeyInfo);
    if (id == kCollectFailed) return 0;
    if (id == kEndOfFile) return Fail(kMsgEndInHeader, KVARCHIVE_E_UNEXPECTED_EOF);
    ArcBinaryData key;
    const Collected value = CollectKey(file, line, key, compress, false);
    if (value == kCollectFailed) return 0;
    if (value == kEndOfFile || std::feof(file)) return Fail(kMsgEndInHeader, KVARCHIVE_E_UNEXPECTED_EOF);
    if (!CopyText(identifier, entry.identifier) || !CopyText(key, entry.wrappedKey)) return 0;
    KorList<Recipient>::Node* node = h.recipients.InsertBefore(h.recipients.First(), entry);
    // The copy into the list keeps nothing when memory runs out.
    if (node == nullptr || node->value.identifier.Length() != entry.identifier.Length() ||
        node->value.wrappedKey.Length() != entry.wrappedKey.Length()) {
      return Fail(kMsgNoMemory, KVARCHIVE_E_NO_MEMORY);
    }
  } while (IsLine(line, kRecipientIdLine));
  return 1;
}

// After the last value: with "Compress-Info: CM-1" the content is compressed. The file is then
// taken to the header end line; a last value that ended at another field (a Compress-Info of
// another value, a field line in a form of its own) is not taken for the header end.
int FinishHeader(FileHeader& h, FILE* file, char* line, const char* compress) {
  h.section->compressed = IsLine(compress, kCompressed) ? 1 : 0;
  if (h.section->compressed == 0 && Contains(line, kHeaderEnd)) return 1;
  return SkipToHeaderEnd(file, line);
}

int NewMicRecord(FileHeader& h) {
  delete h.mic;
  h.mic = new (std::nothrow) MicRecord();
  return h.mic != nullptr ? 1 : Fail(kMsgNoMemory, KVARCHIVE_E_NO_MEMORY);
}

// The IV text of DEK-Info: two upper-case hexadecimal digits a byte.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A pair that is not two digits (the terminator of an odd-length text included) ends the decoding
// with no IV. 0, or 0xC0ED0010 with message 45 for a length that is not a multiple of 8 bytes.
DWORD DecodeIv(const char* text, BinaryData& iv) {
  iv.SetCapacity(0);
  const size_t length = std::strlen(text);
  if (length == 0) return 0;
  if (length / 2 + 1 > BinaryData::kMaxLength || !iv.SetLength(static_cast<uint32_t>(length / 2 + 1))) {
    Fail(kMsgNoMemory, KVARCHIVE_E_NO_MEMORY);
    return KVARCHIVE_E_NO_MEMORY;
  }
  uint32_t n = 0;
  for (size_t i = 0; i < length; i += 2) {
    const int high = HexDigit(text[i]);
    const int low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) {
      iv.SetCapacity(0);
      return 0;
    }
    iv.Data()[n++] = static_cast<uint8_t>(high * 16 + low);
  }
  iv.SetLength(n);
  if (n % 8 != 0) {
    Fail(kMsgIvLength, KVARCHIVE_E_BAD_CIPHER_PARAMS);
    return KVARCHIVE_E_BAD_CIPHER_PARAMS;
  }
  return 0;
}

// The row of a cipher whose DEK-Info carries its key bits (IDEA, CAST5, CAST3, AES), by exact name.
const CipherEntry* FindKeyBitsCipher(const char* name) {
  for (const CipherEntry& entry : kCipherTable) {
    if ((entry.params == DekParams::kIvKeyBits || entry.params == DekParams::kIvKeyAndBlockBits) &&
        std::strcmp(entry.dekName, name) == 0) {
      return &entry;
    }
  }
  return nullptr;
}

}  // namespace

DWORD ApplyDekInfo(FileHeader& h, const char* name, const char* parameters, int keyBits) {
  if (!SetText(h.cipherName, name)) return KVARCHIVE_E_NO_MEMORY;
  if (const CipherEntry* entry = FindKeyBitsCipher(name)) {
    h.keyBits = static_cast<uint32_t>(keyBits);
    h.cipherAlgId = entry->params == DekParams::kIvKeyAndBlockBits ? AesAlgorithmForKeyBits(h.keyBits) : entry->algId;
    return DecodeIv(parameters, h.iv);
  }
  if (Contains(name, "DES")) {
    h.keyBits = 0;
    h.cipherAlgId = std::strchr(name, '3') != nullptr ? CALG_3DES : CALG_DES;
    return DecodeIv(parameters, h.iv);
  }
  if (!IsLine(name, "RC2-CBC")) return 0;
  h.cipherAlgId = CALG_RC2;
  uint32_t n = static_cast<uint32_t>(std::strlen(parameters));
  if (n == 0) return KVARCHIVE_E_BAD_CIPHER_PARAMS;
  uint8_t* der = DecodeBase64Text(parameters, n);
  if (der == nullptr) return n == 0 ? KVARCHIVE_E_NO_MEMORY : KVARCHIVE_E_BAD_CIPHER_PARAMS;
  uint32_t effectiveBits = 0;
  const int parsed = n == 0 ? -1 : ParseRc2Parameters(der, n, h.iv, effectiveBits);
  OPENSSL_cleanse(der, n);
  delete[] der;
  if (parsed != 0) return KVARCHIVE_E_BAD_CIPHER_PARAMS;
  h.keyBits = effectiveBits;
  return 0;
}

BOOL ParseSignedOnlyTail(FileHeader& h, FILE* file) {
  HeaderReadScope scope;
  if (!NewMicRecord(h)) return FALSE;
  char line[kLineSize];
  char compress[kLineSize] = "";
  char hashName[kLineSize] = "";
  char signatureName[kLineSize] = "";
  bool micInfo = false;
  // A file of empty content has no MIC-Info: its certificate then ends at Compress-Info or the
  // header end, so that nothing past the header is read.
  ArcBinaryData certificate;
  const Collected signer = CollectValue(file, line, certificate, [&](const char* l) {
    hashName[0] = signatureName[0] = '\0';
    micInfo = std::sscanf(l, kSignedOnlyMicInfoPattern, hashName, signatureName) >= 1;
    return micInfo || Contains(l, kHeaderEnd) || MatchesCompressInfo(l, compress);
  });
  if (signer == kCollectFailed) return FALSE;
  if (signer == kEndOfFile) return Fail(kMsgEndBeforeMic, KVARCHIVE_E_UNEXPECTED_EOF);
  if (certificate.Length() == 0) return Fail(kMsgNoSignerCertificate, KVARCHIVE_E_INCOMPLETE_HEADER);
  if (!h.signerCertificate.Fill(TextOf(certificate))) return FALSE;
  if (micInfo) {
    if (hashName[0] == '\0' || signatureName[0] == '\0') return Fail(kMsgMicNames, KVARCHIVE_E_BAD_FORMAT);
    if (!SetText(h.mic->hashName, hashName) || !SetText(h.mic->signatureName, signatureName)) return FALSE;
    ArcBinaryData mic;
    const Collected value = CollectValue(
        file, line, mic, [&](const char* l) { return MatchesCompressInfo(l, compress) || Contains(l, kHeaderEnd); });
    if (value == kCollectFailed) return FALSE;
    if (value == kEndOfFile || std::feof(file)) return Fail(kMsgEndAfterMic, KVARCHIVE_E_UNEXPECTED_EOF);
    if (!CopyText(mic, h.mic->text)) return FALSE;
  }
  return FinishHeader(h, file, line, compress);
}

BOOL ParseFileHeader(FileHeader& h, FILE* file) {
  HeaderReadScope scope;
  if (h.section == nullptr) {
    h.section = new (std::nothrow) SectionInfo();
    if (h.section == nullptr) return Fail(kMsgNoMemory, KVARCHIVE_E_NO_MEMORY);
  }
  h.section->kind = kSectionEncrypted;
  if (!ParseProcType(h, file)) return FALSE;
  if (!ParseWordField(file, kContentDomainPattern, kMsgContentDomain, h.contentDomain)) return FALSE;
  if (!ParseWordField(file, kFileVersionPattern, kMsgFileVersion, h.fileVersion)) return FALSE;
  long long time = 0;
  if (!ReadOptionalField(file, kTimeDatePattern, time)) return FALSE;
  // A value no 32 bits can hold is no time: the file keeps the time of its writing.
  h.modifiedTime = time >= INT32_MIN && time <= static_cast<long long>(UINT32_MAX) ? static_cast<uint32_t>(time) : 0;
  if (!ReadOptionalField(file, kPermissionPattern, h.permissions) ||
      !ReadOptionalField(file, kAttributesPattern, h.attributes)) {
    return FALSE;
  }
  const bool signedOnly = IsLine(h.procType.Get(), kSignedOnlyKeyword);
  DekValues dek;
  if (!signedOnly && !ParseDekInfoLine(file, dek)) return FALSE;
  char line[kLineSize];
  if (!ReadRequiredLine(file, line)) return FALSE;
  if (std::strncmp(line, kOriginatorCertificate, sizeof kOriginatorCertificate - 1) != 0) {
    return Fail(kMsgNoOriginatorLine, KVARCHIVE_E_BAD_FORMAT);
  }
  if (signedOnly) {
    h.section->kind = kSectionSignedOnly;
    return ParseSignedOnlyTail(h, file);
  }

  ArcBinaryData certificate;
  const Collected certificateLines = CollectValue(file, line, certificate, MatchesKeyInfo);
  if (certificateLines == kCollectFailed) return FALSE;
  if (certificateLines == kEndOfFile) return Fail(kMsgEndInHeader, KVARCHIVE_E_UNEXPECTED_EOF);
  if (certificate.Length() == 0) return Fail(kMsgNoOriginatorCertificate, KVARCHIVE_E_INCOMPLETE_HEADER);
  if (!h.originatorCertificate.Fill(TextOf(certificate))) return FALSE;

  char compress[kLineSize] = "";
  ArcBinaryData key;
  const Collected keyLines = CollectKey(file, line, key, compress, true);
  if (keyLines == kCollectFailed) return FALSE;
  if (keyLines == kEndOfFile || std::feof(file)) return Fail(kMsgEndInHeader, KVARCHIVE_E_UNEXPECTED_EOF);
  if (const DWORD code = ApplyDekInfo(h, dek.name, dek.parameters, dek.keyBits)) {
    SetLastError(code);
    return FALSE;
  }
  if (!h.originatorKey.FillReversed(TextOf(key))) return FALSE;

  if (IsLine(line, kOriginatorCertificateLine)) {
    h.section->kind = kSectionEncryptedSigned;
    if (!NewMicRecord(h) || !ParseSignerSection(h, file, line, compress)) return FALSE;
  }
  if (IsLine(line, kRecipientIdLine) && !ParseRecipients(h, file, line, compress)) return FALSE;
  return FinishHeader(h, file, line, compress);
}

}  // namespace kv
