// OutputFile: one extracted file on its way to its name. It is written under a temporary name in
// its folder (created exclusively, private to its owner, never through a link, locked while it is
// ours) and gets its final name only when the decoder has found it good; until then, and after a
// failure, a cancel or a kill, no final name shows any of it. Leftover temporary files of ended
// extractions are recognised by their name and lock and removed by the next one in that folder.
#ifndef KVARCHIV_DECODE_OUTPUT_FILE_H_
#define KVARCHIV_DECODE_OUTPUT_FILE_H_

#include <cstdint>

#include "base/a_string_list.h"
#include "base/local_string.h"
#include "base/win.h"

namespace kv {

class FileOutputStream;

class OutputFile {
 public:
  OutputFile();
  // An output neither committed nor discarded is discarded.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Removes the leftovers in folder (a path ending with the native separator, or empty for the
  // current folder), then creates and locks a new temporary file there. swept, when given, lists
  // the folders the caller's extraction has cleaned already: each is cleaned once, not once a file,
  // so writing many files into one folder stays linear. 0, or the platform's code.
  uint32_t Create(const char* folder, AStringList* swept = nullptr);
  // The stream of the temporary file (null before Create and after Commit or Discard); the
  // OutputFile keeps its reference, a chain may hold more.
  FileOutputStream* Stream() const { return stream_; }

  // Gives the written file its final name in the folder: folder + name, or, unless overwrite,
  // folder + n + name with n = 1, 2, ... when the name is taken (also when it is taken at the very
  // moment: the rename never replaces anything then). With overwrite an existing file's entry is
  // replaced, never written through. Before that the file's modification and access time (seconds
  // since 1970; 0 keeps the time of writing) and its read-only state are set through the handle,
  // the time first, and it loses its private mode. The stream must hold everything written (the
  // caller flushes and checks). 0, or 0xC0ED00A5 (message 33 with the name) when no name can be
  // given, after which the temporary file is gone.
  uint32_t Commit(const char* name, bool overwrite, int64_t time, bool readOnly);
  // Closes and deletes the temporary file; nothing of it stays.
  void Discard();

  // After Commit: the full path of the file and the number put in front of its name (0 for none).
  const LocalString& FinalPath() const { return finalPath_; }
  uint32_t Number() const { return number_; }
  // While open: the temporary file's path.
  const LocalString& TemporaryPath() const { return temporaryPath_; }

  // Whether a file name (without folder) has the form of our temporary files.
  static bool IsTemporaryName(const char* name);
  // Deletes, in folder, the temporary files of extractions that ended: regular files of our name
  // form that this process can open for writing and whose lock no live handle holds.
  static void RemoveLeftovers(const char* folder);

 private:
  // Closes the stream (and with it the lock).
  void CloseStream();

  FileOutputStream* stream_;
  LocalString folder_;
  LocalString temporaryPath_;
  LocalString finalPath_;
  uint32_t number_;
};

}  // namespace kv

#endif  // KVARCHIV_DECODE_OUTPUT_FILE_H_
