// What an installed sink receives, and how it sits beside the file output.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "kvlog64.h"
#include "kvlog64_capture.h"
#include "log_file_fixture.h"

namespace {

// Checks the records that KVWriteLog hands to an installed sink, mostly through KVLogCapture and
// otherwise through small sink functions. The sink is shared by the whole process, so each test
// has to remove its own or restore the one before it. The tests on LogSinkWithFile also read the
// log file to show that both outputs work side by side.
struct SinkCase {
  const char* name;
  std::function<void()> call;
  KVLogCapture::Entry expected;
};

TEST(LogSink, SeesEachCallWithItsArguments) {
  // In the expected entries, hasText is what tells a null text from an empty one, as text is "" in
  // both cases. Fields that the overload does not use stay empty or 0.
  const SinkCase cases[] = {
      {"none", [] { KVWriteLog(8, 1, 43); }, {8, 1, 43, KVLOG_ARGS_NONE, false, "", L"", 0}},
      {"text",
       [] { KVWriteLog(8, 3, 86, "File::StartProtect"); },
       {8, 3, 86, KVLOG_ARGS_TEXT, true, "File::StartProtect", L"", 0}},
      {"number", [] { KVWriteLog(8, 1, 103, 7u); }, {8, 1, 103, KVLOG_ARGS_NUMBER, false, "", L"", 7}},
      {"wide",
       [] { KVWriteLog(8, 2, 104, L"KVARCHIVE_TIMESTAMP_INFO_PARAM"); },
       {8, 2, 104, KVLOG_ARGS_WIDE_TEXT, true, "", L"KVARCHIVE_TIMESTAMP_INFO_PARAM", 0}},
      {"text and number",
       [] { KVWriteLog(8, 1, 87, "GetReadyForDecode", 0x8009000Fu); },
       {8, 1, 87, KVLOG_ARGS_TEXT_NUMBER, true, "GetReadyForDecode", L"", 0x8009000F}},
      {"null text",
       [] { KVWriteLog(8, 1, 4, static_cast<const char*>(nullptr)); },
       {8, 1, 4, KVLOG_ARGS_TEXT, false, "", L"", 0}},
      {"null wide text",
       [] { KVWriteLog(8, 1, 101, static_cast<const wchar_t*>(nullptr)); },
       {8, 1, 101, KVLOG_ARGS_WIDE_TEXT, false, "", L"", 0}},
      {"control characters pass unchanged",
       [] { KVWriteLog(8, 1, 32, "a\r\nb"); },
       {8, 1, 32, KVLOG_ARGS_TEXT, true, "a\r\nb", L"", 0}},
  };
  for (const SinkCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh capture, so the entry count below covers that one call only.
    KVLogCapture capture;
    c.call();
    std::vector<KVLogCapture::Entry> entries = capture.Entries();
    ASSERT_EQ(entries.size(), 1u);
    const KVLogCapture::Entry& e = entries[0];
    EXPECT_EQ(e.module, c.expected.module);
    EXPECT_EQ(e.severity, c.expected.severity);
    EXPECT_EQ(e.message, c.expected.message);
    EXPECT_EQ(e.args, c.expected.args);
    EXPECT_EQ(e.hasText, c.expected.hasText);
    EXPECT_EQ(e.text, c.expected.text);
    EXPECT_EQ(e.wideText, c.expected.wideText);
    EXPECT_EQ(e.number, c.expected.number);
  }
}

// The context must point to an int that lives until the sink is removed.
void CountingSink(const KVLogRecord*, void* context) { ++*static_cast<int*>(context); }

TEST(LogSink, SetReturnsThePreviousSinkAndRemovalStopsTheCalls) {
  int calls = 0;
  // Expects that no sink is installed yet, so it fails if an earlier test left one behind.
  EXPECT_EQ(KVLogSetSink(&CountingSink, &calls), nullptr);
  void* context = nullptr;
  EXPECT_EQ(KVLogGetSink(&context), &CountingSink);
  EXPECT_EQ(context, &calls);
  KVWriteLog(8, 1, 55);
  EXPECT_EQ(KVLogSetSink(nullptr, nullptr), &CountingSink);
  EXPECT_EQ(KVLogGetSink(nullptr), nullptr);
  KVWriteLog(8, 1, 55);
  // Of the two writes, only the one before the removal may be counted.
  EXPECT_EQ(calls, 1);
}

TEST(LogSink, NestedCapturesRestoreTheOuterOne) {
  KVLogCapture outer;
  KVWriteLog(8, 1, 1);
  {
    KVLogCapture inner;
    KVWriteLog(8, 1, 2);
    EXPECT_EQ(inner.Count(2), 1u);
    EXPECT_FALSE(inner.Logged(1));
  }
  // Logged after the inner capture has ended, so it reaches the outer one only if that was put
  // back.
  KVWriteLog(8, 1, 3, 9u);
  EXPECT_TRUE(outer.Logged(1, 1));
  EXPECT_FALSE(outer.Logged(2));
  EXPECT_TRUE(outer.Logged(3));
  // The second argument narrows the search to a severity: message 3 was logged with severity 1, so
  // asking for 2 finds nothing.
  EXPECT_FALSE(outer.Logged(3, 2));
}

using LogSinkWithFile = LogFileTest;

TEST_F(LogSinkWithFile, FileStillReceivesTheCallsAndTheSinkItsOwn) {
  KVLogCapture capture;
  KVWriteLog(8, 1, 44);
  KVWriteLog(8, 1, 33, "a.kva", 5u);
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(ParseLine(lines[0]).message, 44u);
  EXPECT_EQ(ParseLine(lines[1]).args, R"( text="a.kva" number=5 (0x00000005))");
  EXPECT_EQ(capture.Count(44), 1u);
  EXPECT_EQ(capture.Count(33), 1u);
}

// Logs from within the sink. If that call came back to the sink, its record would carry message
// 86, the text would be "deeper" and the counter would pass 1.
void ReenteringSink(const KVLogRecord* record, void* context) {
  ++*static_cast<int*>(context);
  KVWriteLog(8, 3, 86, record->message == 55 ? "inner" : "deeper");
}

TEST_F(LogSinkWithFile, CallFromInsideTheSinkGoesToTheFileOnly) {
  int calls = 0;
  KVLogSetSink(&ReenteringSink, &calls);
  KVWriteLog(8, 1, 55);
  KVLogSetSink(nullptr, nullptr);
  EXPECT_EQ(calls, 1);
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  // The outer line comes first, so a call is written to the file before the sink sees it.
  EXPECT_EQ(ParseLine(lines[0]).message, 55u);
  EXPECT_EQ(ParseLine(lines[1]).args, R"( text="inner")");
}

void ThrowingSink(const KVLogRecord*, void*) { throw std::runtime_error("sink failed"); }

TEST(LogSink, ExceptionOfASinkDoesNotReachTheCaller) {
  KVLogSink previous = KVLogSetSink(&ThrowingSink, nullptr);
  // Two overloads are tried, and the second call also shows that logging still works after the
  // first exception.
  EXPECT_NO_THROW(KVWriteLog(8, 1, 55));
  EXPECT_NO_THROW(KVWriteLog(8, 1, 33, "x", 1u));
  KVLogSetSink(previous, nullptr);
  // A capture installed afterwards must receive records again, so the exceptions left no lasting
  // block on sink calls.
  KVLogCapture capture;
  KVWriteLog(8, 1, 43);
  EXPECT_TRUE(capture.Logged(43));
}

}  // namespace
