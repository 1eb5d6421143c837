// Uncompressed bodies written straight into the archive against the same files written through a
// temporary body and copied (the encoder's switch keeps that writer reachable). Signed-only
// archives have no random part and must match byte for byte; in the encrypted modes the session
// key, the IV, the wrapped keys and an encrypted MIC are new on every run, so those fields are
// compared by length, every other byte exactly, and both bodies are decrypted to the content.
#include <sys/time.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>

#include "../integration/encode_test_support.h"
#include "../support/environment.h"
#include "encode/archive_encoder.h"
#include "kvlog64.h"

namespace {

namespace fs = std::filesystem;
using kvtest::Identity;

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new kvtest::EncodeEnvironment);

// With more than one thread, files up to SectionPrefetch::kLargestPrepared are made ahead in
// memory and never reach the writer's own path, which is what these tests compare: one thread.
class OneThread : public ::testing::Environment {
 public:
  void SetUp() override { kvtest::SetEnvironment("KVARCHIV_THREADS", "1"); }
};
[[maybe_unused]] ::testing::Environment* const kOneThread = ::testing::AddGlobalTestEnvironment(new OneThread);

// Sizes at the edges of the cipher blocks (8 and 16), the Base64 groups and lines (3, 48 bytes a
// line), the read blocks (8192) and the read-ahead and gathering pieces (256 KiB).
const std::vector<size_t> kSizes = {0,    1,    2,    3,    7,      8,      9,      15,     16,     17,
                                    47,   48,   49,   95,   96,     97,     767,    768,    769,    8191,
                                    8192, 8193, 8200, 8208, 262143, 262144, 262145, 600001, 1048576};

struct Setting {
  const char* name;
  DWORD mode;
  DWORD armour;
  ALG_ID algorithm;
  DWORD keyBits;
  size_t recipients;
};

const Setting kSettings[] = {
    {"SignedPlain", KVARCHIVE_MODE_SIGNED, 0, 0, 0, 0},
    {"SignedArmoured", KVARCHIVE_MODE_SIGNED, 1, 0, 0, 0},
    {"EncryptedAes128", KVARCHIVE_MODE_ENCRYPTED, 0, CALG_AES_128, 128, 0},
    {"EncryptedAes256ArmouredOneRecipient", KVARCHIVE_MODE_ENCRYPTED, 1, CALG_AES_256, 256, 1},
    {"Encrypted3des", KVARCHIVE_MODE_ENCRYPTED, 0, CALG_3DES, 0, 0},
    {"EncryptedDesArmoured", KVARCHIVE_MODE_ENCRYPTED, 1, CALG_DES, 0, 0},
    {"EncryptedRc2_128TwoRecipients", KVARCHIVE_MODE_ENCRYPTED, 0, CALG_RC2, 128, 2},
    {"BothAes128", KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, 0, CALG_AES_128, 128, 0},
    {"BothAes128Armoured", KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, 1, CALG_AES_128, 128, 1},
    {"BothAes192", KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, 0, CALG_AES_192, 192, 0},
    {"Both3desArmoured", KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, 1, CALG_3DES, 0, 1},
    {"BothRc2_40", KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, 0, CALG_RC2, 40, 0},
    {"BothCast5Armoured", KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, 1, CALG_CAST5, 128, 0},
};

void PrintTo(const Setting& s, std::ostream* os) { *os << s.name; }

class Identities {
 public:
  static Identities& Get() {
    static Identities* ids = new Identities;
    return *ids;
  }
  Identity originator{"direct-originator", 1024};
  Identity signer{"direct-signer", 2048};
  Identity first{"direct-first", 1024};
  Identity second{"direct-second", 2048};
};

// Encodes paths with the settings; copied chooses the temporary body writer. The final state.
DWORD Encode(const Setting& s, const std::vector<std::string>& paths, const std::string& archive, bool copied,
             DWORD* failure = nullptr) {
  Identities& ids = Identities::Get();
  std::vector<const Identity*> recipients;
  if (s.recipients > 0) recipients.push_back(&ids.first);
  if (s.recipients > 1) recipients.push_back(&ids.second);
  kvtest::KeyMaterial keys(&ids.signer, &ids.originator, s.algorithm, s.keyBits, recipients);
  const EncoderSettings settings = {0, s.mode, 0, s.armour};
  kv::ArchiveEncoder encoder(&settings, keys.For(s.mode));
  encoder.SetBodiesThroughTemporaryFile(copied);
  for (const std::string& path : paths) EXPECT_TRUE(encoder.AddFile(path.c_str()));
  EXPECT_TRUE(encoder.EncodeToFile(archive.c_str()));
  WORD current = 0, index = 0, total = 0;
  DWORD state = KVARCHIVE_ENCODER_RUNNING;
  while (state == KVARCHIVE_ENCODER_RUNNING) state = encoder.GetStatus(0, &current, &index, &total);
  // The failed state comes with the worker's reason as the last error.
  if (failure != nullptr) *failure = GetLastError();
  return state;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t p = 0; p < text.size();) {
    size_t e = text.find("\r\n", p);
    e = e == std::string::npos ? text.size() : e + 2;
    lines.push_back(text.substr(p, e - p));
    p = e;
  }
  return lines;
}

bool StartsWith(const std::string& text, const std::string& lead) { return text.compare(0, lead.size(), lead) == 0; }

void Mask(std::string& text, size_t from, size_t to) {
  for (size_t i = from; i < to && i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n' && text[i] != ' ') text[i] = '#';
  }
}

// The header with its random values masked: the IV of DEK-Info, the values of every Key-Info and,
// in mode 4, of MIC-Info. Lengths stay.
std::string MaskedHeader(const std::string& header, bool encryptedMic) {
  std::string out;
  bool masking = false;
  for (std::string line : Lines(header)) {
    const bool field = line.find(':') != std::string::npos;
    if (field) masking = StartsWith(line, "Key-Info:") || (encryptedMic && StartsWith(line, "MIC-Info:"));
    if (StartsWith(line, "DEK-Info:")) {
      const size_t first = line.find(',');
      const size_t second = line.find(',', first + 1);
      Mask(line, first + 1, second == std::string::npos ? line.size() : second);
    } else if (masking && !field) {
      Mask(line, 0, line.size());
    }
    out += line;
  }
  return out;
}

// The value lines after a field line, joined without blanks.
std::string FieldValue(const std::string& header, const std::string& fieldLine) {
  std::string value;
  bool in = false;
  for (const std::string& line : Lines(header)) {
    if (in && line.find(':') != std::string::npos) break;
    if (in) {
      for (char c : line)
        if (c != ' ' && c != '\r' && c != '\n') value += c;
    }
    if (line == fieldLine) in = true;
  }
  return value;
}

std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// The content an encrypted section's body gives with the originator's key.
std::string Decrypted(const Setting& s, const kvtest::SectionView& section) {
  const std::string body = s.armour ? kvtest::Base64Decode(section.body) : section.body;
  if (body.empty()) return body;
  // The first Key-Info is the originator's.
  const std::string key = kvtest::RsaDecrypt(Identities::Get().originator,
                                             kvtest::Base64Decode(FieldValue(section.header, "Key-Info: RSA,\r\n")));
  std::string dek;
  for (const std::string& line : Lines(section.header))
    if (StartsWith(line, "DEK-Info: ")) dek = line.substr(0, line.size() - 2);
  const size_t first = dek.find(',');
  const size_t second = dek.find(',', first + 1);
  const std::string parameter =
      dek.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
  // RC2's parameter is the Base64 of its DER parameters, which end with the 8-byte IV.
  const std::string der = s.algorithm == CALG_RC2 ? kvtest::Base64Decode(parameter) : std::string();
  const std::string iv = s.algorithm == CALG_RC2 ? der.substr(der.size() - 8) : FromHex(parameter);
  return kvtest::CipherDecrypt(s.algorithm, key, iv, body);
}

class DirectSectionTest : public ::testing::TestWithParam<Setting> {};

TEST_P(DirectSectionTest, BytesAreThoseOfTheCopiedBody) {
  const Setting& s = GetParam();
  const std::string folder = kvtest::WorkFolder(std::string("same_") + s.name);
  std::vector<std::string> paths, contents;
  for (size_t i = 0; i < kSizes.size(); ++i) {
    paths.push_back(folder + "/f" + std::to_string(i));
    contents.push_back(kvtest::Content(kSizes[i], static_cast<uint32_t>(i)));
    kvtest::WriteFile(paths.back(), contents.back());
  }
  const std::string copiedPath = folder + "/copied.kva", directPath = folder + "/direct.kva";
  ASSERT_EQ(Encode(s, paths, copiedPath, true), KVARCHIVE_ENCODER_DONE);
  ASSERT_EQ(Encode(s, paths, directPath, false), KVARCHIVE_ENCODER_DONE);
  const std::string copied = kvtest::ReadFile(copiedPath), direct = kvtest::ReadFile(directPath);
  ASSERT_EQ(direct.size(), copied.size());
  if (s.mode == KVARCHIVE_MODE_SIGNED) {
    EXPECT_TRUE(direct == copied) << "the archives differ";
    return;
  }
  kvtest::ArchiveView copiedView, directView;
  ASSERT_TRUE(kvtest::WalkArchive(copied, s.armour != 0, copiedView));
  ASSERT_TRUE(kvtest::WalkArchive(direct, s.armour != 0, directView));
  EXPECT_EQ(directView.fileList, copiedView.fileList);
  ASSERT_EQ(directView.sections.size(), kSizes.size());
  ASSERT_EQ(copiedView.sections.size(), kSizes.size());
  for (size_t i = 0; i < kSizes.size(); ++i) {
    SCOPED_TRACE("size " + std::to_string(kSizes[i]));
    const kvtest::SectionView& c = copiedView.sections[i];
    const kvtest::SectionView& d = directView.sections[i];
    EXPECT_EQ(d.line.version, c.line.version);
    for (int f = 1; f <= 7; ++f) EXPECT_EQ(d.line.f[f], c.line.f[f]) << "field " << f;
    EXPECT_EQ(d.info, c.info);
    const bool encryptedMic = s.mode == KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED;
    EXPECT_EQ(MaskedHeader(d.header, encryptedMic), MaskedHeader(c.header, encryptedMic));
    EXPECT_EQ(d.body.size(), c.body.size());
    EXPECT_TRUE(Decrypted(s, d) == contents[i]) << "the direct body does not give the content back";
    EXPECT_TRUE(Decrypted(s, c) == contents[i]) << "the copied body does not give the content back";
  }
}

INSTANTIATE_TEST_SUITE_P(Settings, DirectSectionTest, ::testing::ValuesIn(kSettings),
                         [](const ::testing::TestParamInfo<Setting>& info) { return std::string(info.param.name); });

// What the temporary folder held each time a file's protection started or ended.
struct FolderSnapshots {
  std::mutex mutex;
  std::vector<size_t> entries;
};

void SnapshotSink(const KVLogRecord* record, void* context) {
  if (record->message != 86) return;
  auto* snapshots = static_cast<FolderSnapshots*>(context);
  size_t n = 0;
  for (auto it = fs::recursive_directory_iterator(kvtest::TempFolder()); it != fs::recursive_directory_iterator(); ++it)
    ++n;
  std::lock_guard<std::mutex> lock(snapshots->mutex);
  snapshots->entries.push_back(n);
}

TEST(DirectSectionFolderTest, UncompressedArchivesUseNoTemporarySpace) {
  const std::string folder = kvtest::WorkFolder("no_temporary");
  std::vector<std::string> paths;
  for (size_t size : {size_t{0}, size_t{100000}, size_t{700000}}) {
    paths.push_back(folder + "/f" + std::to_string(size));
    kvtest::WriteFile(paths.back(), kvtest::Content(size, 7));
  }
  for (const Setting& s : {kSettings[1], kSettings[8]}) {
    SCOPED_TRACE(s.name);
    FolderSnapshots snapshots;
    void* previousContext = nullptr;
    KVLogSink previous = KVLogGetSink(&previousContext);
    KVLogSetSink(&SnapshotSink, &snapshots);
    const DWORD state = Encode(s, paths, folder + "/archive.kva", false);
    KVLogSetSink(previous, previousContext);
    EXPECT_EQ(state, KVARCHIVE_ENCODER_DONE);
    // Every protection started and (but for the empty file) ended with nothing in the folder.
    EXPECT_EQ(snapshots.entries.size(), 5u);
    for (size_t n : snapshots.entries) EXPECT_EQ(n, 0u);
    EXPECT_TRUE(fs::is_empty(kvtest::TempFolder()));
  }
}

// A source whose status changes while it is read gets a header of another length; its body is in
// the archive already, so the file fails rather than leave a section that says something else.
struct TouchAtEnd {
  std::string path;
  std::atomic<bool> done{false};
};

void TouchSink(const KVLogRecord* record, void* context) {
  auto* touch = static_cast<TouchAtEnd*>(context);
  if (record->message != 86 || record->text == nullptr || std::strcmp(record->text, "File::EndProtect") != 0 ||
      touch->done.exchange(true))
    return;
  // Seven seconds after 1970: a time of one digit where the file's own has ten.
  const timeval times[2] = {{7, 0}, {7, 0}};
  utimes(touch->path.c_str(), times);
}

TEST(DirectSectionFolderTest, ASourceWhoseHeaderChangesWhileReadFailsWithoutAnArchive) {
  const std::string folder = kvtest::WorkFolder("changed");
  const std::string path = folder + "/changing";
  kvtest::WriteFile(path, kvtest::Content(50000, 3));
  const std::string archive = folder + "/archive.kva";
  kvtest::WriteFile(archive, "the archive that was there");
  TouchAtEnd touch;
  touch.path = path;
  void* previousContext = nullptr;
  KVLogSink previous = KVLogGetSink(&previousContext);
  KVLogSetSink(&TouchSink, &touch);
  DWORD failure = 0;
  const DWORD state = Encode(kSettings[7], {path}, archive, false, &failure);
  KVLogSetSink(previous, previousContext);
  EXPECT_TRUE(touch.done);
  EXPECT_EQ(state, KVARCHIVE_ENCODER_FAILED);
  EXPECT_EQ(failure, KVARCHIVE_E_SOURCE_CHANGED);
  EXPECT_EQ(kvtest::ReadFile(archive), "the archive that was there");
  // Nothing else is left beside it: the unfinished archive went.
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"archive.kva", "changing"}));
}

}  // namespace
