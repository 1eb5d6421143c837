// The objects behind HANDLE values. Handles are numbers from a table, never addresses, so a closed
// handle is recognised as invalid and a stale one never reaches a new object.
#ifndef KVPLATFORM_WIN32_HANDLE_TABLE_H_
#define KVPLATFORM_WIN32_HANDLE_TABLE_H_

#include <memory>

#include "kvarchiv/platform/wintypes.h"

namespace kvplatform {

// Anything a handle of this library names.
class HandleObject {
 public:
  enum class Kind { kKernel, kFindSearch };
  virtual ~HandleObject() = default;
  virtual Kind kind() const = 0;
};

// Kernel objects (threads, files): closed with CloseHandle, waited on with WaitForSingleObject.
class KernelObject : public HandleObject {
 public:
  Kind kind() const override { return Kind::kKernel; }
  // WAIT_OBJECT_0 once signalled within the time-out (INFINITE: no limit), else WAIT_TIMEOUT.
  virtual DWORD Wait(DWORD milliseconds) = 0;
};

// Enters an object into the table and returns its new handle. Throws std::bad_alloc.
HANDLE AddHandle(std::shared_ptr<HandleObject> object);

// The object of a handle, if the handle is open and names that kind; null otherwise. The reference
// keeps the object alive while the caller uses it, even if another thread closes the handle.
std::shared_ptr<HandleObject> FindHandle(HANDLE handle, HandleObject::Kind kind);

// Removes a handle of that kind and returns its object (destroyed when the caller lets go); null when
// the handle is not open or of another kind.
std::shared_ptr<HandleObject> TakeHandle(HANDLE handle, HandleObject::Kind kind);

// FindHandle for a concrete class.
template <typename T>
std::shared_ptr<T> FindHandleOf(HANDLE handle) {
  std::shared_ptr<HandleObject> object = FindHandle(handle, T::kHandleKind);
  return std::dynamic_pointer_cast<T>(object);
}

}  // namespace kvplatform

#endif  // KVPLATFORM_WIN32_HANDLE_TABLE_H_
