// UTF-8 (the tool's text) to the wide strings of the Windows interfaces and back.
#ifndef KVARCHIV_TOOL_UTF8_PATH_H_
#define KVARCHIV_TOOL_UTF8_PATH_H_

#include <string>

namespace kvtool {

std::wstring Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::wstring& text);

}  // namespace kvtool

#endif  // KVARCHIV_TOOL_UTF8_PATH_H_
