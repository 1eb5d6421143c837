// What the encoder checks of the files it is given before it writes anything: that a source is a
// regular file the format can hold, that the archive path is none of the sources, and that every
// certificate's key is one the format can use.
#ifndef KVARCHIV_ENCODE_SOURCE_CHECKS_H_
#define KVARCHIV_ENCODE_SOURCE_CHECKS_H_

#include <cstdint>

#include "base/win.h"
#include "kvarchiv/kvarchiv.h"

namespace kv {

// The largest source the format holds: its section lengths and listed sizes are 32-bit.
constexpr uint64_t kLargestSource = 0xFFFFFFFFull;

// 0 for a regular file of at most kLargestSource bytes; KVARCHIVE_E_NOT_REGULAR_FILE for a FIFO,
// device or anything else that is neither a file nor a folder; KVARCHIVE_E_TOO_LARGE for a larger
// file; ERROR_FILE_NOT_FOUND when its status cannot be read. Never opens the file.
DWORD CheckSourceFile(const char* path);

// Identity of a file whatever the name or link that led to it.
struct FileIdentity {
  DWORD volume = 0;
  DWORD indexHigh = 0;
  DWORD indexLow = 0;
  bool operator==(const FileIdentity& other) const {
    return volume == other.volume && indexHigh == other.indexHigh && indexLow == other.indexLow;
  }
};

// The identity of the item at path, links followed, without reading or waiting on it. false when
// there is none (the last error tells why).
bool IdentifyFile(const char* path, FileIdentity& identity);

// 0 when the signer certificate, the originator certificate and every recipient of the copies
// (either may be null) carry RSA keys; KVARCHIVE_E_KEY_NOT_RSA otherwise.
DWORD CheckRsaKeys(const SignerParameters* signer, const EncryptionParameters* encryption);

}  // namespace kv

#endif  // KVARCHIV_ENCODE_SOURCE_CHECKS_H_
