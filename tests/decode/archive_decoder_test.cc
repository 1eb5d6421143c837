// The streaming decoder object: its states, the worker's read loop over the read-ahead buffer, the
// status report, stop requests and the release, driven by a scripted parser in place of the real one.
#include "decode/stream/archive_decoder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "decode/stream/file_decoder.h"
#include "decode_test_support.h"
#include "kvarchiv/kvarchiv_codes.h"
#include "kvlog64_capture.h"

namespace kv::test {
namespace {

// One-shot signal between the test and the worker.
class Signal {
 public:
  void Raise() {
    std::lock_guard<std::mutex> hold(mutex_);
    raised_ = true;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> hold(mutex_);
    cv_.wait(hold, [this] { return raised_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool raised_ = false;
};

// A decoder whose parser is a test's script; it records every block handed to it.
class ScriptedDecoder : public ArchiveDecoder {
 public:
  struct Call {
    std::string bytes;
    uint32_t final;
  };
  using Script =
      std::function<uint32_t(ScriptedDecoder& self, size_t call, uint32_t length, uint32_t final, uint32_t* consumed)>;

  ScriptedDecoder(const std::string& path, Script script)
      : ArchiveDecoder(path.c_str(), 0), script_(std::move(script)) {}
  ~ScriptedDecoder() override { Release(); }

  uint32_t Parse(uint8_t* data, uint32_t length, uint32_t final, uint32_t* consumed, int*) override {
    calls.push_back({std::string(reinterpret_cast<const char*>(data), length), final});
    return script_(*this, calls.size() - 1, length, final, consumed);
  }

  void SetParserState(uint32_t state) { parserState_ = state; }
  void SetCurrentFile(uint32_t index) { currentFile_ = index; }
  // Adds a file decoder so that the worker finds a loaded list.
  FileDecoder* AddFile(uint32_t bodyLength = 0) {
    auto* file = new FileDecoder("a.txt", KVARCHIVE_MODE_SIGNED, 10, Files().Count(), this);
    file->bodyLength = bodyLength;
    Files().Add(file);
    return file;
  }

  // Written by the worker; read by the test once the worker has ended.
  std::vector<Call> calls;

 private:
  Script script_;
};

// Takes everything and ends the archive with the last block.
uint32_t TakeAll(ScriptedDecoder& self, size_t, uint32_t length, uint32_t final, uint32_t* consumed) {
  *consumed += length;
  if (final != 0) self.SetParserState(kParserDone);
  return 0;
}

std::string MakeArchive(const TempDir& dir, size_t size, const std::string& name = "archive.kva") {
  const std::string path = dir / name;
  WriteWholeFile(path, RandomBytes(size, static_cast<uint32_t>(size)));
  return path;
}

TEST(ArchiveDecoder, StatusBeforeAnyListLeavesThePercentagesAlone) {
  TempDir dir;
  ScriptedDecoder decoder(dir / "none.kva", TakeAll);
  WORD filePercent = 777, fileIndex = 555, totalPercent = 888;
  EXPECT_EQ(decoder.GetStatus(0, &filePercent, &fileIndex, &totalPercent), KVARCHIVE_DECODER_CREATED);
  EXPECT_EQ(fileIndex, 0);
  EXPECT_EQ(filePercent, 777);
  EXPECT_EQ(totalPercent, 888);
}

TEST(ArchiveDecoder, MissingArchiveFailsWithThePlatformCode) {
  TempDir dir;
  ScriptedDecoder decoder(dir / "missing.kva", TakeAll);
  decoder.AddFile();
  EXPECT_NE(decoder.Start(1), nullptr);
  WORD filePercent = 0, fileIndex = 0, totalPercent = 0;
  EXPECT_EQ(decoder.GetStatus(0, &filePercent, &fileIndex, &totalPercent), KVARCHIVE_DECODER_FAILED);
  EXPECT_EQ(decoder.LastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(decoder.calls.empty());
}

TEST(ArchiveDecoder, EmptyArchiveFinishesAtOnceAndASecondStartDecodesNothing) {
  TempDir dir;
  ScriptedDecoder decoder(MakeArchive(dir, 0), TakeAll);
  HANDLE first = decoder.Start(1);
  ASSERT_NE(first, nullptr);
  WORD filePercent = 0, fileIndex = 9, totalPercent = 0;
  EXPECT_EQ(decoder.GetStatus(0, &filePercent, &fileIndex, &totalPercent), KVARCHIVE_DECODER_FINISHED);
  EXPECT_EQ(filePercent, 100);
  EXPECT_EQ(totalPercent, 100);
  EXPECT_EQ(fileIndex, 0);
  EXPECT_EQ(decoder.Start(1), first);
  EXPECT_EQ(decoder.State(), KVARCHIVE_DECODER_FINISHED);
  EXPECT_TRUE(decoder.calls.empty());
}

// The read loop hands the archive over in blocks of up to 32768 bytes; what the parser leaves
// unconsumed comes back at the front of the next block.
struct ReadCase {
  size_t size;
  uint32_t leftEachTime;  // bytes the parser leaves of every block but the last
  size_t calls;
};

class ReadLoop : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadLoop, HandsEveryByteOverOnceInOrder) {
  const ReadCase c = GetParam();
  TempDir dir;
  const std::string path = MakeArchive(dir, c.size);
  const std::string content = ReadFile(path);
  std::string taken;
  ScriptedDecoder decoder(path,
                          [&](ScriptedDecoder& self, size_t call, uint32_t length, uint32_t final, uint32_t* consumed) {
                            const uint32_t n = final != 0 ? length : length - c.leftEachTime;
                            taken += self.calls[call].bytes.substr(0, n);
                            *consumed += n;
                            if (final != 0) self.SetParserState(kParserDone);
                            return 0u;
                          });
  decoder.AddFile();
  ASSERT_NE(decoder.Start(1), nullptr);
  EXPECT_EQ(decoder.State(), KVARCHIVE_DECODER_FINISHED);
  EXPECT_EQ(taken, content);
  EXPECT_EQ(decoder.Consumed(), c.size);
  EXPECT_EQ(decoder.ArchiveSize(), c.size);
  ASSERT_EQ(decoder.calls.size(), c.calls);
  EXPECT_EQ(decoder.calls[0].bytes.size(), std::min<size_t>(c.size, ArchiveDecoder::kReadBufferBytes));
  for (size_t i = 0; i + 1 < decoder.calls.size(); ++i) {
    EXPECT_EQ(decoder.calls[i].final, 0u) << i;
    const std::string& before = decoder.calls[i].bytes;
    EXPECT_EQ(decoder.calls[i + 1].bytes.substr(0, c.leftEachTime), before.substr(before.size() - c.leftEachTime)) << i;
  }
  EXPECT_EQ(decoder.calls.back().final, 1u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ReadLoop,
                         ::testing::Values(ReadCase{1000, 0, 1}, ReadCase{32768, 0, 1}, ReadCase{32769, 0, 2},
                                           ReadCase{100000, 0, 4}, ReadCase{100000, 30, 4}, ReadCase{70000, 20000, 4}),
                         [](const ::testing::TestParamInfo<ReadCase>& info) {
                           return "Size" + std::to_string(info.param.size) + "Left" +
                                  std::to_string(info.param.leftEachTime);
                         });

// Ways a decoding ends before the archive is through, with the state and code each leaves.
struct EndCase {
  const char* what;
  size_t size;
  uint32_t (*script)(ScriptedDecoder&, size_t, uint32_t, uint32_t, uint32_t*);
  DWORD error;
  unsigned message;  // logged with severity 1; 0 for none of ours
  size_t calls;
};

class DecodingEnds : public ::testing::TestWithParam<EndCase> {};

TEST_P(DecodingEnds, WithTheStateAndCodeOfItsCause) {
  const EndCase c = GetParam();
  TempDir dir;
  KVLogCapture log;
  ScriptedDecoder decoder(MakeArchive(dir, c.size), c.script);
  decoder.AddFile();
  ASSERT_NE(decoder.Start(1), nullptr);
  EXPECT_EQ(decoder.State(), KVARCHIVE_DECODER_FAILED) << c.what;
  EXPECT_EQ(decoder.LastError(), c.error) << c.what;
  EXPECT_EQ(decoder.calls.size(), c.calls) << c.what;
  if (c.message != 0) {
    EXPECT_TRUE(log.Logged(c.message, KVLOG_ERROR)) << c.what;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Causes, DecodingEnds,
    ::testing::Values(
        // A full buffer the parser takes nothing of grows up to its limit
        // (32 KiB doubled six times, then the limit), and no further.
        EndCase{"NoProgress", 2000000, [](ScriptedDecoder&, size_t, uint32_t, uint32_t, uint32_t*) { return 0u; },
                KVARCHIVE_E_BAD_FORMAT, 43, 7},
        // The same while a header is awaited: the header is too large.
        EndCase{"HeaderBeyondTheLimit", 2000000,
                [](ScriptedDecoder& self, size_t, uint32_t, uint32_t, uint32_t*) {
                  self.SetParserState(kParserHeader);
                  return 0u;
                },
                KVARCHIVE_E_HEADER_TOO_LARGE, 43, 7},
        // A buffer the parser takes nothing of is grown and read on: a small
        // archive is then read whole, and ends cut short.
        EndCase{"NoProgressSmall", 100000, [](ScriptedDecoder&, size_t, uint32_t, uint32_t, uint32_t*) { return 0u; },
                KVARCHIVE_E_UNEXPECTED_EOF, 7, 3},
        EndCase{"ParserError", 100000,
                [](ScriptedDecoder&, size_t call, uint32_t length, uint32_t, uint32_t* consumed) {
                  *consumed += length;
                  return call == 1 ? KVARCHIVE_E_BAD_FORMAT + 0u : 0u;
                },
                KVARCHIVE_E_BAD_FORMAT, 0, 2},
        // Every byte read, but the last file never ended.
        EndCase{"Truncated", 50000,
                [](ScriptedDecoder&, size_t, uint32_t length, uint32_t, uint32_t* consumed) {
                  *consumed += length;
                  return 0u;
                },
                KVARCHIVE_E_UNEXPECTED_EOF, 7, 2},
        EndCase{"UnconsumedSmallArchive", 5000,
                [](ScriptedDecoder&, size_t, uint32_t, uint32_t, uint32_t*) { return 0u; }, KVARCHIVE_E_UNEXPECTED_EOF,
                7, 1}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.what); });

TEST(ArchiveDecoder, DecodingStartedWithoutAFileListDoesNotReportAFinishedArchive) {
  TempDir dir;
  ScriptedDecoder decoder(MakeArchive(dir, 40000), TakeAll);
  ASSERT_NE(decoder.Start(1), nullptr);
  EXPECT_EQ(decoder.State(), KVARCHIVE_DECODER_FAILED);
  EXPECT_NE(decoder.LastError(), 0u);
  EXPECT_TRUE(decoder.calls.empty());
}

TEST(ArchiveDecoder, StopBeforeStartCancelsWithoutParsing) {
  TempDir dir;
  ScriptedDecoder decoder(MakeArchive(dir, 1000), TakeAll);
  decoder.AddFile();
  decoder.Stop();
  ASSERT_NE(decoder.Start(1), nullptr);
  EXPECT_EQ(decoder.State(), KVARCHIVE_DECODER_CANCELLED);
  EXPECT_EQ(decoder.LastError(), 0u);
  EXPECT_TRUE(decoder.calls.empty());
}

// A parser that stays in its first block until the decoder is asked to stop.
struct Blocking {
  Signal entered;
  std::atomic<bool> left{false};
  ScriptedDecoder::Script Script() {
    return [this](ScriptedDecoder& self, size_t, uint32_t length, uint32_t, uint32_t* consumed) {
      entered.Raise();
      while (!self.StopRequested()) Sleep(0);
      *consumed += length;
      left = true;
      return 0u;
    };
  }
};

TEST(ArchiveDecoder, StopDuringDecodingWaitsForTheWorkerAndCancels) {
  TempDir dir;
  Blocking parser;
  ScriptedDecoder decoder(MakeArchive(dir, 100000), parser.Script());
  decoder.AddFile();
  ASSERT_NE(decoder.Start(0), nullptr);
  parser.entered.Wait();
  WORD filePercent = 0, fileIndex = 0, totalPercent = 0;
  EXPECT_EQ(decoder.GetStatus(1, &filePercent, &fileIndex, &totalPercent), KVARCHIVE_DECODER_CANCELLED);
  EXPECT_TRUE(parser.left);
  EXPECT_EQ(decoder.calls.size(), 1u);
  EXPECT_EQ(decoder.LastError(), 0u);
}

TEST(ArchiveDecoder, ReleaseWhileTheWorkerRunsWaitsForIt) {
  TempDir dir;
  Blocking parser;
  auto* decoder = new ScriptedDecoder(MakeArchive(dir, 100000), parser.Script());
  decoder->AddFile();
  ASSERT_NE(decoder->Start(0), nullptr);
  parser.entered.Wait();
  decoder->Release();
  EXPECT_TRUE(parser.left);
  EXPECT_EQ(decoder->State(), KVARCHIVE_DECODER_CANCELLED);
  EXPECT_EQ(decoder->Files().Count(), 0u);
  delete decoder;
}

TEST(ArchiveDecoder, StatusDuringDecodingReportsTheCurrentFileAndTheArchiveRead) {
  TempDir dir;
  Signal inSecondBlock, goOn;
  ScriptedDecoder decoder(MakeArchive(dir, 100000),
                          [&](ScriptedDecoder& self, size_t call, uint32_t length, uint32_t final, uint32_t* consumed) {
                            if (call == 1) {
                              self.SetCurrentFile(1);
                              inSecondBlock.Raise();
                              goOn.Wait();
                            }
                            return TakeAll(self, call, length, final, consumed);
                          });
  decoder.AddFile();
  decoder.AddFile(400);
  ASSERT_NE(decoder.Start(0), nullptr);
  inSecondBlock.Wait();
  WORD filePercent = 77, fileIndex = 0, totalPercent = 77;
  EXPECT_EQ(decoder.GetStatus(0, &filePercent, &fileIndex, &totalPercent), KVARCHIVE_DECODER_RUNNING);
  EXPECT_EQ(fileIndex, 1);
  EXPECT_EQ(filePercent, 0);              // no body byte of file 1 yet
  EXPECT_EQ(totalPercent, 32768 / 1000);  // the first block of 100000 bytes
  goOn.Raise();
}

}  // namespace
}  // namespace kv::test
