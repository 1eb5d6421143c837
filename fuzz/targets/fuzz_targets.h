// The fuzz entry points: each takes one input and must neither crash, leak nor read outside it.
// The libFuzzer programs and the replay test of the normal suite call the same functions.
#ifndef KVARCHIV_FUZZ_TARGETS_FUZZ_TARGETS_H_
#define KVARCHIV_FUZZ_TARGETS_FUZZ_TARGETS_H_

#include <cstddef>
#include <cstdint>

namespace kvfuzz {

int FuzzSectionHeader(const uint8_t* data, size_t size);
int FuzzBase64Strict(const uint8_t* data, size_t size);
int FuzzBase64Lenient(const uint8_t* data, size_t size);
int FuzzHex(const uint8_t* data, size_t size);
int FuzzDekInfo(const uint8_t* data, size_t size);
int FuzzRc2Parameters(const uint8_t* data, size_t size);
int FuzzRecipientId(const uint8_t* data, size_t size);
int FuzzAsn1Records(const uint8_t* data, size_t size);
int FuzzFileHeader(const uint8_t* data, size_t size);
int FuzzFileHeaderLarge(const uint8_t* data, size_t size);
int FuzzArchiveExtract(const uint8_t* data, size_t size);
int FuzzStreamDecode(const uint8_t* data, size_t size);

// A target's name, as its corpus folder is named, with its entry point.
struct Target {
  const char* name;
  int (*entry)(const uint8_t* data, size_t size);
};

// Every target, ended by a null name.
extern const Target kTargets[];

}  // namespace kvfuzz

#endif  // KVARCHIV_FUZZ_TARGETS_FUZZ_TARGETS_H_
