// A big body that fails midway fails the same way on one thread and on eight, where its steps run
// on threads of their own: the same result, codes and logged errors, and no file left behind. Bodies that fail
// late (a damaged byte in the middle, a signature that does not match, a write the process may not
// make, an archive cut in the middle of a body) are the ones where the steps on other threads are
// busiest when the failure comes.
#include <signal.h>
#include <sys/resource.h>

#include <cctype>
#include <map>

#include "../support/environment.h"
#include "extract_test_support.h"
#include "kvlog64_capture.h"

namespace kvtest {
namespace {

// Well above the size from which the steps get threads, compressed too.
constexpr size_t kContentBytes = 4u << 20;
// The process may write no more than this to one file while the output is written.
constexpr rlim_t kWriteLimit = 2u << 20;

enum class Damage { kMiddleByte, kSignature, kWriteLimit, kCut };

struct Case {
  const char* label;
  DWORD mode;
  DWORD compress;
  DWORD armour;
  Damage damage;
};

const Case kCases[] = {
    {"SignedByte", KVARCHIVE_MODE_SIGNED, 0, 0, Damage::kMiddleByte},
    {"SignedArmouredByte", KVARCHIVE_MODE_SIGNED, 0, 1, Damage::kMiddleByte},
    {"SignedCompressedByte", KVARCHIVE_MODE_SIGNED, 1, 0, Damage::kMiddleByte},
    {"SignedSignature", KVARCHIVE_MODE_SIGNED, 0, 0, Damage::kSignature},
    {"SignedCompressedSignature", KVARCHIVE_MODE_SIGNED, 1, 0, Damage::kSignature},
    {"SignedWrite", KVARCHIVE_MODE_SIGNED, 0, 0, Damage::kWriteLimit},
    {"SignedCompressedWrite", KVARCHIVE_MODE_SIGNED, 1, 0, Damage::kWriteLimit},
    {"EncryptedByte", KVARCHIVE_MODE_ENCRYPTED, 0, 0, Damage::kMiddleByte},
    {"EncryptedArmouredByte", KVARCHIVE_MODE_ENCRYPTED, 0, 1, Damage::kMiddleByte},
    {"EncryptedCompressedByte", KVARCHIVE_MODE_ENCRYPTED, 1, 0, Damage::kMiddleByte},
    {"EncryptedWrite", KVARCHIVE_MODE_ENCRYPTED, 0, 0, Damage::kWriteLimit},
    {"EncryptedCompressedArmouredWrite", KVARCHIVE_MODE_ENCRYPTED, 1, 1, Damage::kWriteLimit},
    {"BothByte", KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, 0, 0, Damage::kMiddleByte},
    {"BothArmouredByte", KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, 0, 1, Damage::kMiddleByte},
    {"BothCompressedByte", KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, 1, 0, Damage::kMiddleByte},
    {"BothSignature", KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, 0, 0, Damage::kSignature},
    {"BothCompressedArmouredSignature", KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, 1, 1, Damage::kSignature},
    {"BothWrite", KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, 0, 0, Damage::kWriteLimit},
    {"BothCompressedWrite", KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, 1, 0, Damage::kWriteLimit},
    {"SignedCut", KVARCHIVE_MODE_SIGNED, 0, 0, Damage::kCut},
    {"EncryptedCompressedCut", KVARCHIVE_MODE_ENCRYPTED, 1, 0, Damage::kCut},
    {"BothCut", KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, 0, 0, Damage::kCut},
    {"BothArmouredCut", KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, 0, 1, Damage::kCut},
};

struct Identities {
  Identity signer{"tf-signer", 1024};
  Identity originator{"tf-originator", 1024};
};
Identities& Ids() {
  static Identities ids;
  return ids;
}

// Files of this process may not grow past a size while it exists (writes beyond it fail).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    previous_signal_ = signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limit = previous_;
    limit.rlim_cur = bytes;
    applied_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &previous_);
    signal(SIGXFSZ, previous_signal_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool applied() const { return applied_; }

 private:
  rlimit previous_{};
  sighandler_t previous_signal_ = SIG_DFL;
  bool applied_ = false;
};

// The archive of one file with the damage done to its section.
std::string DamagedArchive(const Case& c, const std::string& folder) {
  const std::vector<std::string> files = MakeSources(folder, {kContentBytes}, 7);
  const KeyMaterial keys(&Ids().signer, &Ids().originator, CALG_AES_128, 128, {});
  ArchiveParts parts = SplitArchive(MakeArchive(folder + "/whole.kva", c.mode, c.compress, c.armour, keys, files));
  EXPECT_EQ(parts.sections.size(), 1u);
  std::string& section = parts.sections[0];
  if (c.damage == Damage::kMiddleByte) {
    const size_t body = BodyOffset(section);
    char& byte = section[body + (section.size() - body) / 2];
    // Armoured: a character outside the alphabet; otherwise one bit of the byte.
    byte = c.armour != 0 ? '*' : static_cast<char>(byte ^ 0x10);
  } else if (c.damage == Damage::kSignature) {
    // One letter of the MIC's value in another case: still Base64, another signature.
    size_t p = section.find("\r\n ", section.find("MIC-Info:")) + 3;
    while (!std::isalpha(static_cast<unsigned char>(section[p]))) ++p;
    section[p] = static_cast<char>(std::isupper(static_cast<unsigned char>(section[p])) ? std::tolower(section[p])
                                                                                        : std::toupper(section[p]));
  }
  std::string text = parts.Joined();
  // Cut: the archive ends in the middle of the body.
  if (c.damage == Damage::kCut) {
    const size_t body = BodyOffset(section);
    text.resize(parts.start.size() + body + (section.size() - body) / 2);
  }
  const std::string archive = folder + "/damaged.kva";
  WriteFile(archive, text);
  return archive;
}

// What the caller sees of an extraction, and the errors logged, in order.
struct Outcome {
  BOOL ok;
  DWORD error;
  DWORD decryptStatus;
  DWORD verifyStatus;
  std::set<std::string> left;
  std::vector<unsigned> errors;

  bool operator==(const Outcome& o) const {
    return ok == o.ok && error == o.error && decryptStatus == o.decryptStatus && verifyStatus == o.verifyStatus &&
           left == o.left && errors == o.errors;
  }
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  out << std::hex << "ok " << o.ok << " error " << o.error << " decrypt " << o.decryptStatus << " verify "
      << o.verifyStatus << " files";
  for (const std::string& name : o.left) out << " " << name;
  out << std::dec << " messages";
  for (unsigned message : o.errors) out << " " << message;
  return out;
}

Outcome ExtractOn(const char* threads, const Case& c, const std::string& archive, const std::string& out) {
  ThreadSetting setting(threads);
  MyStore my;
  std::filesystem::create_directories(out);
  Extraction x;
  KVLogCapture log;
  if (c.damage == Damage::kWriteLimit) {
    FileSizeLimit limit(kWriteLimit);
    EXPECT_TRUE(limit.applied());
    x = Extract(archive, out, {my.get()}, 1);
  } else {
    x = Extract(archive, out, {my.get()}, 1);
  }
  std::vector<unsigned> errors;
  for (const KVLogCapture::Entry& e : log.Entries()) {
    if (e.severity == KVLOG_ERROR) errors.push_back(e.message);
  }
  return {x.ok, x.error, x.records[0].decryptStatus, x.records[0].verifyStatus, Listing(out), errors};
}

class ExtractThreadsFailuresTest : public ::testing::TestWithParam<Case> {};

TEST_P(ExtractThreadsFailuresTest, SameFailureOnOneAndEightThreadsAndNoFileLeft) {
  const Case& c = GetParam();
  const std::string folder = WorkFolder(std::string("threads-failure-") + c.label);
  const std::string archive = DamagedArchive(c, folder);
  const Outcome one = ExtractOn("1", c, archive, folder + "/one");
  const Outcome eight = ExtractOn("8", c, archive, folder + "/eight");
  EXPECT_EQ(eight, one);
  // A flipped byte of an encrypted-only body is caught by the content's 16-bit CRC alone, which a
  // random change misses once in 65536 times: there the outcomes are only compared.
  if (c.mode == KVARCHIVE_MODE_ENCRYPTED && c.damage == Damage::kMiddleByte && c.compress == 0 && c.armour == 0) return;
  // The damage is seen: the file failed (and with it the call, its archive's only file), and its
  // output is gone.
  const auto fails = [](DWORD status) { return status != 0 && status != KVARCHIVE_S_NOT_PROCESSED; };
  EXPECT_FALSE(eight.ok) << eight;
  if (c.damage == Damage::kCut) {
    // A body that cannot be read ends the call itself, with the reading step's code.
    EXPECT_EQ(eight.error, c.mode == KVARCHIVE_MODE_SIGNED ? KVARCHIVE_E_VERIFY_READ : KVARCHIVE_E_DECRYPT_READ)
        << eight;
  } else {
    EXPECT_TRUE(fails(eight.decryptStatus) || fails(eight.verifyStatus)) << eight;
  }
  EXPECT_TRUE(eight.left.empty()) << eight;
  EXPECT_FALSE(eight.errors.empty()) << eight;
  if (c.damage == Damage::kWriteLimit) {
    const DWORD status = c.mode == KVARCHIVE_MODE_SIGNED ? eight.verifyStatus : eight.decryptStatus;
    EXPECT_EQ(status, c.mode == KVARCHIVE_MODE_SIGNED ? KVARCHIVE_E_VERIFY_WRITE : KVARCHIVE_E_DECRYPT_WRITE) << eight;
  }
}

INSTANTIATE_TEST_SUITE_P(Damages, ExtractThreadsFailuresTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.label; });

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new EncodeEnvironment);

}  // namespace
}  // namespace kvtest
