// Progress as a whole percentage, for the encoder's and the streaming decoder's status reports.
#ifndef KVARCHIV_BASE_PERCENT_H_
#define KVARCHIV_BASE_PERCENT_H_

#include <cstdint>

namespace kv {

// 0 to 100: 100 when whole is 0; part / (whole / 100) above a whole of 100, else
// part * 100 / whole; capped at 100. Percent(150, 1000) is 15.
inline int Percent(uint64_t part, uint64_t whole) {
  // Both formulas reach 100 once part reaches whole; answering then keeps part * 100 from wrapping.
  if (whole == 0 || part >= whole) return 100;
  const uint64_t q = whole > 100 ? part / (whole / 100) : part * 100 / whole;
  return q < 100 ? static_cast<int>(q) : 100;
}

}  // namespace kv

#endif  // KVARCHIV_BASE_PERCENT_H_
