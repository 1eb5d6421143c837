#include "certstore/name_text.h"

#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cwctype>

#include "win32/utf8.h"

namespace kvplatform::certstore {
namespace {

bool StringText(const ASN1_STRING* value, std::wstring* text) {
  unsigned char* utf8 = nullptr;
  const int length = ASN1_STRING_to_UTF8(&utf8, value);
  if (length < 0) return false;
  *text = ToWide(std::string_view(reinterpret_cast<const char*>(utf8), static_cast<size_t>(length)));
  OPENSSL_free(utf8);
  return true;
}

bool EntryText(const X509_NAME* name, int index, std::wstring* text) {
  const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, index);
  return entry != nullptr && StringText(X509_NAME_ENTRY_get_data(entry), text);
}

bool NidAttribute(const X509_NAME* name, int nid, std::wstring* text) {
  const int index = X509_NAME_get_index_by_NID(name, nid, -1);
  return index >= 0 && EntryText(name, index, text);
}

}  // namespace

bool NameAttribute(const X509_NAME* name, const ASN1_OBJECT* type, std::wstring* text) {
  if (name == nullptr || type == nullptr) return false;
  const int index = X509_NAME_get_index_by_OBJ(name, type, -1);
  return index >= 0 && EntryText(name, index, text);
}

std::wstring SimpleNameText(const X509_NAME* name) {
  std::wstring joined;
  const int count = name != nullptr ? X509_NAME_entry_count(name) : 0;
  for (int i = 0; i < count; ++i) {
    std::wstring value;
    if (!EntryText(name, i, &value)) continue;
    if (!joined.empty()) joined += L", ";
    joined += value;
  }
  return joined;
}

std::wstring SimpleDisplayName(const X509_NAME* name) {
  if (name == nullptr) return std::wstring();
  std::wstring text;
  for (int nid : {NID_commonName, NID_organizationalUnitName, NID_organizationName, NID_pkcs9_emailAddress}) {
    if (NidAttribute(name, nid, &text)) return text;
  }
  if (X509_NAME_entry_count(name) > 0 && EntryText(name, 0, &text)) return text;
  return std::wstring();
}

std::wstring EmailName(const X509* certificate, bool issuer) {
  const X509_NAME* name = issuer ? X509_get_issuer_name(certificate) : X509_get_subject_name(certificate);
  std::wstring text;
  if (NidAttribute(name, NID_pkcs9_emailAddress, &text)) return text;
  auto* alternatives = static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(certificate, issuer ? NID_issuer_alt_name : NID_subject_alt_name, nullptr, nullptr));
  text.clear();
  for (int i = 0; alternatives != nullptr && i < sk_GENERAL_NAME_num(alternatives); ++i) {
    const GENERAL_NAME* alternative = sk_GENERAL_NAME_value(alternatives, i);
    if (alternative->type == GEN_EMAIL && StringText(alternative->d.rfc822Name, &text)) break;
  }
  GENERAL_NAMES_free(alternatives);
  return text;
}

bool ContainsIgnoringCase(const std::wstring& text, const std::wstring& part) {
  auto same = [](wchar_t a, wchar_t b) {
    return std::towlower(static_cast<wint_t>(a)) == std::towlower(static_cast<wint_t>(b));
  };
  return std::search(text.begin(), text.end(), part.begin(), part.end(), same) != text.end();
}

}  // namespace kvplatform::certstore
