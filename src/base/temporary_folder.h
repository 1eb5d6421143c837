// TemporaryFolder: a private folder under the user's temporary directory in which the encoder keeps
// the body it is protecting; removed with everything in it when the object goes, if it owns it.
#ifndef KVARCHIV_BASE_TEMPORARY_FOLDER_H_
#define KVARCHIV_BASE_TEMPORARY_FOLDER_H_

#include "base/local_string.h"

namespace kv {

class TemporaryFolder {
 public:
  // Creates a new unique folder (mode 0700 here) and owns it. A failed creation leaves an object whose
  // CreateTempFile fails.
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

 private:
  // Makes a new folder with a unique name; 0 (path null) when none can be made.
  int MakeUniqueFolder();
  // Deletes the folder when owned; paths of three characters or fewer are never deleted.
  void DeleteIfOwned();

  int owned_;
  LocalWideString path_;
};

}  // namespace kv

#endif  // KVARCHIV_BASE_TEMPORARY_FOLDER_H_
