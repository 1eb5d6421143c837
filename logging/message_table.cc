// The logger's table of message texts, made from the list in kvlog64_messages.h. A number may be
// logged at several sites; its text covers all of them.
#include "message_table.h"

#include <algorithm>
#include <iterator>

#include "kvlog64_messages.h"

namespace kvlog {

const char kUnknownMessageText[] = "unlisted message";

namespace {

struct Entry {
  unsigned number;
  const char* text;
};

// Sorted by number (as the list is), for the binary search below.
constexpr Entry kMessages[] = {
#define KVLOG_MESSAGE_ENTRY(name, number, text) {number, text},
    KVLOG_MESSAGES(KVLOG_MESSAGE_ENTRY)
#undef KVLOG_MESSAGE_ENTRY
};

constexpr bool IsSorted() {
  for (std::size_t i = 1; i < std::size(kMessages); ++i)
    if (kMessages[i - 1].number >= kMessages[i].number) return false;
  return true;
}
static_assert(IsSorted(), "message table must be sorted by number, without repeats");

}  // namespace

const char* MessageText(unsigned message) {
  auto it = std::lower_bound(std::begin(kMessages), std::end(kMessages), message,
                             [](const Entry& e, unsigned n) { return e.number < n; });
  return (it != std::end(kMessages) && it->number == message) ? it->text : kUnknownMessageText;
}

}  // namespace kvlog
