// list and verify: the streaming decoder's file list and parameters, and a run without writing.
#include <cstdio>
#include <string>
#include <vector>

#include "command_line.h"
#include "commands.h"
#include "decode_run.h"
#include "decoder_session.h"
#include "display_name.h"
#include "interrupt.h"
#include "messages.h"
#include "key_options.h"
#include "json_report.h"
#include "outcome_report.h"
#include "output_mode.h"
#include "report.h"
#include "std_streams.h"

namespace kvtool {
namespace {

// The columns named here follow the order of the printf in RunList; change both together.
const char kListUsage[] =
    "Usage: kvarchiv list ARCHIVE ('-': standard input) [--json]\n"
    "Lists the archive's files, one a line: index, name, size, protection (signed, encrypted,\n"
    "both), compressed (yes or no) and armoured (yes or no), read from each file's header.\n"
    "Nothing is decrypted.\n";

// --json is described here but is missing from the option table in RunVerify, because ParseArgs
// handles it for every command.
const char kVerifyUsage[] =
    "Usage: kvarchiv verify ARCHIVE ('-': standard input) [--passphrase-file F | --passphrase-fd N]\n"
    "                       [--signer NAME]... [--any-signer] [--json]\n"
    "Decrypts and verifies every file without writing any; a line per file. Exit status 1 when\n"
    "any file fails or has an untrusted signer.\n"
    "  -p, --passphrase-file F  the passphrase of a protected decryption key\n"
    "      --passphrase-fd N    read that passphrase from file descriptor N\n"
    "      --signer NAME        count a signature only when its signer is the store entry NAME\n"
    "                           (repeatable: any of them)\n"
    "      --any-signer         count every valid signature, whoever signed it\n"
    "      --json               one JSON object per file\n"
    "A signature counts as verified only when its signer's certificate is one of the store, or\n"
    "chains to a certificate imported with 'kvarchiv import CERT --ca'.\n";

}  // namespace

// Works in two steps: List gives names, sizes and protection, then a run that skips every file
// lets the decoder collect the compression and armour flags. The rows are printed after that run,
// even if it stopped early, and the exit status is settled last.
int RunList(const Args& args) {
  ParsedArgs parsed;
  int status = 0;
  // The empty table refuses every option but the built-in ones. Exactly one positional is
  // required, so positionals[0] below exists.
  if (!ParseCommand("list", kListUsage, args, {}, 1, 1, &parsed, &status)) return status;
  const std::string& archive = parsed.positionals[0];
  // Every file is marked to skip before decoding starts, so a pipe is read from a copy.
  ArchiveInput input(archive, true);
  if (!input.ok()) return kExitFailed;
  DecoderSession session(input.path());
  std::vector<ListedFile> files;
  uint32_t error = 0;
  if (!session.ok()) {
    PrintError(archive, "the decoder cannot be created");
    return kExitFailed;
  }
  if (!session.List(&files, &error)) {
    PrintCodeError(archive, "reading the file list", error);
    return kExitFailed;
  }
  // Compression and armour are in each file's own information record, which the decoder reads as
  // it passes the file: one pass that skips every file, writing and decrypting nothing.
  const DWORD count = static_cast<DWORD>(files.size());
  // Writing is turned off before anything runs. ready then stops the loop at the first refused
  // option, so error still holds the code of that refusal.
  bool ready = session.SetOption(KVARCHIVE_WRITE_FILES_PARAM, 0, 0, &error);
  for (DWORD i = 0; ready && i < count; ++i) ready = session.SetOption(KVARCHIVE_SKIP_FILE_PARAM, i, 1, &error);
  RunEnd end;
  if (ready) end = session.Run("listing", files, &error);
  // ready is tested first because Run was not called without it. Either way no header was read and
  // there are no rows to print.
  if (!ready || end.state == 0) {
    PrintCodeError(archive, "reading the files' headers", error);
    return kExitFailed;
  }
  const bool finished = end.state == KVARCHIVE_DECODER_FINISHED;
  for (DWORD i = 0; i < count; ++i) {
    const ListedFile& file = files[i];
    EncoderSettings flags = {};
    // Flags hold only for files the decoder has passed. If it stops at index 2 of 5, files 0 and 1
    // can show their flags while 2 to 4 print "?".
    const bool known = (finished || i < end.current) && session.Flags(i, &flags, &error);
    if (JsonOutput()) {
      FileRecord record;
      record.index = i;
      record.name = file.name;
      record.size = file.size;
      record.mode = ProtectionName(file.mode);
      // Unknown flags are left at the record's defaults instead of being reported as false.
      if (known) {
        record.compressed = flags.compress != 0;
        record.armoured = flags.armour != 0;
      }
      record.status = "listed";
      PrintJson(record);
      continue;
    }
    // The text form passes the name through DisplayName, while the JSON record above takes the
    // stored name as it is.
    std::printf("%u\t%s\t%u\t%s\t%s\t%s\n", static_cast<unsigned>(i), DisplayName(file.name).c_str(),
                static_cast<unsigned>(file.size), ProtectionName(file.mode),
                known ? (flags.compress ? "yes" : "no") : "?", known ? (flags.armour ? "yes" : "no") : "?");
  }
  // Rows are flushed before any closing error message, so that they come out ahead of it.
  std::fflush(stdout);
  // Tested before finished, because a cancelled run is unfinished too and would otherwise be
  // reported as a read error.
  if (end.state == KVARCHIVE_DECODER_CANCELLED || Interrupted()) {
    PrintError(archive, "cancelled");
    return kExitCancelled;
  }
  if (!finished) {
    FileStatus run = {};
    uint32_t ignored = 0;
    // The code for the message comes from the file the run stopped on, or from file 0 when the
    // index is outside the list.
    session.Status(end.current < count ? end.current : 0, &run, &ignored);
    std::string where = end.current < count ? " at " + DisplayName(files[end.current].name) : std::string();
    PrintError(archive, "reading stopped" + where + ": " + DescribeCode(run.lastError));
    return kExitFailed;
  }
  return kExitOk;
}

// Differs from extraction only in the null folder passed to DecodeArchive, which turns writing
// off. The same parsed options go along, as the trust rules are loaded from them there.
int RunVerify(const Args& args) {
  // Static storage, since ParseCommand sees the table through a span. A short name of 0 marks a
  // long-only option, and the last field says whether a value follows.
  static constexpr OptionSpec kOptions[] = {
      {'p', "passphrase-file", true}, {0, "passphrase-fd", true}, {0, "signer", true}, {0, "any-signer", false}};
  ParsedArgs parsed;
  int status = 0;
  if (!ParseCommand("verify", kVerifyUsage, args, kOptions, 1, 1, &parsed, &status)) return status;
  // Declared in this function so that it lives until DecodeArchive has returned; a prompt or a key
  // may be needed at any point of the run.
  Secret passphrase;
  if (!SetUpPassphrase(parsed, &passphrase)) return kExitFailed;
  return DecodeArchive(parsed.positionals[0], nullptr, parsed);
}

}  // namespace kvtool
