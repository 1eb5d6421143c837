// Base64EncodeStream and Base64DecodeStream: line form, padding, the downstream write sequence and
// round trips; the encoder's text is checked against OpenSSL's encoder.
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>

#include "stream_test_support.h"
#include "streams/base64_decode_stream.h"
#include "streams/base64_encode_stream.h"

namespace kv::test {
namespace {

using Calls = std::vector<std::pair<std::string, uint32_t>>;

// Turns the recorded writes into plain pairs of bytes and final flag, so a whole write sequence
// can be compared and printed with one EXPECT_EQ.
Calls CallsOf(const RecordingStream& sink) {
  Calls calls;
  for (const auto& call : sink.calls) calls.emplace_back(call.bytes, call.final);
  return calls;
}

// OpenSSL's Base64 of data in the stage's form: lines of 64 with CR LF, the last line without one
// unless it is full and ends without "=".
std::string ReferenceText(const std::string& data) {
  // Four characters for each started group of three bytes, plus one place for the zero that
  // EVP_EncodeBlock appends. 49 bytes make 17 groups, so 69 places.
  std::string plain(4 * ((data.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(plain.data()),
                                reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  // The returned length leaves out that zero, so the resize drops it.
  plain.resize(n);
  std::string text;
  for (size_t i = 0; i < plain.size(); i += 64) {
    const std::string line = plain.substr(i, 64);
    text += line;
    // Both conditions matter. 48 bytes give 64 characters without "=" and get a line end; 46 bytes
    // also give 64 characters, but end in "==" and get none.
    if (line.size() == 64 && line.back() != '=') text += "\r\n";
  }
  return text;
}

struct Writes {
  // May be empty, but then only the closing form makes a write; with final_on_last set nothing
  // would reach the stage.
  std::vector<std::string> pieces;  // written in order, the last with final...
  bool final_on_last;               // ...or, when false, followed by an empty write with final
};

// Pushes the pieces through the stage in order and, if asked, collects the status of each write,
// the closing one included. It does not stop at a failure, so callers that care must look at the
// statuses.
void RunWrites(OutputStream* stage, const Writes& writes, std::vector<uint32_t>* statuses = nullptr) {
  for (size_t i = 0; i < writes.pieces.size(); ++i) {
    std::string piece = writes.pieces[i];
    const uint32_t final = writes.final_on_last && i + 1 == writes.pieces.size();
    const uint32_t status = stage->Write(Bytes(piece), static_cast<uint32_t>(piece.size()), final, nullptr, nullptr);
    if (statuses != nullptr) statuses->push_back(status);
  }
  if (!writes.final_on_last) {
    // The closing write carries no bytes but still passes a valid pointer.
    uint8_t none = 0;
    const uint32_t status = stage->Write(&none, 0, 1, nullptr, nullptr);
    if (statuses != nullptr) statuses->push_back(status);
  }
}

TEST(Base64EncodeStream, WritesLinesAndTheLastLineAsTheContractSays) {
  const std::string b48 = RandomBytes(48, 1), b46 = RandomBytes(46, 2), b49 = RandomBytes(49, 3);
  // The reference for 49 bytes is 70 characters: 64 and a line end, then one group of 4 for the
  // last byte. That is why the expected writes split it at 66.
  const std::string t48 = ReferenceText(b48), t46 = ReferenceText(b46), t49 = ReferenceText(b49);
  struct Case {
    const char* name;
    Writes writes;
    // The exact sequence matters here, not just the joined text. When the input ends on a full
    // line, that line goes out with final and an empty final write follows, so the next stage sees
    // final twice. When a short group is left over, the full line before it goes out without
    // final.
    Calls expected;
  } cases[] = {
      {"abc with final", {{"abc"}, true}, {{"YWJj", 1}}},
      {"a, then an empty final write", {{"a"}, false}, {{"YQ==", 1}}},
      {"ab in two writes", {{"a", "b"}, false}, {{"YWI=", 1}}},
      {"48 bytes fill a line", {{b48}, true}, {{t48, 1}, {"", 1}}},
      {"46 bytes: '==' completes the line, no line end", {{b46}, true}, {{t46, 1}}},
      {"49 bytes: a line, then the last group", {{b49}, true}, {{t49.substr(0, 66), 0}, {t49.substr(66), 1}}},
      {"49 bytes, closed by an empty write", {{b49}, false}, {{t49.substr(0, 66), 0}, {t49.substr(66), 1}}},
      {"nothing", {{}, false}, {{"", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* sink = new RecordingStream();
    Ref<OutputStream> stage(new Base64EncodeStream(sink));
    Ref<RecordingStream> keep(sink);
    RunWrites(stage.get(), c.writes);
    EXPECT_EQ(CallsOf(*sink), c.expected);
  }
}

TEST(Base64EncodeStream, GathersFullLinesUntilTheBatchFillsOrTheTextEnds) {
  auto* sink = new RecordingStream();
  Ref<RecordingStream> keep(sink);
  Ref<OutputStream> stage(new Base64EncodeStream(sink));
  const size_t line_bytes = 48;
  // One full batch and 100 bytes more, which are two further lines and 4 bytes.
  const std::string data = RandomBytes(Base64EncodeStream::kBatchLines * line_bytes + 100, 4);
  // 49 bytes complete one line and start the next, which shows that a full line alone does not
  // cause a write.
  std::string a = data.substr(0, line_bytes + 1);
  EXPECT_EQ(stage->Write(Bytes(a), static_cast<uint32_t>(a.size()), 0, nullptr, nullptr), 0u);
  EXPECT_TRUE(sink->calls.empty()) << "a full line waits for more";
  // Brings the input to three bytes below the batch, so the last line still lacks its final group
  // of four characters.
  std::string b = data.substr(a.size(), Base64EncodeStream::kBatchLines * line_bytes - 3 - a.size());
  EXPECT_EQ(stage->Write(Bytes(b), static_cast<uint32_t>(b.size()), 0, nullptr, nullptr), 0u);
  EXPECT_TRUE(sink->calls.empty()) << "one group short of the batch";
  // These three bytes complete the batch, which must leave at once as a single write without
  // final.
  std::string c = data.substr(a.size() + b.size(), 3);
  EXPECT_EQ(stage->Write(Bytes(c), 3, 0, nullptr, nullptr), 0u);
  ASSERT_EQ(sink->calls.size(), 1u);
  EXPECT_EQ(sink->calls[0].bytes.size(), Base64EncodeStream::kBatchBytes);
  EXPECT_EQ(sink->calls[0].final, 0u);
  // The remaining 100 bytes end the text, so the lines gathered since the batch are flushed
  // without waiting for another full one.
  std::string rest = data.substr(a.size() + b.size() + c.size());
  EXPECT_EQ(stage->Write(Bytes(rest), static_cast<uint32_t>(rest.size()), 1, nullptr, nullptr), 0u);
  EXPECT_TRUE(sink->All() == ReferenceText(data));
}

TEST(Base64EncodeStream, MatchesOpenSslInEveryPieceSize) {
  // The sizes sit on and beside the boundaries: groups of 3 bytes, lines of 48, and 49152, which
  // is 1024 lines.
  const size_t sizes[] = {1, 2, 3, 47, 48, 95, 96, 97, 3072, 49151, 49152, 49153, 200000};
  // Pieces of 1 and 7 bytes cut through groups, 48 matches a line, and the larger ones hold many
  // lines in one call.
  const size_t piece_sizes[] = {1, 7, 48, 4096, 65536};
  for (size_t size : sizes) {
    const std::string data = RandomBytes(size, static_cast<uint32_t>(size));
    const std::string expected = ReferenceText(data);
    for (size_t piece : piece_sizes) {
      for (bool final_on_last : {true, false}) {
        SCOPED_TRACE(testing::Message() << size << " bytes in pieces of " << piece
                                        << (final_on_last ? "" : ", closed"));
        Writes writes{{}, final_on_last};
        for (size_t pos = 0; pos < size; pos += piece) writes.pieces.push_back(data.substr(pos, piece));
        auto* sink = new RecordingStream();
        Ref<RecordingStream> keep(sink);
        Ref<OutputStream> stage(new Base64EncodeStream(sink));
        std::vector<uint32_t> statuses;
        RunWrites(stage.get(), writes, &statuses);
        for (uint32_t status : statuses) {
          EXPECT_EQ(status, 0u);
        }
        // EXPECT_TRUE on the comparison keeps up to hundreds of thousands of characters out of the
        // failure message.
        EXPECT_TRUE(sink->All() == expected);
        // Every write but the closing ones holds whole lines, and the last write carries final.
        ASSERT_FALSE(sink->calls.empty());
        EXPECT_NE(sink->calls.back().final, 0u);
        for (const auto& call : sink->calls) {
          if (call.final != 0) continue;
          // 64 characters with CR LF make 66, so a remainder would mean that a line was cut
          // between two writes. Final writes are exempt, as the last line may be short.
          EXPECT_EQ(call.bytes.size() % 66, 0u);
          EXPECT_LE(call.bytes.size(), Base64EncodeStream::kBatchBytes);
        }
      }
    }
  }
}

TEST(Base64EncodeStream, WithoutANextStageEveryCallSucceeds) {
  // With a null next stage the encoder has nowhere to send its text, yet both the data and the
  // closing write must report success.
  Ref<OutputStream> stage(new Base64EncodeStream(nullptr));
  std::string data = RandomBytes(100, 5);
  EXPECT_EQ(stage->Write(Bytes(data), 100, 0, nullptr, nullptr), 0u);
  EXPECT_EQ(stage->Write(Bytes(data), 0, 1, nullptr, nullptr), 0u);
}

TEST(Base64EncodeStream, HandsTheCallersConsumedAndDoneToTheNextStage) {
  auto* sink = new RecordingStream();
  Ref<RecordingStream> keep(sink);
  Ref<OutputStream> stage(new Base64EncodeStream(sink));
  std::string data = RandomBytes(49, 6);
  uint32_t consumed = 0;
  int done = 0;
  EXPECT_EQ(stage->Write(Bytes(data), 49, 1, &consumed, &done), 0u);
  // The recording stage sets them for each write it receives, the last one of 4 characters.
  ASSERT_EQ(sink->calls.size(), 2u);
  // 49 bytes went in, but the value comes from the last downstream write, a group of 4 characters.
  // The encoder does not replace it with its own input count.
  EXPECT_EQ(consumed, 4u);
  EXPECT_EQ(done, 1);
}

// The encoder may write downstream more than once in a single call. The status of a failed line
// has to survive the later closing write, or the caller would take a lost line for success.
TEST(Base64EncodeStream, AFailingLineIsNotHiddenByTheClosingWrite) {
  const uint32_t kFailure = 0x8007000Eu;
  struct Case {
    const char* name;
    // 48 bytes are exactly one line, 49 a line and one byte, and 500 ten lines and 20 bytes, so
    // the failing line stands at a different place in each case.
    size_t size;
  } cases[] = {{"the last group fills the line", 48}, {"a line before the last group", 49}, {"a middle line", 500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* sink = new RecordingStream();
    Ref<RecordingStream> keep(sink);
    sink->fail_after = 0;
    sink->fail_with = kFailure;
    Ref<OutputStream> stage(new Base64EncodeStream(sink));
    std::string data = RandomBytes(c.size, 7);
    EXPECT_EQ(stage->Write(Bytes(data), static_cast<uint32_t>(c.size), 1, nullptr, nullptr), kFailure);
  }
}

// The decoder keeps the latest group back until more text or the closing write arrives, so that
// the last bytes can carry final. "YWJjZGVm" therefore gives "abc" at once and "def" with final,
// while "YWJj" alone gives nothing before the end.
TEST(Base64DecodeStream, DecodesAsTheContractSays) {
  struct Case {
    const char* name;
    Writes writes;
    // Missing padding is accepted at the end: three characters hold 18 bits and give two bytes,
    // two hold 12 bits and give one. "-" and "_" count as foreign characters and are skipped, not
    // read as the URL-safe alphabet.
    Calls expected;
  } cases[] = {
      {"a whole group stays held until the closing write", {{"YWJj"}, false}, {{"abc", 1}}},
      {"a group followed by another is decoded at once", {{"YWJjZGVm"}, false}, {{"abc", 0}, {"def", 1}}},
      {"a line break inside a group", {{"YW\r\nJj"}, false}, {{"abc", 1}}},
      {"two pad characters", {{"YQ=="}, false}, {{"a", 1}}},
      {"one pad character", {{"YWI="}, false}, {{"ab", 1}}},
      {"characters outside the alphabet are skipped", {{"Y-W_J*j "}, false}, {{"abc", 1}}},
      {"a group split over writes", {{"YW", "J", "jZGV", "m"}, false}, {{"abc", 0}, {"def", 1}}},
      {"text ending in a line break", {{"YWJjZGVm\r\n"}, false}, {{"abc", 0}, {"def", 1}}},
      {"nothing", {{}, false}, {{"", 1}}},
      {"only line breaks", {{"\r\n", "\r\n"}, false}, {{"", 1}}},
      {"a closing group of three characters", {{"YWI"}, false}, {{"ab", 1}}},
      {"a closing group of two characters", {{"YQ"}, false}, {{"a", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* sink = new RecordingStream();
    Ref<RecordingStream> keep(sink);
    Ref<OutputStream> stage(new Base64DecodeStream(sink));
    RunWrites(stage.get(), c.writes);
    EXPECT_EQ(CallsOf(*sink), c.expected);
  }
}

TEST(Base64DecodeStream, SetsConsumedAndDoneOnEveryReturn) {
  auto* sink = new RecordingStream();
  Ref<RecordingStream> keep(sink);
  sink->fail_after = 0;
  sink->fail_with = 0xC0ED0079u;
  Ref<OutputStream> stage(new Base64DecodeStream(sink));
  // Two groups in a write without final: the first is decoded at once, so the sink's failure comes
  // back from this very call.
  std::string text = "YWJjZGVm";
  uint32_t consumed = 0;
  int done = 0;
  EXPECT_EQ(stage->Write(Bytes(text), 8, 0, &consumed, &done), 0xC0ED0079u);
  // Even on failure the decoder reports its own input of 8 characters as consumed, unlike the
  // encoder, which passes on the values of the next stage.
  EXPECT_EQ(consumed, 8u);
  EXPECT_EQ(done, 1);
}

TEST(Base64DecodeStream, ReadsBothFormsOfTheLastLineInEveryPieceSize) {
  const size_t sizes[] = {1, 2, 3, 46, 47, 48, 767, 768, 36864, 36865, 100000};
  // 66 matches a full line with its CR LF, while 65 drifts by one character per line and so puts
  // line ends and groups across write boundaries.
  const size_t piece_sizes[] = {1, 3, 65, 66, 4096, 1 << 20};
  for (size_t size : sizes) {
    const std::string data = RandomBytes(size, static_cast<uint32_t>(size) + 11);
    const std::string text = ReferenceText(data);
    // The stage's form, and the framing's form with a line end after every last line.
    const std::string forms[] = {text,
                                 text.size() >= 2 && text.substr(text.size() - 2) == "\r\n" ? text : text + "\r\n"};
    // For one byte the forms are "xx==" without and with CR LF. For 48 bytes the text already ends
    // in CR LF, so both forms are the same.
    for (const std::string& form : forms) {
      for (size_t piece : piece_sizes) {
        SCOPED_TRACE(testing::Message() << size << " bytes, " << form.size() << " characters in pieces of " << piece);
        Writes writes{{}, false};
        for (size_t pos = 0; pos < form.size(); pos += piece) writes.pieces.push_back(form.substr(pos, piece));
        auto* sink = new RecordingStream();
        Ref<RecordingStream> keep(sink);
        Ref<OutputStream> stage(new Base64DecodeStream(sink));
        std::vector<uint32_t> statuses;
        RunWrites(stage.get(), writes, &statuses);
        for (uint32_t status : statuses) {
          EXPECT_EQ(status, 0u);
        }
        EXPECT_TRUE(sink->All() == data);
        // One final write is expected here even for full lines, where the encoder sends two.
        EXPECT_EQ(sink->Finals(), 1);
        EXPECT_NE(sink->calls.back().final, 0u);
        for (const auto& call : sink->calls) {
          EXPECT_LE(call.bytes.size(), Base64DecodeStream::kBatchBytes);
        }
      }
    }
  }
}

// The bulk of the text is decoded 32 characters at a time where the processor allows: every
// byte value at every position of such a block must decode as the character-by-character rule
// says. Alphabet characters change the bytes (checked against OpenSSL); every other value is
// skipped, so the bytes stay those of the text without it.
TEST(Base64DecodeStream, EveryByteValueAtEveryPositionOfABlock) {
  const std::string data = RandomBytes(96, 21);
  std::string text = ReferenceText(data);  // two full lines, no "="
  // Without line ends an index into the text is an index into the alphabet characters, and the 128
  // characters are whole groups that EVP_DecodeBlock turns into 96 bytes.
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
  ASSERT_EQ(text.size(), 128u);
  // The text goes in as one write, so the decoder has whole blocks to work on, and the closing
  // write then releases the last group.
  auto decode = [](const std::string& t) {
    auto* sink = new RecordingStream();
    Ref<RecordingStream> keep(sink);
    Ref<OutputStream> stage(new Base64DecodeStream(sink));
    RunWrites(stage.get(), {{t}, false});
    return sink->All();
  };
  // 40 positions cover a whole block of 32 and the first 8 characters of the next.
  for (size_t at = 0; at < 40; ++at) {
    for (int value = 0; value < 256; ++value) {
      if (value == '=') continue;  // ends a group: decoded by the character path alone
      SCOPED_TRACE(testing::Message() << "byte " << value << " at " << at);
      const char c = static_cast<char>(value);
      // The cast to unsigned char is needed because isalnum is undefined for negative values other
      // than EOF.
      const bool alphabet = std::isalnum(static_cast<unsigned char>(value)) != 0 || c == '+' || c == '/';
      std::string changed = text;
      if (alphabet) {
        // Replacing keeps the length at 128, so the text stays in whole groups and OpenSSL can
        // supply the expected bytes.
        changed[at] = c;
        std::string expected(96, '\0');
        ASSERT_EQ(EVP_DecodeBlock(reinterpret_cast<unsigned char*>(expected.data()),
                                  reinterpret_cast<const unsigned char*>(changed.data()), 128),
                  96);
        ASSERT_EQ(decode(changed), expected);
      } else {
        // Inserting shifts the rest by one place, so the decoder must close the gap itself to
        // arrive at the original bytes.
        changed.insert(at, 1, c);
        ASSERT_EQ(decode(changed), data);
      }
    }
  }
}

TEST(Base64Streams, EncodeThenDecodeGivesTheBytesBack) {
  for (size_t size : {0, 1, 15, 16, 17, 8191, 8192, 8193, 1 << 20}) {
    SCOPED_TRACE(size);
    const std::string data = RandomBytes(size, static_cast<uint32_t>(size) + 3);
    auto* sink = new RecordingStream();
    Ref<RecordingStream> keep(sink);
    {
      Ref<OutputStream> decode(new Base64DecodeStream(sink));
      // The encoder writes straight into the decoder, so the batches and line ends it produces are
      // the decoder's real input.
      Ref<OutputStream> encode(new Base64EncodeStream(decode.get()));
      // The encoder heads no real chain; its writes are made without consumed and done.
      Writes writes{{}, false};
      // 5000 is not a multiple of 3, so the encoder has to carry bytes over from one piece to the
      // next.
      for (size_t pos = 0; pos < size; pos += 5000) writes.pieces.push_back(data.substr(pos, 5000));
      RunWrites(encode.get(), writes);
      uint8_t none = 0;
      // The encoder's closing write has already handed final to the decoder. One more empty
      // closing write must still succeed and add no bytes.
      ASSERT_EQ(decode->Write(&none, 0, 1, nullptr, nullptr), 0u);
    }
    // Both stages are gone by now; the reference in keep is what lets the sink still be read.
    EXPECT_TRUE(sink->All() == data);
  }
}

}  // namespace
}  // namespace kv::test
