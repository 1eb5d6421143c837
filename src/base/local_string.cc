/*
 * Implements a text holder that owns at most one zero-terminated block from the local heap. The
 * pointer is null when there is no text, which differs from an empty text, and a failed allocation
 * shows up as null too. Apart from Allocate's, new contents are built in a fresh block that then
 * replaces the old one, while the editing methods change the characters in place. No length is
 * stored, so it is measured up to the first zero byte on each use.
 */
#include "base/local_string.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/win.h"

namespace kv {

namespace {

// Zero-filled block of n + 1 chars from the local heap, or null.
char* AllocText(size_t n) { return static_cast<char*>(LocalAlloc(LMEM_ZEROINIT, n + 1)); }

// Copy of n chars of text, zero-terminated, or null.
char* CopyText(const char* text, size_t n) {
  char* block = AllocText(n);
  if (block != nullptr) std::memcpy(block, text, n);
  return block;
}

// The text in the ANSI code page, or null when it cannot be converted.
char* ConvertWide(const wchar_t* text) {
  if (text == nullptr) return nullptr;
  // With -1 as the input length the returned size already includes the terminator, so nothing is
  // added to it for the allocation.
  int size = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return nullptr;
  char* block = static_cast<char*>(LocalAlloc(LMEM_ZEROINIT, static_cast<size_t>(size)));
  if (block == nullptr) return nullptr;
  if (WideCharToMultiByte(CP_ACP, 0, text, -1, block, size, nullptr, nullptr) == 0) {
    LocalFree(block);
    return nullptr;
  }
  return block;
}

}  // namespace

LocalString::LocalString() : text_(nullptr) {}

LocalString::LocalString(const char* text) : text_(nullptr) { Assign(text); }

LocalString::LocalString(const wchar_t* text) : text_(ConvertWide(text)) {}

LocalString::LocalString(const LocalString& other) : text_(nullptr) { Assign(other.text_); }

// The source gives up its pointer, so only one destructor frees the block.
LocalString::LocalString(LocalString&& other) noexcept : text_(other.text_) { other.text_ = nullptr; }

LocalString& LocalString::operator=(const LocalString& other) {
  Assign(other);
  return *this;
}

LocalString& LocalString::operator=(LocalString&& other) noexcept {
  // Moving a string onto itself would otherwise free the text and then lose it.
  if (this != &other) {
    Release();
    text_ = other.text_;
    other.text_ = nullptr;
  }
  return *this;
}

LocalString::~LocalString() { Release(); }

void LocalString::Assign(const char* text) {
  // Copied before the old block goes, so a text that lies in it stays readable.
  char* copy = text != nullptr ? CopyText(text, std::strlen(text)) : nullptr;
  Release();
  text_ = copy;
}

void LocalString::Assign(const wchar_t* text) {
  Release();
  text_ = ConvertWide(text);
}

void LocalString::Assign(const LocalString& other) {
  if (this != &other) Assign(other.text_);
}

// A max of 0 takes the whole text; "abcdef" with max 3 gives "abc". Null leaves the old text in
// place, but a failed allocation drops it.
int LocalString::AssignLimited(const char* text, unsigned max) {
  if (text == nullptr) return 0;
  size_t limit = max != 0 ? max : std::strlen(text);
  char* block = AllocText(limit);
  // strncpy writes no terminator when it fills the limit; the extra zeroed char of the block
  // provides it.
  if (block != nullptr) std::strncpy(block, text, limit);
  Release();
  text_ = block;
  return block != nullptr ? 1 : 0;
}

// Appending to a null string works, as its length counts as 0. Appending the object to itself does
// nothing, and without memory the text stays as it was.
void LocalString::Append(const LocalString& other) {
  if (this == &other || other.text_ == nullptr) return;
  size_t mine = Length();
  size_t theirs = other.Length();
  char* block = AllocText(mine + theirs);
  if (block == nullptr) return;
  if (text_ != nullptr) std::memcpy(block, text_, mine);
  std::memcpy(block + mine, other.text_, theirs);
  Release();
  text_ = block;
}

void LocalString::Append(const char* text) {
  if (text == nullptr) return;
  // The temporary copy is a separate object, so a pointer into this string's own text can be
  // appended as well.
  LocalString other(text);
  Append(other);
}

// The old text is gone even when this fails. The new block is all zeros, so Length() is 0 until
// characters are written into it.
int LocalString::Allocate(unsigned n) {
  Release();
  text_ = AllocText(n);
  return text_ != nullptr ? 1 : 0;
}

// Clears up to the first zero byte and keeps the block, so the string becomes empty rather than
// null.
void LocalString::ZeroFill() {
  if (text_ != nullptr) std::memset(text_, 0, std::strlen(text_));
}

unsigned LocalString::Length() const { return text_ != nullptr ? static_cast<unsigned>(std::strlen(text_)) : 0; }

int LocalString::IsEmpty() const { return text_ == nullptr || text_[0] == 0 ? 1 : 0; }

void LocalString::Release() {
  if (text_ != nullptr) LocalFree(text_);
  text_ = nullptr;
}

LocalString LocalString::Left(unsigned n) const {
  LocalString result;
  // A null string has length 0 and so always takes this branch, which keeps the copy below from
  // reading through null.
  if (n >= Length()) {
    result.Assign(text_);
  } else {
    result.text_ = CopyText(text_, n);
  }
  return result;
}

LocalString LocalString::Right(unsigned n) const {
  LocalString result;
  unsigned length = Length();
  if (n < length) {
    result.text_ = CopyText(text_ + (length - n), n);
  } else {
    result.Assign(text_);
  }
  return result;
}

// A start at or past the end gives a null string. "abcdef" with pos 4 and count 10 gives "ef".
LocalString LocalString::Mid(unsigned pos, unsigned count) const {
  if (pos == 0) return Left(count);
  LocalString result;
  unsigned length = Length();
  if (text_ == nullptr || pos >= length) return result;
  // Compared by subtraction because pos + count could wrap; pos is below length here.
  if (count > length - pos) count = length - pos;
  result.text_ = CopyText(text_ + pos, count);
  return result;
}

// Searching for the zero character finds the terminator, so the result is then the length.
int LocalString::Find(char c) const {
  if (text_ == nullptr) return -1;
  const char* hit = std::strchr(text_, c);
  return hit != nullptr ? static_cast<int>(hit - text_) : -1;
}

int LocalString::ReverseFind(char c) const {
  if (text_ == nullptr) return -1;
  const char* hit = std::strrchr(text_, c);
  return hit != nullptr ? static_cast<int>(hit - text_) : -1;
}

int LocalString::FindText(const char* pattern) const {
  if (text_ == nullptr || pattern == nullptr) return -1;
  const char* hit = std::strstr(text_, pattern);
  return hit != nullptr ? static_cast<int>(hit - text_) : -1;
}

// Searches lower-case copies, leaving this text unchanged. Lowering keeps every character's
// position, so the index also holds for the original. A copy that finds no memory gives -1, the
// same as no match.
int LocalString::FindTextNoCase(const char* pattern) const {
  if (IsEmpty() || pattern == nullptr) return -1;
  LocalString text(*this);
  LocalString lower_pattern(pattern);
  text.MakeLower();
  lower_pattern.MakeLower();
  return text.FindText(lower_pattern.text_);
}

// Null sorts before any text, even an empty one, and equals only null.
int LocalString::CompareNoCase(const char* text) const {
  if (text == nullptr) return text_ != nullptr ? 1 : 0;
  if (text_ == nullptr) return -1;
  return _stricmp(text_, text);
}

void LocalString::MakeLower() {
  if (text_ != nullptr) _strlwr_s(text_, std::strlen(text_) + 1);
}

void LocalString::Trim() {
  if (IsEmpty()) return;
  size_t length = std::strlen(text_);
  while (length > 0 && std::isspace(static_cast<unsigned char>(text_[length - 1]))) text_[--length] = 0;
  size_t lead = 0;
  while (lead < length && std::isspace(static_cast<unsigned char>(text_[lead]))) ++lead;
  // The extra 1 moves the terminator along: "  ab " is first cut to "  ab", then 3 bytes move to
  // the front. A text of blanks only was already emptied by the first loop, so lead is 0.
  if (lead != 0) std::memmove(text_, text_ + lead, length - lead + 1);
}

void LocalString::RemoveChar(char c) {
  if (text_ == nullptr || c == 0) return;
  size_t kept = 0;
  for (size_t i = 0; text_[i] != 0; ++i) {
    // kept never passes i, so no character is overwritten before it is read. Removing '-' from
    // "a-b-c" leaves "abc" followed by two old characters, which the memset clears.
    if (text_[i] != c) text_[kept++] = text_[i];
  }
  // The vacated tail is zeroed, as moving the terminator left over each removed character does.
  std::memset(text_ + kept, 0, std::strlen(text_ + kept));
}

unsigned LocalString::BackslashesToSlashes() {
  if (text_ == nullptr) return 0;
  unsigned replaced = 0;
  for (char* p = text_; *p != 0; ++p) {
    if (*p == '\\') {
      *p = '/';
      ++replaced;
    }
  }
  return replaced;
}

// An empty or null string returns 0 and leaves value untouched; a number out of range returns 0
// with value set to the nearest limit.
int LocalString::ToInt(int& value) const {
  if (IsEmpty()) return 0;
  // strtol sets errno only on an error, so an ERANGE left by an earlier call would look like a
  // failure here.
  errno = 0;
  long parsed = std::strtol(text_, nullptr, 10);
  // The value is a 32-bit long on the system's home platform: anything beyond is a range error.
  if (errno == ERANGE || parsed > INT_MAX || parsed < INT_MIN) {
    value = parsed > 0 ? INT_MAX : INT_MIN;
    return 0;
  }
  value = static_cast<int>(parsed);
  return 1;
}

}  // namespace kv
