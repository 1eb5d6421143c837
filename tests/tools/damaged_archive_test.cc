// Archives altered in one file's body, wrapped key, signature or section line, opened in every
// mode by the archive engine, the streaming decoder and verify: each file's line, the exit
// status and what is left in the output folder.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tool_runner.h"

namespace kvtool_test {
namespace {

// Packs small archives, damages them at a known place and checks what each reader reports and
// leaves on disk. In the main test the first and third files are controls around the second, which
// takes the damage. That test crosses modes, damage kinds and readers: Alter edits a copy of the
// intact archive, and the expected lines are built from the mode, the damage and the reader. Edits
// replace single characters in place, so positions found before an edit stay valid after it. The
// other tests cover a bad target folder, a damaged first section, a cut archive and names with
// control characters.
const std::string kA = "first file, intact\n";
// Long enough that a cut 200 bytes into this file's section still falls inside the section.
const std::string kB(4000, 'b');
const std::string kC = "third file, after the damaged one\n";

enum class Damage { kBody, kWrappedKey, kMic, kSectionLine };
enum class Reader { kEngine, kStream, kVerify };

// One way of packing: name also becomes the archive's file name, options are appended to the pack
// command, and the two flags pick the wording expected for a file whose signer cannot be told.
struct Mode {
  const char* name;
  std::vector<std::string> options;
  const char* success;  // the verdict of an intact file
  bool encrypted;
  bool is_signed;
};

const Mode kModes[] = {
    {"signed", {"--sign", "alice"}, "not encrypted, verified (signer CN=alice)", false, true},
    {"encrypted", {"--encrypt", "alice"}, "decrypted, not signed", true, false},
    {"both", {"--sign", "alice", "--encrypt", "alice"}, "decrypted, verified (signer CN=alice)", true, true},
};

// Start of section index (from 0): the file start marker that opens it.
size_t SectionStart(const std::string& archive, int index) {
  size_t at = std::string::npos;
  for (int i = 0; i <= index; ++i) at = archive.find("[KORVALD FILE START]\r\n", at == std::string::npos ? 0 : at + 1);
  return at;
}

// Changes one Base64 character in the middle of the line after position at.
bool AlterNextLine(std::string& archive, size_t at) {
  size_t line = archive.find("\r\n", at);
  if (line == std::string::npos) return false;
  // Skips the line break (2) and then 12 characters, so the edit lands on the thirteenth character
  // of the next line. A position past the end, or on that line's own break, is refused instead of
  // damaging the layout.
  size_t spot = line + 2 + 12;
  if (spot >= archive.size() || archive[spot] == '\r') return false;
  // Turning A into B and anything else into A guarantees a change and keeps the character within
  // the Base64 alphabet, so the value is altered and not the syntax.
  archive[spot] = archive[spot] == 'A' ? 'B' : 'A';
  return true;
}

// Applies damage to the second file's section; false when the mode has no such part.
bool Alter(std::string& archive, Damage damage) {
  const size_t start = SectionStart(archive, 1);
  const size_t end = archive.find("[KORVALD FILE END]", start);
  if (start == std::string::npos || end == std::string::npos) return false;
  switch (damage) {
    case Damage::kBody: {
      // The marker is 20 characters plus the line break, hence 22: body is the first byte after
      // the header.
      size_t body = archive.find("[KORVALD HEADER END]\r\n", start) + 22;
      // Flipping the lowest bit of the byte halfway between the header and the end marker always
      // changes it and keeps the length. For b.bin that is roughly 2000 bytes into the content.
      archive[(body + end) / 2] ^= 0x01;
      return true;
    }
    case Damage::kWrappedKey: {
      // Every wrapped copy of the session key in that section.
      bool altered = false;
      // A search without a match returns npos, the largest size_t, so at < end ends the loop both
      // there and at a copy that belongs to a later section.
      for (size_t at = archive.find("Key-Info:", start); at < end; at = archive.find("Key-Info:", at + 1)) {
        // The call has to stand left of ||: the other way round, the first success would
        // short-circuit the rest and leave the later copies intact.
        altered = AlterNextLine(archive, at) || altered;
      }
      return altered;
    }
    case Damage::kMic: {
      size_t at = archive.find("MIC-Info:", start);
      // The comparison with end rejects a missing MIC-Info as well as one found in a later file's
      // section.
      return at < end && AlterNextLine(archive, at);
    }
    case Damage::kSectionLine:
      // Steps over the 22 bytes of the start marker and its line break, then 12 characters into
      // the line that follows.
      archive[start + 22 + 12] = archive[start + 22 + 12] == 'A' ? 'B' : 'A';
      return true;
  }
  return false;
}

// Returns every entry below folder, subfolders included, by its path relative to folder. A missing
// folder gives the same empty set as an empty one.
std::set<std::string> FilesBelow(const fs::path& folder) {
  std::set<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    names.insert(fs::relative(entry.path(), folder).string());
  }
  return names;
}

class DamagedArchive : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so no test goes on without alice's key.
  // GoogleTest builds a new fixture for each test, which gives each its own sandbox.
  void SetUp() override {
    ASSERT_EQ(sandbox_.Run({"keygen", "alice", "--bits", "1024"}).status, 0);
    WriteFile(sandbox_.Path("a.txt"), kA);
    WriteFile(sandbox_.Path("b.bin"), kB);
    WriteFile(sandbox_.Path("c.txt"), kC);
  }

  ToolSandbox sandbox_;
};

TEST_F(DamagedArchive, EachFileSaysWhatHappenedToItAndNothingFailedIsLeft) {
  const struct {
    const char* name;
    Damage damage;
  } damages[] = {{"body", Damage::kBody},
                 {"wrapped key", Damage::kWrappedKey},
                 {"signature", Damage::kMic},
                 {"section line", Damage::kSectionLine}};
  const struct {
    const char* name;
    Reader reader;
  } readers[] = {{"engine", Reader::kEngine}, {"stream", Reader::kStream}, {"verify", Reader::kVerify}};
  // Counts across all modes, so each damaged archive, and with it each output folder, gets a name
  // of its own, such as d0.kva and out-d0.kva-engine.
  int n = 0;
  for (const Mode& mode : kModes) {
    std::string archive_name = std::string(mode.name) + ".kva";
    std::vector<std::string> pack = {"pack", archive_name, "a.txt", "b.bin", "c.txt"};
    pack.insert(pack.end(), mode.options.begin(), mode.options.end());
    ASSERT_EQ(sandbox_.Run(pack).status, 0) << mode.name;
    const std::string intact = ReadFile(sandbox_.Path(archive_name));
    for (const auto& damage : damages) {
      // Each kind of damage starts from the intact bytes, so one edit does not add to the one
      // before.
      std::string altered = intact;
      if (!Alter(altered, damage.damage)) continue;  // this mode has no such part
      std::string damaged_name = "d" + std::to_string(n++) + ".kva";
      WriteFile(sandbox_.Path(damaged_name), altered);
      for (const auto& reader : readers) {
        SCOPED_TRACE(std::string(mode.name) + ", " + damage.name + ", " + reader.name);
        std::string folder = "out-" + damaged_name + "-" + reader.name;
        std::vector<std::string> args;
        if (reader.reader == Reader::kVerify) {
          args = {"verify", damaged_name};
        } else {
          fs::create_directory(sandbox_.Path(folder));
          args = {"extract", damaged_name, "-C", folder};
          if (reader.reader == Reader::kStream) args.push_back("--stream");
        }
        Result result = sandbox_.Run(args);
        EXPECT_EQ(result.status, 1) << Show(result);

        // The engine gives up on the damaged file and goes on; the streaming decoder stops there.
        const bool writes = reader.reader != Reader::kVerify;
        const bool engine = reader.reader == Reader::kEngine;
        std::string prefix = engine ? folder + "/" : std::string();
        std::string a_line = prefix + "a.txt: " + mode.success + "\n";
        // Past a damaged section line only the archive engine goes on, and it does not say who
        // signed each file: the third file's signer cannot be told, so it is not kept.
        const bool c_signer_unknown = engine && mode.is_signed && damage.damage == Damage::kSectionLine;
        // Three outcomes for the third file: not reached when the reader stopped at b.bin, valid
        // but not kept when the signer cannot be told, and the same verdict as an intact file
        // otherwise.
        std::string c_line = !engine ? "c.txt: not reached\n"
                             : c_signer_unknown
                                 ? std::string("c.txt: ") + (mode.encrypted ? "decrypted" : "not encrypted") +
                                       ", signature valid, untrusted signer (signer not known), not kept\n"
                                 : prefix + "c.txt: " + mode.success + "\n";
        ASSERT_EQ(result.out.rfind(a_line, 0), 0u) << Show(result);
        // The output is taken apart from the front: a.txt's line is cut off, b.bin's line ends at
        // the next newline, and whatever remains must equal c_line exactly. An extra or missing
        // line therefore fails the test.
        std::string rest = result.out.substr(a_line.size());
        size_t b_end = rest.find('\n');
        ASSERT_NE(b_end, std::string::npos) << Show(result);
        std::string b_line = rest.substr(0, b_end);
        EXPECT_EQ(b_line.rfind("b.bin: ", 0), 0u) << Show(result);
        EXPECT_NE(b_line.find("FAILED ("), std::string::npos) << Show(result);
        // The failed file's line must not contain a word that also stands in a success verdict, or
        // a reader searching for it would be misled.
        EXPECT_EQ(b_line.find("decrypted"), std::string::npos) << Show(result);
        EXPECT_EQ(b_line.find("verified"), std::string::npos) << Show(result);
        if (writes) {
          // The expected ending is 17 characters long.
          EXPECT_EQ(b_line.substr(b_line.size() - 17), ", nothing written") << Show(result);
        }
        EXPECT_EQ(rest.substr(b_end + 1), c_line) << Show(result);
        // A run that stopped says why once, on a line of its own.
        if (!engine) {
          EXPECT_NE(result.err.find(": decoding stopped at b.bin: "), std::string::npos) << Show(result);
        }

        if (!writes) continue;
        // The whole folder is compared, so a partial b.bin or a leftover temporary file fails the
        // test too.
        std::set<std::string> expected = {"a.txt"};
        if (engine && !c_signer_unknown) expected.insert("c.txt");
        EXPECT_EQ(FilesBelow(sandbox_.Path(folder)), expected) << Show(result);
        EXPECT_EQ(ReadFile(sandbox_.Path(folder) / "a.txt"), kA);
        if (engine && !c_signer_unknown) {
          EXPECT_EQ(ReadFile(sandbox_.Path(folder) / "c.txt"), kC);
        }
      }
    }
  }
}

TEST_F(DamagedArchive, ACallThatFailsBeforeItsFirstFileWritesNothing) {
  ASSERT_EQ(sandbox_.Run({"pack", "x.kva", "a.txt", "b.bin", "--sign", "alice"}).status, 0);
  WriteFile(sandbox_.Path("not-a-folder"), "a file");
  Result into_file = sandbox_.Run({"extract", "x.kva", "-C", "not-a-folder"});
  EXPECT_EQ(into_file.status, 1) << Show(into_file);
  EXPECT_EQ(into_file.out, "") << Show(into_file);
  EXPECT_NE(into_file.err.find("not-a-folder: not a folder; nothing was written"), std::string::npos)
      << Show(into_file);

  // A damaged first section line stops the engine before anything is extracted.
  std::string archive = ReadFile(sandbox_.Path("x.kva"));
  size_t start = SectionStart(archive, 0);
  archive[start + 22 + 12] = archive[start + 22 + 12] == 'A' ? 'B' : 'A';
  WriteFile(sandbox_.Path("first.kva"), archive);
  fs::create_directory(sandbox_.Path("out-first"));
  Result first = sandbox_.Run({"extract", "first.kva", "-C", "out-first"});
  EXPECT_EQ(first.status, 1) << Show(first);
  EXPECT_EQ(first.out.rfind("a.txt: FAILED (0xC0ED0002 KVARCHIVE_E_BAD_SECTION_HEADER", 0), 0u) << Show(first);
  // With the first section line damaged the engine does not go on to b.bin, although the test
  // above expects it to pass a damaged second one.
  EXPECT_NE(first.out.find("\nb.bin: not reached\n"), std::string::npos) << Show(first);
  EXPECT_NE(first.err.find("extraction stopped at a.txt: 0xC0ED0002"), std::string::npos) << Show(first);
  EXPECT_TRUE(FilesBelow(sandbox_.Path("out-first")).empty());
}

TEST_F(DamagedArchive, ACutArchiveLeavesTheFilesAfterTheCutNotReached) {
  ASSERT_EQ(sandbox_.Run({"pack", "x.kva", "a.txt", "b.bin", "c.txt", "--sign", "alice", "--encrypt", "alice"}).status,
            0);
  std::string archive = ReadFile(sandbox_.Path("x.kva"));
  // Keeps a.txt's whole section and the first 200 bytes of b.bin's, counted from its start marker.
  WriteFile(sandbox_.Path("cut.kva"), archive.substr(0, SectionStart(archive, 1) + 200));
  for (const bool stream : {false, true}) {
    SCOPED_TRACE(stream ? "stream" : "engine");
    std::string folder = stream ? "out-stream" : "out-engine";
    fs::create_directory(sandbox_.Path(folder));
    std::vector<std::string> args = {"extract", "cut.kva", "-C", folder};
    if (stream) args.push_back("--stream");
    Result cut = sandbox_.Run(args);
    EXPECT_EQ(cut.status, 1) << Show(cut);
    EXPECT_NE(cut.out.find("\nb.bin: FAILED ("), std::string::npos) << Show(cut);
    // The cut removed c.txt's section, yet its name is still reported, so it has to come from data
    // before the cut.
    EXPECT_NE(cut.out.find("\nc.txt: not reached\n"), std::string::npos) << Show(cut);
    EXPECT_EQ(FilesBelow(sandbox_.Path(folder)), std::set<std::string>{"a.txt"}) << Show(cut);
  }
}

TEST_F(DamagedArchive, NamesWithControlCharactersArePrintedEscaped) {
  // The stored name is the source's file name; the terminal sees it escaped.
  std::string name = std::string("bell\x07") + "\x1b]0;title.txt";
  WriteFile(sandbox_.Path(name), kA);
  ASSERT_EQ(sandbox_.Run({"pack", "n.kva", name, "--sign", "alice"}).status, 0);
  Result listed = sandbox_.Run({"list", "n.kva"});
  EXPECT_EQ(listed.status, 0) << Show(listed);
  // Each control byte becomes four visible characters with upper-case hex digits: 0x1B is shown as
  // \x1B. The size column holds the 19 bytes of kA.
  EXPECT_EQ(listed.out, "0\tbell\\x07\\x1B]0;title.txt\t" + std::to_string(kA.size()) + "\tsigned\tno\tno\n");
  Result verified = sandbox_.Run({"verify", "n.kva"});
  EXPECT_EQ(verified.status, 0) << Show(verified);
  EXPECT_EQ(verified.out, "bell\\x07\\x1B]0;title.txt: not encrypted, verified (signer CN=alice)\n");
  // Both streams of both commands are searched, so a raw byte in a message on standard error is
  // caught as well.
  for (const std::string& text : {listed.out, listed.err, verified.out, verified.err}) {
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_EQ(text.find('\x07'), std::string::npos);
  }
}

}  // namespace
}  // namespace kvtool_test
