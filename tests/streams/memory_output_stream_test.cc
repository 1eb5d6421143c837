// MemoryOutputStream: what a chain's last stage keeps in memory, and the most it takes.
#include <string>

#include "base/win.h"
#include "stream_test_support.h"
#include "streams/memory_output_stream.h"

namespace kv::test {
namespace {

// Checks how a memory stage grows beyond its first room and where it stops. Both tests write small
// pieces and compare the content through Kept, which copies by length, so zero bytes would not cut
// the comparison short.
std::string Kept(const MemoryOutputStream& stream) {
  const BinaryData& bytes = stream.Bytes();
  return std::string(reinterpret_cast<const char*>(bytes.Data()), bytes.Length());
}

TEST(MemoryOutputStream, KeepsEveryWriteInOrderPastTheRoomItWasGiven) {
  // Room for 4 bytes is already too little for the first piece, "piece 0;", of 8. All 300 pieces
  // come to 2890 bytes, well below the 1 MiB limit.
  Ref<MemoryOutputStream> stream(new MemoryOutputStream(4, 1u << 20));
  std::string expected;
  for (int i = 0; i < 300; ++i) {
    std::string piece = "piece " + std::to_string(i) + ";";
    uint32_t consumed = 0;
    int done = 0;
    ASSERT_EQ(stream->Write(reinterpret_cast<uint8_t*>(piece.data()), static_cast<uint32_t>(piece.size()), i == 299,
                            &consumed, &done),
              0u);
    EXPECT_EQ(consumed, piece.size());
    EXPECT_EQ(done, 1);
    expected += piece;
  }
  EXPECT_EQ(Kept(*stream.get()), expected);
  EXPECT_EQ(stream->Total(), expected.size());
  // An empty write, final or not, changes nothing.
  EXPECT_EQ(stream->Write(nullptr, 0, 1, nullptr, nullptr), 0u);
  EXPECT_EQ(stream->Total(), expected.size());
}

TEST(MemoryOutputStream, RefusesBytesPastTheMostItTakesAndKeepsWhatItHad) {
  LogCapture log;
  Ref<MemoryOutputStream> stream(new MemoryOutputStream(0, 10));
  std::string six = "abcdef";
  EXPECT_EQ(stream->Write(reinterpret_cast<uint8_t*>(six.data()), 6, 0, nullptr, nullptr), 0u);
  // 6 + 5 = 11 is over the limit of 10, and the write is refused whole, not cut to 4 bytes.
  EXPECT_EQ(stream->Write(reinterpret_cast<uint8_t*>(six.data()), 5, 0, nullptr, nullptr),
            static_cast<uint32_t>(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_TRUE(log.HasError(55));
  EXPECT_EQ(Kept(*stream.get()), "abcdef");
  // 6 + 4 = 10 just fits, so the limit is inclusive and a refusal does not block later writes.
  EXPECT_EQ(stream->Write(reinterpret_cast<uint8_t*>(six.data()), 4, 1, nullptr, nullptr), 0u);
  EXPECT_EQ(Kept(*stream.get()), "abcdefabcd");
}

}  // namespace
}  // namespace kv::test
