// extract: through the archive engine by default, or through the streaming decoder (--stream).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "certificates.h"
#include "command_line.h"
#include "commands.h"
#include "decode_run.h"
#include "key_options.h"
#include "outcome.h"
#include "report.h"

namespace kvtool {
namespace {

const char kExtractUsage[] =
    "Usage: kvarchiv extract ARCHIVE [-C DIR] [--stream [--overwrite] [--flat] [--skip INDEX]...]\n"
    "Extracts, decrypts and verifies every file of ARCHIVE, one line per file.\n"
    "  -C, --directory DIR      write below DIR (default the current folder)\n"
    "      --stream             use the streaming decoder instead of the archive engine\n"
    "      --overwrite          (--stream) replace existing files instead of numbering new names\n"
    "      --flat               (--stream) write every file into DIR itself, without folders\n"
    "      --skip INDEX         (--stream) leave out file INDEX, from 0 (repeatable)\n"
    "  -p, --passphrase-file F  the passphrase of a protected decryption key\n";

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder == "." || folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

int ExtractWithEngine(const std::string& archive, const std::string& folder) {
  HANDLE engine = KVArchiveCreate();
  if (engine == nullptr) {
    PrintError(archive, "the archive engine cannot be created: memory is exhausted");
    return kExitFailed;
  }
  MyStore store;
  if (!store) {
    PrintCodeError("the store", "opening", store.error());
    KVArchiveRelease(engine);
    return kExitFailed;
  }
  HCERTSTORE stores[] = {store.get()};
  DecryptParameters parameters = {sizeof(DecryptParameters), X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 1, stores};
  int result = kExitOk;
  DWORD count = 0;
  std::vector<FileResult> results;
  PCCERT_CONTEXT originator = nullptr, signer = nullptr;
  if (!KVArchiveSetOutputFolder(engine, folder.c_str())) {
    PrintCodeError(folder, "setting the output folder", GetLastError());
    result = kExitFailed;
  } else if (!KVArchiveDecryptAndVerify(engine, archive.c_str(), &parameters, nullptr, nullptr, nullptr, &count,
                                        nullptr, nullptr) ||
             count == 0) {
    PrintError(archive, "not an archive, or it names no file");
    result = kExitFailed;
  } else {
    results.resize(count);
    for (FileResult& record : results) record.size = KVARCHIVE_FILE_RESULT_SIZE;
    BOOL ok = KVArchiveDecryptAndVerify(engine, archive.c_str(), &parameters, nullptr, nullptr, results.data(),
                                        &count, &originator, &signer);
    DWORD error = ok ? 0 : GetLastError();
    std::string signer_subject = signer != nullptr ? NameText(signer, false) : std::string();
    for (DWORD i = 0; i < count && i < results.size(); ++i) {
      const FileResult& record = results[i];
      FileOutcome outcome;
      std::string name(record.name, strnlen(record.name, sizeof record.name));
      outcome.path = name.empty() ? "file " + std::to_string(i) : JoinPath(folder, name);
      outcome.encrypted = record.cipherAlgId != 255;
      outcome.is_signed = record.hashAlgId != 255;
      outcome.decrypt = record.decryptStatus;
      outcome.verify = record.verifyStatus;
      outcome.signer = signer_subject;
      if (record.decryptStatus == KVARCHIVE_S_NOT_PROCESSED && record.verifyStatus == KVARCHIVE_S_NOT_PROCESSED &&
          !ok) {
        continue;  // not reached before the extraction stopped
      }
      std::printf("%s\n", OutcomeLine(outcome).c_str());
      if (Failed(outcome)) result = kExitFailed;
    }
    if (!ok) {
      PrintCodeError(archive, "extracting", error);
      result = kExitFailed;
    }
  }
  if (originator != nullptr) CertFreeCertificateContext(originator);
  if (signer != nullptr) CertFreeCertificateContext(signer);
  KVArchiveRelease(engine);
  return result;
}

}  // namespace

int RunExtract(const Args& args) {
  static constexpr OptionSpec kOptions[] = {{'C', "directory", true}, {0, "stream", false}, {0, "overwrite", false},
                                            {0, "flat", false},       {0, "skip", true},     {'p', "passphrase-file", true}};
  ParsedArgs parsed;
  int status = 0;
  if (!ParseCommand("extract", kExtractUsage, args, kOptions, 1, 1, &parsed, &status)) return status;
  bool stream = parsed.Has("stream");
  if (!stream && (parsed.Has("overwrite") || parsed.Has("flat") || parsed.Has("skip"))) {
    return UsageError("extract", "--overwrite, --flat and --skip need --stream");
  }
  std::string folder = parsed.Last("directory").value_or(".");
  if (folder.empty()) return UsageError("extract", "-C needs a folder");
  Secret passphrase;
  if (!SetUpPassphrase(parsed, &passphrase)) return kExitFailed;
  const std::string& archive = parsed.positionals[0];
  if (!stream) return ExtractWithEngine(archive, folder);
  return DecodeArchive(archive, &folder, parsed);
}

}  // namespace kvtool
