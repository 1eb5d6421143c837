// keygen, import, certs, export, delete and rename on a private store.
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <memory>

#include <gtest/gtest.h>

#include "tool_runner.h"

namespace kvtool_test {
namespace {

// Runs the store's commands as separate processes and judges them by exit status, output and the
// files they leave. Each test has its own sandbox, so entries do not carry over between tests;
// what one command changes, a later certs, export or pack must see. Where a second party is
// needed, its store is passed as the second argument of Run, and certificates travel between
// stores as PEM files. Status 1 is expected for an operation that fails or is refused, and 2 for a
// value the command line does not allow.
const std::string kFixtures = KV_FIXTURES_DIR;

// certs prints one line per entry, with the name first and the fields separated by tabs. The test
// cuts out each entry's line, so one entry's fields cannot stand in for the other's.
TEST(StoreCommands, KeygenEntriesAreListedWithTheirDetails) {
  ToolSandbox sandbox;
  ASSERT_EQ(sandbox.Run({"keygen", "alice", "--bits", "1024", "--days", "30"}).status, 0);
  ASSERT_EQ(sandbox.Run({"keygen", "bob", "-b", "1024"}).status, 0);
  Result certs = sandbox.Run({"certs"});
  ASSERT_EQ(certs.status, 0) << Show(certs);
  for (const char* name : {"alice", "bob"}) {
    // Subject and issuer are the same because keygen makes self-signed certificates.
    std::string start = std::string(name) + "\tsubject=CN=" + name + "\tissuer=CN=" + name + "\tserial=";
    size_t at = certs.out.find(start);
    ASSERT_NE(at, std::string::npos) << Show(certs);
    std::string line = certs.out.substr(at, certs.out.find('\n', at) - at);
    // The serial runs from the end of start to the next tab. For bob, start is 40 characters long,
    // so the serial begins at position 40 of the line.
    std::string serial = line.substr(start.size(), line.find('\t', start.size()) - start.size());
    EXPECT_GE(serial.size(), 2u) << line;
    EXPECT_EQ(serial.find_first_not_of("0123456789ABCDEF"), std::string::npos) << line;
    EXPECT_NE(line.find("\tkey=yes"), std::string::npos) << line;
    EXPECT_NE(line.find("\tvalid="), std::string::npos) << line;
    EXPECT_NE(line.find(" UTC to "), std::string::npos) << line;
    const size_t sha = line.find("\tsha256=");
    ASSERT_NE(sha, std::string::npos) << line;
    // "\tsha256=" is 8 characters, so the value begins at sha + 8; the search from sha + 1 steps
    // over the field's own tab. 32 bytes give 64 hex digits and 31 colons, 95 in all. If the field
    // is the last one, find returns npos and substr stops at the line's end.
    EXPECT_EQ(line.substr(sha + 8, line.find('\t', sha + 1) - sha - 8).size(), 95u) << line;  // 32 bytes as AB:
  }
}

TEST(StoreCommands, KeygenRefusesANameTheStoreHasAndDeleteFreesIt) {
  ToolSandbox sandbox;
  ASSERT_EQ(sandbox.Run({"keygen", "alice", "--bits", "1024"}).status, 0);
  // The second keygen must fail instead of replacing the entry, since that would destroy the first
  // key.
  Result again = sandbox.Run({"keygen", "alice", "--bits", "1024"});
  EXPECT_EQ(again.status, 1) << Show(again);
  EXPECT_NE(again.err.find("alice: the store has an entry of this name already"), std::string::npos) << Show(again);
  // Its key cannot be restored: without a terminal to ask on, delete needs --yes.
  Result refused = sandbox.Run({"delete", "alice"});
  EXPECT_EQ(refused.status, 1) << Show(refused);
  EXPECT_NE(refused.err.find("alice: the entry holds a private key, which cannot be restored; give --yes"),
            std::string::npos)
      << Show(refused);
  Result deleted = sandbox.Run({"delete", "alice", "--yes"});
  EXPECT_EQ(deleted.status, 0) << Show(deleted);
  EXPECT_EQ(sandbox.Run({"certs"}).out, "");
  // Deleting again is an error, not a silent success, so a mistyped name does not pass for a
  // deletion.
  Result missing = sandbox.Run({"delete", "alice", "--yes"});
  EXPECT_EQ(missing.status, 1) << Show(missing);
  EXPECT_NE(missing.err.find("CRYPT_E_NOT_FOUND"), std::string::npos) << Show(missing);
}

TEST(StoreCommands, KeygenWithAPassphraseFileProtectsTheKey) {
  ToolSandbox sandbox;
  WriteFile(sandbox.Path("pass"), "correct horse battery\n");
  ASSERT_EQ(sandbox.Run({"keygen", "carol", "--bits", "1024", "--passphrase-file", "pass"}).status, 0);
  Result certs = sandbox.Run({"certs"});
  EXPECT_NE(certs.out.find("\tkey=yes (protected)"), std::string::npos) << Show(certs);
  // The listing says that the key is protected but must not show the passphrase.
  EXPECT_EQ(certs.out.find("correct horse"), std::string::npos);
  // A passphrase file that cannot be opened ends the command with an error naming that file; it
  // must not count as an empty passphrase.
  Result unreadable = sandbox.Run({"keygen", "dave", "--passphrase-file", "no-such-file"});
  EXPECT_EQ(unreadable.status, 1) << Show(unreadable);
  EXPECT_NE(unreadable.err.find("no-such-file: cannot open the passphrase file"), std::string::npos)
      << Show(unreadable);
}

TEST(StoreCommands, ExportWritesTheCertificateAsPemAndNeverTheKey) {
  ToolSandbox sandbox;
  ASSERT_EQ(sandbox.Run({"keygen", "alice", "--bits", "1024"}).status, 0);
  Result shown = sandbox.Run({"export", "alice"});
  ASSERT_EQ(shown.status, 0) << Show(shown);
  // rfind with position 0 asks whether the output starts with this line, so nothing may be printed
  // ahead of the PEM block.
  EXPECT_EQ(shown.out.rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u) << shown.out;
  EXPECT_NE(shown.out.find("-----END CERTIFICATE-----\n"), std::string::npos);
  // PEM headers of private keys contain the word PRIVATE, whichever key format is used.
  EXPECT_EQ(shown.out.find("PRIVATE"), std::string::npos);
  ASSERT_EQ(sandbox.Run({"export", "alice", "-o", "alice.pem"}).status, 0);
  // The file from -o must equal what was printed to stdout, byte for byte.
  EXPECT_EQ(ReadFile(sandbox.Path("alice.pem")), shown.out);
  Result missing = sandbox.Run({"export", "nobody"});
  EXPECT_EQ(missing.status, 1) << Show(missing);
  EXPECT_NE(missing.err.find("nobody: finding the certificate in the store failed: 0x80092004 CRYPT_E_NOT_FOUND"),
            std::string::npos)
      << Show(missing);
}

TEST(StoreCommands, ImportTakesACertificateWithItsKey) {
  ToolSandbox sandbox;
  // The certificate and its key come from two files here, and the entry must end up with both:
  // key=yes below proves the key was taken.
  Result imported = sandbox.Run(
      {"import", kFixtures + "/engine/recipient_cert.pem", "--key", kFixtures + "/engine/recipient_key.pem"});
  ASSERT_EQ(imported.status, 0) << Show(imported);
  Result certs = sandbox.Run({"certs"});
  EXPECT_NE(certs.out.find("\tkey=yes"), std::string::npos) << Show(certs);
  Result absent = sandbox.Run({"import", "absent.pem"});
  EXPECT_EQ(absent.status, 1) << Show(absent);
  EXPECT_NE(absent.err.find("absent.pem: importing failed: 2 ERROR_FILE_NOT_FOUND"), std::string::npos) << Show(absent);
}

// Runs the openssl command in the sandbox's folder; true when it succeeded.
bool Openssl(const ToolSandbox& sandbox, const std::string& arguments) {
  // The command runs after the cd, so a path outside the sandbox has to be absolute. The arguments
  // reach the shell unquoted, and openssl's messages are dropped.
  const std::string command = "cd '" + sandbox.root().string() + "' && openssl " + arguments + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// Bob's key exists only in bob_store. The default store gets his certificate alone, under a name
// that differs from its common name.
TEST(StoreCommands, ACertificateAloneIsAContactFoundByNameInLaterProcesses) {
  ToolSandbox sandbox;
  const fs::path bob_store = sandbox.Path("bob-store");
  ASSERT_EQ(sandbox.Run({"keygen", "bob", "--bits", "1024"}, bob_store).status, 0);
  ASSERT_EQ(sandbox.Run({"export", "bob", "-o", "bob.pem"}, bob_store).status, 0);
  ASSERT_EQ(sandbox.Run({"keygen", "alice", "--bits", "1024"}).status, 0);
  Result imported = sandbox.Run({"import", "bob.pem", "--name", "Bob Builder"});
  ASSERT_EQ(imported.status, 0) << Show(imported);
  Result certs = sandbox.Run({"certs"});
  EXPECT_NE(certs.out.find("Bob Builder\tsubject=CN=bob\tissuer=CN=bob\t"), std::string::npos) << Show(certs);
  const size_t bob_line = certs.out.find("Bob Builder\t");
  ASSERT_NE(bob_line, std::string::npos);
  // The search is confined to Bob's line, because alice's entry in the same listing has a key.
  EXPECT_NE(certs.out.substr(bob_line, certs.out.find('\n', bob_line) - bob_line).find("\tkey=no"), std::string::npos)
      << Show(certs);

  // Used by the name it was given, in a process of its own, and Bob opens what came of it.
  WriteFile(sandbox.Path("note.txt"), "for bob\n");
  // Encrypts to two recipients: alice by her own entry, Bob by the contact's given name.
  Result packed = sandbox.Run({"pack", "for-bob.kva", "note.txt", "--encrypt", "alice", "--to", "Bob Builder"});
  ASSERT_EQ(packed.status, 0) << Show(packed);
  // Bob's store holds only his own key, so opening the archive there shows that it was encrypted
  // to the right certificate.
  Result opened = sandbox.Run({"verify", "for-bob.kva"}, bob_store);
  EXPECT_EQ(opened.status, 0) << Show(opened);
  EXPECT_EQ(opened.out, "note.txt: decrypted, not signed\n") << Show(opened);
  // Its common name is not the name it goes by.
  Result by_common_name = sandbox.Run({"export", "bob"});
  EXPECT_EQ(by_common_name.status, 1) << Show(by_common_name);
}

// Two different certificates share the common name carol. Entry names must keep them apart through
// import, rename, export and delete.
TEST(StoreCommands, NamesAreUniqueAndDeleteRemovesExactlyTheOneNamed) {
  ToolSandbox sandbox;
  const fs::path elsewhere = sandbox.Path("elsewhere");
  ASSERT_EQ(sandbox.Run({"keygen", "carol", "--bits", "1024"}).status, 0);
  ASSERT_EQ(sandbox.Run({"keygen", "carol", "--bits", "1024"}, elsewhere).status, 0);
  ASSERT_EQ(sandbox.Run({"export", "carol", "-o", "other-carol.pem"}, elsewhere).status, 0);

  // Another certificate with the common name carol: refused under that name, taken under another.
  Result taken = sandbox.Run({"import", "other-carol.pem"});
  EXPECT_EQ(taken.status, 1) << Show(taken);
  EXPECT_NE(taken.err.find("carol: the store has an entry of this name already; choose another name with --name"),
            std::string::npos)
      << Show(taken);
  ASSERT_EQ(sandbox.Run({"import", "other-carol.pem", "--name", "carol-2"}).status, 0);
  // Renaming onto a name in use is refused like an import. The next rename still finds carol-2, so
  // the refused one left the entry in place.
  Result renamed = sandbox.Run({"rename", "carol-2", "carol"});
  EXPECT_EQ(renamed.status, 1) << Show(renamed);
  ASSERT_EQ(sandbox.Run({"rename", "carol-2", "carol at work"}).status, 0);

  Result certs = sandbox.Run({"certs"});
  // The tab after the name matters: without it, "carol" would also match the line of "carol at
  // work".
  EXPECT_NE(certs.out.find("carol\tsubject=CN=carol"), std::string::npos) << Show(certs);
  EXPECT_NE(certs.out.find("carol at work\tsubject=CN=carol"), std::string::npos) << Show(certs);
  // Both exports are taken before the delete, to compare with what is left afterwards.
  const std::string own = sandbox.Run({"export", "carol"}).out;
  const std::string contact = sandbox.Run({"export", "carol at work"}).out;
  // The contact still exports the imported certificate after its rename, so the names and
  // certificates were not mixed up.
  EXPECT_EQ(contact, ReadFile(sandbox.Path("other-carol.pem")));
  EXPECT_NE(own, contact);

  // The contact has no key: it goes without asking. The own entry stays as it was.
  Result deleted = sandbox.Run({"delete", "carol at work"});
  ASSERT_EQ(deleted.status, 0) << Show(deleted);
  Result after = sandbox.Run({"certs"});
  EXPECT_EQ(after.out.find("carol at work"), std::string::npos) << Show(after);
  // A delete that went by common name would have hit this entry too.
  EXPECT_EQ(sandbox.Run({"export", "carol"}).out, own);
}

// Eight processes race for one name in one store. Checking for the name and adding the entry must
// act as one step, or two runs could both find it free.
TEST(StoreCommands, SimultaneousKeygensOfOneNameMakeOneEntry) {
  ToolSandbox shared;
  const fs::path store = shared.Path("store");
  constexpr int kRuns = 8;
  // Every process has its own sandbox, so the store is what they contend for.
  std::vector<std::unique_ptr<ToolSandbox>> sandboxes;
  for (int i = 0; i < kRuns; ++i) sandboxes.push_back(std::make_unique<ToolSandbox>());
  // Sized before the threads start: each thread writes only its own element and the vector never
  // grows, so no lock is needed.
  std::vector<Result> results(kRuns);
  std::vector<std::thread> threads;
  for (int i = 0; i < kRuns; ++i) {
    // i is captured by value because the loop goes on changing it; the rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, i] { results[i] = sandboxes[i]->Run({"keygen", "same", "--bits", "1024"}, store); });
  }
  // All threads must be done before the results are read.
  for (std::thread& thread : threads) thread.join();
  int made = 0;
  for (const Result& result : results) {
    if (result.status == 0) {
      ++made;
    } else {
      EXPECT_EQ(result.status, 1) << Show(result);
      // The losers have to fail because the name is taken; any other error, such as one from a
      // half-written store, fails the test.
      EXPECT_NE(result.err.find("same: the store has an entry of this name already"), std::string::npos)
          << Show(result);
    }
  }
  EXPECT_EQ(made, 1);
  Result certs = shared.Run({"certs"}, store);
  size_t lines = 0;
  for (char c : certs.out) lines += c == '\n' ? 1 : 0;
  // One newline per entry, so this counts what the store really holds, not just what the processes
  // reported.
  EXPECT_EQ(lines, 1u) << Show(certs);
}

TEST(StoreCommands, KeygenOffersTheKeySizesItCanMake) {
  ToolSandbox sandbox;
  // 384 is a multiple of 8, so it is the lower limit of 512 that refuses it. Status 2 marks a
  // wrong option value.
  Result small = sandbox.Run({"keygen", "tiny", "--bits", "384"});
  EXPECT_EQ(small.status, 2) << Show(small);
  EXPECT_NE(small.err.find("--bits takes a multiple of 8 from 512 to 16384"), std::string::npos) << Show(small);
  EXPECT_NE(sandbox.Run({"keygen", "--help"}).out.find("from 512 to 16384"), std::string::npos);
  // The limit itself is allowed: 512 must work, not just larger sizes.
  Result smallest = sandbox.Run({"keygen", "small", "--bits", "512"});
  EXPECT_EQ(smallest.status, 0) << Show(smallest);
}

TEST(StoreCommands, ImportFaultsAreBlamedOnTheFileAtFault) {
  ToolSandbox sandbox;
  // A key file that is no key: the key is named, not the certificate.
  WriteFile(sandbox.Path("not-a-key.pem"), "nothing here\n");
  Result bad_key = sandbox.Run({"import", kFixtures + "/engine/recipient_cert.pem", "--key", "not-a-key.pem"});
  EXPECT_EQ(bad_key.status, 1) << Show(bad_key);
  // The message must start with the key file's name, although the certificate is the first file on
  // the command line.
  EXPECT_EQ(bad_key.err.rfind("kvarchiv: not-a-key.pem: importing failed: ", 0), 0u) << Show(bad_key);

  // A protected PKCS #12 file without its passphrase: said so, not "the passphrase is wrong".
  ASSERT_TRUE(Openssl(sandbox, "pkcs12 -export -in '" + kFixtures + "/engine/recipient_cert.pem' -inkey '" + kFixtures +
                                   "/engine/recipient_key.pem' -out r.p12 -passout pass:secret"));
  // No passphrase was given, so calling it wrong would mislead; the message has to ask for one and
  // name the option.
  Result no_passphrase = sandbox.Run({"import", "r.p12"});
  EXPECT_EQ(no_passphrase.status, 1) << Show(no_passphrase);
  EXPECT_NE(no_passphrase.err.find("r.p12: importing failed: it is protected by a passphrase; give it with "
                                   "--passphrase-file"),
            std::string::npos)
      << Show(no_passphrase);
  EXPECT_EQ(no_passphrase.err.find("the passphrase is wrong"), std::string::npos) << Show(no_passphrase);
  WriteFile(sandbox.Path("p12.pass"), "secret\n");
  // The same file imports once the passphrase is given. It was set as "secret" and the file holds
  // "secret\n", so the line end is not part of the passphrase.
  Result with_passphrase = sandbox.Run({"import", "r.p12", "--passphrase-file", "p12.pass"});
  EXPECT_EQ(with_passphrase.status, 0) << Show(with_passphrase);
}

}  // namespace
}  // namespace kvtool_test

namespace kvtool_test {
namespace {

// Opens up first the store folder, then a key file, and restores each one afterwards to show that
// the mode alone caused the refusal.
TEST(StoreCommands, AStoreOthersCanReadOrWriteIsRefusedWithTheFix) {
  ToolSandbox sandbox;
  ASSERT_EQ(sandbox.Run({"keygen", "alice", "--bits", "1024"}).status, 0);
  const fs::path store = sandbox.DefaultStore();
  // Adds read and search rights for group and others: 0700 with 0055 added gives the 0755 named in
  // the message.
  fs::permissions(store,
                  fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec,
                  fs::perm_options::add);
  Result open_folder = sandbox.Run({"certs"});
  // certs only lists entries, yet it is refused as well, and prints nothing on stdout.
  EXPECT_EQ(open_folder.status, 1) << Show(open_folder);
  EXPECT_NE(open_folder.err.find(store.string() +
                                 ": the store folder can be read or written by others (mode 0755); "
                                 "make it private with: chmod 700 '" +
                                 store.string() + "'"),
            std::string::npos)
      << Show(open_folder);
  EXPECT_EQ(open_folder.out, "");
  // Back to 0700, so that the folder check passes and the next refusal can come only from the key
  // file.
  fs::permissions(store, fs::perms::owner_all, fs::perm_options::replace);
  ASSERT_EQ(sandbox.Run({"certs"}).status, 0);

  // A key file others can read: refused as ssh refuses such a key, for every command that uses the store.
  fs::path key;
  for (const auto& entry : fs::recursive_directory_iterator(store)) {
    if (entry.path().extension() == ".key") key = entry.path();
  }
  // Without this check, a store with no .key file would leave the path empty and the steps below
  // would test nothing.
  ASSERT_FALSE(key.empty());
  // Group read alone is enough for a refusal: 0600 with 0040 added gives 0640.
  fs::permissions(key, fs::perms::group_read, fs::perm_options::add);
  WriteFile(sandbox.Path("note.txt"), "words\n");
  Result open_key = sandbox.Run({"pack", "n.kva", "note.txt", "--sign", "alice"});
  EXPECT_EQ(open_key.status, 1) << Show(open_key);
  EXPECT_NE(open_key.err.find(key.string() +
                              ": this key file can be read or written by others (mode 0640); make it "
                              "private with: chmod 600 '" +
                              key.string() + "'"),
            std::string::npos)
      << Show(open_key);
  // The refusal comes without an archive being left behind.
  EXPECT_FALSE(fs::exists(sandbox.Path("n.kva")));
  fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  // With 0600 restored, the same command succeeds, so the entry itself was unharmed.
  EXPECT_EQ(sandbox.Run({"pack", "n.kva", "note.txt", "--sign", "alice"}).status, 0);
}

}  // namespace
}  // namespace kvtool_test
