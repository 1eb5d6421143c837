#include "streams/file_output_stream.h"

#include "kvarchiv/kvarchiv_codes.h"
#include "streams/create_parent_folders.h"

namespace kv {
namespace {

// Log messages of this file.
constexpr unsigned kMsgFileNotCreated = 33;
constexpr unsigned kMsgWriteFailed = 96;

// Every line that WriteLines writes holds this many bytes before its line end.
constexpr uint32_t kLineBytes = 64;
constexpr uint8_t kLineEnd[] = {'\r', '\n'};

}  // namespace

FileOutputStream::FileOutputStream() : file_(INVALID_HANDLE_VALUE), total_(0) {}

FileOutputStream::~FileOutputStream() {
  if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
}

uint32_t FileOutputStream::Open(const char* path) {
  total_ = 0;
  char full[MAX_PATH];
  const DWORD n = GetFullPathNameA(path, MAX_PATH, full, nullptr);
  const char* target = (n > 0 && n < MAX_PATH) ? full : path;
  uint32_t code = CreateParentFolders(target);
  if (code != 0) return code;
  // A second Open replaces the file rather than leaking its handle.
  if (file_ != INVALID_HANDLE_VALUE) {
    CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
  }
  HANDLE file = CreateFileA(target, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    code = GetLastError();
    KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgFileNotCreated, target, code);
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
      KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgWriteFailed, code);
      return code;
    }
    // A write that succeeds without taking a byte would repeat for ever.
    if (count == 0 || count > length) {
      KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgWriteFailed, static_cast<unsigned>(ERROR_WRITE_FAULT));
      return ERROR_WRITE_FAULT;
    }
    data += count;
    length -= count;
    if (written != nullptr) *written += count;
  }
  return 0;
}

uint32_t FileOutputStream::Write(uint8_t* data, uint32_t length, uint32_t /*final*/, uint32_t* consumed, int* done) {
  if (consumed != nullptr) *consumed = 0;
  if (done != nullptr) *done = 0;
  if (file_ == INVALID_HANDLE_VALUE) {
    if (length != 0) return KVARCHIVE_E_FILE_IO;
    if (done != nullptr) *done = 1;
    return 0;
  }
  uint32_t written = 0;
  const uint32_t code = WriteAll(data, length, &written);
  total_ += written;
  if (consumed != nullptr) *consumed = written;
  if (code != 0) return code;
  if (done != nullptr) *done = 1;
  return 0;
}

uint32_t FileOutputStream::WriteLines(const uint8_t* data, uint32_t length) {
  if (file_ == INVALID_HANDLE_VALUE || length == 0) return 0;
  // The first failure of any piece is reported, line ends and the last piece included: a block
  // that did not reach the file must not be reported as written.
  uint32_t first = WriteAll(kLineEnd, sizeof kLineEnd, nullptr);
  uint32_t written = 0;
  while (length > kLineBytes) {
    const uint32_t code = WriteAll(data, kLineBytes, &written);
    if (code != 0) {
      if (first == 0) first = code;
      break;
    }
    data += kLineBytes;
    length -= kLineBytes;
    const uint32_t end = WriteAll(kLineEnd, sizeof kLineEnd, nullptr);
    if (first == 0) first = end;
  }
  // After a failed line the rest goes out in one piece, as the block's last line.
  const uint32_t last = WriteAll(data, length, &written);
  if (first == 0) first = last;
  const uint32_t end = WriteAll(kLineEnd, sizeof kLineEnd, nullptr);
  if (first == 0) first = end;
  total_ += written;
  return first;
}

}  // namespace kv
