// One short text per message number, written from what the failure sites that log it mean.
// A number may be logged at several sites; its text covers all of them.
#include "message_table.h"

#include <algorithm>
#include <iterator>

namespace kvlog {

const char kUnknownMessageText[] = "unlisted message";

namespace {

struct Entry {
  unsigned number;
  const char* text;
};

// Sorted by number, for the binary search below.
constexpr Entry kMessages[] = {
    {1, "no output given for the originator certificate"},
    {2, "no output given for the signer certificate"},
    {3, "no archive path given"},
    {4, "file cannot be opened"},
    {5, "section header line has an unsupported version"},
    {6, "section header line fails its length check"},
    {7, "archive marker line missing or archive ends early"},
    {8, "archive ends inside a file header"},
    {9, "Content-Domain line malformed"},
    {10, "DEK-Info line malformed"},
    {11, "MIC-Info names no hash or no signature algorithm"},
    {12, "KorvaldFile-Version line malformed"},
    {14, "archive ends after the MIC"},
    {15, "archive ends before MIC-Info"},
    {16, "Originator-Certificate line missing"},
    {17, "file header exceeds the size limit"},
    {18, "Proc-Type line missing or malformed"},
    {20, "DEK-Info names no known cipher"},
    {21, "decompression cannot start"},
    {22, "decompression cannot be finished"},
    {23, "a chunk cannot be decompressed"},
    {24, "too much compressed input at once"},
    {25, "decompression given no input"},
    {26, "archive file list names no file"},
    {30, "output file cannot be deleted"},
    {32, "folder cannot be created"},
    {33, "file cannot be created"},
    {35, "created folder cannot be removed"},
    {37, "content of a signed file cannot be read"},
    {38, "file content cannot be read"},
    {39, "no originator certificate before Key-Info"},
    {40, "no signer certificate before MIC-Info"},
    {41, "decrypted content cannot be written"},
    {42, "content of a signed file cannot be written"},
    {43, "a line or block could not be read"},
    {44, "a block could not be written"},
    {45, "IV length is not a multiple of 8 bytes"},
    {47, "ASN.1 decoding failed"},
    {48, "recipient certificate or its private key not available"},
    {52, "archive extracted"},
    {55, "memory exhausted"},
    {56, "key context cannot be opened or used"},
    {57, "wrapped session key cannot be decrypted"},
    {58, "hash cannot be created or computed"},
    {59, "MIC cannot be decoded or decrypted"},
    {60, "session key parameter cannot be set"},
    {61, "signer certificate cannot be decoded"},
    {62, "originator certificate cannot be decoded"},
    {63, "verification provider cannot be opened"},
    {64, "session key cannot be imported into the symmetric provider"},
    {66, "symmetric provider cannot be opened"},
    {67, "signature does not verify"},
    {68, "session key cannot be generated"},
    {69, "no provider for the digest"},
    {70, "IV cannot be set"},
    {71, "random bytes cannot be generated"},
    {72, "cipher block length cannot be read"},
    {73, "ASN.1 encoding failed"},
    {74, "recipient public key cannot be imported"},
    {75, "session key cannot be exported"},
    {76, "temporary file cannot be opened"},
    {77, "signature cannot be encrypted"},
    {78, "no key context for the session key or the signature"},
    {79, "hash cannot be signed"},
    {80, "digest cannot be set"},
    {81, "a chunk cannot be compressed or decompressed"},
    {82, "compression or decompression cannot be finished"},
    {83, "data cannot be decrypted"},
    {84, "trying cryptographic provider"},
    {85, "session key cannot be encrypted for a recipient"},
    {86, "operation starts"},
    {87, "operation failed"},
    {89, "key algorithm cannot be read"},
    {90, "session key cannot be imported"},
    {91, "key blob cannot be built"},
    {92, "exchange key cannot be obtained"},
    {94, "content checksum does not match"},
    {95, "written size differs from the file list"},
    {96, "file write failed"},
    {101, "invalid parameter"},
    {102, "buffer too small"},
    {103, "no file at this index"},
    {104, "parameter not supported"},
};

constexpr bool IsSorted() {
  for (std::size_t i = 1; i < std::size(kMessages); ++i)
    if (kMessages[i - 1].number >= kMessages[i].number) return false;
  return true;
}
static_assert(IsSorted(), "message table must be sorted by number, without repeats");

}  // namespace

const char* MessageText(unsigned message) {
  auto it = std::lower_bound(std::begin(kMessages), std::end(kMessages), message,
                             [](const Entry& e, unsigned n) { return e.number < n; });
  return (it != std::end(kMessages) && it->number == message) ? it->text : kUnknownMessageText;
}

}  // namespace kvlog
