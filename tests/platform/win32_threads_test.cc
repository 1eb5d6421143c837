// Threads, waits, exit codes and the per-thread last error.
#include <gtest/gtest.h>

#include <atomic>

#include "kvarchiv/platform.h"

namespace {

// The worker runs until the test opens its gate, then returns the given code.
struct Gate {
  // Atomic because the test thread sets it while the worker polls it. The other fields need no
  // lock: code is set before the thread is created, and the worker's results are read after a
  // successful wait.
  std::atomic<bool> open{false};
  unsigned code = 0;
  DWORD thread_id = 0;
  // Starts at 1 so that a 0 found later proves the worker stored what it saw.
  DWORD last_error_seen = 1;
};

unsigned __stdcall GatedWorker(void* argument) {
  Gate* gate = static_cast<Gate*>(argument);
  gate->thread_id = GetCurrentThreadId();
  gate->last_error_seen = GetLastError();  // a new thread starts with 0
  // Leaves a different value in the worker, which the first test uses to show that its own last
  // error is untouched.
  SetLastError(ERROR_ACCESS_DENIED);
  while (!gate->open.load()) Sleep(1);
  return gate->code;
}

TEST(ThreadsTest, WaitTimesOutWhileRunningAndSucceedsAgainAndAgainAfterTheEnd) {
  Gate gate;
  gate.code = 42;
  unsigned id = 0;
  SetLastError(ERROR_FILE_NOT_FOUND);
  HANDLE thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, GatedWorker, &gate, 0, &id));
  ASSERT_NE(thread, nullptr);

  // The gate is still closed, so the worker cannot finish and the wait has to time out.
  EXPECT_EQ(WaitForSingleObject(thread, 20), WAIT_TIMEOUT);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, STILL_ACTIVE);

  gate.open = true;
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  // A finished thread stays signalled; waiting does not use the signal up, with or without a
  // timeout.
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 42u);

  EXPECT_EQ(gate.thread_id, id);
  EXPECT_NE(gate.thread_id, GetCurrentThreadId());
  EXPECT_EQ(gate.last_error_seen, 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));  // the worker's value stayed there

  EXPECT_TRUE(CloseHandle(thread));
}

TEST(ThreadsTest, SuspendedThreadStartsOnResume) {
  Gate gate;
  // With the gate already open, suspension is the one thing that can hold the worker back during
  // the 20 ms wait.
  gate.open = true;
  gate.code = 7;
  HANDLE thread =
      reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 64 * 1024, GatedWorker, &gate, CREATE_SUSPENDED, nullptr));
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(WaitForSingleObject(thread, 20), WAIT_TIMEOUT);
  // The result is the suspend count before the call: 1 for the suspended thread, and 0 below once
  // it has ended.
  EXPECT_EQ(ResumeThread(thread), 1u);
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(ResumeThread(thread), 0u);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 7u);
  EXPECT_TRUE(CloseHandle(thread));
}

TEST(ThreadsTest, ClosedAndInvalidHandlesAreRefused) {
  Gate gate;
  gate.open = true;
  HANDLE thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, GatedWorker, &gate, 0, nullptr));
  ASSERT_NE(thread, nullptr);
  // The worker uses gate on this stack frame, so it must have ended before the test goes on.
  ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  ASSERT_TRUE(CloseHandle(thread));

  // A closed handle, null, the invalid marker and the address of an unrelated object must be
  // refused alike.
  const HANDLE invalid[] = {thread, nullptr, INVALID_HANDLE_VALUE, reinterpret_cast<HANDLE>(&gate)};
  for (HANDLE handle : invalid) {
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(handle));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    DWORD code;
    EXPECT_FALSE(GetExitCodeThread(handle, &code));
  }
}

TEST(ThreadsTest, MissingStartRoutineFailsWithEinval) {
  errno = 0;
  EXPECT_EQ(_beginthreadex(nullptr, 0, nullptr, nullptr, 0, nullptr), 0u);
  EXPECT_EQ(errno, EINVAL);
}

TEST(ThreadsTest, SleepLastsAtLeastItsTimeOnBothTickCounts) {
  const ULONGLONG before = GetTickCount64();
  const DWORD before32 = GetTickCount();
  Sleep(30);
  EXPECT_GE(GetTickCount64() - before, 30u);
  // Unsigned subtraction stays right when the 32-bit count wraps: from 0xFFFFFFF0 to 0x10 is still
  // 32.
  EXPECT_GE(GetTickCount() - before32, 30u);
}

}  // namespace
