// Base64BlockEncoder: 24 bytes into 32 characters of Base64 at once with the processor's vector
// instructions, for the bulk of an armoured body; the scalar code does everything else.
#ifndef KVARCHIV_STREAMS_BASE64_BLOCK_ENCODER_H_
#define KVARCHIV_STREAMS_BASE64_BLOCK_ENCODER_H_

#include <cstdint>

namespace kv {

// Bytes taken and characters made by one block, and the bytes it reads (4 past those it takes).
constexpr uint32_t kEncodeBlockBytes = 24;
constexpr uint32_t kEncodeBlockChars = 32;
constexpr uint32_t kEncodeBlockReads = 28;

// Whether this processor can encode blocks (AVX2).
bool HasBase64BlockEncoder();

// Encodes in[0..24) into out[0..32), reading in[0..28). Call only when HasBase64BlockEncoder().
void EncodeBase64Block(const uint8_t* in, uint8_t* out);

}  // namespace kv

#endif  // KVARCHIV_STREAMS_BASE64_BLOCK_ENCODER_H_
