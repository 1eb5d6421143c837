// FileDecoderList: a streaming decoder's file decoders in archive order, one reference to each.
#ifndef KVARCHIV_BASE_FILE_DECODER_LIST_H_
#define KVARCHIV_BASE_FILE_DECODER_LIST_H_

#include "base/ref_counted_list.h"

namespace kv {

class FileDecoder;

// Code that creates or destroys the list includes the FileDecoder class, whose Release it calls.
class FileDecoderList final : public RefCountedList<FileDecoder> {};

}  // namespace kv

#endif  // KVARCHIV_BASE_FILE_DECODER_LIST_H_
