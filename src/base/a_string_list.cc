/*
 * Keeps heap-allocated LocalString holders in the nodes of the base list, which sees them as
 * untyped pointers. The adding paths build and fill a holder first and then pass it to Insert,
 * which links it or deletes it. The splitting and parsing methods reduce their input to a series
 * of such adds and stop at the first that fails, leaving earlier entries in place. Methods hold
 * the list's lock while they call others that lock too, so one thread must be able to take that
 * lock repeatedly.
 */
#include "base/a_string_list.h"

#include <cstring>
#include <new>

namespace kv {

// Inside a destructor the call binds to this class's Clear, even if a derived class overrides it.
// It has to run here, while the elements are still known to be LocalString holders.
AStringList::~AStringList() { Clear(); }

void AStringList::FreeHolder(void* holder) { delete static_cast<LocalString*>(holder); }

int AStringList::Insert(LocalString* holder, bool at_front) {
  Locked hold(*this);
  if (InsertUnique(holder, at_front) != nullptr) return 1;
  delete holder;
  return 0;
}

// The self test comes first because Clear would otherwise destroy the entries about to be copied.
// Both lists stay locked throughout, so the walk over the other's nodes sees one consistent state.
AStringList& AStringList::CopyFrom(AStringList& other) {
  if (&other == this) return *this;
  Locked hold(*this);
  Locked hold_other(other);
  Clear();
  for (Node* node = other.First(); node != nullptr; node = node->next) {
    AddBack(static_cast<LocalString*>(node->element)->Get());
  }
  return *this;
}

int AStringList::AddFront(const char* text) { return AddCopy(text, true); }

int AStringList::AddBack(const char* text) { return AddCopy(text, false); }

int AStringList::AddCopy(const char* text, bool at_front) {
  LocalString* holder = new (std::nothrow) LocalString(text);
  if (holder == nullptr) return 0;
  // A text that could not be copied is a failed add, not an entry without a string.
  if (text != nullptr && holder->Get() == nullptr) {
    delete holder;
    return 0;
  }
  // Called directly, an add copies its text before any lock is taken; only the linking in Insert
  // is locked.
  return Insert(holder, at_front);
}

int AStringList::AddTrimmed(const char* text, uint32_t n, bool at_front, bool skip_empty) {
  LocalString* holder = new (std::nothrow) LocalString();
  if (holder == nullptr) return 0;
  if (!holder->Allocate(n)) {
    delete holder;
    return 0;
  }
  std::memcpy(holder->Buffer(), text, n);
  holder->Trim();
  // The test follows Trim, so a part of blanks counts as empty. Dropping it is a success: a
  // splitter that got 0 here would stop early.
  if (skip_empty && holder->IsEmpty()) {
    delete holder;
    return 1;
  }
  return Insert(holder, at_front);
}

int AStringList::Remove(const char* text) {
  Locked hold(*this);
  LocalString* holder = FindHolder(text);
  if (holder == nullptr) return 0;
  // FindHolder yields the holder, not its node, so a second search finds the node. The lock held
  // over both keeps the entry from disappearing in between.
  FreeHolder(Unlink(FindNode(holder)));
  return 1;
}

int AStringList::Clear() {
  Locked hold(*this);
  Node* chain = DetachAll();
  // Only the holders are freed in this walk. The nodes must outlive it because each next pointer
  // is read after its element is gone; FreeChain takes them afterwards.
  for (Node* node = chain; node != nullptr; node = node->next) FreeHolder(node->element);
  FreeChain(chain);
  return 1;
}

LocalString* AStringList::GetAt(int32_t index) { return static_cast<LocalString*>(ObjectList::GetAt(index)); }

LocalString* AStringList::FindHolder(const char* text) {
  if (text == nullptr) return nullptr;
  Locked hold(*this);
  for (Node* node = First(); node != nullptr; node = node->next) {
    LocalString* holder = static_cast<LocalString*>(node->element);
    // Entries added from a null text have no string, and strcmp must not see them.
    if (holder->Get() != nullptr && std::strcmp(holder->Get(), text) == 0) return holder;
  }
  return nullptr;
}

int AStringList::IndexOf(const char* text) {
  if (text == nullptr) return -1;
  Locked hold(*this);
  int index = 0;
  // Entries without a string never match but still advance the index, so the result fits GetAt and
  // RemoveAt.
  for (Node* node = First(); node != nullptr; node = node->next, ++index) {
    const char* entry = static_cast<LocalString*>(node->element)->Get();
    if (entry != nullptr && std::strcmp(entry, text) == 0) return index;
  }
  return -1;
}

int AStringList::SplitByText(const LocalString& text, const LocalString& separator) {
  Locked hold(*this);
  const char* rest = text.Get();
  if (rest == nullptr) return AddBack(nullptr);
  const char* sep = separator.Get();
  size_t sep_length = sep != nullptr ? std::strlen(sep) : 0;
  // An empty separator occurs everywhere and would never let the text shrink.
  if (sep_length != 0) {
    for (const char* hit = std::strstr(rest, sep); hit != nullptr; hit = std::strstr(rest, sep)) {
      if (!AddTrimmed(rest, static_cast<uint32_t>(hit - rest), false, true)) return 0;
      rest = hit + sep_length;
    }
  }
  // What follows the last separator is added even when empty: "a,,b," split at "," gives "a", "b"
  // and "", the empty part in the middle being dropped.
  return AddTrimmed(rest, static_cast<uint32_t>(std::strlen(rest)), false, false);
}

int AStringList::SplitByChar(const LocalString& text, char c) {
  Locked hold(*this);
  const char* s = text.Get();
  if (s == nullptr) return AddFront(nullptr);
  // Working from the end with AddFront leaves the parts in their order in the text.
  uint32_t end = text.Length();
  // The index is tested before it is decremented, so the unsigned count stops after position 0.
  // For "a,b" end is 3; the comma at 1 adds one character from position 2, end becomes 1, and "a"
  // is left for the final add.
  for (uint32_t i = end; i-- > 0;) {
    if (s[i] != c) continue;
    if (!AddTrimmed(s + i + 1, end - i - 1, true, true)) return 0;
    end = i;
  }
  // The part added last is the first of the text, so that is the one kept when empty: ",a" gives
  // "" and "a", while "a," gives just "a". Entries already in the list end up behind the new
  // parts.
  return AddTrimmed(s, end, true, false);
}

int AStringList::ParseQuotedList(const char* text) {
  if (text == nullptr || text[0] == 0) return 0;
  Locked hold(*this);
  char token[kMaxTokenLength + 1];
  uint32_t n = 0;
  bool quoted = false;
  for (const char* p = text; *p != 0; ++p) {
    if (*p == '"') {
      // A closing quote adds the token even with n at 0, which is how "" yields an empty entry. An
      // opening quote leaves collected characters alone, so ab"c d" becomes the single token abc
      // d.
      if (quoted) {
        token[n] = 0;
        if (!AddBack(token)) return 0;
        n = 0;
      }
      quoted = !quoted;
      continue;
    }
    if (*p == ' ' && !quoted) {
      if (n != 0) {
        token[n] = 0;
        if (!AddBack(token)) return 0;
        n = 0;
      }
      continue;
    }
    // The token buffer is fixed: a longer token is refused rather than cut or overrun.
    if (n == kMaxTokenLength) {
      SetLastError(ERROR_BUFFER_OVERFLOW);
      return 0;
    }
    token[n++] = *p;
  }
  // Adds a token ended by the end of the text, including one whose closing quote never came.
  if (n != 0) {
    token[n] = 0;
    if (!AddBack(token)) return 0;
  }
  return 1;
}

int AStringList::Join(LocalString& out, const char* separator) {
  Locked hold(*this);
  size_t sep_length = separator != nullptr ? std::strlen(separator) : 0;
  int appended = 0;
  for (Node* node = First(); node != nullptr; node = node->next) {
    const LocalString* entry = static_cast<LocalString*>(node->element);
    if (entry->IsEmpty()) continue;
    // Append leaves out unchanged when memory runs out: the length tells.
    size_t expected = out.Length() + entry->Length();
    // The separator depends on entries appended by this call, not on what out held before. With
    // out "x", entries "a", "" and "b" and separator ", ", the result is "xa, b".
    if (appended && separator != nullptr) {
      out.Append(separator);
      expected += sep_length;
    }
    out.Append(*entry);
    if (out.Length() != expected) return 0;
    appended = 1;
  }
  return appended;
}

int AStringList::JoinToBuffer(BinaryData& out) {
  Locked hold(*this);
  int appended = 0;
  for (Node* node = First(); node != nullptr; node = node->next) {
    const LocalString* entry = static_cast<LocalString*>(node->element);
    if (entry->IsEmpty()) continue;
    uint32_t expected = out.Length() + entry->Length();
    // Append leaves its terminator outside the counted length, so the next entry overwrites it and
    // the texts lie back to back: "ab" and "c" give four bytes with the final zero.
    out.Append(entry->Get());
    if (out.Length() != expected) return 0;
    appended = 1;
  }
  static constexpr uint8_t kZero = 0;
  // AppendBytes empties out when it fails, so nothing joined so far remains in that case.
  if (!out.AppendBytes(&kZero, 1)) return 0;
  return appended;
}

int AStringList::RemoveAt(int32_t index) {
  Locked hold(*this);
  Node* node = NodeAt(index);
  if (node == nullptr) return 0;
  // The list owns its holders: one that leaves the list is freed, as Remove does.
  FreeHolder(Unlink(node));
  return 1;
}

}  // namespace kv
