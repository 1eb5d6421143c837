// CertGetNameStringA and CertGetNameStringW.
#include <openssl/objects.h>

#include <cstring>
#include <string>

#include "certstore/cert_call.h"
#include "certstore/certificate.h"
#include "certstore/name_text.h"
#include "win32/utf8.h"

namespace kvplatform::certstore {
namespace {

std::wstring FriendlyName(const Certificate& certificate) {
  auto found = certificate.properties.blobs.find(CERT_FRIENDLY_NAME_PROP_ID);
  if (found == certificate.properties.blobs.end() || found->second.size() < sizeof(wchar_t)) return std::wstring();
  // The size is rounded down to whole characters: with a wchar_t of 4 bytes, a blob of 10 bytes
  // gives 2. The bytes are copied because the blob need not be aligned for wchar_t.
  std::wstring name(found->second.size() / sizeof(wchar_t), L'\0');
  std::memcpy(name.data(), found->second.data(), name.size() * sizeof(wchar_t));
  // Cuts at the first null, so a terminator stored in the blob does not become part of the name.
  name.resize(std::wcslen(name.c_str()));
  return name;
}

DWORD NameOf(PCCERT_CONTEXT context, DWORD type, DWORD flags, const void* type_para, std::wstring* name) {
  // The lock is held to the end because the X509 and its names are borrowed from the certificate.
  std::lock_guard<std::recursive_mutex> lock(CertLock());
  const Certificate* certificate = Certificate::Find(context);
  if (certificate == nullptr) return E_INVALIDARG;
  const X509* x509 = certificate->data().x509();
  const bool issuer = (flags & CERT_NAME_ISSUER_FLAG) != 0;
  // Despite its name, this is the issuer's name when the flag is set.
  const X509_NAME* subject = issuer ? X509_get_issuer_name(x509) : X509_get_subject_name(x509);
  switch (type) {
    case CERT_NAME_FRIENDLY_DISPLAY_TYPE:
      // The friendly name describes the certificate itself, so it is not used for its issuer.
      // Without one, the simple display name is given instead.
      if (!issuer) *name = FriendlyName(*certificate);
      if (name->empty()) *name = SimpleDisplayName(subject);
      return 0;
    case CERT_NAME_SIMPLE_DISPLAY_TYPE:
      *name = SimpleDisplayName(subject);
      return 0;
    case CERT_NAME_EMAIL_TYPE:
      *name = EmailName(x509, issuer);
      return 0;
    case CERT_NAME_ATTR_TYPE: {
      if (type_para == nullptr) return 0;
      ASN1_OBJECT* oid = OBJ_txt2obj(static_cast<const char*>(type_para), 1);
      if (oid == nullptr) return 0;
      NameAttribute(subject, oid, name);
      ASN1_OBJECT_free(oid);
      return 0;
    }
    default:
      return 0;  // a type this stand-in does not form gives the empty name
  }
}

// Copies text with its null into out (size characters), cut to fit; the count written or needed.
template <typename Char>
DWORD Deliver(const std::basic_string<Char>& text, Char* out, DWORD size, size_t fit) {
  // The count includes the null, so an empty name counts as 1. For "Alpha" with size 4 and fit 3,
  // "Alp" and a null are written and 4 is returned.
  const DWORD needed = static_cast<DWORD>(text.size() + 1);
  if (out == nullptr || size == 0) return needed;
  const size_t count = std::min<size_t>(fit, size - 1);
  std::memcpy(out, text.data(), count * sizeof(Char));
  out[count] = 0;
  return static_cast<DWORD>(count + 1);
}

// How many bytes of UTF-8 text fit in limit without cutting a character.
size_t Utf8Fit(const std::string& text, size_t limit) {
  if (text.size() <= limit) return text.size();
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  // The byte at cut is the first one left out, and it must not continue a character. For 61 C3 A9
  // with limit 2, A9 is a continuation byte, so the cut moves back to 1.
  return cut;
}

}  // namespace
}  // namespace kvplatform::certstore

using namespace kvplatform::certstore;

extern "C" {

DWORD WINAPI CertGetNameStringW(PCCERT_CONTEXT context, DWORD type, DWORD flags, void* type_para, LPWSTR name,
                                DWORD size) {
  std::wstring text;
  // The result is not examined: when NameOf fails on an unknown context the text is still empty,
  // and Deliver returns 1.
  CertCall([&] { return NameOf(context, type, flags, type_para, &text); });
  return Deliver(text, name, size, size == 0 ? 0 : std::min<size_t>(text.size(), size - 1));
}

DWORD WINAPI CertGetNameStringA(PCCERT_CONTEXT context, DWORD type, DWORD flags, void* type_para, LPSTR name,
                                DWORD size) {
  std::string text;
  CertCall([&]() -> DWORD {
    std::wstring wide;
    if (DWORD error = NameOf(context, type, flags, type_para, &wide)) return error;
    if (!kvplatform::ToUtf8(wide, &text)) text.clear();
    return 0;
  });
  // The size counts bytes here, so the cut is moved to a character boundary. The test for 0 keeps
  // size - 1 from wrapping round.
  return Deliver(text, name, size, size == 0 ? 0 : Utf8Fit(text, size - 1));
}

}  // extern "C"
