#include "streams/base64_block_encoder.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kv {

#if defined(__x86_64__)

bool HasBase64BlockEncoder() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

__attribute__((target("avx2"))) void EncodeBase64Block(const uint8_t* in, uint8_t* out) {
  // Twelve bytes per lane: bytes 0..11 in the low lane, 12..23 in the high one.
  const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 12));
  const __m256i bytes = _mm256_set_m128i(high, low);
  // Each group b0 b1 b2 into a word of its own as b1 b0 b2 b1, so that each 6-bit value can be
  // moved to its byte by the multiplications below.
  const __m256i words = _mm256_shuffle_epi8(bytes, _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,
                                                                    1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10));
  const __m256i first_third =
      _mm256_mulhi_epu16(_mm256_and_si256(words, _mm256_set1_epi32(0x0FC0FC00)), _mm256_set1_epi32(0x04000040));
  const __m256i second_fourth =
      _mm256_mullo_epi16(_mm256_and_si256(words, _mm256_set1_epi32(0x003F03F0)), _mm256_set1_epi32(0x01000010));
  const __m256i values = _mm256_or_si256(first_third, second_fourth);
  // Values to characters: the range of each value (A-Z, a-z, 0-9, "+", "/") selects the offset
  // added to it.
  __m256i range = _mm256_subs_epu8(values, _mm256_set1_epi8(51));
  const __m256i capital = _mm256_cmpgt_epi8(_mm256_set1_epi8(26), values);
  range = _mm256_or_si256(range, _mm256_and_si256(capital, _mm256_set1_epi8(13)));
  const __m256i kOffsets = _mm256_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                            '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0,
                                            'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                            '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
  const __m256i chars = _mm256_add_epi8(_mm256_shuffle_epi8(kOffsets, range), values);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), chars);
}

#else

bool HasBase64BlockEncoder() { return false; }
void EncodeBase64Block(const uint8_t*, uint8_t*) {}

#endif

}  // namespace kv
