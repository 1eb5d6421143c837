/*
 * Keeps an entry's name and anchor mark in a small text file named after the hex of the
 * certificate's thumbprint, escaping the name on writing and undoing that on reading.
 */
#include "certstore/entry_files.h"

#include <sstream>
#include <vector>

#include "certstore/certificate_data.h"
#include "certstore/store_files.h"

namespace kvplatform::certstore {
namespace {

// Readable by other users, unlike the key files, since it holds no key.
constexpr mode_t kEntryFileMode = 0644;

std::string EntryFile(const std::string& folder, const uint8_t* thumbprint) {
  return folder + "/" + HexOf(thumbprint, kThumbprintBytes) + ".entry";
}

}  // namespace

EntryInfo ReadEntryInfo(const std::string& folder, const uint8_t* thumbprint) {
  EntryInfo info;
  std::vector<uint8_t> bytes;
  // A file that cannot be read, for whatever reason, gives the defaults; the caller sees no error.
  if (ReadWholeFile(EntryFile(folder, thumbprint), &bytes) != 0) return info;
  std::istringstream text(std::string(bytes.begin(), bytes.end()));
  std::string line;
  while (std::getline(text, line)) {
    if (line.rfind("name=", 0) == 0) {
      std::string name;
      // Five is the length of "name=". A name that does not unescape is dropped, and unknown lines
      // are skipped.
      if (UnescapeName(line.substr(5), &name)) info.name = name;
    } else if (line == "anchor=yes") {
      info.anchor = true;
    }
  }
  return info;
}

// Replaces the whole file, so callers that change one field must read the others first.
DWORD WriteEntryInfo(const std::string& folder, const uint8_t* thumbprint, const EntryInfo& info) {
  std::string text;
  if (!info.name.empty()) text += "name=" + EscapeName(info.name) + "\n";
  if (info.anchor) text += "anchor=yes\n";
  return WriteFileAtomically(EntryFile(folder, thumbprint), text.data(), text.size(), kEntryFileMode);
}

DWORD RemoveEntryInfo(const std::string& folder, const uint8_t* thumbprint) {
  return RemoveFile(EntryFile(folder, thumbprint));
}

}  // namespace kvplatform::certstore
