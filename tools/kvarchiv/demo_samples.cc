/*
 * Writes three sample files and later checks copies of them byte for byte. WriteDemoSamples
 * appends the path of each file it wrote to a list; CountSameFiles takes such a list, rereads the
 * originals from disk and compares each with its namesake in another folder. The contents are
 * built in memory from fixed inputs.
 */
#include "demo_samples.h"

#include <cstdint>
#include <fstream>
#include <iterator>

namespace kvtool {
namespace {

namespace fs = std::filesystem;

std::string NotesText() {
  std::string text = "# Demo notes\n\n";
  for (int i = 1; i <= 200; ++i) {
    text += "Line " + std::to_string(i) + ": archives keep each file signed, encrypted or both.\n";
  }
  return text;
}

// Deterministic bytes (xorshift), so every run packs the same content and nothing compresses it.
std::string RandomBytes(size_t size) {
  std::string bytes(size, '\0');
  // The seed must not be 0: xorshift maps 0 to 0, and every byte would be zero.
  uint32_t state = 0x2545F491u;
  for (char& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<char>(state & 0xFFu);
  }
  return bytes;
}

bool Write(const fs::path& path, const std::string& content) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << content;
  // Closing flushes what is still buffered, so a full disk may show only now; the state is tested
  // afterwards.
  file.close();
  return static_cast<bool>(file);
}

std::string Read(const fs::path& path, bool* ok) {
  std::ifstream file(path, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  *ok = file.good() || file.eof();
  return content;
}

}  // namespace

bool WriteDemoSamples(const fs::path& folder, std::vector<fs::path>* files, std::string* error) {
  const std::pair<const char*, std::string> samples[] = {
      {"hello.txt", "Hello from the kvarchiv demo.\n"},
      {"notes.md", NotesText()},
      {"data.bin", RandomBytes(64 * 1024)},
  };
  for (const auto& [name, content] : samples) {
    fs::path path = folder / name;
    if (!Write(path, content)) {
      *error = "cannot write the sample file " + path.string();
      return false;
    }
    files->push_back(path);
  }
  return true;
}

size_t CountSameFiles(const std::vector<fs::path>& files, const fs::path& folder) {
  size_t same = 0;
  for (const fs::path& original : files) {
    // Only the last path component counts: "a/notes.md" is looked up as notes.md directly in
    // folder.
    fs::path copy = folder / original.filename();
    std::error_code error;
    if (!fs::is_regular_file(copy, error)) continue;
    bool read_original = false, read_copy = false;
    std::string expected = Read(original, &read_original);
    std::string actual = Read(copy, &read_copy);
    // Without both flags, two unreadable files would compare equal as empty strings.
    if (read_original && read_copy && expected == actual) ++same;
  }
  return same;
}

}  // namespace kvtool
