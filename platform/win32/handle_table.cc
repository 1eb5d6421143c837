// The process's handle table.
#include "win32/handle_table.h"

#include <mutex>
#include <unordered_map>
#include <utility>

namespace kvplatform {
namespace {

// Handle values are multiples of 4 as on Windows; they start high enough to never be 0 or -1.
constexpr uintptr_t kFirstHandle = 0x1000;
constexpr uintptr_t kHandleStep = 4;

struct Table {
  std::mutex mutex;
  std::unordered_map<uintptr_t, std::shared_ptr<HandleObject>> objects;
  uintptr_t next = kFirstHandle;
};

Table& GetTable() {
  static Table* table = new Table;  // never destroyed: threads may close handles during exit
  return *table;
}

}  // namespace

HANDLE AddHandle(std::shared_ptr<HandleObject> object) {
  Table& table = GetTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  const uintptr_t value = table.next;
  table.objects.emplace(value, std::move(object));
  table.next += kHandleStep;
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<HandleObject> FindHandle(HANDLE handle, HandleObject::Kind kind) {
  Table& table = GetTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto found = table.objects.find(reinterpret_cast<uintptr_t>(handle));
  if (found == table.objects.end() || found->second->kind() != kind) return nullptr;
  return found->second;
}

std::shared_ptr<HandleObject> TakeHandle(HANDLE handle, HandleObject::Kind kind) {
  Table& table = GetTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto found = table.objects.find(reinterpret_cast<uintptr_t>(handle));
  if (found == table.objects.end() || found->second->kind() != kind) return nullptr;
  std::shared_ptr<HandleObject> object = std::move(found->second);
  table.objects.erase(found);
  return object;
}

}  // namespace kvplatform
