// Whose signature counts: a signer of the store (own or a contact), a signer whose certificate a
// trust anchor of the store issued, and the options that narrow or widen it, through verify and
// both decoders of extract.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tool_runner.h"

namespace kvtool_test {
namespace {

enum class Reader { kVerify, kEngine, kStream };

// Googletest builds a new fixture object for each test, so stores, archives and the counter start
// afresh. A test that wants alice trusted has to import alice.pem into the default store itself.
class SignerTrust : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests can take alice's entry and
  // alice.pem for granted.
  void SetUp() override {
    WriteFile(sandbox_.Path("note.txt"), "signed words\n");
    WriteFile(sandbox_.Path("more.txt"), "more signed words\n");
    ASSERT_EQ(sandbox_.Run({"keygen", "alice", "--bits", "1024"}, alice_store_).status, 0);
    ASSERT_EQ(sandbox_.Run({"export", "alice", "-o", "alice.pem"}, alice_store_).status, 0);
  }

  // Runs the openssl command in the sandbox's folder; true when it succeeded.
  bool Openssl(const std::string& arguments) {
    // The command is joined by &&, so a failed cd counts as a failure too. The arguments are
    // pasted in as written, and a caller quotes what the shell must not split. All of openssl's
    // output is dropped: a failure shows only in the result.
    const std::string command = "cd '" + sandbox_.root().string() + "' && openssl " + arguments + " >/dev/null 2>&1";
    // std::system returns the shell's wait status, which is 0 only for a normal exit with code 0.
    return std::system(command.c_str()) == 0;
  }

  // Opens the archive in the default store (the reader's) with one reader and extra options.
  Result Open(const std::string& archive, Reader reader, std::vector<std::string> options = {}) {
    std::vector<std::string> args;
    if (reader == Reader::kVerify) {
      args = {"verify", archive};
    } else {
      // Each extraction gets a folder of its own, so whatever is found there came from this run.
      // Fingerprint draws on the same counter: after a first fp-1, the first folder is out-2.
      const std::string folder = "out-" + std::to_string(++outputs_);
      // The folder exists before the tool runs, so fs::is_empty can be asked about it even when no
      // file was kept; on a missing path it would throw.
      std::filesystem::create_directory(sandbox_.Path(folder));
      args = {"extract", archive, "-C", folder};
      if (reader == Reader::kStream) args.push_back("--stream");
      // Verify leaves this unchanged, so after a verify it still names an earlier extraction, or
      // nothing. Tests look at it only after an extract.
      last_folder_ = folder;
    }
    args.insert(args.end(), options.begin(), options.end());
    return sandbox_.Run(args);
  }

  // Takes the fingerprint from openssl, so the expected text does not rest on the tool under test.
  // The result is "?" when openssl fails or its output has no '='.
  std::string Fingerprint(const std::string& pem) {
    const std::string out = "fp-" + std::to_string(++outputs_);
    if (!Openssl("x509 -in '" + pem + "' -noout -fingerprint -sha256 -out " + out)) return "?";
    std::string text = ReadFile(sandbox_.Path(out));
    const size_t equals = text.find('=');
    // Keeps what lies between '=' and the line end. For "x=AB:CD\n" the '=' is at 1 and the
    // newline at 7, so 7 - 1 - 1 = 5 characters remain: AB:CD.
    return equals == std::string::npos ? "?" : text.substr(equals + 1, text.find('\n') - equals - 1);
  }

  // Must stay above alice_store_, whose initializer calls sandbox_.Path: members are built in the
  // order of their declaration.
  ToolSandbox sandbox_;
  const fs::path alice_store_ = sandbox_.Path("alice-store");
  std::string last_folder_;
  // Raised before each use, so the first number is 1 and no folder or fingerprint file is named
  // twice in a test.
  int outputs_ = 0;
};

// SCOPED_TRACE prints a reader as its number: 0 for kVerify, 1 for kEngine, 2 for kStream.
constexpr Reader kReaders[] = {Reader::kVerify, Reader::kEngine, Reader::kStream};

// Both archives carry valid signatures by a CN=alice, and the reader's store has an entry of that
// name. Only the certificate itself tells them apart, so a match by name would let the forged one
// through.
TEST_F(SignerTrust, ASignerWithTheSameNameButAnotherCertificateIsNotTrusted) {
  ASSERT_EQ(sandbox_.Run({"import", "alice.pem"}).status, 0);
  // Mallory makes a certificate of her own with the common name alice.
  const fs::path mallory_store = sandbox_.Path("mallory-store");
  ASSERT_EQ(sandbox_.Run({"keygen", "alice", "--bits", "1024"}, mallory_store).status, 0);
  ASSERT_EQ(sandbox_.Run({"export", "alice", "-o", "forged.pem"}, mallory_store).status, 0);
  ASSERT_EQ(sandbox_.Run({"pack", "forged.kva", "note.txt", "more.txt", "--sign", "alice"}, mallory_store).status, 0);
  ASSERT_EQ(sandbox_.Run({"pack", "real.kva", "note.txt", "more.txt", "--sign", "alice"}, alice_store_).status, 0);
  // The common name reads the same for both signers; the fingerprint in the message is what shows
  // which certificate signed.
  const std::string forged = "CN=alice, SHA-256 " + Fingerprint("forged.pem");

  for (Reader reader : kReaders) {
    SCOPED_TRACE(static_cast<int>(reader));
    // Verify writes no files, so only the extracting readers add that a file was not kept.
    const std::string kept = reader == Reader::kVerify ? "" : ", not kept";
    Result refused = Open("forged.kva", reader);
    EXPECT_EQ(refused.status, 1) << Show(refused);
    // Compared whole, so a missing verdict for either file or any extra line fails the test.
    EXPECT_EQ(refused.out, "note.txt: not encrypted, signature valid, untrusted signer (" + forged + ")" + kept +
                               "\nmore.txt: not encrypted, signature valid, untrusted signer (" + forged + ")" + kept +
                               "\n")
        << Show(refused);
    if (reader != Reader::kVerify) {
      EXPECT_TRUE(fs::is_empty(sandbox_.Path(last_folder_))) << Show(refused);
    }

    // The option lets any valid signature pass, but the output must still say that the signer is
    // not a trusted one.
    Result accepted = Open("forged.kva", reader, {"--any-signer"});
    EXPECT_EQ(accepted.status, 0) << Show(accepted);
    // Searched for, not compared whole: extract puts its folder in front of a kept file's name,
    // and verify does not.
    EXPECT_NE(accepted.out.find("note.txt: not encrypted, verified (signer " + forged + ", not a trusted signer)"),
              std::string::npos)
        << Show(accepted);

    // The counterpart from the real alice, with the same files and signer name, passes; the
    // refusal above therefore came from the certificate.
    Result real = Open("real.kva", reader);
    EXPECT_EQ(real.status, 0) << Show(real);
    EXPECT_NE(real.out.find("note.txt: not encrypted, verified (signer CN=alice)\n"), std::string::npos) << Show(real);
  }
}

// A stored name that is written under another name (a Windows device name gets a '_' in front):
// an untrusted signer's file is still not kept, by either decoder, and a trusted one is found.
TEST_F(SignerTrust, AnUntrustedFileWrittenUnderItsSafeNameIsNotKept) {
  WriteFile(sandbox_.Path("CON.txt"), "device words\n");
  ASSERT_EQ(sandbox_.Run({"pack", "device.kva", "CON.txt", "--sign", "alice"}, alice_store_).status, 0);
  // Verify is left out because it writes no file whose name could matter.
  for (Reader reader : {Reader::kEngine, Reader::kStream}) {
    SCOPED_TRACE(static_cast<int>(reader));
    Result refused = Open("device.kva", reader);
    EXPECT_EQ(refused.status, 1) << Show(refused);
    // alice is not imported yet, so the file must go. A decoder that cleaned up under the stored
    // name CON.txt would leave _CON.txt behind and fail here.
    EXPECT_TRUE(fs::is_empty(sandbox_.Path(last_folder_))) << Show(refused);
  }
  // The archive stays the same; only the reader's store changes between the two loops.
  ASSERT_EQ(sandbox_.Run({"import", "alice.pem"}).status, 0);
  for (Reader reader : {Reader::kEngine, Reader::kStream}) {
    SCOPED_TRACE(static_cast<int>(reader));
    Result accepted = Open("device.kva", reader);
    EXPECT_EQ(accepted.status, 0) << Show(accepted);
    EXPECT_EQ(ReadFile(sandbox_.Path(last_folder_) / "_CON.txt"), "device words\n") << Show(accepted);
  }
}

// Start of section index (from 0) of an archive: the file start marker that opens it.
size_t SectionStart(const std::string& archive, int index) {
  // npos marks the first round, which searches from 0; later rounds start one past the last
  // marker. For index 1, the first round finds the marker at p and the second searches from p + 1.
  // The index must be below the number of markers in the archive.
  size_t at = std::string::npos;
  for (int i = 0; i <= index; ++i) at = archive.find("[KORVALD FILE START]\r\n", at == std::string::npos ? 0 : at + 1);
  return at;
}

// Trust is decided for each file by its own signer: one accepted section must not vouch for the
// next, and one refused section must not take the accepted file with it.
TEST_F(SignerTrust, AFileOfAnotherSignerSplicedIntoATrustedArchiveIsRefusedAlone) {
  ASSERT_EQ(sandbox_.Run({"import", "alice.pem"}).status, 0);
  const fs::path mallory_store = sandbox_.Path("mallory-store");
  ASSERT_EQ(sandbox_.Run({"keygen", "alice", "--bits", "1024"}, mallory_store).status, 0);
  ASSERT_EQ(sandbox_.Run({"pack", "real.kva", "note.txt", "more.txt", "--sign", "alice"}, alice_store_).status, 0);
  ASSERT_EQ(sandbox_.Run({"pack", "forged.kva", "note.txt", "more.txt", "--sign", "alice"}, mallory_store).status, 0);
  // The same files give the same file list: Alice's first section, then Mallory's second.
  const std::string real = ReadFile(sandbox_.Path("real.kva"));
  const std::string forged = ReadFile(sandbox_.Path("forged.kva"));
  // Everything ahead of the first section has to match, or the spliced archive could be refused
  // for a file list that does not fit instead of for its signer.
  ASSERT_EQ(real.substr(0, SectionStart(real, 0)), forged.substr(0, SectionStart(forged, 0)));
  // The first part holds the common start and Alice's note.txt; the second holds Mallory's
  // more.txt and all that follows it.
  WriteFile(sandbox_.Path("spliced.kva"),
            real.substr(0, SectionStart(real, 1)) + forged.substr(SectionStart(forged, 1)));

  for (Reader reader : kReaders) {
    SCOPED_TRACE(static_cast<int>(reader));
    Result result = Open("spliced.kva", reader);
    // One refused file is enough for exit status 1, even though the other one is kept.
    EXPECT_EQ(result.status, 1) << Show(result);
    const std::string prefix = reader == Reader::kVerify ? "" : last_folder_ + "/";
    // rfind with position 0 matches only at the very start, so this must be the first line of the
    // output.
    EXPECT_EQ(result.out.rfind(prefix + "note.txt: not encrypted, verified (signer CN=alice)\n", 0), 0u)
        << Show(result);
    EXPECT_NE(result.out.find("more.txt: not encrypted, signature valid, untrusted signer (CN=alice, SHA-256 "),
              std::string::npos)
        << Show(result);
    if (reader != Reader::kVerify) {
      EXPECT_TRUE(fs::exists(sandbox_.Path(last_folder_) / "note.txt"));
      EXPECT_FALSE(fs::exists(sandbox_.Path(last_folder_) / "more.txt"));
    }
  }
}

// alice is a contact here and would pass without options. --signer narrows the choice to the named
// entries, so naming only bob shuts her out.
TEST_F(SignerTrust, SignerOptionRequiresTheNamedEntry) {
  ASSERT_EQ(sandbox_.Run({"import", "alice.pem"}).status, 0);
  ASSERT_EQ(sandbox_.Run({"keygen", "bob", "--bits", "1024"}).status, 0);
  ASSERT_EQ(sandbox_.Run({"pack", "a.kva", "note.txt", "--sign", "alice"}, alice_store_).status, 0);
  for (Reader reader : kReaders) {
    SCOPED_TRACE(static_cast<int>(reader));
    Result wrong = Open("a.kva", reader, {"--signer", "bob"});
    EXPECT_EQ(wrong.status, 1) << Show(wrong);
    EXPECT_NE(wrong.out.find("note.txt: not encrypted, signature valid, untrusted signer (CN=alice, SHA-256 "),
              std::string::npos)
        << Show(wrong);
    // Given twice, the option accepts either entry; the signature need not match both.
    Result either = Open("a.kva", reader, {"--signer", "bob", "--signer", "alice"});
    EXPECT_EQ(either.status, 0) << Show(either);
  }
  // An unknown name is an error of the call, not a verdict on a file: it goes to stderr, and
  // stdout stays empty.
  Result unknown = Open("a.kva", Reader::kVerify, {"--signer", "nobody"});
  EXPECT_EQ(unknown.status, 1) << Show(unknown);
  EXPECT_NE(unknown.err.find("nobody: --signer names no entry of the store"), std::string::npos) << Show(unknown);
  EXPECT_EQ(unknown.out, "");
}

TEST_F(SignerTrust, ASignerIssuedByATrustAnchorIsTrustedOnlyWithTheAnchor) {
  // -nodes leaves the key without a passphrase, so openssl does not stop to ask for one. CA:TRUE
  // and keyCertSign mark the certificate as one that may issue others.
  ASSERT_TRUE(
      Openssl("req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -subj /CN=Test-CA -days 30 "
              "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign"));
  ASSERT_TRUE(Openssl("req -newkey rsa:2048 -nodes -keyout dora.key -out dora.csr -subj /CN=dora"));
  WriteFile(sandbox_.Path("leaf.ext"), "keyUsage=critical,digitalSignature,keyEncipherment\n");
  ASSERT_TRUE(
      Openssl("x509 -req -in dora.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out dora.pem -days 30 "
              "-extfile leaf.ext"));
  const fs::path dora_store = sandbox_.Path("dora-store");
  ASSERT_EQ(sandbox_.Run({"import", "dora.pem", "--key", "dora.key"}, dora_store).status, 0);
  ASSERT_EQ(sandbox_.Run({"pack", "d.kva", "note.txt", "more.txt", "--sign", "dora"}, dora_store).status, 0);

  // Before the anchor is imported, nothing in the reader's store speaks for Dora, so her valid
  // signature is refused.
  for (Reader reader : kReaders) {
    Result refused = Open("d.kva", reader);
    EXPECT_EQ(refused.status, 1) << Show(refused);
    EXPECT_NE(refused.out.find("note.txt: not encrypted, signature valid, untrusted signer (CN=dora, SHA-256 "),
              std::string::npos)
        << Show(refused);
  }
  Result anchored = sandbox_.Run({"import", "ca.pem", "--ca"});
  ASSERT_EQ(anchored.status, 0) << Show(anchored);
  EXPECT_NE(sandbox_.Run({"certs"}).out.find("Test-CA\tsubject=CN=Test-CA"), std::string::npos);
  // The same archive now passes with every reader, though Dora's own certificate was never
  // imported here.
  for (Reader reader : kReaders) {
    Result trusted = Open("d.kva", reader);
    EXPECT_EQ(trusted.status, 0) << Show(trusted);
    EXPECT_NE(trusted.out.find("note.txt: not encrypted, verified (signer CN=dora)\n"), std::string::npos)
        << Show(trusted);
    EXPECT_NE(trusted.out.find("more.txt: not encrypted, verified (signer CN=dora)\n"), std::string::npos)
        << Show(trusted);
  }
  // The same CA certificate as a plain contact is no anchor.
  ASSERT_EQ(sandbox_.Run({"delete", "Test-CA"}).status, 0);
  // The delete above freed the name Test-CA for this import. Without --ca the entry no longer
  // vouches for certificates it issued.
  ASSERT_EQ(sandbox_.Run({"import", "ca.pem"}).status, 0);
  EXPECT_EQ(Open("d.kva", Reader::kVerify).status, 1);
}

TEST_F(SignerTrust, AnExpiredChainIsNotTrusted) {
  ASSERT_TRUE(
      Openssl("req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -subj /CN=Test-CA -days 30 "
              "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign"));
  ASSERT_TRUE(Openssl("req -newkey rsa:2048 -nodes -keyout old.key -out old.csr -subj /CN=old"));
  WriteFile(sandbox_.Path("leaf.ext"), "keyUsage=critical,digitalSignature,keyEncipherment\n");
  // Valid until the day before it was made: expired from the start.
  ASSERT_TRUE(
      Openssl("x509 -req -in old.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out old.pem -days -1 "
              "-extfile leaf.ext"));
  const fs::path old_store = sandbox_.Path("old-store");
  ASSERT_EQ(sandbox_.Run({"import", "old.pem", "--key", "old.key"}, old_store).status, 0);
  // Pack itself turns down the expired signer and leaves no archive behind. --allow-expired below
  // is needed to get one for the reading side.
  Result refused_pack = sandbox_.Run({"pack", "o.kva", "note.txt", "--sign", "old"}, old_store);
  EXPECT_EQ(refused_pack.status, 1) << Show(refused_pack);
  EXPECT_NE(refused_pack.err.find("old: the signing certificate (CN=old) expired on "), std::string::npos)
      << Show(refused_pack);
  EXPECT_FALSE(fs::exists(sandbox_.Path("o.kva")));
  ASSERT_EQ(sandbox_.Run({"pack", "o.kva", "note.txt", "--sign", "old", "--allow-expired"}, old_store).status, 0);

  // With the issuer in place as an anchor, the expiry is what remains to refuse the signer for.
  ASSERT_EQ(sandbox_.Run({"import", "ca.pem", "--ca"}).status, 0);
  for (Reader reader : kReaders) {
    Result refused = Open("o.kva", reader);
    EXPECT_EQ(refused.status, 1) << Show(refused);
    EXPECT_NE(refused.out.find("note.txt: not encrypted, signature valid, untrusted signer (CN=old, SHA-256 "),
              std::string::npos)
        << Show(refused);
    // The reason is checked as well, since a signer without any anchor would be refused with the
    // same opening words.
    EXPECT_NE(refused.out.find(": certificate has expired)"), std::string::npos) << Show(refused);
  }
}

TEST_F(SignerTrust, PackRefusesRecipientsThatHaveExpiredOrMayNotReceive) {
  ASSERT_TRUE(Openssl("req -newkey rsa:2048 -nodes -keyout gone.key -out gone.csr -subj /CN=gone"));
  // Self-signed with its own key; -days -1 puts the end of validity a day in the past.
  ASSERT_TRUE(Openssl("x509 -req -in gone.csr -signkey gone.key -out gone.pem -days -1"));
  // This certificate is in date but allows signatures only. Encrypting to a recipient needs
  // keyEncipherment, which is absent.
  ASSERT_TRUE(
      Openssl("req -x509 -newkey rsa:2048 -nodes -keyout signonly.key -out signonly.pem -subj /CN=signonly "
              "-days 30 -addext keyUsage=critical,digitalSignature"));
  // alice is a valid recipient, yet one bad recipient stops the whole archive: no e.kva may
  // appear.
  Result expired = sandbox_.Run({"pack", "e.kva", "note.txt", "--encrypt", "alice", "--to", "gone.pem"}, alice_store_);
  EXPECT_EQ(expired.status, 1) << Show(expired);
  EXPECT_NE(expired.err.find("gone.pem: the recipient certificate (CN=gone) expired on "), std::string::npos)
      << Show(expired);
  EXPECT_NE(expired.err.find("--allow-expired"), std::string::npos) << Show(expired);
  EXPECT_FALSE(fs::exists(sandbox_.Path("e.kva")));
  // The same command with only the option added succeeds, so the expiry was the sole obstacle.
  Result allowed = sandbox_.Run(
      {"pack", "e.kva", "note.txt", "--encrypt", "alice", "--to", "gone.pem", "--allow-expired"}, alice_store_);
  EXPECT_EQ(allowed.status, 0) << Show(allowed);

  Result wrong_use =
      sandbox_.Run({"pack", "s.kva", "note.txt", "--encrypt", "alice", "--to", "signonly.pem"}, alice_store_);
  EXPECT_EQ(wrong_use.status, 1) << Show(wrong_use);
  EXPECT_NE(wrong_use.err.find("key usage does not allow keyEncipherment"), std::string::npos) << Show(wrong_use);
  EXPECT_FALSE(fs::exists(sandbox_.Path("s.kva")));
}

}  // namespace
}  // namespace kvtool_test
