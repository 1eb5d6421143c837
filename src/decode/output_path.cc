#include "decode/output_path.h"

#include <cstddef>

#include "base/win.h"

namespace kv {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Whether the count characters at text are a component that must not reach the disk.
bool IsDropped(const char* text, size_t count) {
  return count == 0 || (count == 1 && text[0] == '.') || (count == 2 && text[0] == '.' && text[1] == '.');
}

}  // namespace

void ReplaceControlCharacters(char* text) {
  for (char* p = text; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7F) *p = '_';
  }
}

int SplitStoredName(const char* stored, LocalString& folder, LocalString& name) {
  folder.Assign("");
  name.Assign("");
  if (stored == nullptr) return 0;
  const char* p = stored;
  if (IsLetter(p[0]) && p[1] == ':') p += 2;
  // The file name is what follows the last separator; a name that ends in a folder names no file.
  const char* last = p;
  for (const char* q = p; *q != '\0'; ++q) {
    if (IsSeparator(*q)) last = q + 1;
  }
  size_t nameLength = 0;
  while (last[nameLength] != '\0') ++nameLength;
  if (IsDropped(last, nameLength)) return 0;
  const char separator[2] = {kPathSeparator, '\0'};
  while (p < last) {
    const char* end = p;
    while (end < last && !IsSeparator(*end)) ++end;
    const size_t count = static_cast<size_t>(end - p);
    if (!IsDropped(p, count)) {
      LocalString component;
      component.AssignLimited(p, static_cast<unsigned>(count));
      if (component.Get() != nullptr) ReplaceControlCharacters(component.Buffer());
      folder.Append(component);
      folder.Append(separator);
    }
    p = end + 1;
  }
  name.Assign(last);
  if (name.Get() != nullptr) ReplaceControlCharacters(name.Buffer());
  if (folder.Get() == nullptr || name.Get() == nullptr) {
    folder.Assign("");
    name.Assign("");
    return 0;
  }
  return 1;
}

}  // namespace kv
