// Texts of certificate names: single attributes, the display name, and the simple form in which
// CERT_FIND_SUBJECT_STR looks for a text.
#ifndef KVPLATFORM_CERTSTORE_NAME_TEXT_H_
#define KVPLATFORM_CERTSTORE_NAME_TEXT_H_

#include <openssl/x509.h>

#include <string>

namespace kvplatform::certstore {

// The first attribute of the name with this type; false when it has none (or it cannot be read).
bool NameAttribute(const X509_NAME* name, const ASN1_OBJECT* type, std::wstring* text);

// The name's attribute values in their order, joined by ", " (CERT_SIMPLE_NAME_STR).
std::wstring SimpleNameText(const X509_NAME* name);

// The first common name, else organizational unit, organization, e-mail address, else the first
// attribute of any type; empty when the name has none.
std::wstring SimpleDisplayName(const X509_NAME* name);

// The e-mail address in the name, else the first rfc822Name of the certificate's subject
// alternative names (for the subject); empty when there is none.
std::wstring EmailName(const X509* certificate, bool issuer);

// Whether part occurs in text, letters compared without regard to case.
bool ContainsIgnoringCase(const std::wstring& text, const std::wstring& part);

}  // namespace kvplatform::certstore

#endif  // KVPLATFORM_CERTSTORE_NAME_TEXT_H_
