#include "format/archive_reader.h"

#include <cstring>
#include <new>

#include "asn1/asn1_status.h"
#include "asn1/asn1_value.h"
#include "asn1/kv_file_archive.h"
#include "base/win.h"
#include "format/archive_markers.h"
#include "format/end_of_file.h"
#include "format/line_reader.h"
#include "format/parse_file_header.h"
#include "format/record_text.h"
#include "kvarchiv/kvarchiv_codes.h"
#include "base/log_messages.h"

namespace kv {
namespace {

bool IsLine(const char* line, const char* marker) { return std::strcmp(line, marker) == 0; }

// Reads one line of the framing into a kLineBufferSize buffer: 1, or 0 at the end of the file
// (message 7, 0xC0ED001B) or when the read fails (message 43, 0xC0ED001A).
int ReadArchiveLine(FILE* file, char* line) {
  if (file != nullptr && AtEndOfFile(file)) return LogFailure(kMsgFraming, KVARCHIVE_E_UNEXPECTED_EOF);
  return ReadLine(line, ArchiveReader::kLineBufferSize, file);
}

// How collecting the lines of a block came out.
enum Collected { kCollectFailed, kMarkerRead, kFileEnded };

// Appends lines to text until a line equal to marker has been read (not appended). A last line
// without line end also ends the block, as kFileEnded, and is not appended either.
Collected CollectUntil(FILE* file, const char* marker, BinaryData& text) {
  char line[ArchiveReader::kLineBufferSize];
  for (;;) {
    if (AtEndOfFile(file)) return kFileEnded;
    if (!ReadLine(line, sizeof line, file)) return kCollectFailed;
    if (IsLine(line, marker)) return kMarkerRead;
    if (std::feof(file)) return kFileEnded;
    const uint32_t before = text.Length();
    const uint32_t n = static_cast<uint32_t>(std::strlen(line));
    // Room grows by doubling: a file list of many lines is copied a few times, not once a line.
    if (!text.Reserve(uint64_t{before} + n) || text.Append(line).Length() != before + n) {
      LogFailure(kMsgNoMemory, KVARCHIVE_E_NO_MEMORY);
      return kCollectFailed;
    }
  }
}

// CollectUntil for a block that the framing requires to end with its marker.
int CollectBlock(FILE* file, const char* marker, BinaryData& text) {
  switch (CollectUntil(file, marker, text)) {
    case kMarkerRead:
      return 1;
    case kFileEnded:
      return LogFailure(kMsgFraming, KVARCHIVE_E_UNEXPECTED_EOF);
    default:
      return 0;
  }
}

}  // namespace

ArchiveReader::ArchiveReader() : section_(nullptr), header_(nullptr) {}

ArchiveReader::~ArchiveReader() { DropHeader(); }

SectionInfo* ArchiveReader::ParseHeaderBlock(FILE* file) {
  ReleaseHeader();
  header_ = new (std::nothrow) FileHeader();
  if (header_ == nullptr) {
    LogFailure(kMsgNoMemory, KVARCHIVE_E_NO_MEMORY);
    return nullptr;
  }
  return ParseFileHeader(*header_, file) ? header_->section : nullptr;
}

void ArchiveReader::ReleaseHeader() {
  delete header_;
  header_ = nullptr;
}

void ArchiveReader::DropHeader() {
  section_ = nullptr;
  ReleaseHeader();
}

int ArchiveReader::SetOutputFolder(const char* folder) {
  outputFolder_.Assign(folder);
  if (folder != nullptr && outputFolder_.Get() == nullptr) return LogFailure(kMsgNoMemory, KVARCHIVE_E_NO_MEMORY);
  return 1;
}

int ArchiveReader::ReadListBlock(FILE* file, BinaryData& listText, bool endOfFileEndsList) {
  char line[kLineBufferSize];
  if (!ReadArchiveLine(file, line)) return 0;
  if (!IsLine(line, kArchiveStartMarker)) return LogFailure(kMsgFraming, KVARCHIVE_E_BAD_FORMAT);
  // The archive header line: nothing in it is needed to read the archive.
  if (!ReadArchiveLine(file, line)) return 0;
  // The blank line and whatever else stands before the marker are part of the text: the lenient
  // decoder skips line ends and blank lines.
  switch (CollectUntil(file, kFileStartMarker, listText)) {
    case kMarkerRead:
      return 1;
    case kFileEnded:
      return endOfFileEndsList ? 1 : LogFailure(kMsgFraming, KVARCHIVE_E_UNEXPECTED_EOF);
    default:
      return 0;
  }
}

int ArchiveReader::ReadSectionRest(FILE* file, const char* sectionLine, BinaryData& infoText) {
  section_ = ParseHeaderBlock(file);
  if (section_ == nullptr) return 0;
  if (!ParseSectionHeader(*section_, sectionLine)) return 0;
  if (!DecodeSectionInfo(*section_, infoText)) return 0;
  // A signed section without MIC-Info is read: whether that may be (only for a file listed empty,
  // with an empty body) is the file's verification, which reports it as failed.
  return 1;
}

int ArchiveReader::ReadArchiveStart(FILE* file) {
  DropHeader();
  names_.Clear();
  ArcBinaryData listText;
  if (!ReadListBlock(file, listText, false)) return 0;
  char sectionLine[kLineBufferSize];
  if (!ReadArchiveLine(file, sectionLine)) return 0;
  // The blank separator and the information record's lines, up to the header start line.
  ArcBinaryData infoText;
  if (!CollectBlock(file, kHeaderStartMarker, infoText)) return 0;
  DecodeFileList(listText, names_);
  if (names_.Count() == 0) LogFailure(kMsgNoFiles, KVARCHIVE_E_NO_FILE_LIST);
  return ReadSectionRest(file, sectionLine, infoText);
}

int ArchiveReader::ReadNextSection(FILE* file) {
  DropHeader();
  char line[kLineBufferSize];
  do {
    if (!ReadArchiveLine(file, line)) return 0;
  } while (IsLine(line, kBlankLine) && !std::feof(file));
  if (std::feof(file)) return LogFailure(kMsgFraming, KVARCHIVE_E_UNEXPECTED_EOF);
  if (!IsLine(line, kFileStartMarker)) return LogFailure(kMsgFraming, KVARCHIVE_E_BAD_FORMAT);
  char sectionLine[kLineBufferSize];
  if (!ReadArchiveLine(file, sectionLine)) return 0;
  // The blank separator is dropped here; only the information record's lines are kept.
  if (!ReadArchiveLine(file, line)) return 0;
  ArcBinaryData infoText;
  if (!CollectBlock(file, kHeaderStartMarker, infoText)) return 0;
  return ReadSectionRest(file, sectionLine, infoText);
}

uint32_t ArchiveReader::CountArchiveFiles(const char* path, BinaryData& fileListText) {
  fileListText.SetLength(0);
  char drive[_MAX_DRIVE];
  char folder[_MAX_DIR];
  if (path != nullptr && _splitpath_s(path, drive, sizeof drive, folder, sizeof folder, nullptr, 0, nullptr, 0) == 0) {
    outputFolder_.Assign(drive);
    outputFolder_.Append(folder);
    if (outputFolder_.Get() == nullptr) return LogFailure(kMsgNoMemory, KVARCHIVE_E_NO_MEMORY);
  } else {
    // A path too long for the path buffers: no folder is known, and opening it fails below.
    outputFolder_.Release();
  }
  FILE* file = nullptr;
  if (path == nullptr || fopen_s(&file, path, "rb") != 0 || file == nullptr) {
    KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgCannotOpen, path);
    SetLastError(KVARCHIVE_E_FILE_IO);
    return 0;
  }
  const int read = ReadListBlock(file, fileListText, true);
  std::fclose(file);
  if (!read) return 0;
  AStringList names;
  DecodeFileList(fileListText, names);
  const uint32_t count = names.Count();
  if (count == 0) LogFailure(kMsgNoFiles, KVARCHIVE_E_NO_FILE_LIST);
  return count;
}

ArchiveReader::SkipResult ArchiveReader::SkipToSectionEnd(FILE* file) {
  char line[kLineBufferSize];
  for (;;) {
    if (file != nullptr && AtEndOfFile(file)) return kEndOfFile;
    if (!ReadLine(line, sizeof line, file)) return kSkipReadFailed;
    if (IsLine(line, kFileEndMarker)) return kSectionEndFound;
    if (std::feof(file)) return kEndOfFile;
  }
}

void DecodeFileList(BinaryData& text, AStringList& names) {
  if (text.Length() == 0) {
    SetLastError(KVARCHIVE_E_NO_FILE_LIST);
    return;
  }
  uint32_t n = 0;
  uint8_t* bytes = DecodeRecordText(text, n);
  if (bytes == nullptr) return;
  FileArchive* decoded = nullptr;
  const int status = DecodeFileArchive(bytes, n, &decoded);
  delete[] bytes;
  if (status != kAsn1Ok) {
    ReportRecordNotDecoded();
    return;
  }
  Asn1Ptr<FileArchive> list(decoded);
  for (int i = 0; i < sk_FileArchiveEntry_num(list->entries); ++i) {
    const ASN1_OCTET_STRING* name = sk_FileArchiveEntry_value(list->entries, i)->fileName;
    // The list holds zero-terminated texts; a name's octets carry no terminator.
    ArcBinaryData copy(name->data, static_cast<uint32_t>(name->length));
    const char* text = name->length > 0 ? copy.CStr() : "";
    if (text == nullptr || copy.Length() != static_cast<uint32_t>(name->length) || !names.AddBack(text)) {
      LogFailure(kMsgNoMemory, KVARCHIVE_E_NO_MEMORY);
      return;
    }
  }
}

}  // namespace kv
