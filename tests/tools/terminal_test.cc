// The tool at a terminal: progress on stderr, the passphrase prompt on a line of its own naming
// the store entry, a wrong passphrase, and Ctrl-C or SIGTERM during extraction with both
// decoders.
#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "terminal_runner.h"
#include "tool_runner.h"

namespace kvtool_test {
namespace {

// Checks what a user at a terminal sees from the tool, which exit status it gives and which files
// it leaves. The fixture prepares bob's key and an encrypted archive with plain runs that have no
// terminal; each test then starts a TerminalRun on the same sandbox. Where a prompt is expected,
// the test waits for it before it types, and it calls Finish before it judges the outcome, because
// shown() grows only while WaitFor or Finish reads and only Finish collects the exit status.
const std::string kFirst = "for bob only\n";
const std::string kSecond(20000, 'q');

// Bob's key is protected; the archive is encrypted for him.
class AtATerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(sandbox_.Path("bob.pass"), "correct horse\n");
    ASSERT_EQ(sandbox_.Run({"keygen", "bob", "--bits", "1024", "--passphrase-file", "bob.pass"}).status, 0);
    WriteFile(sandbox_.Path("one.txt"), kFirst);
    WriteFile(sandbox_.Path("two.bin"), kSecond);
    // No passphrase is given and Run's stdin is empty, so packing for bob has to succeed without
    // unlocking his private key.
    Result packed = sandbox_.Run({"pack", "for-bob.kva", "one.txt", "two.bin", "--encrypt", "bob"});
    ASSERT_EQ(packed.status, 0) << Show(packed);
  }

  // The existence test comes first because is_empty throws on a missing path. A missing folder
  // gives false, so a test must create the folder before the run it checks.
  bool FolderEmpty(const std::string& folder) {
    return fs::exists(sandbox_.Path(folder)) && fs::is_empty(sandbox_.Path(folder));
  }

  // Each test gets its own fixture, and so a fresh folder and store. A TerminalRun local to the
  // test body is destroyed first, which ends its program before the folder is removed.
  ToolSandbox sandbox_;
};

std::vector<std::string> ExtractArgs(const std::string& folder, bool stream) {
  std::vector<std::string> args = {"extract", "for-bob.kva", "-C", folder};
  if (stream) args.push_back("--stream");
  return args;
}

TEST_F(AtATerminal, ThePromptNamesTheStoreEntryAndStandsAloneOverTheProgress) {
  for (const bool stream : {false, true}) {
    SCOPED_TRACE(stream ? "stream" : "engine");
    // Each decoder gets its own folder, so files left by the first pass cannot satisfy the checks
    // of the second.
    std::string folder = stream ? "out-stream" : "out-engine";
    fs::create_directory(sandbox_.Path(folder));
    TerminalRun run(sandbox_, ExtractArgs(folder, stream));
    ASSERT_TRUE(run.WaitFor("Passphrase for bob: ")) << run.shown();
    // Whatever was drawn before it, the prompt starts on a cleared line.
    size_t prompt = run.shown().find("Passphrase for bob: ");
    std::string before = run.shown().substr(0, prompt);
    // The four characters are a carriage return, ESC, '[' and 'K': back to the first column, then
    // erase to the end of the line. Nothing shown before the prompt is accepted too.
    EXPECT_TRUE(before.empty() || before.substr(before.size() - 4) == "\r\033[K") << before;
    run.Type("correct horse\n");
    EXPECT_EQ(run.Finish(), 0) << run.shown();
    EXPECT_NE(run.shown().find(folder + "/one.txt: decrypted, not signed"), std::string::npos) << run.shown();
    // A terminal echoes typed keys by default, so finding the passphrase here would mean that echo
    // was still on at the prompt.
    EXPECT_EQ(run.shown().find("correct horse"), std::string::npos);
    EXPECT_EQ(ReadFile(sandbox_.Path(folder) / "two.bin"), kSecond);
  }
}

TEST_F(AtATerminal, AWrongPassphraseFailsEachFileAndWritesNothing) {
  for (const bool stream : {false, true}) {
    SCOPED_TRACE(stream ? "stream" : "engine");
    std::string folder = stream ? "out-stream" : "out-engine";
    fs::create_directory(sandbox_.Path(folder));
    TerminalRun run(sandbox_, ExtractArgs(folder, stream));
    // WaitFor searches everything shown since the start, so waiting for the same prompt again
    // would succeed at once. The attempt number keeps the waits apart: attempt 0 waits for the
    // prompt, 1 for "(wrong, attempt 2" and 2 for "(wrong, attempt 3". A fourth prompt would leave
    // Finish reading without end.
    for (int attempt = 0; attempt < 3; ++attempt) {
      ASSERT_TRUE(run.WaitFor(attempt == 0 ? "Passphrase for bob: " : "(wrong, attempt " + std::to_string(attempt + 1)))
          << run.shown();
      run.Type("not it\n");
    }
    EXPECT_EQ(run.Finish(), 1) << run.shown();
    // The engine records the refused key as one it could not unwrap; the streaming decoder names
    // the wrong passphrase.
    EXPECT_NE(run.shown().find(stream ? "one.txt: decryption FAILED (0x80090033 NTE_INCORRECT_PASSWORD"
                                      : "one.txt: decryption FAILED (0xC0ED002B KVARCHIVE_E_UNWRAP_KEY"),
              std::string::npos)
        << run.shown();
    // The failure lines say "decryption", which does not contain "decrypted", so this finds
    // success messages only.
    EXPECT_EQ(run.shown().find("decrypted"), std::string::npos) << run.shown();
    EXPECT_TRUE(FolderEmpty(folder)) << run.shown();
  }
}

// The prompt is where the decoder waits for the user while it is on the first file (its output
// is open): a signal there is a signal during extraction that the test can time exactly.
TEST_F(AtATerminal, CtrlCOrSigtermDuringExtractionStopsAndLeavesNothing) {
  const struct {
    const char* name;
    bool stream;
    bool ctrl_c;  // typed on the terminal, else SIGTERM sent to the program
  } cases[] = {{"engine, Ctrl-C", false, true},
               {"engine, SIGTERM", false, false},
               {"stream, Ctrl-C", true, true},
               {"stream, SIGTERM", true, false}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string folder = "out" + std::to_string(n++);
    fs::create_directory(sandbox_.Path(folder));
    TerminalRun run(sandbox_, ExtractArgs(folder, c.stream));
    ASSERT_TRUE(run.WaitFor("Passphrase for bob: ")) << run.shown();
    if (c.ctrl_c) {
      // Byte 3 is the terminal's interrupt character: the terminal itself turns it into SIGINT for
      // the program in the foreground.
      run.Type("\x03");
    } else {
      run.Signal(SIGTERM);
    }
    // 130 is 128 + 2, the shell's status for SIGINT, and it is expected after SIGTERM as well.
    // Finish gives -1 for a program killed by a signal, so 130 also shows that the program handled
    // the signal and exited by itself.
    EXPECT_EQ(run.Finish(), 130) << run.shown();
    EXPECT_NE(run.shown().find("one.txt: cancelled"), std::string::npos) << run.shown();
    EXPECT_EQ(run.shown().find("decrypted"), std::string::npos) << run.shown();
    EXPECT_NE(run.shown().find("cancelled; files not verified before the stop were not written"), std::string::npos)
        << run.shown();
    EXPECT_TRUE(FolderEmpty(folder)) << run.shown();
  }
}

TEST_F(AtATerminal, ProgressIsDrawnOnATerminalOnlyAndNoProgressTurnsItOff) {
  WriteFile(sandbox_.Path("plain.kva"), "");
  // This key has no passphrase, so the extractions below run to their end without a prompt to
  // answer.
  ASSERT_EQ(sandbox_.Run({"keygen", "alice", "--bits", "1024"}).status, 0);
  ASSERT_EQ(sandbox_.Run({"pack", "alice.kva", "one.txt", "two.bin", "--sign", "alice"}).status, 0);
  fs::create_directory(sandbox_.Path("out-a"));
  fs::create_directory(sandbox_.Path("out-b"));
  fs::create_directory(sandbox_.Path("out-c"));
  {
    TerminalRun run(sandbox_, {"extract", "alice.kva", "-C", "out-a"});
    EXPECT_EQ(run.Finish(), 0) << run.shown();
    EXPECT_NE(run.shown().find("extracting ["), std::string::npos) << run.shown();
  }
  {
    TerminalRun run(sandbox_, {"--no-progress", "extract", "alice.kva", "-C", "out-b"});
    EXPECT_EQ(run.Finish(), 0) << run.shown();
    EXPECT_EQ(run.shown().find("extracting ["), std::string::npos) << run.shown();
    EXPECT_NE(run.shown().find("out-b/one.txt: not encrypted, verified (signer CN=alice)"), std::string::npos);
  }
  // Run sends stderr to a file, so the empty err below shows that no progress is drawn there.
  Result not_a_terminal = sandbox_.Run({"extract", "alice.kva", "-C", "out-c"});
  EXPECT_EQ(not_a_terminal.status, 0) << Show(not_a_terminal);
  EXPECT_EQ(not_a_terminal.err, "") << Show(not_a_terminal);
}

}  // namespace
}  // namespace kvtool_test

namespace kvtool_test {
namespace {

// Signing needs bob's private key, so this pack stops at the prompt, where the Ctrl-C can be
// timed.
TEST_F(AtATerminal, ACancelledPackSaysNoArchiveWasWrittenAndLeavesNone) {
  TerminalRun run(sandbox_, {"pack", "signed.kva", "one.txt", "two.bin", "--sign", "bob"});
  ASSERT_TRUE(run.WaitFor("Passphrase for bob: ")) << run.shown();
  run.Type("\x03");
  EXPECT_EQ(run.Finish(), 130) << run.shown();
  EXPECT_NE(run.shown().find("signed.kva: cancelled; no archive was written"), std::string::npos) << run.shown();
  EXPECT_FALSE(fs::exists(sandbox_.Path("signed.kva")));
}

}  // namespace
}  // namespace kvtool_test

namespace kvtool_test {
namespace {

TEST_F(AtATerminal, DeletingAnEntryWithAKeyAsksFirst) {
  {
    TerminalRun run(sandbox_, {"delete", "bob"});
    ASSERT_TRUE(run.WaitFor("Delete bob and its private key for good? [y/N] ")) << run.shown();
    run.Type("n\n");
    EXPECT_EQ(run.Finish(), 1) << run.shown();
  }
  // The refused deletion must leave the entry listed; the tab ends the name, so a longer name
  // starting with bob would not match.
  EXPECT_NE(sandbox_.Run({"certs"}).out.find("bob\t"), std::string::npos);
  {
    TerminalRun run(sandbox_, {"delete", "bob"});
    ASSERT_TRUE(run.WaitFor("[y/N] ")) << run.shown();
    run.Type("y\n");
    EXPECT_EQ(run.Finish(), 0) << run.shown();
  }
  EXPECT_EQ(sandbox_.Run({"certs"}).out, "");
}

}  // namespace
}  // namespace kvtool_test

namespace kvtool_test {
namespace {

// The engine's run and the signers' check after it use one key: its passphrase is asked once.
TEST_F(AtATerminal, SeveralSignedFilesAskForThePassphraseOnce) {
  Result packed = sandbox_.Run(
      {"pack", "both.kva", "one.txt", "two.bin", "--sign", "bob", "--encrypt", "bob", "--passphrase-file", "bob.pass"});
  ASSERT_EQ(packed.status, 0) << Show(packed);
  fs::create_directory(sandbox_.Path("out-both"));
  TerminalRun run(sandbox_, {"extract", "both.kva", "-C", "out-both"});
  ASSERT_TRUE(run.WaitFor("Passphrase for bob: ")) << run.shown();
  run.Type("correct horse\n");
  EXPECT_EQ(run.Finish(), 0) << run.shown();
  const std::string shown = run.shown();
  // The first and the last occurrence coincide only when there is just one; WaitFor above has
  // already ruled out none at all.
  EXPECT_EQ(shown.find("Passphrase for bob: "), shown.rfind("Passphrase for bob: ")) << shown;
  EXPECT_NE(shown.find("out-both/one.txt: decrypted, verified (signer CN=bob)"), std::string::npos) << shown;
  EXPECT_NE(shown.find("out-both/two.bin: decrypted, verified (signer CN=bob)"), std::string::npos) << shown;
}

}  // namespace
}  // namespace kvtool_test
