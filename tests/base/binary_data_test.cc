// BinaryData and ArcBinaryData: storage, the slack of 20 bytes, the wipe before every release,
// the failure results when memory runs out, and the search and copy operations.
#include "base/binary_data.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/win.h"
#include "heap_probe.h"
#include "kvarchiv/kvarchiv_codes.h"
#include "kvlog64_capture.h"

namespace kv {
namespace {

constexpr unsigned kMsgNoMemory = 55;

std::string Content(const BinaryData& b) {
  return b.Data() == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(b.Data()), b.Length());
}

bool BlockIsZero(const BinaryData& b) {
  for (uint32_t i = 0; i < b.Capacity(); ++i) {
    if (b.Data()[i] != 0) return false;
  }
  return true;
}

// A block of n bytes taken with new[], as Adopt expects.
uint8_t* NewFilledBlock(const std::string& bytes) {
  uint8_t* block = new uint8_t[bytes.size()];
  std::memcpy(block, bytes.data(), bytes.size());
  return block;
}

TEST(BinaryDataTest, Construction) {
  BinaryData empty;
  EXPECT_EQ(empty.Data(), nullptr);
  EXPECT_EQ(empty.Length(), 0u);
  EXPECT_EQ(empty.Capacity(), 0u);

  BinaryData bytes("\x01\x00\x02", 3);
  EXPECT_EQ(Content(bytes), std::string("\x01\x00\x02", 3));
  EXPECT_EQ(bytes.Capacity(), 23u);

  BinaryData no_bytes(nullptr, 5);
  BinaryData zero_count("abc", 0);
  EXPECT_EQ(no_bytes.Capacity(), 0u);
  EXPECT_EQ(zero_count.Capacity(), 0u);

  BinaryData text("abc");
  EXPECT_EQ(Content(text), "abc");
  EXPECT_EQ(text.Capacity(), 24u);
  EXPECT_EQ(text.Data()[3], 0);
  const uint8_t* block = text.Data();
  EXPECT_EQ(reinterpret_cast<uint8_t*>(text.CStr()), block);  // no reallocation for the terminator
  EXPECT_EQ(text.Capacity(), 24u);

  BinaryData null_text(static_cast<const char*>(nullptr));
  EXPECT_EQ(null_text.Capacity(), 0u);
}

struct SetLengthCase {
  const char* name;
  std::string start;  // initial content, taken with SetLength (capacity = size + 20)
  uint32_t n;
  int result;
  uint32_t length;
  uint32_t capacity;
};

TEST(BinaryDataTest, SetLength) {
  const SetLengthCase cases[] = {
      {"grow from nothing", "", 5, 1, 5, 25},
      {"shrink keeps the capacity", "abcde", 3, 1, 3, 25},
      {"grow within the capacity", "abc", 23, 1, 23, 23},
      {"grow past the capacity", "abc", 24, 1, 24, 44},
      {"too long", "abc", 0xFFFFFFECu, 0, 3, 23},
      {"largest value", "abc", 0xFFFFFFFFu, 0, 3, 23},
  };
  for (const SetLengthCase& c : cases) {
    SCOPED_TRACE(c.name);
    BinaryData b;
    if (!c.start.empty()) b.Assign(c.start.data(), static_cast<uint32_t>(c.start.size()));
    EXPECT_EQ(b.SetLength(c.n), c.result);
    EXPECT_EQ(b.Length(), c.length);
    EXPECT_EQ(b.Capacity(), c.capacity);
    if (!c.start.empty()) {
      // Growth copies the old block and shrinking changes no byte: the start survives either way.
      EXPECT_EQ(std::memcmp(b.Data(), c.start.data(), std::min<size_t>(c.start.size(), c.length)), 0);
    }
  }
}

TEST(BinaryDataTest, ShrinkingKeepsTheBytesPastTheLength) {
  BinaryData b;
  ASSERT_EQ(b.SetLength(5), 1);
  std::memcpy(b.Data(), "12345", 5);
  ASSERT_EQ(b.SetLength(3), 1);
  EXPECT_EQ(b.Capacity(), 25u);
  EXPECT_EQ(b.Data()[3], '4');
  EXPECT_EQ(b.Data()[4], '5');
}

TEST(BinaryDataTest, SetLengthZeroWipesAndKeepsTheBlock) {
  BinaryData b("\x07\x08\x09", 3);
  const uint8_t* block = b.Data();
  EXPECT_EQ(b.SetLength(0), 1);
  EXPECT_EQ(b.Length(), 0u);
  EXPECT_EQ(b.Capacity(), 23u);
  EXPECT_EQ(b.Data(), block);
  EXPECT_TRUE(BlockIsZero(b));
}

TEST(BinaryDataTest, SetCapacity) {
  BinaryData reserved;
  EXPECT_EQ(reserved.SetCapacity(10), 1);
  EXPECT_EQ(reserved.Capacity(), 30u);
  EXPECT_EQ(reserved.Length(), 0u);

  BinaryData same("abcdef");
  const uint8_t* block = same.Data();
  EXPECT_EQ(same.SetCapacity(7), 1);  // 7 + 20 is the capacity already
  EXPECT_EQ(same.Data(), block);

  BinaryData grown("abc");
  EXPECT_EQ(grown.SetCapacity(100), 1);
  EXPECT_EQ(grown.Capacity(), 120u);
  EXPECT_EQ(Content(grown), "abc");

  BinaryData freed("abc");
  EXPECT_EQ(freed.SetCapacity(0), 1);
  EXPECT_EQ(freed.Data(), nullptr);
  EXPECT_EQ(freed.Length(), 0u);
  EXPECT_EQ(freed.Capacity(), 0u);

  BinaryData refused("abc");
  EXPECT_EQ(refused.SetCapacity(0xFFFFFFECu), 0);
  EXPECT_EQ(Content(refused), "abc");
  EXPECT_EQ(refused.Capacity(), 24u);

  // A reservation below the length keeps what fits and never leaves a length beyond the block.
  BinaryData shrunk("abcdefghijklmnopqrstuvwxyz0123456789");
  EXPECT_EQ(shrunk.SetCapacity(4), 1);
  EXPECT_EQ(shrunk.Capacity(), 24u);
  EXPECT_EQ(Content(shrunk), "abcd");
}

TEST(BinaryDataTest, ReserveGrowsByDoublingAndKeepsTheContent) {
  BinaryData b("abc");  // capacity 24
  const uint8_t* block = b.Data();
  EXPECT_EQ(b.Reserve(4), 1);  // 4 + 20 fits already
  EXPECT_EQ(b.Data(), block);
  EXPECT_EQ(b.Capacity(), 24u);
  EXPECT_EQ(b.Reserve(10), 1);  // twice the block is more than asked for
  EXPECT_EQ(b.Capacity(), 68u);
  EXPECT_EQ(Content(b), "abc");
  EXPECT_EQ(b.Data()[3], 0);      // the terminator after the content travels with the block
  EXPECT_EQ(b.Reserve(1000), 1);  // more than twice: what is asked for
  EXPECT_EQ(b.Capacity(), 1020u);
  EXPECT_EQ(b.Reserve(1500, 1200), 0);  // above most: refused, nothing changed
  EXPECT_EQ(b.Capacity(), 1020u);
  EXPECT_EQ(b.Reserve(1100, 1200), 1);  // twice the block, cut to most
  EXPECT_EQ(b.Capacity(), 1220u);
  EXPECT_EQ(Content(b), "abc");
  EXPECT_EQ(b.Reserve(0xFFFFFFECu), 0);

  BinaryData empty;
  EXPECT_EQ(empty.Reserve(0), 1);  // a block of the slack alone
  EXPECT_EQ(empty.Capacity(), 21u);
  EXPECT_EQ(empty.Length(), 0u);
}

TEST(BinaryDataTest, AppendingLineByLineAfterReserveMovesTheBlockAFewTimes) {
  // A value of 100,000 lines: with room reserved ahead, the block moves about log2 of the size
  // times, where growing by the slack alone moves it once a line.
  const std::string line = " AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\r\n";
  BinaryData text;
  int moves = 0;
  const uint8_t* block = nullptr;
  for (int i = 0; i < 100000; ++i) {
    ASSERT_EQ(text.Reserve(uint64_t{text.Length()} + line.size()), 1);
    text.Append(line.c_str());
    if (text.Data() != block) ++moves;
    block = text.Data();
  }
  EXPECT_EQ(text.Length(), 100000 * line.size());
  EXPECT_EQ(Content(text).substr(67 * 99999), line);
  EXPECT_LE(moves, 24);
}

TEST(BinaryDataTest, ReserveFallsBackToTheSizeAskedForWhenDoublingFails) {
  heap_probe::Scope probe;
  BinaryData b("abc");
  heap_probe::FailNothrowAllocation(0);  // the doubled block, 48 + 20
  EXPECT_EQ(b.Reserve(30), 1);
  heap_probe::StopFailing();
  EXPECT_EQ(b.Capacity(), 50u);
  EXPECT_EQ(Content(b), "abc");
}

TEST(BinaryDataTest, AdoptAndCStr) {
  BinaryData b("old");
  EXPECT_EQ(b.Adopt(NewFilledBlock("12345678"), 8), 1);
  EXPECT_EQ(b.Length(), 8u);
  EXPECT_EQ(b.Capacity(), 8u);
  char* text = b.CStr();
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(b.Capacity(), 29u);  // grown to length + 1 + 20 for the terminator
  EXPECT_STREQ(text, "12345678");
  EXPECT_EQ(b.Length(), 8u);

  BinaryData none;
  EXPECT_EQ(none.CStr(), nullptr);
  EXPECT_EQ(none.Adopt(nullptr, 4), 1);
  EXPECT_EQ(none.Capacity(), 0u);
}

TEST(BinaryDataTest, AssignAndAppend) {
  BinaryData b("abc");
  b.Assign("xy", 2);
  EXPECT_EQ(Content(b), "xy");
  b.Assign(nullptr, 2);
  EXPECT_EQ(b.Length(), 0u);
  EXPECT_EQ(b.Capacity(), 24u);
  EXPECT_TRUE(BlockIsZero(b));

  BinaryData joined("ab");
  joined.Append(BinaryData("\x00\x01", 2)).AppendByte('z').Append("text");
  EXPECT_EQ(Content(joined), std::string("ab\x00\x01ztext", 9));
  EXPECT_EQ(joined.Data()[joined.Length()], 0);  // a text append leaves a zero after the content
  joined.Append(static_cast<const char*>(nullptr));
  EXPECT_EQ(joined.Length(), 9u);

  BinaryData twice("abc");
  twice.Append(twice);
  EXPECT_EQ(Content(twice), "abcabc");
}

TEST(BinaryDataTest, AppendBytes) {
  BinaryData b("ab");
  EXPECT_EQ(b.AppendBytes(nullptr, 3), 0);
  EXPECT_EQ(b.AppendBytes("cd", 0), 0);
  EXPECT_EQ(Content(b), "ab");
  EXPECT_EQ(b.AppendBytes("cd", 2), 1);
  EXPECT_EQ(Content(b), "abcd");
}

TEST(BinaryDataTest, Reverse) {
  const std::pair<std::string, std::string> cases[] = {
      {"\x01\x02\x03\x04", "\x04\x03\x02\x01"}, {"\x01\x02\x03", "\x03\x02\x01"}, {"\x09", "\x09"}, {"", ""}};
  for (const auto& [in, out] : cases) {
    BinaryData b(in.data(), static_cast<uint32_t>(in.size()));
    b.Reverse();
    EXPECT_EQ(Content(b), out);
  }
}

TEST(BinaryDataTest, DropFront) {
  const struct {
    uint32_t n;
    std::string rest;
  } cases[] = {{0, "abcdef"}, {2, "cdef"}, {5, "f"}, {6, ""}, {9, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    BinaryData b("abcdef");
    b.DropFront(c.n);
    EXPECT_EQ(Content(b), c.rest);
    EXPECT_EQ(b.Capacity(), 27u);
    if (c.rest.empty()) {
      EXPECT_TRUE(BlockIsZero(b));
    }
  }
}

TEST(BinaryDataTest, WipeKeepsTheLength) {
  BinaryData b("secret");
  b.Wipe();
  EXPECT_EQ(b.Length(), 6u);
  EXPECT_TRUE(BlockIsZero(b));
}

TEST(BinaryDataTest, CopyRange) {
  BinaryData digits("0123456789");
  BinaryData out("previous");
  out.CopyRange(digits, 2, 3);
  EXPECT_EQ(Content(out), "234");
  EXPECT_EQ(out.Capacity(), 23u);
  for (uint32_t i = 3; i < out.Capacity(); ++i) EXPECT_EQ(out.Data()[i], 0) << i;

  BinaryData five("abcde");
  for (uint32_t pos : {0u, 3u, 100u}) {
    BinaryData whole;
    whole.CopyRange(five, pos, 8);
    EXPECT_EQ(Content(whole), "abcde");
    EXPECT_EQ(whole.Capacity(), five.Capacity());
    for (uint32_t i = 5; i < whole.Capacity(); ++i) EXPECT_EQ(whole.Data()[i], 0) << i;
  }

  // A range reaching past the content (callers never ask for one) yields only the bytes that exist.
  BinaryData tail;
  tail.CopyRange(digits, 8, 5);
  EXPECT_EQ(Content(tail), "89");
  tail.CopyRange(digits, 12, 5);
  EXPECT_EQ(tail.Length(), 0u);

  BinaryData self("0123456789");
  self.CopyRange(self, 4, 2);
  EXPECT_EQ(Content(self), "45");
}

TEST(BinaryDataTest, CopyUpToAndThroughLast) {
  BinaryData path("a/b");
  char* first = path.CopyUpTo('/', 0);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first, "a");
  delete[] first;
  EXPECT_EQ(path.CopyUpTo('/', 2), nullptr);
  EXPECT_EQ(path.CopyUpTo('/', 4), nullptr);  // start past the length
  char* to_end = path.CopyUpTo('\0', 2);      // the terminator just past the content counts
  ASSERT_NE(to_end, nullptr);
  EXPECT_STREQ(to_end, "b");
  delete[] to_end;
  EXPECT_EQ(BinaryData().CopyUpTo('/', 0), nullptr);

  // Without a byte past the content, the search stops at the end of the block.
  BinaryData adopted;
  adopted.Adopt(NewFilledBlock("xy"), 2);
  EXPECT_EQ(adopted.CopyUpTo('\0', 0), nullptr);

  BinaryData folder("D:\\x\\y");
  char* part = folder.CopyThroughLast('\\');
  ASSERT_NE(part, nullptr);
  EXPECT_STREQ(part, "D:\\x\\");
  delete[] part;
  EXPECT_EQ(BinaryData("\\a").CopyThroughLast('\\'), nullptr);  // position 0 is never examined
  EXPECT_EQ(BinaryData("abc").CopyThroughLast('/'), nullptr);
  EXPECT_EQ(BinaryData().CopyThroughLast('/'), nullptr);
}

TEST(BinaryDataTest, CopiesTakeTheWholeBlock) {
  BinaryData two("\x01\x02", 2);
  two.CStr();
  BinaryData copy(two);
  EXPECT_EQ(copy.Length(), 2u);
  EXPECT_EQ(copy.Capacity(), two.Capacity());
  EXPECT_EQ(copy.Data()[2], 0);
  EXPECT_NE(copy.Data(), two.Data());

  BinaryData assigned("something longer");
  assigned = two;
  EXPECT_EQ(Content(assigned), "\x01\x02");
  EXPECT_EQ(assigned.Capacity(), 22u);
  assigned = assigned;
  EXPECT_EQ(Content(assigned), "\x01\x02");
  assigned = BinaryData();
  EXPECT_EQ(assigned.Data(), nullptr);

  ArcBinaryData arc(two);
  EXPECT_EQ(Content(arc), "\x01\x02");
  BinaryData* base = new ArcBinaryData(arc);
  EXPECT_EQ(Content(*base), "\x01\x02");
  delete base;
}

// Every way a buffer gives a block back must zero it first.
TEST(BinaryDataTest, EveryReleasedBlockIsWiped) {
  heap_probe::Scope probe;
  {
    // The probe itself sees a block that is freed as it is.
    uint8_t* raw = new (std::nothrow) uint8_t[4]{1, 2, 3, 4};
    delete[] raw;
    ASSERT_EQ(heap_probe::gFreed, 1);
    ASSERT_EQ(heap_probe::gFreedDirty, 1);
  }
  heap_probe::Watch();
  {
    BinaryData grown("secret key");
    grown.SetLength(100);  // growth releases the first block
    BinaryData reserved("secret key");
    reserved.SetCapacity(50);  // reallocation releases the first block
    reserved.SetCapacity(0);   // and this the second
    BinaryData assigned("secret key");
    assigned = BinaryData("other secret");  // the old block and the temporary's
    BinaryData adopting("secret key");
    adopting.Adopt(new uint8_t[3]{9, 9, 9}, 3);
    BinaryData* arc = new ArcBinaryData("secret");
    delete arc;
    BinaryData range("secret key");
    range.CopyRange(range, 0, 6);
    BinaryData reserving("secret key");
    reserving.Reserve(100);  // the move to a larger block releases the first
    std::vector<BinaryData> many(3, BinaryData("secret"));
  }
  const int freed = heap_probe::gFreed;
  const int dirty = heap_probe::gFreedDirty;
  const int live = heap_probe::gLive;
  heap_probe::StopWatching();  // before a failure message allocates
  EXPECT_GE(freed, 18);
  EXPECT_EQ(dirty, 0);
  EXPECT_EQ(live, 0);
}

TEST(BinaryDataTest, StorageFailuresLeaveTheBufferAsItWas) {
  heap_probe::Scope probe;
  BinaryData b("abc");
  const uint8_t* block = b.Data();
  const struct {
    const char* name;
    int after;  // allocations let through before the failing one
    void (*grow)(BinaryData&);
  } growths[] = {
      {"SetLength", 0, [](BinaryData& x) { EXPECT_EQ(x.SetLength(100), 0); }},
      {"SetCapacity", 0, [](BinaryData& x) { EXPECT_EQ(x.SetCapacity(100), 0); }},
      {"Append buffer", 1, [](BinaryData& x) { x.Append(BinaryData("a buffer that does not fit")); }},
      {"Append text", 0, [](BinaryData& x) { x.Append("a text that does not fit in the block"); }},
  };
  for (const auto& g : growths) {
    SCOPED_TRACE(g.name);
    heap_probe::FailNothrowAllocation(g.after);
    g.grow(b);
    heap_probe::StopFailing();
    EXPECT_EQ(Content(b), "abc");
    EXPECT_EQ(b.Data(), block);
    EXPECT_EQ(b.Capacity(), 24u);
  }

  BinaryData full;
  full.Adopt(NewFilledBlock("1234"), 4);
  heap_probe::FailNothrowAllocation(0);
  full.AppendByte('5');
  EXPECT_EQ(Content(full), "1234");
  // CStr cannot terminate a full block that it cannot grow.
  heap_probe::FailNothrowAllocation(0);
  EXPECT_EQ(full.CStr(), nullptr);
  EXPECT_EQ(full.Capacity(), 4u);

  // AppendBytes alone gives the content up when it cannot grow.
  heap_probe::FailNothrowAllocation(0);
  EXPECT_EQ(b.AppendBytes("a block that does not fit", 25), 0);
  EXPECT_EQ(b.Length(), 0u);
  EXPECT_EQ(b.Capacity(), 24u);

  // The constructors leave the buffer empty.
  BinaryData source("abc");
  heap_probe::FailNothrowAllocation(0);
  BinaryData copy(source);
  heap_probe::FailNothrowAllocation(0);
  BinaryData text("abc");
  heap_probe::FailNothrowAllocation(0);
  BinaryData bytes("abc", 3);
  heap_probe::StopFailing();
  for (const BinaryData* x : {&copy, &text, &bytes}) {
    EXPECT_EQ(x->Data(), nullptr);
    EXPECT_EQ(x->Length(), 0u);
    EXPECT_EQ(x->Capacity(), 0u);
  }
}

TEST(BinaryDataTest, CopyFailuresLogMemoryExhaustion) {
  heap_probe::Scope probe;
  BinaryData digits("0123456789");
  const struct {
    const char* name;
    int after;         // allocations let through before the failing one
    std::string left;  // what the target then holds
  } range_cases[] = {
      {"temporary", 0, "previous"},
      {"range block", 1, ""},
  };
  for (const auto& c : range_cases) {
    SCOPED_TRACE(c.name);
    BinaryData out("previous");
    KVLogCapture log;
    SetLastError(0);
    heap_probe::FailNothrowAllocation(c.after);
    out.CopyRange(digits, 2, 3);
    heap_probe::StopFailing();
    EXPECT_EQ(Content(out), c.left);
    EXPECT_EQ(log.Count(kMsgNoMemory, KVLOG_ERROR), 1u);
    EXPECT_EQ(GetLastError(), KVARCHIVE_E_NO_MEMORY);
  }

  BinaryData path("D:\\x\\y");
  for (int which = 0; which < 2; ++which) {
    KVLogCapture log;
    SetLastError(0);
    heap_probe::FailNothrowAllocation(0);
    char* part = which == 0 ? path.CopyUpTo('\\', 0) : path.CopyThroughLast('\\');
    EXPECT_EQ(part, nullptr);
    EXPECT_EQ(log.Count(kMsgNoMemory, KVLOG_ERROR), 1u);
    EXPECT_EQ(GetLastError(), KVARCHIVE_E_NO_MEMORY);
  }
}

}  // namespace
}  // namespace kv
