#include "decode/engine/archive_engine.h"

#include <openssl/crypto.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/log_messages.h"
#include "decode/engine/file_results.h"
#include "decode/engine/listed_sizes.h"
#include "decode/output_file.h"
#include "decode/last_error_or.h"
#include "kvarchiv/kvarchiv_codes.h"

namespace kv {
namespace {

// Buffer of the archive and output streams: 64 chunks per read or write, and small enough for both
// to stay in the processor's cache beside the chunk being restored (256 KiB each ran slower).
constexpr size_t kStreamBuffer = 64 * 1024;

// A stream buffer the engine owns (a C library may ignore the size asked for a buffer it allocates
// itself), wiped when it goes.
class StreamBuffer {
 public:
  StreamBuffer() : bytes_(new (std::nothrow) char[kStreamBuffer]) {}
  ~StreamBuffer() { Wipe(); }
  StreamBuffer(const StreamBuffer&) = delete;
  StreamBuffer& operator=(const StreamBuffer&) = delete;

  // Before any I/O on the stream, which must be closed before this buffer goes or is given to the
  // next one. Without the memory the stream keeps a buffer of its own.
  void Attach(FILE* stream) {
    if (bytes_ != nullptr) setvbuf(stream, bytes_.get(), _IOFBF, kStreamBuffer);
  }
  void Wipe() {
    if (bytes_ != nullptr) OPENSSL_cleanse(bytes_.get(), kStreamBuffer);
  }

 private:
  std::unique_ptr<char[]> bytes_;
};

bool InRange(DWORD code, DWORD first, DWORD last) { return code >= first && code <= last; }

// Framing and header errors of the reader.
bool IsFramingCode(DWORD code) { return InRange(code, 0xC0ED0000u, 0xC0ED001Fu); }

// The library's decryption and verification codes give the class; any other code (the platform's,
// memory) takes it from the step DecryptFile failed in, so that a signature that does not verify
// is never reported as a file that was not processed.
FailureClass ClassOf(DWORD code, FileFailureStage stage) {
  if (InRange(code, 0xC0ED0020u, 0xC0ED0031u)) return kClassDecryption;
  if (InRange(code, 0xC0ED0032u, 0xC0ED0043u)) return kClassVerification;
  if (stage == FileFailureStage::kDecryption) return kClassDecryption;
  if (stage == FileFailureStage::kVerification) return kClassVerification;
  return kClassNone;
}

// Replaces the context an output holds with a new one of the header's certificate (null when it
// does not decode).
void SetCertificateOutput(PCCERT_CONTEXT* output, DWORD encoding, const Base64Value* certificate) {
  if (*output != nullptr) CertFreeCertificateContext(*output);
  *output = nullptr;
  if (certificate != nullptr && certificate->Length() != 0) {
    *output = CertCreateCertificateContext(encoding, certificate->Bytes(), certificate->Length());
  }
}

// The certificate outputs from the current file's header: the originator's for an encrypted file,
// the signer's for a signed one; an output the file has no certificate for is set to null.
void FillCertificateOutputs(const FileHeader& header, const DecryptParameters* params, PCCERT_CONTEXT* outOriginator,
                            PCCERT_CONTEXT* outSigner) {
  if (header.section == nullptr) return;
  const int32_t kind = header.section->kind;
  const DWORD encoding = params != nullptr ? params->encodingType : X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
  if (kind != kSectionSignedOnly) {
    if (outOriginator != nullptr) {
      SetCertificateOutput(outOriginator, encoding, &header.originatorCertificate);
    } else {
      KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgNoOriginatorOutput);
      SetLastError(ERROR_INVALID_PARAMETER);
    }
  } else if (outOriginator != nullptr) {
    SetCertificateOutput(outOriginator, encoding, nullptr);
  }
  if (kind != kSectionEncrypted) {
    if (outSigner != nullptr) {
      SetCertificateOutput(outSigner, encoding, &header.signerCertificate);
    } else {
      KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgNoSignerOutput);
      SetLastError(ERROR_INVALID_PARAMETER);
    }
  } else if (outSigner != nullptr) {
    SetCertificateOutput(outSigner, encoding, nullptr);
  }
}

// Whether an extracted file still has to fill the certificate outputs: the first one does. A
// caller that asks only for the signer gets it too.
bool CertificatesWanted(PCCERT_CONTEXT* outOriginator, PCCERT_CONTEXT* outSigner) {
  if (outOriginator != nullptr) return *outOriginator == nullptr;
  return outSigner != nullptr && *outSigner == nullptr;
}

}  // namespace

ArchiveEngine::ArchiveEngine() = default;

ArchiveEngine::~ArchiveEngine() = default;

BOOL ArchiveEngine::SetOutputFolder(const char* folder) {
  outputFolder_.Assign(folder);
  // Going on without the copy would extract next to the archive instead of into the folder asked for.
  if (folder != nullptr && outputFolder_.Get() == nullptr) {
    KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgNoMemory);
    SetLastError(KVARCHIVE_E_NO_MEMORY);
    return FALSE;
  }
  return TRUE;
}

void ArchiveEngine::SetToken(const BinaryData& token) { token_ = token; }

BOOL ArchiveEngine::GetToken(BYTE* buffer, DWORD* size) const {
  if (size == nullptr || token_.Length() == 0) return FALSE;
  if (buffer == nullptr) {
    *size = token_.Length();
    return TRUE;
  }
  if (*size < token_.Length()) return FALSE;
  std::memcpy(buffer, token_.Data(), token_.Length());
  *size = token_.Length();
  return TRUE;
}

BOOL ArchiveEngine::DecryptAndVerify(const char* archivePath, const DecryptParameters* params, FileResult* results,
                                     DWORD* count, PCCERT_CONTEXT* outOriginator, PCCERT_CONTEXT* outSigner) {
  if (outOriginator != nullptr) *outOriginator = nullptr;
  if (outSigner != nullptr) *outSigner = nullptr;
  if (archivePath == nullptr) {
    KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgNullPath);
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (count == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (results == nullptr) {
    ArchiveReader reader;
    BinaryData fileListText;
    // Counting never fails as a call: an unreadable archive counts 0 and its code stays behind.
    *count = reader.CountArchiveFiles(archivePath, fileListText);
    return TRUE;
  }
  DWORD code = 0;
  if (!Extract(archivePath, params, results, *count, outOriginator, outSigner, &code)) {
    SetLastError(code != 0 ? code : KVARCHIVE_E_FILE_IO);
    return FALSE;
  }
  KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_INFO, kMsgCompleted, archivePath);
  return TRUE;
}

BOOL ArchiveEngine::Extract(const char* archivePath, const DecryptParameters* params, FileResult* results,
                            DWORD capacity, PCCERT_CONTEXT* outOriginator, PCCERT_CONTEXT* outSigner, DWORD* code) {
  ExtractionReader reader;
  ArcBinaryData fileListText;
  AStringList names;
  // Sets the reader's output folder to the archive's own as well.
  reader.CountArchiveFiles(archivePath, fileListText);
  DecodeFileList(fileListText, names);
  const uint32_t n = names.Count();
  if (n == 0) {
    KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgNoFiles);
    *code = ERROR_INVALID_PARAMETER;
    return FALSE;
  }
  if (capacity < n) {
    *code = ERROR_INVALID_PARAMETER;
    return FALSE;
  }
  if (outputFolder_.Get() != nullptr && !reader.SetOutputFolder(outputFolder_.Get())) {
    *code = KVARCHIVE_E_NO_MEMORY;
    return FALSE;
  }
  const std::vector<uint32_t> listedSizes = ListedSizes(fileListText);
  // Outlives the stream it serves.
  StreamBuffer archiveBuffer;
  FILE* archive = nullptr;
  if (fopen_s(&archive, archivePath, "rb") != 0 || archive == nullptr) {
    KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgCannotOpen, archivePath);
    *code = KVARCHIVE_E_FILE_IO;
    return FALSE;
  }
  // Bodies are read in 1024-unit chunks: a larger stream buffer saves most of the reads.
  archiveBuffer.Attach(archive);

  bool stopped = false;
  bool endConsumed = false;
  DWORD lastSectionCode = 0;
  for (uint32_t i = 0; i < n && !stopped; ++i) {
    int read = 0;
    if (i == 0) {
      read = reader.ReadArchiveStart(archive);
      if (read) SetToken(reader.Section()->token);
    } else {
      if (!endConsumed && reader.SkipToSectionEnd(archive) == ArchiveReader::kSkipReadFailed) {
        *code = KVARCHIVE_E_FILE_IO;
        stopped = true;
        break;
      }
      endConsumed = false;
      read = reader.ReadNextSection(archive);
    }
    if (!read) {
      const DWORD failure = LastErrorOr(KVARCHIVE_E_BAD_FORMAT);
      if (HandleFileFailure(failure, FileFailureStage::kNone, archive, reader, names, i, results)) {
        *code = failure;
        stopped = true;
      } else {
        endConsumed = true;
        if (i == n - 1) lastSectionCode = failure;
      }
      continue;
    }

    const char* name = NameAt(names, i);
    const uint32_t listedSize = i < listedSizes.size() ? listedSizes[i] : 0;
    char path[kPathChars];
    if (!MakeOutputPath(reader, name, path)) {
      const DWORD refused = GetLastError();
      if (refused == KVARCHIVE_E_OUTPUT_NOT_FOLDER) {
        // Refused for this file: the next ones may still go where they belong.
        if (HandleFileFailure(refused, FileFailureStage::kNone, archive, reader, names, i, results)) {
          RemoveOutput(reader, nullptr);
          *code = refused;
          stopped = true;
          break;
        }
        endConsumed = true;
        continue;
      }
      *code = KVARCHIVE_E_FILE_IO;
      stopped = true;
      break;
    }
    // The file is written under a temporary name in its folder and named only once it is good.
    char* fileName = std::strrchr(path, kPathSeparator);
    fileName = fileName != nullptr ? fileName + 1 : path;
    const std::string folder(path, static_cast<size_t>(fileName - path));
    OutputFile output;
    if (output.Create(folder.c_str(), &reader.SweptFolders()) != 0) {
      KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgCannotOpen, path);
      // Nothing of this file exists; only the folders made go.
      RemoveOutput(reader, nullptr);
      *code = KVARCHIVE_E_FILE_IO;
      stopped = true;
      break;
    }
    const FileHeader& header = *reader.Header();
    FileFailureStage stage = FileFailureStage::kNone;
    DWORD failure = DecryptFile(archive, header, params, output.Stream(), &cache_, &stage, listedSize);
    // Gathered bytes reach the disk only here: a failing flush is a failed write.
    if (failure == 0 && output.Stream()->Flush() != 0) {
      const bool signedOnly = header.section->kind == kSectionSignedOnly;
      KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, signedOnly ? kMsgVerifyWrite : kMsgDecryptWrite);
      failure = signedOnly ? KVARCHIVE_E_VERIFY_WRITE : KVARCHIVE_E_DECRYPT_WRITE;
      stage = signedOnly ? FileFailureStage::kVerification : FileFailureStage::kDecryption;
    }
    if (failure == 0) {
      // The header's attributes decide the read-only state in the end (they are applied after
      // Permission-Info), and the time is set first.
      const bool readOnly = (header.attributes & FILE_ATTRIBUTE_READONLY) != 0;
      if (output.Commit(fileName, false, static_cast<int64_t>(header.modifiedTime), readOnly) != 0) {
        // Found good but it cannot have its name: as an output that cannot be opened, this stops.
        KVWriteLog(KVLOG_MODULE_ARCHIVE, KVLOG_ERROR, kMsgCannotOpen, path);
        RemoveOutput(reader, nullptr);
        *code = KVARCHIVE_E_FILE_IO;
        stopped = true;
        break;
      }
    }
    if (failure == 0) {
      FillExtracted(results[i], name, header);
      SetWrittenName(results[i], name, output.Number());
      if (CertificatesWanted(outOriginator, outSigner)) {
        FillCertificateOutputs(header, params, outOriginator, outSigner);
      }
      continue;
    }
    // Nothing unverified keeps a name: the temporary file goes whatever happens next.
    output.Discard();
    if (HandleFileFailure(failure, stage, archive, reader, names, i, results)) {
      RemoveOutput(reader, nullptr);
      *code = failure;
      stopped = true;
      break;
    }
    FillCertificateOutputs(header, params, outOriginator, outSigner);
    endConsumed = true;
  }
  std::fclose(archive);
  if (stopped) return FALSE;
  if (lastSectionCode != 0) {
    *code = lastSectionCode;
    return FALSE;
  }
  return TRUE;
}

BOOL ArchiveEngine::HandleFileFailure(DWORD code, FileFailureStage stage, FILE* archive, ExtractionReader& reader,
                                      AStringList& names, uint32_t i, FileResult* results) {
  const FileHeader* header = reader.Header();
  SetLastError(code);
  if (code == KVARCHIVE_E_UNEXPECTED_EOF) {
    FillAbandoned(results, i, names, header, std::feof(archive) != 0, kClassNone);
    return TRUE;
  }
  FailureClass failure = kClassNone;
  bool stopAtFirst = false;
  // A failure of the file itself (a missing signature, say) has its class even with a framing code.
  if (IsFramingCode(code) && stage == FileFailureStage::kNone) {
    stopAtFirst = i == 0;
  } else {
    failure = ClassOf(code, stage);
    stopAtFirst = i == 0 && reader.Names().Count() == 1;
  }
  if (!stopAtFirst) {
    const ArchiveReader::SkipResult skip = reader.SkipToSectionEnd(archive);
    if (skip == ArchiveReader::kSectionEndFound && !std::feof(archive)) {
      SetLastError(code);
      FillSkipped(results[i], NameAt(names, i), header, failure);
      return FALSE;
    }
  }
  SetLastError(code);
  FillAbandoned(results, i, names, header, std::feof(archive) != 0, failure);
  return TRUE;
}

}  // namespace kv
