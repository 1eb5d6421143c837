// The marker lines that frame an archive and its file sections. Readers compare a whole line read
// from the archive with them, byte for byte and case-sensitively, line end included.
#ifndef KVARCHIV_FORMAT_ARCHIVE_MARKERS_H_
#define KVARCHIV_FORMAT_ARCHIVE_MARKERS_H_

#include <cstdint>

namespace kv {

// First line of an archive.
inline constexpr char kArchiveStartMarker[] = "[KORVALD ARCHIVE START]\r\n";
// Last line of a complete archive; readers never require it.
inline constexpr char kArchiveEndMarker[] = "[KORVALD ARCHIVE END]\r\n";
// First line of a file section.
inline constexpr char kFileStartMarker[] = "[KORVALD FILE START]\r\n";
// Line before a section's header block.
inline constexpr char kHeaderStartMarker[] = "[KORVALD HEADER START]\r\n";
// Line after a section's header block; the body follows at once.
inline constexpr char kHeaderEndMarker[] = "[KORVALD HEADER END]\r\n";
// Last line of a file section.
inline constexpr char kFileEndMarker[] = "[KORVALD FILE END]\r\n";
// What the writer puts after a body: the body's own line end, then the section end marker.
inline constexpr char kBodyEnd[] = "\r\n[KORVALD FILE END]\r\n";
// A blank line: separators between the framing's blocks.
inline constexpr char kBlankLine[] = "\r\n";

// Length of a marker without its terminating zero.
template <uint32_t N>
constexpr uint32_t MarkerLength(const char (&)[N]) {
  return N - 1;
}

}  // namespace kv

#endif  // KVARCHIV_FORMAT_ARCHIVE_MARKERS_H_
