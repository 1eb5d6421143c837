// The streaming parser: a push state machine over the blocks of the read loop. Each call consumes
// what it recognises from the front of the block and leaves the rest for the next call.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "asn1/asn1_value.h"
#include "base/log_messages.h"
#include "asn1/kv_file_info_data.h"
#include "decode/lock_hold.h"
#include "decode/stream/archive_decoder.h"
#include "decode/stream/file_decoder.h"
#include "decode/stream/file_decoder_header.h"
#include "decode/stream/memory_line_reader.h"
#include "format/archive_markers.h"
#include "base/base64.h"
#include "format/section_header.h"
#include "kvarchiv/kvarchiv_codes.h"

namespace kv {

namespace {

// The section header line is read in pieces of at most this many characters (58 are written).
constexpr uint32_t kSectionLineMax = 68;

// Bytes that may hold the start of a marker cut by the block's end: kept for the next block.
constexpr uint32_t HoldBack(const char* marker) {
  return static_cast<uint32_t>(std::char_traits<char>::length(marker)) - 1;
}

}  // namespace

uint32_t ArchiveDecoder::Parse(uint8_t* data, uint32_t length, uint32_t final, uint32_t* consumed, int*) {
  for (;;) {
    if (stopRequest_ != 0) return 0;
    if (listFromStream_) {
      // An input read once brings its list in the same pass, before the first section.
      const uint32_t status = ParseStreamedList(data, length, final, consumed);
      if (status != 0 || listFromStream_) return status;
    }
    const uint32_t current = currentFile_;
    if (current >= files_.Count()) return 0;
    FileDecoder* file = FileAt(current);
    if (file == nullptr) return 0xFFFFFFFFu;
    MemoryLineReader reader(data, length);
    uint32_t n = 0;
    switch (parserState_) {
      case kParserSeekFileStart: {
        currentFile_ = 0;
        const uint32_t at = reader.FindText(kFileStartMarker);
        if (at == MemoryLineReader::kNotFound) {
          // Nothing before the first section is needed here (the list was read before): pass over
          // it, so that a file list longer than the buffer does not stop the decoding.
          const uint32_t drop = length > HoldBack(kFileStartMarker) ? length - HoldBack(kFileStartMarker) : 0;
          *consumed += drop;
          return 0;
        }
        n = at + MarkerLength(kFileStartMarker);
        parserState_ = kParserFileLine;
        break;
      }
      case kParserFileLine: {
        const uint32_t at = reader.FindText(kHeaderStartMarker);
        if (at == MemoryLineReader::kNotFound) return 0;
        const uint32_t status = ReadSectionStart(reader);
        if (status != 0) return status;
        n = at;
        if (file->skip != 0) {
          // A raw body may hold the end marker's text: the section's stored lengths are passed
          // over first. A Base64 body cannot, so its end is looked for at once.
          const uint64_t section = uint64_t{MarkerLength(kHeaderStartMarker)} + file->headerLength +
                                   MarkerLength(kHeaderEndMarker) + file->bodyLength;
          constexpr uint32_t kTolerance = 16;
          skipRemaining_ = file->base64 != 0 || section <= kTolerance
                               ? 0
                               : static_cast<uint32_t>(std::min<uint64_t>(section - kTolerance, 0xFFFFFFFFu));
          parserState_ = kParserSkipFile;
        } else {
          parserState_ = kParserHeader;
        }
        break;
      }
      case kParserHeader: {
        if (file->headerLength > kMaxHeaderBytes) {
          KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgEndInHeader, file->headerLength);
          return KVARCHIVE_E_HEADER_TOO_LARGE;
        }
        if (length <= file->headerLength) return 0;
        const uint32_t at = reader.FindText(kHeaderEndMarker);
        if (at == MemoryLineReader::kNotFound) return 0;
        n = at + MarkerLength(kHeaderEndMarker);
        // The header ends at its end line: nothing of the body is read as header lines. The
        // caller's queries may read the fields meanwhile.
        int parsed;
        {
          LockHold hold(lock_);
          parsed = ParseHeader(data, n, *file);
        }
        if (!parsed) return KVARCHIVE_E_BAD_FORMAT;
        const uint32_t status = file->GetReadyForDecode();
        if (status != 0) {
          LockHold hold(lock_);
          file->ReleaseSpent();
          return status;
        }
        parserState_ = kParserBody;
        break;
      }
      case kParserBody: {
        uint32_t body = 0;
        int fileDone = 0;
        const uint32_t status = file->WriteBody(data, length, final, &body, &fileDone);
        *consumed += body;
        if (status != 0 || fileDone != 0) {
          // Keys, digest and wrapped keys are of no more use: a decoding of many files holds only
          // their outcomes.
          LockHold hold(lock_);
          file->ReleaseSpent();
        }
        if (status != 0) return status;
        if (fileDone == 0) return 0;
        data += body;
        length -= body;
        parserState_ = kParserFileEnd;
        continue;
      }
      case kParserFileEnd: {
        const uint32_t at = reader.FindText(kFileEndMarker);
        if (at == MemoryLineReader::kNotFound) return 0;
        n = at + MarkerLength(kFileEndMarker);
        if (current + 1 < files_.Count()) {
          currentFile_ = current + 1;
          parserState_ = kParserFileLine;
        } else {
          parserState_ = kParserDone;
          *consumed += n;
          return 0;
        }
        break;
      }
      case kParserSkipFile: {
        if (skipRemaining_ >= length) {
          skipRemaining_ -= length;
          *consumed += length;
          return 0;
        }
        reader.SetPosition(skipRemaining_);
        const uint32_t at = reader.FindText(kFileEndMarker);
        if (at == MemoryLineReader::kNotFound) {
          // Everything but a marker's start cut by the block's end is passed over.
          const uint32_t keep = HoldBack(kFileEndMarker);
          const uint32_t drop = std::max(skipRemaining_, length > keep ? length - keep : 0);
          skipRemaining_ = 0;
          *consumed += drop;
          return 0;
        }
        skipRemaining_ = 0;
        n = at;
        parserState_ = kParserFileEnd;
        break;
      }
      default:
        return 0;
    }
    *consumed += n;
    data += n;
    length -= n;
  }
}

uint32_t ArchiveDecoder::ReadSectionStart(MemoryLineReader& reader) {
  char line[kSectionLineMax + 1];
  uint32_t count = reader.NextLine(line, kSectionLineMax);
  if (count == 0) return KVARCHIVE_S_MORE_INPUT;
  if (ContainsNoCase(line, KV_MARKER_FILE_START)) {
    count = reader.NextLine(line, kSectionLineMax);
    if (count == 0) return KVARCHIVE_S_MORE_INPUT;
  }
  if (!ParseFileLine(line, count, currentFile_)) {
    lastError_ = KVARCHIVE_E_BAD_SECTION_HEADER;
    return KVARCHIVE_E_BAD_SECTION_HEADER;
  }
  BinaryData text;
  if (reader.ReadUntil(text, KV_MARKER_HEADER_START) == 0) return KVARCHIVE_S_MORE_INPUT;
  return ParseFileInfo(text, currentFile_);
}

int ArchiveDecoder::ParseFileLine(const char* line, uint32_t length, uint32_t index) {
  if (line == nullptr || length < SectionHeader::kEncodedLengthWithoutCrc) {
    lastError_ = KVARCHIVE_E_BAD_SECTION_HEADER;
    SetLastError(KVARCHIVE_E_BAD_SECTION_HEADER);
    return 0;
  }
  // Version letters are accepted in either case; the line's own checks (messages 5 and 6) do the rest.
  char copy[kSectionLineMax + 1];
  const uint32_t n = std::min(length, kSectionLineMax);
  std::memcpy(copy, line, n);
  copy[n] = '\0';
  for (int i = 0; i < 2; ++i) copy[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(copy[i])));
  SectionHeader header;
  if (!header.DecodeFrom(copy, n)) {
    lastError_ = KVARCHIVE_E_BAD_SECTION_HEADER;
    return 0;
  }
  FileDecoder* file = FileAt(index);
  if (file == nullptr) {
    lastError_ = KVARCHIVE_E_BAD_SECTION_HEADER;
    SetLastError(KVARCHIVE_E_BAD_SECTION_HEADER);
    return 0;
  }
  file->headerLength = header.HeaderLength();
  file->bodyLength = header.BodyLength();
  // F7, the content CRC of an encrypted-only file, is compared after decoding (0: no comparison).
  file->expectedChecksum = header.ContentCrc();
  return 1;
}

uint32_t ArchiveDecoder::ParseFileInfo(BinaryData& text, uint32_t index) {
  uint32_t n = text.Length();
  uint8_t* octets = DecodeBase64Text(reinterpret_cast<const char*>(text.Data()), n);
  if (octets == nullptr) {
    if (n == 0 && text.Length() != 0) {
      KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgNoMemory);
      return ERROR_NOT_ENOUGH_MEMORY;
    }
    KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgAsn1Decode);
    lastError_ = KVARCHIVE_E_ASN1;
    return KVARCHIVE_E_ASN1;
  }
  FileInfoData* record = nullptr;
  const int status = DecodeFileInfoData(octets, n, &record);
  delete[] octets;
  if (status != 0 || record == nullptr) {
    KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgAsn1Decode);
    lastError_ = KVARCHIVE_E_ASN1;
    return KVARCHIVE_E_ASN1;
  }
  Asn1Ptr<FileInfoData> hold(record);
  FileDecoder* file = FileAt(index);
  if (file == nullptr) return KVARCHIVE_E_ASN1;
  const ASN1_BIT_STRING* options = record->options;
  if (options != nullptr && ASN1_STRING_length(options) > 0) {
    const uint8_t flags = ASN1_STRING_get0_data(options)[0];
    if ((flags & kOptionArmoured) != 0) file->base64 = 1;
    if ((flags & kOptionCompressed) != 0) file->compressed = 1;
  }
  // The record's only optional component, its extensions, is where a timestamp travels.
  if (record->extensions != nullptr) file->timestamp = 1;
  return 0;
}

}  // namespace kv
