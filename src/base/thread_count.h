// How many threads the library's parallel work may use: the environment variable KVARCHIV_THREADS,
// else every processor this process may run on. EncoderSettings stays as callers know it, so the
// count is a setting of the process, not of the encoder.
#ifndef KVARCHIV_BASE_THREAD_COUNT_H_
#define KVARCHIV_BASE_THREAD_COUNT_H_

namespace kv {

// More threads than this give no speed and cost memory (about 1 MiB each).
constexpr unsigned kMaxThreadCount = 64;

// The count a KVARCHIV_THREADS value asks for, given the processor count: null, empty or "0" ask
// for every processor; a decimal number from 1 asks for that many (at most kMaxThreadCount). Any
// other text (a sign, a letter, spaces) is refused: every processor, and *refused is set.
unsigned ParseThreadCount(const char* value, unsigned processors, bool* refused);

// The count for this process now: KVARCHIV_THREADS as above, with GetSystemInfo's processor count.
// A refused value is logged as a warning (message 101 with the variable's name).
unsigned ThreadCount();

}  // namespace kv

#endif  // KVARCHIV_BASE_THREAD_COUNT_H_
