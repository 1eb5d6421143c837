// kvarchiv: packs files into protected archives, lists, extracts and verifies them, and manages
// the certificate store the keys live in.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "command_line.h"
#include "commands.h"
#include "environment.h"
#include "key_store.h"
#include "interrupt.h"
#include "output_mode.h"
#include "progress.h"
#include "report.h"
#include "store_privacy.h"

namespace kvtool {
namespace {

// Main compares name with the first word after the global options, exactly and case-sensitively,
// and passes run the words that follow it. Because uses_store defaults to true, a new row that
// leaves it out gets the store check; a command skips that check only by writing false.
struct Command {
  const char* name;
  int (*run)(const Args&);
  const char* summary;
  bool uses_store = true;  // the store's privacy is checked first
};

// The order here is the order of the command list in the help. The lookup takes the first row
// whose name matches, so names must be unique: a second row with the same name would never run.
const Command kCommands[] = {
    {"keygen", RunKeygen, "make a key pair with a self-signed certificate in the store"},
    {"import", RunImport, "import a contact's certificate, a trust anchor (--ca), or one with its key"},
    {"certs", RunCerts, "list the store's certificates"},
    {"export", RunExport, "write a certificate of the store as PEM (never its key)"},
    {"delete", RunDelete, "remove a certificate and its key from the store"},
    {"rename", RunRename, "give a store entry another name"},
    {"passwd", RunPasswd, "change or remove the passphrase of a stored key"},
    {"pack", RunPack, "pack files into a signed and/or encrypted archive"},
    {"list", RunList, "list the files of an archive with their protection", false},
    {"extract", RunExtract, "extract, decrypt and verify an archive's files"},
    {"verify", RunVerify, "decrypt and verify every file without writing any"},
    {"demo", RunDemo, "run the whole job in a throw-away store and leave the archives", false},
};

// Each row gives the short letter (0 for none), the long name and whether a value follows. Main
// looks options up by the long name, so a renamed row needs its Has or Last call changed too.
constexpr OptionSpec kGlobalOptions[] = {
    {'s', "store", true},
    {0, "log", true},
    {0, "no-progress", false},
    {'V', "version", false},
};

// The caller picks the stream: help that was asked for goes to stdout with exit status 0, while a
// missing command prints the same text to stderr as a usage error.
void PrintUsage(std::FILE* out) {
  std::fprintf(out,
               "Usage: kvarchiv [--store DIR] [--log FILE] COMMAND [ARGS...]\n"
               "\n"
               "Global options:\n"
               "  -s, --store DIR   the certificate store's folder (overrides KVARCHIV_STORE)\n"
               "      --log FILE    write the library's diagnostics to FILE (or 'stderr')\n"
               "      --no-progress draw no progress bar (it is drawn on stderr when that is a\n"
               "                    terminal)\n"
               "  -h, --help        show this help; 'kvarchiv COMMAND --help' shows a command's\n"
               "  -q, --quiet       print errors only\n"
               "  -v, --verbose     also print algorithms, key sizes, signers' fingerprints and\n"
               "                    timings\n"
               "      --json        (list, verify, extract, certs) one JSON object per line\n"
               "  -V, --version     show the version\n"
               "\n"
               "Commands:\n");
  // Names are padded to nine columns; a longer one would push its summary out of line.
  for (const Command& command : kCommands) std::fprintf(out, "  %-9s %s\n", command.name, command.summary);
  std::fprintf(out,
               "\n"
               "Exit status: 0 success, 1 a file failed to decrypt or verify (or an operation\n"
               "failed), 2 a usage error, 130 cancelled with Ctrl-C or SIGTERM.\n");
}

int Main(int argc, char** argv) {
  Args args(argv + 1, argv + argc);
  ParsedArgs globals;
  std::string error;
  if (!ParseArgs(args, kGlobalOptions, true, &globals, &error)) return UsageError("", error);
  if (globals.help) {
    PrintUsage(stdout);
    return kExitOk;
  }
  int output_status = 0;
  // A false return means the run ends here, with the exit status left in output_status.
  if (!ApplyOutputOptions("", globals, &output_status)) return output_status;
  if (globals.Has("version")) {
    std::printf("kvarchiv 0.1.0\n");
    return kExitOk;
  }
  if (globals.rest.empty()) {
    PrintUsage(stderr);
    return kExitUsage;
  }
  // The libraries read these when they first need them, which is after this point.
  if (auto store = globals.Last("store")) {
    // Where the store is not a folder, going on would run the command on the current user's store
    // instead of the folder that was named.
    if (!kStoreIsFolder) {
      return UsageError("", "--store is for Linux only: on Windows the store is the current user's \"MY\" store");
    }
    if (store->empty()) return UsageError("", "--store needs a folder");
    SetEnvironment("KVARCHIV_STORE", *store);
  }
  if (auto log = globals.Last("log")) {
    if (log->empty()) return UsageError("", "--log needs a file");
    SetEnvironment("KVARCHIV_LOG", *log);
  }
  if (globals.Has("no-progress")) DisableProgress();
  CatchInterrupts();
  const std::string& name = globals.rest.front();
  for (const Command& command : kCommands) {
    if (name != command.name) continue;
    // Skipping the first word is valid because an empty rest has already returned above.
    const Args rest(globals.rest.begin() + 1, globals.rest.end());
    const bool help = std::find(rest.begin(), rest.end(), "--help") != rest.end() ||
                      std::find(rest.begin(), rest.end(), "-h") != rest.end();
    // The help test comes before the check, so 'kvarchiv certs --help' reaches the command even
    // when the store would fail it. On failure the command does not run at all.
    if (command.uses_store && !help && !CheckStorePrivacy()) return kExitFailed;
    const auto started = std::chrono::steady_clock::now();
    int status = command.run(rest);
    if (Verbose()) {
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      std::fprintf(stderr, "kvarchiv: %s took %.3f s\n", name.c_str(), seconds);
    }
    // A signal that came too late to stop a short command still ends the program as cancelled.
    if (Interrupted() && status != kExitCancelled) {
      // A command that finished with kExitOk gets the wording that says its work is done, so the
      // user knows the result exists although the exit status is that of a cancelled run.
      PrintError(name, status == kExitOk ? "interrupted after the command had completed" : "interrupted");
      return kExitCancelled;
    }
    return status;
  }
  return UsageError("", "unknown command '" + name + "'");
}

}  // namespace
}  // namespace kvtool

int main(int argc, char** argv) { return kvtool::Main(argc, argv); }
