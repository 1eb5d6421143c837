// passwd: a stored key's passphrase changed, or removed, through the store's own helper.
#include <cstring>
#include <string>

#include "certificates.h"
#include "command_line.h"
#include "key_store.h"
#include "commands.h"
#include "key_options.h"
#include "output_mode.h"
#include "passphrase.h"
#include "report.h"

namespace kvtool {
namespace {

// RunPasswd enforces the choices shown here: the two new-passphrase options exclude each other,
// and one of them is required where no terminal can be asked.
const char kPasswdUsage[] =
    "Usage: kvarchiv passwd NAME [--passphrase-file F | --passphrase-fd N]\n"
    "                            [--new-passphrase-file F | --remove]\n"
    "Protects the private key of the store's certificate NAME with a new passphrase, or removes\n"
    "its protection. The current passphrase (of a protected key) is asked on the terminal or read\n"
    "as for the other commands; the new one is asked twice on the terminal unless given.\n"
    "  -p, --passphrase-file F  the current passphrase\n"
    "      --passphrase-fd N    read the current passphrase from file descriptor N\n"
    "      --new-passphrase-file F  the new passphrase: the first line of F\n"
    "      --remove             keep the key unprotected from now on\n";

}  // namespace

// Settles the arguments, the certificate and the new passphrase before taking the store's lock, so
// the lock is not held while the user types the new one. The returns before the lock leave the
// stored key as it was.
int RunPasswd(const Args& args) {
  static constexpr OptionSpec kOptions[] = {{'p', "passphrase-file", true},
                                            {0, "passphrase-fd", true},
                                            {0, "new-passphrase-file", true},
                                            {0, "remove", false}};
  ParsedArgs parsed;
  int status = 0;
  // The two 1s ask for exactly one positional argument, which positionals[0] below relies on. When
  // parsing ends the command, status already holds the exit status.
  if (!ParseCommand("passwd", kPasswdUsage, args, kOptions, 1, 1, &parsed, &status)) return status;
  if (!kStoreIsFolder) {
    PrintError("passwd",
               "keys on Windows are guarded by your account, not by a passphrase of their own; nothing "
               "was changed");
    return kExitFailed;
  }
  const std::string& name = parsed.positionals[0];
  auto new_file = parsed.Last("new-passphrase-file");
  if (new_file && parsed.Has("remove")) {
    return UsageError("passwd", "--new-passphrase-file and --remove exclude each other");
  }
  // Checked before the store is opened: a run that could never get its new passphrase ends as a
  // usage error (2), not as a failed operation (1).
  if (!new_file && !parsed.Has("remove") && !CanPrompt()) {
    return UsageError("passwd", "no terminal to ask for the new passphrase: --new-passphrase-file F or --remove");
  }
  MyStore store;
  uint32_t error = 0;
  Certificate certificate = FindByName(store, name, &error);
  if (!certificate) {
    PrintCodeError(name, "finding the certificate in the store", error);
    return kExitFailed;
  }
  // Lives until the function returns, so it is still there when the store needs the current
  // passphrase during the change below.
  Secret current;
  if (!SetUpPassphrase(parsed, &current)) return kExitFailed;
  Secret fresh;
  // With --remove neither branch runs and fresh stays empty, which is what asks for an unprotected
  // key further down.
  if (new_file) {
    std::string reason;
    if (!ReadPassphraseFile(*new_file, &fresh, &reason)) {
      PrintError(*new_file, reason);
      return kExitFailed;
    }
  } else if (!parsed.Has("remove") &&
             !PromptNewPassphrase("New passphrase for " + name + " (empty for none): ", name, &fresh)) {
    return kExitFailed;
  }
  // A change of the store, like keygen, import, delete and rename: under the store's lock.
  if (!KvStoreLockFolder()) {
    PrintCodeError("the store", "locking", GetLastError());
    return kExitFailed;
  }
  // Null stands for no protection. An empty fresh comes from --remove or from an empty answer at
  // the prompt, and both end here as null.
  const BOOL changed = KvStoreChangePassphrase(certificate.get(), fresh.empty() ? nullptr : fresh.c_str());
  // Read before the unlock, which may set a last error of its own and hide why the change failed.
  const DWORD change_error = GetLastError();
  KvStoreUnlockFolder();
  if (!changed) {
    PrintCodeError(name, "changing the key's passphrase", change_error);
    return kExitFailed;
  }
  if (!Quiet()) {
    PrintError(name,
               fresh.empty() ? "the key is now stored unprotected" : "the key is now protected by the new passphrase");
  }
  return kExitOk;
}

}  // namespace kvtool
