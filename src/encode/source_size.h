// The size of a source file as its status tells it, for choices made before the file is opened.
#ifndef KVARCHIV_ENCODE_SOURCE_SIZE_H_
#define KVARCHIV_ENCODE_SOURCE_SIZE_H_

#include <cstdint>

namespace kv {

// Bytes of the file at path; 0 when its status cannot be read (the reading reports that itself).
uint64_t SourceSize(const char* path);

}  // namespace kv

#endif  // KVARCHIV_ENCODE_SOURCE_SIZE_H_
