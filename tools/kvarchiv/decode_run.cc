#include "decode_run.h"

#include <cstdio>
#include <vector>

#include "decoder_session.h"
#include "outcome.h"
#include "report.h"

namespace kvtool {

int DecodeArchive(const std::string& archive, const std::string* folder, const ParsedArgs& parsed) {
  bool write = folder != nullptr;
  DecoderSession session(archive);
  if (!session.ok()) {
    PrintError(archive, "the decoder cannot be created");
    return kExitFailed;
  }
  DWORD count = 0;
  uint32_t error = 0;
  if (!session.Count(&count, &error)) {
    PrintCodeError(archive, "reading the file list", error);
    return kExitFailed;
  }
  std::vector<bool> skipped(count, false);
  for (const std::string& text : parsed.All("skip")) {
    unsigned long index = 0;
    if (!ParseNumber(text, 0, count == 0 ? 0 : count - 1, &index)) {
      return UsageError(write ? "extract" : "verify", "--skip " + text + ": the archive has files 0 to " + std::to_string(count - 1));
    }
    skipped[index] = true;
    if (!session.SetOption(KVARCHIVE_SKIP_FILE_PARAM, static_cast<DWORD>(index), 1, &error)) {
      PrintCodeError(archive, "marking file " + text + " to skip", error);
      return kExitFailed;
    }
  }
  bool options_ok = session.SetOption(KVARCHIVE_WRITE_FILES_PARAM, 0, write ? 1 : 0, &error);
  if (options_ok && write) {
    options_ok = session.SetOutputFolder(*folder, &error) &&
                 session.SetOption(KVARCHIVE_OVERWRITE_PARAM, 0, parsed.Has("overwrite") ? 1 : 0, &error) &&
                 session.SetOption(KVARCHIVE_USE_FOLDERS_PARAM, 0, parsed.Has("flat") ? 0 : 1, &error);
  }
  if (!options_ok) {
    PrintCodeError(archive, "setting the decoder's options", error);
    return kExitFailed;
  }
  DWORD state = session.Run(write ? "extracting" : "verifying", count, &error);
  if (state == 0) {
    PrintCodeError(archive, "starting the decoder", error);
    return kExitFailed;
  }
  int result = kExitOk;
  for (DWORD i = 0; i < count; ++i) {
    if (skipped[i]) continue;
    FileOutcome outcome;
    EncoderSettings flags = {};
    FileStatus status = {};
    uint32_t ignored = 0;
    if (!session.Name(i, &outcome.path, &ignored)) outcome.path = "file " + std::to_string(i);
    if (!session.Status(i, &status, &error)) {
      if (error == KVARCHIVE_S_NOT_YET_AVAILABLE && state != KVARCHIVE_DECODER_FINISHED) continue;  // not reached
      PrintCodeError(outcome.path, "reading the outcome", error);
      result = kExitFailed;
      continue;
    }
    if (session.Flags(i, &flags, &ignored)) {
      outcome.encrypted = flags.mode != KVARCHIVE_MODE_SIGNED;
      outcome.is_signed = flags.mode != KVARCHIVE_MODE_ENCRYPTED;
    }
    outcome.decrypt = status.decryptError;
    outcome.verify = status.verifyError;
    outcome.other = IsFailure(status.outputError) ? status.outputError : status.lastError;
    if (outcome.other == status.decryptError || outcome.other == status.verifyError) outcome.other = 0;
    if (outcome.is_signed) outcome.signer = session.SignerSubject(i);
    std::printf("%s\n", OutcomeLine(outcome).c_str());
    if (Failed(outcome)) result = kExitFailed;
  }
  if (state == KVARCHIVE_DECODER_CANCELLED) {
    PrintError(archive, "cancelled");
    return kExitCancelled;
  }
  if (state == KVARCHIVE_DECODER_FAILED && result == kExitOk) {
    PrintError(archive, "decoding stopped with an error (run again with --log FILE for the library's reason)");
    result = kExitFailed;
  }
  return result;
}

}  // namespace kvtool
