// Shared pieces of the streaming decoder's tests through the public interface: a decode with its
// options and skip marks, and what it reports per file afterwards.
#ifndef KVARCHIV_TESTS_INTEGRATION_STREAM_TEST_SUPPORT_H_
#define KVARCHIV_TESTS_INTEGRATION_STREAM_TEST_SUPPORT_H_

#include <set>
#include <string>
#include <vector>

#include "extract_test_support.h"

namespace kvtest {

// Runs one complete decode through the public calls and gathers the outcome in a StreamResult that
// outlives the decoder handle. StreamDecode applies the StreamOptions between creating the decoder
// and starting it, then queries each file through GetName and the status parameter. Failed calls
// are recorded as test failures without stopping the run, so callers should check state and count
// before they index the vectors.
struct StreamOptions {
  std::string folder;  // empty: not set
  int writeFiles = 1;
  int useFolders = 1;
  int overwrite = 0;
  std::set<DWORD> skip;
};

struct StreamResult {
  DWORD count = 0;  // KVARCHIVE_FILE_COUNT_PARAM
  DWORD decodeCount = 0;
  DWORD state = 0;
  // Runs parallel to names: both get one entry per file, in archive order.
  std::vector<FileStatus> status;
  std::vector<std::string> names;  // KVARCHIVE_FILE_NAME_PARAM after decoding
};

// Widens each char on its own, so the result is right for ASCII text only.
inline std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

inline DWORD GetNumber(HANDLE decoder, DWORD param, DWORD index = 0) {
  // The odd start value makes a call that leaves value untouched unlikely to pass for a real
  // count.
  DWORD value = 0xBEEF, size = sizeof value;
  EXPECT_TRUE(KVArchiveGetDecodeParam(decoder, param, index, &value, &size))
      << param << " " << std::hex << GetLastError();
  return value;
}

// Asks twice: the call without a buffer yields the length without the terminator, the second fills
// the buffer. For "f0.bin" that means a length of 6, a buffer of 7 and a final resize to 6.
inline std::string GetName(HANDLE decoder, DWORD index) {
  DWORD size = 0;
  if (!KVArchiveGetDecodeParam(decoder, KVARCHIVE_FILE_NAME_PARAM, index, nullptr, &size)) return "(none)";
  std::string name(size + 1, '\0');
  DWORD room = size + 1;
  EXPECT_TRUE(KVArchiveGetDecodeParam(decoder, KVARCHIVE_FILE_NAME_PARAM, index, name.data(), &room));
  name.resize(size);
  return name;
}

// Creates a decoder, loads the list, sets the options and marks, decodes with the wait flag and
// reads every file's status and name.
inline StreamResult StreamDecode(const std::string& archive, const StreamOptions& options) {
  StreamResult r;
  HANDLE decoder = KVArchiveDecoderCreate(archive.c_str(), 0);
  EXPECT_NE(decoder, nullptr);
  if (decoder == nullptr) return r;
  r.count = GetNumber(decoder, KVARCHIVE_FILE_COUNT_PARAM);
  for (DWORD index : options.skip) {
    const int one = 1;
    EXPECT_TRUE(KVArchiveSetDecodeParam(decoder, KVARCHIVE_SKIP_FILE_PARAM, index, &one, sizeof one));
  }
  // Read after the skip marks are set, so that it reflects them.
  r.decodeCount = GetNumber(decoder, KVARCHIVE_DECODE_COUNT_PARAM);
  EXPECT_TRUE(KVArchiveSetDecodeParam(decoder, KVARCHIVE_WRITE_FILES_PARAM, 0, &options.writeFiles, sizeof(int)));
  EXPECT_TRUE(KVArchiveSetDecodeParam(decoder, KVARCHIVE_USE_FOLDERS_PARAM, 0, &options.useFolders, sizeof(int)));
  EXPECT_TRUE(KVArchiveSetDecodeParam(decoder, KVARCHIVE_OVERWRITE_PARAM, 0, &options.overwrite, sizeof(int)));
  if (!options.folder.empty()) {
    const std::wstring folder = Wide(options.folder);
    // The length is in characters, not bytes. The narrow size serves because Wide yields one wide
    // character per char.
    EXPECT_TRUE(KVArchiveSetDecodeParam(decoder, KVARCHIVE_OUTPUT_FOLDER_PARAM, 0, folder.c_str(),
                                        static_cast<DWORD>(options.folder.size())));
  }
  EXPECT_TRUE(KVArchiveDoDecryptVerify(decoder, 1));
  WORD filePercent = 0, index = 0, total = 0;
  r.state = KVArchiveGetDecodeStatus(decoder, 0, &filePercent, &index, &total);
  for (DWORD i = 0; i < r.count; ++i) {
    FileStatus s;
    // The fill pattern exposes fields the call does not write: they would come back nonzero where
    // the tests expect 0.
    std::memset(&s, 0xA5, sizeof s);
    DWORD size = sizeof s;
    EXPECT_TRUE(KVArchiveGetDecodeParam(decoder, KVARCHIVE_FILE_STATUS_PARAM, i, &s, &size));
    r.status.push_back(s);
    r.names.push_back(GetName(decoder, i));
  }
  EXPECT_TRUE(KVArchiveDecoderRelease(decoder));
  return r;
}

}  // namespace kvtest

#endif  // KVARCHIV_TESTS_INTEGRATION_STREAM_TEST_SUPPORT_H_
