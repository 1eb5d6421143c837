/*
 * Wraps one decoder handle, created in the constructor, used by every method and released in the
 * destructor. Details are read through KVArchiveGetDecodeParam, and most methods pass on
 * GetLastError when the decoder refuses. Callers check ok() first, set options and the output
 * folder, and then call Run, which starts the worker and polls it until it leaves the running
 * state.
 */
#include "decoder_session.h"

#include <vector>

#include "certificates.h"
#include "interrupt.h"
#include "progress.h"

namespace kvtool {
namespace {

// The decoder's status does not wait, so the loop paces itself (a signal ends the pause early).
constexpr int kPollMilliseconds = 50;

// Reads a parameter whose size is fixed by its type T. The error code is fetched right after the
// refused call, before another call can replace it.
template <typename T>
bool GetFixed(HANDLE decoder, DWORD param, DWORD index, T* value, uint32_t* error) {
  DWORD size = sizeof(T);
  if (KVArchiveGetDecodeParam(decoder, param, index, value, &size)) return true;
  *error = GetLastError();
  return false;
}

}  // namespace

DecoderSession::DecoderSession(const std::string& archive) {
  // A constructor can't return a failure, so a null handle stays in decoder_ and ok() reports it.
  decoder_ = KVArchiveDecoderCreate(archive.c_str(), static_cast<DWORD>(archive.size()));
}

DecoderSession::~DecoderSession() {
  if (decoder_ != nullptr) KVArchiveDecoderRelease(decoder_);
}

bool DecoderSession::Count(DWORD* count, uint32_t* error) {
  return GetFixed(decoder_, KVARCHIVE_FILE_COUNT_PARAM, 0, count, error);
}

bool DecoderSession::List(std::vector<ListedFile>* files, uint32_t* error) {
  DWORD count = 0;
  if (!Count(&count, error)) return false;
  files->assign(count, ListedFile());
  for (DWORD i = 0; i < count; ++i) {
    ListedFile& file = (*files)[i];
    EncoderSettings flags = {};
    // The first refusal ends the listing and keeps its code in *error; files then has its full
    // length but is only partly filled.
    if (!Name(i, &file.name, error) || !Size(i, &file.size, error) || !Flags(i, &flags, error)) return false;
    file.mode = flags.mode;
  }
  return true;
}

// Asks twice: the first call, with a null buffer, yields the size, and the second fills a buffer
// of that size.
bool DecoderSession::Name(DWORD index, std::string* name, uint32_t* error) {
  DWORD size = 0;
  if (!KVArchiveGetDecodeParam(decoder_, KVARCHIVE_FILE_NAME_PARAM, index, nullptr, &size)) {
    *error = GetLastError();
    return false;
  }
  // One byte more than reported: for a size of 5 the buffer has 6, and its last byte is zeroed
  // below, so the text ends inside the buffer whether or not the size counts a terminator.
  std::vector<char> buffer(size + 1, '\0');
  DWORD room = static_cast<DWORD>(buffer.size());
  if (!KVArchiveGetDecodeParam(decoder_, KVARCHIVE_FILE_NAME_PARAM, index, buffer.data(), &room)) {
    *error = GetLastError();
    return false;
  }
  buffer.back() = '\0';
  *name = buffer.data();
  return true;
}

bool DecoderSession::Size(DWORD index, DWORD* size, uint32_t* error) {
  return GetFixed(decoder_, KVARCHIVE_FILE_SIZE_PARAM, index, size, error);
}

bool DecoderSession::Flags(DWORD index, EncoderSettings* flags, uint32_t* error) {
  return GetFixed(decoder_, KVARCHIVE_FILE_FLAGS_PARAM, index, flags, error);
}

bool DecoderSession::Status(DWORD index, FileStatus* status, uint32_t* error) {
  *status = FileStatus{};
  return GetFixed(decoder_, KVARCHIVE_FILE_STATUS_PARAM, index, status, error);
}

// The error code is dropped, so a file without signer information and a refused request look the
// same to the caller.
Certificate DecoderSession::Signer(DWORD index) {
  SignerParameters signer = {};
  uint32_t error = 0;
  if (!GetFixed(decoder_, KVARCHIVE_SIGNER_INFO_PARAM, index, &signer, &error)) return Certificate();
  return Certificate(signer.signerCertificate);
}

// On failure the outputs are left untouched, and the caller's defaults stand.
bool DecoderSession::Encryption(DWORD index, ALG_ID* algorithm, DWORD* key_bits) {
  EncryptionParameters encryption = {};
  uint32_t error = 0;
  if (!GetFixed(decoder_, KVARCHIVE_ENCRYPTION_INFO_PARAM, index, &encryption, &error)) return false;
  *algorithm = encryption.algorithm;
  *key_bits = encryption.keyBits;
  return true;
}

bool DecoderSession::SetOption(DWORD param, DWORD index, int value, uint32_t* error) {
  if (KVArchiveSetDecodeParam(decoder_, param, index, &value, sizeof value)) return true;
  *error = GetLastError();
  return false;
}

bool DecoderSession::SetOutputFolder(const std::string& folder, uint32_t* error) {
  // One wide character per byte plus the terminator is room enough. The length -1 makes the
  // conversion run up to and include the terminator.
  std::wstring wide(folder.size() + 1, L'\0');
  int chars = MultiByteToWideChar(CP_ACP, 0, folder.c_str(), -1, wide.data(), static_cast<int>(wide.size()));
  if (chars <= 0) {
    *error = GetLastError();
    return false;
  }
  if (KVArchiveSetDecodeParam(decoder_, KVARCHIVE_OUTPUT_FOLDER_PARAM, 0, wide.c_str(),
                              static_cast<DWORD>(folder.size()))) {
    return true;
  }
  *error = GetLastError();
  return false;
}

RunEnd DecoderSession::Run(const char* verb, const std::vector<ListedFile>& files, uint32_t* error) {
  RunEnd end;
  if (Interrupted()) {
    // Stopped before it began: the worker leaves its loop at once.
    WORD ignored = 0;
    KVArchiveGetDecodeStatus(decoder_, 1, &ignored, &ignored, &ignored);
  }
  if (!KVArchiveDoDecryptVerify(decoder_, 0)) {
    *error = GetLastError();
    // end still has state 0 here, which tells the caller that no worker ran and *error is set.
    return end;
  }
  ProgressBar progress(verb);
  const unsigned count = static_cast<unsigned>(files.size());
  for (;;) {
    WORD file_percent = 0, index = 0, total_percent = 0;
    // After a signal each poll asks the worker to stop, but the loop still waits until it has left
    // the running state, so the final state and index are real.
    DWORD state = KVArchiveGetDecodeStatus(decoder_, Interrupted() ? 1 : 0, &file_percent, &index, &total_percent);
    if (state != KVARCHIVE_DECODER_RUNNING) {
      end.state = state;
      end.current = index;
      return end;
    }
    // The index is checked because the list may be empty, as for a pipe; the bar then gets an
    // empty name.
    progress.Show(index, count, index < files.size() ? files[index].name : std::string(), file_percent, total_percent);
    // With -1 there is no descriptor to wait for, so this is just the pause between two polls.
    WaitReadable(-1, kPollMilliseconds);
  }
}

}  // namespace kvtool
