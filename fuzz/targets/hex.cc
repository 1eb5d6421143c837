/*
 * Decodes the input as zero-terminated hex text; the decoder's result is deliberately not checked.
 */
#include "base/binary_data.h"
#include "fuzz_targets.h"
#include "text_input.h"

namespace kvfuzz {

int FuzzHex(const uint8_t* data, size_t size) {
  const std::string text = TextOf(data, size);
  kv::BinaryData out;
  out.FromHex(text.c_str());
  return 0;
}

}  // namespace kvfuzz
