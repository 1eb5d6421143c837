// TemporaryFolder: a private folder under the user's temporary directory in which the encoder keeps
// the body it is protecting; removed with everything in it when the object goes, if it owns it.
// An owned folder holds a lock file locked for the folder's life, so that a folder whose process
// was killed can be told from a live one and removed by the next process that makes a folder.
#ifndef KVARCHIV_BASE_TEMPORARY_FOLDER_H_
#define KVARCHIV_BASE_TEMPORARY_FOLDER_H_

#include "base/local_string.h"
#include "base/win.h"

namespace kv {

class TemporaryFolder {
 public:
  // Removes the abandoned folders of dead processes, then creates a new folder with a random name
  // (mode 0700 here) and owns it. A failed creation leaves an object whose CreateTempFile fails.
  TemporaryFolder();
  virtual ~TemporaryFolder();

  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  // Deletes the current folder if owned, then uses path (or, when null, a new unique folder) with the
  // given ownership. Returns 1 when the folder exists afterwards.
  virtual int SetFolder(const wchar_t* path, int owned);
  // A copy of the folder's path, without a trailing separator; 1.
  virtual int GetPath(LocalWideString& out);
  // Creates a new empty file "kvXXXX.tmp" in the folder and gives its path; 0 on failure.
  virtual int CreateTempFile(LocalWideString& out);
  // 1 when the folder is deleted with the object.
  virtual int IsOwned();

  // Removes every folder of this library in the user's temporary directory whose lock no process
  // holds any more (its owner ended without removing it). Folders of live owners, folders without a
  // lock file and everything not named as ours are left alone. Returns how many were removed.
  static int RemoveAbandoned();

 private:
  // Makes a new folder with a random name, created exclusively; an owned one gets its lock. 0 (path
  // null) when none can be made.
  int MakeUniqueFolder(int owned);
  // Creates the folder's lock file and locks it for as long as the object keeps it.
  int LockFolder();
  // Deletes the folder when owned; paths of three characters or fewer are never deleted.
  void DeleteIfOwned();

  int owned_;
  LocalWideString path_;
  // The open, locked lock file of an owned unique folder; INVALID_HANDLE_VALUE otherwise.
  HANDLE lock_;
};

}  // namespace kv

#endif  // KVARCHIV_BASE_TEMPORARY_FOLDER_H_
