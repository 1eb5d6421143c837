// keygen, import, certs, export and delete: the certificate store's commands.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "certificates.h"
#include "command_line.h"
#include "commands.h"
#include "messages.h"
#include "passphrase.h"
#include "cert_details.h"
#include "json_report.h"
#include "key_options.h"
#include "output_mode.h"
#include "report.h"

namespace kvtool {
namespace {

constexpr unsigned long kDefaultKeyBits = 2048;
constexpr unsigned long kDefaultDays = 730;

// The passphrase of --passphrase-file, if given. False after reporting an unreadable file.
bool LoadPassphraseOption(const ParsedArgs& parsed, Secret* secret, bool* given) {
  *given = false;
  std::string error;
  auto path = PassphraseSource(parsed, &error);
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

// Asks twice for a new passphrase on the terminal; an empty one leaves the key unprotected.
bool AskNewPassphrase(const std::string& name, Secret* secret) {
  if (!PromptPassphrase("Passphrase to protect the key of " + name + " (empty for none): ", secret)) {
    PrintError(name, "no passphrase was read from the terminal");
    return false;
  }
  if (secret->empty()) return true;
  Secret again;
  if (!PromptPassphrase("The same passphrase again: ", &again) || std::strcmp(secret->c_str(), again.c_str()) != 0) {
    secret->Wipe();
    PrintError(name, "the two passphrases differ");
    return false;
  }
  return true;
}

bool EntryExists(const std::string& name) {
  MyStore store;
  uint32_t error = 0;
  return static_cast<bool>(FindByName(store, name, &error));
}

const char kKeygenUsage[] =
    "Usage: kvarchiv keygen NAME [--bits N] [--days N] [--passphrase-file F]\n"
    "Makes an RSA key pair and a self-signed certificate with the common name NAME in the store.\n"
    "  -b, --bits N             key size in bits, 384 to 16384 (default 2048)\n"
    "  -d, --days N             days the certificate is valid (default 730)\n"
    "  -p, --passphrase-file F  protect the key with the first line of F; without it the\n"
    "                           passphrase is asked on the terminal (empty: no protection)\n";

const char kImportUsage[] =
    "Usage: kvarchiv import CERT [--key KEY] [--name NAME] [--passphrase-file F]\n"
    "Imports a certificate (PEM or DER) with its PEM private key (KEY, or CERT itself when it\n"
    "holds both), or a PKCS #12 file (.p12, .pfx) with the key that belongs to it.\n"
    "  -k, --key KEY            the PEM private key file\n"
    "  -n, --name NAME          the entry's name (default the certificate's common name)\n"
    "  -p, --passphrase-file F  the key's or PKCS #12 file's passphrase; the stored key stays\n"
    "                           protected by it\n";

const char kCertsUsage[] =
    "Usage: kvarchiv certs\n"
    "Lists the store's certificates, one a line: name, subject, issuer, serial number in\n"
    "hexadecimal, and whether the private key is present.\n";

const char kExportUsage[] =
    "Usage: kvarchiv export NAME [-o FILE]\n"
    "Writes the certificate NAME as PEM to FILE or to standard output. The key never leaves.\n"
    "  -o, --output FILE        the file to write\n";

const char kDeleteUsage[] =
    "Usage: kvarchiv delete NAME\n"
    "Removes the certificate NAME and its private key from the store.\n";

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

void SetFriendlyName(PCCERT_CONTEXT certificate, const std::string& name) {
  std::wstring wide(name.size() + 1, L'\0');
  int chars = MultiByteToWideChar(CP_ACP, 0, name.c_str(), -1, wide.data(), static_cast<int>(wide.size()));
  if (chars <= 0) return;
  CRYPT_DATA_BLOB blob = {static_cast<DWORD>(chars * sizeof(wchar_t)), reinterpret_cast<BYTE*>(wide.data())};
  CertSetCertificateContextProperty(certificate, CERT_FRIENDLY_NAME_PROP_ID, 0, &blob);
}

struct ListState {
  unsigned count = 0;
};

BOOL WINAPI PrintEntry(const KVSTORE_ENTRY* entry, void* context) {
  auto* state = static_cast<ListState*>(context);
  const char* key = !entry->hasPrivateKey ? "no" : entry->keyProtected ? "yes (protected)" : "yes";
  if (JsonOutput()) {
    PrintJson(CertificateRecord{EntryName(entry->certificate), NameText(entry->certificate, false),
                                NameText(entry->certificate, true), SerialHex(entry->certificate),
                                Fingerprint(entry->certificate), entry->hasPrivateKey != 0,
                                entry->hasPrivateKey != 0 && entry->keyProtected != 0});
    ++state->count;
    return TRUE;
  }
  std::printf("%s\tsubject=%s\tissuer=%s\tserial=%s\tkey=%s\n", EntryName(entry->certificate).c_str(),
              NameText(entry->certificate, false).c_str(), NameText(entry->certificate, true).c_str(),
              SerialHex(entry->certificate).c_str(), key);
  ++state->count;
  return TRUE;
}

}  // namespace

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
  if (auto text = parsed.Last("bits"); text && (!ParseNumber(*text, 384, 16384, &bits) || bits % 8 != 0)) {
    return UsageError("keygen", "--bits takes a multiple of 8 from 384 to 16384");
  }
  if (auto text = parsed.Last("days"); text && !ParseNumber(*text, 1, 36500, &days)) {
    return UsageError("keygen", "--days takes a number of days from 1 to 36500");
  }
  Secret passphrase;
  bool from_file = false;
  if (!LoadPassphraseOption(parsed, &passphrase, &from_file)) return kExitFailed;
  if (EntryExists(name)) {
    PrintError(name, "the store has an entry of this name already (remove it with 'kvarchiv delete')");
    return kExitFailed;
  }
  if (!from_file && CanPrompt() && !AskNewPassphrase(name, &passphrase)) return kExitFailed;
  PCCERT_CONTEXT stored = nullptr;
  if (!KvStoreCreateSelfSigned(name.c_str(), static_cast<DWORD>(bits), static_cast<DWORD>(days), AT_KEYEXCHANGE,
                               passphrase.empty() ? nullptr : passphrase.c_str(), &stored)) {
    PrintCodeError(name, "making the key pair", GetLastError());
    return kExitFailed;
  }
  CertFreeCertificateContext(stored);
  return kExitOk;
}

int RunImport(const Args& args) {
  static constexpr OptionSpec kOptions[] = {
      {'k', "key", true}, {'n', "name", true}, {'p', "passphrase-file", true}, {0, "passphrase-fd", true}};
  ParsedArgs parsed;
  int status = 0;
  if (!ParseCommand("import", kImportUsage, args, kOptions, 1, 1, &parsed, &status)) return status;
  const std::string& path = parsed.positionals[0];
  auto key = parsed.Last("key");
  bool pkcs12 = IsPkcs12Name(path);
  if (pkcs12 && key) return UsageError("import", "a PKCS #12 file holds its key: --key does not apply");
  Secret passphrase;
  bool from_file = false;
  if (!LoadPassphraseOption(parsed, &passphrase, &from_file)) return kExitFailed;
  PCCERT_CONTEXT stored = nullptr;
  for (int attempt = 0;; ++attempt) {
    const char* password = passphrase.empty() ? nullptr : passphrase.c_str();
    BOOL ok = pkcs12 ? KvStoreImportPfx(path.c_str(), password ? password : "", AT_KEYEXCHANGE, password, &stored)
                     : KvStoreImportPem(path.c_str(), key ? key->c_str() : nullptr, password, AT_KEYEXCHANGE, password,
                                        &stored);
    if (ok) break;
    DWORD error = GetLastError();
    // A protected key without --passphrase-file: ask once on the terminal.
    if (error == NTE_INCORRECT_PASSWORD && !from_file && attempt == 0 && CanPrompt() &&
        PromptPassphrase("Passphrase of " + (key ? *key : path) + ": ", &passphrase)) {
      continue;
    }
    PrintCodeError(key && error != CRYPT_E_NOT_FOUND ? *key + " with " + path : path, "importing", error);
    return kExitFailed;
  }
  if (auto name = parsed.Last("name")) SetFriendlyName(stored, *name);
  CertFreeCertificateContext(stored);
  return kExitOk;
}

int RunCerts(const Args& args) {
  ParsedArgs parsed;
  int status = 0;
  if (!ParseCommand("certs", kCertsUsage, args, {}, 0, 0, &parsed, &status)) return status;
  ListState state;
  if (!KvStoreListEntries(PrintEntry, &state)) {
    char folder[4096];
    DWORD size = sizeof folder;
    std::string where = KvStoreGetFolder(folder, &size) ? folder : "the store";
    PrintCodeError(where, "listing the store", GetLastError());
    return kExitFailed;
  }
  return kExitOk;
}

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
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailed;
  }
  std::ofstream file(*output, std::ios::binary | std::ios::trunc);
  file << pem;
  file.close();
  if (!file) {
    PrintError(*output, std::string("cannot write: ") + std::strerror(errno));
    return kExitFailed;
  }
  return kExitOk;
}

int RunDelete(const Args& args) {
  ParsedArgs parsed;
  int status = 0;
  if (!ParseCommand("delete", kDeleteUsage, args, {}, 1, 1, &parsed, &status)) return status;
  const std::string& name = parsed.positionals[0];
  BYTE thumbprint[20];
  {
    MyStore store;
    uint32_t error = 0;
    Certificate certificate = FindByName(store, name, &error);
    if (!certificate) {
      PrintCodeError(name, "finding the certificate in the store", error);
      return kExitFailed;
    }
    DWORD size = sizeof thumbprint;
    if (!CertGetCertificateContextProperty(certificate.get(), CERT_SHA1_HASH_PROP_ID, thumbprint, &size)) {
      PrintCodeError(name, "reading the certificate's thumbprint", GetLastError());
      return kExitFailed;
    }
  }
  if (!KvStoreDeleteEntry(thumbprint, sizeof thumbprint)) {
    PrintCodeError(name, "deleting", GetLastError());
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace kvtool
