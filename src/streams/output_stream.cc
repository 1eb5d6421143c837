/*
 * Counts the references that keep a stage alive and gives stages null-tolerant helpers for their
 * next stage.
 */
#include "streams/output_stream.h"

namespace kv {

uint32_t OutputStream::AddRef() { return static_cast<uint32_t>(++refCount_); }

uint32_t OutputStream::Release() {
  // The count starts at 1, so a creator that never called AddRef destroys the stage with one
  // Release.
  if (--refCount_ == 0) {
    delete this;
    return 0;
  }
  return static_cast<uint32_t>(refCount_);
}

OutputStream::~OutputStream() = default;

OutputStream* OutputStream::Hold(OutputStream* next) {
  if (next != nullptr) next->AddRef();
  return next;
}

void OutputStream::Drop(OutputStream*& next) {
  if (next != nullptr) next->Release();
  next = nullptr;
}

uint32_t OutputStream::Pass(OutputStream* next, uint8_t* data, uint32_t length, uint32_t final) {
  return next != nullptr ? next->Write(data, length, final, nullptr, nullptr) : 0;
}

}  // namespace kv
