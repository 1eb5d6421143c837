// passwd: a stored key's passphrase changed, then removed; a wrong current passphrase changes
// nothing, and the key file stays readable by its owner only.
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "shell_runner.h"
#include "tool_runner.h"

namespace kvtool_test {
namespace {

// The modes of every key file in the store: each must be 0600.
void ExpectPrivateKeyFiles(const fs::path& store) {
  int keys = 0;
  for (const auto& entry : fs::recursive_directory_iterator(store)) {
    if (entry.path().extension() != ".key") continue;
    struct stat info;
    ASSERT_EQ(stat(entry.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << entry.path();
    ++keys;
  }
  EXPECT_EQ(keys, 1);
}

TEST(Passwd, ChangesAndRemovesAPassphrase) {
  ToolSandbox sandbox;
  WriteFile(sandbox.Path("old.pass"), "old secret\n");
  WriteFile(sandbox.Path("new.pass"), "new secret\n");
  WriteFile(sandbox.Path("f.txt"), "content\n");
  ASSERT_EQ(sandbox.Run({"keygen", "bob", "--bits", "1024", "--passphrase-file", "old.pass"}).status, 0);
  ASSERT_EQ(sandbox.Run({"pack", "b.kva", "f.txt", "--encrypt", "bob"}).status, 0);

  Result wrong = sandbox.Run({"passwd", "bob", "--passphrase-file", "new.pass", "--remove"});
  EXPECT_EQ(wrong.status, 1) << Show(wrong);
  EXPECT_NE(wrong.err.find("NTE_INCORRECT_PASSWORD"), std::string::npos) << wrong.err;
  EXPECT_EQ(sandbox.Run({"verify", "b.kva", "--passphrase-file", "old.pass"}).status, 0);

  Result changed = sandbox.Run({"passwd", "bob", "--passphrase-file", "old.pass", "--new-passphrase-file", "new.pass"});
  ASSERT_EQ(changed.status, 0) << Show(changed);
  EXPECT_EQ(sandbox.Run({"verify", "b.kva", "--passphrase-file", "old.pass"}).status, 1);
  EXPECT_EQ(sandbox.Run({"verify", "b.kva", "--passphrase-file", "new.pass"}).status, 0);
  EXPECT_NE(sandbox.Run({"certs"}).out.find("key=yes (protected)"), std::string::npos);
  ExpectPrivateKeyFiles(sandbox.DefaultStore());

  Result removed = RunShell(sandbox, "kvarchiv passwd bob --passphrase-fd 3 --remove 3< new.pass");
  ASSERT_EQ(removed.status, 0) << Show(removed);
  EXPECT_NE(sandbox.Run({"certs"}).out.find("key=yes\n"), std::string::npos);
  Result open = sandbox.Run({"verify", "b.kva"});
  EXPECT_EQ(open.status, 0) << Show(open);
  EXPECT_EQ(open.out, "f.txt: decrypted, not signed\n");
  ExpectPrivateKeyFiles(sandbox.DefaultStore());

  // Without a terminal the new passphrase must be named; an unknown entry fails.
  EXPECT_EQ(sandbox.Run({"passwd", "bob"}).status, 2);
  EXPECT_EQ(sandbox.Run({"passwd", "bob", "--remove", "--new-passphrase-file", "new.pass"}).status, 2);
  EXPECT_EQ(sandbox.Run({"passwd", "nobody", "--remove"}).status, 1);
}

}  // namespace
}  // namespace kvtool_test
