// A cancel that reaches the worker at a known point: the log sink, which runs on the worker's
// thread, raises the encoder's cancel flag when the worker announces the start or the end of a
// file's protection, so the worker sees it at its next check.
#include <atomic>
#include <filesystem>

#include "../integration/encode_test_support.h"
#include "../support/environment.h"
#include "encode/archive_encoder.h"
#include "format/section_header.h"
#include "kvlog64.h"

namespace {

using kvtest::Identity;

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new kvtest::EncodeEnvironment);

// Raises the cancel flag at the n-th log call of message 86 with the given text.
struct CancelTrigger {
  kv::ArchiveEncoder* encoder;
  const char* text;
  int n;
  std::atomic<int> seen{0};
};

void CancelSink(const KVLogRecord* record, void* context) {
  auto* trigger = static_cast<CancelTrigger*>(context);
  if (record->message != 86 || record->text == nullptr || std::strcmp(record->text, trigger->text) != 0) return;
  if (++trigger->seen == trigger->n) trigger->encoder->RaiseCancelFlag();
}

// One stored section, read leniently: a cancelled section's body length is 0 while some of its
// body was copied.
struct StoredSection {
  kv::SectionHeader line;
  std::string body;  // the bytes between the header end marker and the section end
};

std::vector<StoredSection> Sections(const std::string& archive) {
  std::vector<StoredSection> sections;
  const std::string start = "[KORVALD FILE START]\r\n", headerEnd = "[KORVALD HEADER END]\r\n",
                    end = "\r\n[KORVALD FILE END]\r\n";
  for (size_t p = archive.find(start); p != std::string::npos; p = archive.find(start, p)) {
    StoredSection s;
    p += start.size();
    EXPECT_TRUE(s.line.DecodeFrom(archive.c_str() + p, kv::SectionHeader::kEncodedLength));
    const size_t bodyStart = archive.find(headerEnd, p) + headerEnd.size();
    const size_t bodyEnd = archive.find(end, bodyStart);
    EXPECT_NE(bodyEnd, std::string::npos);
    s.body = archive.substr(bodyStart, bodyEnd - bodyStart);
    sections.push_back(s);
    p = bodyEnd;
  }
  return sections;
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The points above are those of the writer's own thread, which protects one file after another
// only with one thread; files made ahead on several threads have their own cancel tests.
class EncoderCancelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    kvtest::SetEnvironment("KVARCHIV_THREADS", "1");
    identity_ = new Identity("cancel", 1024);
  }
  static void TearDownTestSuite() {
    delete identity_;
    kvtest::RemoveEnvironment("KVARCHIV_THREADS");
  }
  static Identity* identity_;
};

Identity* EncoderCancelTest::identity_ = nullptr;

TEST_F(EncoderCancelTest, CancelEndsTheArchiveAfterTheFileBeingRead) {
  const struct {
    const char* what;
    const char* text;  // the announcement at which the cancel comes
    int n;             // of which file, from 1
    size_t lastSize;   // size of the third file
    DWORD state;
    size_t sections;
  } cases[] = {
      // The second file stops after its first block; the cut archive is removed.
      {"while the second file is read", "File::StartProtect", 2, 20000, KVARCHIVE_ENCODER_CANCELLED, 2},
      // The last file cut short is cancelled as well, rather than ending the archive as done.
      {"while the last file is read", "File::StartProtect", 3, 20000, KVARCHIVE_ENCODER_CANCELLED, 3},
      // The last file was read whole and its body fits one block: nothing was cut short.
      {"after the last file was read", "File::EndProtect", 3, 100, KVARCHIVE_ENCODER_DONE, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder =
        kvtest::WorkFolder(std::string("cancel") + std::to_string(c.n) + c.text + "_" + std::to_string(c.lastSize));
    std::vector<std::string> contents = {kvtest::Content(20000, 1), kvtest::Content(20000, 2),
                                         kvtest::Content(c.lastSize, 3)};
    kvtest::KeyMaterial keys(nullptr, identity_, CALG_AES_128, 128, {});
    const EncoderSettings settings = {0, KVARCHIVE_MODE_ENCRYPTED, 0, 0};
    kv::ArchiveEncoder encoder(&settings, keys.For(KVARCHIVE_MODE_ENCRYPTED));
    for (size_t i = 0; i < contents.size(); ++i) {
      const std::string path = folder + "/f" + std::to_string(i);
      kvtest::WriteFile(path, contents[i]);
      ASSERT_TRUE(encoder.AddFile(path.c_str()));
    }
    CancelTrigger trigger{&encoder, c.text, c.n};
    void* previousContext = nullptr;
    KVLogSink previous = KVLogGetSink(&previousContext);
    KVLogSetSink(&CancelSink, &trigger);
    const std::string archivePath = folder + "/archive.kva";
    // An archive already at the path stays unless a complete one replaces it.
    const std::string previousArchive = "an archive made before\r\n";
    kvtest::WriteFile(archivePath, previousArchive);
    ASSERT_TRUE(encoder.EncodeToFile(archivePath.c_str()));
    WORD current = 0, index = 0, total = 0;
    DWORD state = KVARCHIVE_ENCODER_RUNNING;
    while (state == KVARCHIVE_ENCODER_RUNNING) state = encoder.GetStatus(0, &current, &index, &total);
    KVLogSetSink(previous, previousContext);
    EXPECT_EQ(state, c.state);
    EXPECT_EQ(index, c.n - 1);
    EXPECT_TRUE(std::filesystem::is_empty(kvtest::TempFolder()));

    if (c.state == KVARCHIVE_ENCODER_CANCELLED) {
      // A cancelled archive is never seen: neither under its name nor under a temporary one.
      EXPECT_EQ(kvtest::ReadFile(archivePath), previousArchive);
      size_t entries = 0;
      for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name.rfind("f", 0) == 0 || name == "archive.kva") << name;
        ++entries;
      }
      EXPECT_EQ(entries, contents.size() + 1);
      continue;
    }
    const std::string archive = kvtest::ReadFile(archivePath);
    const std::vector<StoredSection> sections = Sections(archive);
    ASSERT_EQ(sections.size(), c.sections);
    for (size_t i = 0; i + 1 < sections.size(); ++i) {
      EXPECT_EQ(sections[i].line.BodyLength(), sections[i].body.size()) << i;  // whole: 20000 rounded up to a block
      EXPECT_EQ(sections[i].body.size(), 20000u - 20000u % 16 + 16) << i;
    }
    const StoredSection& last = sections.back();
    EXPECT_EQ(last.line.BodyLength(), last.body.size());
    EXPECT_TRUE(EndsWith(archive, "[KORVALD FILE END]\r\n[KORVALD ARCHIVE END]\r\n"));
  }
}

}  // namespace
