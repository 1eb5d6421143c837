// The decoder's synchronous reads before decoding, on the caller's thread: the archive's file list,
// which creates the file decoders, and the first file's section start and header.
#include <new>

#include "asn1/asn1_value.h"
#include "asn1/kv_file_archive_dec.h"
#include "base/binary_data.h"
#include "decode/archive_decoder.h"
#include "decode/file_decoder.h"
#include "decode/memory_line_reader.h"
#include "decode/parse_header.h"
#include "format/base64.h"
#include "format/line_reader.h"
#include "kvarchiv/kvarchiv_codes.h"

namespace kv {

namespace {

// Room reserved for the text of the file list, and for the first file's information record.
constexpr uint32_t kFileListReserve = 40960;
constexpr uint32_t kFileInfoReserve = 2048;
// The archive header line is read in pieces of at most this many characters (30 are written).
constexpr uint32_t kArchiveLineMax = 128;

// Protection mode of a file list entry's flag octet; 0 for any other value.
uint32_t ModeOf(const ASN1_BIT_STRING* protection) {
  if (protection == nullptr || ASN1_STRING_length(protection) == 0) return 0;
  // Only the first octet counts, and it must match exactly: a further bit set beside the known
  // flags gives 0.
  switch (ASN1_STRING_get0_data(protection)[0]) {
    case kProtectionEncrypted:
      return KVARCHIVE_MODE_ENCRYPTED;
    case kProtectionSigned:
      return KVARCHIVE_MODE_SIGNED;
    case kProtectionEncrypted | kProtectionSigned:
      return KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED;
    default:
      return 0;
  }
}

// Appends line and CR LF to text; 0 when memory runs out.
int AppendLine(BinaryData& text, const LocalString& line) {
  // The chained Append calls report no failure, so the growth is checked instead: a line of 10
  // characters must add 12.
  const uint32_t before = text.Length();
  text.Append(line.Get()).Append("\r\n");
  return text.Length() == before + line.Length() + 2;
}

uint32_t OutOfMemory() {
  KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, 55);
  return ERROR_NOT_ENOUGH_MEMORY;
}

}  // namespace

uint32_t ArchiveDecoder::LoadFileList() {
  if (archivePath_.IsEmpty()) return 0;
  // A list that is already loaded is not read again. A return of 0 covers both an empty path and a
  // failure; only the failure sets the last error.
  const uint32_t count = files_.Count();
  if (count != 0) return count;
  FILE* file = nullptr;
  uint32_t status;
  if (fopen_s(&file, archivePath_.Get(), "rb") != 0 || file == nullptr) {
    status = KVARCHIVE_E_FILE_IO;
  } else {
    listFile_ = file;
    status = ReadFileList(file);
    fclose(file);
    // listFile_ is set only while the file is open, so no closed handle stays behind in the
    // decoder.
    listFile_ = nullptr;
  }
  if (status != 0) {
    // Drops decoders added before the failure. The list is thus either complete or empty, and a
    // later call starts afresh.
    files_.Clear();
    lastError_ = status;
    SetLastError(status);
    return 0;
  }
  return files_.Count();
}

uint32_t ArchiveDecoder::ReadFileList(FILE* file) {
  LocalString line;
  // A null line text tells exhausted memory apart from a read that found no further line.
  if (!ReadNonEmptyLine(line, file)) return line.Get() == nullptr ? KVARCHIVE_E_NO_MEMORY : KVARCHIVE_E_FILE_IO;
  if (line.CompareNoCase("[KORVALD ARCHIVE START]") != 0) return KVARCHIVE_E_NOT_AN_ARCHIVE;
  BinaryData text;
  if (!text.SetCapacity(kFileListReserve)) return OutOfMemory();
  // Collects the lines up to and including the file start marker, because ReadUntil below needs
  // the marker to find the end of the list.
  do {
    if (!ReadNonEmptyLine(line, file)) return line.Get() == nullptr ? KVARCHIVE_E_NO_MEMORY : KVARCHIVE_E_NO_FILE_LIST;
    if (!AppendLine(text, line)) return OutOfMemory();
  } while (line.FindTextNoCase("[KORVALD FILE START]") < 0);

  MemoryLineReader reader(text.Data(), text.Length());
  char header[kArchiveLineMax + 1];
  // Takes the archive header line off the front, so that only the Base64 text of the list remains
  // for ReadUntil. Its content is not used here.
  if (reader.NextLine(header, kArchiveLineMax) == 0) return KVARCHIVE_S_MORE_INPUT;
  BinaryData listText;
  if (reader.ReadUntil(listText, "[KORVALD FILE START]") == 0) return KVARCHIVE_S_MORE_INPUT;
  uint32_t n = listText.Length();
  uint8_t* octets = DecodeBase64Text(reinterpret_cast<const char*>(listText.Data()), n);
  FileArchive* list = nullptr;
  const int decoded = octets == nullptr ? -1 : DecodeFileArchive(octets, n, &list);
  delete[] octets;
  // A null result with n at 0 is treated as exhausted memory. With n nonzero the text did not
  // decode, and the -1 above sends it to the ASN.1 error below.
  if (octets == nullptr && n == 0) return OutOfMemory();
  if (decoded != 0 || list == nullptr) {
    KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, 47);
    return KVARCHIVE_E_ASN1;
  }
  // Frees the decoded list on each return from here on.
  Asn1Ptr<FileArchive> hold(list);
  const int entries = list->entries == nullptr ? 0 : sk_FileArchiveEntry_num(list->entries);
  if (entries <= 0) return KVARCHIVE_E_NO_FILE_LIST;
  for (int i = 0; i < entries; ++i) {
    const FileArchiveEntry* entry = sk_FileArchiveEntry_value(list->entries, i);
    if (entry == nullptr || entry->fileName == nullptr) return KVARCHIVE_E_ASN1;
    const char* name = reinterpret_cast<const char*>(ASN1_STRING_get0_data(entry->fileName));
    FileDecoder* decoder = new (std::nothrow) FileDecoder(
        name, ModeOf(entry->protection), static_cast<uint32_t>(entry->fileSize), static_cast<uint32_t>(i), this);
    if (decoder == nullptr) return OutOfMemory();
    if (!files_.Add(decoder)) {
      // The list did not take the decoder, so it is released here; those already added are cleared
      // by LoadFileList.
      decoder->Release();
      return OutOfMemory();
    }
  }
  return 0;
}

uint32_t ArchiveDecoder::LoadFirstFileInfo() {
  // After the first call this returns 0 whether or not that call succeeded; a failure was reported
  // then, through the return value, lastError_ and the thread's last error.
  if (state_ != KVARCHIVE_DECODER_CREATED) return 0;
  uint32_t status;
  FILE* file = nullptr;
  // A failed list load is reported as a bad section header, which replaces the more specific code
  // LoadFileList stored.
  if (LoadFileList() == 0) {
    status = KVARCHIVE_E_BAD_SECTION_HEADER;
  } else if (fopen_s(&file, archivePath_.Get(), "rb") != 0 || file == nullptr) {
    status = KVARCHIVE_E_BAD_SECTION_HEADER;
  } else {
    // This is a fresh handle, so ReadFirstFileInfo starts at the top of the archive and has to
    // pass over the file list again.
    listFile_ = file;
    status = ReadFirstFileInfo(file);
    fclose(file);
    listFile_ = nullptr;
  }
  // The details are read once, whatever came of it: later queries answer from what was read.
  state_ = KVARCHIVE_DECODER_INFO_LOADED;
  if (status != 0) {
    lastError_ = status;
    SetLastError(status);
  }
  return status;
}

uint32_t ArchiveDecoder::ReadFirstFileInfo(FILE* file) {
  LocalString line;
  // Skips the archive start, its header line and the file list; the line after the marker is the
  // first file's own line.
  do {
    if (!ReadNonEmptyLine(line, file)) return KVARCHIVE_E_BAD_SECTION_HEADER;
  } while (line.FindTextNoCase("[KORVALD FILE START]") < 0);
  if (!ReadNonEmptyLine(line, file) || !ParseFileLine(line.Get(), line.Length(), 0)) {
    return KVARCHIVE_E_BAD_SECTION_HEADER;
  }
  BinaryData text;
  if (!text.SetCapacity(kFileInfoReserve)) return OutOfMemory();
  for (;;) {
    if (!ReadNonEmptyLine(line, file)) return KVARCHIVE_E_BAD_SECTION_HEADER;
    // Unlike the file list's end marker, this one is left out of the collected text.
    if (line.FindTextNoCase("[KORVALD HEADER START]") >= 0) break;
    if (!AppendLine(text, line)) return OutOfMemory();
  }
  // Terminates the text for ParseFileInfo.
  text.AppendByte(0);
  uint32_t status = ParseFileInfo(text, 0);
  if (status != 0) return status;
  FileDecoder* first = files_.GetAt(0);
  if (first == nullptr) return KVARCHIVE_E_BAD_FORMAT;
  ArcBinaryData header;
  int32_t counter = 0;
  // Reads from where the line loop stopped, just after the header start marker, so no other read
  // may come in between. A length of 0 skips the read and hands ParseHeader an empty header.
  if (first->headerLength != 0 && !ReadBytesFromFile(header, file, counter, first->headerLength)) {
    // The last error separates exhausted memory from other read failures, so nothing may change it
    // before this test.
    return GetLastError() == KVARCHIVE_E_NO_MEMORY ? ERROR_NOT_ENOUGH_MEMORY : KVARCHIVE_E_FILE_IO;
  }
  if (!ParseHeader(header.Data(), header.Length(), *first)) return KVARCHIVE_E_BAD_FORMAT;
  return 0;
}

}  // namespace kv
