/*
 * Reads certificates from the store or from a file and turns them into names, serials,
 * fingerprints and PEM text. FindByName() and LoadCertificateFile() hand back a Certificate, which
 * owns one context reference and frees it, while the text functions borrow a raw context and leave
 * it to its owner. FindByName() takes the names from a fresh ListStore() run, then looks the match
 * up in the caller's open MyStore. Failures come back as an empty Certificate or false with the
 * cause in an out parameter; nothing is printed here.
 */
#include "certificates.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include <openssl/sha.h>

#include "key_store.h"
#include "messages.h"

namespace kvtool {
namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPemBegin[] = "-----BEGIN CERTIFICATE-----";
constexpr char kPemEnd[] = "-----END CERTIFICATE-----";
constexpr size_t kPemLine = 64;

std::string Attribute(PCCERT_CONTEXT certificate, const char* oid, bool issuer) {
  char buffer[512];
  DWORD flags = issuer ? CERT_NAME_ISSUER_FLAG : 0;
  DWORD got =
      CertGetNameStringA(certificate, CERT_NAME_ATTR_TYPE, flags, const_cast<char*>(oid), buffer, sizeof buffer);
  // The returned length counts the terminator, so 1 means the attribute is missing or empty.
  if (got <= 1) return std::string();
  return std::string(buffer);
}

// Base64 of a PEM body; whitespace is skipped, anything else that is not Base64 fails.
bool DecodeBase64(const std::string& text, std::vector<BYTE>* out) {
  // The low bits of value wait here until they make a byte. For "TW" (19, 22) value is 1238 with
  // 12 bits, so 1238 >> 4 gives 77, 'M', and 4 bits stay. Older bits shifted out at the top have
  // already been written.
  unsigned value = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '\r' || c == '\n' || c == ' ' || c == '\t') continue;
    if (c == '=') break;
    const char* at = std::strchr(kBase64Alphabet, c);
    // strchr also finds the alphabet's terminator, so a zero byte in the text needs its own test.
    if (at == nullptr || c == '\0') return false;
    value = (value << 6) | static_cast<unsigned>(at - kBase64Alphabet);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out->push_back(static_cast<BYTE>((value >> bits) & 0xFFu));
    }
  }
  // A body that yields no bytes counts as damaged.
  return !out->empty();
}

std::string EncodeBase64(const BYTE* data, size_t size) {
  std::string out;
  for (size_t i = 0; i < size; i += 3) {
    unsigned chunk = static_cast<unsigned>(data[i]) << 16;
    if (i + 1 < size) chunk |= static_cast<unsigned>(data[i + 1]) << 8;
    if (i + 2 < size) chunk |= data[i + 2];
    out += kBase64Alphabet[(chunk >> 18) & 63];
    out += kBase64Alphabet[(chunk >> 12) & 63];
    // A last group of one or two bytes is padded to four characters: "Ma" becomes "TWE=".
    out += i + 1 < size ? kBase64Alphabet[(chunk >> 6) & 63] : '=';
    out += i + 2 < size ? kBase64Alphabet[chunk & 63] : '=';
  }
  return out;
}

}  // namespace

Certificate& Certificate::operator=(Certificate&& other) noexcept {
  if (this != &other) {
    // The reference held so far is freed before the new one is taken over; without the
    // self-assignment test that would free the very context being moved.
    Reset();
    context_ = other.context_;
    other.context_ = nullptr;
  }
  return *this;
}

void Certificate::Reset() {
  if (context_ != nullptr) CertFreeCertificateContext(context_);
  context_ = nullptr;
}

MyStore::MyStore() {
  store_ = CertOpenSystemStoreA(0, "MY");
  // Taken straight after the failed open, because a later API call may overwrite the thread's last
  // error.
  if (store_ == nullptr) error_ = GetLastError();
}

MyStore::~MyStore() {
  if (store_ != nullptr) CertCloseStore(store_, 0);
}

bool SameCertificate(PCCERT_CONTEXT a, PCCERT_CONTEXT b) {
  // Comparing the lengths first keeps memcmp inside both buffers.
  return a->cbCertEncoded == b->cbCertEncoded && std::memcmp(a->pbCertEncoded, b->pbCertEncoded, a->cbCertEncoded) == 0;
}

std::string CommonName(PCCERT_CONTEXT certificate) { return Attribute(certificate, szOID_COMMON_NAME, false); }

std::string Sha256Fingerprint(PCCERT_CONTEXT certificate) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(certificate->pbCertEncoded, certificate->cbCertEncoded, digest);
  static const char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned char byte : digest) {
    if (!text.empty()) text += ':';
    text += kHex[byte >> 4];
    text += kHex[byte & 15];
  }
  return text;
}

std::string SubjectAndFingerprint(PCCERT_CONTEXT certificate) {
  return NameText(certificate, false) + ", SHA-256 " + Sha256Fingerprint(certificate);
}

namespace {

BOOL WINAPI CollectEntry(const KVSTORE_ENTRY* entry, void* context) {
  auto* entries = static_cast<std::vector<StoreEntry>*>(context);
  StoreEntry kept;
  kept.name = entry->name != nullptr ? entry->name : "";
  // Duplicating adds a reference for the Certificate to free, so the kept entry does not depend on
  // the one passed to this callback.
  kept.certificate = Certificate(CertDuplicateCertificateContext(entry->certificate));
  kept.anchor = entry->trustAnchor != FALSE;
  kept.has_key = entry->hasPrivateKey != FALSE;
  entries->push_back(std::move(kept));
  return TRUE;
}

}  // namespace

// The old content of entries is dropped even when the listing then fails, so use it on true only.
bool ListStore(std::vector<StoreEntry>* entries, uint32_t* error) {
  entries->clear();
  if (!KvStoreListEntries(CollectEntry, entries)) {
    *error = GetLastError();
    return false;
  }
  return true;
}

std::string NameText(PCCERT_CONTEXT certificate, bool issuer) {
  static const struct {
    const char* label;
    const char* oid;
  } kParts[] = {{"CN", szOID_COMMON_NAME},
                {"OU", szOID_ORGANIZATIONAL_UNIT_NAME},
                {"O", szOID_ORGANIZATION_NAME},
                {"E", szOID_RSA_emailAddr}};
  std::string text;
  for (const auto& part : kParts) {
    std::string value = Attribute(certificate, part.oid, issuer);
    // Attributes the certificate lacks leave no gap: with just CN and O the text is "CN=...,
    // O=...".
    if (value.empty()) continue;
    if (!text.empty()) text += ", ";
    text += std::string(part.label) + "=" + value;
  }
  return text.empty() ? "(no name)" : text;
}

std::string SerialHex(PCCERT_CONTEXT certificate) {
  const CRYPT_INTEGER_BLOB& serial = certificate->pCertInfo->SerialNumber;
  static const char kHex[] = "0123456789ABCDEF";
  std::string text;
  // Stored least significant byte first; sign bytes at the top are not part of the number.
  DWORD top = serial.cbData;
  while (top > 1 && serial.pbData[top - 1] == 0) --top;
  // i runs from top down to 1 and indexes i - 1, since an unsigned counter could not pass below 0
  // to end the loop. Stored bytes 01 02 00 give top 2 and the text "0201".
  for (DWORD i = top; i > 0; --i) {
    text += kHex[serial.pbData[i - 1] >> 4];
    text += kHex[serial.pbData[i - 1] & 15];
  }
  return text.empty() ? "00" : text;
}

Certificate FindByName(const MyStore& store, const std::string& name, uint32_t* error) {
  if (!store) {
    *error = store.error();
    return Certificate();
  }
  // The store's own context: it carries the key-provider information of an entry with a key.
  std::vector<StoreEntry> entries;
  if (!ListStore(&entries, error)) return Certificate();
  for (const StoreEntry& entry : entries) {
    if (entry.name != name) continue;
    // The listed certificate serves as the search key; the context returned is a new reference
    // that the Certificate takes over. If this store does not hold it, the loop goes on and ends
    // in CRYPT_E_NOT_FOUND.
    PCCERT_CONTEXT context = CertFindCertificateInStore(store.get(), X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                                        CERT_FIND_EXISTING, entry.certificate.get(), nullptr);
    if (context != nullptr) return Certificate(context);
  }
  *error = CRYPT_E_NOT_FOUND;
  return Certificate();
}

Certificate LoadCertificateFile(const std::string& path, std::string* reason) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *reason = std::string("cannot open: ") + std::strerror(errno);
    return Certificate();
  }
  std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<BYTE> der;
  // The begin marker alone decides the format, wherever it stands in the file, so text ahead of
  // the block is skipped.
  size_t begin = content.find(kPemBegin);
  if (begin != std::string::npos) {
    size_t body = begin + std::strlen(kPemBegin);
    // The search starts behind the begin marker, so an end marker earlier in the file is not taken
    // for this block's.
    size_t end = content.find(kPemEnd, body);
    if (end == std::string::npos || !DecodeBase64(content.substr(body, end - body), &der)) {
      *reason = "the PEM certificate block is damaged";
      return Certificate();
    }
  } else {
    // Without a marker the bytes are taken as DER unchanged; an empty or foreign file is turned
    // down by the parse below.
    der.assign(content.begin(), content.end());
  }
  PCCERT_CONTEXT context =
      CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
  if (context == nullptr) {
    *reason = "not a certificate: " + DescribeCode(GetLastError());
    return Certificate();
  }
  return Certificate(context);
}

std::string ToPem(PCCERT_CONTEXT certificate) {
  std::string body = EncodeBase64(certificate->pbCertEncoded, certificate->cbCertEncoded);
  std::string pem = std::string(kPemBegin) + "\n";
  // substr stops at the end of the body, so the last line may be shorter: 1000 bytes make 1336
  // characters, 20 full lines and one of 56.
  for (size_t i = 0; i < body.size(); i += kPemLine) pem += body.substr(i, kPemLine) + "\n";
  pem += std::string(kPemEnd) + "\n";
  return pem;
}

}  // namespace kvtool
