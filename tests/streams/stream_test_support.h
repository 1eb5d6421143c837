// Shared pieces of the stream tests: a stage that records what reaches it, a holder for stage
// references, log capture, unique temporary folders and the two feeding loops the chain owners use.
#ifndef KVARCHIV_TESTS_STREAMS_STREAM_TEST_SUPPORT_H_
#define KVARCHIV_TESTS_STREAMS_STREAM_TEST_SUPPORT_H_

#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#endif

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "../support/scratch_folder.h"
#include "base/win.h"
#include "kvlog64.h"
#include "streams/output_stream.h"

namespace kv::test {

// One reference to a stage, released when the holder goes.
template <typename T>
class Ref {
 public:
  explicit Ref(T* stage = nullptr) : stage_(stage) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { Reset(); }
  void Reset(T* stage = nullptr) {
    if (stage_ != nullptr) stage_->Release();
    stage_ = stage;
  }
  T* get() const { return stage_; }
  T* operator->() const { return stage_; }

 private:
  T* stage_;
};

// The tail of a test chain: keeps every write it receives and, when armed, fails.
class RecordingStream : public OutputStream {
 public:
  struct Call {
    std::string bytes;
    uint32_t final;
    const uint8_t* data;  // where the bytes lay
  };

  uint32_t Write(uint8_t* data, uint32_t length, uint32_t final, uint32_t* consumed, int* done) override {
    calls.push_back({std::string(reinterpret_cast<const char*>(data), length), final, data});
    if (consumed != nullptr) *consumed = length;
    if (fail_after >= 0 && static_cast<int>(calls.size()) > fail_after) return fail_with;
    if (done != nullptr) *done = 1;
    return 0;
  }

  // Everything received, in order.
  std::string All() const {
    std::string all;
    for (const Call& call : calls) all += call.bytes;
    return all;
  }
  // Number of writes that carried the final flag.
  int Finals() const {
    int n = 0;
    for (const Call& call : calls) n += call.final != 0;
    return n;
  }

  std::vector<Call> calls;
  // Writes after the first fail_after ones return fail_with; -1 never fails.
  int fail_after = -1;
  uint32_t fail_with = 0;
  // Stages are destroyed through Release; tests check that a chain's release reaches this one.
  bool* destroyed = nullptr;

 protected:
  ~RecordingStream() override {
    if (destroyed != nullptr) *destroyed = true;
  }
};

// A recording stage whose failing writes (fail_after, fail_with) also leave their code as the last
// error, as a stage of the library does.
class FailingStream : public RecordingStream {
 public:
  uint32_t Write(uint8_t* data, uint32_t length, uint32_t final, uint32_t* consumed, int* done) override {
    const uint32_t status = RecordingStream::Write(data, length, final, consumed, done);
    if (status != 0) SetLastError(status);
    return status;
  }
};

// The log calls made while it exists.
class LogCapture {
 public:
  struct Entry {
    unsigned severity;
    unsigned message;
    std::string text;
    unsigned number;
  };

  LogCapture() { previous_ = KVLogSetSink(&LogCapture::Sink, this); }
  ~LogCapture() { KVLogSetSink(previous_, nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Whether an error (severity 1) with this message number was logged.
  bool HasError(unsigned message) const { return Find(message) != nullptr; }
  // The first error with this message number, or null.
  const Entry* Find(unsigned message) const {
    for (const Entry& e : entries)
      if (e.message == message && e.severity == KVLOG_ERROR) return &e;
    return nullptr;
  }

  std::vector<Entry> entries;

 private:
  static void Sink(const KVLogRecord* r, void* context) {
    static_cast<LogCapture*>(context)->entries.push_back(
        {r->severity, r->message, r->text != nullptr ? r->text : "", r->number});
  }
  KVLogSink previous_;
};

// A folder of its own for one test, removed afterwards. Names below it are written with '/' in
// the tests and joined with the native separator, as the system's own paths are.
class TempDir {
 public:
  TempDir() : path_(folder_.path().string()) {}
  std::string operator/(const std::string& name) const {
    std::string native = name;
    for (char& c : native) {
      if (c == '/') c = kPathSeparator;
    }
    return path_ + kPathSeparator + native;
  }
  const std::string& path() const { return path_; }

 private:
  kvtest::ScratchFolder folder_{"kv_streams"};
  std::string path_;
};

// While it exists, files of this process cannot grow past a limit: writes beyond it fail. Windows
// has no such limit for a process: there the tests that need one are skipped.
class FileSizeLimit {
 public:
#ifdef _WIN32
  static constexpr bool kAvailable = false;
  explicit FileSizeLimit(uint64_t) {}
#else
  static constexpr bool kAvailable = true;
  explicit FileSizeLimit(rlim_t bytes) {
    previous_signal_ = signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limit = previous_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &previous_);
    signal(SIGXFSZ, previous_signal_);
  }
#endif
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

#ifndef _WIN32
 private:
  rlimit previous_;
  sighandler_t previous_signal_;
#endif
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// Text-like bytes that compress well.
inline std::string CompressibleBytes(size_t n, uint32_t seed) {
  static const char* words[] = {"archive ", "stream ", "korvald ", "section\r\n", "body ", "0123456789 "};
  std::mt19937 gen(seed);
  std::string s;
  while (s.size() < n) s += words[gen() % 6];
  s.resize(n);
  return s;
}

inline uint8_t* Bytes(std::string& s) { return reinterpret_cast<uint8_t*>(s.data()); }

// Sizes of the pieces the feeding loops cut data into, cycled.
inline const std::vector<size_t> kUnevenPieces = {8192, 1, 5000, 17, 8191, 333, 4096, 2};

// Writes data to a chain head piece by piece from a scratch buffer (stages may transform it in
// place): each piece again from where consumed points until done is set or nothing remains.
// last_final marks the last piece final; closing adds an empty write with final set.
inline uint32_t Feed(OutputStream* head, const std::string& data, const std::vector<size_t>& pieces, bool last_final,
                     bool closing) {
  std::vector<uint8_t> scratch;
  size_t pos = 0;
  for (size_t i = 0; pos < data.size(); ++i) {
    const size_t n = std::min(pieces[i % pieces.size()], data.size() - pos);
    scratch.assign(data.begin() + pos, data.begin() + pos + n);
    pos += n;
    const uint32_t final = last_final && pos == data.size();
    uint8_t* p = scratch.data();
    uint32_t left = static_cast<uint32_t>(n);
    while (left > 0) {
      uint32_t consumed = 0;
      int done = 0;
      const uint32_t status = head->Write(p, left, final, &consumed, &done);
      if (status != 0) return status;
      if (done != 0) break;
      if (consumed == 0 || consumed > left) return 0xFFFFFFFFu;  // a loop that cannot progress
      p += consumed;
      left -= consumed;
    }
  }
  if (!closing) return 0;
  uint32_t consumed = 0;
  int done = 0;
  uint8_t none = 0;
  return head->Write(&none, 0, 1, &consumed, &done);
}

// As the file protection feeds its chain: the last piece is final; an empty source writes nothing.
inline uint32_t FeedAsEncoder(OutputStream* head, const std::string& data, const std::vector<size_t>& pieces) {
  return Feed(head, data, pieces, true, false);
}

// As the file decoder feeds its chain: every piece with final 0, then the closing empty write.
inline uint32_t FeedAsDecoder(OutputStream* head, const std::string& data, const std::vector<size_t>& pieces) {
  return Feed(head, data, pieces, false, true);
}

}  // namespace kv::test

#endif  // KVARCHIV_TESTS_STREAMS_STREAM_TEST_SUPPORT_H_
