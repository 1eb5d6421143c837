// Splitting a header text at the first occurrence of a separator.
#ifndef KVARCHIV_CRYPTO_SPLIT_AT_FIRST_H_
#define KVARCHIV_CRYPTO_SPLIT_AT_FIRST_H_

#include "base/local_string.h"
#include "base/win.h"

namespace kv {

// Finds the first separator in text. TRUE with before = the text up to it and after = the text
// following it, both trimmed of white space. FALSE with both outputs untouched when the text has
// no separator (or is null), or when memory runs out.
BOOL SplitAtFirst(const char* text, LocalString& before, LocalString& after, char separator);

}  // namespace kv

#endif  // KVARCHIV_CRYPTO_SPLIT_AT_FIRST_H_
