#include "key_options.h"

#include "report.h"

namespace kvtool {

bool SetUpPassphrase(const ParsedArgs& parsed, Secret* secret) {
  auto path = parsed.Last("passphrase-file");
  if (!path) {
    InstallPassphraseCallback(nullptr);
    return true;
  }
  std::string error;
  if (!ReadPassphraseFile(*path, secret, &error)) {
    PrintError(*path, error);
    return false;
  }
  InstallPassphraseCallback(secret);
  return true;
}

}  // namespace kvtool
