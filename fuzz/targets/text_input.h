// The input as a zero-terminated text: the text decoders stop at a zero as the readers do.
#ifndef KVARCHIV_FUZZ_TARGETS_TEXT_INPUT_H_
#define KVARCHIV_FUZZ_TARGETS_TEXT_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace kvfuzz {

inline std::string TextOf(const uint8_t* data, size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

}  // namespace kvfuzz

#endif  // KVARCHIV_FUZZ_TARGETS_TEXT_INPUT_H_
