// keygen, import, certs, export and delete on a private store.
#include <string>

#include <gtest/gtest.h>

#include "tool_runner.h"

namespace kvtool_test {
namespace {

const std::string kFixtures = KV_FIXTURES_DIR;

TEST(StoreCommands, KeygenEntriesAreListedWithTheirDetails) {
  ToolSandbox sandbox;
  ASSERT_EQ(sandbox.Run({"keygen", "alice", "--bits", "1024", "--days", "30"}).status, 0);
  ASSERT_EQ(sandbox.Run({"keygen", "bob", "-b", "1024"}).status, 0);
  Result certs = sandbox.Run({"certs"});
  ASSERT_EQ(certs.status, 0) << Show(certs);
  for (const char* name : {"alice", "bob"}) {
    std::string start = std::string(name) + "\tsubject=CN=" + name + "\tissuer=CN=" + name + "\tserial=";
    size_t at = certs.out.find(start);
    ASSERT_NE(at, std::string::npos) << Show(certs);
    std::string line = certs.out.substr(at, certs.out.find('\n', at) - at);
    std::string serial = line.substr(start.size(), line.find('\t', start.size()) - start.size());
    EXPECT_GE(serial.size(), 2u) << line;
    EXPECT_EQ(serial.find_first_not_of("0123456789ABCDEF"), std::string::npos) << line;
    EXPECT_NE(line.find("\tkey=yes"), std::string::npos) << line;
  }
}

TEST(StoreCommands, KeygenRefusesANameTheStoreHasAndDeleteFreesIt) {
  ToolSandbox sandbox;
  ASSERT_EQ(sandbox.Run({"keygen", "alice", "--bits", "1024"}).status, 0);
  Result again = sandbox.Run({"keygen", "alice", "--bits", "1024"});
  EXPECT_EQ(again.status, 1) << Show(again);
  EXPECT_NE(again.err.find("alice: the store has an entry of this name already"), std::string::npos) << Show(again);
  Result deleted = sandbox.Run({"delete", "alice"});
  EXPECT_EQ(deleted.status, 0) << Show(deleted);
  EXPECT_EQ(sandbox.Run({"certs"}).out, "");
  Result missing = sandbox.Run({"delete", "alice"});
  EXPECT_EQ(missing.status, 1) << Show(missing);
  EXPECT_NE(missing.err.find("CRYPT_E_NOT_FOUND"), std::string::npos) << Show(missing);
}

TEST(StoreCommands, KeygenWithAPassphraseFileProtectsTheKey) {
  ToolSandbox sandbox;
  WriteFile(sandbox.Path("pass"), "correct horse battery\n");
  ASSERT_EQ(sandbox.Run({"keygen", "carol", "--bits", "1024", "--passphrase-file", "pass"}).status, 0);
  Result certs = sandbox.Run({"certs"});
  EXPECT_NE(certs.out.find("\tkey=yes (protected)"), std::string::npos) << Show(certs);
  EXPECT_EQ(certs.out.find("correct horse"), std::string::npos);
  Result unreadable = sandbox.Run({"keygen", "dave", "--passphrase-file", "no-such-file"});
  EXPECT_EQ(unreadable.status, 1) << Show(unreadable);
  EXPECT_NE(unreadable.err.find("no-such-file: cannot open the passphrase file"), std::string::npos) << Show(unreadable);
}

TEST(StoreCommands, ExportWritesTheCertificateAsPemAndNeverTheKey) {
  ToolSandbox sandbox;
  ASSERT_EQ(sandbox.Run({"keygen", "alice", "--bits", "1024"}).status, 0);
  Result shown = sandbox.Run({"export", "alice"});
  ASSERT_EQ(shown.status, 0) << Show(shown);
  EXPECT_EQ(shown.out.rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u) << shown.out;
  EXPECT_NE(shown.out.find("-----END CERTIFICATE-----\n"), std::string::npos);
  EXPECT_EQ(shown.out.find("PRIVATE"), std::string::npos);
  ASSERT_EQ(sandbox.Run({"export", "alice", "-o", "alice.pem"}).status, 0);
  EXPECT_EQ(ReadFile(sandbox.Path("alice.pem")), shown.out);
  Result missing = sandbox.Run({"export", "nobody"});
  EXPECT_EQ(missing.status, 1) << Show(missing);
  EXPECT_NE(missing.err.find("nobody: finding the certificate in the store failed: 0x80092004 CRYPT_E_NOT_FOUND"),
            std::string::npos)
      << Show(missing);
}

TEST(StoreCommands, ImportTakesACertificateWithItsKey) {
  ToolSandbox sandbox;
  Result imported = sandbox.Run(
      {"import", kFixtures + "/engine/recipient_cert.pem", "--key", kFixtures + "/engine/recipient_key.pem"});
  ASSERT_EQ(imported.status, 0) << Show(imported);
  Result certs = sandbox.Run({"certs"});
  EXPECT_NE(certs.out.find("\tkey=yes"), std::string::npos) << Show(certs);
  // A certificate alone has no key to import.
  ASSERT_EQ(sandbox.Run({"keygen", "alice", "--bits", "1024"}).status, 0);
  ASSERT_EQ(sandbox.Run({"export", "alice", "-o", "alice.pem"}).status, 0);
  Result other = sandbox.Run({"import", "alice.pem"}, sandbox.Path("other-store"));
  EXPECT_EQ(other.status, 1) << Show(other);
  EXPECT_NE(other.err.find("alice.pem: importing failed: "), std::string::npos) << Show(other);
  Result absent = sandbox.Run({"import", "absent.pem"});
  EXPECT_EQ(absent.status, 1) << Show(absent);
  EXPECT_NE(absent.err.find("absent.pem: importing failed: 2 ERROR_FILE_NOT_FOUND"), std::string::npos)
      << Show(absent);
}

}  // namespace
}  // namespace kvtool_test
