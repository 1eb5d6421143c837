/*
 * Keeps each text in one zero-terminated block from LocalAlloc and gives it back with LocalFree.
 * Copying, cutting and growing build a fresh block through AllocWide or CopyWide, so no two
 * holders share one; only moves hand a block over. The appending methods fill the new block before
 * they release the old one, so the text survives when memory runs out. Only the pointer is stored,
 * so Length scans the text on each call.
 */
#include <cerrno>
#include <climits>
#include <cstring>
#include <cwchar>

#include "base/local_string.h"
#include "base/win.h"

namespace kv {

namespace {

// The one provider name that is replaced by the enhanced provider when a certificate names it.
constexpr wchar_t kBaseProviderName[] = L"Microsoft Base Cryptographic Provider v1.0";

// Zero-filled block of n + 1 wide characters from the local heap, or null.
wchar_t* AllocWide(size_t n) { return static_cast<wchar_t*>(LocalAlloc(LMEM_ZEROINIT, (n + 1) * sizeof(wchar_t))); }

// Copy of n wide characters of text, zero-terminated, or null.
wchar_t* CopyWide(const wchar_t* text, size_t n) {
  wchar_t* block = AllocWide(n);
  if (block != nullptr) std::wmemcpy(block, text, n);
  return block;
}

}  // namespace

LocalWideString::LocalWideString() : text_(nullptr) {}

LocalWideString::LocalWideString(const char* text) : text_(nullptr) {
  if (text == nullptr) return;
  // room counts the terminating zero, and the source length of -1 makes the conversion write it
  // too. The API takes sizes as int, hence the limit.
  size_t room = std::strlen(text) + 1;
  if (room > INT_MAX) return;
  text_ = AllocWide(room - 1);
  if (text_ == nullptr) return;
  // A narrow text never needs more wide characters than it has bytes.
  if (MultiByteToWideChar(CP_ACP, 0, text, -1, text_, static_cast<int>(room)) == 0) Release();
}

LocalWideString::LocalWideString(const wchar_t* text)
    : text_(text != nullptr ? CopyWide(text, std::wcslen(text)) : nullptr) {}

LocalWideString::LocalWideString(const LocalWideString& other) : LocalWideString(other.text_) {}

LocalWideString::LocalWideString(LocalWideString&& other) noexcept : text_(other.text_) { other.text_ = nullptr; }

LocalWideString& LocalWideString::operator=(const LocalWideString& other) {
  Assign(other);
  return *this;
}

LocalWideString& LocalWideString::operator=(LocalWideString&& other) noexcept {
  if (this != &other) {
    // Without the self check above, a self-move would free the very block it is about to take.
    Release();
    text_ = other.text_;
    other.text_ = nullptr;
  }
  return *this;
}

LocalWideString::~LocalWideString() { Release(); }

void LocalWideString::Assign(const wchar_t* text) {
  // Through a copy, so a text that lies in the current block stays readable.
  LocalWideString copy(text);
  Assign(copy);
}

void LocalWideString::Assign(const LocalWideString& other) {
  if (this == &other) return;
  // The old text goes before the copy is made, so a failed copy leaves the holder null, unlike a
  // failed Append.
  Release();
  if (other.text_ != nullptr) text_ = CopyWide(other.text_, std::wcslen(other.text_));
}

void LocalWideString::Append(const LocalWideString& other) {
  if (this == &other || other.text_ == nullptr) return;
  size_t mine = Length();
  size_t theirs = other.Length();
  wchar_t* block = AllocWide(mine + theirs);
  if (block == nullptr) return;
  if (text_ != nullptr) std::wmemcpy(block, text_, mine);
  std::wmemcpy(block + mine, other.text_, theirs);
  Release();
  text_ = block;
}

void LocalWideString::Append(const wchar_t* text) {
  if (text == nullptr) return;
  // If this copy cannot be made it is null, and the other overload then changes nothing.
  LocalWideString other(text);
  Append(other);
}

int LocalWideString::Allocate(unsigned n) {
  Release();
  text_ = AllocWide(n);
  return text_ != nullptr ? 1 : 0;
}

unsigned LocalWideString::Length() const { return text_ != nullptr ? static_cast<unsigned>(std::wcslen(text_)) : 0; }

int LocalWideString::IsEmpty() const { return text_ == nullptr || text_[0] == 0 ? 1 : 0; }

void LocalWideString::Release() {
  if (text_ != nullptr) LocalFree(text_);
  text_ = nullptr;
}

LocalWideString LocalWideString::Left(unsigned n) const {
  LocalWideString result;
  // A null holder has length 0 and takes this branch for any n, so CopyWide never reads a null
  // text.
  if (n >= Length()) {
    result.Assign(*this);
  } else {
    result.text_ = CopyWide(text_, n);
  }
  return result;
}

LocalWideString LocalWideString::Right(unsigned n) const {
  LocalWideString result;
  unsigned length = Length();
  if (n < length) {
    // For "abcd" and n = 1 this copies from index 3. With n = 0 the result is an empty text, not
    // null.
    result.text_ = CopyWide(text_ + (length - n), n);
  } else {
    result.Assign(*this);
  }
  return result;
}

int LocalWideString::ToInt(int& value) const {
  if (IsEmpty()) return 0;
  // wcstol sets errno only on failure, so an older ERANGE has to be cleared first.
  errno = 0;
  wchar_t* end = nullptr;
  long parsed = std::wcstol(text_, &end, 10);
  // The value is a 32-bit long on the system's home platform: anything beyond is a range error.
  bool range_error = errno == ERANGE || parsed > INT_MAX || parsed < INT_MIN;
  if (range_error) parsed = parsed > 0 ? INT_MAX : INT_MIN;
  value = static_cast<int>(parsed);
  // A zero counts only if parsing reached the end: "0" succeeds, "0x" and "abc" fail, while "12ab"
  // gives 12 with success.
  if (value == 0) return end != nullptr && *end == 0 ? 1 : 0;
  // The limits can be genuine: "2147483647" succeeds, while "2147483648" is clamped to the same
  // value and fails.
  if (value == INT_MAX || value == INT_MIN) return range_error ? 0 : 1;
  return 1;
}

void LocalWideString::AppendPath(const wchar_t* text) {
  if (text == nullptr) return;
  if (text_ == nullptr) {
    Assign(text);
    return;
  }
  size_t mine = Length();
  bool ends_with_separator = mine != 0 && text_[mine - 1] == kWidePathSeparator;
  bool starts_with_separator = text[0] == kWidePathSeparator;
  if (ends_with_separator && starts_with_separator) ++text;
  bool insert = !ends_with_separator && !starts_with_separator;
  size_t theirs = std::wcslen(text);
  wchar_t* block = AllocWide(mine + (insert ? 1 : 0) + theirs);
  if (block == nullptr) return;
  std::wmemcpy(block, text_, mine);
  if (insert) block[mine] = kWidePathSeparator;
  std::wmemcpy(block + mine + (insert ? 1 : 0), text, theirs);
  // Freed only now, since text may point into the old block.
  Release();
  text_ = block;
}

int LocalWideString::IsBaseProviderName() const {
  if (text_ == nullptr) return -1;
  return _wcsicmp(text_, kBaseProviderName);
}

}  // namespace kv
