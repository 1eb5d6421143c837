/*
 * Decodes a whole archive through one DecoderSession and turns the outcome into a verdict and a
 * report per file plus an exit status. The trust rules are loaded first, then the skips and output
 * options are set, then the run blocks until the worker stops. The final state and current index
 * it returns are combined with each file's own status record to choose the verdict. For a pipe the
 * file list is read after the run instead of before it, and the verdict loop then works the same
 * way.
 */
#include "decode_run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "decoder_session.h"
#include "display_name.h"
#include "interrupt.h"
#include "messages.h"
#include "certificates.h"
#include "outcome.h"
#include "outcome_report.h"
#include "passphrase.h"
#include "report.h"
#include "signer_trust.h"
#include "std_streams.h"

namespace kvtool {
namespace {

// Two values mean that a status field holds no failure: 0, and the mark of a step that was not
// processed.
bool IsCode(DWORD code) { return code != 0 && code != KVARCHIVE_S_NOT_PROCESSED; }

// The file's own failure from its status record: which part failed and with what.
bool OwnFailure(const FileStatus& status, Stage* stage, uint32_t* code) {
  if (IsCode(status.decryptError)) {
    // A failed body write sets both fields to the same status: it was the decryption's.
    *stage = Stage::kDecryption;
    *code = status.decryptError;
  } else if (IsCode(status.verifyError)) {
    *stage = Stage::kVerification;
    *code = status.verifyError;
  } else if (IsCode(status.outputError)) {
    *stage = Stage::kNone;
    *code = status.outputError;
  } else {
    // No field holds a failure, so *stage and *code stay as the caller set them.
    return false;
  }
  return true;
}

}  // namespace

int DecodeArchive(const std::string& archive, const std::string* folder, const ParsedArgs& parsed) {
  bool write = folder != nullptr;
  SignerTrust trust;
  // Done before the input is opened, so a failure here ends the command without reading the
  // archive.
  if (!trust.Load(parsed)) return kExitFailed;
  ArchiveInput input(archive, false);
  DecoderSession session(input.path());
  if (!session.ok()) {
    PrintError(archive, "the decoder cannot be created");
    return kExitFailed;
  }
  std::vector<ListedFile> files;
  uint32_t error = 0;
  // A pipe's list comes with the decoding: it is read once the run has ended.
  if (input.one_pass() && parsed.Has("skip")) {
    // files is still empty for a pipe at this point, so there would be no range to check an index
    // against.
    return UsageError(write ? "extract" : "verify", "--skip needs an archive file, not a pipe");
  }
  if (!input.one_pass() && !session.List(&files, &error)) {
    PrintCodeError(archive, "reading the file list", error);
    return kExitFailed;
  }
  DWORD count = static_cast<DWORD>(files.size());
  std::vector<bool> skipped(count, false);
  for (const std::string& text : parsed.All("skip")) {
    unsigned long index = 0;
    if (!ParseNumber(text, 0, count == 0 ? 0 : count - 1, &index)) {
      return UsageError(write ? "extract" : "verify",
                        "--skip " + text + ": the archive has files 0 to " + std::to_string(count - 1));
    }
    // The bitmap is for the verdict loop below, the decoder's option for the run itself; both are
    // needed. Repeating the same index just sets them again.
    skipped[index] = true;
    if (!session.SetOption(KVARCHIVE_SKIP_FILE_PARAM, static_cast<DWORD>(index), 1, &error)) {
      PrintCodeError(archive, "marking file " + text + " to skip", error);
      return kExitFailed;
    }
  }
  bool options_ok = session.SetOption(KVARCHIVE_WRITE_FILES_PARAM, 0, write ? 1 : 0, &error);
  // Overwriting and folders matter only when files are written. Both are set either way, so the
  // result doesn't depend on the decoder's defaults; --flat is the inverse of the folder option.
  if (options_ok && write) {
    options_ok = session.SetOutputFolder(*folder, &error) &&
                 session.SetOption(KVARCHIVE_OVERWRITE_PARAM, 0, parsed.Has("overwrite") ? 1 : 0, &error) &&
                 session.SetOption(KVARCHIVE_USE_FOLDERS_PARAM, 0, parsed.Has("flat") ? 0 : 1, &error);
  }
  if (!options_ok) {
    PrintCodeError(archive, "setting the decoder's options", error);
    return kExitFailed;
  }
  // For a pipe files is empty here, so the progress display gets no names and a count of 0.
  RunEnd end = session.Run(write ? "extracting" : "verifying", files, &error);
  // State 0 is how Run says that the worker never started; only then has it set error.
  if (end.state == 0) {
    PrintCodeError(archive, "starting the decoder", error);
    return kExitFailed;
  }
  if (input.one_pass()) {
    if (!session.List(&files, &error)) {
      // The run ended before a list was read: the input is no archive, or it ended early.
      if (error == KVARCHIVE_S_NOT_YET_AVAILABLE) {
        PrintError(archive, "no file list could be read from it: not an archive, or it ended early");
      } else {
        PrintCodeError(archive, "reading the file list", error);
      }
      return kExitFailed;
    }
    count = static_cast<DWORD>(files.size());
    // The bitmap was sized for an empty list and must grow to the real one before the loop indexes
    // it. No entry can be true, since --skip was refused for a pipe.
    skipped.assign(count, false);
  }
  const bool finished = end.state == KVARCHIVE_DECODER_FINISHED;
  // A signal that arrives just as the run ends counts too: the command then reports a cancellation
  // even if the decoder finished.
  const bool cancelled = end.state == KVARCHIVE_DECODER_CANCELLED || Interrupted();
  // The code the whole decoding ended with; the file it stopped on is the current one.
  FileStatus run = {};
  uint32_t ignored = 0;
  if (end.state == KVARCHIVE_DECODER_FAILED && count > 0) {
    // The index is clamped because the decoder may stop past the last file: with 3 files and a
    // current index of 3, file 2 is read.
    session.Status(end.current < count ? end.current : count - 1, &run, &ignored);
  }

  int result = kExitOk;
  for (DWORD i = 0; i < count; ++i) {
    const ListedFile& listed = files[i];
    FileOutcome outcome;
    outcome.name = listed.name;
    outcome.encrypted = listed.encrypted();
    outcome.is_signed = listed.is_signed();
    outcome.empty = listed.size == 0;
    outcome.writes = write;
    FileStatus status = {};
    const bool have_status = session.Status(i, &status, &ignored);
    Stage stage = Stage::kNone;
    uint32_t code = 0;
    // A file's own record comes before its position in the run, so a file can fail although the
    // decoder went on past it.
    const bool own_failure = have_status && OwnFailure(status, &stage, &code);
    // Tested first, so that no code in a skipped file's record can turn it into a failure.
    if (skipped[i]) {
      outcome.verdict = Verdict::kSkipped;
    } else if (own_failure && cancelled &&
               (code == ERROR_CANCELLED || (PromptEndedBySignal() && stage == Stage::kDecryption))) {
      // The signal ended the passphrase prompt of its key.
      outcome.verdict = Verdict::kCancelled;
    } else if (own_failure) {
      outcome.verdict = Verdict::kFailed;
      outcome.stage = stage;
      outcome.code = code;
    } else if (finished || i < end.current) {
      // The parser leaves a file only after it was decoded, its checksum compared and its
      // signature checked; after a whole run the written path says the file was kept.
      std::string written;
      if (write && finished && session.Name(i, &written, &ignored) && written != listed.name) outcome.name = written;
      // A pipe's list is read after the run, when the decoder names written files by their paths.
      const bool written_from_pipe = write && input.one_pass() && IsWrittenBelow(listed.name, *folder);
      // If the decoder still gives the stored name after a whole run, it kept no file, and the
      // file fails although its decoding passed. From a pipe the listed name may already be the
      // written path, so equal names prove nothing when that name lies below the folder.
      if (write && finished && outcome.name == listed.name && !written_from_pipe) {
        outcome.verdict = Verdict::kFailed;
        outcome.reason = "the decoder reports no written file for it";
      } else {
        outcome.verdict = Verdict::kDone;
        outcome.verified = outcome.is_signed && !outcome.empty;
        // A signed but empty file ends as done without counting as verified, and its signer is not
        // checked.
        if (outcome.verified) {
          Certificate signer = session.Signer(i);
          ApplyTrust(trust, signer.get(), &outcome);
          if (outcome.verdict == Verdict::kUntrusted && write) {
            // Nothing from an untrusted signer stays under a real name.
            if (std::remove(outcome.name.c_str()) != 0 && errno != ENOENT) {
              PrintError(outcome.name,
                         std::string("cannot remove the file of an untrusted signer: ") + std::strerror(errno));
            }
            outcome.name = listed.name;
          }
        }
      }
    } else if (i == end.current && cancelled) {
      outcome.verdict = Verdict::kCancelled;
    } else if (i == end.current && end.state == KVARCHIVE_DECODER_FAILED) {
      outcome.verdict = Verdict::kFailed;
      // The file has no failure code of its own, so it gets the one read for the whole run.
      outcome.code = run.lastError;
    } else {
      // Example: a run over 5 files that fails on index 2 leaves 0 and 1 to the branch for passed
      // files, marks 2 as failed and gives 3 and 4 this verdict, unless a record or a skip decided
      // earlier.
      outcome.verdict = Verdict::kNotReached;
    }
    OutcomeDetails details;
    details.index = i;
    details.stored_name = listed.name;
    details.size = listed.size;
    details.mode = listed.mode;
    EncoderSettings flags = {};
    // Flags are asked for only once the decoder has passed the file; otherwise compressed and
    // armoured keep their defaults.
    if ((finished || i < end.current) && session.Flags(i, &flags, &ignored)) {
      details.compressed = flags.compress != 0;
      details.armoured = flags.armour != 0;
    }
    if (outcome.encrypted) session.Encryption(i, &details.cipher, &details.key_bits);
    // details.signer holds only the raw handle, so this object must live until ReportOutcome has
    // returned.
    Certificate signer = outcome.is_signed ? session.Signer(i) : Certificate();
    details.signer = signer.get();
    ReportOutcome(outcome, details);
    // One failed file settles the status; later good files don't reset it.
    if (Failed(outcome)) result = kExitFailed;
  }
  std::fflush(stdout);
  // Cancellation outranks failures collected in result, so the caller can tell a stopped run from
  // a bad archive.
  if (cancelled) {
    PrintError(archive, write ? "cancelled; files not verified before the stop were not written" : "cancelled");
    return kExitCancelled;
  }
  if (end.state == KVARCHIVE_DECODER_FAILED) {
    // The place is left out when the index is outside the list, as with an empty one.
    std::string where = end.current < count ? " at " + DisplayName(files[end.current].name) : std::string();
    PrintError(archive, "decoding stopped" + where + ": " + DescribeCode(run.lastError));
    result = kExitFailed;
  } else if (!finished) {
    // Reached for a state that is neither finished, failed nor cancelled, which must not pass as
    // success.
    PrintError(archive, "the decoder ended in state " + std::to_string(end.state));
    result = kExitFailed;
  }
  return result;
}

}  // namespace kvtool
