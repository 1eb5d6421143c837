/*
 * Parses the input as recipient text into issuer and serial; no length is passed, only
 * zero-terminated text.
 */
#include "base/binary_data.h"
#include "crypto/recipient_id.h"
#include "fuzz_targets.h"
#include "text_input.h"

namespace kvfuzz {

int FuzzRecipientId(const uint8_t* data, size_t size) {
  const std::string text = TextOf(data, size);
  kv::BinaryData issuer, serial;
  kv::ParseRecipientId(text.c_str(), issuer, serial);
  return 0;
}

}  // namespace kvfuzz
