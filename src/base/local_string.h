// LocalString and LocalWideString: single-pointer holders of narrow (ANSI code page) and wide
// text on the local heap. A null holder and an empty text are distinct; nothing here logs or sets
// the last error: an operation that cannot get memory leaves the holder null (or unchanged).
#ifndef KVARCHIV_BASE_LOCAL_STRING_H_
#define KVARCHIV_BASE_LOCAL_STRING_H_

#include <cstdint>

namespace kv {

class LocalString {
 public:
  LocalString();
  explicit LocalString(const char* text);
  explicit LocalString(const wchar_t* text);
  LocalString(const LocalString& other);
  LocalString& operator=(const LocalString& other);
  ~LocalString();

  // The text, or null.
  const char* Get() const { return text_; }
  // Writable text for callers that fill a block sized by Allocate.
  char* Buffer() { return text_; }

  void Assign(const char* text);
  void Assign(const wchar_t* text);
  void Assign(const LocalString& other);
  int AssignLimited(const char* text, unsigned max);
  void Append(const LocalString& other);
  void Append(const char* text);
  int Allocate(unsigned n);
  void ZeroFill();
  unsigned Length() const;
  int IsEmpty() const;
  void Release();
  LocalString Left(unsigned n) const;
  LocalString Right(unsigned n) const;
  LocalString Mid(unsigned pos, unsigned count) const;
  int Find(char c) const;
  int ReverseFind(char c) const;
  int FindText(const char* pattern) const;
  int FindTextNoCase(const char* pattern) const;
  int CompareNoCase(const char* text) const;
  void MakeLower();
  void Trim();
  void RemoveChar(char c);
  unsigned BackslashesToSlashes();
  int ToInt(int& value) const;

  // Text forms, built with the text codecs.
  int SetHexOf(const void* bytes, unsigned count);
  int SetBase64Of(const void* bytes, unsigned count);

 private:
  char* text_;
};

class LocalWideString {
 public:
  LocalWideString();
  explicit LocalWideString(const char* text);
  explicit LocalWideString(const wchar_t* text);
  LocalWideString(const LocalWideString& other);
  LocalWideString& operator=(const LocalWideString& other);
  ~LocalWideString();

  // The text, or null.
  const wchar_t* Get() const { return text_; }
  // Writable text for callers that fill a block sized by Allocate.
  wchar_t* Buffer() { return text_; }

  void Assign(const wchar_t* text);
  void Assign(const LocalWideString& other);
  void Append(const LocalWideString& other);
  void Append(const wchar_t* text);
  int Allocate(unsigned n);
  unsigned Length() const;
  int IsEmpty() const;
  void Release();
  LocalWideString Left(unsigned n) const;
  LocalWideString Right(unsigned n) const;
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
