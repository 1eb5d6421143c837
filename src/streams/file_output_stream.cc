#include "streams/file_output_stream.h"

#include <openssl/crypto.h>

#include <cstring>
#include <new>

#include "base/log_messages.h"
#include "kvarchiv/kvarchiv_codes.h"
#include "streams/create_parent_folders.h"

namespace kv {
namespace {

// Every line that WriteLines writes holds this many bytes before its line end.
constexpr uint32_t kLineBytes = 64;
constexpr uint8_t kLineEnd[] = {'\r', '\n'};

}  // namespace

FileOutputStream::FileOutputStream()
    : file_(INVALID_HANDLE_VALUE), observer_(nullptr), total_(0), reached_(0), lineEnds_(0), used_(0), highest_(0) {}

FileOutputStream::~FileOutputStream() {
  Close();
  if (gather_ != nullptr) OPENSSL_cleanse(gather_.get(), highest_);
}

void FileOutputStream::Close() {
  if (file_ == INVALID_HANDLE_VALUE) return;
  // A failure here is logged by the write; callers that need its code flush first.
  WriteGathered();
  CloseHandle(file_);
  file_ = INVALID_HANDLE_VALUE;
}

uint32_t FileOutputStream::Open(const char* path) {
  char full[MAX_PATH];
  const DWORD n = GetFullPathNameA(path, MAX_PATH, full, nullptr);
  const char* target = (n > 0 && n < MAX_PATH) ? full : path;
  uint32_t code = CreateParentFolders(target);
  if (code != 0) {
    total_ = 0;
    return code;
  }
  // A second Open replaces the file rather than leaking its handle.
  Close();
  total_ = reached_ = lineEnds_ = 0;
  used_ = 0;
  HANDLE file = CreateFileA(target, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    code = GetLastError();
    KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgFileNotCreated, target, code);
    return code;
  }
  file_ = file;
  return 0;
}

uint32_t FileOutputStream::OpenNew(const char* path, DWORD attributes) {
  Close();
  total_ = reached_ = lineEnds_ = 0;
  used_ = 0;
  HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW, attributes, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const uint32_t code = GetLastError();
    KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgFileNotCreated, path, code);
    return code;
  }
  file_ = file;
  return 0;
}

uint32_t FileOutputStream::WriteAll(const uint8_t* data, uint32_t length, uint32_t* written) {
  while (length > 0) {
    DWORD count = 0;
    if (!WriteFile(file_, data, length, &count, nullptr)) {
      const uint32_t code = GetLastError();
      // Bytes of a failed write that did reach the file still count as written.
      if (written != nullptr && count <= length) *written += count;
      KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgFileWriteFailed, code);
      return code;
    }
    // A write that succeeds without taking a byte would repeat for ever.
    if (count == 0 || count > length) {
      KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgFileWriteFailed, static_cast<unsigned>(ERROR_WRITE_FAULT));
      return ERROR_WRITE_FAULT;
    }
    data += count;
    length -= count;
    if (written != nullptr) *written += count;
    if (observer_ != nullptr) observer_->Wrote(count);
  }
  return 0;
}

uint32_t FileOutputStream::WriteGathered() {
  if (used_ == 0) return 0;
  uint32_t written = 0;
  const uint32_t code = WriteAll(gather_.get(), used_, &written);
  reached_ += written;
  used_ = 0;
  // Gathered bytes that did not reach the file are lost: the total tells what the file holds.
  if (code != 0) CountWhatReachedTheFile();
  return code;
}

void FileOutputStream::CountWhatReachedTheFile() { total_ = reached_ > lineEnds_ ? reached_ - lineEnds_ : 0; }

uint32_t FileOutputStream::Put(const uint8_t* data, uint32_t length) {
  if (length == 0) return 0;
  if (length < kGatherBytes && gather_ == nullptr) gather_.reset(new (std::nothrow) uint8_t[kGatherBytes]);
  if (length < kGatherBytes && gather_ != nullptr) {
    if (length > kGatherBytes - used_) {
      const uint32_t code = WriteGathered();
      if (code != 0) return code;
    }
    std::memcpy(gather_.get() + used_, data, length);
    used_ += length;
    if (used_ > highest_) highest_ = used_;
    return 0;
  }
  // Without a buffer, or for a piece that would fill one, the file takes it as it is.
  uint32_t code = WriteGathered();
  if (code != 0) return code;
  uint32_t written = 0;
  code = WriteAll(data, length, &written);
  reached_ += written;
  return code;
}

uint32_t FileOutputStream::Flush() {
  if (file_ == INVALID_HANDLE_VALUE) return 0;
  return WriteGathered();
}

uint32_t FileOutputStream::Write(uint8_t* data, uint32_t length, uint32_t final, uint32_t* consumed, int* done) {
  if (consumed != nullptr) *consumed = 0;
  if (done != nullptr) *done = 0;
  if (file_ == INVALID_HANDLE_VALUE) {
    if (length != 0) return KVARCHIVE_E_FILE_IO;
    if (done != nullptr) *done = 1;
    return 0;
  }
  // This call's bytes start at this position of the file.
  const uint64_t start = reached_ + used_;
  uint32_t code = Put(data, length);
  if (code == 0) {
    total_ += length;
    if (final != 0) code = WriteGathered();
  } else {
    CountWhatReachedTheFile();
  }
  if (code != 0) {
    if (consumed != nullptr && reached_ > start) {
      const uint64_t mine = reached_ - start;
      *consumed = mine < length ? static_cast<uint32_t>(mine) : length;
    }
    return code;
  }
  if (consumed != nullptr) *consumed = length;
  if (done != nullptr) *done = 1;
  return 0;
}

uint32_t FileOutputStream::WriteLines(const uint8_t* data, uint32_t length) {
  if (file_ == INVALID_HANDLE_VALUE || length == 0) return 0;
  uint32_t code = Put(kLineEnd, sizeof kLineEnd);
  if (code == 0) lineEnds_ += sizeof kLineEnd;
  while (code == 0 && length > 0) {
    const uint32_t line = length < kLineBytes ? length : kLineBytes;
    code = Put(data, line);
    if (code != 0) break;
    total_ += line;
    data += line;
    length -= line;
    code = Put(kLineEnd, sizeof kLineEnd);
    if (code == 0) lineEnds_ += sizeof kLineEnd;
  }
  if (code != 0) CountWhatReachedTheFile();
  return code;
}

uint32_t FileOutputStream::WriteAt(uint64_t offset, const uint8_t* data, uint32_t length) {
  if (file_ == INVALID_HANDLE_VALUE) return length == 0 ? 0 : KVARCHIVE_E_FILE_IO;
  const uint64_t end = Position();
  if (offset > end || length > end - offset) return ERROR_INVALID_PARAMETER;
  uint32_t code = WriteGathered();
  if (code != 0 || length == 0) return code;
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(file_, at, nullptr, FILE_BEGIN)) {
    code = GetLastError();
    KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgFileWriteFailed, code);
    return code;
  }
  code = WriteAll(data, length, nullptr);
  // Back to the end, whatever the write did, so that the stream goes on where it was.
  at.QuadPart = static_cast<LONGLONG>(reached_);
  if (!SetFilePointerEx(file_, at, nullptr, FILE_BEGIN) && code == 0) {
    code = GetLastError();
    KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgFileWriteFailed, code);
  }
  return code;
}

}  // namespace kv
