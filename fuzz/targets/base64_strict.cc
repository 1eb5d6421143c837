#include "base/binary_data.h"
#include "fuzz_targets.h"
#include "text_input.h"

namespace kvfuzz {

// Strict decoding of a whole value, as the header fields are read.
int FuzzBase64Strict(const uint8_t* data, size_t size) {
  const std::string text = TextOf(data, size);
  kv::BinaryData out;
  out.FromBase64(text.c_str());
  return 0;
}

}  // namespace kvfuzz
