#include "asn1/big_integer.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>

#include <cstring>
#include <memory>

namespace kv {

namespace {

struct BignumDeleter {
  void operator()(BIGNUM* n) const { BN_free(n); }
};
using Bignum = std::unique_ptr<BIGNUM, BignumDeleter>;

bool IsDecimal(const char* text) {
  if (*text == '-') ++text;
  if (*text == '\0') return false;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return false;
  }
  return true;
}

// 2^bits.
Bignum PowerOfTwo(int bits) {
  Bignum power(BN_new());
  if (power && BN_set_bit(power.get(), bits)) return power;
  return nullptr;
}

// The shortest two's-complement form of n, written into octets.
int WriteTwosComplement(BIGNUM* n, BinaryData& octets) {
  Bignum value;
  int count = BN_num_bytes(n);
  if (!BN_is_negative(n)) {
    // A zero still takes one octet; a top bit set needs a sign octet in front.
    if (count == 0 || BN_is_bit_set(n, count * 8 - 1)) ++count;
  } else {
    // -m is written as 2^(8 count) - m, with count large enough for its top bit to be set.
    BN_set_negative(n, 0);
    for (;;) {
      Bignum power = PowerOfTwo(count * 8);
      value.reset(BN_new());
      if (!power || !value || !BN_sub(value.get(), power.get(), n)) return 0;
      if (BN_is_bit_set(value.get(), count * 8 - 1)) break;
      ++count;
    }
    n = value.get();
  }
  if (!octets.SetLength(static_cast<uint32_t>(count))) return 0;
  return BN_bn2binpad(n, octets.Data(), count) == count;
}

int ConvertDecimal(const char* text, BinaryData& octets) {
  if (text == nullptr || !IsDecimal(text)) return 0;
  BIGNUM* parsed = nullptr;
  const int used = BN_dec2bn(&parsed, text);
  Bignum n(parsed);
  if (used <= 0 || static_cast<size_t>(used) != std::strlen(text)) return 0;
  return WriteTwosComplement(n.get(), octets);
}

// Above this many octets 8 x length no longer fits the bit counts BIGNUM takes.
constexpr uint32_t kMaxOctets = 0x0FFFFFFF;

int ConvertOctets(const uint8_t* octets, uint32_t length, BinaryData& text) {
  if ((length > 0 && octets == nullptr) || length > kMaxOctets) return 0;
  Bignum n(BN_new());
  if (!n) return 0;
  if (length > 0) {
    if (BN_bin2bn(octets, static_cast<int>(length), n.get()) == nullptr) return 0;
    // A set top bit makes the value negative: subtract 2^(8 length).
    if ((octets[0] & 0x80) != 0) {
      Bignum power = PowerOfTwo(static_cast<int>(length) * 8);
      if (!power || !BN_sub(n.get(), n.get(), power.get())) return 0;
    }
  }
  char* digits = BN_bn2dec(n.get());
  if (digits == nullptr) return 0;
  const uint32_t count = static_cast<uint32_t>(std::strlen(digits));
  const int ok = text.SetLength(count + 1);
  if (ok) {
    std::memcpy(text.Data(), digits, count + 1);
    text.SetLength(count);
  }
  OPENSSL_free(digits);
  return ok;
}

}  // namespace

int DecimalToOctets(const char* text, BinaryData& octets) {
  // Failures are answered by the result; the library's errors would mislead the next caller.
  ERR_set_mark();
  const int ok = ConvertDecimal(text, octets);
  ERR_pop_to_mark();
  if (!ok) octets.SetLength(0);
  return ok;
}

int OctetsToDecimal(const uint8_t* octets, uint32_t length, BinaryData& text) {
  ERR_set_mark();
  const int ok = ConvertOctets(octets, length, text);
  ERR_pop_to_mark();
  if (!ok) text.SetLength(0);
  return ok;
}

}  // namespace kv
