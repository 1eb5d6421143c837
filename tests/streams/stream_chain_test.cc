// The chain builder the encoder and the streaming decoder share: what it hands out writes through
// every stage to the tail, and each reference it took is given back exactly once.
#include "streams/stream_chain.h"

#include <gtest/gtest.h>

#include <new>
#include <string>

#include "streams/crc_output_stream.h"

namespace kv::test {
namespace {

// The tail of a test chain: keeps what reaches it and says when it is destroyed.
class RecordingStream : public OutputStream {
 public:
  uint32_t Write(uint8_t* data, uint32_t length, uint32_t, uint32_t* consumed, int* done) override {
    received.append(reinterpret_cast<const char*>(data), length);
    if (consumed != nullptr) *consumed = length;
    if (done != nullptr) *done = 1;
    return 0;
  }
  std::string All() const { return received; }

  std::string received;
  bool* destroyed = nullptr;

 protected:
  ~RecordingStream() override {
    if (destroyed != nullptr) *destroyed = true;
  }
};

TEST(StreamChainTest, TakenHeadWritesThroughEveryStageAndHoldsTheTailUntilReleased) {
  bool tailGone = false;
  auto* tail = new RecordingStream();
  tail->destroyed = &tailGone;
  uint32_t inner = 0;
  uint32_t outer = 0;
  OutputStream* head = nullptr;
  {
    StreamChain chain(tail);
    ASSERT_TRUE(chain.Push(new (std::nothrow) CrcOutputStream(chain.top(), &inner)));
    ASSERT_TRUE(chain.Push(new (std::nothrow) CrcOutputStream(chain.top(), &outer)));
    head = chain.Take();
  }
  tail->Release();  // the caller's own reference
  EXPECT_FALSE(tailGone);
  std::string text = "through the chain";
  ASSERT_EQ(0u, head->Write(reinterpret_cast<uint8_t*>(text.data()), static_cast<uint32_t>(text.size()), 1, nullptr,
                            nullptr));
  EXPECT_EQ("through the chain", tail->All());
  EXPECT_NE(0u, inner);
  EXPECT_EQ(inner, outer);
  head->Release();
  EXPECT_TRUE(tailGone);
}

TEST(StreamChainTest, NothingPushedHandsOutAReferenceOfItsOwnToTheTail) {
  bool tailGone = false;
  auto* tail = new RecordingStream();
  tail->destroyed = &tailGone;
  OutputStream* head = nullptr;
  {
    StreamChain chain(tail);
    head = chain.Take();
  }
  EXPECT_EQ(tail, head);
  tail->Release();
  EXPECT_FALSE(tailGone);
  head->Release();
  EXPECT_TRUE(tailGone);
}

TEST(StreamChainTest, AFailedPushLeavesTheBuilderToReleaseWhatItBuilt) {
  bool tailGone = false;
  auto* tail = new RecordingStream();
  tail->destroyed = &tailGone;
  uint32_t crc = 0;
  {
    StreamChain chain(tail);
    ASSERT_TRUE(chain.Push(new (std::nothrow) CrcOutputStream(chain.top(), &crc)));
    EXPECT_FALSE(chain.Push(nullptr));
  }
  // The stage built on the tail is gone with the builder; the caller's reference still holds it.
  EXPECT_FALSE(tailGone);
  tail->Release();
  EXPECT_TRUE(tailGone);
}

}  // namespace
}  // namespace kv::test
