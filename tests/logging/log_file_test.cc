// What the logger writes to the file that KVARCHIV_LOG names: one whole line per call.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <string>

#include "kvlog64.h"
#include "log_file_fixture.h"

namespace {

// Checks the text that KVWriteLog produces, and where it goes, by logging and reading the output
// back. The tests run on LogFileTest, which directs KVARCHIV_LOG to a fresh file and undoes this
// afterwards. LogOne or Lines fetches what was written and ParseLine splits it into fields. Tests
// that change the destination set the variable and then call KVLogReopen, whose result tells
// whether an output is open.
struct OverloadCase {
  const char* name;
  std::function<void()> call;
  const char* severity;
  unsigned message;
  const char* messageText;
  const char* args;
};

TEST_F(LogFileTest, EachOverloadWritesOneLineWithItsArguments) {
  // A bare nullptr would fit the narrow and the wide overload alike, so the rows with a single
  // null argument cast it.
  const OverloadCase cases[] = {
      {"none", [] { KVWriteLog(8, 1, 43); }, "error", 43, "a line or block could not be read", ""},
      {"text", [] { KVWriteLog(8, 3, 52, "out/a.kva"); }, "info", 52, "archive extracted", R"( text="out/a.kva")"},
      {"number", [] { KVWriteLog(8, 1, 96, 0xC0ED001Au); }, "error", 96, "file write failed",
       " number=3236757530 (0xC0ED001A)"},
      {"wide", [] { KVWriteLog(8, 3, 84, L"Korvald Enhanced Cryptographic Provider"); }, "info", 84,
       "trying cryptographic provider", R"( wide="Korvald Enhanced Cryptographic Provider")"},
      {"text and number", [] { KVWriteLog(8, 1, 87, "StartProtect", 5u); }, "error", 87, "operation failed",
       R"( text="StartProtect" number=5 (0x00000005))"},
      {"warning", [] { KVWriteLog(8, 2, 35, "x/y"); }, "warning", 35, "created folder cannot be removed",
       R"( text="x/y")"},
      {"null text", [] { KVWriteLog(8, 1, 4, static_cast<const char*>(nullptr)); }, "error", 4, "file cannot be opened",
       " text=(null)"},
      {"null wide text", [] { KVWriteLog(8, 1, 101, static_cast<const wchar_t*>(nullptr)); }, "error", 101,
       "invalid parameter", " wide=(null)"},
      {"null text with number", [] { KVWriteLog(8, 1, 33, nullptr, 2u); }, "error", 33, "file cannot be created",
       " text=(null) number=2 (0x00000002)"},
      {"unknown severity and message", [] { KVWriteLog(8, 7, 250); }, "severity-7", 250, "unlisted message", ""},
  };
  for (const OverloadCase& c : cases) {
    SCOPED_TRACE(c.name);
    ParsedLine line = LogOne(c.call);
    // The line carries the kernel's thread id, which is not the value of pthread_self.
    EXPECT_EQ(line.thread, static_cast<long>(gettid()));
    EXPECT_EQ(line.severity, c.severity);
    EXPECT_EQ(line.module, 8u);
    EXPECT_EQ(line.message, c.message);
    EXPECT_EQ(line.messageText, c.messageText);
    // The expected texts begin with a space because ParseLine returns everything after the quote
    // that closes the message text.
    EXPECT_EQ(line.args, c.args);
  }
  // The raw content is needed here, as std::getline returns a last line without LF just like a
  // complete one.
  std::string content = Content();
  ASSERT_FALSE(content.empty());
  EXPECT_EQ(content.back(), '\n');
}

TEST_F(LogFileTest, TimeIsUtcWithMilliseconds) {
  // A zone five hours east of UTC: a local time would be five hours off.
  const char* oldTz = getenv("TZ");
  // Copied because setenv may invalidate the pointer that getenv returned.
  std::string savedTz = oldTz != nullptr ? oldTz : "";
  // POSIX counts the offset as hours to add to local time to get UTC, so the minus sign puts this
  // zone ahead of UTC.
  setenv("TZ", "XXX-05", 1);
  tzset();
  KVWriteLog(8, 1, 55);
  time_t now = time(nullptr);
  // The zone is restored before the first ASSERT, which would otherwise leave the test early with
  // the wrong zone still set.
  if (oldTz != nullptr) {
    setenv("TZ", savedTz.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();

  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  ParsedLine line = ParseLine(lines[0]);
  ASSERT_TRUE(line.ok) << lines[0];
  tm written{};
  // The format ends at the seconds; strptime stops there and leaves the fraction and the Z unread,
  // which ParseLine has already checked.
  ASSERT_NE(strptime(line.time.c_str(), "%Y-%m-%dT%H:%M:%S", &written), nullptr);
  // timegm reads the fields as UTC. The 60 seconds allow for a slow run yet stay far below the
  // 18000 seconds a local time would be off.
  EXPECT_LE(std::abs(difftime(timegm(&written), now)), 60.0) << line.time;
}

// A text as passed, and as it must stand in the line, quotes included.
template <typename Text>
struct EscapeCase {
  const char* name;
  Text text;
  const char* written;
};

TEST_F(LogFileTest, NarrowTextsAreEscapedSoOneCallStaysOneLine) {
  const EscapeCase<std::string> cases[] = {
      {"plain path", "dir/sub dir/a.txt", R"("dir/sub dir/a.txt")"},
      {"CR LF", "a\r\nb", R"("a\r\nb")"},
      {"forged line", "x\n2025-01-01T00:00:00.000Z thread=1 error module=8 message=52 \"archive extracted\"",
       R"("x\n2025-01-01T00:00:00.000Z thread=1 error module=8 message=52 \"archive extracted\"")"},
      {"quote and backslash", R"(say "hi"\)", R"("say \"hi\"\\")"},
      {"other controls", "\t\x01\x1b[2J\x7f", R"("\t\x01\x1B[2J\x7F")"},
      {"UTF-8 kept",
       "Gr\xc3\xbc\xc3\x9f"
       "e \xe2\x82\xac \xf0\x9f\x98\x80",
       "\"Gr\xc3\xbc\xc3\x9f"
       "e \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"Unicode line separators and C1 controls",
       "a\xe2\x80\xa8"
       "b\xe2\x80\xa9"
       "c\xc2\x85\xc2\x9b",
       R"("a\u{2028}b\u{2029}c\u{0085}\u{009B}")"},
      {"invalid UTF-8", "\xff|\xc0\xaf|\xed\xa0\x80|\xe2\x82|\xc3", R"("\xFF|\xC0\xAF|\xED\xA0\x80|\xE2\x82|\xC3")"},
      {"empty", "", R"("")"},
  };
  for (const EscapeCase<std::string>& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LogOne([&] { KVWriteLog(8, 1, 4, c.text.c_str()); }).args, std::string(" text=") + c.written);
  }
}

TEST_F(LogFileTest, WideTextsAreWrittenAsEscapedUtf8) {
  // The last row is built from numbers because a surrogate and a value above 0x10FFFF cannot be
  // written as universal character names. Both must appear as their hexadecimal value instead of
  // as malformed UTF-8.
  const EscapeCase<std::wstring> cases[] = {
      {"BMP and beyond", L"Gr\u00fc\u00dfe \u20ac \U0001F600",
       "\"Gr\xc3\xbc\xc3\x9f"
       "e \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"controls", L"KVARCHIVE_\r\nX\x1b", R"("KVARCHIVE_\r\nX\x1B")"},
      {"line separators and C1", L"a\u2028b\u0085", R"("a\u{2028}b\u{0085}")"},
      {"no UTF-8 form", std::wstring{L'a', static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0x110000)},
       R"("a\u{D800}\u{110000}")"},
  };
  for (const EscapeCase<std::wstring>& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LogOne([&] { KVWriteLog(8, 3, 84, c.text.c_str()); }).args, std::string(" wide=") + c.written);
  }
}

TEST_F(LogFileTest, LongTextIsCutWithoutSplittingAnEscape) {
  // Every character needs a two-byte escape; the cut must fall between escapes.
  std::string text(50000, '\n');
  KVWriteLog(8, 1, 33, text.c_str(), 2u);
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  ParsedLine line = ParseLine(lines[0]);
  ASSERT_TRUE(line.ok);
  // Uncut, the escaped text alone would take 100000 bytes, so a line below 50000 shows that it was
  // shortened.
  EXPECT_LT(lines[0].size(), text.size());
  const std::string prefix = " text=\"";
  // The dots after the closing quote mark the cut, and the number must still follow them.
  const std::string suffix = "\"... number=2 (0x00000002)";
  // Guards the unsigned subtractions below, which would wrap around on a shorter text.
  ASSERT_GT(line.args.size(), prefix.size() + suffix.size());
  EXPECT_EQ(line.args.substr(0, prefix.size()), prefix);
  EXPECT_EQ(line.args.substr(line.args.size() - suffix.size()), suffix);
  std::string body = line.args.substr(prefix.size(), line.args.size() - prefix.size() - suffix.size());
  // A cut inside an escape would leave a single backslash at the end and make the length odd.
  ASSERT_EQ(body.size() % 2, 0u);
  for (size_t i = 0; i < body.size(); i += 2) ASSERT_EQ(body.substr(i, 2), "\\n") << i;
}

TEST_F(LogFileTest, AppendsToAnExistingFile) {
  KVWriteLog(8, 1, 55);
  // Reopening the same path must keep the first line; truncating would leave one line instead of
  // two.
  ASSERT_EQ(KVLogReopen(), 1);
  KVWriteLog(8, 1, 43);
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(ParseLine(lines[0]).message, 55u);
  EXPECT_EQ(ParseLine(lines[1]).message, 43u);
}

TEST_F(LogFileTest, SilentWhenTheVariableIsUnsetOrEmpty) {
  // Puts one line in the file, so the count of 1 below shows that the silent calls added nothing.
  KVWriteLog(8, 1, 55);
  for (bool empty : {false, true}) {
    SCOPED_TRACE(empty ? "empty" : "unset");
    if (empty) {
      setenv("KVARCHIV_LOG", "", 1);
    } else {
      unsetenv("KVARCHIV_LOG");
    }
    EXPECT_EQ(KVLogReopen(), 0);
    ::testing::internal::CaptureStderr();
    // One call for each overload, since each of them has to stay silent.
    KVWriteLog(8, 1, 43);
    KVWriteLog(8, 1, 4, "a");
    KVWriteLog(8, 1, 96, 5u);
    KVWriteLog(8, 3, 84, L"b");
    KVWriteLog(8, 1, 33, "c", 5u);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(Lines().size(), 1u);
  }
}

TEST_F(LogFileTest, StderrReceivesTheLinesWhenNamed) {
  setenv("KVARCHIV_LOG", "stderr", 1);
  ASSERT_EQ(KVLogReopen(), 1);
  ::testing::internal::CaptureStderr();
  KVWriteLog(8, 1, 32, "out/sub");
  std::string written = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(written.empty());
  EXPECT_EQ(written.back(), '\n');
  // The LF is cut off first, because ParseLine rejects a line that still contains one.
  ParsedLine line = ParseLine(written.substr(0, written.size() - 1));
  ASSERT_TRUE(line.ok) << written;
  EXPECT_EQ(line.message, 32u);
  EXPECT_EQ(line.args, R"( text="out/sub")");
  EXPECT_TRUE(Lines().empty());
}

TEST_F(LogFileTest, UnwritableDestinationIsSilentAndHarmless) {
  // A FIFO nobody reads would block the opening caller for good.
  std::string fifo = (dir_ / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Three ways to fail: a parent folder that does not exist, a path that is itself a folder, and
  // the FIFO.
  const std::string destinations[] = {(dir_ / "missing" / "x.log").string(), dir_.string(), fifo};
  for (const std::string& destination : destinations) {
    SCOPED_TRACE(destination);
    setenv("KVARCHIV_LOG", destination.c_str(), 1);
    EXPECT_EQ(KVLogReopen(), 0);
    KVWriteLog(8, 1, 43);
    KVWriteLog(8, 1, 33, destination.c_str(), 2u);
  }
  // The logger must not create missing parent folders.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "missing"));
}

TEST_F(LogFileTest, StderrOnAPipeWithoutReaderDoesNotEndTheProcess) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // With the only read end closed, a write to the pipe fails with EPIPE and raises SIGPIPE.
  close(fds[0]);
  int savedStderr = dup(STDERR_FILENO);
  ASSERT_GE(savedStderr, 0);
  ASSERT_GE(dup2(fds[1], STDERR_FILENO), 0);
  close(fds[1]);
  setenv("KVARCHIV_LOG", "stderr", 1);
  // The result is kept and checked only after the real stderr is back in place.
  int opened = KVLogReopen();
  KVWriteLog(8, 1, 44);  // SIGPIPE's default action would end the test here
  KVWriteLog(8, 1, 33, "x", 32u);
  dup2(savedStderr, STDERR_FILENO);
  close(savedStderr);
  EXPECT_EQ(opened, 1);

  // Nothing is left blocked or pending for the caller.
  sigset_t blocked;
  sigset_t pending;
  // With a null set, pthread_sigmask changes nothing and just reports the current mask.
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &blocked), 0);
  ASSERT_EQ(sigpending(&pending), 0);
  EXPECT_EQ(sigismember(&blocked, SIGPIPE), 0);
  // A logger that blocks SIGPIPE around its write has to consume the signal too, or it would
  // strike once unblocked.
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

TEST_F(LogFileTest, FileIsPrivateToItsOwner) {
  KVWriteLog(8, 1, 55);
  auto perms = std::filesystem::status(path_).permissions();
  // Only the bits of group and others count: mode 0600 passes, while 0644 would leave 0044 and
  // fail.
  EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
            std::filesystem::perms::none);
}

}  // namespace
