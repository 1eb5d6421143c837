#include "streams/base64_block_decoder.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kv {

#if defined(__x86_64__)

bool HasBase64BlockDecoder() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

// Classification by nibbles: a character is of the alphabet when the bits its low nibble selects
// in kLow and its high nibble selects in kHigh have nothing in common; its value is the character
// plus the offset its high nibble selects ("/" has one of its own).
__attribute__((target("avx2"))) bool DecodeBase64Block(const uint8_t* in, uint8_t* out) {
  const __m256i kLow =
      _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A,
                       0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m256i kHigh =
      _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
                       0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  const __m256i kOffset = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4, -65,
                                           -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i kSlash = _mm256_set1_epi8(0x2F);
  const __m256i chars = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
  // Masked with 0x2F: the shuffle index keeps its nibble and never has its zeroing bit set.
  const __m256i high = _mm256_and_si256(_mm256_srli_epi32(chars, 4), kSlash);
  const __m256i low = _mm256_and_si256(chars, kSlash);
  const __m256i class_low = _mm256_shuffle_epi8(kLow, low);
  const __m256i class_high = _mm256_shuffle_epi8(kHigh, high);
  if (!_mm256_testz_si256(class_low, class_high)) return false;
  const __m256i is_slash = _mm256_cmpeq_epi8(chars, kSlash);
  const __m256i values = _mm256_add_epi8(chars, _mm256_shuffle_epi8(kOffset, _mm256_add_epi8(is_slash, high)));
  // 6-bit values to 12 bits per pair, to 24 bits per group of four, then the three bytes of each
  // group in order, twelve per lane, both lanes side by side.
  const __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
  const __m256i groups = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
  const __m256i ordered =
      _mm256_shuffle_epi8(groups, _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6,
                                                   5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
  const __m256i packed = _mm256_permutevar8x32_epi32(ordered, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), packed);
  return true;
}

#else

bool HasBase64BlockDecoder() { return false; }
bool DecodeBase64Block(const uint8_t*, uint8_t*) { return false; }

#endif

}  // namespace kv
