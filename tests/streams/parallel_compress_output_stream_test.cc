// ParallelCompressOutputStream: one zlib stream whatever the thread count, that zlib alone
// inflates; the write contract, failures, and a release in the middle of a stream.
#include <zlib.h>

#include <filesystem>

#include "base/win.h"
#include "kvarchiv/kvarchiv_codes.h"
#include "stream_test_support.h"
#include "streams/block_deflater.h"
#include "streams/parallel_compress_output_stream.h"

namespace kv::test {
namespace {

constexpr size_t kBlock = ParallelCompressOutputStream::kBlockSize;

// zlib's own inflate of a whole stream; a marker text when it is not exactly one complete stream.
std::string InflateWithZlib(const std::string& stream) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return "(inflateInit failed)";
  std::string out;
  char buffer[65536];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  z.avail_in = static_cast<uInt>(stream.size());
  int result = Z_OK;
  while (result == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    result = inflate(&z, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - z.avail_out);
  }
  const bool whole = result == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  return whole ? out : "(not one complete zlib stream)";
}

// zlib's own single-stream compression at level 3.
std::string CompressWithZlib(const std::string& data) {
  std::string out(compressBound(data.size()), '\0');
  uLongf size = out.size();
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                      data.size(), 3),
            Z_OK);
  out.resize(size);
  return out;
}

struct Result {
  uint32_t status = 0;
  std::string stream;
  int finals = 0;
};

// Compresses data with the given thread count, fed as the file protection feeds its chain.
Result Compress(const std::string& data, unsigned threads, const std::vector<size_t>& pieces = {65536}) {
  RecordingStream* sink = new RecordingStream();
  Ref<RecordingStream> keep(sink);
  Result result;
  {
    Ref<OutputStream> stage(new ParallelCompressOutputStream(sink, threads));
    if (data.empty()) {
      uint8_t none = 0;
      result.status = stage->Write(&none, 0, 1, nullptr, nullptr);
    } else {
      result.status = FeedAsEncoder(stage.get(), data, pieces);
    }
  }
  result.stream = sink->All();
  result.finals = sink->Finals();
  return result;
}

// A realistic text sample: the C++ sources and documents of this project.
std::string ProjectText() {
  std::string text;
  const std::filesystem::path root = std::filesystem::path(KV_FIXTURES_DIR).parent_path().parent_path();
  for (const char* folder : {"src", "include", "platform", "logging", "tools"}) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root / folder)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) text += ReadFile(file.string());
  }
  return text;
}

TEST(ParallelCompressOutputStream, SameStreamForEveryThreadCountThatZlibInflates) {
  const struct {
    const char* what;
    std::string data;
  } cases[] = {
      {"nothing", ""},
      {"one byte", "x"},
      {"less than a window", CompressibleBytes(1000, 1)},
      {"exactly one block", CompressibleBytes(kBlock, 2)},
      {"one block and a byte", CompressibleBytes(kBlock + 1, 3)},
      {"two blocks exactly", CompressibleBytes(2 * kBlock, 4)},
      {"many blocks", CompressibleBytes(37 * kBlock + 4321, 5)},
      {"incompressible, many blocks", RandomBytes(9 * kBlock + 77, 6)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Result one = Compress(c.data, 1);
    ASSERT_EQ(one.status, 0u);
    EXPECT_EQ(one.finals, 1);
    ASSERT_GE(one.stream.size(), 2u);
    EXPECT_EQ(static_cast<uint8_t>(one.stream[0]), 0x78);  // the zlib header of level 3
    EXPECT_EQ(static_cast<uint8_t>(one.stream[1]), 0x5E);
    EXPECT_EQ(InflateWithZlib(one.stream), c.data);
    uLongf size = c.data.size();
    std::string back(c.data.size() + 1, '\0');
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(back.data()), &size,
                         reinterpret_cast<const Bytef*>(one.stream.data()), one.stream.size()),
              Z_OK);
    EXPECT_EQ(back.substr(0, size), c.data);
    for (unsigned threads : {2u, 8u}) {
      const Result many = Compress(c.data, threads);
      EXPECT_EQ(many.status, 0u) << threads;
      EXPECT_EQ(many.finals, 1) << threads;
      EXPECT_TRUE(many.stream == one.stream) << threads << " threads give other bytes";
    }
  }
}

// A file of up to one block is the one stream zlib makes of it, byte for byte.
TEST(ParallelCompressOutputStream, OneBlockIsZlibsOwnStream) {
  for (size_t n : {size_t{0}, size_t{1}, size_t{5000}, kBlock}) {
    const std::string data = CompressibleBytes(n, 7);
    EXPECT_EQ(Compress(data, 8).stream, CompressWithZlib(data)) << n;
  }
}

// Blocks are cut by the input's offsets, not by how the caller splits its writes.
TEST(ParallelCompressOutputStream, WriteBoundariesDoNotChangeTheBytes) {
  const std::string data = CompressibleBytes(5 * kBlock + 999, 8);
  const Result whole = Compress(data, 4, {kBlock});
  EXPECT_EQ(Compress(data, 4, kUnevenPieces).stream, whole.stream);
  EXPECT_EQ(Compress(data, 1, {1u << 20}).stream, whole.stream);
  // The file protection's own read size.
  EXPECT_EQ(Compress(data, 3, {8192}).stream, whole.stream);
}

// Blocks primed with the previous 32 KiB cost little: within 1 % of one stream at level 3.
TEST(ParallelCompressOutputStream, RatioOnTextIsWithinOnePercentOfOneStream) {
  const std::string text = ProjectText();
  ASSERT_GT(text.size(), 8 * kBlock) << "the sample should span many blocks";
  const Result blocks = Compress(text, 8);
  ASSERT_EQ(blocks.status, 0u);
  ASSERT_EQ(InflateWithZlib(blocks.stream), text);
  const size_t single = CompressWithZlib(text).size();
  EXPECT_LE(static_cast<double>(blocks.stream.size()), 1.01 * static_cast<double>(single))
      << blocks.stream.size() << " bytes in blocks against " << single << " in one stream of " << text.size();
}

TEST(ParallelCompressOutputStream, FollowsTheWriteContract) {
  RecordingStream* sink = new RecordingStream();
  Ref<RecordingStream> keep(sink);
  Ref<OutputStream> stage(new ParallelCompressOutputStream(sink, 4));
  std::string data = CompressibleBytes(3 * kBlock, 9);
  uint32_t consumed = 0;
  int done = 0;
  // More than 65536 bytes at once are taken whole.
  ASSERT_EQ(stage->Write(Bytes(data), static_cast<uint32_t>(data.size()), 0, &consumed, &done), 0u);
  EXPECT_EQ(consumed, data.size());
  EXPECT_EQ(done, 1);
  for (const auto& call : sink->calls) EXPECT_EQ(call.final, 0u);
  consumed = 7;
  done = 0;
  uint8_t none = 0;
  ASSERT_EQ(stage->Write(&none, 0, 1, &consumed, &done), 0u);
  EXPECT_EQ(consumed, 0u);
  EXPECT_EQ(done, 1);
  ASSERT_FALSE(sink->calls.empty());
  EXPECT_EQ(sink->calls.back().final, 1u);
  EXPECT_EQ(sink->Finals(), 1);
  EXPECT_EQ(InflateWithZlib(sink->All()), data);
}

TEST(ParallelCompressOutputStream, RefusesBytesAfterTheFinalWrite) {
  for (unsigned threads : {1u, 8u}) {
    RecordingStream* sink = new RecordingStream();
    Ref<RecordingStream> keep(sink);
    Ref<OutputStream> stage(new ParallelCompressOutputStream(sink, threads));
    std::string data = "abc";
    ASSERT_EQ(stage->Write(Bytes(data), 3, 1, nullptr, nullptr), 0u);
    LogCapture log;
    SetLastError(0);
    EXPECT_EQ(stage->Write(Bytes(data), 3, 0, nullptr, nullptr), KVARCHIVE_E_COMPRESS_CHUNK);
    EXPECT_EQ(GetLastError(), KVARCHIVE_E_COMPRESS_CHUNK);
    EXPECT_TRUE(log.HasError(81));
  }
}

// The next stage's failure comes back unchanged, and the stage stays failed.
TEST(ParallelCompressOutputStream, ReturnsTheNextStagesFailureUnchanged) {
  for (unsigned threads : {1u, 8u}) {
    SCOPED_TRACE(threads);
    RecordingStream* sink = new RecordingStream();
    Ref<RecordingStream> keep(sink);
    sink->fail_after = 2;
    sink->fail_with = 0x80070070u;  // disk full
    Ref<OutputStream> stage(new ParallelCompressOutputStream(sink, threads));
    const uint32_t status = FeedAsEncoder(stage.get(), RandomBytes(20 * kBlock, 10), {65536});
    EXPECT_EQ(status, 0x80070070u);
    std::string more = "more";
    EXPECT_EQ(stage->Write(Bytes(more), 4, 1, nullptr, nullptr), 0x80070070u);
  }
}

// A release before the final write stops the threads with blocks still queued and releases the
// next stage; nothing more reaches it.
TEST(ParallelCompressOutputStream, ReleaseInTheMiddleStopsTheThreads) {
  bool destroyed = false;
  RecordingStream* sink = new RecordingStream();
  sink->destroyed = &destroyed;
  {
    Ref<OutputStream> stage(new ParallelCompressOutputStream(sink, 8));
    sink->Release();  // the stage holds the only reference now
    std::string data = RandomBytes(15 * kBlock + 5, 11);
    ASSERT_EQ(stage->Write(Bytes(data), static_cast<uint32_t>(data.size()), 0, nullptr, nullptr), 0u);
    EXPECT_FALSE(destroyed);
  }
  EXPECT_TRUE(destroyed);
}

TEST(BlockDeflater, BlocksJoinIntoOneDeflateStream) {
  const std::string data = CompressibleBytes(3 * kBlock, 12);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data.data());
  BlockDeflater deflater;
  std::string raw;
  for (size_t start = 0; start < data.size(); start += kBlock) {
    const uint32_t window = start == 0 ? 0 : BlockDeflater::kDictionarySize;
    BinaryData out;
    ASSERT_TRUE(
        deflater.Deflate(bytes + start - window, window, bytes + start, kBlock, start + kBlock == data.size(), out, 0));
    raw.append(reinterpret_cast<const char*>(out.Data()), out.Length());
    if (start + kBlock < data.size()) {
      // A sync flush ends on the empty stored block's length bytes.
      ASSERT_GE(out.Length(), 4u);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.Data()) + out.Length() - 4, 4),
                std::string("\x00\x00\xFF\xFF", 4));
    }
  }
  z_stream z{};
  ASSERT_EQ(inflateInit2(&z, -15), Z_OK);
  std::string back(data.size() + 1, '\0');
  z.next_in = reinterpret_cast<Bytef*>(raw.data());
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = reinterpret_cast<Bytef*>(back.data());
  z.avail_out = static_cast<uInt>(back.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  back.resize(back.size() - z.avail_out);
  inflateEnd(&z);
  EXPECT_EQ(back, data);
}

}  // namespace
}  // namespace kv::test
