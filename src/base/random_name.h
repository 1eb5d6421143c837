// Unpredictable names for files and folders that must not collide with anyone else's, even in a
// folder shared with other processes: random bits from the cryptographic provider, in hexadecimal.
#ifndef KVARCHIV_BASE_RANDOM_NAME_H_
#define KVARCHIV_BASE_RANDOM_NAME_H_

#include "base/win.h"

namespace kv {

// Hexadecimal digits in a random name part: 64 random bits.
constexpr unsigned kRandomNameDigits = 16;

// Writes kRandomNameDigits upper-case hexadecimal digits and a terminating zero into out, which
// holds at least kRandomNameDigits + 1 characters. 1, or 0 with the provider's last error.
int MakeRandomNamePart(char* out);
int MakeRandomNamePart(wchar_t* out);

}  // namespace kv

#endif  // KVARCHIV_BASE_RANDOM_NAME_H_
