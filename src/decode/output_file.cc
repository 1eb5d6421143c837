#include "decode/output_file.h"

#include <openssl/crypto.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "base/log_messages.h"
#include "kvarchiv/kvarchiv_codes.h"
#include "streams/file_output_stream.h"

namespace kv {
namespace {

// Temporary names: the prefix, 16 lower-case hexadecimal digits of random, the extension.
constexpr char kTemporaryPrefix[] = ".kvout-";
constexpr size_t kTemporaryPrefixLength = sizeof kTemporaryPrefix - 1;
constexpr size_t kRandomDigits = 16;
constexpr char kTemporaryExtension[] = ".tmp";
constexpr size_t kTemporaryExtensionLength = sizeof kTemporaryExtension - 1;
constexpr wchar_t kTemporaryPattern[] = L".kvout-*.tmp";
// New names tried when one is taken, or lost to a concurrent clean-up before it was locked.
constexpr int kCreateAttempts = 16;
// FILETIME units per second, and seconds from 1601 to 1970.
constexpr int64_t kUnitsPerSecond = 10000000;
constexpr int64_t kEpochDifference = 11644473600;

// Random for a name; without a provider, the clock and a counter (the creation stays exclusive).
void FillRandom(uint8_t* bytes, DWORD count) {
  HCRYPTPROV provider = 0;
  if (CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) {
    const BOOL made = CryptGenRandom(provider, count, bytes);
    CryptReleaseContext(provider, 0);
    if (made) return;
  }
  static std::atomic<uint64_t> counter{0};
  uint64_t value = GetTickCount64() * 0x9E3779B97F4A7C15ull ^ (++counter << 17) ^ reinterpret_cast<uintptr_t>(bytes);
  for (DWORD i = 0; i < count; ++i, value = value * 6364136223846793005ull + 1442695040888963407ull) {
    bytes[i] = static_cast<uint8_t>(value >> 56);
  }
}

LocalString TemporaryName() {
  uint8_t random[kRandomDigits / 2];
  FillRandom(random, sizeof random);
  char text[kTemporaryPrefixLength + kRandomDigits + kTemporaryExtensionLength + 1];
  std::memcpy(text, kTemporaryPrefix, kTemporaryPrefixLength);
  static const char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < sizeof random; ++i) {
    text[kTemporaryPrefixLength + 2 * i] = kDigits[random[i] >> 4];
    text[kTemporaryPrefixLength + 2 * i + 1] = kDigits[random[i] & 15];
  }
  std::memcpy(text + kTemporaryPrefixLength + kRandomDigits, kTemporaryExtension, kTemporaryExtensionLength + 1);
  return LocalString(text);
}

// An exclusive lock that no other handle holds, taken at once or not at all.
bool LockWhole(HANDLE file) {
  OVERLAPPED whole{};
  return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, &whole) !=
         FALSE;
}

// Whether the open file still has a name: a clean-up may have deleted it before it was locked.
bool StillNamed(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info;
  return GetFileInformationByHandle(file, &info) && info.nNumberOfLinks != 0;
}

LARGE_INTEGER FileTimeOf(int64_t seconds) {
  LARGE_INTEGER value;
  value.QuadPart = 0;
  if (seconds != 0 && seconds > -kEpochDifference) value.QuadPart = (seconds + kEpochDifference) * kUnitsPerSecond;
  return value;
}

bool SetBasic(HANDLE file, int64_t time, DWORD attributes) {
  FILE_BASIC_INFO basic{};
  basic.LastAccessTime = FileTimeOf(time);
  basic.LastWriteTime = basic.LastAccessTime;
  basic.FileAttributes = attributes;
  return SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) != FALSE;
}

}  // namespace

OutputFile::OutputFile() : stream_(nullptr), number_(0) {}

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::IsTemporaryName(const char* name) {
  if (name == nullptr || std::strlen(name) != kTemporaryPrefixLength + kRandomDigits + kTemporaryExtensionLength) {
    return false;
  }
  if (std::memcmp(name, kTemporaryPrefix, kTemporaryPrefixLength) != 0) return false;
  for (size_t i = 0; i < kRandomDigits; ++i) {
    const char c = name[kTemporaryPrefixLength + i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return std::strcmp(name + kTemporaryPrefixLength + kRandomDigits, kTemporaryExtension) == 0;
}

void OutputFile::RemoveLeftovers(const char* folder) {
  LocalWideString pattern(folder != nullptr ? folder : "");
  pattern.Append(kTemporaryPattern);
  if (pattern.Get() == nullptr) return;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(pattern.Get(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) continue;
    LocalString name(found.cFileName);
    if (!IsTemporaryName(name.Get())) continue;
    LocalString path(folder != nullptr ? folder : "");
    path.Append(name);
    if (path.Get() == nullptr) continue;
    // A file another user owns cannot be opened for writing; a live extraction holds its lock.
    HANDLE file = CreateFileA(path.Get(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) continue;
    BY_HANDLE_FILE_INFORMATION info;
    if (LockWhole(file) && GetFileInformationByHandle(file, &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && info.nNumberOfLinks != 0) {
      DeleteFileA(path.Get());
    }
    CloseHandle(file);
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

uint32_t OutputFile::Create(const char* folder, AStringList* swept) {
  Discard();
  folder_.Assign(folder != nullptr ? folder : "");
  if (folder_.Get() == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  if (swept == nullptr || swept->IndexOf(folder_.Get()) < 0) {
    RemoveLeftovers(folder_.Get());
    if (swept != nullptr) swept->AddBack(folder_.Get());
  }
  uint32_t code = ERROR_FILE_EXISTS;
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    LocalString path(folder_);
    path.Append(TemporaryName());
    if (path.Get() == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
    FileOutputStream* stream = new (std::nothrow) FileOutputStream();
    if (stream == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
    code = stream->OpenNew(path.Get(), FILE_ATTRIBUTE_TEMPORARY);
    if (code != 0) {
      stream->Release();
      if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) continue;
      return code;
    }
    // A clean-up that got to the new file first has it, or has deleted it: take another name.
    if (!LockWhole(stream->Handle()) || !StillNamed(stream->Handle())) {
      stream->Release();
      code = ERROR_FILE_EXISTS;
      continue;
    }
    stream_ = stream;
    temporaryPath_ = path;
    return 0;
  }
  return code;
}

uint32_t OutputFile::Commit(const char* name, bool overwrite, int64_t time, bool readOnly) {
  finalPath_.Release();
  number_ = 0;
  if (stream_ == nullptr || name == nullptr) return KVARCHIVE_E_OUTPUT_COMMIT;
  const HANDLE file = stream_->Handle();
  if (stream_->Flush() != 0) {
    Discard();
    return KVARCHIVE_E_OUTPUT_COMMIT;
  }
  // The time first: once read-only, a file's time is no longer set. The private mode goes here,
  // before the file has a name anyone looks for.
  SetBasic(file, time, FILE_ATTRIBUTE_NORMAL);
  const DWORD flags = overwrite ? MOVEFILE_REPLACE_EXISTING : 0;
  for (uint32_t n = 0;; ++n) {
    LocalString candidate(folder_);
    if (n != 0) {
      char digits[12];
      std::snprintf(digits, sizeof digits, "%u", n);
      candidate.Append(digits);
    }
    candidate.Append(name);
    if (candidate.Get() == nullptr || candidate.Length() + 1 >= MAX_PATH) break;
    if (MoveFileExA(temporaryPath_.Get(), candidate.Get(), flags)) {
      if (readOnly) SetBasic(file, 0, FILE_ATTRIBUTE_READONLY);
      finalPath_ = candidate;
      number_ = n;
      temporaryPath_.Release();
      CloseStream();
      return 0;
    }
    const DWORD error = GetLastError();
    if (overwrite || (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) || n == 0xFFFFFFFFu) {
      KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgFileNotCreated, candidate.Get(), error);
      break;
    }
  }
  Discard();
  return KVARCHIVE_E_OUTPUT_COMMIT;
}

void OutputFile::CloseStream() {
  if (stream_ != nullptr) {
    stream_->Release();
    stream_ = nullptr;
  }
}

void OutputFile::Discard() {
  if (stream_ != nullptr && !temporaryPath_.IsEmpty()) {
    // Deleted while still locked, so no clean-up can mistake it for a leftover in between.
    DeleteFileA(temporaryPath_.Get());
  }
  CloseStream();
  temporaryPath_.Release();
}

}  // namespace kv
