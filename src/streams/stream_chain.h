// StreamChain: builds a chain of output stream stages from its tail outward, as the encoder and the
// streaming decoder both do. Each new stage holds the one below it; the builder keeps one reference
// to the top only, and drops it unless the chain is taken.
#ifndef KVARCHIV_STREAMS_STREAM_CHAIN_H_
#define KVARCHIV_STREAMS_STREAM_CHAIN_H_

#include "streams/output_stream.h"

namespace kv {

class StreamChain {
 public:
  // tail (may be null) stays the caller's: the builder takes no reference on it.
  explicit StreamChain(OutputStream* tail) : top_(tail), own_(false) {}
  ~StreamChain();
  StreamChain(const StreamChain&) = delete;
  StreamChain& operator=(const StreamChain&) = delete;

  // Puts stage (made on top(); null: not allocated) on top; false when it is null.
  bool Push(OutputStream* stage);
  // The stage the next one is to be made on.
  OutputStream* top() const { return top_; }
  // Hands a reference to the top to the caller: the builder's, or a new one when nothing was
  // pushed on the tail.
  OutputStream* Take();

 private:
  OutputStream* top_;
  bool own_;
};

}  // namespace kv

#endif  // KVARCHIV_STREAMS_STREAM_CHAIN_H_
