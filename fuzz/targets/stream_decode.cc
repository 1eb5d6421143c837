#include <filesystem>
#include <string>
#include <system_error>

#include "decode/stream/archive_decoder.h"
#include "fuzz_environment.h"
#include "fuzz_targets.h"
#include "kvarchiv/kvarchiv.h"

namespace kvfuzz {

// The streaming decoder over an archive. The first two bytes of the input choose the size of the
// read-ahead buffer (16 to 8207 bytes), so that every element meets a buffer end somewhere; the rest
// is the archive. Files are written with their stored folders, two levels below the work folder.
int FuzzStreamDecode(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint32_t bufferBytes = 16 + ((static_cast<uint32_t>(data[0]) << 8 | data[1]) % 8192);
  const std::string& work = WorkFolder();
  const std::string archive = work + "/stream.kva";
  const std::string out = work + "/s/t/out";
  std::error_code ignored;
  std::filesystem::remove_all(work + "/s", ignored);
  std::filesystem::create_directories(out);
  if (!WriteBytes(archive, data + 2, size - 2)) return 0;

  kv::ArchiveDecoder* decoder = new kv::ArchiveDecoder(archive.c_str(), 0);
  decoder->SetReadBufferBytes(bufferBytes);
  DWORD count = 0, length = sizeof count;
  decoder->GetDecodeParam(KVARCHIVE_FILE_COUNT_PARAM, 0, &count, &length);
  const std::wstring folder(out.begin(), out.end());
  // The length is the folder's narrow length.
  decoder->SetDecodeParam(KVARCHIVE_OUTPUT_FOLDER_PARAM, 0, folder.c_str(), static_cast<DWORD>(out.size()));
  const int one = 1;
  decoder->SetDecodeParam(KVARCHIVE_USE_FOLDERS_PARAM, 0, &one, sizeof one);
  decoder->Start(1);
  WORD filePercent = 0, fileIndex = 0, totalPercent = 0;
  decoder->GetStatus(0, &filePercent, &fileIndex, &totalPercent);
  for (DWORD i = 0; i < count && i < 64; ++i) {
    FileStatus status;
    DWORD statusSize = sizeof status;
    decoder->GetDecodeParam(KVARCHIVE_FILE_STATUS_PARAM, i, &status, &statusSize);
  }
  decoder->Release();
  delete decoder;

  CheckOnlyInside(work, kAllowedEntries);
  std::filesystem::remove_all(work + "/s", ignored);
  return 0;
}

}  // namespace kvfuzz
