// pack, then extract with the archive engine: every mode and cipher, keys that are missing or
// protected, and damaged archives.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tool_runner.h"

namespace kvtool_test {
namespace {

// Neither text may change freely: ADamagedArchiveFailsVerification looks for a run of x to find
// the second file's body, so the first must not contain one.
const std::string kFirst = "first file\nwith two lines\n";
// The parentheses matter: braces would pick the constructor that takes a list of characters, not a
// count and a character.
const std::string kSecond(5000, 'x');

// A sandbox with alice and bob in the default store and two files to pack.
class PackExtract : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sandbox_.Run({"keygen", "alice", "--bits", "1024"}).status, 0);
    ASSERT_EQ(sandbox_.Run({"keygen", "bob", "--bits", "1024"}).status, 0);
    WriteFile(sandbox_.Path("one.txt"), kFirst);
    WriteFile(sandbox_.Path("two.bin"), kSecond);
  }

  // Extracts into a new folder and checks both files' contents.
  void ExpectRoundTrip(const std::string& archive, const std::string& outcome, const fs::path& store = fs::path()) {
    std::string folder = "out-" + archive;
    fs::create_directory(sandbox_.Path(folder));
    Result extracted = sandbox_.Run({"extract", archive, "-C", folder}, store);
    ASSERT_EQ(extracted.status, 0) << archive << "\n" << Show(extracted);
    // Compares the whole output, so an extra line or another order of files fails too. For a1.kva
    // the first line starts with "out-a1.kva/one.txt: ".
    EXPECT_EQ(extracted.out, folder + "/one.txt: " + outcome + "\n" + folder + "/two.bin: " + outcome + "\n");
    EXPECT_EQ(ReadFile(sandbox_.Path(folder) / "one.txt"), kFirst);
    EXPECT_EQ(ReadFile(sandbox_.Path(folder) / "two.bin"), kSecond);
  }

  ToolSandbox sandbox_;
};

// A set of pack options and the outcome that extract must then print for each file.
struct ModeCase {
  std::vector<std::string> options;
  const char* outcome;
};

TEST_F(PackExtract, EveryModeWithEveryOptionRoundTrips) {
  const ModeCase cases[] = {
      {{"--sign", "alice"}, "not encrypted, verified (signer CN=alice)"},
      {{"--encrypt", "alice"}, "decrypted, not signed"},
      {{"--sign", "alice", "--encrypt", "alice"}, "decrypted, verified (signer CN=alice)"},
  };
  // The first entry adds nothing, so each mode is also tried plain. Three modes by four extras
  // give twelve archives, a0.kva to a11.kva.
  const std::vector<std::string> extras[] = {{}, {"--compress"}, {"--armour"}, {"-z", "-a"}};
  int n = 0;
  for (const ModeCase& mode : cases) {
    for (const std::vector<std::string>& extra : extras) {
      std::string archive = "a" + std::to_string(n++) + ".kva";
      std::vector<std::string> args = {"pack", archive, "one.txt", "two.bin"};
      args.insert(args.end(), mode.options.begin(), mode.options.end());
      args.insert(args.end(), extra.begin(), extra.end());
      Result packed = sandbox_.Run(args);
      ASSERT_EQ(packed.status, 0) << archive << "\n" << Show(packed);
      // A pack that succeeds prints nothing on either stream.
      EXPECT_EQ(packed.out + packed.err, "") << Show(packed);
      ExpectRoundTrip(archive, mode.outcome);
    }
  }
}

TEST_F(PackExtract, EveryCipherRoundTrips) {
  // Each entry is what follows --cipher on the command line: the name first, then any further
  // options. That is why rc2 can stand twice, once with its default key size and once with 40
  // bits.
  const std::vector<std::string> ciphers[] = {
      {"aes128"}, {"aes192"}, {"aes256"}, {"3des"}, {"des"}, {"rc2"}, {"rc2", "--key-bits", "40"}, {"cast5"}};
  int n = 0;
  for (const std::vector<std::string>& cipher : ciphers) {
    std::string archive = "c" + std::to_string(n++) + ".kva";
    // --cipher must come last here, because the cipher's name is appended right after it.
    std::vector<std::string> args = {"pack", archive, "one.txt", "two.bin", "--encrypt", "alice", "--cipher"};
    args.insert(args.end(), cipher.begin(), cipher.end());
    Result packed = sandbox_.Run(args);
    ASSERT_EQ(packed.status, 0) << cipher[0] << "\n" << Show(packed);
    ExpectRoundTrip(archive, "decrypted, not signed");
  }
}

// One archive is encrypted for alice and bob, then opened with bob's key alone and refused to
// carol, who is no recipient.
TEST_F(PackExtract, ARecipientOpensTheArchiveInItsOwnStoreAndOthersCannot) {
  ASSERT_EQ(sandbox_.Run({"export", "bob", "-o", "bob.pem"}).status, 0);
  Result packed = sandbox_.Run(
      {"pack", "for-bob.kva", "one.txt", "two.bin", "--sign", "alice", "--encrypt", "alice", "--to", "bob.pem"});
  ASSERT_EQ(packed.status, 0) << Show(packed);

  // Bob's store: his own key only, made by moving his entry over with its key.
  fs::path bob_store = sandbox_.Path("bob-store");
  // Copying the whole store and then deleting alice leaves bob's entry with its key. Were alice's
  // key still there, the extraction below could succeed without bob's.
  fs::copy(sandbox_.DefaultStore(), bob_store, fs::copy_options::recursive);
  ASSERT_EQ(sandbox_.Run({"delete", "alice", "--yes"}, bob_store).status, 0);
  // Alice's signature counts for Bob once he holds her certificate as a contact.
  ASSERT_EQ(sandbox_.Run({"export", "alice", "-o", "alice.pem"}).status, 0);
  // This has to come after the delete above, which would otherwise take her certificate out again.
  ASSERT_EQ(sandbox_.Run({"import", "alice.pem"}, bob_store).status, 0);
  ExpectRoundTrip("for-bob.kva", "decrypted, verified (signer CN=alice)", bob_store);

  // Carol holds no key of the archive.
  fs::path carol_store = sandbox_.Path("carol-store");
  // Carol's store does hold a key, so the refusal is about a key that does not match and not about
  // an empty store.
  ASSERT_EQ(sandbox_.Run({"keygen", "carol", "--bits", "1024"}, carol_store).status, 0);
  fs::create_directory(sandbox_.Path("out-carol"));
  Result refused = sandbox_.Run({"extract", "for-bob.kva", "-C", "out-carol"}, carol_store);
  EXPECT_EQ(refused.status, 1) << Show(refused);
  EXPECT_NE(refused.out.find("one.txt: decryption FAILED (0xC0ED0024 KVARCHIVE_E_NO_MATCHING_CERT"), std::string::npos)
      << Show(refused);
}

// Packs with the wrong passphrase, with none and with the right one; only the last may succeed.
TEST_F(PackExtract, AProtectedSigningKeyNeedsItsPassphrase) {
  WriteFile(sandbox_.Path("right"), "s3cret words\n");
  WriteFile(sandbox_.Path("wrong"), "not it\n");
  ASSERT_EQ(sandbox_.Run({"keygen", "guarded", "--bits", "1024", "--passphrase-file", "right"}).status, 0);
  fs::path log = sandbox_.Path("library.log");
  Result wrong = sandbox_.Run(
      {"--log", log.string(), "pack", "w.kva", "one.txt", "--sign", "guarded", "--passphrase-file", "wrong"});
  EXPECT_EQ(wrong.status, 1) << Show(wrong);
  // The error is reported under the name of the archive that was to be written.
  EXPECT_NE(wrong.err.find("w.kva: "), std::string::npos) << Show(wrong);
  Result none = sandbox_.Run({"pack", "n.kva", "one.txt", "--sign", "guarded"});
  EXPECT_EQ(none.status, 1) << Show(none);
  Result right = sandbox_.Run({"--log", log.string(), "pack", "r.kva", "one.txt", "two.bin", "--sign", "guarded",
                               "--passphrase-file", "right"});
  ASSERT_EQ(right.status, 0) << Show(right);
  // No passphrase is passed here: checking a signature needs only the certificate, not the
  // protected key.
  ExpectRoundTrip("r.kva", "not encrypted, verified (signer CN=guarded)");
  // Neither passphrase may show up in the tool's output or in the library's log, whether the pack
  // failed or succeeded. Searching for a part of each also catches one that is printed
  // incompletely.
  for (const std::string& text : {wrong.out + wrong.err, right.out + right.err, ReadFile(log)}) {
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
    EXPECT_EQ(text.find("not it"), std::string::npos);
  }
}

TEST_F(PackExtract, PackReportsMissingFilesAndCertificates) {
  // The first file exists, so this checks that one missing file fails the whole pack and that no
  // archive with just the others is left.
  Result missing = sandbox_.Run({"pack", "m.kva", "one.txt", "absent.txt", "--sign", "alice"});
  EXPECT_EQ(missing.status, 1) << Show(missing);
  EXPECT_NE(missing.err.find("absent.txt: adding the file failed: 2 ERROR_FILE_NOT_FOUND"), std::string::npos)
      << Show(missing);
  EXPECT_FALSE(fs::exists(sandbox_.Path("m.kva")));
  // Alice is a valid recipient; the unknown one alone must stop the pack, and the message names
  // it.
  Result unknown = sandbox_.Run({"pack", "u.kva", "one.txt", "--encrypt", "alice", "--to", "nobody"});
  EXPECT_EQ(unknown.status, 1) << Show(unknown);
  EXPECT_NE(unknown.err.find("nobody: finding the recipient"), std::string::npos) << Show(unknown);
  Result signer = sandbox_.Run({"pack", "s.kva", "one.txt", "--sign", "nobody"});
  EXPECT_EQ(signer.status, 1) << Show(signer);
  EXPECT_NE(signer.err.find("nobody: finding the signing certificate in the store failed"), std::string::npos)
      << Show(signer);
}

TEST_F(PackExtract, ADamagedArchiveFailsVerification) {
  // Signed but not compressed or encrypted, so the run of x can be found in the archive as it is.
  ASSERT_EQ(sandbox_.Run({"pack", "d.kva", "one.txt", "two.bin", "--sign", "alice"}).status, 0);
  std::string archive = ReadFile(sandbox_.Path("d.kva"));
  size_t body = archive.find("xxxxxxxxxx");
  ASSERT_NE(body, std::string::npos);
  // The run is 5000 bytes long, so 100 bytes in is still inside two.bin. Overwriting in place
  // keeps the archive's layout intact.
  archive[body + 100] = 'y';
  WriteFile(sandbox_.Path("d.kva"), archive);
  fs::create_directory(sandbox_.Path("out-d"));
  Result damaged = sandbox_.Run({"extract", "d.kva", "-C", "out-d"});
  EXPECT_EQ(damaged.status, 1) << Show(damaged);
  // Files are judged one by one: the damage in two.bin does not spoil one.txt.
  EXPECT_NE(damaged.out.find("out-d/one.txt: not encrypted, verified"), std::string::npos) << Show(damaged);
  // The leading line end ties the match to the start of a line. A failed file is thus shown under
  // its stored name, without the out-d folder that a written file gets.
  EXPECT_NE(damaged.out.find("\ntwo.bin: verification FAILED (0x80090006 NTE_BAD_SIGNATURE"), std::string::npos)
      << Show(damaged);

  // Half an archive is an error of the archive as a whole, so the message is expected on the error
  // stream under the archive's name.
  WriteFile(sandbox_.Path("cut.kva"), archive.substr(0, archive.size() / 2));
  Result cut = sandbox_.Run({"extract", "cut.kva", "-C", "out-d"});
  EXPECT_EQ(cut.status, 1) << Show(cut);
  EXPECT_NE(cut.err.find("cut.kva: "), std::string::npos) << Show(cut);
}

}  // namespace
}  // namespace kvtool_test
