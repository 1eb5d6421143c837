// The streaming decoder on inputs that can be read only once: a pipe (as /dev/stdin is) and a
// FIFO. Each is decoded in one pass exactly as the same archive in a file; a damaged one fails.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "stream_test_support.h"

namespace kvtest {
namespace {

struct Identities {
  Identity signer{"sp-signer", 1024};
  Identity originator{"sp-originator", 1024};
};
Identities& Ids() {
  static Identities ids;
  return ids;
}

// Writes bytes to a descriptor from a thread of its own, then closes it; a reader that stops
// early makes the writes fail (SIGPIPE is ignored) instead of blocking.
class Feeder {
 public:
  Feeder(int fd, std::string bytes)
      : thread_([fd, bytes] {
          size_t done = 0;
          while (done < bytes.size()) {
            const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
          }
          close(fd);
        }) {}
  void Join() { thread_.join(); }

 private:
  std::thread thread_;
};

// Reads what is left in a pipe, so that a writer blocked on a full pipe can end.
void Drain(int fd) {
  char chunk[65536];
  while (read(fd, chunk, sizeof chunk) > 0) {
  }
}

enum class Kind { kPipe, kFifo };

struct Outcome {
  StreamResult result;
  DWORD countBefore = 0;         // the count query before decoding: its last error (0: answered)
  std::string countBeforeValue;  // what it answered
};

// Decodes bytes arriving through an input of the kind, with files written below out.
Outcome DecodeThrough(Kind kind, const std::string& folder, const std::string& bytes, const std::string& out,
                      bool askFirst) {
  signal(SIGPIPE, SIG_IGN);
  Outcome o;
  int readEnd = -1;
  std::string path;
  std::unique_ptr<Feeder> feeder;
  if (kind == Kind::kPipe) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    readEnd = fds[0];
    // The path a program gets for its standard input when it is a pipe.
    path = "/proc/self/fd/" + std::to_string(readEnd);
    feeder = std::make_unique<Feeder>(fds[1], bytes);
  } else {
    path = folder + "/fifo";
    unlink(path.c_str());
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
  }
  HANDLE decoder = KVArchiveDecoderCreate(path.c_str(), 0);
  EXPECT_NE(decoder, nullptr);
  if (askFirst) {
    DWORD count = 0, size = sizeof count;
    if (KVArchiveGetDecodeParam(decoder, KVARCHIVE_FILE_COUNT_PARAM, 0, &count, &size)) {
      o.countBeforeValue = std::to_string(count);
    } else {
      o.countBefore = GetLastError();
    }
    EncryptionParameters details{};
    size = sizeof details;
    EXPECT_FALSE(KVArchiveGetDecodeParam(decoder, KVARCHIVE_ENCRYPTION_INFO_PARAM, 0, &details, &size));
    EXPECT_EQ(GetLastError(), KVARCHIVE_E_NOT_SEEKABLE);
  }
  const std::wstring wide = Wide(out);
  EXPECT_TRUE(
      KVArchiveSetDecodeParam(decoder, KVARCHIVE_OUTPUT_FOLDER_PARAM, 0, wide.c_str(), static_cast<DWORD>(out.size())));
  EXPECT_TRUE(KVArchiveDoDecryptVerify(decoder, 0));
  if (kind == Kind::kFifo) {
    // The writer's open waits for the decoder's.
    feeder = std::make_unique<Feeder>(open(path.c_str(), O_WRONLY), bytes);
  }
  WORD a = 0, b = 0, c = 0;
  while (KVArchiveGetDecodeStatus(decoder, 0, &a, &b, &c) == KVARCHIVE_DECODER_RUNNING) Sleep(1);
  o.result.state = KVArchiveGetDecodeStatus(decoder, 0, &a, &b, &c);
  if (o.result.state == KVARCHIVE_DECODER_FINISHED) {
    EXPECT_EQ(a, 100);
    EXPECT_EQ(c, 100);
  }
  if (kind == Kind::kPipe) {
    Drain(readEnd);
  } else {
    // Whatever the decoder left unread is taken here, so that the writer ends.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd >= 0) {
      fcntl(fd, F_SETFL, 0);
      Drain(fd);
      close(fd);
    }
  }
  feeder->Join();
  if (readEnd >= 0) close(readEnd);
  DWORD count = 0, size = sizeof count;
  if (KVArchiveGetDecodeParam(decoder, KVARCHIVE_FILE_COUNT_PARAM, 0, &count, &size)) o.result.count = count;
  for (DWORD i = 0; i < o.result.count; ++i) {
    FileStatus s{};
    DWORD n = sizeof s;
    EXPECT_TRUE(KVArchiveGetDecodeParam(decoder, KVARCHIVE_FILE_STATUS_PARAM, i, &s, &n));
    o.result.status.push_back(s);
    o.result.names.push_back(GetName(decoder, i));
  }
  EXPECT_TRUE(KVArchiveDecoderRelease(decoder));
  return o;
}

class StreamPipeTest : public ::testing::TestWithParam<Kind> {};

TEST_P(StreamPipeTest, ArchiveIsDecodedInOnePassAsFromAFile) {
  const Kind kind = GetParam();
  const std::string folder = WorkFolder(kind == Kind::kPipe ? "pipe" : "fifo");
  // Larger than the read buffer and than the pipe holds at once.
  const std::vector<std::string> files = MakeSources(folder, {0, 100000, 5000}, 111);
  const KeyMaterial keys(&Ids().signer, &Ids().originator, CALG_AES_128, 128, {});
  const std::string archive = MakeArchive(folder + "/a.kva", KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED, 1, 1, keys, files);
  for (bool askFirst : {false, true}) {
    SCOPED_TRACE(askFirst);
    const std::string out = folder + (askFirst ? "/out-asked" : "/out");
    const Outcome o = DecodeThrough(kind, folder, archive, out, askFirst);
    if (askFirst) {
      // The list is read with the decoding: asked for before it, the query says why it cannot answer.
      EXPECT_EQ(o.countBefore, KVARCHIVE_E_NOT_SEEKABLE) << o.countBeforeValue;
    }
    EXPECT_EQ(o.result.state, KVARCHIVE_DECODER_FINISHED);
    ASSERT_EQ(o.result.count, 3u);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(o.result.status[i].lastError | o.result.status[i].decryptError | o.result.status[i].outputError, 0u)
          << i;
      EXPECT_EQ(o.result.names[i], out + "/f" + std::to_string(i) + ".bin");
    }
    EXPECT_EQ(o.result.status[0].verifyError, KVARCHIVE_S_NOT_PROCESSED);
    EXPECT_EQ(o.result.status[1].verifyError, 0u);
    EXPECT_EQ(ReadFile(out + "/f0.bin"), "");
    EXPECT_EQ(ReadFile(out + "/f1.bin"), Content(100000, 112));
    EXPECT_EQ(ReadFile(out + "/f2.bin"), Content(5000, 113));
  }
}

TEST_P(StreamPipeTest, DamagedArchiveFails) {
  const Kind kind = GetParam();
  const std::string folder = WorkFolder(kind == Kind::kPipe ? "pipe-damaged" : "fifo-damaged");
  const std::vector<std::string> files = MakeSources(folder, {40000, 3000}, 121);
  const KeyMaterial keys(&Ids().signer, &Ids().originator, CALG_AES_128, 128, {});
  const std::string archive = MakeArchive(folder + "/a.kva", KVARCHIVE_MODE_ENCRYPTED, 0, 0, keys, files);
  std::string flipped = archive;
  const size_t first = archive.find("[KORVALD HEADER END]\r\n") + 22;
  flipped[first + 20000] ^= 0x10;
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"cut", archive.substr(0, first + 30000)},
      {"flipped", flipped},
      {"not an archive", Content(70000, 5)},
      {"list only", archive.substr(0, archive.find("[KORVALD FILE START]") + 10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = DecodeThrough(kind, folder, c.bytes, folder + "/out", false);
    EXPECT_EQ(o.result.state, KVARCHIVE_DECODER_FAILED);
    EXPECT_FALSE(std::filesystem::exists(folder + "/out/f1.bin"));
    if (o.result.count != 0) {
      EXPECT_NE(o.result.status[0].lastError, 0u);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, StreamPipeTest, ::testing::Values(Kind::kPipe, Kind::kFifo),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                           return info.param == Kind::kPipe ? "Pipe" : "Fifo";
                         });

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new EncodeEnvironment);

}  // namespace
}  // namespace kvtest
