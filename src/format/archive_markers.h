// The marker lines that frame an archive and its file sections. Readers compare a whole line read
// from the archive with them, byte for byte and case-sensitively, line end included.
#ifndef KVARCHIV_FORMAT_ARCHIVE_MARKERS_H_
#define KVARCHIV_FORMAT_ARCHIVE_MARKERS_H_

#include <cstdint>

// The marker words, without the line end: the streaming decoder looks for them in a line, in any
// case. String macros, so that a marker line below is one literal.
#define KV_MARKER_ARCHIVE_START "[KORVALD ARCHIVE START]"
#define KV_MARKER_ARCHIVE_END "[KORVALD ARCHIVE END]"
#define KV_MARKER_FILE_START "[KORVALD FILE START]"
#define KV_MARKER_HEADER_START "[KORVALD HEADER START]"
#define KV_MARKER_HEADER_END "[KORVALD HEADER END]"
#define KV_MARKER_FILE_END "[KORVALD FILE END]"

namespace kv {

// First line of an archive.
inline constexpr char kArchiveStartMarker[] = KV_MARKER_ARCHIVE_START "\r\n";
// Last line of a complete archive; readers never require it.
inline constexpr char kArchiveEndMarker[] = KV_MARKER_ARCHIVE_END "\r\n";
// First line of a file section.
inline constexpr char kFileStartMarker[] = KV_MARKER_FILE_START "\r\n";
// Line before a section's header block.
inline constexpr char kHeaderStartMarker[] = KV_MARKER_HEADER_START "\r\n";
// Line after a section's header block; the body follows at once.
inline constexpr char kHeaderEndMarker[] = KV_MARKER_HEADER_END "\r\n";
// Last line of a file section.
inline constexpr char kFileEndMarker[] = KV_MARKER_FILE_END "\r\n";
// What the writer puts after a body: the body's own line end, then the section end marker.
inline constexpr char kBodyEnd[] = "\r\n" KV_MARKER_FILE_END "\r\n";
// A blank line: separators between the framing's blocks.
inline constexpr char kBlankLine[] = "\r\n";

// Length of a marker without its terminating zero.
template <uint32_t N>
constexpr uint32_t MarkerLength(const char (&)[N]) {
  return N - 1;
}

}  // namespace kv

#endif  // KVARCHIV_FORMAT_ARCHIVE_MARKERS_H_
