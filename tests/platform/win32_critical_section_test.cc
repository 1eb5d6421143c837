// Critical sections are re-entrant for their owner and exclusive against other threads.
#include <gtest/gtest.h>

#include <atomic>

#include "kvarchiv/platform.h"

namespace {

// The two tests hand this struct to their threads through the void pointer of _beginthreadex. In
// the first, step acts as a baton: the main thread stores odd values and Contender answers with
// even ones, so its three tries meet a section held twice, held once and free. In the second, two
// threads raise counter under the section, and the total shows whether an update was lost. The
// section must be initialised before a thread starts and outlive the threads' use of it.
struct Shared {
  CRITICAL_SECTION section;
  std::atomic<int> step{0};
  BOOL entered_while_held_twice = TRUE;
  BOOL entered_while_held_once = TRUE;
  BOOL entered_after_release = FALSE;
  long counter = 0;
};

// Tries the section at each step the main thread announces.
unsigned __stdcall Contender(void* argument) {
  Shared* shared = static_cast<Shared*>(argument);
  while (shared->step.load() < 1) Sleep(1);
  shared->entered_while_held_twice = TryEnterCriticalSection(&shared->section);
  shared->step = 2;
  while (shared->step.load() < 3) Sleep(1);
  shared->entered_while_held_once = TryEnterCriticalSection(&shared->section);
  shared->step = 4;
  while (shared->step.load() < 5) Sleep(1);
  shared->entered_after_release = TryEnterCriticalSection(&shared->section);
  // Leave only after a successful try: a thread may not leave a section that it does not own.
  if (shared->entered_after_release) LeaveCriticalSection(&shared->section);
  return 0;
}

TEST(CriticalSectionTest, OwnerReentersAndOthersWaitUntilEveryEnterIsLeft) {
  Shared shared;
  InitializeCriticalSection(&shared.section);
  HANDLE thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, Contender, &shared, 0, nullptr));
  ASSERT_NE(thread, nullptr);

  EnterCriticalSection(&shared.section);
  EXPECT_TRUE(TryEnterCriticalSection(&shared.section));  // the owner enters again
  shared.step = 1;
  while (shared.step.load() < 2) Sleep(1);
  // Drops the hold from two enters to one, so the main thread still owns the section when step 3
  // lets Contender try again.
  LeaveCriticalSection(&shared.section);
  shared.step = 3;
  while (shared.step.load() < 4) Sleep(1);
  LeaveCriticalSection(&shared.section);
  shared.step = 5;

  ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  CloseHandle(thread);
  EXPECT_FALSE(shared.entered_while_held_twice);
  EXPECT_FALSE(shared.entered_while_held_once);
  EXPECT_TRUE(shared.entered_after_release);
  DeleteCriticalSection(&shared.section);
}

unsigned __stdcall CountUnderLock(void* argument) {
  Shared* shared = static_cast<Shared*>(argument);
  for (int i = 0; i < 100000; ++i) {
    EnterCriticalSection(&shared->section);
    // The nested enter makes the count go to 2, so the first leave below must not let the other
    // thread in.
    EnterCriticalSection(&shared->section);
    ++shared->counter;
    LeaveCriticalSection(&shared->section);
    LeaveCriticalSection(&shared->section);
  }
  return 0;
}

TEST(CriticalSectionTest, ExcludesConcurrentUpdates) {
  Shared shared;
  ASSERT_TRUE(InitializeCriticalSectionAndSpinCount(&shared.section, 4000));
  HANDLE first = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, CountUnderLock, &shared, 0, nullptr));
  HANDLE second = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, CountUnderLock, &shared, 0, nullptr));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(WaitForSingleObject(first, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(second, INFINITE), WAIT_OBJECT_0);
  CloseHandle(first);
  CloseHandle(second);
  // Two threads times 100000 rounds; counter is a plain long, so overlapping increments could
  // leave less.
  EXPECT_EQ(shared.counter, 200000);
  DeleteCriticalSection(&shared.section);
}

}  // namespace
