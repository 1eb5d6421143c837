// Passphrases: read from a file or asked on the terminal without echo, held in one fixed
// buffer that is wiped when it goes, and handed to the store when a protected key is opened.
#ifndef KVARCHIV_TOOL_PASSPHRASE_H_
#define KVARCHIV_TOOL_PASSPHRASE_H_

#include <string>

#include "key_store.h"
#include "kvarchiv/kvarchiv.h"

namespace kvtool {

class Secret {
 public:
  Secret() = default;
  ~Secret() { Wipe(); }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;

  const char* c_str() const { return data_; }
  bool empty() const { return data_[0] == '\0'; }
  void Wipe();
  // The buffer the readers fill, with its size (terminating null included).
  char* buffer() { return data_; }
  static constexpr size_t capacity() { return KVSTORE_PASSPHRASE_SIZE; }

 private:
  char data_[KVSTORE_PASSPHRASE_SIZE] = {};
};

// The first line of path (without its line end). False with *error for an unreadable file, an
// empty first line or one longer than the store accepts.
bool ReadPassphraseFile(const std::string& path, Secret* secret, std::string* error);

// True when passphrases can be asked for: stdin is a terminal.
bool CanPrompt();

// Writes prompt to stderr and reads one line from the terminal with echo off. False when there is
// no terminal, at end of input, or for a line too long.
bool PromptPassphrase(const std::string& prompt, Secret* secret);

// Asks for a new passphrase with prompt, then once more to confirm it; an empty first answer means
// none and is not confirmed. False, with a line naming name, when nothing was read or the two
// answers differ (the secret is then wiped).
bool PromptNewPassphrase(const std::string& prompt, const std::string& name, Secret* secret);

// True once a signal has ended a passphrase prompt or made the tool refuse one: the key of the
// file then on was not opened because of the signal.
bool PromptEndedBySignal();

// Registers the store's passphrase callback: the file's passphrase when one is given (it must
// stay alive while the store may ask), else a terminal prompt, else none (the key then fails).
void InstallPassphraseCallback(const Secret* from_file);

}  // namespace kvtool

#endif  // KVARCHIV_TOOL_PASSPHRASE_H_
