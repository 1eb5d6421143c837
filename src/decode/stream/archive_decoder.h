// ArchiveDecoder: the object behind a decoder handle. It reads an archive in one sequential pass on
// a worker thread, hands each block to the streaming parser, which drives one FileDecoder per file,
// and answers the decode parameters.
#ifndef KVARCHIV_DECODE_STREAM_ARCHIVE_DECODER_H_
#define KVARCHIV_DECODE_STREAM_ARCHIVE_DECODER_H_

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "base/a_string_list.h"
#include "base/binary_data.h"
#include "base/file_decoder_list.h"
#include "base/local_string.h"
#include "base/win.h"
#include "crypto/context_cache.h"
#include "decode/stream/certificate_pool.h"
#include "decode/stream/file_decoder_owner.h"
#include "kvarchiv/kvarchiv.h"

namespace kv {

class MemoryLineReader;
struct FileArchiveEntry;
class TopUpBuffer;

// What the streaming parser waits for; kept in the decoder, reset when the worker starts.
enum ParserState : uint32_t {
  kParserSeekFileStart = 0,  // the first file start marker
  kParserFileLine = 1,       // section header line, information record, header start
  kParserHeader = 2,         // the whole header
  kParserBody = 3,           // body bytes, handed to the file's decoder
  kParserFileEnd = 4,        // the file end marker
  kParserSkipFile = 5,       // the end of a file that is passed over
  kParserDone = 6,           // nothing: the last file has ended
};

class ArchiveDecoder : public FileDecoderOwner {
 public:
  // The read-ahead buffer starts with at most this many bytes of the archive.
  static constexpr uint32_t kReadBufferBytes = 32768;
  // The largest header block (F3) that is read; a larger one fails with KVARCHIVE_E_HEADER_TOO_LARGE.
  static constexpr uint32_t kMaxHeaderBytes = KVARCHIVE_MAX_HEADER_BYTES;
  // The buffer grows up to this for such a header: the header with its section's other lines.
  static constexpr uint32_t kMaxReadBufferBytes = kMaxHeaderBytes + 65536;
  // The most text of a file list gathered from an input read once (a pipe).
  static constexpr uint32_t kMaxStreamListBytes = 64u << 20;

  // Copies the archive path, of length bytes (0: up to its zero); nothing is opened.
  ArchiveDecoder(const char* path, DWORD length);
  // Runs Release if it has not run. A subclass must run Release itself, before its own parts go.
  virtual ~ArchiveDecoder();

  ArchiveDecoder(const ArchiveDecoder&) = delete;
  ArchiveDecoder& operator=(const ArchiveDecoder&) = delete;

  // 0 when the path could not be copied (memory exhausted): such a decoder is not handed out.
  int HasArchivePath() const { return archivePath_.Get() != nullptr; }

  // Starts the worker unless one was started before; a nonzero wait blocks until it has left the
  // running state. The worker's handle (also the earlier one), or null when there is none.
  HANDLE Start(int wait);
  // The state (KVARCHIVE_DECODER_*), with the current file's index and, once the file list is
  // loaded, its percentage and the overall percentage; a nonzero stop runs Stop first.
  DWORD GetStatus(int stop, WORD* filePercent, WORD* fileIndex, WORD* totalPercent);
  // Requests the worker to stop and waits for a running one.
  void Stop();

  // The decode parameters: 0, or the code of the failure.
  DWORD GetDecodeParam(DWORD param, DWORD index, void* buffer, DWORD* size);
  DWORD SetDecodeParam(DWORD param, DWORD index, const void* value, DWORD length);

  // Stops and waits for a worker, then frees everything the decoder holds; runs once.
  void Release();

  // The streaming parser: takes one block of the archive (final: it holds the archive's last
  // bytes), adds to *consumed the bytes at its front it is finished with, and returns 0 or the code
  // that ends the decoding. Body bytes may be transformed in place. Virtual so that the read loop
  // can be driven by another parser.
  virtual uint32_t Parse(uint8_t* data, uint32_t length, uint32_t final, uint32_t* consumed, int* done);
  // Reads the archive's file list into the file decoders once, under the decoder's lock (a second
  // caller waits for the first); the number of files, 0 on failure (last error set in the decoder
  // and the thread). An input that can be read only once (a pipe) is not read here: its list comes
  // with the decoding, and before that the thread's last error is KVARCHIVE_E_NOT_SEEKABLE.
  uint32_t LoadFileList();
  // Reads the first file's section start and header before decoding; 0 or the code.
  uint32_t LoadFirstFileInfo();
  // The section header line (line of length characters) for the file at index: header length,
  // body length and F7 as its expected checksum. 1, or 0 with last error 0xC0ED0002.
  int ParseFileLine(const char* line, uint32_t length, uint32_t index);
  // The information record's Base64 text (zero-terminated) for the file at index: its Base64,
  // compressed and timestamp flags. 0, or the code.
  uint32_t ParseFileInfo(BinaryData& text, uint32_t index);

  // Test hook: the read-ahead buffer holds at most bytes (0: the standard kReadBufferBytes).
  void SetReadBufferBytes(uint32_t bytes) { readBufferBytes_ = bytes == 0 ? kReadBufferBytes : bytes; }

  // Options read by the file decoders (decode parameters 1011 to 1014).
  int WriteFiles() const override { return writeFiles_; }
  int UseFolders() const override { return useFolders_; }
  int Overwrite() const override { return overwrite_; }
  // Null or empty: the current folder.
  const LocalString& OutputFolder() const override { return outputFolder_; }
  // Output folders already cleaned of leftover temporary files by this decoder.
  AStringList& SweptFolders() override { return sweptFolders_; }
  void SetWriteFiles(int value) { writeFiles_ = value; }
  void SetUseFolders(int value) { useFolders_ = value; }
  void SetOverwrite(int value) { overwrite_ = value; }
  void SetOutputFolder(const char* folder) { outputFolder_.Assign(folder); }

  // The file decoders in archive order.
  FileDecoderList& Files() { return files_; }
  // The file decoder at index, or null; borrowed, valid until the release.
  FileDecoder* FileAt(uint32_t index);
  // The certificates read from the headers, shared by the files and held until the release.
  CertificatePool& Certificates() override { return certificates_; }
  // Private-key contexts of recipient certificates, shared by every file of the archive.
  ContextCache& Contexts() override { return contexts_; }

  DWORD State() const { return state_; }
  DWORD LastError() const { return lastError_; }
  int StopRequested() const { return stopRequest_ != 0; }
  uint64_t ArchiveSize() const { return archiveSize_; }
  uint64_t Consumed() const { return consumed_; }

 protected:
  // Fields of the parser and the parameter queries, in the order of the decoder's record.
  LocalString archivePath_;
  // Open only while the list or the first file's information is read before decoding.
  FILE* listFile_;
  FileDecoderList files_;
  int writeFiles_;
  int useFolders_;
  int overwrite_;
  LocalString outputFolder_;
  AStringList sweptFolders_;
  // Written by the worker and read by the caller's thread: each value is read and written whole.
  std::atomic<uint64_t> archiveSize_;
  std::atomic<uint64_t> consumed_;  // archive bytes the parser has consumed

 private:
  HANDLE worker_;  // guarded by lock_
  unsigned workerId_;

 protected:
  std::atomic<uint32_t> state_;        // KVARCHIVE_DECODER_*
  std::atomic<uint32_t> parserState_;  // ParserState
  std::atomic<uint32_t> currentFile_;  // index of the file the parser works on
  std::atomic<uint32_t> stopRequest_;
  std::atomic<uint32_t> lastError_;  // the code decoding or a read before it ended with
  ContextCache contexts_;

 private:
  static unsigned __stdcall WorkerProc(void* argument);
  // One pass over the archive: 0, or the code that ended it.
  uint32_t ReadLoop();
  // The read loop's body once the archive is open and its size known.
  uint32_t ReadArchive(HANDLE archive, uint64_t size);
  // Allocates the read-ahead buffer for an archive of size bytes; 0 when no buffer could be had.
  int AllocateReadBuffer(TopUpBuffer& buffer, uint64_t size) const;
  // The parser's reading of a section start, from the line after the file start marker up to the
  // header start line: 0, or the code.
  uint32_t ReadSectionStart(MemoryLineReader& reader);
  // LoadFileList's work on the open list file: 0, or the code.
  uint32_t ReadFileList(FILE* file);
  // Decodes the gathered text of the file list (from the archive header line on; with
  // withStartLine, from the archive start line) into the file decoders: 0, or the code.
  // The text is released once its Base64 part has been taken.
  uint32_t DecodeFileList(BinaryData& text, bool withStartLine);
  // What DecodeEntriesOneByOne returns for a record it leaves to DecodeWholeList.
  static constexpr uint32_t kWholeRecord = 0xFFFFFFFFu;
  // The file list record's octets: entry by entry (the writer's form), or as one value. 0, or the code.
  uint32_t DecodeEntriesOneByOne(const uint8_t* octets, uint32_t n);
  uint32_t DecodeWholeList(const uint8_t* octets, uint32_t n);
  // A file decoder for the list entry at index, appended to the list: 0, or the code.
  uint32_t AddFileDecoder(const FileArchiveEntry* entry, uint32_t index);
  // The parser's reading of the file list from an input read once: gathers the text up to the
  // first file start line across blocks, then decodes it. 0 (more input needed or done), or the code.
  uint32_t ParseStreamedList(uint8_t* data, uint32_t length, uint32_t final, uint32_t* consumed);
  // Whether the archive path names something other than a regular file (a pipe, a device).
  bool PathIsStream() const;
  // Grows the read-ahead buffer after a pass that could take nothing of a full one: 0, or the code.
  uint32_t GrowReadBuffer(TopUpBuffer& buffer);
  // LoadFirstFileInfo's work on the open archive: 0, or the code.
  uint32_t ReadFirstFileInfo(FILE* file);

  uint32_t readBufferBytes_;
  // The archive is read once, as it comes (a pipe or a device): its size is not known.
  std::atomic<bool> streamInput_;
  // With streamInput_, the list is read by the parser; the text gathered so far.
  bool listFromStream_;
  BinaryData streamList_;
  // Set once the list has been loaded completely; guarded by lock_.
  bool listLoaded_;
  // The file decoders by index, filled with the list.
  std::vector<FileDecoder*> byIndex_;
  CertificatePool certificates_;
  // In the skip state: bytes of the skipped section still to pass over before the end marker is
  // looked for (a raw body may hold the marker's text).
  uint32_t skipRemaining_;
  // The worker handle, read under the lock.
  HANDLE Worker();

  CRITICAL_SECTION lock_;
  bool released_;
};

}  // namespace kv

#endif  // KVARCHIV_DECODE_STREAM_ARCHIVE_DECODER_H_
