// ArchiveReader: the synchronous reader of an archive's framing, used by the archive engine for
// one call. It reads the archive start with the file list, then each section up to the end of its
// header block, leaving the archive at the first byte of the body; bodies are the engine's.
//
// Lines are read 1023 characters at a time at most, line feed included; marker lines are compared
// whole, case-sensitively, with their CR LF. A read that finds the file at its end gives message 7
// and error 0xC0ED001B wherever the framing needs more; a read that fails otherwise gives message
// 43 and 0xC0ED001A.
#ifndef KVARCHIV_FORMAT_ARCHIVE_READER_H_
#define KVARCHIV_FORMAT_ARCHIVE_READER_H_

#include <cstdint>
#include <cstdio>

#include "base/a_string_list.h"
#include "base/binary_data.h"
#include "base/local_string.h"
#include "format/file_header.h"
#include "format/section_info.h"

namespace kv {

class ArchiveReader {
 public:
  // Size of the line buffer: at most 1023 characters per read, up to and including the line feed.
  static constexpr int kLineBufferSize = 1024;

  // How a skip to a section's end line came out.
  enum SkipResult {
    kSectionEndFound,  // the end line was read; the next section's start may follow
    kEndOfFile,        // the file ended first (no error is set)
    kSkipReadFailed,   // a read failed: message 43, error 0xC0ED001A
  };

  ArchiveReader();
  // Releases the current section's header.
  virtual ~ArchiveReader();
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  // Reads the start marker (else message 7, error 0xC0ED0006), the archive header line (not
  // examined), the file-list block up to the first section's start marker, and that section up to
  // and including its header block. The list's names go to Names(); a list that names no file
  // logs message 26 and sets 0xC0ED0001, and the reading goes on. 1 with the file at the first
  // byte of the body, or 0 with the last error set: the header parser's codes, and message 40 with
  // 0xC0ED0015 for a signed section without MIC-Info whose body is not empty.
  int ReadArchiveStart(FILE* file);

  // Reads the next section up to and including its header block, once the caller has consumed the
  // previous section's end line. Lines of exactly CR LF before the start marker are skipped; any
  // other line there gives message 7 and 0xC0ED0006. The previous section's header is released
  // first, also when this fails. 1, or 0 with the last error set, as ReadArchiveStart.
  int ReadNextSection(FILE* file);

  // Opens the archive at path, reads it up to the first section's start marker (or the end of the
  // file) and decodes the file list. Sets the output folder to the path's drive and folder first.
  // The file-list text goes to fileListText (emptied first). Returns the number of names; 0 with
  // the last error set on any failure: message 4 with the path and 0xC0ED001A when the archive
  // cannot be opened, message 26 and 0xC0ED0001 when the list names no file.
  uint32_t CountArchiveFiles(const char* path, BinaryData& fileListText);

  // Reads lines up to and including the section end line (kFileEndMarker), or to the end of
  // the file: after a body has been read, or to give up on a section.
  SkipResult SkipToSectionEnd(FILE* file);

  // The names of the file list read by ReadArchiveStart, in list order.
  AStringList& Names() { return names_; }
  // The folder extracted files go to: the archive's own after CountArchiveFiles; null when unset.
  const char* OutputFolder() const { return outputFolder_.Get(); }
  // Replaces the output folder with a copy of folder (null clears it). 1, or 0 with message 55
  // and 0xC0ED0060 when the copy cannot be made.
  int SetOutputFolder(const char* folder);
  // The current section's record, from the header block's parser; null before the first section,
  // after a failed header parse and once the header is released.
  SectionInfo* Section() const { return section_; }
  // The current section's header, kept after a failed parse with what was filled; null before the
  // first section and once it is released (the next section read, the reader destroyed).
  FileHeader* Header() const { return header_; }

 protected:
  // The header block's parser, called with the file standing at the first header line: creates
  // the section's header with its SectionInfo (memory exhausted: message 55, 0xC0ED0060), parses
  // the block through its header end marker line and returns the SectionInfo, owned by the
  // header; null with the last error set on failure, the header kept until ReleaseHeader.
  // Virtual so that the framing can be read with another block parser; keep it so. This one is
  // ParseFileHeader into a new FileHeader.
  virtual SectionInfo* ParseHeaderBlock(FILE* file);
  // Releases the current section's header, if any. An override also runs in its own destructor.
  virtual void ReleaseHeader();

 private:
  // Reads the start marker, the archive header line and the file-list text up to the first
  // section's start marker; with endOfFileEndsList, the end of the file ends the text like the
  // marker. 1, or 0 with the last error set.
  int ReadListBlock(FILE* file, BinaryData& listText, bool endOfFileEndsList);
  // Parses the header block, then the held section header line and the information text.
  int ReadSectionRest(FILE* file, const char* sectionLine, BinaryData& infoText);
  // Releases the header and forgets its SectionInfo.
  void DropHeader();

  AStringList names_;
  LocalString outputFolder_;
  SectionInfo* section_;
  // The header ParseHeaderBlock made; owned.
  FileHeader* header_;
};

// Decodes the file-list text (lenient Base64, then the file list record) and adds every file name
// it holds to names, in list order. Failures add nothing and set the last error: 0xC0ED0001 for
// an empty text; message 47 and 0xC0ED0003 for a text or record that does not decode; message 55
// and 0xC0ED0060 when memory runs out (names added before stay).
void DecodeFileList(BinaryData& text, AStringList& names);

}  // namespace kv

#endif  // KVARCHIV_FORMAT_ARCHIVE_READER_H_
