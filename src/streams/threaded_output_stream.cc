/*
 * Decides from stream size and allowed threads whether threading pays.
 */
#include "streams/threaded_output_stream.h"

#include "base/thread_count.h"

namespace kv {

bool ThreadedOutputStream::PaysFor(uint64_t size) { return size >= kThreshold && ThreadCount() > 1; }

}  // namespace kv
