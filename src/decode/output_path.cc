#include "decode/output_path.h"

#include <cstddef>
#include <cstring>
#include <utility>

#include "base/win.h"

namespace kv {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Whether the count characters at text are a component that must not reach the disk.
bool IsDropped(const char* text, size_t count) {
  return count == 0 || (count == 1 && text[0] == '.') || (count == 2 && text[0] == '.' && text[1] == '.');
}

// Characters no Windows file name holds; ':' would open an alternate data stream.
bool IsForbidden(unsigned char c) { return c < 0x20 || c == 0x7F || std::strchr("<>:\"|?*", c) != nullptr; }

// Whether the count characters at text equal word, ignoring ASCII case.
bool SameNoCase(const char* text, size_t count, const char* word) {
  if (std::strlen(word) != count) return false;
  for (size_t i = 0; i < count; ++i) {
    if (Upper(text[i]) != word[i]) return false;
  }
  return true;
}

// Whether the count characters at text are a superscript digit 1, 2 or 3, as UTF-8 or as a
// single byte of the Windows Latin-1 code page: Windows takes COM1 and COM¹ for the same device.
bool IsSuperscriptDigit(const char* text, size_t count) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  auto digit = [](unsigned char c) { return c == 0xB9 || c == 0xB2 || c == 0xB3; };
  return (count == 1 && digit(p[0])) || (count == 2 && p[0] == 0xC2 && digit(p[1]));
}

// Whether a component names a Windows device: the text before its first dot, trailing spaces
// ignored, is one of the reserved names.
bool IsDeviceName(const char* text) {
  size_t count = 0;
  while (text[count] != '\0' && text[count] != '.') ++count;
  while (count > 0 && text[count - 1] == ' ') --count;
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* device : kDevices) {
    if (SameNoCase(text, count, device)) return true;
  }
  if (count < 4 || !(SameNoCase(text, 3, "COM") || SameNoCase(text, 3, "LPT"))) return false;
  return (count == 4 && text[3] >= '0' && text[3] <= '9') || IsSuperscriptDigit(text + 3, count - 3);
}

}  // namespace

void MakeSafeComponent(LocalString& component) {
  char* text = component.Buffer();
  if (text == nullptr) return;
  size_t length = 0;
  for (; text[length] != '\0'; ++length) {
    if (IsForbidden(static_cast<unsigned char>(text[length]))) text[length] = '_';
  }
  while (length > 0 && (text[length - 1] == '.' || text[length - 1] == ' ')) text[--length] = '\0';
  if (length == 0 || !IsDeviceName(text)) return;
  LocalString prefixed("_");
  prefixed.Append(component);
  if (prefixed.Length() == length + 1) {
    component = std::move(prefixed);
  } else {
    component.Release();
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
      MakeSafeComponent(component);
      if (component.Get() == nullptr) {
        folder.Release();
        break;
      }
      // A component of dots and spaces only is gone now: like "..", it names no folder.
      if (component.Length() != 0) {
        folder.Append(component);
        folder.Append(separator);
      }
    }
    p = end + 1;
  }
  name.Assign(last);
  MakeSafeComponent(name);
  if (folder.Get() == nullptr || name.Get() == nullptr || name.Length() == 0) {
    folder.Assign("");
    name.Assign("");
    return 0;
  }
  return 1;
}

}  // namespace kv
