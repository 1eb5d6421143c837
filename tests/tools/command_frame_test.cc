// The command frame: help on every level, usage errors with exit status 2, and the global options.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tool_runner.h"

namespace kvtool_test {
namespace {

// Checks the parts of the kvarchiv command line that belong to no single command: help texts, the
// refusal of bad arguments, --store and --log. Each test makes its own ToolSandbox, runs the tool
// through Run and judges the exit status together with what went to standard output and standard
// error. Status 2 stands for arguments that were refused, status 1 for a command that was accepted
// and then failed. A search with rfind(text, 0) that returns 0 is a prefix test.
TEST(CommandFrame, HelpOnEveryLevelExitsZeroWithTheLevelsUsage) {
  ToolSandbox sandbox;
  Result top = sandbox.Run({"--help"});
  EXPECT_EQ(top.status, 0) << Show(top);
  EXPECT_NE(top.out.find("Usage: kvarchiv [--store DIR]"), std::string::npos) << Show(top);
  for (const char* command : {"keygen", "import", "certs", "export", "delete", "pack", "list", "extract", "verify"}) {
    // The spaces on both sides tie the match to a row of the command list, so a longer word that
    // contains the name does not count.
    EXPECT_NE(top.out.find(std::string("  ") + command + " "), std::string::npos) << command;
    for (const char* flag : {"--help", "-h"}) {
      Result result = sandbox.Run({command, flag});
      EXPECT_EQ(result.status, 0) << command << " " << flag << "\n" << Show(result);
      EXPECT_EQ(result.out.rfind(std::string("Usage: kvarchiv ") + command, 0), 0u) << Show(result);
    }
  }
}

struct UsageCase {
  std::vector<std::string> args;
  const char* reason;  // part of the line on stderr
};

TEST(CommandFrame, UsageErrorsExitTwoWithTheReason) {
  // The first row passes no arguments at all and expects the usage text on standard error with
  // status 2, whereas --help prints it on standard output with status 0. Nothing creates x.kva or
  // f, so the refusal must not depend on those files being there.
  const UsageCase cases[] = {
      {{}, "Usage: kvarchiv"},
      {{"frobnicate"}, "unknown command 'frobnicate'"},
      {{"--bogus", "certs"}, "unknown option --bogus"},
      {{"certs", "-x"}, "unknown option -x"},
      {{"keygen"}, "missing argument"},
      {{"keygen", "a", "b"}, "too many arguments"},
      {{"keygen", "a", "--bits"}, "needs a value"},
      {{"keygen", "a", "--bits", "100"}, "--bits takes"},
      {{"keygen", "a", "--bits=2049"}, "--bits takes"},
      {{"keygen", "a", "--days", "0"}, "--days takes"},
      {{"export"}, "missing argument"},
      {{"pack", "x.kva"}, "missing argument"},
      {{"pack", "x.kva", "f"}, "--sign NAME, --encrypt NAME, or both"},
      {{"pack", "x.kva", "f", "--sign", "a", "--to", "b"}, "--to needs --encrypt"},
      {{"pack", "x.kva", "f", "--encrypt", "a", "--cipher", "rot13"}, "unknown cipher 'rot13'"},
      {{"pack", "x.kva", "f", "--encrypt", "a", "--key-bits", "64"}, "--key-bits applies to rc2 and cast5"},
      {{"pack", "x.kva", "f", "--encrypt", "a", "-c", "rc2", "--key-bits", "20"}, "--key-bits takes"},
      {{"pack", "x.kva", "f", "--sign", "a", "--cipher", "des"}, "need --encrypt"},
      {{"pack", "x.kva", "f", "--sign", "a", "-zx"}, "takes no value"},
      {{"extract", "x.kva", "--flat"}, "need --stream"},
      {{"extract", "x.kva", "--skip", "1"}, "need --stream"},
      {{"list"}, "missing argument"},
      {{"verify", "a", "b"}, "too many arguments"},
  };
  ToolSandbox sandbox;
  for (const UsageCase& usage : cases) {
    Result result = sandbox.Run(usage.args);
    std::string shown;
    for (const std::string& arg : usage.args) shown += arg + " ";
    EXPECT_EQ(result.status, 2) << shown << "\n" << Show(result);
    EXPECT_NE(result.err.find(usage.reason), std::string::npos) << shown << "\n" << Show(result);
    // A refused command line leaves standard output empty, so a script that reads it gets no error
    // text as data.
    EXPECT_TRUE(result.out.empty()) << shown << "\n" << Show(result);
  }
}

TEST(CommandFrame, StoreOptionWinsOverTheEnvironment) {
  ToolSandbox sandbox;
  fs::path chosen = sandbox.Path("chosen-store");
  Result made = sandbox.Run({"--store", chosen.string(), "keygen", "zoe", "--bits", "1024"});
  ASSERT_EQ(made.status, 0) << Show(made);
  // The other spelling, with the value joined by =, must reach the same store.
  Result in_chosen = sandbox.Run({"--store=" + chosen.string(), "certs"});
  EXPECT_EQ(in_chosen.status, 0) << Show(in_chosen);
  EXPECT_EQ(in_chosen.out.rfind("zoe\t", 0), 0u) << Show(in_chosen);
  // Without --store the sandbox's default store is listed; its empty output shows that keygen put
  // zoe in the chosen store alone.
  Result in_environment = sandbox.Run({"certs"});
  EXPECT_EQ(in_environment.status, 0) << Show(in_environment);
  EXPECT_EQ(in_environment.out, "") << Show(in_environment);
}

TEST(CommandFrame, LogOptionSendsTheLibrarysDiagnosticsToTheFile) {
  ToolSandbox sandbox;
  WriteFile(sandbox.Path("junk.kva"), "this is not an archive\r\n");
  fs::path log = sandbox.Path("library.log");
  Result result = sandbox.Run({"--log", log.string(), "extract", "junk.kva"});
  EXPECT_EQ(result.status, 1) << Show(result);
  EXPECT_NE(result.err.find("junk.kva: "), std::string::npos) << Show(result);
  EXPECT_NE(ReadFile(log).find("module=8"), std::string::npos);
  // The run without --log is the control: the same failure must keep the diagnostics off standard
  // error.
  Result silent = sandbox.Run({"extract", "junk.kva"});
  EXPECT_EQ(silent.status, 1) << Show(silent);
  EXPECT_EQ(silent.err.find("module=8"), std::string::npos) << Show(silent);
}

}  // namespace
}  // namespace kvtool_test
