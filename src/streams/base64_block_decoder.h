// Base64BlockDecoder: 32 characters of Base64 text into 24 bytes at once with the processor's
// vector instructions, for the bulk of an armoured body; the scalar code does everything else.
#ifndef KVARCHIV_STREAMS_BASE64_BLOCK_DECODER_H_
#define KVARCHIV_STREAMS_BASE64_BLOCK_DECODER_H_

#include <cstdint>

namespace kv {

// Characters taken and bytes made by one block.
constexpr uint32_t kBlockChars = 32;
constexpr uint32_t kBlockBytes = 24;
// Bytes written at out by a block: the made bytes and scratch after them.
constexpr uint32_t kBlockStore = 32;

// Whether this processor can decode blocks (AVX2).
bool HasBase64BlockDecoder();

// Decodes in[0..32) when all 32 are characters of the alphabet ("=" is not) into out[0..24) and
// returns true; writes kBlockStore bytes at out. false with nothing written when a character is
// not of the alphabet. Call only when HasBase64BlockDecoder() is true.
bool DecodeBase64Block(const uint8_t* in, uint8_t* out);

}  // namespace kv

#endif  // KVARCHIV_STREAMS_BASE64_BLOCK_DECODER_H_
