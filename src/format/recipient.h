// Recipient: one Recipient-ID-Asymmetric field of an encrypted file's header with the Key-Info
// value that follows it, as texts; the engine decodes them when it tries the recipient.
#ifndef KVARCHIV_FORMAT_RECIPIENT_H_
#define KVARCHIV_FORMAT_RECIPIENT_H_

#include "base/binary_data.h"

namespace kv {

struct Recipient {
  // The identifier's value lines (Base64 of the issuer, a comma, the serial number in decimal).
  // Kept whole whatever its length, with a terminator after the content.
  BinaryData identifier;
  // The wrapped session key's value lines, kept whole (an 8192-bit key's take 1434 characters).
  BinaryData wrappedKey;

  // The texts, zero-terminated; "" when empty.
  const char* IdentifierText() const { return TextOf(identifier); }
  const char* WrappedKeyText() const { return TextOf(wrappedKey); }

 private:
  static const char* TextOf(const BinaryData& text) {
    return text.Length() == 0 ? "" : reinterpret_cast<const char*>(text.Data());
  }
};

}  // namespace kv

#endif  // KVARCHIV_FORMAT_RECIPIENT_H_
