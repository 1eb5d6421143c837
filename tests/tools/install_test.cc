// cmake --install as a packager runs it: the libraries, headers, pkg-config file and tool land in
// their places, the installed tool runs without LD_LIBRARY_PATH, and a C program builds against
// the installed copy with pkg-config alone and extracts an archive.
#include <stdlib.h>

#include <string>

#include <gtest/gtest.h>

#include "tool_runner.h"

namespace kvtool_test {
namespace {

std::string Quote(const fs::path& path) { return "'" + path.string() + "'"; }

// Runs a shell command; output goes to log so a failure can show it.
int Shell(const std::string& command, const fs::path& log) {
  int status = std::system((command + " >" + Quote(log) + " 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Install, PutsEverythingInPlaceAndACProgramBuildsAgainstIt) {
  ToolSandbox sandbox;
  const fs::path prefix = sandbox.Path("prefix");
  const fs::path lib = prefix / KV_INSTALL_LIBDIR;
  const fs::path log = sandbox.Path("log");
  ASSERT_EQ(
      Shell(std::string("'") + KV_CMAKE_COMMAND + "' --install '" + KV_BUILD_DIR + "' --prefix " + Quote(prefix), log),
      0)
      << ReadFile(log);
  for (const char* name : {"libkvarchiv64.so", "libkvplatform.so", "libkvlog64.so", "pkgconfig/kvarchiv64.pc"}) {
    EXPECT_TRUE(fs::is_regular_file(lib / name)) << name;
  }
  for (const char* name :
       {"kvarchiv.h", "kvarchiv_codes.h", "platform.h", "platform/kvstore.h", "platform/wincert.h"}) {
    EXPECT_TRUE(fs::is_regular_file(prefix / "include/kvarchiv" / name)) << name;
  }
  EXPECT_FALSE(fs::exists(prefix / "include/kvarchiv/platform_testing.h")) << "test-only controls are not installed";

  // The manual page renders and names every command; the completion script completes them.
  const fs::path page = prefix / KV_INSTALL_MANDIR / "man1/kvarchiv.1";
  ASSERT_TRUE(fs::is_regular_file(page));
  // Without man, groff renders it; -P-cbou leaves plain text, as man gives when not on a terminal.
  const bool have_man = Shell("command -v man", log) == 0;
  const std::string render = have_man ? "MANWIDTH=100 man -l " + Quote(page) + " 2>&1"
                                      : "groff -man -Tutf8 -ww -rLL=100n -P-cbou " + Quote(page) + " 2>&1";
  ASSERT_EQ(Shell(render, log), 0) << ReadFile(log);
  const std::string manual = ReadFile(log);
  for (const char* command : {"keygen", "import", "certs", "export", "delete", "rename", "passwd", "pack", "list",
                              "extract", "verify", "demo"}) {
    // Each command heads a subsection of its own: "   pack ARCHIVE PATH...", "   certs".
    const std::string heading = std::string("\n   ") + command;
    bool found = false;
    for (size_t at = manual.find(heading); at != std::string::npos && !found; at = manual.find(heading, at + 1)) {
      const size_t end = at + heading.size();
      found = end < manual.size() && (manual[end] == ' ' || manual[end] == '\n');
    }
    EXPECT_TRUE(found) << command << "\n" << manual;
  }
  for (const char* section : {"EXIT STATUS", "FILES", "JSON OUTPUT", "TRUST", "--passphrase-fd", "--exclude", "--force",
                              "--signer", "--any-signer", "--allow-expired", "--ca", "--yes", "--no-progress"}) {
    EXPECT_NE(manual.find(section), std::string::npos) << section;
  }
  EXPECT_EQ(manual.find("warning"), std::string::npos) << manual;
  const fs::path completion = prefix / KV_INSTALL_DATADIR / "bash-completion/completions/kvarchiv";
  ASSERT_TRUE(fs::is_regular_file(completion));
  WriteFile(sandbox.Path("complete.sh"),
            "source \"$1\"\n"
            "COMP_WORDS=(kvarchiv pa); COMP_CWORD=1; _kvarchiv; echo \"${COMPREPLY[*]}\"\n"
            "COMP_WORDS=(kvarchiv pack a.kva --for); COMP_CWORD=3; _kvarchiv\n"
            "echo \"${COMPREPLY[*]}\"\n"
            "COMP_WORDS=(kvarchiv re); COMP_CWORD=1; _kvarchiv; echo \"${COMPREPLY[*]}\"\n"
            "COMP_WORDS=(kvarchiv verify a.kva --any); COMP_CWORD=3; _kvarchiv\n"
            "echo \"${COMPREPLY[*]}\"\n");
  ASSERT_EQ(Shell("bash " + Quote(sandbox.Path("complete.sh")) + " " + Quote(completion), log), 0) << ReadFile(log);
  EXPECT_EQ(ReadFile(log), "passwd pack\n--force\nrename\n--any-signer\n");

  // The installed tool finds the installed libraries through its RPATH.
  const std::string env = "cd " + Quote(sandbox.root()) +
                          " && env -u LD_LIBRARY_PATH KVARCHIV_STORE=" + Quote(sandbox.DefaultStore()) +
                          " HOME=" + Quote(sandbox.Path("home")) + " ";
  const std::string tool = Quote(prefix / "bin/kvarchiv");
  WriteFile(sandbox.Path("h.txt"), "hello\n");
  ASSERT_EQ(Shell(env + tool + " keygen me --bits 1024 </dev/null && " + env + tool +
                      " pack t.kva h.txt --sign me --encrypt me",
                  log),
            0)
      << ReadFile(log);

  const std::string sanitize = std::string(KV_SANITIZE).empty() ? "" : " -fsanitize=" KV_SANITIZE;
  const fs::path example = sandbox.Path("example");
  ASSERT_EQ(Shell("PKG_CONFIG_PATH=" + Quote(lib / "pkgconfig") + " && export PKG_CONFIG_PATH && '" + KV_C_COMPILER +
                      "' -std=c11 -Wall -Wextra -Werror" + sanitize + " -o " + Quote(example) + " '" +
                      KV_INSTALL_EXAMPLE + "' $('" + KV_PKG_CONFIG + "' --cflags --libs kvarchiv64)",
                  log),
            0)
      << ReadFile(log);
  fs::create_directory(sandbox.Path("out"));
  ASSERT_EQ(Shell(env + "LD_LIBRARY_PATH=" + Quote(lib) + " " + Quote(example) + " t.kva out", log), 0)
      << ReadFile(log);
  EXPECT_EQ(ReadFile(log), "h.txt: decrypt 0x00000000, verify 0x00000000\n");
  EXPECT_EQ(ReadFile(sandbox.Path("out/h.txt")), "hello\n");
}

}  // namespace
}  // namespace kvtool_test
