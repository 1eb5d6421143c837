// ArchiveDestination: where an archive is written until it is complete. The archive goes into a
// new file with a random name in the archive's own folder, created exclusively; only a complete
// archive, on the disk, is renamed over the archive path. Anything else removes the file again, so
// an archive already at the path stays as it was and no cut archive ever carries the real name.
#ifndef KVARCHIV_ENCODE_ARCHIVE_DESTINATION_H_
#define KVARCHIV_ENCODE_ARCHIVE_DESTINATION_H_

#include "base/local_string.h"
#include "base/win.h"

namespace kv {

class ArchiveDestination {
 public:
  ArchiveDestination() = default;
  // Removes a temporary file that was neither committed nor discarded.
  ~ArchiveDestination();
  ArchiveDestination(const ArchiveDestination&) = delete;
  ArchiveDestination& operator=(const ArchiveDestination&) = delete;

  // Creates the folders of archivePath and a new empty temporary file beside it. 0, or the code:
  // ERROR_ACCESS_DENIED when the path is a folder or a read-only file (which could not be
  // replaced), ERROR_INVALID_NAME when it names no file, the folder's or the file's creation code.
  DWORD Create(const char* archivePath);
  // The temporary file to write the archive into; null before Create.
  const char* TemporaryPath() const { return temporaryPath_.Get(); }
  // Puts the written (and closed) temporary file on the disk and renames it over the archive path,
  // replacing what was there. 0, or the code of the flush or the rename (the file is then removed).
  DWORD Commit();
  // Removes the temporary file; the archive path is not touched.
  void Discard();

 private:
  LocalString archivePath_;
  LocalString temporaryPath_;
};

}  // namespace kv

#endif  // KVARCHIV_ENCODE_ARCHIVE_DESTINATION_H_
