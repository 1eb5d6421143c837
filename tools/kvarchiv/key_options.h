// What pack, extract and verify share: the passphrase from --passphrase-file or the terminal.
#ifndef KVARCHIV_TOOL_KEY_OPTIONS_H_
#define KVARCHIV_TOOL_KEY_OPTIONS_H_

#include <optional>
#include <string>

#include "command_line.h"
#include "passphrase.h"

namespace kvtool {

// The path the passphrase is read from: --passphrase-file's, or /dev/fd/N for --passphrase-fd N;
// none for the terminal. None with *error set for both options or a descriptor that is not open.
std::optional<std::string> PassphraseSource(const ParsedArgs& parsed, std::string* error);

// Reads --passphrase-file (or --passphrase-fd) into *secret when given and registers the store's callback with it (or
// with the terminal prompt). False after reporting an unreadable file.
bool SetUpPassphrase(const ParsedArgs& parsed, Secret* secret);

}  // namespace kvtool

#endif  // KVARCHIV_TOOL_KEY_OPTIONS_H_
