// fopen_s with the Windows modes and results.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "kvarchiv/platform/crt.h"
#include "kvarchiv/platform/winfile.h"
#include "win32/errors.h"
#include "win32/guard.h"
#include "win32/open_file.h"

namespace kvplatform {
namespace {

// Parses a Windows mode string, opens the path with what it asks for, and wraps the descriptor in
// a stdio stream. ParseMode splits the mode in two: the request carries access and creation rules
// to OpenPath, and posix_mode later tells fdopen what kind of stream to build. OpenStream returns
// each of its errors and leaves the same value in errno.
struct ParsedMode {
  OpenRequest request;
  std::string posix_mode;  // for fdopen
};

// Reads a Windows mode string; false for one this library does not offer.
bool ParseMode(const char* mode, ParsedMode* parsed) {
  OpenRequest& request = parsed->request;
  const char kind = mode[0];
  if (kind == 'r') {
    request.read = true;
    request.disposition = OPEN_EXISTING;
  } else if (kind == 'w') {
    request.write = true;
    request.disposition = CREATE_ALWAYS;
  } else if (kind == 'a') {
    request.write = request.append = true;
    request.disposition = OPEN_ALWAYS;
  } else {
    return false;
  }
  bool update = false, translation = false, exclusive = false;
  for (const char* c = mode + 1; *c != '\0'; ++c) {
    switch (*c) {
      case '+':
        if (update) return false;
        update = true;
        request.read = request.write = true;
        break;
      case 'b':
      case 't':
        if (translation) return false;
        translation = true;
        break;
      case 'x':
        // Exclusive creation goes only with 'w', where CREATE_NEW replaces CREATE_ALWAYS so that
        // an existing file is an error and is not emptied.
        if (kind != 'w' || exclusive) return false;
        exclusive = true;
        request.disposition = CREATE_NEW;
        break;
      case 'c':  // commit on flush
      case 'n':
      case 'N':  // not inherited: every descriptor here is close-on-exec anyway
      case 'S':  // caching hints
      case 'R':
      case 'T':  // short-lived file
        break;
      default:
        return false;  // ",ccs=" encodings, 'D' and anything unknown
    }
  }
  // Only the kind and '+' survive: "w+bx" asks OpenPath for CREATE_NEW and gives fdopen "w+". That
  // loses nothing, since fdopen neither creates nor truncates.
  parsed->posix_mode = std::string(1, kind) + (update ? "+" : "");
  return true;
}

errno_t OpenStream(FILE** file, const char* name, const char* mode) {
  if (file == nullptr) return errno = EINVAL;
  *file = nullptr;
  // The caller's pointer is already null here, so no later error return leaves a stale stream in
  // it.
  if (name == nullptr || mode == nullptr || *name == '\0') return errno = EINVAL;
  ParsedMode parsed;
  if (!ParseMode(mode, &parsed)) return errno = EINVAL;
  const OpenResult opened = OpenPath(name, parsed.request);
  if (opened.fd < 0) return errno = CrtErrnoFromWin32(opened.error);
  FILE* stream = ::fdopen(opened.fd, parsed.posix_mode.c_str());
  if (stream == nullptr) {
    // The descriptor still belongs to this function when fdopen fails, and close may overwrite
    // errno, so the cause is saved first.
    const int error = errno;
    ::close(opened.fd);
    return errno = error;
  }
  *file = stream;
  return 0;
}

}  // namespace
}  // namespace kvplatform

extern "C" {

errno_t fopen_s(FILE** file, const char* name, const char* mode) {
  return kvplatform::CrtGuard<errno_t>(ENOMEM, [&] { return kvplatform::OpenStream(file, name, mode); });
}

}  // extern "C"
