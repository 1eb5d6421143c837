#include <cstdio>
#include <cstring>
#include <string>

#include "format/file_header.h"
#include "format/parse_file_header.h"
#include "fuzz_targets.h"

namespace kvfuzz {

namespace {

// The expanded header is kept a little above the parser's limit of 32 MiB, so that both sides of
// it are reached.
constexpr size_t kMostBytes = size_t{40} << 20;

}  // namespace

// The synchronous reader's header parser over a header of many megabytes. The input is a count of
// two bytes (little-endian), then a prefix, a zero byte, a unit, a zero byte and a suffix: the
// file is the prefix, the unit repeated 64 x count times (up to 40 MiB in all) and the suffix.
// A parse that is not linear in the header's size shows as a time-out.
int FuzzFileHeaderLarge(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t count = (size_t{data[0]} | size_t{data[1]} << 8) * 64;
  const std::string rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  const size_t first = rest.find('\0');
  const size_t second = first == std::string::npos ? std::string::npos : rest.find('\0', first + 1);
  if (second == std::string::npos) return 0;
  const std::string prefix = rest.substr(0, first);
  const std::string unit = rest.substr(first + 1, second - first - 1);
  const std::string suffix = rest.substr(second + 1);
  std::string text = prefix;
  if (!unit.empty()) {
    const size_t room = kMostBytes > prefix.size() + suffix.size() ? kMostBytes - prefix.size() - suffix.size() : 0;
    const size_t times = count < room / unit.size() ? count : room / unit.size();
    text.reserve(prefix.size() + times * unit.size() + suffix.size());
    for (size_t i = 0; i < times; ++i) text += unit;
  }
  text += suffix;
  if (text.empty()) return 0;  // fmemopen refuses an empty buffer
  FILE* file = fmemopen(text.data(), text.size(), "rb");
  if (file == nullptr) return 0;
  kv::FileHeader header;
  kv::ParseFileHeader(header, file);
  std::fclose(file);
  return 0;
}

}  // namespace kvfuzz
