#include "engine_run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "archive_watch.h"
#include "certificates.h"
#include "decoder_session.h"
#include "display_name.h"
#include "file_facts.h"
#include "interrupt.h"
#include "messages.h"
#include "outcome.h"
#include "outcome_report.h"
#include "passphrase.h"
#include "progress.h"
#include "report.h"
#include "signer_trust.h"

namespace kvtool {
namespace {

// What the tool writes into every status of a record before the call: a record that still holds
// it was never touched by the engine (it stopped before it, or failed before filling any).
constexpr DWORD kUntouched = 0xFFFFFFFFu;
constexpr int kProgressMilliseconds = 100;

bool IsCode(DWORD code) { return code != 0 && code != KVARCHIVE_S_NOT_PROCESSED && code != kUntouched; }

bool Touched(const FileResult& record) { return record.reservedStatus != kUntouched; }

// Decrypted where the list says encrypted and verified where it says signed; a signed file listed
// empty carries no signature, which the engine records as not processed.
bool Succeeded(const FileResult& record, const ListedFile& file) {
  if (!Touched(record)) return false;
  if (file.encrypted() && record.decryptStatus != 0) return false;
  if (file.is_signed() && record.verifyStatus != 0 &&
      !(file.size == 0 && record.verifyStatus == KVARCHIVE_S_NOT_PROCESSED)) {
    return false;
  }
  return file.encrypted() || file.is_signed();
}

// When the engine stops, it fills the record of the file it stopped at and copies that record's
// statuses, algorithms and time onto every later one.
bool SameCopy(const FileResult& a, const FileResult& b) {
  return a.decryptStatus == b.decryptStatus && a.verifyStatus == b.verifyStatus && a.cipherAlgId == b.cipherAlgId &&
         a.signatureAlgId == b.signatureAlgId && a.hashAlgId == b.hashAlgId &&
         a.fileTime.dwLowDateTime == b.fileTime.dwLowDateTime && a.fileTime.dwHighDateTime == b.fileTime.dwHighDateTime;
}

// The index of the file the failed call stopped at, or n when the records blame none.
size_t StopIndex(const std::vector<FileResult>& records, const std::vector<ListedFile>& files) {
  const size_t n = records.size();
  for (size_t i = 0; i < n; ++i) {
    if (!Touched(records[i])) return i;
  }
  if (n == 0 || Succeeded(records[n - 1], files[n - 1])) return n;
  size_t stop = n - 1;
  while (stop > 0 && !Succeeded(records[stop - 1], files[stop - 1]) && SameCopy(records[stop - 1], records[n - 1])) {
    --stop;
  }
  return stop;
}

void OwnFailure(const FileResult& record, FileOutcome* outcome) {
  if (IsCode(record.decryptStatus)) {
    outcome->stage = Stage::kDecryption;
    outcome->code = record.decryptStatus;
  } else if (IsCode(record.verifyStatus)) {
    outcome->stage = Stage::kVerification;
    outcome->code = record.verifyStatus;
  }
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder == "." || folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The engine's call, run on a thread so that the caller's thread can draw progress and answer a
// signal. done becomes readable when the call has returned.
struct EngineCall {
  HANDLE engine = nullptr;
  std::string archive;
  DecryptParameters parameters = {};
  std::vector<FileResult>* records = nullptr;
  PCCERT_CONTEXT originator = nullptr;
  PCCERT_CONTEXT signer = nullptr;
  BOOL ok = FALSE;
  DWORD error = 0;
  Completion done;

  void Run() {
    DWORD count = static_cast<DWORD>(records->size());
    ok = KVArchiveDecryptAndVerify(engine, archive.c_str(), &parameters, nullptr, nullptr, records->data(), &count,
                                   &originator, &signer);
    error = ok ? 0 : GetLastError();
    done.Set();
  }
};

// The engine hands out one signer certificate per call. When the archive holds more than one
// file, each signed file's own signer comes from a pass of the streaming decoder over the files
// wanted (the others are skipped, so that one the engine failed cannot stop it), writing nothing;
// a file whose signer that pass cannot give counts as of an unknown signer.
std::vector<Certificate> EachSigner(const std::string& archive, const std::vector<ListedFile>& listed,
                                    const std::vector<bool>& wanted) {
  std::vector<Certificate> signers(listed.size());
  DecoderSession session(archive);
  std::vector<ListedFile> files;
  uint32_t error = 0;
  if (!session.ok() || !session.List(&files, &error) || files.size() != listed.size()) return signers;
  if (!session.SetOption(KVARCHIVE_WRITE_FILES_PARAM, 0, 0, &error)) return signers;
  for (DWORD i = 0; i < files.size(); ++i) {
    if (!wanted[i] && !session.SetOption(KVARCHIVE_SKIP_FILE_PARAM, i, 1, &error)) return signers;
  }
  RunEnd end = session.Run("checking signers", files, &error);
  // After a stop, the files the decoder passed still tell their signers.
  const bool finished = end.state == KVARCHIVE_DECODER_FINISHED;
  if (!finished && end.state != KVARCHIVE_DECODER_FAILED) return signers;
  for (DWORD i = 0; i < files.size(); ++i) {
    if (wanted[i] && (finished || i < end.current)) signers[i] = session.Signer(i);
  }
  return signers;
}

}  // namespace

int ExtractWithEngine(const std::string& archive, const std::string& folder, const ParsedArgs& parsed) {
  SignerTrust trust;
  if (!trust.Load(parsed)) return kExitFailed;
  if (!IsFolder(folder)) {
    PrintError(folder, "not a folder; nothing was written");
    return kExitFailed;
  }
  HANDLE engine = KVArchiveCreate();
  if (engine == nullptr) {
    PrintError(archive, "the archive engine cannot be created: memory is exhausted");
    return kExitFailed;
  }
  DWORD count = 0;
  if (!KVArchiveDecryptAndVerify(engine, archive.c_str(), nullptr, nullptr, nullptr, nullptr, &count, nullptr,
                                 nullptr) ||
      count == 0) {
    // The engine counts an archive it cannot read as empty and leaves the reason.
    DWORD error = GetLastError();
    PrintError(archive, "reading the file list failed: " +
                            (IsCode(error) ? DescribeCode(error) : std::string("not an archive, or it names no file")) +
                            "; nothing was written");
    KVArchiveRelease(engine);
    return kExitFailed;
  }
  std::vector<ListedFile> files;
  {
    // The protection of each file, from the list, judges the engine's records.
    DecoderSession session(archive);
    uint32_t error = 0;
    if (!session.ok() || !session.List(&files, &error) || files.size() != count) {
      if (!session.ok()) error = ERROR_NOT_ENOUGH_MEMORY;
      PrintCodeError(archive, "reading the file list", error);
      KVArchiveRelease(engine);
      return kExitFailed;
    }
  }
  MyStore store;
  if (!store) {
    PrintCodeError("the store", "opening", store.error());
    KVArchiveRelease(engine);
    return kExitFailed;
  }
  if (!KVArchiveSetOutputFolder(engine, folder.c_str())) {
    PrintCodeError(folder, "setting the output folder", GetLastError());
    KVArchiveRelease(engine);
    return kExitFailed;
  }
  std::vector<FileResult> records(files.size());
  for (FileResult& record : records) {
    std::memset(&record, 0, sizeof record);
    record.size = KVARCHIVE_FILE_RESULT_SIZE;
    record.decryptStatus = record.verifyStatus = record.reservedStatus = kUntouched;
  }
  HCERTSTORE stores[] = {store.get()};
  EngineCall call;
  call.engine = engine;
  call.archive = archive;
  call.parameters = {sizeof(DecryptParameters), X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 1, stores};
  call.records = &records;
  std::string reason;
  if (!call.done.Create(&reason)) {
    PrintError(archive, "cannot start the extraction: " + reason);
    KVArchiveRelease(engine);
    return kExitFailed;
  }
  ArchiveWatch watch(archive);
  bool cut = false;
  {
    ProgressBar progress("extracting");
    std::thread worker([&call] { call.Run(); });
    for (;;) {
      if (Interrupted()) {
        watch.Cut();
        cut = true;
      }
      progress.ShowTotal(watch.Percent());
      if (call.done.Wait(kProgressMilliseconds)) break;
    }
    worker.join();
  }

  const bool cancelled = cut || Interrupted();
  const size_t stop = call.ok ? records.size() : StopIndex(records, files);
  size_t signed_files = 0;
  for (const ListedFile& listed : files) signed_files += listed.is_signed() && listed.size != 0 ? 1 : 0;
  std::vector<Certificate> signers(files.size());
  // The engine's signer is that of the file it extracted first, which is the signed one only when
  // the archive holds no other.
  if (files.size() == 1 && call.signer != nullptr) {
    signers[0] = Certificate(CertDuplicateCertificateContext(call.signer));
  } else if (signed_files > 0 && !cancelled) {
    std::vector<bool> wanted(files.size(), false);
    for (size_t i = 0; i < files.size(); ++i) {
      wanted[i] = i < stop && files[i].is_signed() && Succeeded(records[i], files[i]) && records[i].verifyStatus == 0;
    }
    signers = EachSigner(archive, files, wanted);
  }
  int result = kExitOk;
  for (size_t i = 0; i < records.size(); ++i) {
    const FileResult& record = records[i];
    const ListedFile& listed = files[i];
    FileOutcome outcome;
    outcome.name = listed.name;
    outcome.encrypted = listed.encrypted();
    outcome.is_signed = listed.is_signed();
    outcome.empty = listed.size == 0;
    if (i < stop && Succeeded(record, listed)) {
      outcome.verdict = Verdict::kDone;
      outcome.name = JoinPath(folder, std::string(record.name, strnlen(record.name, sizeof record.name)));
      outcome.verified = listed.is_signed() && record.verifyStatus == 0;
      ApplyTrust(trust, signers[i].get(), &outcome);
      if (outcome.verdict == Verdict::kUntrusted) {
        // Nothing from an untrusted signer stays under a real name.
        if (std::remove(outcome.name.c_str()) != 0 && errno != ENOENT) {
          PrintError(outcome.name,
                     std::string("cannot remove the file of an untrusted signer: ") + std::strerror(errno));
        }
        outcome.name = listed.name;
      }
    } else if (i < stop && Touched(record)) {
      // Given up on while the extraction went on.
      outcome.verdict = Verdict::kFailed;
      OwnFailure(record, &outcome);
      if (outcome.code == 0) outcome.reason = "the archive engine skipped it as damaged and records no code";
      // A key whose passphrase prompt the signal ended.
      // The engine reports such a key as not unwrapped; the file was on when the signal came.
      if (cancelled &&
          (outcome.code == ERROR_CANCELLED || (PromptEndedBySignal() && outcome.stage == Stage::kDecryption))) {
        outcome.verdict = Verdict::kCancelled;
      }
    } else if (i == stop && cancelled) {
      outcome.verdict = Verdict::kCancelled;
    } else if (i == stop) {
      outcome.verdict = Verdict::kFailed;
      OwnFailure(record, &outcome);
      if (outcome.code == 0) outcome.code = call.error;
    } else {
      outcome.verdict = Verdict::kNotReached;
    }
    OutcomeDetails details;
    details.index = static_cast<unsigned>(i);
    details.stored_name = listed.name;
    details.size = listed.size;
    details.mode = listed.mode;
    details.cipher = record.cipherAlgId;
    details.key_bits = record.keyBits;
    details.signer = call.signer;
    ReportOutcome(outcome, details);
    if (Failed(outcome)) result = kExitFailed;
  }
  std::fflush(stdout);
  if (call.originator != nullptr) CertFreeCertificateContext(call.originator);
  if (call.signer != nullptr) CertFreeCertificateContext(call.signer);
  KVArchiveRelease(engine);
  if (cancelled) {
    PrintError(archive, "cancelled; files not verified before the stop were not written");
    return kExitCancelled;
  }
  if (!call.ok) {
    std::string where = stop < files.size() ? " at " + DisplayName(files[stop].name) : std::string();
    PrintError(archive, "extraction stopped" + where + ": " + DescribeCode(call.error));
    result = kExitFailed;
  }
  return result;
}

}  // namespace kvtool
