// The process's private folder for the whole-archive targets: a store holding the fixture
// recipient's certificate with its key, a temporary folder, and a work folder for the archive and
// its output. Made on first use, removed when the process ends.
#ifndef KVARCHIV_FUZZ_TARGETS_FUZZ_ENVIRONMENT_H_
#define KVARCHIV_FUZZ_TARGETS_FUZZ_ENVIRONMENT_H_

#include <string>

#include "kvarchiv/kvarchiv.h"

namespace kvfuzz {

// The work folder (created, empty between inputs by the caller's care).
const std::string& WorkFolder();

// The store's context of the fixture recipient's certificate (owned by the environment).
PCCERT_CONTEXT FixtureCertificate();

// Writes bytes to path; false when it cannot.
bool WriteBytes(const std::string& path, const void* data, size_t size);

// What the whole-archive targets may leave below the work folder: their archives and output
// folders (a name ending in "/" allows everything below it). Null-terminated.
extern const char* const kAllowedEntries[];

// Aborts when a file or folder below the work folder lies outside every one of the allowed
// relative names (each a name or a folder prefix ending in "/").
void CheckOnlyInside(const std::string& folder, const char* const* allowed);

}  // namespace kvfuzz

#endif  // KVARCHIV_FUZZ_TARGETS_FUZZ_ENVIRONMENT_H_
