/*
 * New folders are made by drawing random names until CreateDirectoryW accepts one. Creation itself
 * tests whether a name is free, which leaves no gap between checking and taking it. Paths are
 * UTF-8 for callers and wide only at the system calls.
 */
#include "temp_folder.h"

#include <cerrno>

#include "kvarchiv/platform.h"
#include "utf8_path.h"

namespace kvtool {

std::string TemporaryBase() {
  wchar_t buffer[MAX_PATH + 1];
  DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
  // The call returns 0 on failure and the size it needs when the buffer is too small.
  if (length == 0 || length > MAX_PATH) return ".";
  std::string base = WideToUtf8(std::wstring(buffer, length));
  while (base.size() > 1 && (base.back() == '\\' || base.back() == '/')) base.pop_back();
  return base;
}

// The folder gets the ACL that the user's temporary folder passes on, which is the user's own.
bool MakeUniqueFolder(const std::string& prefix, std::string* made) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  HCRYPTPROV random = 0;
  if (!CryptAcquireContextW(&random, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT | CRYPT_SILENT)) {
    errno = EIO;
    return false;
  }
  bool ok = false;
  for (int attempt = 0; attempt < 100 && !ok; ++attempt) {
    BYTE bytes[6];
    if (!CryptGenRandom(random, sizeof bytes, bytes)) break;
    std::string name = prefix;
    // sizeof counts the terminating null; taking 1 off keeps the index within 0 to 35.
    for (BYTE byte : bytes) name += kLetters[byte % (sizeof kLetters - 1)];
    if (CreateDirectoryW(Utf8ToWide(name).c_str(), nullptr)) {
      *made = name;
      ok = true;
    } else if (GetLastError() != ERROR_ALREADY_EXISTS) {
      // Only a name already taken is worth another draw.
      break;
    }
  }
  CryptReleaseContext(random, 0);
  if (!ok) errno = EEXIST;
  return ok;
}

}  // namespace kvtool
