#include "base/binary_data.h"
#include "crypto/dek_info.h"
#include "format/file_header.h"
#include "format/parse_file_header.h"
#include "fuzz_targets.h"
#include "text_input.h"

namespace kvfuzz {

// The whole DEK-Info line as the streaming reader parses it, and its name and parameters (split at
// the first comma) as the synchronous reader applies them.
int FuzzDekInfo(const uint8_t* data, size_t size) {
  const std::string line = TextOf(data, size);
  ALG_ID algId = 0;
  kv::BinaryData iv;
  DWORD keyBits = 0, blockBits = 0;
  kv::ParseDekInfo(line.c_str(), &algId, iv, &keyBits, &blockBits);

  // The value after "DEK-Info:" and its blanks, as the synchronous reader splits it.
  size_t start = line.find(':');
  start = start == std::string::npos ? 0 : line.find_first_not_of(' ', start + 1);
  const std::string value = start == std::string::npos ? std::string() : line.substr(start);
  const size_t comma = value.find(',');
  const std::string name = value.substr(0, comma);
  const std::string parameters = comma == std::string::npos ? std::string() : value.substr(comma + 1);
  kv::FileHeader header;
  kv::ApplyDekInfo(header, name.c_str(), parameters.c_str(), static_cast<int>(keyBits));
  return 0;
}

}  // namespace kvfuzz
