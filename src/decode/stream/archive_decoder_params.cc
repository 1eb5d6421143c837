// The decode parameters of the streaming decoder: what the caller reads about the archive's files
// and their outcome, and the options and skip marks it sets before decoding.
#include <cstring>

#include "base/log_messages.h"
#include "decode/lock_hold.h"
#include "decode/stream/archive_decoder.h"
#include "decode/stream/file_decoder.h"
#include "kvarchiv/kvarchiv_codes.h"

namespace kv {

namespace {

// Sizes of the values and records the get operation writes.
constexpr DWORD kNumberSize = 4;
constexpr DWORD kFileFlagsSize = 16;
constexpr DWORD kSignerInfoSize = 24;
constexpr DWORD kEncryptionInfoSize = 40;
constexpr DWORD kFileStatusSize = 20;

DWORD InvalidParameter(const wchar_t* operation) {
  KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgInvalidParameter, operation);
  return ERROR_INVALID_PARAMETER;
}

DWORD BufferTooSmall() {
  KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgBufferTooSmall, L"GetDecodeParam()");
  return ERROR_INSUFFICIENT_BUFFER;
}

DWORD NoFileAt(DWORD index) {
  KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgNoFileAtIndex, static_cast<unsigned>(index));
  return CRYPT_E_INVALID_INDEX;
}

void Put32(uint8_t* record, size_t offset, uint32_t value) { std::memcpy(record + offset, &value, sizeof value); }

// Writes a value of size bytes to buffer after the size protocol's checks: a null buffer asks
// for the size, a smaller *size or a buffer that cannot take the bytes is refused.
template <typename Fill>
DWORD Answer(void* buffer, DWORD* size, DWORD needed, Fill fill) {
  if (buffer == nullptr) {
    *size = needed;
    return 0;
  }
  if (*size < needed || IsBadWritePtr(buffer, needed)) return BufferTooSmall();
  fill(static_cast<uint8_t*>(buffer));
  return 0;
}

}  // namespace

DWORD ArchiveDecoder::GetDecodeParam(DWORD param, DWORD index, void* buffer, DWORD* size) {
  // The worker may be loading the list or reading file 0's header: the answer waits for it.
  LockHold hold(lock_);
  if (size == nullptr || IsBadReadPtr(size, sizeof *size)) return InvalidParameter(L"GetDecodeParam()");
  if (param < KVARCHIVE_FILE_COUNT_PARAM || param > KVARCHIVE_TIMESTAMP_INFO_PARAM) {
    return InvalidParameter(L"GetDecodeParam()");
  }
  if (param == KVARCHIVE_TIMESTAMP_INFO_PARAM) {
    KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_WARNING, kMsgParamNotSupported, L"KVARCHIVE_TIMESTAMP_INFO_PARAM");
    return KVARCHIVE_E_BAD_MODE;
  }
  if (param == KVARCHIVE_FILE_COUNT_PARAM || param == KVARCHIVE_DECODE_COUNT_PARAM) {
    if (buffer == nullptr) {
      *size = kNumberSize;
      return 0;
    }
    if (*size < kNumberSize || IsBadWritePtr(buffer, kNumberSize)) return BufferTooSmall();
    uint32_t count = LoadFileList();
    if (count == 0) {
      // An input read once has no list before its decoding has read it.
      const DWORD code = GetLastError();
      return code == KVARCHIVE_E_NOT_SEEKABLE || code == KVARCHIVE_S_NOT_YET_AVAILABLE ? code
                                                                                       : KVARCHIVE_E_NOT_AN_ARCHIVE;
    }
    if (param == KVARCHIVE_DECODE_COUNT_PARAM) {
      for (uint32_t i = 0, n = count; i < n; ++i) {
        FileDecoder* file = FileAt(i);
        if (file != nullptr && file->skip != 0) --count;
      }
    }
    std::memcpy(buffer, &count, sizeof count);
    return 0;
  }

  const DWORD state = state_;
  if (param == KVARCHIVE_SIGNER_INFO_PARAM || param == KVARCHIVE_ENCRYPTION_INFO_PARAM) {
    // Before decoding only the first file's details can be read; after it, every file's.
    if (state < KVARCHIVE_DECODER_FINISHED && index != 0) return KVARCHIVE_S_NOT_YET_AVAILABLE;
    if (state == KVARCHIVE_DECODER_CREATED) {
      const uint32_t status = LoadFirstFileInfo();
      if (status != 0) return status;
    }
  } else if (param == KVARCHIVE_FILE_STATUS_PARAM && state == KVARCHIVE_DECODER_CREATED) {
    return KVARCHIVE_S_NOT_YET_AVAILABLE;
  }
  // The outcome and the timestamp flag are answered from the list as it stands.
  if (param != KVARCHIVE_FILE_STATUS_PARAM && param != KVARCHIVE_TIMESTAMP_FLAG_PARAM && LoadFileList() == 0) {
    const DWORD code = GetLastError();
    if (code == KVARCHIVE_E_NOT_SEEKABLE || code == KVARCHIVE_S_NOT_YET_AVAILABLE) return code;
  }
  FileDecoder* file = FileAt(index);
  if (file == nullptr) return NoFileAt(index);

  switch (param) {
    case KVARCHIVE_FILE_NAME_PARAM: {
      const bool written = state == KVARCHIVE_DECODER_FINISHED && file->skip == 0 && !file->OutputPath().IsEmpty();
      const char* text = written ? file->OutputPath().Get() : file->Name().Get();
      const DWORD length = text == nullptr ? 0 : static_cast<DWORD>(std::strlen(text));
      if (length == 0) return KVARCHIVE_E_NOT_AN_ARCHIVE;
      if (buffer == nullptr) {
        *size = length;
        return 0;
      }
      if (*size <= length || IsBadWritePtr(buffer, length + 1)) return BufferTooSmall();
      std::memcpy(buffer, text, length + 1);
      return 0;
    }
    case KVARCHIVE_FILE_SIZE_PARAM:
      return Answer(buffer, size, kNumberSize, [file](uint8_t* out) { Put32(out, 0, file->Size()); });
    case KVARCHIVE_FILE_FLAGS_PARAM:
      return Answer(buffer, size, kFileFlagsSize, [file](uint8_t* out) {
        Put32(out, 0, kFileFlagsSize);
        Put32(out, 4, file->Mode());
        Put32(out, 8, static_cast<uint32_t>(file->compressed));
        Put32(out, 12, static_cast<uint32_t>(file->base64));
      });
    case KVARCHIVE_SIGNER_INFO_PARAM:
      if (file->Mode() != KVARCHIVE_MODE_SIGNED && file->Mode() != KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED) {
        return InvalidParameter(L"GetDecodeParam() No Singer Info");
      }
      return Answer(buffer, size, kSignerInfoSize, [file](uint8_t* out) {
        Put32(out, 0, kSignerInfoSize);
        Put32(out, 4, file->micAlgorithm);
        // The caller frees its own reference with CertFreeCertificateContext.
        PCCERT_CONTEXT signer =
            file->signerCertificate == nullptr ? nullptr : CertDuplicateCertificateContext(file->signerCertificate);
        std::memcpy(out + 8, &signer, sizeof signer);
      });
    case KVARCHIVE_ENCRYPTION_INFO_PARAM:
      if (file->Mode() != KVARCHIVE_MODE_ENCRYPTED && file->Mode() != KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED) {
        return InvalidParameter(L"GetDecodeParam() No Singer Info");
      }
      return Answer(buffer, size, kEncryptionInfoSize, [this, file](uint8_t* out) {
        Put32(out, 0, kEncryptionInfoSize);
        Put32(out, 4, file->cipherAlgorithm);
        Put32(out, 8, file->keyLength);
        // Owned by the decoder: the pool holds it until the release, whatever becomes of the file's.
        PCCERT_CONTEXT originator = file->originatorCertificate;
        certificates_.Keep(originator);
        std::memcpy(out + 12, &originator, sizeof originator);
        Put32(out, 28, file->RecipientCount());
      });
    case KVARCHIVE_FILE_STATUS_PARAM: {
      const uint32_t lastError = lastError_;
      return Answer(buffer, size, kFileStatusSize, [file, lastError](uint8_t* out) {
        Put32(out, 0, lastError);
        Put32(out, 4, file->DecryptionError());
        Put32(out, 8, file->VerificationError());
        Put32(out, 12, file->OutputError());
      });
    }
    case KVARCHIVE_TIMESTAMP_FLAG_PARAM:
      return Answer(buffer, size, kNumberSize, [file](uint8_t* out) { Put32(out, 0, file->timestamp != 0); });
    default:
      return InvalidParameter(L"GetDecodeParam()");
  }
}

DWORD ArchiveDecoder::SetDecodeParam(DWORD param, DWORD index, const void* value, DWORD length) {
  LockHold hold(lock_);
  const int* number = static_cast<const int*>(value);
  switch (param) {
    case KVARCHIVE_SKIP_FILE_PARAM: {
      FileDecoder* file = FileAt(index);
      if (file == nullptr) return NoFileAt(index);
      file->skip = number != nullptr ? *number : 0;
      return 0;
    }
    case KVARCHIVE_WRITE_FILES_PARAM:
      writeFiles_ = number != nullptr ? *number : 1;
      return 0;
    case KVARCHIVE_OUTPUT_FOLDER_PARAM: {
      if (value == nullptr || length == 0) return InvalidParameter(L"SetDecodeParam()");
      LocalString folder(static_cast<const wchar_t*>(value));
      outputFolder_ = folder;
      // The length names the folder's narrow form: a differing one is refused, the folder kept.
      if (folder.Length() != length) return InvalidParameter(L"SetDecodeParam()");
      return 0;
    }
    case KVARCHIVE_USE_FOLDERS_PARAM:
      useFolders_ = number != nullptr ? *number : 1;
      return 0;
    case KVARCHIVE_OVERWRITE_PARAM:
      overwrite_ = number != nullptr ? *number : 0;
      return 0;
    default:
      return InvalidParameter(L"SetDecodeParam()");
  }
}

}  // namespace kv
