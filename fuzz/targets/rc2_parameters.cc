/*
 * Hands the raw bytes and their length to the RC2 parameter parser, adding no terminating zero.
 */
#include "base/binary_data.h"
#include "asn1/rc2_parameters.h"
#include "fuzz_targets.h"

namespace kvfuzz {

int FuzzRc2Parameters(const uint8_t* data, size_t size) {
  kv::BinaryData iv;
  uint32_t effectiveBits = 0;
  kv::ParseRc2Parameters(data, static_cast<uint32_t>(size), iv, effectiveBits);
  return 0;
}

}  // namespace kvfuzz
