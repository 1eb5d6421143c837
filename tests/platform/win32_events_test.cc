// Events: manual-reset and auto-reset signalling, waits with and without a time-out, handles.
#include <gtest/gtest.h>

#include <atomic>

#include "kvarchiv/platform.h"

namespace {

// These tests drive events through create, set, wait, reset and close, using a zero time-out to
// poll the state without blocking. A wait leaves a manual-reset event signalled but consumes the
// signal of an auto-reset one. The relay test builds on that consumption: two auto-reset events
// pass the turn between the main thread and Responder, with an atomic count as evidence. The last
// test checks system information instead of events.
TEST(EventsTest, ManualResetStaysSignalledUntilReset) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(SetEvent(event));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(ResetEvent(event));
  EXPECT_EQ(WaitForSingleObject(event, 10), WAIT_TIMEOUT);
  EXPECT_TRUE(CloseHandle(event));
  EXPECT_FALSE(SetEvent(event));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(EventsTest, AutoResetLetsOneWaitThrough) {
  // Created already signalled, so the first wait succeeds without a SetEvent and the second times
  // out.
  HANDLE event = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(SetEvent(event));
  EXPECT_TRUE(SetEvent(event));  // a second set of a signalled event adds nothing
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(CloseHandle(event));
}

struct Relay {
  HANDLE go;
  HANDLE back;
  std::atomic<int> rounds{0};
};

unsigned __stdcall Responder(void* argument) {
  Relay* relay = static_cast<Relay*>(argument);
  for (int i = 0; i < 100; ++i) {
    if (WaitForSingleObject(relay->go, INFINITE) != WAIT_OBJECT_0) return 1;
    // Counted before back is set, so when the main thread wakes in round i it reads exactly i + 1.
    ++relay->rounds;
    SetEvent(relay->back);
  }
  return 0;
}

// Two threads hand a turn back and forth a hundred times: no set is lost.
TEST(EventsTest, WakesAThreadWaitingWithoutLimit) {
  Relay relay;
  // Both events start unsignalled and reset themselves, so Responder blocks until the first go and
  // one set releases one round.
  relay.go = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  relay.back = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(relay.go, nullptr);
  ASSERT_NE(relay.back, nullptr);
  HANDLE thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, Responder, &relay, 0, nullptr));
  ASSERT_NE(thread, nullptr);
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(SetEvent(relay.go));
    ASSERT_EQ(WaitForSingleObject(relay.back, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(relay.rounds.load(), i + 1);
  }
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  // Starts as a failure value, so the zero checked below must come from GetExitCodeThread.
  DWORD code = 1;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 0u);
  CloseHandle(thread);
  CloseHandle(relay.go);
  CloseHandle(relay.back);
}

TEST(EventsTest, NamedEventsAreNotOffered) {
  EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, L"Global\\kv"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
  EXPECT_FALSE(ResetEvent(nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(SystemInfoTest, CountsTheProcessorsAndThePage) {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  EXPECT_GE(info.dwNumberOfProcessors, 1u);
  EXPECT_GE(info.dwPageSize, 4096u);
  // A power of two shares no bit with the number below it: 4096 & 4095 is 0, while 6144 & 6143 is
  // 4096.
  EXPECT_EQ(info.dwPageSize & (info.dwPageSize - 1), 0u);
  EXPECT_NE(info.dwActiveProcessorMask, 0u);
}

}  // namespace
