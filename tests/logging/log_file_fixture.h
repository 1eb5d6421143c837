// Points KVARCHIV_LOG at a fresh file for one test and reads back what the logger wrote.
#ifndef KVLOG64_TESTS_LOG_FILE_FIXTURE_H_
#define KVLOG64_TESTS_LOG_FILE_FIXTURE_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../support/environment.h"
#include "../support/scratch_folder.h"
#include "kvlog64.h"

// The fixed fields of one line, and what follows the message text (the arguments).
struct ParsedLine {
  bool ok = false;
  std::string time;
  long thread = 0;
  std::string severity;
  unsigned module = 0;
  unsigned message = 0;
  std::string messageText;
  std::string args;
};

// Reads the fixed fields in their order; any deviation leaves ok false.
inline ParsedLine ParseLine(const std::string& line) {
  ParsedLine parsed;
  size_t pos = 0;
  auto literal = [&](const char* text) {
    size_t n = std::char_traits<char>::length(text);
    if (line.compare(pos, n, text) != 0) return false;
    pos += n;
    return true;
  };
  auto digits = [&](std::string* out) {
    size_t start = pos;
    while (pos < line.size() && line[pos] >= '0' && line[pos] <= '9') ++pos;
    *out = line.substr(start, pos - start);
    return pos > start && pos - start < 19;
  };
  // Time: every '9' of the pattern is a digit, everything else is itself.
  const std::string timePattern = "9999-99-99T99:99:99.999Z";
  if (line.size() < timePattern.size()) return parsed;
  for (size_t i = 0; i < timePattern.size(); ++i) {
    bool digit = line[i] >= '0' && line[i] <= '9';
    if (timePattern[i] == '9' ? !digit : line[i] != timePattern[i]) return parsed;
  }
  parsed.time = line.substr(0, timePattern.size());
  pos = timePattern.size();
  std::string thread, module, message;
  if (!literal(" thread=") || !digits(&thread) || !literal(" ")) return parsed;
  size_t space = line.find(' ', pos);
  if (space == std::string::npos || space == pos) return parsed;
  parsed.severity = line.substr(pos, space - pos);
  pos = space;
  if (!literal(" module=") || !digits(&module) || !literal(" message=") || !digits(&message) || !literal(" \"")) {
    return parsed;
  }
  size_t quote = line.find('"', pos);
  if (quote == std::string::npos) return parsed;
  parsed.messageText = line.substr(pos, quote - pos);
  parsed.args = line.substr(quote + 1);
  parsed.thread = std::stol(thread);
  parsed.module = static_cast<unsigned>(std::stoul(module));
  parsed.message = static_cast<unsigned>(std::stoul(message));
  parsed.ok = parsed.args.find('\n') == std::string::npos;
  return parsed;
}

class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.ok());
    dir_ = scratch_.path();
    path_ = (dir_ / "test.log").string();
    ASSERT_EQ(kvtest::SetEnvironment("KVARCHIV_LOG", path_.c_str()), 0);
    ASSERT_EQ(KVLogReopen(), 1);
  }

  void TearDown() override {
    kvtest::RemoveEnvironment("KVARCHIV_LOG");
    KVLogReopen();
  }

  // The file's lines without their LF; a last line without LF is returned as well.
  std::vector<std::string> Lines() const {
    std::ifstream in(path_, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Runs call, which must add exactly one line to the file, and returns that line parsed.
  template <typename Call>
  ParsedLine LogOne(Call call) {
    size_t before = Lines().size();
    call();
    std::vector<std::string> lines = Lines();
    if (lines.size() != before + 1) {
      ADD_FAILURE() << "the call wrote " << lines.size() - before << " lines";
      return {};
    }
    ParsedLine line = ParseLine(lines.back());
    EXPECT_TRUE(line.ok) << lines.back();
    return line;
  }

  // The whole file, to check that every line ends in LF.
  std::string Content() const {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  kvtest::ScratchFolder scratch_{"kvlog"};
  std::filesystem::path dir_;
  std::string path_;
};

#endif  // KVLOG64_TESTS_LOG_FILE_FIXTURE_H_
