/*
 * Tracks whether the builder owns a reference to the top stage.
 */
#include "streams/stream_chain.h"

namespace kv {

StreamChain::~StreamChain() {
  if (own_) top_->Release();
}

bool StreamChain::Push(OutputStream* stage) {
  if (stage == nullptr) return false;
  // The new stage keeps its own reference to the old top.
  if (own_) top_->Release();
  top_ = stage;
  own_ = true;
  return true;
}

OutputStream* StreamChain::Take() {
  if (!own_ && top_ != nullptr) top_->AddRef();
  own_ = false;
  return top_;
}

}  // namespace kv
