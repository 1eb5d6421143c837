/*
 * Each conversion calls the system twice, first without an output buffer to learn the length, then
 * to fill a string of that size. Empty input and a failed first call both give an empty string.
 */
#include "utf8_path.h"

#include "kvarchiv/platform.h"

namespace kvtool {

std::wstring Utf8ToWide(const std::string& text) {
  // The system call treats a length of zero as an error.
  if (text.empty()) return std::wstring();
  int count = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (count <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(count), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), count);
  return wide;
}

std::string WideToUtf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  // With an explicit length the count includes no terminator, so the string gets no trailing null.
  int count = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  if (count <= 0) return std::string();
  std::string narrow(static_cast<size_t>(count), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), count, nullptr, nullptr);
  return narrow;
}

}  // namespace kvtool
