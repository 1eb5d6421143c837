// extract: through the archive engine by default, or through the streaming decoder (--stream).
#include <string>

#include "command_line.h"
#include "commands.h"
#include "decode_run.h"
#include "engine_run.h"
#include "key_options.h"
#include "report.h"
#include "std_streams.h"

namespace kvtool {
namespace {

// Written by hand, so a change to kOptions in RunExtract needs a matching change here.
const char kExtractUsage[] =
    "Usage: kvarchiv extract ARCHIVE [-C DIR] [--stream [--overwrite] [--flat] [--skip INDEX]...]\n"
    "                        [--passphrase-file F | --passphrase-fd N] [--signer NAME]... [--any-signer] [--json]\n"
    "Extracts, decrypts and verifies every file of ARCHIVE, one line per file. ARCHIVE '-' reads\n"
    "standard input; a pipe needs --stream (the archive engine reads a file).\n"
    "  -C, --directory DIR      write below DIR (default the current folder)\n"
    "      --stream             use the streaming decoder instead of the archive engine\n"
    "      --overwrite          (--stream) replace existing files instead of numbering new names\n"
    "      --flat               (--stream) write every file into DIR itself, without folders\n"
    "      --skip INDEX         (--stream) leave out file INDEX, from 0 (repeatable)\n"
    "  -p, --passphrase-file F  the passphrase of a protected decryption key\n"
    "      --passphrase-fd N    read that passphrase from file descriptor N\n"
    "      --signer NAME        count a signature only when its signer is the store entry NAME\n"
    "                           (repeatable: any of them)\n"
    "      --any-signer         count every valid signature, whoever signed it (the line still\n"
    "                           names the signer's certificate)\n"
    "      --json               one JSON object per file\n"
    "A signature counts as verified only when its signer's certificate is one of the store, or\n"
    "chains to a certificate imported with 'kvarchiv import CERT --ca'; a file of any other\n"
    "signer is reported as of an untrusted signer and not kept.\n";

}  // namespace

// Settles usage errors first, then the passphrase, and only then hands the archive to
// ExtractWithEngine or, with --stream, to DecodeArchive, whose result becomes the exit status.
int RunExtract(const Args& args) {
  // Has and Last look options up by these long names, so a renamed entry must be renamed below
  // too. A 0 stands where an option has no short letter.
  static constexpr OptionSpec kOptions[] = {
      {'C', "directory", true},   {0, "stream", false}, {0, "overwrite", false},
      {0, "flat", false},         {0, "skip", true},    {'p', "passphrase-file", true},
      {0, "passphrase-fd", true}, {0, "signer", true},  {0, "any-signer", false}};
  ParsedArgs parsed;
  int status = 0;
  // positionals[0] is read below without a check, so it relies on a true return meaning that
  // ARCHIVE was given.
  if (!ParseCommand("extract", kExtractUsage, args, kOptions, 1, 1, &parsed, &status)) return status;
  bool stream = parsed.Has("stream");
  // ExtractWithEngine does not act on these three, so they are refused instead of being silently
  // ignored.
  if (!stream && (parsed.Has("overwrite") || parsed.Has("flat") || parsed.Has("skip"))) {
    return UsageError("extract", "--overwrite, --flat and --skip need --stream");
  }
  // The default replaces only a missing -C; an explicitly empty value stays empty and is refused
  // next.
  std::string folder = parsed.Last("directory").value_or(".");
  if (folder.empty()) return UsageError("extract", "-C needs a folder");
  const std::string& archive = parsed.positionals[0];
  // Seekability matters only where the engine opens standard input by path; without a path it gets
  // a copy, made further down.
  if (!stream && IsStdStream(archive) && StdinHasPath() && !StdinIsSeekable()) {
    return UsageError("extract", "reading an archive from a pipe needs --stream (the archive engine reads a file)");
  }
  Secret passphrase;
  // The passphrase is set up before either way of extracting starts, and the object lives until
  // that call has returned.
  if (!SetUpPassphrase(parsed, &passphrase)) return kExitFailed;
  if (!stream && IsStdStream(archive) && !StdinHasPath()) {
    // Standard input has no path for the engine to open: it reads a private copy.
    ArchiveInput input(archive, true);
    // input stays in scope until the engine is finished with the path it provides.
    if (!input.ok()) return kExitFailed;
    return ExtractWithEngine(input.path(), folder, parsed);
  }
  // The engine opens its archive by path, so "-" is replaced by the path of standard input.
  if (!stream) return ExtractWithEngine(IsStdStream(archive) ? StdinPath() : archive, folder, parsed);
  return DecodeArchive(archive, &folder, parsed);
}

}  // namespace kvtool
