// Makes sure that the folder part of a file path exists before the file is created.
#ifndef KVARCHIV_STREAMS_CREATE_PARENT_FOLDERS_H_
#define KVARCHIV_STREAMS_CREATE_PARENT_FOLDERS_H_

#include <cstdint>

namespace kv {

// Creates the folders of path up to its last separator; the file name itself is never created.
// 0 when they exist or were made (also for a path without a folder part), otherwise the platform's
// code, with message 32 naming the folder that could not be created.
uint32_t CreateParentFolders(const char* path);

}  // namespace kv

#endif  // KVARCHIV_STREAMS_CREATE_PARENT_FOLDERS_H_
