// The header block laid out from given values alone: no keys, no providers, no source file.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/binary_data.h"
#include "base/local_string.h"
#include "format/write_file_header.h"
#include "header_text.h"
#include "kvarchiv/kvarchiv.h"

namespace kv {
namespace {

using test::Base64Of;
using test::BytesOf;
using test::PatternBytes;

// The values of a header, held for FileHeaderValues to point at.
struct HeldValues {
  // The certificates go in as raw bytes and the originator key as finished value lines. The bytes
  // repeat the HeaderFields defaults (300 with seed 1, 310 with seed 3), so a test that changes a
  // certificate text in f would no longer match its Block().
  explicit HeldValues(const test::HeaderFields& f)
      : originatorCertificate(PatternBytes(300, 1)),
        signerCertificate(PatternBytes(310, 3)),
        originatorKey(test::ValueLines(f.originatorKey).c_str()) {
    dekInfo.Append(f.dek.c_str());
    const std::string micBytes = PatternBytes(264, 4);
    // f.mic only decides whether there is a MIC; the bytes are fixed and match the default text.
    if (!f.mic.empty()) mic.AppendBytes(micBytes.data(), static_cast<uint32_t>(micBytes.size()));
    for (const auto& [id, key] : f.recipients) {
      identifiers.push_back(id);
      keys.emplace_back(test::ValueLines(key).c_str());
    }
    // Runs after both vectors are full: growing them could move their elements and leave earlier
    // pointers dangling.
    for (size_t i = 0; i < identifiers.size(); ++i) recipients.push_back({identifiers[i].c_str(), &keys[i]});
    // From here on values points into this object's own members, so the object must outlive its
    // use and stay where it is.
    values.mode = static_cast<DWORD>(f.mode);
    values.compressed = f.compressed;
    values.dekInfo = &dekInfo;
    values.originatorCertificate = reinterpret_cast<const BYTE*>(originatorCertificate.data());
    values.originatorCertificateLength = static_cast<uint32_t>(originatorCertificate.size());
    values.originatorKey = &originatorKey;
    values.recipients = recipients.data();
    values.recipientCount = static_cast<uint32_t>(recipients.size());
    values.signerCertificate = reinterpret_cast<const BYTE*>(signerCertificate.data());
    values.signerCertificateLength = static_cast<uint32_t>(signerCertificate.size());
    values.mic = &mic;
  }
  std::string originatorCertificate;
  std::string signerCertificate;
  BinaryData dekInfo;
  LocalString originatorKey;
  BinaryData mic;
  std::vector<std::string> identifiers;
  std::vector<LocalString> keys;
  std::vector<RecipientValues> recipients;
  FileHeaderValues values;
};

TEST(FileHeaderValues, EachModeIsLaidOutFieldByField) {
  // The first identifier is 96 Base64 characters, a comma and 30 digits, 127 in all, so it wraps
  // to lines of 64 and 63. The second, 56 + 2 = 58, fits on one.
  const std::vector<std::pair<std::string, std::string>> two = {
      {Base64Of(PatternBytes(70, 5)) + ",123456789012345678901234567890", Base64Of(PatternBytes(256, 6))},
      {Base64Of(PatternBytes(40, 7)) + ",1", Base64Of(PatternBytes(512, 8))}};
  // In the mode 3 rows mic makes no difference to the expected text, as Block() writes MIC-Info
  // only for other modes.
  const struct {
    int mode;
    bool compressed;
    bool mic;
    size_t recipients;
  } cases[] = {
      {2, false, true, 0}, {2, true, false, 0}, {3, false, false, 0},
      {3, true, false, 2}, {4, false, true, 1}, {4, true, false, 2},
  };
  for (const auto& c : cases) {
    test::HeaderFields f;
    f.mode = c.mode;
    f.compressed = c.compressed;
    f.numbers.clear();  // no source file: no numeric rows
    if (!c.mic) f.mic.clear();
    f.recipients.assign(two.begin(), two.begin() + static_cast<std::ptrdiff_t>(c.recipients));
    HeldValues held(f);
    BinaryData out;
    ASSERT_EQ(held.values.EncodeTo(out), 0u) << c.mode;
    EXPECT_EQ(BytesOf(out), f.Block()) << c.mode << (c.compressed ? " compressed" : "") << " " << c.recipients;
  }
}

TEST(FileHeaderValues, TheNumericRowsCarryTimesThatFit32Bits) {
  const struct {
    int64_t time;
    std::string timeRow;  // empty: no TimeDate-Info
  } cases[] = {
      {1500000000, "TimeDate-Info:   1500000000\r\n"},
      {4000000000, "TimeDate-Info:   4000000000\r\n"},  // after 2038, unsigned
      {-86400, "TimeDate-Info:   -86400\r\n"},          // before 1970, signed
      {int64_t{UINT32_MAX} + 1, ""},
      {int64_t{INT32_MIN} - 1, ""},
  };
  for (const auto& c : cases) {
    test::HeaderFields f;
    f.mode = KVARCHIVE_MODE_SIGNED;
    // Only the time row may drop out: a time above UINT32_MAX or below INT32_MIN leaves the other
    // two rows in place.
    f.numbers = c.timeRow + "Permission-Info:   33188\r\nFileAttributes-Info:   4294967295\r\n";
    HeldValues held(f);
    held.values.hasStatus = true;
    held.values.modifiedTime = c.time;
    held.values.permissions = 33188;
    // All 32 bits set must print as 4294967295, not as -1.
    held.values.attributes = 0xFFFFFFFF;
    BinaryData out;
    ASSERT_EQ(held.values.EncodeTo(out), 0u) << c.time;
    EXPECT_EQ(BytesOf(out), f.Block()) << c.time;
  }
}

TEST(FileHeaderValues, WithoutTheModesValuesNothingIsWritten) {
  test::HeaderFields f;
  // This mode needs the DEK and both certificates, so one set of fields serves all three cases.
  f.mode = KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED;
  HeldValues noDek(f);
  noDek.values.dekInfo = nullptr;
  HeldValues noOriginator(f);
  // The length stays 300, so the null pointer alone must cause the refusal.
  noOriginator.values.originatorCertificate = nullptr;
  HeldValues noSigner(f);
  noSigner.values.signerCertificate = nullptr;
  for (HeldValues* held : {&noDek, &noOriginator, &noSigner}) {
    BinaryData out;
    // Old content shows that a refused call empties the buffer rather than leaving it as it was.
    out.Append("left over");
    EXPECT_EQ(held->values.EncodeTo(out), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(out.Length(), 0u);
  }
}

}  // namespace
}  // namespace kv
