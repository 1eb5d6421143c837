#include "encode/archive_writer.h"

#include <memory>
#include <new>

#include "base/local_string.h"
#include "base/log_messages.h"
#include "base/temporary_folder.h"
#include "encode/archive_encoder.h"
#include "encode/archive_file.h"
#include "encode/archive_writeback.h"
#include "encode/asn1_records.h"
#include "encode/block_reader.h"
#include "encode/direct_section.h"
#include "format/archive_header.h"
#include "format/archive_markers.h"
#include "base/base64.h"
#include "base/line_checksum.h"
#include "format/section_header.h"
#include "encode/file_header_source.h"
#include "encode/section_prefetch.h"
#include "base/thread_count.h"
#include "streams/memory_output_stream.h"
#include "kvarchiv/kvarchiv_codes.h"
#include "streams/file_output_stream.h"

namespace kv {
namespace {

// What a section's length counts besides its information record, header and body.
constexpr uint64_t kSectionLengthExtra = 20;

// Characters of a Base64 line in the archive's blocks.
constexpr uint32_t kBlockLineChars = 64;

// Appends a marker or line end without its terminating zero.
template <uint32_t N>
int AppendMarker(BinaryData& out, const char (&marker)[N]) {
  return out.AppendBytes(marker, MarkerLength(marker));
}

// Appends text in lines of 64 characters, each ended by CR LF (the last holds 1 to 64).
int AppendBlockLines(BinaryData& out, const uint8_t* text, uint32_t n) {
  while (n > 0) {
    const uint32_t line = n < kBlockLineChars ? n : kBlockLineChars;
    if (!out.AppendBytes(text, line) || !AppendMarker(out, kBlankLine)) return 0;
    text += line;
    n -= line;
  }
  return 1;
}

DWORD WriteAll(FileOutputStream& output, BinaryData& bytes) {
  return output.Write(bytes.Data(), bytes.Length(), 0, nullptr, nullptr);
}

DWORD WriteText(FileOutputStream& output, const char* text, uint32_t n) {
  return output.Write(reinterpret_cast<uint8_t*>(const_cast<char*>(text)), n, 0, nullptr, nullptr);
}

DWORD ReportNoMemory() {
  KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgNoMemory);
  return ERROR_NOT_ENOUGH_MEMORY;
}

// Logs a failed step of the worker with its code, which is not kept for the caller otherwise.
DWORD LogStep(const char* step, DWORD code) {
  if (code != 0) KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgOperationFailed, step, code);
  return code;
}

}  // namespace

DWORD WriteArchiveStart(FileOutputStream& output, const BinaryData& fileListDer) {
  BinaryData text;
  if (EncodeBase64(fileListDer.Data(), fileListDer.Length(), text) == 0) return ReportNoMemory();
  ArchiveHeader header;
  header.SetFileListText(reinterpret_cast<const char*>(text.Data()), text.Length());
  BinaryData start;
  if (!AppendMarker(start, kArchiveStartMarker) || !header.EncodeTo(start) || !AppendMarker(start, kBlankLine))
    return ReportNoMemory();
  DWORD code = WriteAll(output, start);
  // The line writer's first line end is the blank line before the block.
  if (code == 0) code = output.WriteLines(text.Data(), text.Length());
  return code;
}

void FillHeaderSource(ArchiveEncoder& encoder, ArchiveFile& file, FileHeaderSource& source) {
  source.mode = file.Mode();
  source.sourcePath = file.SourcePath();
  source.compressed = encoder.Settings() != nullptr && encoder.Settings()->compress != 0;
  source.sessionContext = file.SessionContext();
  source.sessionKey = file.SessionKey();
  if (const EncryptionParameters* encryption = encoder.Encryption()) {
    source.originatorCertificate = encryption->originatorCertificate;
    source.recipients = encryption->recipients;
    source.recipientCount = encryption->recipientCount;
  }
  if (const SignerParameters* signer = encoder.Signer()) source.signerCertificate = signer->signerCertificate;
  source.signer = encoder.Signing();
  source.digest = &file.Digest();
}

DWORD ComposeSection(const BinaryData& info, const BinaryData& header, uint64_t bodyLength, uint16_t contentCrc,
                     BinaryData& section) {
  section.SetLength(0);
  // The section header's lengths are 32-bit: a body that grew past them (armour adds a third)
  // cannot be described, and a truncated length would make a different archive.
  const uint64_t sectionLength =
      static_cast<uint64_t>(header.Length()) + info.Length() + bodyLength + kSectionLengthExtra;
  if (sectionLength > UINT32_MAX) return KVARCHIVE_E_TOO_LARGE;
  SectionHeader line;
  line.SetLengths(header.Length(), info.Length(), static_cast<uint32_t>(bodyLength));
  line.SetInfoChecksum(LineChecksum(info.Data(), info.Length()));
  line.SetContentCrc(contentCrc);
  if (!AppendMarker(section, kFileStartMarker) || !line.EncodeTo(section) || !AppendMarker(section, kBlankLine) ||
      !AppendMarker(section, kBlankLine) || !AppendBlockLines(section, info.Data(), info.Length()) ||
      !AppendMarker(section, kBlankLine) || !AppendMarker(section, kHeaderStartMarker) ||
      (header.Length() > 0 && !section.AppendBytes(header.Data(), header.Length())) ||
      !AppendMarker(section, kHeaderEndMarker))
    return ReportNoMemory();
  return 0;
}

DWORD WriteSection(ArchiveEncoder& encoder, FileOutputStream& output, ArchiveFile& file) {
  BinaryData section;
  const DWORD code = BuildSection(encoder, file, section);
  if (code != 0) return code;
  return WriteAll(output, section);
}

DWORD BuildSection(ArchiveEncoder& encoder, ArchiveFile& file, BinaryData& section) {
  section.SetLength(0);
  BinaryData info;
  DWORD code = BuildFileInfo(encoder, file, info);
  if (code != 0) return code;
  FileHeaderSource source;
  FillHeaderSource(encoder, file, source);
  BinaryData header;
  code = WriteFileHeader(source, header);
  if (code != 0) return code;
  return ComposeSection(info, header, file.BodyLength(), file.ContentCrc(), section);
}

DWORD WritePreparedSection(ArchiveEncoder& encoder, FileOutputStream& output, const PreparedSection& prepared,
                           bool& complete) {
  complete = false;
  encoder.SetCurrentSize(prepared.content);
  encoder.AddDone(prepared.content);
  if (prepared.code != 0) return LogStep(prepared.step, prepared.code);
  if (!prepared.complete) return 0;
  DWORD code = LogStep("WriteSection", output.Write(const_cast<uint8_t*>(prepared.head.Data()), prepared.head.Length(),
                                                    0, nullptr, nullptr));
  const BinaryData& body = prepared.body->Bytes();
  if (code == 0 && body.Length() != 0)
    code = LogStep("CopyBody", output.Write(const_cast<uint8_t*>(body.Data()), body.Length(), 1, nullptr, nullptr));
  if (code == 0) code = LogStep("WriteSection", WriteText(output, kBodyEnd, MarkerLength(kBodyEnd)));
  complete = code == 0;
  return code;
}

DWORD CopyBody(ArchiveEncoder& encoder, FileOutputStream& output, ArchiveFile& file, bool& copiedAll) {
  copiedAll = false;
  const char* path = file.ProtectedPath();
  if (path == nullptr) {
    copiedAll = true;
    return 0;
  }
  BlockReader body;
  DWORD code = body.Open(path);
  if (code != 0) {
    KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgTempFileNotOpened, static_cast<unsigned>(code));
    return code;
  }
  while (body.Remaining() > 0) {
    DWORD got = 0;
    uint8_t* block = nullptr;
    code = body.Next(kCopyBlockSize, block, got);
    if (code != 0) {
      KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgBodyNotRead);
      break;
    }
    code = output.Write(block, got, body.Remaining() == 0 ? 1 : 0, nullptr, nullptr);
    if (code != 0 || encoder.CancelRequested()) break;
  }
  copiedAll = code == 0 && body.Remaining() == 0;
  return code;
}

DWORD WriteArchiveBody(ArchiveEncoder& encoder) {
  FileOutputStream* output = encoder.Output();
  DWORD code = 0;
  bool allWritten = false;
  // Uncompressed bodies have lengths known before they are made and go straight into the archive;
  // only compressed ones need a temporary body.
  const bool direct =
      (encoder.Settings() == nullptr || encoder.Settings()->compress == 0) && !encoder.BodiesThroughTemporaryFile();
  {
    // The folder, and the one body file in it, go when this scope ends, whatever the outcome.
    std::unique_ptr<TemporaryFolder> folder(direct ? nullptr : new (std::nothrow) TemporaryFolder);
    LocalWideString widePath;
    LocalString tempPath;
    if (!direct && folder == nullptr) {
      code = ReportNoMemory();
    } else if (!direct && !folder->CreateTempFile(widePath)) {
      code = GetLastError();
      if (code == 0) code = ERROR_PATH_NOT_FOUND;
      KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgTempFileNotOpened, static_cast<unsigned>(code));
    } else if (!direct) {
      tempPath.Assign(widePath.Get());
      if (tempPath.Get() == nullptr) code = ReportNoMemory();
    }

    // With threads to spare, the archive goes to the disk while it grows, not all at the commit.
    ArchiveWriteback writeback(output->Handle());
    if (code == 0 && ThreadCount() > 1 && writeback.Start()) output->SetWriteObserver(&writeback);

    ArchiveFileList& files = encoder.Files();
    const int32_t count = static_cast<int32_t>(files.Count());
    // Small files are made ahead on the other threads; the rest stay this loop's.
    SectionPrefetch prefetch(encoder);
    if (code == 0) prefetch.Start(ThreadCount());
    int32_t i = 0;
    bool cutShort = false;
    for (; code == 0 && i < count && !encoder.CancelRequested(); ++i) {
      ArchiveFile* file = files.GetAt(i);
      if (file == nullptr) continue;
      encoder.StartFile(static_cast<uint32_t>(i));
      bool complete = false;
      if (const PreparedSection* prepared = prefetch.Take(i)) {
        code = WritePreparedSection(encoder, *output, *prepared, complete);
        prefetch.Done(i);
      } else {
        bool copiedAll = direct;
        if (direct) {
          // It logs its failures under the copying writer's step names.
          code = WriteDirectSection(encoder, *output, *file);
        } else {
          code = LogStep("ProtectFile", file->ProtectFile(tempPath.Get()));
          if (code == 0) code = LogStep("WriteSection", WriteSection(encoder, *output, *file));
          if (code == 0) code = LogStep("CopyBody", CopyBody(encoder, *output, *file, copiedAll));
        }
        if (code == 0) code = LogStep("WriteSection", WriteText(*output, kBodyEnd, MarkerLength(kBodyEnd)));
        complete = file->Complete() && copiedAll;
      }
      // A file a cancel cut short ends the archive even when it was the last one.
      if (code == 0 && !complete) {
        cutShort = true;
        break;
      }
    }
    if (code == 0 && !cutShort && i >= count) {
      code = LogStep("WriteArchiveEnd", WriteText(*output, kArchiveEndMarker, MarkerLength(kArchiveEndMarker)));
      allWritten = code == 0;
    }
    output->SetWriteObserver(nullptr);
    // A flush that failed on the way may not fail again at the commit: the archive is not complete.
    const DWORD flushedOnTheWay = writeback.Stop();
    if (flushedOnTheWay != 0) {
      LogStep("WriteArchiveEnd", flushedOnTheWay);
      allWritten = false;
      if (code == 0) code = flushedOnTheWay;
    }
  }
  // The caller may read the archive as soon as the state says the work ended: what the output
  // gathered goes to the file first. The file is renamed or removed while its handle still holds
  // its lock, and closed before the state is set.
  const DWORD flushed = output->Flush();
  if (flushed != 0) {
    LogStep("WriteArchiveEnd", flushed);
    allWritten = false;
    if (code == 0) code = flushed;
  }
  // Only a complete archive takes the archive's name; anything else goes, and what was at the
  // name before stays.
  if (allWritten) {
    const DWORD committed = LogStep("CommitArchive", encoder.Destination().Commit(output->Handle()));
    if (committed != 0) {
      allWritten = false;
      code = committed;
    }
  } else {
    encoder.Destination().Discard();
  }
  encoder.CloseOutput();
  if (allWritten) return KVARCHIVE_ENCODER_DONE;
  if (encoder.CancelRequested()) return KVARCHIVE_ENCODER_CANCELLED;
  // The reason goes to the caller with the failed state; a failure without a code of its own is
  // still one the caller must not take for success.
  encoder.SetFailure(code != 0 ? code : KVARCHIVE_E_FILE_IO);
  return KVARCHIVE_ENCODER_FAILED;
}

}  // namespace kv
