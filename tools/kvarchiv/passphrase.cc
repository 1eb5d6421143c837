#include "passphrase.h"

#include <string.h>

#include <cerrno>
#include <cstdio>
#include <atomic>
#include <map>
#include <memory>
#include <vector>

#include <openssl/crypto.h>

#include "file_descriptors.h"
#include "interrupt.h"
#include "progress.h"
#include "report.h"
#include "terminal.h"

namespace kvtool {
namespace {

// Reads one line from fd into buffer, byte by byte so that nothing stays in a stream buffer.
// Returns the length, or -1 for end of input or a line that does not fit.
long ReadLine(int fd, char* buffer, size_t size, bool interruptible) {
  size_t length = 0;
  bool too_long = false;
  for (;;) {
    // A signal ends the wait for the terminal, whichever thread it was delivered to.
    if (interruptible && (Interrupted() || !WaitReadable(fd, -1))) {
      OPENSSL_cleanse(buffer, size);
      return -1;
    }
    char c;
    long got = ReadSome(fd, &c, 1);
    if (got <= 0) {
      if (length == 0 && !too_long) return -1;
      break;
    }
    if (c == '\n') break;
    if (length + 1 < size) {
      buffer[length++] = c;
    } else {
      too_long = true;
    }
  }
  if (length > 0 && buffer[length - 1] == '\r') --length;
  buffer[length] = '\0';
  if (too_long) {
    OPENSSL_cleanse(buffer, size);
    return -1;
  }
  return static_cast<long>(length);
}

struct CallbackState {
  const Secret* from_file = nullptr;
  // Key container -> the store entry it belongs to, taken before any key is opened.
  std::map<std::wstring, std::string> entries;
  // Keys whose last attempt was answered: asked again from attempt 1, the answers were all wrong,
  // and the user is not asked once more for every later file.
  std::map<std::wstring, bool> exhausted;
  // The answer given for each key in this run, so that a second pass over the archive (the
  // signers' check after the archive engine) does not ask again; asked anew when it was wrong.
  std::map<std::wstring, std::unique_ptr<Secret>> answered;
};

CallbackState gState;
std::atomic<bool> gPromptEnded{false};

std::string Narrow(LPCWSTR wide) {
  std::string text;
  if (wide == nullptr) return text;
  int bytes = WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return text;
  std::vector<char> buffer(static_cast<size_t>(bytes));
  WideCharToMultiByte(CP_ACP, 0, wide, -1, buffer.data(), bytes, nullptr, nullptr);
  return std::string(buffer.data());
}

BOOL WINAPI AnswerPassphrase(void* context, LPCWSTR container, DWORD attempt, LPSTR passphrase, DWORD size) {
  auto* state = static_cast<CallbackState*>(context);
  if (passphrase == nullptr || size == 0) return FALSE;
  if (state->from_file != nullptr) {
    size_t length = strlen(state->from_file->c_str());
    if (length + 1 > size) return FALSE;
    memcpy(passphrase, state->from_file->c_str(), length + 1);
    return TRUE;
  }
  if (!CanPrompt()) return FALSE;
  if (Interrupted()) {
    gPromptEnded = true;
    return FALSE;
  }
  const std::wstring key = container != nullptr ? container : L"";
  if (attempt <= 1 && state->exhausted[key]) return FALSE;
  auto given = state->answered.find(key);
  if (attempt <= 1 && given != state->answered.end()) {
    size_t length = strlen(given->second->c_str());
    if (length + 1 > size) return FALSE;
    memcpy(passphrase, given->second->c_str(), length + 1);
    return TRUE;
  }
  if (attempt >= KVSTORE_PASSPHRASE_ATTEMPTS) state->exhausted[key] = true;
  auto entry = container != nullptr ? state->entries.find(container) : state->entries.end();
  std::string prompt = "Passphrase for " + (entry != state->entries.end() ? entry->second : "key " + Narrow(container));
  if (attempt > 1) prompt += " (wrong, attempt " + std::to_string(attempt) + ")";
  prompt += ": ";
  auto answer = std::make_unique<Secret>();
  if (!PromptPassphrase(prompt, answer.get())) return FALSE;
  size_t length = strlen(answer->c_str());
  if (length + 1 > size) return FALSE;
  memcpy(passphrase, answer->c_str(), length + 1);
  state->answered[key] = std::move(answer);
  return TRUE;
}

BOOL WINAPI NoteEntry(const KVSTORE_ENTRY* entry, void* context) {
  auto* entries = static_cast<std::map<std::wstring, std::string>*>(context);
  if (!entry->keyProtected) return TRUE;
  DWORD size = 0;
  if (!CertGetCertificateContextProperty(entry->certificate, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size) ||
      size < sizeof(CRYPT_KEY_PROV_INFO)) {
    return TRUE;
  }
  std::vector<unsigned char> buffer(size);
  if (!CertGetCertificateContextProperty(entry->certificate, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &size)) {
    return TRUE;
  }
  const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());
  if (info->pwszContainerName == nullptr) return TRUE;
  if (entry->name != nullptr && entry->name[0] != '\0') entries->emplace(info->pwszContainerName, entry->name);
  return TRUE;
}

}  // namespace

void Secret::Wipe() { OPENSSL_cleanse(data_, sizeof data_); }

bool ReadPassphraseFile(const std::string& path, Secret* secret, std::string* error) {
  int fd = OpenForReading(path);
  if (fd < 0) {
    *error = std::string("cannot open the passphrase file: ") + strerror(errno);
    return false;
  }
  long length = ReadLine(fd, secret->buffer(), Secret::capacity(), false);
  CloseFile(fd);
  if (length <= 0) {
    secret->Wipe();
    *error = length == 0 ? "the passphrase file's first line is empty"
                         : "the passphrase file is empty or its first line is longer than " +
                               std::to_string(Secret::capacity() - 1) + " bytes";
    return false;
  }
  return true;
}

bool CanPrompt() { return IsTerminal(StdStream::kInput); }

bool PromptPassphrase(const std::string& prompt, Secret* secret) {
  if (!CanPrompt() || Interrupted()) return false;
  ProgressPause pause;
  // Echo goes off (and what was typed before the question is dropped) before the prompt shows,
  // so that an answer typed as soon as it appears is neither echoed nor dropped.
  long length = -1;
  {
    EchoOff quiet;
    std::fprintf(stderr, "%s", prompt.c_str());
    std::fflush(stderr);
    length = ReadLine(StdinDescriptor(), secret->buffer(), Secret::capacity(), true);
  }
  if (length < 0) {
    std::fprintf(stderr, "\n");
    if (Interrupted()) gPromptEnded = true;
    return false;
  }
  return true;
}

bool PromptEndedBySignal() { return gPromptEnded; }

void InstallPassphraseCallback(const Secret* from_file) {
  gState.from_file = from_file;
  gState.entries.clear();
  if (from_file == nullptr && CanPrompt()) KvStoreListEntries(NoteEntry, &gState.entries);
  KvStoreSetPassphraseCallback(AnswerPassphrase, &gState);
}

bool PromptNewPassphrase(const std::string& prompt, const std::string& name, Secret* secret) {
  if (!PromptPassphrase(prompt, secret)) {
    PrintError(name, "no passphrase was read from the terminal");
    return false;
  }
  if (secret->empty()) return true;
  Secret again;
  if (!PromptPassphrase("The same passphrase again: ", &again) || strcmp(secret->c_str(), again.c_str()) != 0) {
    secret->Wipe();
    PrintError(name, "the two passphrases differ; nothing was changed");
    return false;
  }
  return true;
}

}  // namespace kvtool
