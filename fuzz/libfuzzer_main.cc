// The libFuzzer entry of one target; KV_FUZZ_ENTRY names the target's function.
#include <cstddef>
#include <cstdint>

#include "targets/fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return kvfuzz::KV_FUZZ_ENTRY(data, size); }
