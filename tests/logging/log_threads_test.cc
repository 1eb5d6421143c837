// Calls from many threads at once: every line whole, none lost, and a sink that is replaced
// while others log is never called after its replacement returned.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kvlog64.h"
#include "kvlog64_capture.h"
#include "log_file_fixture.h"

namespace {

constexpr int kThreads = 8;
constexpr int kCallsPerThread = 400;

// Long texts make a torn or interleaved write show up as a malformed line.
std::string TextOf(int thread) { return "t" + std::to_string(thread) + "/" + std::string(2000, 'a' + thread); }

void LogFromThread(int thread) {
  std::string text = TextOf(thread);
  for (int i = 0; i < kCallsPerThread; ++i) {
    switch (i % 3) {
      case 0:
        KVWriteLog(8, 1, 43, text.c_str());
        break;
      case 1:
        KVWriteLog(8, 1, 33, text.c_str(), static_cast<unsigned>(i));
        break;
      default:
        KVWriteLog(8, 3, 84, L"Korvald Symmetric Cryptographic Provider");
        break;
    }
  }
}

void RunThreads() {
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(LogFromThread, t);
  for (std::thread& t : threads) t.join();
}

using LogThreads = LogFileTest;

TEST_F(LogThreads, EveryLineIsWholeAndNoneIsLost) {
  KVLogCapture capture;
  RunThreads();

  std::string content = Content();
  ASSERT_FALSE(content.empty());
  EXPECT_EQ(content.back(), '\n');
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kCallsPerThread));

  std::map<std::string, int> byText;
  std::map<long, int> byThread;
  for (const std::string& raw : lines) {
    ParsedLine line = ParseLine(raw);
    ASSERT_TRUE(line.ok) << raw.substr(0, 200);
    ++byThread[line.thread];
    if (line.message == 84) {
      ASSERT_EQ(line.args, R"( wide="Korvald Symmetric Cryptographic Provider")");
      continue;
    }
    // The text is the whole of one thread's text: nothing of another thread inside it.
    size_t open = line.args.find('"');
    size_t close = line.args.find('"', open + 1);
    ASSERT_NE(close, std::string::npos) << raw.substr(0, 200);
    ++byText[line.args.substr(open + 1, close - open - 1)];
  }
  ASSERT_EQ(byThread.size(), static_cast<size_t>(kThreads));
  for (const auto& [thread, count] : byThread) EXPECT_EQ(count, kCallsPerThread) << thread;
  ASSERT_EQ(byText.size(), static_cast<size_t>(kThreads));
  int textCalls = kCallsPerThread - kCallsPerThread / 3;  // two of every three calls carry a text
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(byText[TextOf(t)], textCalls) << t;

  EXPECT_EQ(capture.Entries().size(), static_cast<size_t>(kThreads * kCallsPerThread));
}

struct Counter {
  std::atomic<int> calls{0};
  int atRemoval = -1;
};

void CountInto(const KVLogRecord*, void* context) { ++static_cast<Counter*>(context)->calls; }

TEST(LogThreadsSink, ReplacedSinkIsNotCalledAfterSetReturns) {
  std::atomic<bool> logging{true};
  std::vector<std::thread> loggers;
  for (int t = 0; t < 4; ++t) {
    loggers.emplace_back([&logging] {
      while (logging) KVWriteLog(8, 1, 55);
    });
  }
  std::vector<std::unique_ptr<Counter>> counters;
  for (int i = 0; i < 200; ++i) {
    counters.push_back(std::make_unique<Counter>());
    KVLogSetSink(&CountInto, counters.back().get());
    // The sink is replaced only after a logging thread has reached it: the test is about calls
    // that race with the replacement, not about how soon the threads are scheduled.
    while (counters.back()->calls == 0) std::this_thread::yield();
    KVLogSetSink(nullptr, nullptr);
    counters.back()->atRemoval = counters.back()->calls;
  }
  // Keep the others logging a little longer, then stop them.
  for (int i = 0; i < 1000; ++i) KVWriteLog(8, 1, 43);
  logging = false;
  for (std::thread& t : loggers) t.join();

  // Every sink was reached before its replacement (the loop waited for it) and never after.
  for (const auto& c : counters) EXPECT_EQ(c->calls, c->atRemoval);
}

}  // namespace
