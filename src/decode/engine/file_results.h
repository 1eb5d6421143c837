// Filling the engine's per-file result records (FileResult) for an extracted, a skipped and an
// abandoned file.
#ifndef KVARCHIV_DECODE_ENGINE_FILE_RESULTS_H_
#define KVARCHIV_DECODE_ENGINE_FILE_RESULTS_H_

#include <cstdint>

#include "base/a_string_list.h"
#include "base/win.h"
#include "format/file_header.h"
#include "kvarchiv/kvarchiv.h"

namespace kv {

// Which statuses a failure sets: none, the verification's or the decryption's.
enum FailureClass { kClassNone = 0, kClassVerification = 5, kClassDecryption = 6 };

// The FILETIME halves of a TimeDate-Info value (unsigned seconds since 1970, up to 2106); 0 for 0.
FILETIME FileTimeOfHeaderTime(uint32_t time);

// Name index of the list, or the empty text when there is none.
const char* NameAt(AStringList& names, uint32_t index);

// Algorithm fields 255, fileTime 0, the three statuses 0x40ED0062; name and keyBits stay.
void ResetResult(FileResult& result);

// Copies name into the record, cut to the record's 259 characters.
void SetResultName(FileResult& result, const char* name);

// The name after extraction: the path the file was written to below the output folder, with the
// number (when not 0) that it got in front of its file name: the archive's name in its safe form
// (SplitStoredName: folders joined with the native separator, dropped components gone, characters
// Windows refuses replaced), so a caller that joins it to the output folder finds the file, and
// never a path outside the folder. A name that names no file is kept as the archive has it.
void SetWrittenName(FileResult& result, const char* archivedName, uint32_t number);

// An extracted file: its time and algorithm fields from the header; decryptStatus 0 when it was
// encrypted, verifyStatus 0 when its signature was checked.
void FillExtracted(FileResult& result, const char* name, const FileHeader& header);

// A file given up on while the extraction goes on: what its header (if one was read) tells, and
// the statuses of the class from the thread's last error.
void FillSkipped(FileResult& result, const char* name, const FileHeader* header, FailureClass failure);

// Records from to the end of the list when the extraction stops. At the archive's end only the
// names and algorithm fields; otherwise also the time and the class's statuses, each from the
// current header.
void FillAbandoned(FileResult* results, uint32_t from, AStringList& names, const FileHeader* header, bool atEnd,
                   FailureClass failure);

}  // namespace kv

#endif  // KVARCHIV_DECODE_ENGINE_FILE_RESULTS_H_
