/*
 * Folds a value into header lines by building the whole result in a new block that replaces the
 * old one only once it is complete.
 */
#include "format/header_value.h"

#include <cstring>
#include <utility>

namespace kv {

BOOL WrapHeaderValue(LocalString& out, const char* text) {
  const size_t length = text != nullptr ? std::strlen(text) : 0;
  // Rounds up: 65 characters make 2 lines and add 65 + 6 = 71 bytes.
  const size_t lines = (length + kValueLineChars - 1) / kValueLineChars;
  const size_t kept = out.Length();
  // Each line adds its space and its CR LF.
  const size_t total = kept + length + 3 * lines;
  // The first test catches a sum that wrapped around.
  if (total < kept || total > 0x7FFFFFFF) return FALSE;
  LocalString wrapped;
  if (!wrapped.Allocate(static_cast<unsigned>(total))) return FALSE;
  char* at = wrapped.Buffer();
  if (kept != 0) std::memcpy(at, out.Get(), kept);
  at += kept;
  for (size_t done = 0; done < length; done += kValueLineChars) {
    const size_t take = length - done < kValueLineChars ? length - done : kValueLineChars;
    *at++ = ' ';
    std::memcpy(at, text + done, take);
    at += take;
    *at++ = '\r';
    *at++ = '\n';
  }
  out.ZeroFill();
  out = std::move(wrapped);
  return TRUE;
}

}  // namespace kv
