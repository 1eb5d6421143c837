// The kernel object behind a file handle.
#ifndef KVPLATFORM_WIN32_FILE_OBJECT_H_
#define KVPLATFORM_WIN32_FILE_OBJECT_H_

#include <string>

#include "kvarchiv/platform/winbase.h"
#include "win32/handle_table.h"

namespace kvplatform {

class FileObject : public KernelObject {
 public:
  static constexpr Kind kHandleKind = Kind::kKernel;

  // Takes over the descriptor. delete_path is removed when the object goes (FILE_FLAG_DELETE_ON_CLOSE),
  // empty for none.
  FileObject(int fd, bool can_read, bool can_write, std::string delete_path, bool temporary = false)
      : fd_(fd),
        can_read_(can_read),
        can_write_(can_write),
        temporary_(temporary),
        delete_path_(std::move(delete_path)) {}
  ~FileObject() override;

  // A synchronous file is always signalled.
  DWORD Wait(DWORD /*milliseconds*/) override { return WAIT_OBJECT_0; }

  int fd() const { return fd_; }
  bool can_read() const { return can_read_; }
  bool can_write() const { return can_write_; }
  // Created with FILE_ATTRIBUTE_TEMPORARY: private to its owner (mode 0600) until that attribute is
  // cleared through SetFileInformationByHandle.
  bool temporary() const { return temporary_; }
  void set_temporary(bool temporary) { temporary_ = temporary; }

 private:
  const int fd_;
  const bool can_read_;
  const bool can_write_;
  bool temporary_;
  const std::string delete_path_;
};

}  // namespace kvplatform

#endif  // KVPLATFORM_WIN32_FILE_OBJECT_H_
