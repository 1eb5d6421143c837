// keygen, import, certs, export, delete and rename: the certificate store's commands.

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "certificates.h"
#include "command_line.h"
#include "key_store.h"
#include "commands.h"
#include "display_name.h"
#include "messages.h"
#include "passphrase.h"
#include "cert_details.h"
#include "json_report.h"
#include "key_options.h"
#include "output_mode.h"
#include "report.h"

namespace kvtool {
namespace {

// RunKeygen starts from these when the option is missing. kKeygenUsage spells both numbers out, so
// they have to change together.
constexpr unsigned long kDefaultKeyBits = 2048;
constexpr unsigned long kDefaultDays = 730;

// The passphrase of --passphrase-file, if given. False after reporting an unreadable file.
bool LoadPassphraseOption(const ParsedArgs& parsed, Secret* secret, bool* given) {
  *given = false;
  std::string error;
  auto path = PassphraseSource(parsed, &error);
  // PassphraseSource has two ways to yield no path: with error set it is a failure, without it no
  // option was given, which is a success that leaves *given false.
  if (!error.empty()) {
    PrintError("passphrase", error);
    return false;
  }
  if (!path) return true;
  if (!ReadPassphraseFile(*path, secret, &error)) {
    PrintError(*path, error);
    return false;
  }
  *given = true;
  return true;
}

// Holds the store's lock for a command's lookups and changes, so that another process cannot take
// a name between the check and the change.
class StoreLock {
 public:
  // ok_ is declared before error_ and so is initialised first; the last error is then read
  // directly after the failed lock, before another call can change it.
  StoreLock() : ok_(KvStoreLockFolder() != FALSE), error_(ok_ ? 0 : GetLastError()) {}
  ~StoreLock() {
    // Only a lock that was taken is given back.
    if (ok_) KvStoreUnlockFolder();
  }
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;
  bool ok() const { return ok_; }
  uint32_t error() const { return error_; }

 private:
  bool ok_;
  uint32_t error_;
};

// The store's entries, read under the lock; false, with the reason printed, when the lock or the
// read failed.
bool ListLockedStore(const StoreLock& lock, std::vector<StoreEntry>* entries) {
  // The listing describes the store only while lock is held, so callers keep the lock until they
  // have finished their change.
  if (!lock.ok()) {
    PrintCodeError("the store", "locking", lock.error());
    return false;
  }
  uint32_t error = 0;
  if (!ListStore(entries, &error)) {
    PrintCodeError("the store", "reading", error);
    return false;
  }
  return true;
}

// The SHA-1 thumbprint is the key by which the store's functions find an entry to name or delete.
// Taking the array by reference fixes its 20 bytes, the length of a SHA-1 hash, at compile time.
bool Thumbprint(PCCERT_CONTEXT certificate, BYTE (&thumbprint)[20]) {
  DWORD size = sizeof thumbprint;
  return CertGetCertificateContextProperty(certificate, CERT_SHA1_HASH_PROP_ID, thumbprint, &size) != FALSE;
}

// The entry going by name, if any (entries is the store as listed).
const StoreEntry* EntryNamed(const std::vector<StoreEntry>& entries, const std::string& name) {
  // The result points into entries, so it is good only until that vector is listed anew or
  // destroyed.
  for (const StoreEntry& entry : entries) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

const char kNameTaken[] =
    "the store has an entry of this name already; choose another name with --name (or remove it with "
    "'kvarchiv delete')";

// Looks for the end of a PEM header line, which "BEGIN PRIVATE KEY-----", "BEGIN RSA PRIVATE
// KEY-----" and "BEGIN ENCRYPTED PRIVATE KEY-----" share. A file that cannot be read gives empty
// content and so false; RunImport then takes it for a lone certificate, and that import reports
// the failure.
bool HoldsPrivateKey(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return content.find("PRIVATE KEY-----") != std::string::npos;
}

const char kKeygenUsage[] =
    "Usage: kvarchiv keygen NAME [--bits N] [--days N] [--passphrase-file F | --passphrase-fd N]\n"
    "Makes an RSA key pair and a self-signed certificate with the common name NAME in the store,\n"
    "for signing (digitalSignature) and for receiving (keyEncipherment); NAME must be free.\n"
    "  -b, --bits N             key size in bits, a multiple of 8 from 512 to 16384 (default 2048)\n"
    "  -d, --days N             days the certificate is valid (default 730)\n"
    "  -p, --passphrase-file F  protect the key with the first line of F; without it the\n"
    "                           passphrase is asked on the terminal (empty: no protection)\n"
    "      --passphrase-fd N    read that passphrase from file descriptor N\n";

const char kImportUsage[] =
    "Usage: kvarchiv import CERT [--key KEY] [--ca] [--name NAME] [--passphrase-file F | --passphrase-fd N]\n"
    "Imports a certificate (PEM or DER): alone, as a contact (someone you encrypt for and whose\n"
    "signatures you trust); with --ca as a trust anchor (signers whose certificates it issued\n"
    "are trusted); or with its PEM private key (KEY, or CERT itself when it holds both), or a\n"
    "PKCS #12 file (.p12, .pfx) with the key that belongs to it.\n"
    "  -k, --key KEY            the PEM private key file\n"
    "      --ca                 import CERT as a trust anchor\n"
    "  -n, --name NAME          the entry's name (default the certificate's common name); names\n"
    "                           are unique in the store\n"
    "  -p, --passphrase-file F  the key's or PKCS #12 file's passphrase; the stored key stays\n"
    "                           protected by it\n"
    "      --passphrase-fd N    read that passphrase from file descriptor N\n";

const char kCertsUsage[] =
    "Usage: kvarchiv certs\n"
    "Lists the store's certificates, one a line: name, subject, issuer, serial number in\n"
    "hexadecimal, validity, SHA-256 fingerprint, whether the private key is present, and\n"
    "'ca' for a trust anchor. With --json, one JSON object per certificate.\n";

const char kExportUsage[] =
    "Usage: kvarchiv export NAME [-o FILE]\n"
    "Writes the certificate NAME as PEM to FILE or to standard output. The key never leaves.\n"
    "  -o, --output FILE        the file to write\n";

const char kDeleteUsage[] =
    "Usage: kvarchiv delete NAME [--yes]\n"
    "Removes the entry NAME (its certificate and private key) from the store. For an entry with\n"
    "a private key it asks first on a terminal; elsewhere it needs --yes.\n"
    "  -y, --yes                delete without asking\n";

const char kRenameUsage[] =
    "Usage: kvarchiv rename NAME NEW\n"
    "Gives the entry NAME the name NEW, which must be free.\n";

// Goes by the file's name alone, not its content. Only the path is lowered, so "Me.P12" matches
// but the suffixes passed in must be lower case.
bool IsPkcs12Name(const std::string& path) {
  auto ends_with = [&](const char* suffix) {
    size_t n = std::strlen(suffix);
    if (path.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
      if (std::tolower(static_cast<unsigned char>(path[path.size() - n + i])) != suffix[i]) return false;
    }
    return true;
  };
  return ends_with(".p12") || ends_with(".pfx");
}

// "2026-12-25 15:51:59 UTC" from a FILETIME.
std::string TimeText(const FILETIME& time) {
  // A FILETIME counts steps of 100 nanoseconds from 1601, split into two 32-bit halves. Taking off
  // the ticks up to 1970 and dividing by ten million gives Unix seconds: 116444736010000000
  // becomes 1, shown as "1970-01-01 00:00:01 UTC".
  const uint64_t ticks = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  constexpr uint64_t kUnixEpochTicks = 116444736000000000ull;
  // The subtraction below is unsigned, so an earlier time would wrap round to a huge number; it is
  // shown as "?" instead.
  if (ticks < kUnixEpochTicks) return "?";
  const time_t seconds = static_cast<time_t>((ticks - kUnixEpochTicks) / 10000000ull);
  struct tm parts;
  char text[64];
  if (gmtime_r(&seconds, &parts) == nullptr || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts) == 0) {
    return "?";
  }
  return text;
}

// Called by KvStoreListEntries for an entry at a time, from RunCerts. Prints either one JSON
// record or one line with tabs between its fields.
BOOL WINAPI PrintEntry(const KVSTORE_ENTRY* entry, void* context) {
  (void)context;
  const char* key = !entry->hasPrivateKey ? "no" : entry->keyProtected ? "yes (protected)" : "yes";
  const CERT_INFO* info = entry->certificate->pCertInfo;
  // A std::string must not be built from a null pointer, so an entry without a name is listed with
  // an empty one.
  const std::string name = entry->name != nullptr ? entry->name : "";
  if (JsonOutput()) {
    CertificateRecord record;
    record.name = name;
    record.subject = NameText(entry->certificate, false);
    record.issuer = NameText(entry->certificate, true);
    record.serial = SerialHex(entry->certificate);
    record.fingerprint = Fingerprint(entry->certificate);
    record.has_key = entry->hasPrivateKey != 0;
    // Protection is reported only together with a key, as in the text form above, where an entry
    // without one shows "no" whatever keyProtected says.
    record.key_protected = entry->hasPrivateKey != 0 && entry->keyProtected != 0;
    record.not_before = TimeText(info->NotBefore);
    record.not_after = TimeText(info->NotAfter);
    record.sha256 = Sha256Fingerprint(entry->certificate);
    record.ca = entry->trustAnchor != 0;
    PrintJson(record);
    return TRUE;
  }
  // Names and subjects go through DisplayName here, whereas the JSON record is given them
  // unchanged. The "ca" field is added at the end for anchors only, so the fields before it keep
  // their places.
  std::printf("%s\tsubject=%s\tissuer=%s\tserial=%s\tvalid=%s to %s\tsha256=%s\tkey=%s%s\n", DisplayName(name).c_str(),
              DisplayName(NameText(entry->certificate, false)).c_str(),
              DisplayName(NameText(entry->certificate, true)).c_str(), SerialHex(entry->certificate).c_str(),
              TimeText(info->NotBefore).c_str(), TimeText(info->NotAfter).c_str(),
              Sha256Fingerprint(entry->certificate).c_str(), key, entry->trustAnchor ? "\tca" : "");
  return TRUE;
}

// Asks "question [y/N] " on the terminal; true only for an answer starting with y.
bool Confirm(const std::string& question) {
  // The question goes to stderr, which keeps it out of redirected output.
  std::fprintf(stderr, "%s [y/N] ", question.c_str());
  std::fflush(stderr);
  char answer[64];
  // End of input counts as no, and so does an empty line, whose first character is the line end.
  if (std::fgets(answer, sizeof answer, stdin) == nullptr) return false;
  return answer[0] == 'y' || answer[0] == 'Y';
}

}  // namespace

// Looks the name up twice: first without the lock, so that nobody types a passphrase for a name
// already taken, then under the lock, where the answer holds until the entry is made and named.
// The lock is not held during the prompt.
int RunKeygen(const Args& args) {
  static constexpr OptionSpec kOptions[] = {
      {'b', "bits", true}, {'d', "days", true}, {'p', "passphrase-file", true}, {0, "passphrase-fd", true}};
  ParsedArgs parsed;
  int status = 0;
  if (!ParseCommand("keygen", kKeygenUsage, args, kOptions, 1, 1, &parsed, &status)) return status;
  const std::string& name = parsed.positionals[0];
  if (name.empty()) return UsageError("keygen", "the name is empty");
  unsigned long bits = kDefaultKeyBits;
  unsigned long days = kDefaultDays;
  // The range is checked first, then the multiple: 2048 passes, 2052 leaves a remainder of 4 and
  // is refused.
  if (auto text = parsed.Last("bits"); text && (!ParseNumber(*text, 512, 16384, &bits) || bits % 8 != 0)) {
    return UsageError("keygen", "--bits takes a multiple of 8 from 512 to 16384");
  }
  if (auto text = parsed.Last("days"); text && !ParseNumber(*text, 1, 36500, &days)) {
    return UsageError("keygen", "--days takes a number of days from 1 to 36500");
  }
  Secret passphrase;
  bool from_file = false;
  if (!LoadPassphraseOption(parsed, &passphrase, &from_file)) return kExitFailed;
  std::vector<StoreEntry> entries;
  uint32_t error = 0;
  if (!ListStore(&entries, &error)) {
    PrintCodeError("the store", "reading", error);
    return kExitFailed;
  }
  if (EntryNamed(entries, name) != nullptr) {
    PrintError(name, kNameTaken);
    return kExitFailed;
  }
  // Asks only where the store is a folder, no passphrase was given by option and there is a
  // terminal. If one of these does not hold, passphrase keeps what the option gave, or stays
  // empty.
  if (kStoreIsFolder && !from_file && CanPrompt() &&
      !PromptNewPassphrase("Passphrase to protect the key of " + name + " (empty for none): ", name, &passphrase))
    return kExitFailed;
  // Checked again under the lock: another keygen may have taken the name meanwhile.
  StoreLock lock;
  if (!ListLockedStore(lock, &entries)) return kExitFailed;
  if (EntryNamed(entries, name) != nullptr) {
    PrintError(name, kNameTaken);
    return kExitFailed;
  }
  PCCERT_CONTEXT stored = nullptr;
  // An empty passphrase is passed as null, which makes the key without protection.
  if (!KvStoreCreateSelfSigned(name.c_str(), static_cast<DWORD>(bits), static_cast<DWORD>(days), AT_KEYEXCHANGE,
                               passphrase.empty() ? nullptr : passphrase.c_str(), &stored)) {
    PrintCodeError(name, "making the key pair", GetLastError());
    return kExitFailed;
  }
  // Takes over the context returned by the store, so the returns below free it.
  Certificate made(stored);
  BYTE thumbprint[20];
  // Creating and naming are two steps, the entry being found again by its thumbprint. The lock is
  // still held, so no other command that takes it can claim the name in between.
  if (!Thumbprint(made.get(), thumbprint) || !KvStoreSetEntryName(thumbprint, sizeof thumbprint, name.c_str())) {
    PrintCodeError(name, "naming the new entry", GetLastError());
    return kExitFailed;
  }
  return kExitOk;
}

// A lone certificate is imported and named in one call to the store. One with a key is imported
// first, with a second try after a passphrase prompt, and then named in a separate step that is
// undone for a new entry if the name is refused.
int RunImport(const Args& args) {
  static constexpr OptionSpec kOptions[] = {{'k', "key", true},
                                            {'n', "name", true},
                                            {'p', "passphrase-file", true},
                                            {0, "passphrase-fd", true},
                                            {0, "ca", false}};
  ParsedArgs parsed;
  int status = 0;
  if (!ParseCommand("import", kImportUsage, args, kOptions, 1, 1, &parsed, &status)) return status;
  const std::string& path = parsed.positionals[0];
  auto key = parsed.Last("key");
  auto chosen = parsed.Last("name");
  if (chosen && chosen->empty()) return UsageError("import", "--name is empty");
  const bool pkcs12 = IsPkcs12Name(path);
  const bool anchor = parsed.Has("ca");
  // These combinations are refused before a file is read or the lock taken.
  if (pkcs12 && key) return UsageError("import", "a PKCS #12 file holds its key: --key does not apply");
  if (anchor && (key || pkcs12)) return UsageError("import", "--ca takes a certificate alone, without a key");

  // The certificate first, so that a fault of the key file is blamed on the key.
  Certificate certificate;
  if (key) {
    std::string reason;
    certificate = LoadCertificateFile(path, &reason);
    if (!certificate) {
      PrintError(path, "importing failed: " + reason);
      return kExitFailed;
    }
  }
  // Without --key, a PEM file holding both parts is recognised by its content; this decides which
  // of the two ways below is taken.
  const bool with_key = pkcs12 || key || HoldsPrivateKey(path);
  StoreLock lock;
  std::vector<StoreEntry> entries;
  // Listed before the import on purpose: the comparison further down needs the entries as they
  // were to tell a new certificate from one the store had already.
  if (!ListLockedStore(lock, &entries)) return kExitFailed;

  if (!with_key) {
    PCCERT_CONTEXT stored = nullptr;
    if (!KvStoreImportCertificate(path.c_str(), chosen ? chosen->c_str() : nullptr, anchor ? KVSTORE_TRUST_ANCHOR : 0,
                                  &stored)) {
      // Saved at once, because loading the certificate for the message may change the last error.
      DWORD failure = GetLastError();
      if (failure == ERROR_ALREADY_EXISTS) {
        std::string reason;
        // Loaded only to word the message: the name that clashed is the one given by --name, else
        // the certificate's common name, else the path if it cannot be loaded.
        certificate = LoadCertificateFile(path, &reason);
        const std::string name = chosen ? *chosen : certificate ? CommonName(certificate.get()) : path;
        PrintError(name, kNameTaken);
      } else {
        PrintCodeError(path, "importing", failure);
      }
      return kExitFailed;
    }
    CertFreeCertificateContext(stored);
    return kExitOk;
  }

  Secret passphrase;
  bool from_file = false;
  if (!LoadPassphraseOption(parsed, &passphrase, &from_file)) return kExitFailed;
  PCCERT_CONTEXT stored = nullptr;
  // Runs at most twice: only attempt 0 may prompt, so a wrong answer at the terminal fails on
  // attempt 1 instead of asking for ever.
  for (int attempt = 0;; ++attempt) {
    const char* password = passphrase.empty() ? nullptr : passphrase.c_str();
    // The one passphrase both opens the file and protects the stored key. With none, the PKCS #12
    // file is tried with an empty password, while the stored key gets null and so stays
    // unprotected.
    BOOL ok = pkcs12 ? KvStoreImportPfx(path.c_str(), password ? password : "", AT_KEYEXCHANGE, password, &stored)
                     : KvStoreImportPem(path.c_str(), key ? key->c_str() : nullptr, password, AT_KEYEXCHANGE, password,
                                        &stored);
    if (ok) break;
    DWORD failure = GetLastError();
    // The file the passphrase belongs to: the one given by --key if there is one, otherwise the
    // file imported.
    const std::string protected_file = pkcs12 ? path : key ? *key : path;
    // A protected key without --passphrase-file: ask once on the terminal.
    if (failure == static_cast<DWORD>(NTE_INCORRECT_PASSWORD) && !from_file && attempt == 0 && CanPrompt() &&
        PromptPassphrase("Passphrase of " + protected_file + ": ", &passphrase)) {
      continue;
    }
    // An empty passphrase here means none was supplied, so the user is told how to give one; a
    // wrong one falls through to the general message.
    if (failure == static_cast<DWORD>(NTE_INCORRECT_PASSWORD) && passphrase.empty()) {
      PrintError(protected_file, "importing failed: it is protected by a passphrase; give it with --passphrase-file");
    } else if (failure == static_cast<DWORD>(NTE_BAD_PUBLIC_KEY) && key) {
      PrintError(*key, "importing failed: this key does not belong to the certificate " + path);
    } else {
      PrintCodeError(key ? *key : path, "importing", failure);
    }
    return kExitFailed;
  }
  Certificate imported(stored);
  // Set when the imported certificate was in the listing taken beforehand. It also decides below
  // whether a failed naming may delete the entry.
  const StoreEntry* before = nullptr;
  for (const StoreEntry& entry : entries) {
    if (SameCertificate(entry.certificate.get(), imported.get())) before = &entry;
  }
  // A certificate the store had already keeps its name unless --name gives another.
  if (before != nullptr && !chosen) return kExitOk;
  const std::string name = chosen ? *chosen : CommonName(imported.get());
  BYTE thumbprint[20];
  if (!Thumbprint(imported.get(), thumbprint)) {
    PrintCodeError(path, "reading the certificate's thumbprint", GetLastError());
    return kExitFailed;
  }
  if (!KvStoreSetEntryName(thumbprint, sizeof thumbprint, name.c_str())) {
    // Saved before the deletion below, which may replace the last error. An entry that was there
    // before the import is left in place.
    DWORD failure = GetLastError();
    // A new entry that cannot have its name does not stay.
    if (before == nullptr) KvStoreDeleteEntry(thumbprint, sizeof thumbprint);
    if (failure == ERROR_ALREADY_EXISTS) {
      PrintError(name, kNameTaken);
    } else {
      PrintCodeError(path, "naming the entry", failure);
    }
    return kExitFailed;
  }
  return kExitOk;
}

// The store hands its entries straight to PrintEntry. No StoreLock is taken here, unlike in the
// commands that change the store.
int RunCerts(const Args& args) {
  ParsedArgs parsed;
  int status = 0;
  if (!ParseCommand("certs", kCertsUsage, args, {}, 0, 0, &parsed, &status)) return status;
  if (!KvStoreListEntries(PrintEntry, nullptr)) {
    char folder[4096];
    DWORD size = sizeof folder;
    std::string where = KvStoreGetFolder(folder, &size) ? folder : "the store";
    PrintCodeError(where, "listing the store", GetLastError());
    return kExitFailed;
  }
  return kExitOk;
}

// Only the certificate context is looked up and turned into PEM; the private key is not touched.
int RunExport(const Args& args) {
  static constexpr OptionSpec kOptions[] = {{'o', "output", true}};
  ParsedArgs parsed;
  int status = 0;
  if (!ParseCommand("export", kExportUsage, args, kOptions, 1, 1, &parsed, &status)) return status;
  const std::string& name = parsed.positionals[0];
  MyStore store;
  uint32_t error = 0;
  Certificate certificate = FindByName(store, name, &error);
  if (!certificate) {
    PrintCodeError(name, "finding the certificate in the store", error);
    return kExitFailed;
  }
  std::string pem = ToPem(certificate.get());
  auto output = parsed.Last("output");
  if (!output) {
    std::fputs(pem.c_str(), stdout);
    // Output is buffered, so a full disk or a closed pipe may show only at the flush; its result
    // therefore decides the exit status.
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailed;
  }
  // An existing file is emptied as soon as it is opened. Binary mode writes the PEM's line ends as
  // they are.
  std::ofstream file(*output, std::ios::binary | std::ios::trunc);
  file << pem;
  // Closed before the test, because the last buffered bytes are written here and a failure then
  // marks the stream.
  file.close();
  if (!file) {
    PrintError(*output, std::string("cannot write: ") + std::strerror(errno));
    return kExitFailed;
  }
  return kExitOk;
}

// Holds the lock from the lookup to the deletion, also while the question waits for its answer, so
// the entry confirmed is the entry deleted. Other commands that need the lock cannot go on until
// then.
int RunDelete(const Args& args) {
  static constexpr OptionSpec kOptions[] = {{'y', "yes", false}};
  ParsedArgs parsed;
  int status = 0;
  if (!ParseCommand("delete", kDeleteUsage, args, kOptions, 1, 1, &parsed, &status)) return status;
  const std::string& name = parsed.positionals[0];
  StoreLock lock;
  std::vector<StoreEntry> entries;
  if (!ListLockedStore(lock, &entries)) return kExitFailed;
  const StoreEntry* entry = EntryNamed(entries, name);
  if (entry == nullptr) {
    // The lookup ran over our own list and set no last error, so the code is given outright.
    PrintCodeError(name, "finding the certificate in the store", CRYPT_E_NOT_FOUND);
    return kExitFailed;
  }
  // An entry without a private key is deleted without a question, since its certificate can be
  // imported again.
  if (entry->has_key && !parsed.Has("yes")) {
    // Without a terminal the command refuses rather than taking an answer from whatever standard
    // input happens to carry.
    if (!CanPrompt()) {
      PrintError(name, "the entry holds a private key, which cannot be restored; give --yes to delete it");
      return kExitFailed;
    }
    if (!Confirm("Delete " + DisplayName(name) + " and its private key for good?")) {
      PrintError(name, "not deleted");
      return kExitFailed;
    }
  }
  BYTE thumbprint[20];
  if (!Thumbprint(entry->certificate.get(), thumbprint)) {
    PrintCodeError(name, "reading the certificate's thumbprint", GetLastError());
    return kExitFailed;
  }
  if (!KvStoreDeleteEntry(thumbprint, sizeof thumbprint)) {
    PrintCodeError(name, "deleting", GetLastError());
    return kExitFailed;
  }
  return kExitOk;
}

// Finds the entry by its old name under the lock and sets the new one by thumbprint. Whether the
// new name is free is left to the store, whose ERROR_ALREADY_EXISTS is given a message of its own.
int RunRename(const Args& args) {
  ParsedArgs parsed;
  int status = 0;
  if (!ParseCommand("rename", kRenameUsage, args, {}, 2, 2, &parsed, &status)) return status;
  const std::string& name = parsed.positionals[0];
  const std::string& renamed = parsed.positionals[1];
  if (renamed.empty()) return UsageError("rename", "the new name is empty");
  StoreLock lock;
  std::vector<StoreEntry> entries;
  if (!ListLockedStore(lock, &entries)) return kExitFailed;
  const StoreEntry* entry = EntryNamed(entries, name);
  BYTE thumbprint[20];
  // The null test comes first, as the thumbprint is read through entry. Both failures are reported
  // as not found.
  if (entry == nullptr || !Thumbprint(entry->certificate.get(), thumbprint)) {
    PrintCodeError(name, "finding the certificate in the store", CRYPT_E_NOT_FOUND);
    return kExitFailed;
  }
  if (!KvStoreSetEntryName(thumbprint, sizeof thumbprint, renamed.c_str())) {
    // Saved before the messages are printed, since output calls may change the last error.
    DWORD failure = GetLastError();
    if (failure == ERROR_ALREADY_EXISTS) {
      PrintError(renamed, "the store has an entry of this name already");
    } else {
      PrintCodeError(name, "renaming", failure);
    }
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace kvtool
