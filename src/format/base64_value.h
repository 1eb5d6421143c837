// Base64Value: a Base64 value of a file header (a certificate or a wrapped key) as the synchronous
// reader holds it: the value lines as read, and the bytes they decode to.
#ifndef KVARCHIV_FORMAT_BASE64_VALUE_H_
#define KVARCHIV_FORMAT_BASE64_VALUE_H_

#include <cstdint>

#include "base/binary_data.h"

namespace kv {

class Base64Value {
 public:
  Base64Value() = default;
  Base64Value(const Base64Value&) = delete;
  Base64Value& operator=(const Base64Value&) = delete;

  // Replaces the value with a copy of text and its bytes from the lenient decoder (certificates).
  // 1; an empty text leaves the holder empty; a text the decoder refuses is kept, with no bytes.
  // 0 with 0xC0ED0010 for a null text, with message 55 and 0xC0ED0060 when memory runs out.
  int Fill(const char* text);
  // Fill, then the bytes are reversed: wrapped keys are stored big-endian, and CryptoAPI takes
  // them least significant byte first.
  int FillReversed(const char* text);

  // The value lines as read, with their leading spaces and line ends; null when empty.
  const char* Text() const;
  // The decoded bytes, or null.
  const uint8_t* Bytes() const { return bytes_.Data(); }
  // Number of decoded bytes.
  uint32_t Length() const { return bytes_.Length(); }
  // Replaces the content of out with the decoded bytes.
  void CopyTo(BinaryData& out) const { out.Assign(bytes_.Data(), bytes_.Length()); }

 private:
  // Wiped on release like the bytes: the text of a wrapped key is the key in another form.
  BinaryData text_;
  BinaryData bytes_;
};

}  // namespace kv

#endif  // KVARCHIV_FORMAT_BASE64_VALUE_H_
