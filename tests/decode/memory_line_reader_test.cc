// MemoryLineReader: lines, gathered blocks and field values out of a block of memory, and the
// exact marker search the parser finds its framing with.
#include "decode/stream/memory_line_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace kv {
namespace {

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }
uint32_t Size(const std::string& s) { return static_cast<uint32_t>(s.size()); }
std::string Text(const BinaryData& b) { return std::string(reinterpret_cast<const char*>(b.Data()), b.Length()); }

TEST(MemoryLineReader, NextLineSkipsLineEndsAndSpacesAndCutsLongLines) {
  const std::string data = "\r\n  first line \r\n\n" + std::string(70, 'x') + "\r\n";
  MemoryLineReader reader(Bytes(data), Size(data));
  char line[69];
  EXPECT_EQ(reader.NextLine(line, 68), 11u);
  EXPECT_STREQ(line, "first line ");
  EXPECT_EQ(reader.Mark(), 0u);
  EXPECT_EQ(reader.NextLine(line, 68), 68u);
  EXPECT_EQ(std::string(line), std::string(68, 'x'));
  EXPECT_EQ(reader.NextLine(line, 68), 2u);
  EXPECT_EQ(reader.NextLine(line, 68), 0u);
  EXPECT_STREQ(line, "");
}

TEST(MemoryLineReader, ReadUntilGathersLinesAndLeavesTheMarkerLine) {
  const std::string data = "QUJD\r\nREVG\r\n[korvald header start]\r\nrest";
  MemoryLineReader reader(Bytes(data), Size(data));
  BinaryData text;
  EXPECT_EQ(reader.ReadUntil(text, "[KORVALD HEADER START]"), 10u);
  EXPECT_EQ(Text(text), std::string("QUJDREVG\0\0", 10));
  char line[80];
  reader.NextLine(line, 79);
  EXPECT_STREQ(line, "[korvald header start]");

  // The block ending first: the position goes back, what was read stays in the buffer.
  MemoryLineReader open(Bytes(data), 12);
  BinaryData partial;
  EXPECT_EQ(open.ReadUntil(partial, "[KORVALD HEADER START]"), 0u);
  EXPECT_EQ(open.Position(), 0u);
  EXPECT_EQ(Text(partial), "QUJDREVG");
}

TEST(MemoryLineReader, ReadFieldValueStopsAtTheNextFieldOrMarker) {
  for (const std::string& stop : {std::string("Key-Info: RSA,"), std::string("[Korvald HEADER END]")}) {
    const std::string data = " QUJD\r\n REVG\r\n" + stop + "\r\n";
    MemoryLineReader reader(Bytes(data), Size(data));
    BinaryData value;
    EXPECT_EQ(reader.ReadFieldValue(value), 9u);
    EXPECT_EQ(Text(value), std::string("QUJDREVG\0", 9));
    char line[80];
    reader.NextLine(line, 79);
    EXPECT_EQ(std::string(line), stop);
  }
}

TEST(MemoryLineReader, FindTextIsExactAndWithinTheBlock) {
  const std::string data = "ab[KORVALD FILE END]\r\n";
  MemoryLineReader reader(Bytes(data), Size(data));
  EXPECT_EQ(reader.FindText("[KORVALD FILE END]\r\n"), 2u);
  EXPECT_EQ(reader.FindText("[korvald"), MemoryLineReader::kNotFound);
  // A match that runs past the block's end does not count.
  MemoryLineReader cut(Bytes(data), Size(data) - 1);
  EXPECT_EQ(cut.FindText("[KORVALD FILE END]\r\n"), MemoryLineReader::kNotFound);
  // Offsets count from the block's start, the search from the position.
  reader.SetPosition(3);
  EXPECT_EQ(reader.FindText("]"), 19u);
  EXPECT_EQ(reader.FindText("[KORVALD"), MemoryLineReader::kNotFound);
  // The scan resumes past a failed partial match: a marker right after another "[" is not seen.
  const std::string doubled = "[[KORVALD";
  MemoryLineReader twice(Bytes(doubled), Size(doubled));
  EXPECT_EQ(twice.FindText("[KORVALD"), MemoryLineReader::kNotFound);
}

TEST(MemoryLineReader, ContainsNoCase) {
  EXPECT_TRUE(ContainsNoCase("Proc-Type: 4,mic-only", "MIC-ONLY"));
  EXPECT_FALSE(ContainsNoCase("Proc-Type: 4,ENCRYPTED", "MIC-ONLY"));
  EXPECT_FALSE(ContainsNoCase(nullptr, "a"));
}

}  // namespace
}  // namespace kv
