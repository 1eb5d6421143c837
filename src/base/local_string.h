// LocalString and LocalWideString: single-pointer holders of narrow (ANSI code page) and wide
// text on the local heap. A null holder and an empty text are distinct; nothing here logs or sets
// the last error: an operation that cannot get memory leaves the holder null (or unchanged).
#ifndef KVARCHIV_BASE_LOCAL_STRING_H_
#define KVARCHIV_BASE_LOCAL_STRING_H_

#include <cstdint>

namespace kv {

class LocalString {
 public:
  // Null.
  LocalString();
  // A copy of text; null for a null text.
  explicit LocalString(const char* text);
  // The wide text converted to the ANSI code page; null for a null text or a failed conversion.
  explicit LocalString(const wchar_t* text);
  LocalString(const LocalString& other);
  // Takes the other's block; the other becomes null.
  LocalString(LocalString&& other) noexcept;
  LocalString& operator=(const LocalString& other);
  LocalString& operator=(LocalString&& other) noexcept;
  ~LocalString();

  // The text, or null.
  const char* Get() const { return text_; }
  // Writable text for callers that fill a block sized by Allocate.
  char* Buffer() { return text_; }

  // Replaces the text with a copy of text (null gives null).
  void Assign(const char* text);
  // Replaces the text with the wide text converted to the ANSI code page.
  void Assign(const wchar_t* text);
  // Replaces the text with a copy of the other's; assigning a holder to itself does nothing.
  void Assign(const LocalString& other);
  // Copies at most max characters (max 0: the whole text) into a block of max + 1 characters.
  // 0 for a null text (nothing changes) or when memory runs out (holder null).
  int AssignLimited(const char* text, unsigned max);
  // Appends the other's text; nothing for a null other or the holder itself, or without memory.
  void Append(const LocalString& other);
  // Appends text; nothing for a null text or without memory.
  void Append(const char* text);
  // Replaces the text with n + 1 zero characters for the caller to fill; 0 (holder null) without memory.
  int Allocate(unsigned n);
  // Sets every character of the text to zero; the block stays.
  void ZeroFill();
  // Number of characters; 0 for null.
  unsigned Length() const;
  // 1 for null or an empty text.
  int IsEmpty() const;
  // Frees the text; the holder becomes null.
  void Release();
  // The first n characters (the whole text when n is not below the length).
  LocalString Left(unsigned n) const;
  // The last n characters (the whole text when n is not below the length).
  LocalString Right(unsigned n) const;
  // count characters from pos (cut at the end); pos 0 is Left; null when pos is not below the length.
  LocalString Mid(unsigned pos, unsigned count) const;
  // Position of the first (last) c, -1 when there is none or the holder is null.
  int Find(char c) const;
  int ReverseFind(char c) const;
  // Position of the first occurrence of pattern, -1 when there is none or either is null.
  int FindText(const char* pattern) const;
  // FindText on lower-cased copies; -1 also for an empty text.
  int FindTextNoCase(const char* pattern) const;
  // _stricmp with text (0: equal). A null text gives 1, or 0 for a null holder; a null holder -1.
  int CompareNoCase(const char* text) const;
  // Lower-cases the text in place.
  void MakeLower();
  // Removes leading and trailing white space in place.
  void Trim();
  // Removes every occurrence of c.
  void RemoveChar(char c);
  // Turns every backslash into a slash; returns how many there were.
  unsigned BackslashesToSlashes();
  // Decimal value of the text (strtol); 0 for null or empty text and for a value beyond 32 bits.
  // A text without digits gives 0 with success.
  int ToInt(int& value) const;

  // Text forms, built with the text codecs.
  int SetHexOf(const void* bytes, unsigned count);
  int SetBase64Of(const void* bytes, unsigned count);

 private:
  char* text_;
};

class LocalWideString {
 public:
  // Null.
  LocalWideString();
  // The narrow text converted from the ANSI code page; null for a null text or a failed conversion.
  explicit LocalWideString(const char* text);
  // A copy of text; null for a null text.
  explicit LocalWideString(const wchar_t* text);
  LocalWideString(const LocalWideString& other);
  // Takes the other's block; the other becomes null.
  LocalWideString(LocalWideString&& other) noexcept;
  LocalWideString& operator=(const LocalWideString& other);
  LocalWideString& operator=(LocalWideString&& other) noexcept;
  ~LocalWideString();

  // The text, or null.
  const wchar_t* Get() const { return text_; }
  // Writable text for callers that fill a block sized by Allocate.
  wchar_t* Buffer() { return text_; }

  // Replaces the text with a copy of text (null gives null).
  void Assign(const wchar_t* text);
  // Replaces the text with a copy of the other's; assigning a holder to itself does nothing.
  void Assign(const LocalWideString& other);
  // Appends the other's text; nothing for a null other or the holder itself, or without memory.
  void Append(const LocalWideString& other);
  // Appends text; nothing for a null text or without memory.
  void Append(const wchar_t* text);
  // Replaces the text with n + 1 zero characters for the caller to fill; 0 (holder null) without memory.
  int Allocate(unsigned n);
  // Number of characters; 0 for null.
  unsigned Length() const;
  // 1 for null or an empty text.
  int IsEmpty() const;
  // Frees the text; the holder becomes null.
  void Release();
  // The first (last) n characters (the whole text when n is not below the length).
  LocalWideString Left(unsigned n) const;
  LocalWideString Right(unsigned n) const;
  // Decimal value of the text (wcstol). Fails for null or empty text, for 0 read from a text that
  // is not all digits, and for a value beyond 32 bits; other values succeed despite trailing text.
  int ToInt(int& value) const;
  // Joins a path component with exactly one native separator between the parts.
  void AppendPath(const wchar_t* text);
  // _wcsicmp of the text with the base provider's name (0: equal); -1 for null.
  int IsBaseProviderName() const;

 private:
  wchar_t* text_;
};

}  // namespace kv

#endif  // KVARCHIV_BASE_LOCAL_STRING_H_
