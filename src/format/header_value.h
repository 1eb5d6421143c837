// Value lines of a multi-line header value: the Base64 text of a certificate, a wrapped key, a
// recipient identifier or a signature, continued on lines of one space and 64 characters.
#ifndef KVARCHIV_FORMAT_HEADER_VALUE_H_
#define KVARCHIV_FORMAT_HEADER_VALUE_H_

#include "base/local_string.h"
#include "base/win.h"

namespace kv {

// Characters of the value on one value line.
constexpr unsigned kValueLineChars = 64;

// Appends the value lines of text to out: while more than 64 characters remain, a space, the next
// 64 and CR LF; then the rest, if any, as a last line of the same form. The old block of out is
// wiped before it is freed. FALSE (out unchanged) when memory runs out.
BOOL WrapHeaderValue(LocalString& out, const char* text);

}  // namespace kv

#endif  // KVARCHIV_FORMAT_HEADER_VALUE_H_
