// ArchiveDestination: where an archive is written until it is complete. The archive goes into a
// new file with a random name in the archive's own folder, created exclusively; only a complete
// archive, on the disk, is renamed over the archive path. Anything else removes the file again, so
// an archive already at the path stays as it was and no cut archive ever carries the real name.
// The file is locked through the handle it is written with for as long as it is written, so that
// the file of a writer that was killed can be told from a live one's and removed later.
#ifndef KVARCHIV_ENCODE_ARCHIVE_DESTINATION_H_
#define KVARCHIV_ENCODE_ARCHIVE_DESTINATION_H_

#include "base/local_string.h"
#include "base/win.h"

namespace kv {

class FileOutputStream;

class ArchiveDestination {
 public:
  ArchiveDestination() = default;
  // Removes a temporary file that was neither committed nor discarded.
  ~ArchiveDestination();
  ArchiveDestination(const ArchiveDestination&) = delete;
  ArchiveDestination& operator=(const ArchiveDestination&) = delete;

  // Creates the folders of archivePath, removes the temporary archives that writers which no longer
  // run left in its folder, and opens output on a new empty temporary file beside it, locked
  // through output's handle until output closes. 0, or the code: ERROR_ACCESS_DENIED when the
  // path is a folder or a read-only file (which could not be replaced), ERROR_INVALID_NAME when it
  // names no file, the folder's or the file's creation code, the lock's or the rename's code.
  DWORD Create(const char* archivePath, FileOutputStream& output);
  // The temporary file to write the archive into; null before Create.
  const char* TemporaryPath() const { return temporaryPath_.Get(); }
  // Puts the written temporary file on the disk through file, the still open handle of its
  // output (which keeps it locked), and renames it over the archive path, replacing what was there.
  // 0, or the code of the flush or the rename (the file is then removed).
  DWORD Commit(HANDLE file);
  // Removes the temporary file (closed first); the archive path is not touched.
  void Discard();

  // Removes from folder (with its trailing separator) every regular file named as a temporary
  // archive whose lock nobody holds: its writer ended without committing or discarding it. Live
  // writers' files, links and every other name are left alone. Returns how many were removed.
  static int RemoveAbandoned(const char* folder);

 private:
  LocalString archivePath_;
  LocalString temporaryPath_;
};

}  // namespace kv

#endif  // KVARCHIV_ENCODE_ARCHIVE_DESTINATION_H_
