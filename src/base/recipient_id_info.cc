/*
 * Counts references; Release returns a local copy, since the record may already be deleted.
 */
#include "base/recipient_id_info.h"

namespace kv {

RecipientIDInfo::RecipientIDInfo() : refCount_(1) {}

int32_t RecipientIDInfo::AddRef() { return ++refCount_; }

int32_t RecipientIDInfo::Release() {
  int32_t count = --refCount_;
  if (count == 0) delete this;
  return count;
}

}  // namespace kv
