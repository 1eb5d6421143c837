/*
 * Maps a provider and container name to a folder and creates, fills, reads and deletes that
 * folder. Callers get the path from ContainerFolder first and pass it to the other functions,
 * which take it as it is. Nothing is cached between calls: a container exists exactly when its
 * folder does.
 */
#include "certstore/container_files.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "certstore/store_files.h"
#include "kvarchiv/platform/wincrypt.h"
#include "win32/errors.h"
#include "win32/utf8.h"

namespace kvplatform::certstore {

// Uses the effective user, and getpwuid_r because its result lives in the local buffer and not in
// storage shared between threads. A failed lookup, a missing entry or an empty login name all end
// in "default".
std::wstring DefaultContainerName() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_name != nullptr && *found->pw_name != '\0') {
    return ToWide(found->pw_name);
  }
  return L"default";
}

// *folder is written only on success.
bool ContainerFolder(const std::wstring& provider, const std::wstring& name, std::string* folder) {
  std::string store;
  std::string provider_text;
  std::string text;
  if (!StoreFolderPath(&store) || !ToUtf8(provider, &provider_text) ||
      !ToUtf8(name.empty() ? DefaultContainerName() : name, &text)) {
    return false;
  }
  *folder = store + "/containers/" + EscapeName(provider_text) + "/" + EscapeName(text);
  return true;
}

// Every key spec other than AT_SIGNATURE maps to exchange.key.
std::string KeyFile(const std::string& folder, DWORD key_spec) {
  return folder + (key_spec == AT_SIGNATURE ? "/signature.key" : "/exchange.key");
}

DWORD MakeContainer(const std::string& folder, bool exclusive) {
  if (IsFolder(folder)) return exclusive ? NTE_EXISTS : 0;
  // mkdir makes one level only, so the parent has to be there first: for <store>/containers/P/C it
  // is <store>/containers/P.
  const std::string parent = folder.substr(0, folder.find_last_of('/'));
  if (DWORD error = MakePrivateFolder(parent)) return error;
  // mkdir either makes the folder or reports EEXIST, so of two processes racing with exclusive set
  // only one gets 0, even if both passed the test above.
  if (mkdir(folder.c_str(), 0700) == 0) return 0;
  if (errno == EEXIST) return exclusive ? NTE_EXISTS : 0;  // another process made it meanwhile
  return Win32ErrorForPath(errno, folder.c_str());
}

DWORD DeleteContainer(const std::string& folder) {
  if (!IsFolder(folder)) return NTE_BAD_KEYSET;
  // The key files go first because rmdir removes only an empty folder. A failure here returns with
  // the folder still in place, so the deletion can be tried again.
  for (DWORD spec : {AT_KEYEXCHANGE, AT_SIGNATURE}) {
    if (DWORD error = RemoveFile(KeyFile(folder, spec))) return error;
  }
  // Temporary files of a writer that died are left in the folder; they go with it.
  if (DIR* directory = opendir(folder.c_str())) {
    while (dirent* entry = readdir(directory)) {
      const std::string name = entry->d_name;
      // The result is ignored because a file that could not be removed makes the rmdir below fail,
      // and that error is returned.
      if (name.rfind(".tmp-", 0) == 0) RemoveFile(folder + "/" + name);
    }
    closedir(directory);
  }
  // ENOENT means another process removed the folder meanwhile, which is the outcome wanted.
  if (rmdir(folder.c_str()) != 0 && errno != ENOENT) return Win32ErrorForPath(errno, folder.c_str());
  return 0;
}

DWORD WriteKeyFile(const std::string& folder, DWORD key_spec, const crypto::SecureBytes& pem) {
  return WriteFileAtomically(KeyFile(folder, key_spec), pem.data(), pem.size(), 0600);
}

DWORD ReadKeyFile(const std::string& folder, DWORD key_spec, crypto::SecureBytes* pem) {
  const DWORD error = ReadWholeFile(KeyFile(folder, key_spec), pem);
  if (error == ERROR_FILE_NOT_FOUND) return NTE_NO_KEY;
  if (error == ERROR_PATH_NOT_FOUND) return NTE_BAD_KEYSET;
  return error;
}

}  // namespace kvplatform::certstore
