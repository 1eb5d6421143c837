// The test controls: withdrawn providers and algorithms, and armed failures of operations.
#include "crypto/test_controls.h"

#include <array>
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "crypto/providers.h"
#include "kvarchiv/platform/winbase.h"
#include "kvarchiv/platform_testing.h"

namespace kvplatform::crypto {
namespace {

// The count is the gate: error means something only while remaining is not zero, so it may hold an
// old value otherwise.
struct ArmedFailure {
  std::atomic<DWORD> remaining{0};
  std::atomic<DWORD> error{0};
};

struct Controls {
  std::array<ArmedFailure, static_cast<size_t>(Operation::kCount)> armed;
  std::array<std::atomic<bool>, kProviderCount> withdrawn_providers{};
  // Mirrors whether withdrawn_algorithms has entries. It is written only with the mutex held, but
  // read without it, so that lookups can skip the lock in the usual case.
  std::atomic<bool> any_algorithm_withdrawn{false};
  std::mutex mutex;  // guards withdrawn_algorithms
  std::set<std::pair<int, ALG_ID>> withdrawn_algorithms;
};

Controls& TheControls() {
  // Built on the first call, which C++ makes thread-safe, so the controls work however early they
  // are used.
  static Controls controls;
  return controls;
}

}  // namespace

DWORD TakeArmedFailure(Operation operation) {
  ArmedFailure& armed = TheControls().armed[static_cast<size_t>(operation)];
  DWORD remaining = armed.remaining.load(std::memory_order_relaxed);
  while (remaining != 0) {
    // A failed exchange reloads remaining, so the loop tests for zero again before each try and
    // the count cannot wrap below it. With a count of 2 and three threads calling at once, two get
    // the error and the third gets 0.
    if (armed.remaining.compare_exchange_weak(remaining, remaining - 1, std::memory_order_acq_rel)) {
      return armed.error.load(std::memory_order_acquire);
    }
  }
  return 0;
}

bool IsProviderWithdrawn(int provider_index) {
  // The index is not checked: it must lie from 0 to kProviderCount - 1.
  return TheControls().withdrawn_providers[static_cast<size_t>(provider_index)].load(std::memory_order_acquire);
}

bool IsAlgorithmWithdrawn(int provider_index, ALG_ID algorithm) {
  Controls& controls = TheControls();
  if (!controls.any_algorithm_withdrawn.load(std::memory_order_acquire)) return false;
  std::lock_guard<std::mutex> lock(controls.mutex);
  return controls.withdrawn_algorithms.count({provider_index, algorithm}) != 0;
}

}  // namespace kvplatform::crypto

using kvplatform::crypto::FindProvider;
using kvplatform::crypto::Operation;
using kvplatform::crypto::Provider;
using kvplatform::crypto::TheControls;

extern "C" {

BOOL KvTestWithdrawProvider(LPCWSTR provider, BOOL withdrawn) {
  const Provider* found = provider != nullptr ? FindProvider(provider) : nullptr;
  if (found == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  TheControls().withdrawn_providers[static_cast<size_t>(found->index)].store(withdrawn != FALSE);
  return TRUE;
}

BOOL KvTestWithdrawAlgorithm(LPCWSTR provider, ALG_ID algorithm, BOOL withdrawn) {
  const Provider* found = provider != nullptr ? FindProvider(provider) : nullptr;
  if (found == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto& controls = TheControls();
  // The insert may allocate and the lock may throw; neither exception may escape through the C
  // interface, so both end as a last error.
  try {
    std::lock_guard<std::mutex> lock(controls.mutex);
    if (withdrawn) {
      controls.withdrawn_algorithms.insert({found->index, algorithm});
    } else {
      controls.withdrawn_algorithms.erase({found->index, algorithm});
    }
    // Worked out anew from the set under the lock. After two withdrawals, restoring one leaves the
    // flag true and restoring the other clears it; repeating a withdrawal or a restoration changes
    // nothing.
    controls.any_algorithm_withdrawn.store(!controls.withdrawn_algorithms.empty());
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  return TRUE;
}

BOOL KvTestFailNextCalls(LPCSTR function, DWORD count, DWORD error) {
  Operation operation;
  // An error of 0 is refused with a nonzero count, since TakeArmedFailure returns 0 to say that
  // nothing is armed. A count of 0 is accepted with any error and disarms the operation.
  if (function == nullptr || !kvplatform::crypto::OperationFromName(function, &operation) ||
      (count != 0 && error == 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto& armed = TheControls().armed[static_cast<size_t>(operation)];
  // The error goes in before the count: a thread that sees the new count must also find the error
  // that belongs to it.
  armed.error.store(error);
  armed.remaining.store(count);
  return TRUE;
}

void KvTestResetControls(void) {
  auto& controls = TheControls();
  // Clearing the count is enough to disarm; the error left behind is not read until
  // KvTestFailNextCalls stores a new one.
  for (auto& armed : controls.armed) armed.remaining.store(0);
  for (auto& withdrawn : controls.withdrawn_providers) withdrawn.store(false);
  try {
    std::lock_guard<std::mutex> lock(controls.mutex);
    controls.withdrawn_algorithms.clear();
    controls.any_algorithm_withdrawn.store(false);
  } catch (...) {
    // Locking an intact mutex does not fail; nothing to undo if it did.
  }
}

}  // extern "C"
