// ArchiveEncoder: the object behind an encoder handle. It takes the encoding settings and key
// material, collects the files to pack, writes the archive on a worker thread and reports progress.
#ifndef KVARCHIV_ENCODE_ARCHIVE_ENCODER_H_
#define KVARCHIV_ENCODE_ARCHIVE_ENCODER_H_

#include <atomic>
#include <cstdint>

#include "base/archive_file_list.h"
#include "base/local_string.h"
#include "base/win.h"
#include "encode/archive_destination.h"
#include "kvarchiv/kvarchiv.h"

namespace kv {

class FileOutputStream;
class SigningContext;

class ArchiveEncoder {
 public:
  // Takes over the settings and the key material of the settings' mode; the object exists even
  // when they cannot be taken over, and then refuses to add files or to encode.
  ArchiveEncoder(const EncoderSettings* settings, const void* keyMaterial);
  // Stops and awaits a running worker before anything is torn down.
  virtual ~ArchiveEncoder();

  ArchiveEncoder(const ArchiveEncoder&) = delete;
  ArchiveEncoder& operator=(const ArchiveEncoder&) = delete;

  // Appends a file to pack. FALSE with the reason as last error: the attribute read's for a
  // missing path (unchanged for a folder or an offline file), 87 for a null path,
  // KVARCHIVE_E_NOT_REGULAR_FILE for a FIFO, device or socket, KVARCHIVE_E_TOO_LARGE for a file
  // above 4 GiB - 1 byte, the reason the records were not taken over (8 memory, 87 missing) for an
  // encoder that lacks them, and ERROR_INVALID_FUNCTION once encoding has started.
  BOOL AddFile(const char* path);
  // AddFile, storing the file under storedName, whose backslashes become slashes. FALSE with 87
  // also for a null name, an absolute one, or one with an empty, "." or ".." component.
  BOOL AddFileAs(const char* path, const char* storedName);
  // Writes the archive start, into a temporary file beside the archive path, and starts the worker.
  // FALSE with the reason as last error, and then nothing is left behind: ERROR_INVALID_FUNCTION
  // for a second call, KVARCHIVE_E_KEY_NOT_RSA for a certificate whose key is not RSA,
  // KVARCHIVE_E_ARCHIVE_IS_INPUT when the path leads to one of the files, ERROR_ACCESS_DENIED for a
  // folder or read-only file at the path, the codes of the file list and of the file's creation.
  BOOL EncodeToFile(const char* archivePath);
  // The state (KVARCHIVE_ENCODER_*), with the current file's percentage, its index and the overall
  // percentage; a nonzero cancel runs RequestCancel first, and a running worker is awaited for at
  // most 200 ms before the values are read. With KVARCHIVE_ENCODER_FAILED the last error is set to
  // the worker's reason; otherwise it is left as it was.
  DWORD GetStatus(int cancel, WORD* currentPercent, WORD* index, WORD* totalPercent);
  // Sets the cancel flag, which the worker reads before each file and block, and waits for a
  // running worker to end.
  void RequestCancel();
  // Sets the cancel flag without waiting; the worker's own thread may call it too.
  void RaiseCancelFlag() { cancel_ = 1; }
  // The worker's reason for failing, set before it enters the failed state.
  void SetFailure(DWORD code) { failure_ = code; }

  // What the archive writer and the files read while the worker runs.
  // The settings copy; null when the encoder has none.
  const EncoderSettings* Settings() const { return settings_; }
  // The signer copy (modes 2 and 4), or null.
  const SignerParameters* Signer() const { return signer_; }
  // The encryption copy (modes 3 and 4), or null.
  const EncryptionParameters* Encryption() const { return encryption_; }
  // The protection mode of the settings, 0 without settings.
  DWORD Mode() const { return settings_ != nullptr ? settings_->mode : 0; }
  // The input files in the order of adding.
  ArchiveFileList& Files() { return files_; }
  // The archive being written; null before EncodeToFile and once the worker closed it.
  FileOutputStream* Output() const { return output_; }
  // Closes the archive being written (what it gathered is written first); the worker's last step
  // before the archive is committed or discarded.
  void CloseOutput();
  // The temporary file the archive is written into and the archive path it becomes.
  ArchiveDestination& Destination() { return destination_; }
  // Whether a cancel was requested.
  bool CancelRequested() const { return cancel_.load() != 0; }
  // Whether uncompressed bodies too go through a temporary body file and are copied, as compressed
  // ones must, instead of straight into the archive. Off unless set; the bytes are the same either
  // way, and the switch keeps the copying writer reachable to show it. Set before EncodeToFile.
  bool BodiesThroughTemporaryFile() const { return bodiesThroughTemporaryFile_; }
  void SetBodiesThroughTemporaryFile(bool on) { bodiesThroughTemporaryFile_ = on; }

  // Progress counters, written by the worker and read by the status call.
  // Starts a new count of the listed files' sizes.
  void ResetTotalSize() { totalSize_ = 0; }
  void AddTotalSize(uint64_t n) { totalSize_ += n; }
  // Starts file index: its counter restarts at 0, and its percentage is 0 until its size is known.
  // The current file's figures change together under a lock, so that a status call never pairs
  // one file's index with another's bytes (the percentages it reports never go back).
  void StartFile(uint32_t index);
  void SetCurrentSize(uint64_t n);
  // Counts n more content bytes read, for the current file and for the archive.
  void AddDone(uint64_t n);

  // The signing key of the signed modes, opened from the signer certificate at the first
  // signature and kept for the encoder's life; null in mode 3.
  SigningContext* Signing() const { return signing_; }

 private:
  // AddFile's work; a non-null storedName is taken over as the file's stored name.
  BOOL AddSource(const char* path, LocalString* storedName);
  // The worker thread's procedure: runs the archive body and enters the final state.
  static unsigned __stdcall WorkerProc(void* encoder);
  // Copies the key material of the settings' mode; keyMaterial may be null.
  void CopyKeyMaterial(const void* keyMaterial);
  // 0 when the settings and the key material the mode needs are present, else the code to refuse
  // with (also set as last error, and logged with the operation's name).
  DWORD CheckRecords(const char* operation);
  // The worker handle, read under the lock.
  HANDLE WorkerHandle();
  // 0, or KVARCHIVE_E_ARCHIVE_IS_INPUT when the archive path leads to one of the listed files.
  DWORD CheckArchiveIsNoInput(const char* archivePath);
  // Closes and removes what EncodeToFile made before it failed with code, which it logs and sets.
  BOOL FailEncode(DWORD code);

  ArchiveFileList files_;
  HANDLE worker_;
  unsigned workerId_;
  CRITICAL_SECTION lock_;
  FileOutputStream* output_;
  // Declared after output_ and torn down after the destructor closed it: an open file cannot be
  // removed everywhere.
  ArchiveDestination destination_;
  EncoderSettings* settings_;
  SignerParameters* signer_;
  EncryptionParameters* encryption_;
  std::atomic<uint32_t> cancel_;
  std::atomic<uint32_t> state_;
  // Why the worker failed; 0 until it has.
  std::atomic<uint32_t> failure_;
  // The signing context with its key spec, and whether it was opened (then it is released).
  SigningContext* signing_;
  std::atomic<uint32_t> index_;
  // Guards the index and the current file's counters together.
  CRITICAL_SECTION progressLock_;
  // Progress of the current file and of the whole archive, in bytes.
  std::atomic<uint64_t> totalSize_;
  std::atomic<uint64_t> currentSize_;
  std::atomic<uint64_t> currentDone_;
  std::atomic<uint64_t> totalDone_;
  // Why the settings or the key material are missing (8 memory, 87 not given); 0 when complete.
  DWORD recordsMissing_;
  bool bodiesThroughTemporaryFile_ = false;
};

}  // namespace kv

#endif  // KVARCHIV_ENCODE_ARCHIVE_ENCODER_H_
