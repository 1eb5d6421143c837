/*
 * Frees the two records a header owns; either may be null.
 */
#include "format/file_header.h"

namespace kv {

FileHeader::~FileHeader() {
  delete mic;
  delete section;
}

}  // namespace kv
