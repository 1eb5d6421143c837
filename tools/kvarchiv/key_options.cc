/*
 * Settles where the passphrase comes from and registers the matching callback. SetUpPassphrase
 * asks PassphraseSource for a path, reads that file into the caller's secret, or installs the
 * callback with null when no option was given.
 */
#include "key_options.h"

#include "file_descriptors.h"
#include "report.h"

namespace kvtool {

std::optional<std::string> PassphraseSource(const ParsedArgs& parsed, std::string* error) {
  auto path = parsed.Last("passphrase-file");
  auto fd = parsed.Last("passphrase-fd");
  if (path && fd) {
    *error = "--passphrase-file and --passphrase-fd exclude each other";
    return std::nullopt;
  }
  if (!fd) return path;
  unsigned long number = 0;
  std::string reason = "not an open file descriptor";
  std::optional<std::string> source;
  // When ParseNumber fails, DescriptorPath is not called and reason keeps its preset text.
  if (!ParseNumber(*fd, 0, 65535, &number) || !(source = DescriptorPath(number, &reason))) {
    *error = "--passphrase-fd " + *fd + ": " + reason;
    return std::nullopt;
  }
  return source;
}

bool SetUpPassphrase(const ParsedArgs& parsed, Secret* secret) {
  std::string source_error;
  auto path = PassphraseSource(parsed, &source_error);
  // No path means either the terminal or a failure; the error text tells them apart.
  if (!source_error.empty()) {
    PrintError("passphrase", source_error);
    return false;
  }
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
