// Whole chains as the file protection and the file decoder build them, for every mode, with and
// without compression and armour: a body written to a file and decoded back gives the original
// bytes, digest and checksum; independent tools read the body too.
#include <zlib.h>

#include <cstdio>
#include <sstream>

#include "base/win.h"
#include "base/crc.h"
#include "kvarchiv/kvarchiv_codes.h"
#include "test_crypto.h"
#include "stream_test_support.h"
#include "streams/base64_decode_stream.h"
#include "streams/base64_encode_stream.h"
#include "streams/crc_output_stream.h"
#include "streams/data_compress_output_stream.h"
#include "streams/data_expand_output_stream.h"
#include "streams/decrypt_output_stream.h"
#include "streams/encrypt_output_stream.h"
#include "streams/file_output_stream.h"
#include "streams/hash_output_stream.h"

namespace kv::test {
namespace {

enum Mode { kSigned = 2, kEncrypted = 3, kSignedAndEncrypted = 4 };

// Builds a chain from the tail outward, each stage holding the one below, and returns the head;
// the caller's own reference to the tail stays with it.
class ChainBuilder {
 public:
  explicit ChainBuilder(OutputStream* tail) : top_(tail), own_(false) {}
  template <typename Stage, typename... Args>
  ChainBuilder& Add(Args... args) {
    OutputStream* stage = new Stage(top_, args...);
    if (own_) top_->Release();
    top_ = stage;
    own_ = true;
    return *this;
  }
  OutputStream* Head() {
    if (!own_) top_->AddRef();
    return top_;
  }

 private:
  OutputStream* top_;
  bool own_;
};

// The encoding chain of the file protection for a mode.
OutputStream* EncodingChain(FileOutputStream* file, Mode mode, bool compress, bool armour, HCRYPTHASH hash,
                            HCRYPTKEY key) {
  ChainBuilder chain(file);
  if (armour) chain.Add<Base64EncodeStream>();
  if (mode != kSigned) chain.Add<EncryptOutputStream>(key);
  if (compress) chain.Add<DataCompressOutputStream>();
  if (mode != kEncrypted) chain.Add<HashOutputStream>(hash);
  return chain.Head();
}

// The decoding chain of the file decoder for a mode.
OutputStream* DecodingChain(FileOutputStream* file, Mode mode, bool compress, bool armour, HCRYPTHASH hash,
                            HCRYPTKEY key, uint32_t* crc) {
  ChainBuilder chain(file);
  if (mode == kEncrypted) {
    chain.Add<CrcOutputStream>(crc);
  } else {
    chain.Add<HashOutputStream>(hash);
  }
  if (compress) chain.Add<DataExpandOutputStream>();
  if (mode != kSigned) chain.Add<DecryptOutputStream>(key);
  if (armour) chain.Add<Base64DecodeStream>();
  return chain.Head();
}

uint32_t FileCrc(const std::string& data) {
  CrcTable table;
  BuildCrcTable(table);
  uint16_t crc = 0;
  UpdateCrc(table, crc, data.data(), static_cast<uint32_t>(data.size()));
  return crc;
}

using ChainParam = std::tuple<Mode, bool, bool, size_t>;

class ChainRoundTrip : public testing::TestWithParam<ChainParam> {};

TEST_P(ChainRoundTrip, DecodesToTheOriginalBytesDigestAndChecksum) {
  const auto [mode, compress, armour, size] = GetParam();
  const std::string data = size % 2 == 0 ? RandomBytes(size, static_cast<uint32_t>(size)) : CompressibleBytes(size, 1);
  TempDir dir;
  GeneratedKey key(CALG_AES_128, 128);

  // Encoding: the source pushed in blocks, the last one final; an empty source writes nothing.
  Sha1Hash encode_hash;
  uint64_t total = 0;
  {
    Ref<FileOutputStream> file(new FileOutputStream());
    ASSERT_EQ(file->Open((dir / "body").c_str()), 0u);
    Ref<OutputStream> head(EncodingChain(file.get(), mode, compress, armour, encode_hash.handle(), key.handle()));
    ASSERT_EQ(FeedAsEncoder(head.get(), data, kUnevenPieces), 0u);
    head.Reset();
    total = file->Total();
  }
  const std::string body = ReadFile(dir / "body");
  ASSERT_EQ(body.size(), total);
  if (size == 0) {
    EXPECT_TRUE(body.empty()) << "an empty source gives an empty body";
  }
  if (armour && !body.empty()) {
    // Full lines end with CR LF; the last line ends without one unless it is full and has no "=".
    const uint64_t characters = total - 2 * (total / 66);
    EXPECT_EQ(characters % 4, 0u);
    const bool ends_with_line_end = body.size() >= 2 && body.substr(body.size() - 2) == "\r\n";
    const char last = body[body.size() - (ends_with_line_end ? 3 : 1)];
    EXPECT_EQ(ends_with_line_end, characters % 64 == 0 && last != '=');
  }
  if (!armour && !compress && mode == kSigned) {
    EXPECT_EQ(body, data);
  }
  if (mode != kSigned && !armour && size > 0) {
    EXPECT_EQ(body.size() % 16, 0u);
  }

  // Decoding: the body handed over in uneven pieces, then the closing write.
  Sha1Hash decode_hash;
  uint32_t crc = 0;
  {
    Ref<FileOutputStream> file(new FileOutputStream());
    ASSERT_EQ(file->Open((dir / "restored").c_str()), 0u);
    Ref<OutputStream> head(DecodingChain(file.get(), mode, compress, armour, decode_hash.handle(), key.handle(), &crc));
    ASSERT_EQ(FeedAsDecoder(head.get(), body, {1, 3, 64, 4096, 32768, 7, 30000}), 0u);
    head.Reset();
    EXPECT_EQ(file->Total(), size);
  }
  EXPECT_TRUE(ReadFile(dir / "restored") == data) << "restored bytes differ";
  if (mode == kEncrypted) {
    EXPECT_EQ(crc, size == 0 ? 0u : FileCrc(data));
  } else {
    const std::string digest = encode_hash.Value();
    EXPECT_EQ(digest, OpenSslSha1(data));
    EXPECT_EQ(decode_hash.Value(), digest);
  }
}

std::string ParamName(const testing::TestParamInfo<ChainParam>& info) {
  const auto [mode, compress, armour, size] = info.param;
  std::ostringstream name;
  name << "mode" << mode << (compress ? "_compressed" : "") << (armour ? "_armoured" : "") << "_" << size;
  return name.str();
}

INSTANTIATE_TEST_SUITE_P(EveryMode, ChainRoundTrip,
                         testing::Combine(testing::Values(kSigned, kEncrypted, kSignedAndEncrypted), testing::Bool(),
                                          testing::Bool(),
                                          testing::Values(0, 1, 15, 16, 17, 8191, 8192, 8193, 1 << 20)),
                         ParamName);

// Runs a shell command; its exit status.
int Shell(const std::string& command) { return std::system((command + " 2>/dev/null").c_str()); }

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

TEST(Chains, ACompressedEncryptedArmouredBodyDecodesWithIndependentTools) {
  if (Shell("command -v base64 >/dev/null && command -v openssl >/dev/null") != 0)
    GTEST_SKIP() << "base64 or openssl is not installed";
  TempDir dir;
  KnownKey key;
  for (size_t size : {1, 767, 100000}) {
    SCOPED_TRACE(size);
    const std::string data = CompressibleBytes(size, 2);
    {
      Ref<FileOutputStream> file(new FileOutputStream());
      ASSERT_EQ(file->Open((dir / "body").c_str()), 0u);
      Ref<OutputStream> head(EncodingChain(file.get(), kEncrypted, true, true, 0, key.handle()));
      ASSERT_EQ(FeedAsEncoder(head.get(), data, kUnevenPieces), 0u);
    }
    // The armour's line ends are CR LF; base64 -i skips what is not Base64.
    ASSERT_EQ(Shell("base64 -d -i '" + (dir / "body") + "' > '" + (dir / "cipher") + "'"), 0);
    ASSERT_EQ(Shell("openssl enc -d -aes-128-cbc -K " + Hex(key.bytes()) + " -iv " + Hex(key.iv()) + " -in '" +
                    (dir / "cipher") + "' -out '" + (dir / "stream") + "'"),
              0);
    const std::string stream = ReadFile(dir / "stream");
    std::string restored(size, '\0');
    uLongf n = restored.size();
    ASSERT_EQ(uncompress(Bytes(restored), &n, reinterpret_cast<const Bytef*>(stream.data()), stream.size()), Z_OK);
    restored.resize(n);
    EXPECT_TRUE(restored == data);
  }
}

TEST(Chains, ADownstreamFailureReachesTheHeadUnchanged) {
  if (!FileSizeLimit::kAvailable) GTEST_SKIP() << "no file size limit for a process on Windows";
  GeneratedKey key(CALG_AES_128, 128);
  for (bool compress : {false, true}) {
    for (bool armour : {false, true}) {
      SCOPED_TRACE(testing::Message() << (compress ? "compressed " : "") << (armour ? "armoured" : ""));
      TempDir dir;
      Sha1Hash hash;
      Ref<FileOutputStream> file(new FileOutputStream());
      ASSERT_EQ(file->Open((dir / "body").c_str()), 0u);
      Ref<OutputStream> head(
          EncodingChain(file.get(), kSignedAndEncrypted, compress, armour, hash.handle(), key.handle()));
      FileSizeLimit limit(1000);
      LogCapture log;
      EXPECT_EQ(FeedAsEncoder(head.get(), RandomBytes(100000, 3), kUnevenPieces),
                static_cast<uint32_t>(ERROR_FILE_TOO_LARGE));
      EXPECT_TRUE(log.HasError(96));
    }
  }
}

// Writes data to a chain head in pieces of 8192 bytes, none of them final.
uint32_t FeedWithoutFinal(OutputStream* head, std::string data) {
  for (size_t pos = 0; pos < data.size(); pos += 8192) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(8192, data.size() - pos));
    const uint32_t status = head->Write(Bytes(data) + pos, n, 0, nullptr, nullptr);
    if (status != 0) return status;
  }
  return 0;
}

TEST(Chains, AChainReleasedBeforeItsFinalWriteLeavesNothingBehind) {
  // The sanitizer build's leak checker sees unfinished zlib streams and stages left alive.
  TempDir dir;
  const std::string data = CompressibleBytes(50000, 4);
  GeneratedKey key(CALG_AES_128, 128);
  Sha1Hash hash;
  std::string body;
  {
    Ref<FileOutputStream> file(new FileOutputStream());
    ASSERT_EQ(file->Open((dir / "body").c_str()), 0u);
    Ref<OutputStream> head(EncodingChain(file.get(), kSignedAndEncrypted, true, true, hash.handle(), key.handle()));
    ASSERT_EQ(FeedAsEncoder(head.get(), data, kUnevenPieces), 0u);
    head.Reset();
    EXPECT_TRUE(file->IsOpen()) << "the owner's reference keeps the file open";
  }
  body = ReadFile(dir / "body");
  {
    GeneratedKey other(CALG_AES_128, 128);
    Sha1Hash other_hash;
    Ref<FileOutputStream> file(new FileOutputStream());
    ASSERT_EQ(file->Open((dir / "cut").c_str()), 0u);
    Ref<OutputStream> head(
        EncodingChain(file.get(), kSignedAndEncrypted, true, true, other_hash.handle(), other.handle()));
    EXPECT_EQ(FeedWithoutFinal(head.get(), data.substr(0, 30000)), 0u);
  }
  {
    Sha1Hash decode_hash;
    Ref<OutputStream> head(
        DecodingChain(nullptr, kSignedAndEncrypted, true, true, decode_hash.handle(), key.handle(), nullptr));
    EXPECT_EQ(FeedWithoutFinal(head.get(), body.substr(0, body.size() / 2)), 0u);
  }
}

}  // namespace
}  // namespace kv::test
