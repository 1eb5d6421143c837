// The sizes the archive's file list gives its files, which the engine holds a section against.
#ifndef KVARCHIV_DECODE_ENGINE_LISTED_SIZES_H_
#define KVARCHIV_DECODE_ENGINE_LISTED_SIZES_H_

#include <cstdint>
#include <vector>

#include "base/binary_data.h"

namespace kv {

// The low 32 bits of each listed size, in list order; empty when the list does not decode.
std::vector<uint32_t> ListedSizes(BinaryData& fileListText);

}  // namespace kv

#endif  // KVARCHIV_DECODE_ENGINE_LISTED_SIZES_H_
