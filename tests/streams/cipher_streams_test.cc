// EncryptOutputStream and DecryptOutputStream with CryptoAPI session keys: the held-back blocks,
// in-place transformation, the final-call rules, and cipher text checked against OpenSSL.
#include "base/win.h"
#include "kvarchiv/kvarchiv_codes.h"
#include "kvarchiv/platform_testing.h"
#include "test_crypto.h"
#include "stream_test_support.h"
#include "streams/decrypt_output_stream.h"
#include "streams/encrypt_output_stream.h"

namespace kv::test {
namespace {

// One Write call. Its length counts bytes of the test's input, and Drive moves on by it without a
// bounds check, so the lengths of a case must not add up to more than that input.
struct Step {
  size_t length;
  uint32_t final;
};

// consumed and done are not reset between steps: each Write gets the same two variables, so a
// check that consumed equals the whole input holds only when the stage adds to the count. For
// steps of 16 and 40 bytes it must read 56.
struct Outcome {
  std::vector<std::pair<size_t, uint32_t>> calls;  // length and final of each downstream write
  std::string bytes;
  uint32_t consumed = 0;
  int done = 0;
};

// Writes the steps' bytes of input in order into a fresh stage and records what it passes on.
template <typename Stage>
Outcome Drive(HCRYPTKEY key, std::string input, const std::vector<Step>& steps, std::vector<uint32_t>& statuses) {
  auto* sink = new RecordingStream();
  Ref<RecordingStream> keep(sink);
  Ref<OutputStream> stage(new Stage(sink, key));
  Outcome outcome;
  size_t pos = 0;
  for (const Step& step : steps) {
    // The stage may transform bytes in place, so it works on Drive's own copy of the input. A
    // failed step does not stop the loop, which lets a test look at the status of each step.
    statuses.push_back(stage->Write(Bytes(input) + pos, static_cast<uint32_t>(step.length), step.final,
                                    &outcome.consumed, &outcome.done));
    pos += step.length;
  }
  for (const auto& call : sink->calls) outcome.calls.emplace_back(call.bytes.size(), call.final);
  outcome.bytes = sink->All();
  return outcome;
}

using CallList = std::vector<std::pair<size_t, uint32_t>>;

// A full last block cannot go on before the stage knows whether more follows, because the end must
// carry the pad. Of 20 bytes 16 pass at once and 4 wait until the final write pads them to 16.
// Exactly 16 bytes wait whole, and the empty final write turns them into 32, data plus a full
// block of pad.
TEST(EncryptOutputStream, HoldsBackTheLastBlockUntilTheFinalWrite) {
  KnownKey key;
  struct Case {
    const char* name;
    std::vector<Step> steps;
    // When data follows a held block, the block goes on in a write of its own: 16 bytes and then
    // 40 with final give 16 and 48, since the 40 are padded to 48.
    CallList calls;
  } cases[] = {
      {"16 bytes, then an empty final write", {{16, 0}, {0, 1}}, {{32, 1}}},
      {"20 bytes, then an empty final write", {{20, 0}, {0, 1}}, {{16, 0}, {16, 1}}},
      {"20 bytes with final", {{20, 1}}, {{32, 1}}},
      {"3 bytes at a time", {{3, 0}, {3, 0}, {3, 0}, {3, 0}, {3, 0}, {3, 0}, {0, 1}}, {{16, 0}, {16, 1}}},
      {"a held block, then 40 bytes with final", {{16, 0}, {40, 1}}, {{16, 0}, {48, 1}}},
      {"32 bytes, then 1 with final", {{32, 0}, {1, 1}}, {{16, 0}, {16, 0}, {16, 1}}},
      {"8192 bytes, then 100 with final", {{8192, 0}, {100, 1}}, {{8176, 0}, {16, 0}, {112, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    size_t total = 0;
    for (const Step& s : c.steps) total += s.length;
    const std::string plain = RandomBytes(total, 7);
    std::vector<uint32_t> statuses;
    const Outcome out = Drive<EncryptOutputStream>(key.handle(), plain, c.steps, statuses);
    for (uint32_t status : statuses) {
      EXPECT_EQ(status, 0u);
    }
    EXPECT_EQ(out.calls, c.calls);
    // One encryption of the whole input is the reference, so chaining must carry over from write
    // to write however the steps cut the data.
    EXPECT_EQ(out.bytes, key.Encrypt(plain));
    EXPECT_EQ(out.consumed, total);
    EXPECT_EQ(out.done, 0) << "done is never set";
  }
}

TEST(EncryptOutputStream, EncryptsWholeBlocksWhereTheyLie) {
  KnownKey key;
  auto* sink = new RecordingStream();
  Ref<RecordingStream> keep(sink);
  Ref<OutputStream> stage(new EncryptOutputStream(sink, key.handle()));
  std::string plain = RandomBytes(20, 8);
  std::string buffer = plain;
  ASSERT_EQ(stage->Write(Bytes(buffer), 20, 0, nullptr, nullptr), 0u);
  ASSERT_EQ(sink->calls.size(), 1u);
  // The same address downstream shows that no copy was made, so a caller must expect its buffer to
  // be overwritten.
  EXPECT_EQ(sink->calls[0].data, Bytes(buffer));
  // The false argument leaves out the pad: 16 plain bytes give exactly 16 cipher bytes to compare.
  EXPECT_EQ(buffer.substr(0, 16), key.Encrypt(plain.substr(0, 16), false));
  EXPECT_EQ(buffer.substr(16), plain.substr(16)) << "the held-back tail is left alone";
}

// Ending an encryption that never got a byte is an error, while DecryptOutputStream accepts the
// same call with status 0. Neither passes a write on.
TEST(EncryptOutputStream, FinishingWithoutDataFails) {
  KnownKey key;
  auto* sink = new RecordingStream();
  Ref<RecordingStream> keep(sink);
  Ref<OutputStream> stage(new EncryptOutputStream(sink, key.handle()));
  uint8_t none = 0;
  EXPECT_EQ(stage->Write(&none, 0, 1, nullptr, nullptr), KVARCHIVE_E_ENCRYPT_NO_DATA);
  EXPECT_TRUE(sink->calls.empty());
}

// 40 plain bytes make 48 of cipher text, the last 8 being pad. How much to strip is known only at
// the end, so 32 bytes go on first and the last block follows as 8 bytes with final. When final
// comes with the data, all 40 go on in one write.
TEST(DecryptOutputStream, HoldsBackTwoBlocksAndStripsThePadAtTheEnd) {
  KnownKey key;
  const std::string plain40 = RandomBytes(40, 9);
  struct Case {
    const char* name;
    // Plain length; the steps must add up to its padded length. 10000 is a multiple of 16 and
    // gains a whole pad block, so the last case feeds 5000 + 17 + 4999 = 10016 bytes.
    size_t plain;
    std::vector<Step> steps;  // over the cipher text
    CallList calls;
  } cases[] = {
      {"48 bytes in writes of 3",
       40,
       {{3, 0},
        {3, 0},
        {3, 0},
        {3, 0},
        {3, 0},
        {3, 0},
        {3, 0},
        {3, 0},
        {3, 0},
        {3, 0},
        {3, 0},
        {3, 0},
        {3, 0},
        {3, 0},
        {3, 0},
        {3, 0},
        {0, 1}},
       {{32, 0}, {8, 1}}},
      {"48 bytes in one write", 40, {{48, 0}, {0, 1}}, {{32, 0}, {8, 1}}},
      {"48 bytes with final", 40, {{48, 1}}, {{40, 1}}},
      {"16 bytes of pad only", 0, {{16, 0}, {0, 1}}, {{0, 1}}},
      {"a long body in uneven writes", 10000, {{5000, 0}, {17, 0}, {4999, 0}, {0, 1}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string plain = RandomBytes(c.plain, 10);
    const std::string cipher = key.Encrypt(plain);
    std::vector<uint32_t> statuses;
    const Outcome out = Drive<DecryptOutputStream>(key.handle(), cipher, c.steps, statuses);
    for (uint32_t status : statuses) {
      EXPECT_EQ(status, 0u);
    }
    if (!c.calls.empty()) {
      EXPECT_EQ(out.calls, c.calls);
    }
    EXPECT_EQ(out.bytes, plain);
    EXPECT_EQ(out.consumed, cipher.size());
    ASSERT_FALSE(out.calls.empty());
    EXPECT_EQ(out.calls.back().second, 1u);
  }
}

TEST(DecryptOutputStream, NothingToFinishPassesNothingOn) {
  KnownKey key;
  auto* sink = new RecordingStream();
  Ref<RecordingStream> keep(sink);
  Ref<OutputStream> stage(new DecryptOutputStream(sink, key.handle()));
  uint8_t none = 0;
  EXPECT_EQ(stage->Write(&none, 0, 1, nullptr, nullptr), 0u);
  EXPECT_TRUE(sink->calls.empty());
}

// The first write must succeed because the end is still held back; the final write tries the pad
// and finds the damage. The cut case keeps 110 of 112 bytes, so its last block has 14 instead of
// 16.
TEST(DecryptOutputStream, ABadEndFailsAtTheFinalFlush) {
  KnownKey key(1), other(2);
  const std::string plain = RandomBytes(100, 11);
  // A last block whose pad byte is 0 cannot be valid under any padding check.
  std::string bad_pad = key.Encrypt(plain.substr(0, 96) + std::string(16, '\0'), false);
  std::string cipher = key.Encrypt(plain);
  // Random bytes end in a valid pad about once in 256 tries, and then the wrong key would go
  // unnoticed.
  ASSERT_EQ(other.Decrypt(cipher), "(bad padding)") << "the other key must not happen to give valid pad bytes";
  struct Case {
    const char* name;
    const KnownKey& key;
    std::string cipher;
  } cases[] = {{"damaged pad bytes", key, bad_pad},
               {"the wrong key", other, cipher},
               {"a cut block", key, cipher.substr(0, 110)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint32_t> statuses;
    const size_t n = c.cipher.size();
    const Outcome out = Drive<DecryptOutputStream>(c.key.handle(), c.cipher, {{n, 0}, {0, 1}}, statuses);
    EXPECT_EQ(statuses[0], 0u);
    EXPECT_EQ(statuses[1], static_cast<uint32_t>(NTE_BAD_DATA));
    // Earlier blocks may already have gone on, but none may carry final, or the next stage would
    // take cut data for complete data.
    for (const auto& call : out.calls) {
      EXPECT_EQ(call.second, 0u);
    }
  }
}

TEST(CipherStreams, ReturnPlatformAndNextStageFailures) {
  KnownKey key;
  const std::string plain = RandomBytes(64, 12);
  struct Case {
    const char* name;
    bool decrypt;
    const char* armed;  // CryptoAPI function made to fail once, or null
    int sink_fails_after;
    uint32_t status;
  } cases[] = {
      {"CryptEncrypt fails", false, "CryptEncrypt", -1, NTE_FAIL},
      {"CryptDecrypt fails", true, "CryptDecrypt", -1, NTE_FAIL},
      {"the next stage fails (encrypt)", false, nullptr, 0, 0x70},
      {"the next stage fails (decrypt)", true, nullptr, 0, 0x70},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* sink = new RecordingStream();
    Ref<RecordingStream> keep(sink);
    sink->fail_after = c.sink_fails_after;
    sink->fail_with = 0x70;
    Ref<OutputStream> stage(c.decrypt ? static_cast<OutputStream*>(new DecryptOutputStream(sink, key.handle()))
                                      : new EncryptOutputStream(sink, key.handle()));
    std::string input = c.decrypt ? key.Encrypt(plain) : plain;
    if (c.armed != nullptr) {
      ASSERT_TRUE(KvTestFailNextCalls(c.armed, 1, NTE_FAIL));
    }
    EXPECT_EQ(stage->Write(Bytes(input), static_cast<uint32_t>(input.size()), 1, nullptr, nullptr), c.status);
    KvTestResetControls();
  }
}

TEST(CipherStreams, AStageWithoutAUsableKeyRefusesToWork) {
  // Without a block length the held-back plan has no block to keep.
  for (bool decrypt : {false, true}) {
    // The next stage is null too, so the refusal must come before anything is passed on.
    Ref<OutputStream> stage(decrypt ? static_cast<OutputStream*>(new DecryptOutputStream(nullptr, 0))
                                    : new EncryptOutputStream(nullptr, 0));
    std::string data = "abcdefgh";
    EXPECT_EQ(stage->Write(Bytes(data), 8, 1, nullptr, nullptr), static_cast<uint32_t>(NTE_BAD_KEY));
  }
}

TEST(CipherStreams, RoundTripWithGeneratedKeysInAnyPieces) {
  struct Algorithm {
    ALG_ID id;
    DWORD bits;
    uint32_t block;
  } algorithms[] = {{CALG_AES_128, 128, 16}, {CALG_AES_256, 256, 16}, {CALG_3DES, 192, 8}};
  const std::vector<size_t> piece_sets[] = {{1}, {3}, {16}, {17, 15}, kUnevenPieces, {100000}};
  for (const Algorithm& a : algorithms) {
    // One key handle serves all 48 combinations of size and pieces, in both directions, so a
    // finished stream must leave no chaining state that spoils the next one.
    GeneratedKey key(a.id, a.bits);
    for (size_t size : {1, 15, 16, 17, 8191, 8192, 8193, 200000}) {
      for (const auto& pieces : piece_sets) {
        SCOPED_TRACE(testing::Message() << std::hex << a.id << std::dec << ", " << size << " bytes in pieces of "
                                        << pieces[0]);
        const std::string plain = RandomBytes(size, static_cast<uint32_t>(size));
        auto* sink = new RecordingStream();
        Ref<RecordingStream> keep(sink);
        {
          // Made first but fed only after the encrypting stage has finished and been released, so
          // the two do not interleave on the shared key.
          Ref<OutputStream> decrypt(new DecryptOutputStream(sink, key.handle()));
          auto* cipher_sink = new RecordingStream();
          Ref<RecordingStream> cipher_keep(cipher_sink);
          {
            Ref<OutputStream> encrypt(new EncryptOutputStream(cipher_sink, key.handle()));
            EXPECT_EQ(static_cast<CipherOutputStream*>(encrypt.get())->BlockSize(), a.block);
            ASSERT_EQ(FeedAsEncoder(encrypt.get(), plain, pieces), 0u);
          }
          const std::string cipher = cipher_sink->All();
          // The pad adds between 1 byte and a full block: 16 bytes become 32 with AES and 24 with
          // 3DES, while 15 become 16 with both.
          EXPECT_EQ(cipher.size(), size / a.block * a.block + a.block);
          for (const auto& call : cipher_sink->calls) {
            EXPECT_EQ(call.bytes.size() % a.block, 0u);
          }
          ASSERT_EQ(FeedAsDecoder(decrypt.get(), cipher, pieces), 0u);
        }
        EXPECT_TRUE(sink->All() == plain);
        EXPECT_EQ(sink->Finals(), 1);
      }
    }
  }
}

}  // namespace
}  // namespace kv::test
