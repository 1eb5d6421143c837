#include "decode/stream/file_decoder_header.h"

#include <openssl/crypto.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/binary_data.h"
#include "base/header_field_names.h"
#include "base/recipient_id_info.h"
#include "base/win.h"
#include "crypto/dek_info.h"
#include "crypto/hash_names.h"
#include "crypto/recipient_id.h"
#include "decode/stream/file_decoder.h"
#include "decode/stream/file_decoder_owner.h"
#include "decode/stream/memory_line_reader.h"
#include "base/base64.h"
#include "format/archive_markers.h"
#include "kvarchiv/kvarchiv.h"

namespace kv {

namespace {

// Reads the header's lines one after the other and the value lines that follow a field line.
class HeaderLines {
 public:
  HeaderLines(const uint8_t* bytes, uint32_t length) : reader_(bytes, length) { Next(); }

  // The current line; empty once the block has ended.
  const char* line() const { return line_; }
  bool Has(const char* word) const { return ContainsNoCase(line_, word) != 0; }
  void Next() { reader_.NextLine(line_, kHeaderLineMax); }

  // The text after the current line's first colon (empty without one).
  const char* AfterColon() const {
    const char* colon = std::strchr(line_, ':');
    return colon == nullptr ? "" : colon + 1;
  }

  // The value lines after the current field line, joined and zero-terminated in value; the line
  // after them becomes current. A value that runs to the end of the block is taken whole.
  void ReadValue(BinaryData& value) {
    value.SetLength(0);
    if (reader_.ReadFieldValue(value) == 0) {
      value.AppendByte(0);
      reader_.SetPosition(0xFFFFFFFFu);
    }
    Next();
  }

 private:
  MemoryLineReader reader_;
  char line_[kHeaderLineMax + 1];
};

// The bytes of a value's Base64 text; empty for a text without any.
void DecodeValue(BinaryData& value, BinaryData& out) {
  uint32_t n = value.Length();
  uint8_t* bytes = DecodeBase64Text(reinterpret_cast<const char*>(value.Data()), n);
  if (bytes == nullptr) {
    out.SetLength(0);
    return;
  }
  out.Assign(bytes, n);
  OPENSSL_cleanse(bytes, n);
  delete[] bytes;
}

// A certificate context from a value's Base64 DER, or null.
PCCERT_CONTEXT CertificateOf(BinaryData& value) {
  BinaryData der;
  DecodeValue(value, der);
  if (der.Length() == 0) return nullptr;
  return CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.Data(), der.Length());
}

// Puts certificate in the file's slot; with an owner, as a reference to the owner's shared context
// of the same encoding, so that every file naming it holds one context and none is freed early.
void ReplaceCertificate(FileDecoder& file, PCCERT_CONTEXT& slot, PCCERT_CONTEXT certificate) {
  if (file.Owner() != nullptr) certificate = file.Owner()->Certificates().Intern(certificate);
  if (slot != nullptr) CertFreeCertificateContext(slot);
  slot = certificate;
}

// The decimal number after a numeric field's first colon.
int64_t NumberAfterColon(const HeaderLines& lines) { return std::strtoll(lines.AfterColon(), nullptr, 10); }

// TimeDate-Info: unsigned 32-bit seconds since 1970 (up to 2106). A writer of signed 32-bit values
// gives the same seconds as a negative number; anything outside 32 bits is no time (0).
int64_t TimeAfterColon(const HeaderLines& lines) {
  const int64_t value = NumberAfterColon(lines);
  if (value < INT32_MIN || value > static_cast<int64_t>(UINT32_MAX)) return 0;
  return static_cast<int64_t>(static_cast<uint32_t>(value));
}

// A Key-Info field whose algorithm names RSA: its value, byte order reversed, into key. 0 when
// the line names another algorithm.
int ReadKeyInfo(HeaderLines& lines, BinaryData& value, BinaryData& key) {
  if (ContainsNoCase(lines.AfterColon(), "RSA") == 0) return 0;
  lines.ReadValue(value);
  DecodeValue(value, key);
  key.Reverse();
  return 1;
}

// The encryption fields: DEK-Info, the originator's certificate and its wrapped key.
int ReadEncryptionFields(HeaderLines& lines, BinaryData& value, FileDecoder& file) {
  if (lines.Has(KV_FIELD_DEK_INFO)) {
    ALG_ID algorithm = 0;
    DWORD keyBits = 0;
    DWORD blockBits = 0;
    BinaryData iv;
    if (!ParseDekInfo(lines.line(), &algorithm, iv, &keyBits, &blockBits)) return 0;
    file.cipherAlgorithm = algorithm;
    file.keyLength = keyBits;
    file.iv.Assign(iv.Data(), iv.Length());
    lines.Next();
  }
  if (lines.Has(KV_FIELD_ORIGINATOR_CERTIFICATE)) {
    lines.ReadValue(value);
    PCCERT_CONTEXT certificate = CertificateOf(value);
    if (certificate == nullptr) return 0;
    ReplaceCertificate(file, file.originatorCertificate, certificate);
    if (lines.Has(KV_FIELD_KEY_INFO) && !ReadKeyInfo(lines, value, file.originatorKey)) return 0;
  }
  return 1;
}

// The signature fields: the signer's certificate and the MIC.
int ReadSignatureFields(HeaderLines& lines, BinaryData& value, FileDecoder& file) {
  if (!lines.Has(KV_FIELD_ORIGINATOR_CERTIFICATE)) return 1;
  lines.ReadValue(value);
  PCCERT_CONTEXT certificate = CertificateOf(value);
  if (certificate == nullptr) return 0;
  ReplaceCertificate(file, file.signerCertificate, certificate);
  if (!lines.Has(KV_FIELD_MIC_INFO)) return 1;
  // "MIC-Info: SHA1, RSA,": the digest's name up to the first comma, the signature's after it.
  const char* names = lines.AfterColon();
  const char* comma = std::strchr(names, ',');
  if (comma == nullptr || ContainsNoCase(comma + 1, "RSA") == 0) return 0;
  while (*names == ' ') ++names;
  size_t n = static_cast<size_t>(comma - names);
  while (n > 0 && names[n - 1] == ' ') --n;
  char hashName[kHeaderLineMax + 1];
  std::memcpy(hashName, names, n);
  hashName[n] = '\0';
  const ALG_ID hash = MicHashFromName(hashName);
  if (hash == kUnknownMicHash) return 0;
  file.micAlgorithm = hash;
  lines.ReadValue(value);
  DecodeValue(value, file.mic);
  return 1;
}

// The recipients, each an identifier and its wrapped key; the list is read anew.
int ReadRecipients(HeaderLines& lines, BinaryData& value, FileDecoder& file) {
  RecipientIDInfoList* recipients = file.Recipients();
  if (recipients == nullptr) return 0;
  recipients->Clear();
  while (lines.Has(KV_FIELD_RECIPIENT_ID)) {
    RecipientIDInfo* recipient = new (std::nothrow) RecipientIDInfo();
    if (recipient == nullptr) return 0;
    lines.ReadValue(value);
    ParseRecipientId(reinterpret_cast<const char*>(value.Data()), recipient->issuer, recipient->serialNumber);
    if (lines.Has(KV_FIELD_KEY_INFO) && !ReadKeyInfo(lines, value, recipient->wrappedKey)) {
      recipient->Release();
      return 0;
    }
    if (!recipients->Add(recipient)) {
      recipient->Release();
      return 0;
    }
  }
  return 1;
}

}  // namespace

int ParseHeader(const uint8_t* bytes, uint32_t length, FileDecoder& file) {
  HeaderLines lines(bytes, length);
  if (lines.Has(KV_MARKER_HEADER_START)) lines.Next();
  const uint32_t mode = file.Mode();
  if (!lines.Has(KV_FIELD_PROC_TYPE ":") ||
      !lines.Has(mode == KVARCHIVE_MODE_SIGNED ? KV_PROC_TYPE_SIGNED_ONLY : KV_PROC_TYPE_ENCRYPTED))
    return 0;
  lines.Next();
  if (!lines.Has(KV_FIELD_CONTENT_DOMAIN) || !lines.Has(KV_CONTENT_DOMAIN_VALUE)) return 0;
  lines.Next();
  if (!lines.Has(KV_FIELD_FILE_VERSION) || !lines.Has(KV_FILE_VERSION_VALUE)) return 0;
  lines.Next();
  if (lines.Has(KV_FIELD_TIME_DATE)) {
    file.fileTime = TimeAfterColon(lines);
    lines.Next();
  }
  if (lines.Has(KV_FIELD_PERMISSION)) {
    file.permissionBits = static_cast<uint16_t>(NumberAfterColon(lines));
    lines.Next();
  }
  if (lines.Has(KV_FIELD_FILE_ATTRIBUTES)) {
    file.fileAttributes = static_cast<uint32_t>(NumberAfterColon(lines));
    lines.Next();
  }
  BinaryData value;  // wiped on release: it may hold a wrapped key's text
  const bool encrypted = mode == KVARCHIVE_MODE_ENCRYPTED || mode == KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED;
  const bool signedMode = mode == KVARCHIVE_MODE_SIGNED || mode == KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED;
  if (encrypted && !ReadEncryptionFields(lines, value, file)) return 0;
  if (signedMode && !ReadSignatureFields(lines, value, file)) return 0;
  if (encrypted && !ReadRecipients(lines, value, file)) return 0;
  if (lines.Has(KV_FIELD_COMPRESS_INFO)) file.compressed = 1;
  return 1;
}

}  // namespace kv
