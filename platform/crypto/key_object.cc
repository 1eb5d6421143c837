// Handles of key objects.
#include "crypto/key_object.h"

#include "crypto/handle_table.h"

namespace kvplatform::crypto {
namespace {

// Maps HCRYPTKEY values to shared key objects through one process-wide table; a pointer already
// obtained from FindKey keeps its key alive after TakeKey removes the handle.
HandleTable<KeyObject>& Keys() {
  static HandleTable<KeyObject>* table = new HandleTable<KeyObject>(0x02);  // used until exit
  return *table;
}

}  // namespace

HCRYPTKEY AddKey(std::shared_ptr<KeyObject> key) { return Keys().Add(std::move(key)); }

std::shared_ptr<KeyObject> FindKey(HCRYPTKEY handle) { return Keys().Find(handle); }

std::shared_ptr<KeyObject> TakeKey(HCRYPTKEY handle) { return Keys().Take(handle); }

}  // namespace kvplatform::crypto
