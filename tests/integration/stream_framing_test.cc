// The streaming decoder on the framing around well-formed files: bytes after a complete archive,
// headers larger than its read-ahead buffer, file times past 2038, and signed sections without a
// MIC.
#include "hostile_test_support.h"
#include "stream_test_support.h"

namespace kvtest {
namespace {

struct Identities {
  Identity signer{"sf-signer", 1024};
  Identity originator{"sf-originator", 1024};
  Identity recipient{"sf-recipient", 1024};
};
// Built on the first call, which comes from inside a test and so after the global environment's
// set-up, then shared by the tests that follow.
Identities& Ids() {
  static Identities ids;
  return ids;
}

// The key material is given pointers into the static identities, which outlive every test;
// recipients must likewise point to identities that live long enough.
KeyMaterial Keys(const std::vector<const Identity*>& recipients = {}) {
  return KeyMaterial(&Ids().signer, &Ids().originator, CALG_AES_128, 128, recipients);
}

// Both the archive's path and its output folder come from name, so each case in a test needs its
// own: "t.kva" is decoded into "out-t.kva", where the tests then look for f0.bin and f1.bin.
StreamResult DecodeText(const std::string& folder, const std::string& name, const std::string& archive,
                        int writeFiles = 1) {
  const std::string path = folder + "/" + name;
  WriteFile(path, archive);
  StreamOptions options;
  options.folder = folder + "/out-" + name;
  options.writeFiles = writeFiles;
  return StreamDecode(path, options);
}

void ExpectAllGood(const StreamResult& r, size_t files) {
  EXPECT_EQ(r.state, KVARCHIVE_DECODER_FINISHED);
  // The assertion guards the indexing below. It leaves only this helper, so the calling test goes
  // on after a failure here.
  ASSERT_EQ(r.status.size(), files);
  for (size_t i = 0; i < files; ++i) {
    EXPECT_EQ(r.status[i].lastError, 0u) << i;
    EXPECT_EQ(r.status[i].decryptError, 0u) << i;
    EXPECT_EQ(r.status[i].verifyError, 0u) << i;
    EXPECT_EQ(r.status[i].outputError, 0u) << i;
  }
}

// The section with its header block replaced by header, F3 made to agree.
std::string WithHeader(const std::string& section, const std::string& header) {
  // 24 is the marker's 22 characters and its line end, so the marker stays in the part that is
  // kept.
  const size_t start = section.find("[KORVALD HEADER START]\r\n") + 24;
  const size_t end = section.find("[KORVALD HEADER END]\r\n");
  std::string s = section.substr(0, start) + header + section.substr(end);
  // The information and body are untouched, so their lengths are read from the section and written
  // back as they were; only the header's length changes.
  const Lengths l = LengthsOf(s);
  return WithLengths(s, static_cast<uint32_t>(header.size()), l.info, l.body);
}

// Returns exactly the span that WithHeader replaces, so a caller can append lines to it or cut
// some out and put the result back.
std::string HeaderOf(const std::string& section) {
  const size_t start = section.find("[KORVALD HEADER START]\r\n") + 24;
  return section.substr(start, section.find("[KORVALD HEADER END]\r\n") - start);
}

// ---- What follows a complete archive. -----------------------------------------------------------

TEST(StreamTrailingDataTest, WhatFollowsACompleteArchiveIsIgnored) {
  const std::string folder = WorkFolder("trailing");
  // File i is filled from the seed plus i: with 21 here, f1.bin holds Content(70000, 22), which is
  // what the output is compared with.
  const std::vector<std::string> files = MakeSources(folder, {3000, 70000}, 21);
  const std::string archive = MakeArchive(folder + "/a.kva", KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, 1, 0, Keys(), files);
  // Without the end marker, the junk of the last case follows the second file's section directly.
  const std::string withoutEnd = archive.substr(0, archive.find("[KORVALD ARCHIVE END]"));
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"twice.kva", archive + archive},
      {"junk.kva", archive + Content(40000, 3)},
      {"zeros.kva", archive + std::string(100000, '\0')},
      {"noend-junk.kva", withoutEnd + Content(50000, 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const StreamResult r = DecodeText(folder, c.name, c.text);
    // Still two files, even where a whole second archive follows the first: the file list decides
    // how many are read.
    ExpectAllGood(r, 2);
    EXPECT_EQ(ReadFile(folder + "/out-" + std::string(c.name) + "/f1.bin"), Content(70000, 22));
  }
}

// ---- Headers larger than the read-ahead buffer. ---------------------------------------------

TEST(StreamLargeHeaderTest, HeaderOfManyRecipientsIsRead) {
  const std::string folder = WorkFolder("many-recipients");
  // One recipient named many times gives a header of over 32 KiB, as dozens of 4096-bit keys do.
  const std::vector<const Identity*> recipients(120, &Ids().recipient);
  const std::vector<std::string> files = MakeSources(folder, {500, 2000}, 31);
  const std::string archive =
      MakeArchive(folder + "/many.kva", KVARCHIVE_MODE_ENCRYPTED, 0, 0, Keys(recipients), files);
  const ArchiveParts parts = SplitArchive(archive);
  ASSERT_EQ(parts.sections.size(), 2u);
  // Guards the test's premise: with a header that fits in 32768 bytes, the decoding would pass
  // without reaching the case meant here.
  ASSERT_GT(HeaderOf(parts.sections[0]).size(), 33000u);
  const StreamResult r = DecodeText(folder, "many.kva", archive);
  ExpectAllGood(r, 2);
  EXPECT_EQ(ReadFile(folder + "/out-many.kva/f0.bin"), Content(500, 31));
  EXPECT_EQ(ReadFile(folder + "/out-many.kva/f1.bin"), Content(2000, 32));
}

// Lines of a field this reader does not know, which it passes over.
std::string Padding(size_t bytes) {
  // Each line is 11 + 53 + 2 = 66 bytes and lines are added whole, so the result can exceed the
  // request by up to 65 bytes: Padding(100) returns 132.
  std::string lines;
  while (lines.size() < bytes) lines += "X-Padding: " + std::string(53, 'p') + "\r\n";
  return lines;
}

TEST(StreamLargeHeaderTest, HeaderUpToTheLimitIsReadAndBeyondItFailsWithItsCode) {
  const std::string folder = WorkFolder("limit");
  const std::vector<std::string> files = MakeSources(folder, {800, 900}, 41);
  const std::string archive = MakeArchive(folder + "/a.kva", KVARCHIVE_MODE_SIGNED, 0, 0, Keys(), files);
  ArchiveParts parts = SplitArchive(archive);
  const std::string header = HeaderOf(parts.sections[0]);
  // Just below the documented limit, the padding after the MIC: the file still decodes.
  ArchiveParts large = parts;
  // The 100 bytes held back absorb the padding's rounding up, so the header ends between 100 and
  // 35 bytes below the limit; the two assertions after this confirm it.
  large.sections[0] = WithHeader(parts.sections[0], header + Padding(KVARCHIVE_MAX_HEADER_BYTES - header.size() - 100));
  ASSERT_LE(HeaderOf(large.sections[0]).size(), KVARCHIVE_MAX_HEADER_BYTES);
  ASSERT_GT(HeaderOf(large.sections[0]).size(), KVARCHIVE_MAX_HEADER_BYTES - 200);
  ExpectAllGood(DecodeText(folder, "large.kva", large.Joined()), 2);
  EXPECT_EQ(ReadFile(folder + "/out-large.kva/f0.bin"), Content(800, 41));

  // Beyond it: refused with the code that says so, in the file or in a later one.
  for (size_t index : {0u, 1u}) {
    SCOPED_TRACE(index);
    ArchiveParts huge = parts;
    // Padding as long as the limit itself, on top of the real header, is over the limit whatever
    // the header's size.
    huge.sections[index] =
        WithHeader(parts.sections[index], HeaderOf(parts.sections[index]) + Padding(KVARCHIVE_MAX_HEADER_BYTES));
    const StreamResult r = DecodeText(folder, "huge" + std::to_string(index) + ".kva", huge.Joined());
    EXPECT_EQ(r.state, KVARCHIVE_DECODER_FAILED);
    ASSERT_EQ(r.status.size(), 2u);
    // The code is expected in the first file's record even when the second section is the
    // oversized one.
    EXPECT_EQ(r.status[0].lastError, KVARCHIVE_E_HEADER_TOO_LARGE) << std::hex << r.status[0].lastError;
  }

  // A header length field beyond the limit, whatever the header really holds, fails the same way.
  ArchiveParts lying = parts;
  const Lengths l = LengthsOf(parts.sections[1]);
  // Only the number in the section line changes and the header stays small, so the refusal must
  // come from the length field alone.
  lying.sections[1] = WithLengths(parts.sections[1], KVARCHIVE_MAX_HEADER_BYTES + 1, l.info, l.body);
  const StreamResult r = DecodeText(folder, "lying.kva", lying.Joined());
  EXPECT_EQ(r.state, KVARCHIVE_DECODER_FAILED);
  EXPECT_EQ(r.status[1].lastError, KVARCHIVE_E_HEADER_TOO_LARGE) << std::hex << r.status[1].lastError;
  // The first file comes before the bad section and keeps its good verification result.
  EXPECT_EQ(r.status[0].verifyError, 0u);
}

// ---- File times past 2038. ----------------------------------------------------------------

TEST(StreamTimeTest, TimesUpTo2106AreRestored) {
  const std::string folder = WorkFolder("time");
  const std::vector<std::string> files = MakeSources(folder, {100, 200}, 51);
  // Above 2147483647, the largest signed 32-bit value, but below 4294967296, so it fits the field
  // only when read as unsigned.
  constexpr time_t k2040 = 2208988800;  // 2040-01-01
  SetModifiedTime(files[0], k2040);
  SetModifiedTime(files[1], 1700000000);
  const std::string archive = MakeArchive(folder + "/t.kva", KVARCHIVE_MODE_SIGNED, 0, 0, Keys(), files);
  ExpectAllGood(DecodeText(folder, "t.kva", archive), 2);
  EXPECT_EQ(ModifiedTime(folder + "/out-t.kva/f0.bin"), k2040);
  EXPECT_EQ(ModifiedTime(folder + "/out-t.kva/f1.bin"), 1700000000);

  // However the writer spelled the seconds: unsigned, or the same 32 bits as a signed number.
  ArchiveParts parts = SplitArchive(archive);
  const std::string header = HeaderOf(parts.sections[0]);
  const size_t at = header.find("TimeDate-Info:");
  ASSERT_NE(at, std::string::npos);
  // The line end found here stays with the rest of the header, so the edit replaces the field's
  // text and nothing else.
  const size_t end = header.find("\r\n", at);
  // The second value is the first less 4294967296; the third is the largest that 32 bits hold, in
  // 2106.
  for (const char* text : {"2208988800", "-2085978496", "4294967295"}) {
    SCOPED_TRACE(text);
    ArchiveParts edited = parts;
    edited.sections[0] =
        WithHeader(parts.sections[0], header.substr(0, at) + "TimeDate-Info:   " + text + header.substr(end));
    const std::string name = std::string("t") + text + ".kva";
    ExpectAllGood(DecodeText(folder, name, edited.Joined()), 2);
    // The text is parsed as a 64-bit number and then cut to 32 unsigned bits, so "-2085978496"
    // gives 2208988800, the same time as the unsigned spelling.
    EXPECT_EQ(ModifiedTime(folder + "/out-" + name + "/f0.bin"),
              static_cast<time_t>(static_cast<uint32_t>(std::stoll(text))));
  }
}

// ---- Signed sections without MIC-Info. -------------------------------------------------------

// The header without its MIC-Info field and the MIC's value lines.
std::string WithoutMic(const std::string& header) {
  const size_t at = header.find("MIC-Info:");
  if (at == std::string::npos) return header;
  // Starts after the MIC-Info line itself. Each line must end in CRLF, because a failed find plus
  // 2 would wrap round to offset 1.
  size_t end = header.find("\r\n", at) + 2;
  // Value lines are those without a colon.
  while (end < header.size()) {
    const size_t next = header.find("\r\n", end) + 2;
    // The next field's name ends the value; if the MIC is the last field, the loop stops at the
    // header's end instead.
    if (header.substr(end, next - end).find(':') != std::string::npos) break;
    end = next;
  }
  return header.substr(0, at) + header.substr(end);
}

// A file list record with the given names, protection octet and sizes.
std::string FileListWithSizes(const std::vector<std::string>& names, uint8_t protection,
                              const std::vector<uint32_t>& sizes) {
  // sizes must have an entry for each name. The record is a sequence of a zero version and a
  // sequence of entries, each holding the name, an empty string, the size and the protection bits.
  std::string entries;
  for (size_t i = 0; i < names.size(); ++i) {
    std::string size;
    // Builds the shortest big-endian integer, lowest octet first, each put in front of the last.
    // It stops only once the top octet is below 0x80, since a set high bit would make the number
    // negative: 100 gives 64, 300 gives 01 2C, 200 gives 00 C8, and 0 still gives one octet.
    for (uint32_t v = sizes[i];; v >>= 8) {
      size.insert(size.begin(), static_cast<char>(v & 0xFF));
      if (v < 0x80) break;
    }
    // The leading 0x06 of the bit string says that its last six bits are unused, so only the top
    // two bits of protection count: 01 for 0x40, 11 for 0xC0.
    entries += Der(0x30, Der(0x19, names[i]) + Der(0x19, "") + Der(0x02, size) +
                             Der(0x03, std::string("\x06", 1) + static_cast<char>(protection)));
  }
  return Der(0x30, Der(0x02, std::string(1, '\0')) + Der(0x30, entries));
}

// Replaces the archive's file list and leaves the sections alone, so a test can make the list
// disagree with what follows it.
std::string WithList(const std::string& archive, const std::string& der) {
  ArchiveParts parts = SplitArchive(archive);
  // Steps past two line ends: the first two lines are kept, and a blank line and the new list in
  // Base64, 64 characters to a line, take the place of the rest.
  const size_t header = parts.start.find("\r\n", parts.start.find("\r\n") + 2) + 2;
  std::string start = parts.start.substr(0, header) + "\r\n";
  const std::string text = Base64Encode(der);
  for (size_t i = 0; i < text.size(); i += 64) start += text.substr(i, 64) + "\r\n";
  parts.start = start;
  return parts.Joined();
}

class StreamMissingMicTest : public ::testing::TestWithParam<DWORD> {};

TEST_P(StreamMissingMicTest, AcceptedOnlyForAnEmptyFile) {
  const DWORD mode = GetParam();
  const std::string folder = WorkFolder("mic" + std::to_string(mode));
  const std::vector<std::string> files = MakeSources(folder, {0, 100}, 61);
  const std::string archive = MakeArchive(folder + "/m.kva", mode, 0, 0, Keys(), files);
  ArchiveParts parts = SplitArchive(archive);
  // Both assertions check what the encoder wrote: unless the second file has a MIC, removing it
  // below would test nothing.
  ASSERT_EQ(HeaderOf(parts.sections[0]).find("MIC-Info"), std::string::npos);
  ASSERT_NE(HeaderOf(parts.sections[1]).find("MIC-Info"), std::string::npos);

  // As written: the empty file carries no MIC and says that nothing was checked.
  const StreamResult written = DecodeText(folder, "m.kva", archive);
  EXPECT_EQ(written.state, KVARCHIVE_DECODER_FINISHED);
  EXPECT_EQ(written.status[0].verifyError, KVARCHIVE_S_NOT_PROCESSED);
  EXPECT_EQ(written.status[1].verifyError, 0u);

  // The MIC of the 100-byte file removed: not verified, nothing of it written.
  ArchiveParts stripped = parts;
  stripped.sections[1] = WithHeader(parts.sections[1], WithoutMic(HeaderOf(parts.sections[1])));
  const StreamResult r = DecodeText(folder, "stripped.kva", stripped.Joined());
  EXPECT_EQ(r.state, KVARCHIVE_DECODER_FAILED);
  EXPECT_EQ(r.status[1].verifyError, KVARCHIVE_E_INCOMPLETE_HEADER) << std::hex << r.status[1].verifyError;
  EXPECT_EQ(r.status[1].lastError, KVARCHIVE_E_INCOMPLETE_HEADER);
  // With encryption in the mode, the file must not count as decrypted either.
  if (mode == KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED) {
    EXPECT_NE(r.status[1].decryptError, 0u);
  }
  EXPECT_FALSE(std::filesystem::exists(folder + "/out-stripped.kva/f1.bin"));

  // The list calling that file empty does not make its body one: still not verified.
  const uint8_t protection = mode == KVARCHIVE_MODE_SIGNED ? 0x40 : 0xC0;
  const std::string relisted = WithList(stripped.Joined(), FileListWithSizes({"f0.bin", "f1.bin"}, protection, {0, 0}));
  const StreamResult e = DecodeText(folder, "relisted.kva", relisted);
  EXPECT_EQ(e.state, KVARCHIVE_DECODER_FAILED);
  EXPECT_EQ(e.status[1].verifyError, KVARCHIVE_E_INCOMPLETE_HEADER) << std::hex << e.status[1].verifyError;
  EXPECT_EQ(e.status[1].lastError, KVARCHIVE_E_INCOMPLETE_HEADER);
}

INSTANTIATE_TEST_SUITE_P(Modes, StreamMissingMicTest,
                         ::testing::Values(KVARCHIVE_MODE_SIGNED, KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED),
                         [](const ::testing::TestParamInfo<DWORD>& info) {
                           // These names become part of the test names, which may hold only
                           // letters, digits and underscores.
                           return info.param == KVARCHIVE_MODE_SIGNED ? "Signed" : "SignedAndEncrypted";
                         });

// ---- The file list in each form the record's encoding allows. -----------------------------------

TEST(StreamFileListTest, EveryLengthFormOfTheListGivesTheSameFiles) {
  const std::string folder = WorkFolder("list-forms");
  const std::vector<std::string> files = MakeSources(folder, {10, 20, 30}, 71);
  const std::string archive = MakeArchive(folder + "/l.kva", KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, 0, 0, Keys(), files);
  const std::vector<std::string> names = {"f0.bin", "f1.bin", "f2.bin"};
  std::string entries;
  for (size_t i = 0; i < names.size(); ++i) {
    // Sizes 10, 20 and 30 are below 0x80, so one octet holds each.
    entries += Der(0x30, Der(0x19, names[i]) + Der(0x19, "") + Der(0x02, std::string(1, char(10 * (i + 1)))) +
                             Der(0x03, std::string("\x06\xC0", 2)));
  }
  const std::string version = Der(0x02, std::string(1, '\0'));
  // Two zero octets close an element whose length octet is 0x80, the indefinite form.
  const std::string eoc(2, '\0');
  // The second form needs the closing octets twice, for the entries and then for the record. In
  // the third, the inner pair lies within the outer element's definite length. The last puts a
  // complete null element after the record, which must not disturb the reading.
  struct Form {
    const char* name;
    std::string der;
  } forms[] = {
      {"definite", Der(0x30, version + Der(0x30, entries))},
      {"indefinite", std::string("\x30\x80", 2) + version + std::string("\x30\x80", 2) + entries + eoc + eoc},
      {"indefinite-entries", Der(0x30, version + std::string("\x30\x80", 2) + entries + eoc)},
      {"octets-after", Der(0x30, version + Der(0x30, entries)) + std::string("\x05\x00", 2)},
  };
  for (const Form& f : forms) {
    SCOPED_TRACE(f.name);
    const std::string path = folder + "/" + f.name + ".kva";
    WriteFile(path, WithList(archive, f.der));
    HANDLE decoder = KVArchiveDecoderCreate(path.c_str(), 0);
    ASSERT_NE(decoder, nullptr);
    // No decoding is started here: count, names and sizes are all answered from the list.
    EXPECT_EQ(GetNumber(decoder, KVARCHIVE_FILE_COUNT_PARAM), 3u);
    for (DWORD i = 0; i < 3; ++i) {
      EXPECT_EQ(GetName(decoder, i), names[i]);
      EXPECT_EQ(GetNumber(decoder, KVARCHIVE_FILE_SIZE_PARAM, i), 10 * (i + 1));
    }
    EXPECT_TRUE(KVArchiveDecoderRelease(decoder));
  }
  // An entry that does not decode fails the list, whichever way it is read.
  std::string broken = entries;
  // Offsets 0 and 1 are the entry's own tag and its length, a single octet since the content is
  // only 17 bytes; the tag changes from 0x19 to 0x04 and the lengths still agree.
  broken[2] = 0x04;  // the first name's tag
  for (const std::string& der :
       {Der(0x30, version + Der(0x30, broken)), std::string("\x30\x80", 2) + version + Der(0x30, broken) + eoc}) {
    const std::string path = folder + "/broken.kva";
    WriteFile(path, WithList(archive, der));
    HANDLE decoder = KVArchiveDecoderCreate(path.c_str(), 0);
    // Creating the decoder succeeds even with a broken list; the failure shows at the first query
    // that needs the list.
    ASSERT_NE(decoder, nullptr);
    DWORD count = 0, size = sizeof count;
    EXPECT_FALSE(KVArchiveGetDecodeParam(decoder, KVARCHIVE_FILE_COUNT_PARAM, 0, &count, &size));
    EXPECT_TRUE(KVArchiveDecoderRelease(decoder));
  }
}

// Initialising this constant registers the environment before main runs the tests. GoogleTest
// takes ownership of the object, so nothing here may delete it.
[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new EncodeEnvironment);

}  // namespace
}  // namespace kvtest
