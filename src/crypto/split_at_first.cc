#include "crypto/split_at_first.h"

#include <cstring>
#include <utility>

namespace kv {

BOOL SplitAtFirst(const char* text, LocalString& before, LocalString& after, char separator) {
  if (text == nullptr) return FALSE;
  const char* at = std::strchr(text, separator);
  if (at == nullptr || separator == '\0') return FALSE;
  LocalString head;
  LocalString tail(at + 1);
  // AssignLimited copies the whole text for a limit of 0, so an empty head is made apart.
  const int copied =
      at == text ? head.AssignLimited("", 0) : head.AssignLimited(text, static_cast<unsigned>(at - text));
  if (!copied || tail.Get() == nullptr) return FALSE;
  head.Trim();
  tail.Trim();
  before = std::move(head);
  after = std::move(tail);
  return TRUE;
}

}  // namespace kv
