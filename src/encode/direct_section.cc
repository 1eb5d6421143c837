#include "encode/direct_section.h"

#include <cstring>

#include "base/binary_data.h"
#include "base/log_messages.h"
#include "encode/archive_encoder.h"
#include "encode/archive_file.h"
#include "encode/archive_writer.h"
#include "encode/asn1_records.h"
#include "encode/file_header_source.h"
#include "kvarchiv/kvarchiv_codes.h"
#include "streams/file_output_stream.h"

namespace kv {
namespace {

// Base64 writes four characters for every three bytes or part of them.
constexpr uint64_t kBase64InBytes = 3;
constexpr uint64_t kBase64OutChars = 4;
constexpr DWORD kBitsPerByte = 8;

// The session key's block in bytes (KP_BLOCKLEN is in bits). 0, or the platform's error.
DWORD BlockBytesOf(HCRYPTKEY key, uint32_t& bytes) {
  DWORD bits = 0;
  DWORD size = sizeof bits;
  if (!CryptGetKeyParam(key, KP_BLOCKLEN, reinterpret_cast<BYTE*>(&bits), &size, 0)) return GetLastError();
  bytes = bits / kBitsPerByte;
  return bytes == 0 ? static_cast<DWORD>(NTE_BAD_KEY) : 0;
}

// The section's room, laid out once the key material is made and the source is open: the section
// line, the information block and a header of their final lengths, written as zeros and replaced
// once the body is in.
class SectionRoom : public BodyStart {
 public:
  SectionRoom(ArchiveEncoder& encoder, FileOutputStream& output) : encoder_(encoder), output_(output) {}

  DWORD BeforeBody(ArchiveFile& file, uint64_t sourceSize) override {
    reached_ = true;
    start_ = output_.Position();
    const DWORD mode = file.Mode();
    const bool encrypted = mode == KVARCHIVE_MODE_ENCRYPTED || mode == KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED;
    uint32_t blockBytes = 0;
    if (encrypted && sourceSize != 0) {
      if (DWORD code = BlockBytesOf(file.SessionKey(), blockBytes)) return code;
    }
    const EncoderSettings* settings = encoder_.Settings();
    const bool armour = settings != nullptr && settings->armour != 0;
    expectedBody_ = UncompressedBodyLength(sourceSize, encrypted, blockBytes, armour);

    BinaryData info;
    if (DWORD code = BuildFileInfo(encoder_, file, info)) return code;
    FileHeaderSource source;
    FillHeaderSource(encoder_, file, source);
    BinaryData header;
    // An empty source has no digest, and so no MIC.
    if (DWORD code = ReserveFileHeader(source, sourceSize != 0, header)) return code;
    BinaryData room;
    if (DWORD code = ComposeSection(info, header, expectedBody_, 0, room)) return code;
    std::memset(room.Data(), 0, room.Length());
    length_ = room.Length();
    const DWORD code = output_.Write(room.Data(), room.Length(), 0, nullptr, nullptr);
    written_ = code == 0;
    return code;
  }

  // Whether the protection stopped in laying out the room: a failure of the section's making, not
  // of the protection's.
  bool FailedInRoom() const { return reached_ && !written_; }

  // Where the room starts in the output, and its length.
  uint64_t Start() const { return start_; }
  uint32_t Length() const { return length_; }
  // The body length the source's size gives.
  uint64_t ExpectedBody() const { return expectedBody_; }

 private:
  ArchiveEncoder& encoder_;
  FileOutputStream& output_;
  uint64_t start_ = 0;
  uint32_t length_ = 0;
  uint64_t expectedBody_ = 0;
  bool reached_ = false;
  bool written_ = false;
};

// Logs a failed step as the copying writer names its steps, so that the log reads the same.
DWORD LogStep(const char* step, DWORD code) {
  if (code != 0) KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgOperationFailed, step, code);
  return code;
}

}  // namespace

uint64_t UncompressedBodyLength(uint64_t size, bool encrypted, uint32_t blockBytes, bool armour) {
  if (size == 0) return 0;
  // CBC with PKCS #5 padding always adds 1 to blockBytes bytes, a whole block when size fills its last.
  const uint64_t bytes = encrypted ? (size / blockBytes + 1) * blockBytes : size;
  return armour ? (bytes + kBase64InBytes - 1) / kBase64InBytes * kBase64OutChars : bytes;
}

DWORD WriteDirectSection(ArchiveEncoder& encoder, FileOutputStream& output, ArchiveFile& file) {
  SectionRoom room(encoder, output);
  // The room is written as part of the protection, and a failure there is the section's.
  DWORD code = file.ProtectInto(output, &room);
  if (code != 0) return LogStep(room.FailedInRoom() ? "WriteSection" : "ProtectFile", code);
  // A cut body (cancel) leaves an archive the caller discards.
  if (!file.Complete()) return 0;
  // The chain took exactly the source's size (a shorter source failed above), so a body of any
  // other length would mean the room's section line was laid out wrong: never written.
  if (file.BodyLength() != room.ExpectedBody()) return LogStep("WriteSection", KVARCHIVE_E_SOURCE_CHANGED);

  // The section as WriteSection makes it, now that the digest and the CRC are known.
  BinaryData info;
  code = BuildFileInfo(encoder, file, info);
  if (code != 0) return LogStep("WriteSection", code);
  FileHeaderSource source;
  FillHeaderSource(encoder, file, source);
  BinaryData header;
  code = WriteFileHeader(source, header);
  if (code != 0) return LogStep("WriteSection", code);
  BinaryData section;
  code = ComposeSection(info, header, file.BodyLength(), file.ContentCrc(), section);
  if (code != 0) return LogStep("WriteSection", code);
  // The status read now (time, attributes, size) went into the record and the header; when it
  // changed their length, the body no longer starts where the section says.
  if (section.Length() != room.Length()) return LogStep("WriteSection", KVARCHIVE_E_SOURCE_CHANGED);
  return LogStep("WriteSection", output.WriteAt(room.Start(), section.Data(), section.Length()));
}

}  // namespace kv
