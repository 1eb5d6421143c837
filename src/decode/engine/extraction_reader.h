// ExtractionReader: the archive reader of one KVArchiveDecryptAndVerify call, with what the
// engine keeps for the call besides the framing: the folders it created, so that the output of a
// file whose failure stops the extraction can be removed with them.
#ifndef KVARCHIV_DECODE_ENGINE_EXTRACTION_READER_H_
#define KVARCHIV_DECODE_ENGINE_EXTRACTION_READER_H_

#include "base/a_string_list.h"
#include "format/archive_reader.h"

namespace kv {

class ExtractionReader : public ArchiveReader {
 public:
  // Full paths of the folders created during the call, the most recently created first.
  AStringList& CreatedFolders() { return createdFolders_; }
  // Output folders already cleaned of leftover temporary files during the call.
  AStringList& SweptFolders() { return sweptFolders_; }

 private:
  AStringList createdFolders_;
  AStringList sweptFolders_;
};

}  // namespace kv

#endif  // KVARCHIV_DECODE_ENGINE_EXTRACTION_READER_H_
