// pack --verbose: what the archive was made with, on stderr once it is written.
#ifndef KVARCHIV_TOOL_PACK_DETAILS_H_
#define KVARCHIV_TOOL_PACK_DETAILS_H_

#include <cstddef>
#include <string>

#include "kvarchiv/kvarchiv.h"

namespace kvtool {

// cipher null: not encrypted; signer null: not signed.
void DescribePack(const std::string& archive, size_t files, const EncoderSettings& settings, const char* cipher,
                  DWORD key_bits, PCCERT_CONTEXT signer, size_t extra_recipients, double seconds);

}  // namespace kvtool

#endif  // KVARCHIV_TOOL_PACK_DETAILS_H_
