#include "decode/output_folders.h"

#include <cstring>

#include "base/log_messages.h"
#include "base/win.h"
#include "kvarchiv/kvarchiv_codes.h"

namespace kv {
namespace {

uint32_t Refuse(unsigned message, const char* path, uint32_t code) {
  KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, message, path, code);
  return code;
}

bool IsFolder(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Creates path as a folder unless something is there; *made tells whether this call made it.
uint32_t MakeFolder(const char* path, bool* made) {
  *made = false;
  if (GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES) return 0;
  if (CreateDirectoryA(path, nullptr)) {
    *made = true;
    return 0;
  }
  const uint32_t code = GetLastError();
  // Made by someone else meanwhile: what it is gets checked like anything found there.
  if (code == ERROR_ALREADY_EXISTS) return 0;
  return Refuse(kMsgFolderNotCreated, path, code);
}

void Record(AStringList* created, const char* path) {
  if (created != nullptr) created->AddFront(path);
}

// The user's folder: its missing levels are made, and links on its way are the user's choice.
uint32_t EnsureBase(LocalString& base, AStringList* created) {
  if (base.IsEmpty() || IsFolder(GetFileAttributesA(base.Get()))) return 0;
  char* text = base.Buffer();
  const size_t n = std::strlen(text);
  for (size_t i = 1; i <= n; ++i) {
    if (i < n && text[i] != kPathSeparator) continue;
    const char kept = text[i];
    text[i] = '\0';
    bool made = false;
    const uint32_t code = MakeFolder(text, &made);
    if (made) Record(created, text);
    text[i] = kept;
    if (code != 0) return code;
  }
  if (!IsFolder(GetFileAttributesA(text))) return Refuse(kMsgFolderNotCreated, text, KVARCHIVE_E_OUTPUT_NOT_FOLDER);
  return 0;
}

bool EndsWithSeparator(const LocalString& text) {
  const unsigned n = text.Length();
  return n > 0 && text.Get()[n - 1] == kPathSeparator;
}

}  // namespace

uint32_t EnterOutputFolders(const char* base, const char* folders, LocalString& dir, AStringList* created) {
  const char separator[2] = {kPathSeparator, '\0'};
  dir.Assign(base != nullptr ? base : "");
  if (dir.Get() == nullptr) return Refuse(kMsgNoMemory, "", KVARCHIVE_E_NO_MEMORY);
  if (const uint32_t code = EnsureBase(dir, created)) return code;
  if (!dir.IsEmpty() && !EndsWithSeparator(dir)) dir.Append(separator);
  for (const char* p = folders != nullptr ? folders : ""; *p != '\0';) {
    const char* end = std::strchr(p, kPathSeparator);
    if (end == nullptr) end = p + std::strlen(p);
    LocalString component;
    component.AssignLimited(p, static_cast<unsigned>(end - p));
    dir.Append(component);
    if (dir.Get() == nullptr || component.Get() == nullptr) return Refuse(kMsgNoMemory, "", KVARCHIVE_E_NO_MEMORY);
    if (dir.Length() + 1 >= MAX_PATH) return Refuse(kMsgFolderNotCreated, dir.Get(), ERROR_FILENAME_EXCED_RANGE);
    bool made = false;
    if (const uint32_t code = MakeFolder(dir.Get(), &made)) return code;
    if (made) Record(created, dir.Get());
    // Entered only as a real folder: a link here could lead anywhere.
    const DWORD attributes = GetFileAttributesA(dir.Get());
    if (!IsFolder(attributes) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      return Refuse(kMsgFolderNotCreated, dir.Get(), KVARCHIVE_E_OUTPUT_NOT_FOLDER);
    }
    dir.Append(separator);
    p = *end != '\0' ? end + 1 : end;
  }
  return 0;
}

}  // namespace kv
