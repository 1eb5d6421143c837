// What pack, extract and verify share: the passphrase from --passphrase-file or the terminal.
#ifndef KVARCHIV_TOOL_KEY_OPTIONS_H_
#define KVARCHIV_TOOL_KEY_OPTIONS_H_

#include "command_line.h"
#include "passphrase.h"

namespace kvtool {

// Reads --passphrase-file into *secret when given and registers the store's callback with it (or
// with the terminal prompt). False after reporting an unreadable file.
bool SetUpPassphrase(const ParsedArgs& parsed, Secret* secret);

}  // namespace kvtool

#endif  // KVARCHIV_TOOL_KEY_OPTIONS_H_
