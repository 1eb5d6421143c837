// WriteObserver: told of the bytes a FileOutputStream handed its file, on the thread that wrote
// them (a stream's stages may write from a thread of their own), so it must be safe to call from
// any thread.
#ifndef KVARCHIV_STREAMS_WRITE_OBSERVER_H_
#define KVARCHIV_STREAMS_WRITE_OBSERVER_H_

#include <cstdint>

namespace kv {

class WriteObserver {
 public:
  virtual void Wrote(uint64_t bytes) = 0;

 protected:
  ~WriteObserver() = default;
};

}  // namespace kv

#endif  // KVARCHIV_STREAMS_WRITE_OBSERVER_H_
