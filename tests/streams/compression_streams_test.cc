// CompressionContext, DataCompressOutputStream and DataExpandOutputStream: zlib streams checked
// with zlib's own one-shot functions, the write contract, limits and failures.
#include <zlib.h>

#include "kvarchiv/kvarchiv_codes.h"
#include "base/win.h"
#include "stream_test_support.h"
#include "streams/compression_context.h"
#include "streams/data_compress_output_stream.h"
#include "streams/data_expand_output_stream.h"

namespace kv::test {
namespace {

// zlib's own decompression of a whole stream; empty when it is not one complete stream.
std::string Inflate(const std::string& stream, size_t expected_size) {
  // One byte more than expected lets a byte too many show up in the result, and keeps the buffer
  // from being empty when 0 bytes are expected.
  std::string out(expected_size + 1, '\0');
  uLongf size = out.size();
  // Still longer output makes uncompress fail for lack of room, so it comes back as the marker
  // text, not cut short.
  if (uncompress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(stream.data()),
                 stream.size()) != Z_OK)
    return "(not a zlib stream)";
  out.resize(size);
  return out;
}

// zlib's own compression at level 3.
std::string Deflate(const std::string& data) {
  std::string out(compressBound(data.size()), '\0');
  uLongf size = out.size();
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                      data.size(), 3),
            Z_OK);
  out.resize(size);
  return out;
}

struct Chain {
  RecordingStream* sink = new RecordingStream();
  Ref<RecordingStream> keep{sink};
};

uint32_t WriteAll(OutputStream* stage, std::string data, uint32_t final) {
  return stage->Write(Bytes(data), static_cast<uint32_t>(data.size()), final, nullptr, nullptr);
}

// An empty zlib stream still has 2 bytes of header, 2 of an empty last block and 4 of checksum,
// which makes 8. consumed starts at 7 to show that this stage sets the count instead of adding to
// it, unlike the cipher stages.
TEST(DataCompressOutputStream, NothingGivesTheEightByteStreamInOneFinalWrite) {
  Chain chain;
  Ref<OutputStream> stage(new DataCompressOutputStream(chain.sink));
  uint32_t consumed = 7;
  int done = 0;
  uint8_t none = 0;
  ASSERT_EQ(stage->Write(&none, 0, 1, &consumed, &done), 0u);
  ASSERT_EQ(chain.sink->calls.size(), 1u);
  EXPECT_EQ(chain.sink->calls[0].bytes.size(), 8u);
  EXPECT_EQ(chain.sink->calls[0].final, 1u);
  EXPECT_EQ(Inflate(chain.sink->All(), 0), "");
  EXPECT_EQ(consumed, 0u);
  EXPECT_EQ(done, 1);
}

// Equal bytes need more than level 3: window, memory level and strategy must match the defaults
// compress2 uses, and the stage must not flush between writes, since a flush puts extra block ends
// into the stream.
TEST(DataCompressOutputStream, ProducesTheStreamZlibProducesAtLevel3) {
  for (size_t size : {1, 100, 8192, 70000, 1 << 20}) {
    for (bool compressible : {true, false}) {
      SCOPED_TRACE(testing::Message() << size << (compressible ? " compressible" : " random"));
      const std::string data = compressible ? CompressibleBytes(size, 1) : RandomBytes(size, 1);
      Chain chain;
      Ref<OutputStream> stage(new DataCompressOutputStream(chain.sink));
      ASSERT_EQ(FeedAsEncoder(stage.get(), data, kUnevenPieces), 0u);
      EXPECT_TRUE(Inflate(chain.sink->All(), size) == data);
      EXPECT_TRUE(chain.sink->All() == Deflate(data));
      EXPECT_EQ(chain.sink->Finals(), 1);
      EXPECT_NE(chain.sink->calls.back().final, 0u);
    }
  }
}

// zlib keeps input in its own buffers until it has a block to write, so consumed and done speak of
// bytes taken in, not of bytes passed on. The empty final write brings out the rest.
TEST(DataCompressOutputStream, AWriteMayPassNothingOn) {
  Chain chain;
  Ref<OutputStream> stage(new DataCompressOutputStream(chain.sink));
  uint32_t consumed = 0;
  int done = 0;
  std::string data = CompressibleBytes(1000, 2);
  ASSERT_EQ(stage->Write(Bytes(data), 1000, 0, &consumed, &done), 0u);
  EXPECT_EQ(consumed, 1000u);
  EXPECT_EQ(done, 1);
  EXPECT_LE(chain.sink->All().size(), 2u) << "nothing but the zlib header so far";
  ASSERT_EQ(WriteAll(stage.get(), "", 1), 0u);
  EXPECT_EQ(Inflate(chain.sink->All(), 1000), data);
}

TEST(CompressionStages, RefuseWritesOf65536BytesOrMore) {
  struct Case {
    const char* name;
    bool expand;
    size_t size;
    uint32_t status;
  } cases[] = {
      {"compress 65535", false, 65535, 0},
      {"compress 65536", false, 65536, KVARCHIVE_E_COMPRESS_CHUNK},
      {"expand 65535", true, 65535, 0},
      {"expand 65536", true, 65536, KVARCHIVE_E_COMPRESS_CHUNK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Chain chain;
    Ref<OutputStream> stage(c.expand ? static_cast<OutputStream*>(new DataExpandOutputStream(chain.sink))
                                     : new DataCompressOutputStream(chain.sink));
    // For the expanding stage a stored (uncompressed) deflate stream keeps every byte valid input.
    std::string data = RandomBytes(c.size, 3);
    if (c.expand) {
      // At level 0 the stream is longer than its data by headers and checksum, so cutting it to
      // c.size gives exactly that many bytes and leaves the stream unfinished. The extra 100 in
      // the bound makes room for that overhead.
      std::string stream(compressBound(c.size + 100), '\0');
      uLongf n = stream.size();
      ASSERT_EQ(compress2(Bytes(stream), &n, Bytes(data), c.size + 0, 0), Z_OK);
      data = stream.substr(0, c.size);
    }
    LogCapture log;
    SetLastError(0);
    EXPECT_EQ(WriteAll(stage.get(), data, 0), c.status);
    if (c.status != 0) {
      EXPECT_EQ(GetLastError(), c.status);
      EXPECT_TRUE(log.HasError(81));
      // Message 81 comes from both stages; 24 joins it only when expanding, and is the one
      // InflateChunk logs for 65536 pending bytes in InflateChunkFailures.
      EXPECT_EQ(log.HasError(24), c.expand);
    } else {
      EXPECT_TRUE(log.entries.empty());
    }
  }
}

// Once ended, the stream cannot take more data. The refusal uses the code and message of a bad
// chunk, and the log capture starts after the good first write so that it sees only the second.
TEST(DataCompressOutputStream, RefusesBytesAfterTheFinalWrite) {
  Chain chain;
  Ref<OutputStream> stage(new DataCompressOutputStream(chain.sink));
  ASSERT_EQ(WriteAll(stage.get(), "abc", 1), 0u);
  LogCapture log;
  EXPECT_EQ(WriteAll(stage.get(), "more", 0), KVARCHIVE_E_COMPRESS_CHUNK);
  EXPECT_TRUE(log.HasError(81));
}

TEST(DataExpandOutputStream, GathersSmallWritesBeforeInflating) {
  // Random data hardly compresses, so the stream is longer than the 4098 bytes the test needs to
  // pass the threshold.
  const std::string data = RandomBytes(9000, 4);
  const std::string stream = Deflate(data);
  Chain chain;
  Ref<OutputStream> stage(new DataExpandOutputStream(chain.sink));
  size_t pos = 0;
  int done = 0;
  // Stops after 1365 writes of 3, that is 4095 bytes, one short of 4096. The next 3 make 4098 and
  // set off the first inflate.
  for (; pos + 3 <= 4095; pos += 3) {
    uint32_t consumed = 0;
    std::string piece = stream.substr(pos, 3);
    ASSERT_EQ(stage->Write(Bytes(piece), 3, 0, &consumed, &done), 0u);
    EXPECT_EQ(consumed, 3u);
  }
  EXPECT_TRUE(chain.sink->calls.empty()) << "nothing passes before 4096 bytes are at hand";
  EXPECT_EQ(done, 0) << "collected writes are not done";
  ASSERT_EQ(WriteAll(stage.get(), stream.substr(pos, 3), 0), 0u);
  pos += 3;
  ASSERT_EQ(chain.sink->calls.size(), 1u) << "the 4098 gathered bytes are inflated in one call";
  EXPECT_EQ(chain.sink->calls[0].final, 0u);
  ASSERT_EQ(WriteAll(stage.get(), stream.substr(pos), 1), 0u);
  EXPECT_TRUE(chain.sink->All() == data);
  EXPECT_NE(chain.sink->calls.back().final, 0u);
}

TEST(DataExpandOutputStream, RestoresStreamsFedInAnyPieces) {
  // The sets work around the 4096 byte threshold: 1023 and 1 reach it exactly after four pairs,
  // 4095 stays one below it, 4097 passes it in a single write, and 1 and 3 creep up to it.
  const std::vector<size_t> pieces_sets[] = {{1}, {3}, {1023, 1}, {4095, 4097, 5}, {32768}, kUnevenPieces};
  for (size_t size : {0, 1, 4096, 100000, 1 << 20}) {
    for (const auto& pieces : pieces_sets) {
      SCOPED_TRACE(testing::Message() << size << " bytes in pieces of " << pieces[0] << "...");
      const std::string data = CompressibleBytes(size, 5);
      Chain chain;
      Ref<OutputStream> stage(new DataExpandOutputStream(chain.sink));
      ASSERT_EQ(FeedAsDecoder(stage.get(), Deflate(data), pieces), 0u);
      EXPECT_TRUE(chain.sink->All() == data);
      EXPECT_EQ(chain.sink->Finals(), 1);
    }
  }
}

TEST(DataExpandOutputStream, AnEmptyBodyIsNotFinishedAsAStream) {
  // An empty file's body carries no zlib stream; the final write succeeds and passes the end on.
  Chain chain;
  Ref<OutputStream> stage(new DataExpandOutputStream(chain.sink));
  LogCapture log;
  int done = 0;
  uint8_t none = 0;
  // No byte has come in, so there is no stream to finish. Two header bytes are enough to change
  // that: "only the header" in FailsOnDamagedStreams fails at the same empty final write.
  EXPECT_EQ(stage->Write(&none, 0, 1, nullptr, &done), 0u);
  EXPECT_EQ(done, 1);
  ASSERT_EQ(chain.sink->calls.size(), 1u);
  EXPECT_EQ(chain.sink->calls[0].bytes, "");
  EXPECT_EQ(chain.sink->calls[0].final, 1u);
  EXPECT_TRUE(log.entries.empty());
}

TEST(DataExpandOutputStream, FailsOnDamagedStreams) {
  const std::string data = CompressibleBytes(50000, 6);
  const std::string stream = Deflate(data);
  std::string damaged = stream;
  // Bytes 0 and 1 are the zlib header, so byte 2 opens the first block. Bits 1 and 2 hold the
  // block type, and with both set it is 3, which deflate reserves.
  damaged[2] = static_cast<char>(0xFF);  // an invalid block type
  struct Case {
    const char* name;
    std::vector<std::string> writes;  // the last one carries final
    uint32_t status;
    unsigned message;
  } cases[] = {
      {"last bytes missing", {stream.substr(0, stream.size() - 5), ""}, KVARCHIVE_E_COMPRESS_FINISH, 82},
      {"only the header", {stream.substr(0, 2), ""}, KVARCHIVE_E_COMPRESS_FINISH, 82},
      {"bytes after the end, same write", {stream + "xyz", ""}, KVARCHIVE_E_COMPRESS_FINISH, 82},
      {"bytes after the end, later write", {stream, "x"}, KVARCHIVE_E_COMPRESS_FINISH, 82},
      {"bytes after the end, final write", {stream, std::string(5000, 'x')}, KVARCHIVE_E_COMPRESS_FINISH, 82},
      {"a damaged block", {damaged, ""}, KVARCHIVE_E_COMPRESS_CHUNK, 81},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Chain chain;
    Ref<OutputStream> stage(new DataExpandOutputStream(chain.sink));
    LogCapture log;
    uint32_t status = 0;
    // Stops at the first failure, so status and the last error belong to the same write. Surplus
    // bytes count as a failed finish whether they come with the stream, after it or in a final
    // write of 5000.
    for (size_t i = 0; i < c.writes.size() && status == 0; ++i)
      status = WriteAll(stage.get(), c.writes[i], i + 1 == c.writes.size());
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(GetLastError(), c.status);
    EXPECT_TRUE(log.HasError(c.message));
    // Restored bytes may already be downstream, but without a final the next stage cannot take
    // them for the whole content.
    EXPECT_EQ(chain.sink->Finals(), 0);
  }
}

// The stage hands back the sink's own code, not one of the KVARCHIVE_E_COMPRESS values, and leaves
// done at 0. One final write for 20000 random bytes is sure to produce output and so reach the
// failing sink.
TEST(CompressionStages, ReturnTheNextStagesFailureUnchanged) {
  const uint32_t kFailure = 0x80070070u;
  for (bool expand : {false, true}) {
    SCOPED_TRACE(expand ? "expand" : "compress");
    Chain chain;
    chain.sink->fail_after = 0;
    chain.sink->fail_with = kFailure;
    Ref<OutputStream> stage(expand ? static_cast<OutputStream*>(new DataExpandOutputStream(chain.sink))
                                   : new DataCompressOutputStream(chain.sink));
    const std::string data = RandomBytes(20000, 7);
    int done = 0;
    std::string input = expand ? Deflate(data) : data;
    EXPECT_EQ(stage->Write(Bytes(input), static_cast<uint32_t>(input.size()), 1, nullptr, &done), kFailure);
    EXPECT_EQ(done, 0);
  }
}

TEST(CompressionStages, ReleaseAnUnfinishedStreamAndTheNextStage) {
  // The sanitizer build's leak checker sees a zlib stream that is not ended.
  for (bool expand : {false, true}) {
    SCOPED_TRACE(expand ? "expand" : "compress");
    bool destroyed = false;
    auto* sink = new RecordingStream();
    sink->destroyed = &destroyed;
    OutputStream* stage =
        expand ? static_cast<OutputStream*>(new DataExpandOutputStream(sink)) : new DataCompressOutputStream(sink);
    // Gives up the test's reference, so the stage holds the last one. Releasing the stage must
    // then bring its own count to 0 and destroy the sink with it.
    sink->Release();
    const std::string data = RandomBytes(30000, 8);
    std::string input = expand ? Deflate(data).substr(0, 20000) : data;
    EXPECT_EQ(WriteAll(stage, input, 0), 0u);
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(stage->Release(), 0u);
    EXPECT_TRUE(destroyed);
  }
}

TEST(CompressionContext, InflatesChunkByChunkThroughThePendingInput) {
  const std::string data = CompressibleBytes(300000, 9);
  const std::string stream = Deflate(data);
  CompressionContext context;
  ASSERT_EQ(context.InitInflate(), 1);
  std::string restored;
  BinaryData output;
  for (size_t pos = 0; pos < stream.size(); pos += 1024) {
    const std::string chunk = stream.substr(pos, 1024);
    ASSERT_EQ(context.InflateChunk(BinaryData(chunk.data(), static_cast<uint32_t>(chunk.size())), output), 1);
    // Each call leaves in output the bytes of that chunk alone, so the caller appends after each
    // one. FinishInflate can add a last part and confirms that the stream is complete.
    restored.append(reinterpret_cast<const char*>(output.Data()), output.Length());
    // A reused output buffer keeps the room it has instead of growing with every chunk.
    EXPECT_LE(output.Capacity(), 1u << 20);
  }
  ASSERT_EQ(context.FinishInflate(output), 1);
  restored.append(reinterpret_cast<const char*>(output.Data()), output.Length());
  EXPECT_EQ(restored, data);
}

// InitDeflate, the chunks and FinishDeflate must come in this order. A chunk may give no output at
// all, since zlib holds data back, and the stream has no valid end until FinishDeflate has
// delivered the rest.
TEST(CompressionContext, DeflatesChunkByChunk) {
  const std::string data = CompressibleBytes(100000, 10);
  CompressionContext context;
  ASSERT_EQ(context.InitDeflate(), 1);
  std::string stream;
  BinaryData output;
  for (size_t pos = 0; pos < data.size(); pos += 8192) {
    const std::string chunk = data.substr(pos, 8192);
    ASSERT_EQ(context.DeflateChunk(BinaryData(chunk.data(), static_cast<uint32_t>(chunk.size())), output), 1);
    stream.append(reinterpret_cast<const char*>(output.Data()), output.Length());
  }
  ASSERT_EQ(context.FinishDeflate(output), 1);
  stream.append(reinterpret_cast<const char*>(output.Data()), output.Length());
  EXPECT_EQ(Inflate(stream, data.size()), data);
}

TEST(CompressionContext, InflateChunkFailures) {
  struct Case {
    const char* name;
    std::vector<size_t> chunks;
    unsigned message;
  } cases[] = {
      {"empty input", {0}, 25},
      {"65536 bytes pending", {65536}, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CompressionContext context;
    ASSERT_EQ(context.InitInflate(), 1);
    LogCapture log;
    SetLastError(0);
    BinaryData output;
    const std::string bytes = RandomBytes(c.chunks[0], 11);
    // The context answers 0 and leaves KVARCHIVE_E_ZLIB as the last error; the expanding stage
    // reports KVARCHIVE_E_COMPRESS_CHUNK to its caller for the same 65536 bytes.
    EXPECT_EQ(context.InflateChunk(BinaryData(bytes.data(), static_cast<uint32_t>(bytes.size())), output), 0);
    EXPECT_EQ(GetLastError(), KVARCHIVE_E_ZLIB);
    EXPECT_TRUE(log.HasError(c.message));
  }
}

TEST(CompressionContext, FinishInflateRefusesBytesAfterTheEnd) {
  const std::string stream = Deflate("content") + "tail";
  CompressionContext context;
  ASSERT_EQ(context.InitInflate(), 1);
  BinaryData output;
  // The chunk itself succeeds: the end of the stream is reached with the 4 bytes of "tail" left
  // over, and it is FinishInflate that objects to them.
  ASSERT_EQ(context.InflateChunk(BinaryData(stream.data(), static_cast<uint32_t>(stream.size())), output), 1);
  SetLastError(0);
  EXPECT_EQ(context.FinishInflate(output), 0);
  EXPECT_EQ(GetLastError(), KVARCHIVE_E_ZLIB);
}

TEST(CompressionContext, EndsAStreamThatIsDestroyedEarly) {
  // Checked by the sanitizer build's leak checker: neither stream is finished.
  BinaryData output;
  const std::string data = RandomBytes(10000, 12);
  {
    // The inner scope runs the destructor while the deflate stream is still open, so the
    // destructor has to end it.
    CompressionContext context;
    ASSERT_EQ(context.InitDeflate(), 1);
    EXPECT_EQ(context.DeflateChunk(BinaryData(data.data(), 10000), output), 1);
  }
  {
    CompressionContext context;
    ASSERT_EQ(context.InitInflate(), 1);
    const std::string stream = Deflate(data).substr(0, 5000);
    EXPECT_EQ(context.InflateBuffer(reinterpret_cast<const uint8_t*>(stream.data()), 5000, output), 1);
    EXPECT_GT(output.Length(), 0u);
  }
  {
    CompressionContext context;
    ASSERT_EQ(context.InitDeflate(), 1);
    // One context holds one stream at a time, so InitInflate has to end the open deflate stream
    // before it takes its place.
    ASSERT_EQ(context.InitInflate(), 1) << "starting again ends the first stream";
  }
}

}  // namespace
}  // namespace kv::test
