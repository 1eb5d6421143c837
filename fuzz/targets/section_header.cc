// The framing's fixed lines: the section header line (both readers' checks) and the archive
// header line. The line is handed over with its exact length, as the readers do.
#include "format/archive_header.h"
#include "format/section_header.h"
#include "format/section_info.h"
#include "fuzz_targets.h"
#include "text_input.h"

namespace kvfuzz {

int FuzzSectionHeader(const uint8_t* data, size_t size) {
  const std::string line = TextOf(data, size);
  const uint32_t length = static_cast<uint32_t>(line.size());
  kv::SectionHeader header;
  header.DecodeFrom(line.c_str(), length);
  kv::SectionInfo info;
  kv::ParseSectionHeader(info, line.c_str());
  kv::ArchiveHeader archive;
  archive.DecodeFrom(line.c_str(), length);
  return 0;
}

}  // namespace kvfuzz
