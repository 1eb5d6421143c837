// ArchiveFileList: an encoder's input files in the order of adding, one reference to each.
#ifndef KVARCHIV_BASE_ARCHIVE_FILE_LIST_H_
#define KVARCHIV_BASE_ARCHIVE_FILE_LIST_H_

#include "base/ref_counted_list.h"

namespace kv {

class ArchiveFile;

// Code that creates or destroys the list includes the ArchiveFile class, whose Release it calls.
class ArchiveFileList final : public RefCountedList<ArchiveFile> {};

}  // namespace kv

#endif  // KVARCHIV_BASE_ARCHIVE_FILE_LIST_H_
