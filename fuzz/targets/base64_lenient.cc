#include <cstring>

#include "base/binary_data.h"
#include "base/base64.h"
#include "fuzz_targets.h"
#include "text_input.h"

namespace kvfuzz {

// Lenient decoding, through the text decoder with the input's length and in place in a buffer of
// exactly the input's bytes (not zero-terminated).
int FuzzBase64Lenient(const uint8_t* data, size_t size) {
  const std::string text = TextOf(data, size);
  uint32_t n = static_cast<uint32_t>(text.size());
  uint8_t* bytes = kv::DecodeBase64Text(text.c_str(), n);
  delete[] bytes;
  kv::BinaryData buffer(data, static_cast<uint32_t>(size));
  buffer.DecodeBase64InPlace();
  return 0;
}

}  // namespace kvfuzz
