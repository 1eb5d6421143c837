// The habits of tar users: folders packed as trees and recreated by both decoders, an archive
// that is not replaced without --force, "-" for standard input and output, and the output levels.
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell_runner.h"
#include "terminal_runner.h"
#include "tool_runner.h"

namespace kvtool_test {
namespace {

// Packs a small folder tree, by path or through the shell, and compares what the decoders list,
// verify and recreate with a fixed expectation. SetUp builds docs with two readme files of the
// same name, a deeper binary file, a log file and two symbolic links; kExpected holds only the
// three files that belong in an archive once the log is excluded. Tree reads an output folder back
// into a map of the same shape, so one comparison covers names, contents and extra files. Run
// starts the tool directly, RunShell supplies pipes and redirections, and TerminalRun supplies a
// terminal.
const std::string kDeep(3000, '\x7f');

// The regular files below folder, relative, with their contents; links are listed as such.
std::map<std::string, std::string> Tree(const fs::path& folder) {
  std::map<std::string, std::string> files;
  // The iterator does not descend into linked folders by default, so a link cannot make the same
  // file appear twice. Plain folders get no entry, which means an empty one goes unnoticed.
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string relative = fs::relative(entry.path(), folder).string();
    // Links are tested first because is_regular_file follows them: a link to a file would
    // otherwise be listed as that file.
    if (entry.is_symlink()) {
      files[relative] = "(link)";
    } else if (entry.is_regular_file()) {
      files[relative] = ReadFile(entry.path());
    }
  }
  return files;
}

class FoldersAndStreams : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sandbox_.Run({"keygen", "alice", "--bits", "1024"}).status, 0);
    fs::create_directories(sandbox_.Path("docs/a"));
    fs::create_directories(sandbox_.Path("docs/b/deep"));
    WriteFile(sandbox_.Path("docs/a/readme.txt"), "first readme\n");
    WriteFile(sandbox_.Path("docs/b/readme.txt"), "second readme\n");
    WriteFile(sandbox_.Path("docs/b/deep/x.bin"), kDeep);
    WriteFile(sandbox_.Path("docs/build.log"), "left out\n");
    // The target is relative to the link's own place, so this one leads to docs/a.
    fs::create_directory_symlink("a", sandbox_.Path("docs/folder-link"));
    fs::create_symlink("a/readme.txt", sandbox_.Path("docs/file-link"));
    WriteFile(sandbox_.Path("one.txt"), "one\n");
  }

  // Packs docs (without the .log file) signed and encrypted for alice.
  void PackTree(const std::string& archive) {
    Result packed =
        sandbox_.Run({"pack", archive, "docs", "--sign", "alice", "--encrypt", "alice", "--exclude", "*.log"});
    // A failed ASSERT leaves only this helper; the calling test goes on and then fails at the
    // missing archive.
    ASSERT_EQ(packed.status, 0) << Show(packed);
  }

  const std::map<std::string, std::string> kExpected = {
      {"docs/a/readme.txt", "first readme\n"},
      {"docs/b/deep/x.bin", kDeep},
      {"docs/b/readme.txt", "second readme\n"},
  };
  ToolSandbox sandbox_;
};

TEST_F(FoldersAndStreams, AFolderRoundTripsThroughBothDecoders) {
  Result packed = sandbox_.Run({"pack", "tree.kva", "docs", "--sign", "alice", "--encrypt", "alice", "-x", "*.log"});
  ASSERT_EQ(packed.status, 0) << Show(packed);
  // Links below the folder are named as skipped, not followed.
  EXPECT_NE(packed.err.find("docs/file-link: symbolic link, not followed, skipped"), std::string::npos) << packed.err;
  EXPECT_NE(packed.err.find("docs/folder-link: symbolic link, not followed, skipped"), std::string::npos) << packed.err;

  Result listed = sandbox_.Run({"list", "tree.kva"});
  ASSERT_EQ(listed.status, 0) << Show(listed);
  EXPECT_EQ(listed.out,
            "0\tdocs/a/readme.txt\t13\tboth\tno\tno\n"
            "1\tdocs/b/deep/x.bin\t3000\tboth\tno\tno\n"
            "2\tdocs/b/readme.txt\t14\tboth\tno\tno\n");

  fs::create_directory(sandbox_.Path("engine"));
  Result engine = sandbox_.Run({"extract", "tree.kva", "-C", "engine"});
  ASSERT_EQ(engine.status, 0) << Show(engine);
  // Equality of the maps also rules out the log file and the links, not just a missing file.
  EXPECT_EQ(Tree(sandbox_.Path("engine")), kExpected);
  EXPECT_NE(engine.out.find("engine/docs/b/deep/x.bin: decrypted, verified (signer CN=alice)"), std::string::npos)
      << engine.out;

  fs::create_directory(sandbox_.Path("stream"));
  Result stream = sandbox_.Run({"extract", "tree.kva", "-C", "stream", "--stream"});
  ASSERT_EQ(stream.status, 0) << Show(stream);
  EXPECT_EQ(Tree(sandbox_.Path("stream")), kExpected);
}

TEST_F(FoldersAndStreams, StoredNamesStartAtTheFoldersOwnName) {
  // "./docs/b/" is stored from "b", whatever path led to it.
  Result packed = sandbox_.Run({"pack", "b.kva", "./docs/b/", "one.txt", "--sign", "alice"});
  ASSERT_EQ(packed.status, 0) << Show(packed);
  Result listed = sandbox_.Run({"list", "b.kva"});
  EXPECT_EQ(listed.out,
            "0\tb/deep/x.bin\t3000\tsigned\tno\tno\n"
            "1\tb/readme.txt\t14\tsigned\tno\tno\n"
            "2\tone.txt\t4\tsigned\tno\tno\n");
  // An excluded folder is not entered.
  packed = sandbox_.Run({"pack", "c.kva", "docs", "--sign", "alice", "--exclude", "deep", "--exclude", "*.log"});
  ASSERT_EQ(packed.status, 0) << Show(packed);
  listed = sandbox_.Run({"list", "c.kva"});
  EXPECT_EQ(listed.out,
            "0\tdocs/a/readme.txt\t13\tsigned\tno\tno\n"
            "1\tdocs/b/readme.txt\t14\tsigned\tno\tno\n");
  // Nothing left to pack is an error, and no archive appears.
  packed = sandbox_.Run({"pack", "d.kva", "docs", "--sign", "alice", "--exclude", "*"});
  EXPECT_EQ(packed.status, 1) << Show(packed);
  // The name must stay free, or the next pack under it would be refused as already existing.
  EXPECT_FALSE(fs::exists(sandbox_.Path("d.kva")));
}

TEST_F(FoldersAndStreams, AnArchiveIsReplacedOnlyWithForce) {
  ASSERT_EQ(sandbox_.Run({"pack", "a.kva", "one.txt", "--sign", "alice"}).status, 0);
  // The bytes are kept to show that the refused run left the archive as it was, and did not empty
  // it before noticing.
  const std::string first = ReadFile(sandbox_.Path("a.kva"));
  Result again = sandbox_.Run({"pack", "a.kva", "docs/a/readme.txt", "--sign", "alice"});
  EXPECT_EQ(again.status, 1) << Show(again);
  EXPECT_EQ(again.err, "kvarchiv: a.kva: exists; --force replaces it\n");
  EXPECT_EQ(ReadFile(sandbox_.Path("a.kva")), first);
  Result forced = sandbox_.Run({"pack", "a.kva", "docs/a/readme.txt", "--sign", "alice", "--force"});
  ASSERT_EQ(forced.status, 0) << Show(forced);
  // A file named directly is stored under its last name only, so docs/a/readme.txt becomes
  // readme.txt; folders keep the path from their own name down.
  EXPECT_EQ(sandbox_.Run({"list", "a.kva"}).out, "0\treadme.txt\t13\tsigned\tno\tno\n");
}

TEST_F(FoldersAndStreams, PackWritesToStandardOutputButNotToATerminal) {
  Result packed = sandbox_.Run({"pack", "-", "docs", "--sign", "alice", "--exclude", "*.log"});
  ASSERT_EQ(packed.status, 0) << Show(packed);
  // The dash must be taken as standard output and not as a file name.
  EXPECT_FALSE(fs::exists(sandbox_.Path("-")));
  // The captured output is written back byte for byte, so a status message mixed into it would
  // damage the archive and fail the verify below.
  WriteFile(sandbox_.Path("out.kva"), packed.out);
  Result verified = sandbox_.Run({"verify", "out.kva"});
  EXPECT_EQ(verified.status, 0) << Show(verified);
  EXPECT_EQ(verified.out,
            "docs/a/readme.txt: not encrypted, verified (signer CN=alice)\n"
            "docs/b/deep/x.bin: not encrypted, verified (signer CN=alice)\n"
            "docs/b/readme.txt: not encrypted, verified (signer CN=alice)\n");

  // The archive written to standard output is not packed into itself.
  Result into_itself = RunShell(sandbox_, "kvarchiv pack - docs --sign alice -x '*.log' > docs/self.kva");
  ASSERT_EQ(into_itself.status, 0) << Show(into_itself);
  EXPECT_NE(into_itself.err.find("docs/self.kva: is the archive being written, skipped"), std::string::npos)
      << into_itself.err;
  EXPECT_EQ(sandbox_.Run({"list", "docs/self.kva"}).out.find("self.kva"), std::string::npos);

  // With a terminal as standard output the same command is refused with status 2, as a usage
  // error.
  TerminalRun terminal(sandbox_, {"pack", "-", "one.txt", "--sign", "alice"});
  EXPECT_EQ(terminal.Finish(), 2);
  EXPECT_NE(terminal.shown().find("not written to a terminal"), std::string::npos) << terminal.shown();
}

TEST_F(FoldersAndStreams, DecodersReadStandardInput) {
  PackTree("tree.kva");
  // The listing made from the file is the reference for the one read from the pipe.
  const std::string listing = sandbox_.Run({"list", "tree.kva"}).out;
  Result listed = RunShell(sandbox_, "cat tree.kva | kvarchiv list -");
  EXPECT_EQ(listed.status, 0) << Show(listed);
  EXPECT_EQ(listed.out, listing);

  Result verified = RunShell(sandbox_, "cat tree.kva | kvarchiv verify -");
  EXPECT_EQ(verified.status, 0) << Show(verified);
  EXPECT_EQ(verified.out,
            "docs/a/readme.txt: decrypted, verified (signer CN=alice)\n"
            "docs/b/deep/x.bin: decrypted, verified (signer CN=alice)\n"
            "docs/b/readme.txt: decrypted, verified (signer CN=alice)\n");

  Result streamed = RunShell(sandbox_, "mkdir piped && cat tree.kva | kvarchiv extract - -C piped --stream");
  EXPECT_EQ(streamed.status, 0) << Show(streamed);
  EXPECT_EQ(Tree(sandbox_.Path("piped")), kExpected);
  EXPECT_NE(streamed.out.find("piped/docs/b/deep/x.bin: decrypted, verified"), std::string::npos) << streamed.out;

  // The archive engine reads a file: a redirected one serves, a pipe is refused with the way out.
  Result redirected = RunShell(sandbox_, "mkdir engine && kvarchiv extract - -C engine < tree.kva");
  EXPECT_EQ(redirected.status, 0) << Show(redirected);
  EXPECT_EQ(Tree(sandbox_.Path("engine")), kExpected);
  Result piped_engine = RunShell(sandbox_, "mkdir no && cat tree.kva | kvarchiv extract - -C no");
  EXPECT_EQ(piped_engine.status, 2) << Show(piped_engine);
  EXPECT_NE(piped_engine.err.find("needs --stream"), std::string::npos) << piped_engine.err;
  // The refusal has to come before anything is extracted; the folder is reused by the next
  // command.
  EXPECT_TRUE(fs::is_empty(sandbox_.Path("no")));
  // --skip is refused on a pipe even with --stream, and even for an index that exists in the
  // archive.
  Result skip = RunShell(sandbox_, "cat tree.kva | kvarchiv extract - -C no --stream --skip 0");
  EXPECT_EQ(skip.status, 2) << Show(skip);

  // Both ways at once, and what is not an archive.
  Result both = RunShell(sandbox_, "kvarchiv pack - docs -s alice -e alice -x '*.log' | kvarchiv verify - --quiet");
  EXPECT_EQ(both.status, 0) << Show(both);
  EXPECT_EQ(both.out, "");
  Result garbage = RunShell(sandbox_, "echo garbage | kvarchiv verify -");
  EXPECT_EQ(garbage.status, 1) << Show(garbage);
  // The message uses the dash where an archive's name would stand.
  EXPECT_NE(garbage.err.find("kvarchiv: -: "), std::string::npos) << garbage.err;
}

TEST_F(FoldersAndStreams, PassphrasesComeFromADescriptor) {
  WriteFile(sandbox_.Path("right.pass"), "correct horse\n");
  WriteFile(sandbox_.Path("wrong.pass"), "wrong\n");
  // The passphrase arrives with a newline at its end, here as in right.pass, and descriptor 0 is
  // the pipe.
  Result made = RunShell(sandbox_, "printf 'correct horse\\n' | kvarchiv keygen carol --bits 1024 --passphrase-fd 0");
  ASSERT_EQ(made.status, 0) << Show(made);
  EXPECT_NE(sandbox_.Run({"certs"}).out.find("carol\tsubject=CN=carol"), std::string::npos);
  // The listing has to show that the private key is stored under a passphrase; otherwise the wrong
  // one below would prove nothing.
  EXPECT_NE(sandbox_.Run({"certs"}).out.find("key=yes (protected)"), std::string::npos);
  // Signing and encrypting both name carol. The digit before < makes the shell open the file on
  // that descriptor, 3 here and 7 below, so standard input stays free.
  Result packed = RunShell(sandbox_, "kvarchiv pack c.kva one.txt -s carol -e carol --passphrase-fd 3 3< right.pass");
  ASSERT_EQ(packed.status, 0) << Show(packed);
  Result right = RunShell(sandbox_, "kvarchiv verify c.kva --passphrase-fd 7 7< right.pass");
  EXPECT_EQ(right.status, 0) << Show(right);
  EXPECT_EQ(right.out, "one.txt: decrypted, verified (signer CN=carol)\n");
  Result wrong = RunShell(sandbox_, "cat wrong.pass | kvarchiv verify c.kva --passphrase-fd 0");
  EXPECT_EQ(wrong.status, 1) << Show(wrong);
  // The wrong passphrase is reported on standard output, where the verdicts stand, and the run
  // ends with 1.
  EXPECT_NE(wrong.out.find("NTE_INCORRECT_PASSWORD"), std::string::npos) << wrong.out;
  // Nothing opens descriptor 9 for this run, so the tool has to notice that itself and name the
  // number in its message.
  Result closed = sandbox_.Run({"verify", "c.kva", "--passphrase-fd", "9"});
  EXPECT_EQ(closed.status, 1) << Show(closed);
  EXPECT_NE(closed.err.find("--passphrase-fd 9: not an open file descriptor"), std::string::npos) << closed.err;
  Result both = sandbox_.Run({"verify", "c.kva", "--passphrase-fd", "0", "--passphrase-file", "right.pass"});
  EXPECT_EQ(both.status, 1) << Show(both);
}

TEST_F(FoldersAndStreams, QuietVerboseAndVersion) {
  PackTree("tree.kva");
  Result quiet = sandbox_.Run({"verify", "tree.kva", "--quiet"});
  EXPECT_EQ(quiet.status, 0) << Show(quiet);
  EXPECT_EQ(quiet.out + quiet.err, "");
  // The switch is also accepted before the command. No --exclude is given, and docs still holds
  // its two links, so the notices about skipped links must be silenced as well.
  Result quiet_pack = sandbox_.Run({"-q", "pack", "q.kva", "docs", "--sign", "alice"});
  EXPECT_EQ(quiet_pack.status, 0) << Show(quiet_pack);
  EXPECT_EQ(quiet_pack.out + quiet_pack.err, "");

  Result verbose = sandbox_.Run({"verify", "tree.kva", "--verbose"});
  EXPECT_EQ(verbose.status, 0) << Show(verbose);
  // PackTree names no cipher, so aes128 is the default showing through. The details follow the
  // file's usual line, indented by four spaces.
  EXPECT_NE(verbose.out.find("docs/a/readme.txt: decrypted, verified (signer CN=alice)\n"
                             "    aes128, 128-bit key; signer RSA 1024 bits, SHA-1 fingerprint "),
            std::string::npos)
      << verbose.out;
  // The timing goes to standard error, which keeps it out of the verdicts on standard output.
  EXPECT_NE(verbose.err.find("kvarchiv: verify took "), std::string::npos) << verbose.err;
  // The short spellings -e, -c and -v are used here, and the cipher is one that differs from the
  // default.
  Result verbose_pack = sandbox_.Run({"pack", "v.kva", "one.txt", "-e", "alice", "-c", "aes256", "-v"});
  EXPECT_EQ(verbose_pack.status, 0) << Show(verbose_pack);
  EXPECT_NE(verbose_pack.err.find("v.kva: 1 file, encrypted with aes256 (256-bit key)"), std::string::npos)
      << verbose_pack.err;

  // Quiet and verbose contradict each other, and pack does not take --json; both are usage errors.
  EXPECT_EQ(sandbox_.Run({"verify", "tree.kva", "-q", "-v"}).status, 2);
  EXPECT_EQ(sandbox_.Run({"pack", "j.kva", "one.txt", "-s", "alice", "--json"}).status, 2);
  Result version = sandbox_.Run({"-V"});
  EXPECT_EQ(version.status, 0);
  // Both spellings must print the same text, and the line below requires it to begin with the
  // tool's name.
  EXPECT_EQ(version.out, sandbox_.Run({"--version"}).out);
  EXPECT_EQ(version.out.rfind("kvarchiv ", 0), 0u) << version.out;
}

}  // namespace
}  // namespace kvtool_test
