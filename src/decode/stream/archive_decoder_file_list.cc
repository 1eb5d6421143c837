// The decoder's synchronous reads before decoding, on the caller's thread: the archive's file list,
// which creates the file decoders, and the first file's section start and header.
#include <new>
#include <vector>

#include "asn1/asn1_value.h"
#include "asn1/kv_file_archive.h"
#include "base/binary_data.h"
#include "base/log_messages.h"
#include "decode/lock_hold.h"
#include "decode/stream/archive_decoder.h"
#include "decode/stream/file_decoder.h"
#include "decode/stream/file_decoder_header.h"
#include "decode/stream/memory_line_reader.h"
#include "format/archive_markers.h"
#include "base/base64.h"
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
  const uint32_t before = text.Length();
  if (!text.Reserve(uint64_t{text.Length()} + line.Length() + 3)) return 0;
  text.Append(line.Get()).Append("\r\n");
  return text.Length() == before + line.Length() + 2;
}

uint32_t OutOfMemory() {
  KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgNoMemory);
  return ERROR_NOT_ENOUGH_MEMORY;
}

}  // namespace

uint32_t ArchiveDecoder::LoadFileList() {
  if (archivePath_.IsEmpty()) return 0;
  // Whoever asks first loads the list; anyone asking meanwhile (the worker, the caller) waits here.
  LockHold hold(lock_);
  const uint32_t count = files_.Count();
  if (listLoaded_ || count != 0) return count;
  if (PathIsStream()) {
    // Reading the list here would take it from the only pass there is: it comes with the decoding.
    SetLastError(state_ >= KVARCHIVE_DECODER_RUNNING ? KVARCHIVE_S_NOT_YET_AVAILABLE : KVARCHIVE_E_NOT_SEEKABLE);
    return 0;
  }
  FILE* file = nullptr;
  uint32_t status;
  if (fopen_s(&file, archivePath_.Get(), "rb") != 0 || file == nullptr) {
    status = KVARCHIVE_E_FILE_IO;
  } else {
    listFile_ = file;
    status = ReadFileList(file);
    fclose(file);
    listFile_ = nullptr;
  }
  if (status != 0) {
    lastError_ = status;
    SetLastError(status);
    return 0;
  }
  return files_.Count();
}

uint32_t ArchiveDecoder::ReadFileList(FILE* file) {
  LocalString line;
  if (!ReadNonEmptyLine(line, file)) return line.Get() == nullptr ? KVARCHIVE_E_NO_MEMORY : KVARCHIVE_E_FILE_IO;
  if (line.CompareNoCase(KV_MARKER_ARCHIVE_START) != 0) return KVARCHIVE_E_NOT_AN_ARCHIVE;
  BinaryData text;
  if (!text.SetCapacity(kFileListReserve)) return OutOfMemory();
  do {
    if (!ReadNonEmptyLine(line, file)) return line.Get() == nullptr ? KVARCHIVE_E_NO_MEMORY : KVARCHIVE_E_NO_FILE_LIST;
    if (!AppendLine(text, line)) return OutOfMemory();
  } while (line.FindTextNoCase(KV_MARKER_FILE_START) < 0);
  return DecodeFileList(text, false);
}

uint32_t ArchiveDecoder::DecodeFileList(BinaryData& text, bool withStartLine) {
  MemoryLineReader reader(text.Data(), text.Length());
  char header[kArchiveLineMax + 1];
  if (withStartLine) {
    // The archive start line, trimmed, must be the whole line.
    const uint32_t n = reader.NextLine(header, kArchiveLineMax);
    if (n == 0) return KVARCHIVE_E_NOT_AN_ARCHIVE;
    uint32_t end = n;
    while (end > 0 && (header[end - 1] == ' ' || header[end - 1] == '\t')) --end;
    header[end] = '\0';
    LocalString first(header);
    if (first.CompareNoCase(KV_MARKER_ARCHIVE_START) != 0) return KVARCHIVE_E_NOT_AN_ARCHIVE;
  }
  if (reader.NextLine(header, kArchiveLineMax) == 0) return KVARCHIVE_S_MORE_INPUT;
  BinaryData listText;
  if (reader.ReadUntil(listText, KV_MARKER_FILE_START) == 0) return KVARCHIVE_S_MORE_INPUT;
  // Only the gathered Base64 is needed from here on: a long list is not held twice.
  text.SetCapacity(0);
  uint32_t n = listText.Length();
  uint8_t* octets = DecodeBase64Text(reinterpret_cast<const char*>(listText.Data()), n);
  listText.SetCapacity(0);
  if (octets == nullptr) {
    if (n == 0) return OutOfMemory();
    KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgAsn1Decode);
    return KVARCHIVE_E_ASN1;
  }
  uint32_t status = DecodeEntriesOneByOne(octets, n);
  if (status == kWholeRecord) status = DecodeWholeList(octets, n);
  delete[] octets;
  if (status == 0 && files_.Count() == 0) status = KVARCHIVE_E_NO_FILE_LIST;
  if (status != 0) {
    // An error empties the list again.
    byIndex_.clear();
    files_.Clear();
    return status;
  }
  try {
    byIndex_.shrink_to_fit();  // a long list's index holds no spare room
  } catch (const std::bad_alloc&) {
  }
  listLoaded_ = true;
  return 0;
}

uint32_t ArchiveDecoder::AddFileDecoder(const FileArchiveEntry* entry, uint32_t index) {
  if (entry == nullptr || entry->fileName == nullptr) return KVARCHIVE_E_ASN1;
  const char* name = reinterpret_cast<const char*>(ASN1_STRING_get0_data(entry->fileName));
  FileDecoder* decoder = new (std::nothrow)
      FileDecoder(name, ModeOf(entry->protection), static_cast<uint32_t>(entry->fileSize), index, this);
  if (decoder == nullptr) return OutOfMemory();
  try {
    byIndex_.push_back(decoder);
  } catch (const std::bad_alloc&) {
    decoder->Release();
    return OutOfMemory();
  }
  // The decoder was made just now: it cannot be in the list, and a search would make a long
  // list's load quadratic.
  if (!files_.AddNew(decoder)) {
    byIndex_.pop_back();
    decoder->Release();
    return OutOfMemory();
  }
  return 0;
}

uint32_t ArchiveDecoder::DecodeWholeList(const uint8_t* octets, uint32_t n) {
  FileArchive* list = nullptr;
  if (DecodeFileArchive(octets, n, &list) != 0 || list == nullptr) {
    KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgAsn1Decode);
    return KVARCHIVE_E_ASN1;
  }
  Asn1Ptr<FileArchive> hold(list);
  const int entries = list->entries == nullptr ? 0 : sk_FileArchiveEntry_num(list->entries);
  for (int i = 0; i < entries; ++i) {
    const uint32_t status = AddFileDecoder(sk_FileArchiveEntry_value(list->entries, i), static_cast<uint32_t>(i));
    if (status != 0) return status;
  }
  return 0;
}

namespace {

// Reads the identifier and length octets of a universal element of tag at p (up to end) with the
// run time's reader: 1 with *content and *length set when it is there with a definite length and the
// expected form; 0 otherwise (another form, an indefinite length, or not an element at all).
int DefiniteElement(const uint8_t* p, const uint8_t* end, int tag, bool constructed, const uint8_t** content,
                    long* length) {
  if (p >= end) return 0;
  const unsigned char* q = p;
  long n = 0;
  int found = 0;
  int cls = 0;
  const int form = ASN1_get_object(&q, &n, &found, &cls, end - p);
  if ((form & 0x80) != 0 || cls != V_ASN1_UNIVERSAL || found != tag) return 0;
  if (form != (constructed ? V_ASN1_CONSTRUCTED : 0)) return 0;
  *content = q;
  *length = n;
  return 1;
}

}  // namespace

uint32_t ArchiveDecoder::DecodeEntriesOneByOne(const uint8_t* octets, uint32_t n) {
  // The record of a long list would be held whole, beside the file decoders made from it: its
  // frame is walked here and each entry decoded and dropped in turn. Any other form than the
  // writer's definite lengths is decoded whole.
  const uint8_t* end = octets + n;
  const uint8_t* record = nullptr;
  const uint8_t* version = nullptr;
  const uint8_t* entries = nullptr;
  long length = 0;
  if (!DefiniteElement(octets, end, V_ASN1_SEQUENCE, true, &record, &length)) return kWholeRecord;
  const uint8_t* recordEnd = record + length;
  if (!DefiniteElement(record, recordEnd, V_ASN1_INTEGER, false, &version, &length) || length > 4) {
    return kWholeRecord;
  }
  if (!DefiniteElement(version + length, recordEnd, V_ASN1_SEQUENCE, true, &entries, &length) ||
      entries + length != recordEnd) {
    return kWholeRecord;
  }
  uint32_t index = 0;
  for (const uint8_t* p = entries; p < recordEnd; ++index) {
    const uint8_t* content = nullptr;
    if (!DefiniteElement(p, recordEnd, V_ASN1_SEQUENCE, true, &content, &length) || content + length > recordEnd) {
      byIndex_.clear();
      files_.Clear();
      return kWholeRecord;
    }
    const uint8_t* next = content + length;
    FileArchiveEntry* entry = nullptr;
    if (DecodeFileArchiveEntry(p, static_cast<uint32_t>(next - p), &entry) != 0 || entry == nullptr) {
      KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgAsn1Decode);
      return KVARCHIVE_E_ASN1;
    }
    const uint32_t status = AddFileDecoder(entry, index);
    FileArchiveEntry_free(entry);
    if (status != 0) return status;
    p = next;
  }
  return 0;
}

uint32_t ArchiveDecoder::ParseStreamedList(uint8_t* data, uint32_t length, uint32_t final, uint32_t* consumed) {
  MemoryLineReader reader(data, length);
  const uint32_t at = reader.FindText(kFileStartMarker);
  // Up to and including the first file start line, or all but what may be a cut marker.
  constexpr uint32_t kKeep = MarkerLength(kFileStartMarker) - 1;
  const uint32_t take = at != MemoryLineReader::kNotFound ? at + MarkerLength(kFileStartMarker)
                        : final != 0                      ? length
                        : length > kKeep                  ? length - kKeep
                                                          : 0;
  if (streamList_.Length() + uint64_t{take} > kMaxStreamListBytes) {
    KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgReadFailed, archivePath_.Get());
    return KVARCHIVE_E_NO_FILE_LIST;
  }
  if (take != 0 &&
      (!streamList_.Reserve(uint64_t{streamList_.Length()} + take) || !streamList_.AppendBytes(data, take)))
    return OutOfMemory();
  if (at == MemoryLineReader::kNotFound) {
    // The start line comes first: anything else is refused before more is gathered.
    const uint8_t* text = streamList_.Data();
    uint32_t i = 0;
    const uint32_t n = streamList_.Length();
    while (i < n && (text[i] == '\r' || text[i] == '\n' || text[i] == ' ')) ++i;
    const uint32_t probe = MarkerLength(kArchiveStartMarker) - 2;
    if (n - i >= probe) {
      LocalString start;
      start.AssignLimited(reinterpret_cast<const char*>(text + i), probe);
      if (start.CompareNoCase(KV_MARKER_ARCHIVE_START) != 0) return KVARCHIVE_E_NOT_AN_ARCHIVE;
    }
    if (final != 0) return n == 0 ? 0 : KVARCHIVE_E_NO_FILE_LIST;
    // The bytes are kept in the gathered text: the block may drop them.
    *consumed += take;
    return 0;
  }
  // The file start line stays in the block for the parser, which goes on as for a file.
  uint32_t status;
  {
    LockHold hold(lock_);
    status = DecodeFileList(streamList_, true);
  }
  streamList_.SetCapacity(0);
  listFromStream_ = false;
  if (status != 0) {
    lastError_ = status;
    return status;
  }
  return 0;
}

uint32_t ArchiveDecoder::LoadFirstFileInfo() {
  if (state_ != KVARCHIVE_DECODER_CREATED) return 0;
  // An input read once keeps its first header for the decoding; nothing is read or changed here.
  if (PathIsStream()) return KVARCHIVE_E_NOT_SEEKABLE;
  uint32_t status;
  FILE* file = nullptr;
  if (LoadFileList() == 0) {
    status = KVARCHIVE_E_BAD_SECTION_HEADER;
  } else if (fopen_s(&file, archivePath_.Get(), "rb") != 0 || file == nullptr) {
    status = KVARCHIVE_E_BAD_SECTION_HEADER;
  } else {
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
  do {
    if (!ReadNonEmptyLine(line, file)) return KVARCHIVE_E_BAD_SECTION_HEADER;
  } while (line.FindTextNoCase(KV_MARKER_FILE_START) < 0);
  if (!ReadNonEmptyLine(line, file) || !ParseFileLine(line.Get(), line.Length(), 0)) {
    return KVARCHIVE_E_BAD_SECTION_HEADER;
  }
  BinaryData text;
  if (!text.SetCapacity(kFileInfoReserve)) return OutOfMemory();
  for (;;) {
    if (!ReadNonEmptyLine(line, file)) return KVARCHIVE_E_BAD_SECTION_HEADER;
    if (line.FindTextNoCase(KV_MARKER_HEADER_START) >= 0) break;
    if (!AppendLine(text, line)) return OutOfMemory();
  }
  text.AppendByte(0);
  uint32_t status = ParseFileInfo(text, 0);
  if (status != 0) return status;
  FileDecoder* first = FileAt(0);
  if (first == nullptr) return KVARCHIVE_E_BAD_FORMAT;
  ArcBinaryData header;
  int32_t counter = 0;
  if (first->headerLength != 0 && !ReadBytesFromFile(header, file, counter, first->headerLength)) {
    return GetLastError() == KVARCHIVE_E_NO_MEMORY ? ERROR_NOT_ENOUGH_MEMORY : KVARCHIVE_E_FILE_IO;
  }
  if (!ParseHeader(header.Data(), header.Length(), *first)) return KVARCHIVE_E_BAD_FORMAT;
  return 0;
}

}  // namespace kv
