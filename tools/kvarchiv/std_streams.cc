/*
 * Lets "-" stand for an archive by copying between the standard streams and files. ArchiveInput
 * chooses how standard input is read: in place, in one pass, or from a copy that CopyStdinTo makes
 * in a PrivateFolder. Both copy directions share Copy, which reads blocks and hands each to
 * WriteAll. The path of a spooled input is good only while its ArchiveInput lives, since the
 * folder goes with it.
 */
#include "std_streams.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "file_descriptors.h"
#include "file_facts.h"
#include "report.h"
#include "temp_folder.h"
#include "terminal.h"

namespace kvtool {
namespace {

constexpr size_t kCopyBlock = 1 << 16;

// Writes all of bytes to fd, retrying interrupted and partial writes.
bool WriteAll(int fd, const char* bytes, size_t length) {
  // A write may take less than asked: 4096 of 65536 bytes leaves 61440 for the next round. A
  // result of 0 counts as failure, so the loop cannot spin without progress.
  while (length > 0) {
    long n = WriteSome(fd, bytes, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// Copies from in to out until the end of in; false with *error.
bool Copy(int in, int out, std::string* error) {
  std::vector<char> buffer(kCopyBlock);
  for (;;) {
    long n = ReadSome(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = std::string("reading failed: ") + std::strerror(errno);
      return false;
    }
    if (n == 0) return true;
    if (!WriteAll(out, buffer.data(), static_cast<size_t>(n))) {
      *error = std::string("writing failed: ") + std::strerror(errno);
      return false;
    }
  }
}

}  // namespace

bool StdinIsSeekable() { return StdinIsRegularFile(); }

bool StdoutIsTerminal() { return IsTerminal(StdStream::kOutput); }

bool StdoutFileIdentity(unsigned long long* device, unsigned long long* inode) {
  FileFacts facts;
  if (!StdoutRegularFile(&facts)) return false;
  *device = facts.device;
  *inode = facts.inode;
  return true;
}

bool PrivateFolder::Create() {
  const std::string prefix = TemporaryBase() + "/kvarchiv-";
  if (!MakeUniqueFolder(prefix, &path_)) {
    error_ = "no private folder can be made: " + prefix + "XXXXXX: " + std::strerror(errno);
    // The destructor removes whatever path_ names, so it must not keep the name of a folder that
    // was not made.
    path_.clear();
    return false;
  }
  return true;
}

PrivateFolder::~PrivateFolder() {
  if (path_.empty()) return;
  std::error_code ignored;
  // The error_code overload reports failure without throwing, which a destructor must not do.
  std::filesystem::remove_all(path_, ignored);
}

bool CopyToStdout(const std::string& path, std::string* error) {
  int in = OpenForReading(path);
  if (in < 0) {
    *error = std::string("the archive cannot be opened: ") + std::strerror(errno);
    return false;
  }
  bool ok = Copy(in, StdoutDescriptor(), error);
  CloseFile(in);
  return ok;
}

bool CopyStdinTo(const std::string& path, std::string* error) {
  int out = CreatePrivateFile(path);
  if (out < 0) {
    *error = std::string("the copy of standard input cannot be made: ") + std::strerror(errno);
    return false;
  }
  bool ok = Copy(StdinDescriptor(), out, error);
  // Closing can bring up a write error that was held back. It stands first in the condition so
  // that out is closed after a failed copy too, whose own message is then kept.
  if (CloseFile(out) != 0 && ok) {
    *error = std::string("writing failed: ") + std::strerror(errno);
    ok = false;
  }
  return ok;
}

bool IsWrittenBelow(const std::string& path, const std::string& folder) {
  // The slash stops a sibling from matching: with folder "/out", "/out/a" passes and "/output/a"
  // does not. The size test leaves out the folder itself.
  const std::string prefix = !folder.empty() && folder.back() == '/' ? folder : folder + "/";
  FileFacts info;
  return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 && Examine(path, false, &info) &&
         info.kind == FileKind::kRegular;
}

ArchiveInput::ArchiveInput(const std::string& name, bool spool) : path_(name) {
  if (!IsStdStream(name)) return;
  path_ = StdinPath();
  // A redirected file can be read again, so it needs no copy even when spool is set.
  if (StdinHasPath() && StdinIsSeekable()) return;
  // A pipe whose reader needs a single pass is read in place, and one_pass tells the caller not to
  // open it twice.
  if (!spool && StdinHasPath()) {
    one_pass_ = true;
    return;
  }
  std::string error;
  if (folder_.Create()) {
    path_ = folder_.path() + "/input.kva";
    if (CopyStdinTo(path_, &error)) return;
  } else {
    error = folder_.error();
  }
  PrintError("-", error);
  ok_ = false;
}

}  // namespace kvtool
