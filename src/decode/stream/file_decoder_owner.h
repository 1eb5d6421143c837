// FileDecoderOwner: what a file decoder sees of the decoder it belongs to: the output options
// (decode parameters 1011 to 1014) and what the archive's files share. The archive decoder is one.
#ifndef KVARCHIV_DECODE_STREAM_FILE_DECODER_OWNER_H_
#define KVARCHIV_DECODE_STREAM_FILE_DECODER_OWNER_H_

#include "base/a_string_list.h"
#include "base/local_string.h"
#include "crypto/context_cache.h"
#include "decode/stream/certificate_pool.h"

namespace kv {

class FileDecoderOwner {
 public:
  // Nonzero: the files are written (else only decoded and checked).
  virtual int WriteFiles() const = 0;
  // Nonzero: a stored name's folders are made below the output folder.
  virtual int UseFolders() const = 0;
  // Nonzero: a finished file replaces one of its name.
  virtual int Overwrite() const = 0;
  // Null or empty: the current folder.
  virtual const LocalString& OutputFolder() const = 0;
  // Output folders already cleaned of leftover temporary files.
  virtual AStringList& SweptFolders() = 0;
  // The certificates read from the headers, shared by the files and held until the release.
  virtual CertificatePool& Certificates() = 0;
  // Private-key contexts of recipient certificates, shared by every file of the archive.
  virtual ContextCache& Contexts() = 0;

 protected:
  ~FileDecoderOwner() = default;
};

}  // namespace kv

#endif  // KVARCHIV_DECODE_STREAM_FILE_DECODER_OWNER_H_
