// _splitpath_s and _wsplitpath_s. The separator is '/', and there are no drives: the drive part is
// always empty.
#include <cerrno>
#include <string_view>

#include "kvarchiv/platform/crt.h"

namespace {

// One output of the split. The size counts characters, not bytes, and a null buffer with size 0
// means the caller does not want this part.
template <typename Char>
struct Part {
  Char* buffer;
  size_t size;
};

template <typename Char>
void EmptyAll(Part<Char>* parts, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (parts[i].buffer != nullptr) parts[i].buffer[0] = Char(0);
  }
}

// "/a.b/c.tar.gz" splits into the folder "/a.b/", the name "c.tar" and the extension ".gz": the
// folder keeps its last slash and the extension its dot.
template <typename Char>
errno_t SplitPath(const Char* path, Char* drive, size_t drive_size, Char* dir, size_t dir_size, Char* fname,
                  size_t fname_size, Char* ext, size_t ext_size) {
  Part<Char> parts[4] = {{drive, drive_size}, {dir, dir_size}, {fname, fname_size}, {ext, ext_size}};
  bool valid = path != nullptr;
  // A buffer without a size, or a size without a buffer, makes the whole call invalid.
  for (const Part<Char>& part : parts) valid = valid && (part.buffer == nullptr) == (part.size == 0);
  if (!valid) {
    EmptyAll(parts, 4);
    return errno = EINVAL;
  }

  const std::basic_string_view<Char> text(path);
  const size_t slash = text.rfind(Char('/'));
  const size_t name_start = slash == text.npos ? 0 : slash + 1;
  size_t dot = text.rfind(Char('.'));
  // A dot before the name belongs to a folder: in "/a.b/c" it is at 2 and the name starts at 5, so
  // the extension is empty.
  if (dot == text.npos || dot < name_start) dot = text.size();
  const std::basic_string_view<Char> pieces[4] = {text.substr(0, 0), text.substr(0, name_start),
                                                  text.substr(name_start, dot - name_start), text.substr(dot)};
  // All sizes are checked before anything is copied, so a failure leaves no partial result. The
  // extra 1 is for the terminator: ".gz" needs 4.
  for (size_t i = 0; i < 4; ++i) {
    if (parts[i].buffer != nullptr && pieces[i].size() + 1 > parts[i].size) {
      EmptyAll(parts, 4);
      return errno = ERANGE;
    }
  }
  for (size_t i = 0; i < 4; ++i) {
    if (parts[i].buffer == nullptr) continue;
    pieces[i].copy(parts[i].buffer, pieces[i].size());
    // string_view::copy writes no terminator, so it is added here.
    parts[i].buffer[pieces[i].size()] = Char(0);
  }
  return 0;
}

}  // namespace

extern "C" {

errno_t _splitpath_s(const char* path, char* drive, size_t drive_size, char* dir, size_t dir_size, char* fname,
                     size_t fname_size, char* ext, size_t ext_size) {
  return SplitPath(path, drive, drive_size, dir, dir_size, fname, fname_size, ext, ext_size);
}

errno_t _wsplitpath_s(const wchar_t* path, wchar_t* drive, size_t drive_size, wchar_t* dir, size_t dir_size,
                      wchar_t* fname, size_t fname_size, wchar_t* ext, size_t ext_size) {
  return SplitPath(path, drive, drive_size, dir, dir_size, fname, fname_size, ext, ext_size);
}

}  // extern "C"
