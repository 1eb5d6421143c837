// pack: files into an archive through the encoder, with progress and Ctrl-C cancellation.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "certificate_fitness.h"
#include "certificates.h"
#include "display_name.h"
#include "environment.h"
#include "file_facts.h"
#include "folder_walk.h"
#include "output_mode.h"
#include "pack_details.h"
#include "std_streams.h"
#include "command_line.h"
#include "commands.h"
#include "interrupt.h"
#include "key_options.h"
#include "messages.h"
#include "progress.h"
#include "report.h"

namespace kvtool {
namespace {

const char kPackUsage[] =
    "Usage: kvarchiv pack ARCHIVE PATH... [--sign NAME] [--encrypt NAME] [--to CERT]...\n"
    "                     [--cipher C] [--key-bits N] [--compress] [--armour] [--exclude GLOB]...\n"
    "                     [--force] [--allow-expired] [--threads N]\n"
    "Packs the files into ARCHIVE ('-': standard output, never a terminal). A folder is packed\n"
    "with every regular file below it, stored under its path from the folder's parent; symbolic\n"
    "links below it are not followed. --sign alone signs, --encrypt alone encrypts, both do both.\n"
    "  -s, --sign NAME          sign with the store's certificate NAME and its key\n"
    "  -e, --encrypt NAME       encrypt; NAME is your own encryption certificate in the store\n"
    "  -t, --to CERT            also encrypt for this recipient: a certificate file or a store\n"
    "                           name (repeatable)\n"
    "  -c, --cipher C           aes128 (default), aes192, aes256, 3des, des, rc2, cast5\n"
    "      --key-bits N         key size of rc2 or cast5, 40 to 128 (default 128)\n"
    "  -z, --compress           compress the contents with zlib\n"
    "  -a, --armour             write the bodies as Base64 text\n"
    "  -j, --threads N          compress on N threads, 1 to 64; 0, the default, uses every\n"
    "                           processor (the archive is the same for any N)\n"
    "  -x, --exclude GLOB       leave out files and folders whose name or stored path matches\n"
    "                           GLOB (repeatable)\n"
    "  -f, --force              replace an existing ARCHIVE\n"
    "  -p, --passphrase-file F  the passphrase of a protected signing key\n"
    "      --passphrase-fd N    read that passphrase from file descriptor N\n"
    "      --allow-expired      use a certificate that has expired or is not yet valid\n"
    "Every certificate must be valid now and allowed its use by its key usage (keyEncipherment\n"
    "for a recipient, digitalSignature for the signer).\n";

// One accepted --cipher name with its algorithm and default key size. When variable_bits is false,
// RunPack refuses --key-bits for it, so key_bits is then final.
struct CipherChoice {
  const char* name;
  ALG_ID algorithm;
  DWORD key_bits;      // 0: the provider's size for the algorithm
  bool variable_bits;  // --key-bits applies
};

// The first entry is the default when --cipher is not given, so the order matters there.
constexpr CipherChoice kCiphers[] = {
    {"aes128", CALG_AES_128, 128, false}, {"aes192", CALG_AES_192, 192, false}, {"aes256", CALG_AES_256, 256, false},
    {"3des", CALG_3DES, 0, false},        {"des", CALG_DES, 0, false},          {"rc2", CALG_RC2, 128, true},
    {"cast5", CALG_CAST5, 128, true},
};

// A recipient by certificate file when such a file exists, else by store name.
Certificate FindRecipient(const MyStore& store, const std::string& which) {
  // An existing regular file wins over a store entry of the same name, and a file that cannot be
  // loaded is an error, with no second try in the store. An empty Certificate means failure,
  // already reported here.
  FileFacts info;
  std::string reason;
  if (Examine(which, true, &info) && info.kind == FileKind::kRegular) {
    Certificate certificate = LoadCertificateFile(which, &reason);
    if (!certificate) PrintError(which, reason);
    return certificate;
  }
  uint32_t error = 0;
  Certificate certificate = FindByName(store, which, &error);
  if (!certificate) PrintCodeError(which, "finding the recipient (no such file, nor a store entry)", error);
  return certificate;
}

// Looks in the store only, because the matching private key is expected there. The role is only
// wording for the error message, and an empty result has already been reported.
Certificate FindOwn(const MyStore& store, const std::string& name, const char* role) {
  uint32_t error = 0;
  Certificate certificate = FindByName(store, name, &error);
  if (!certificate) PrintCodeError(name, std::string("finding the ") + role + " certificate in the store", error);
  return certificate;
}

// Polls the running encoder until it ends; the first Ctrl-C or SIGTERM cancels it. Returns the
// final state; *error gets the code the encoder left for a failure, 0 when it gave none.
DWORD AwaitEncoder(HANDLE encoder, const std::vector<PackInput>& files, DWORD* error) {
  ProgressBar progress("packing");
  for (;;) {
    WORD file_percent = 0, index = 0, total_percent = 0;
    bool cancel = Interrupted();
    // The last error is cleared before each call, so a code read afterwards comes from this status
    // call and not from older work on the thread.
    SetLastError(0);
    // The second argument asks for cancellation. The loop goes on after asking, because the
    // encoder may still be running and only its final state tells how it ended.
    DWORD state = KVArchiveGetEncodeStatus(encoder, cancel ? 1 : 0, &file_percent, &index, &total_percent);
    *error = GetLastError();
    if (state != KVARCHIVE_ENCODER_RUNNING && state != KVARCHIVE_ENCODER_CREATED) return state;
    // The index refers to the order in which RunPack added the files. It matches this list because
    // a single failed add keeps the encoder from starting; an index past the end shows an empty
    // name.
    std::string name = index < files.size() ? files[index].stored : std::string();
    progress.Show(index, static_cast<unsigned>(files.size()), name, file_percent, total_percent);
  }
}

}  // namespace

// Works in stages: check the options, collect the inputs, find and check the certificates, fill
// the encoder's settings, then encode and wait. Usage errors come before any file or key is
// touched. Until the encoder exists a failure returns at once; after that it is stored in result
// so that the encoder is released on the way out.
int RunPack(const Args& args) {
  static constexpr OptionSpec kOptions[] = {
      {'s', "sign", true},         {'e', "encrypt", true},     {'t', "to", true},
      {'c', "cipher", true},       {0, "key-bits", true},      {'z', "compress", false},
      {'a', "armour", false},      {0, "armor", false},        {'p', "passphrase-file", true},
      {0, "allow-expired", false}, {0, "passphrase-fd", true}, {'x', "exclude", true},
      {'f', "force", false},       {'j', "threads", true}};
  ParsedArgs parsed;
  int status = 0;
  // Asks for at least two positionals, the archive and one path, which the reads of positionals[0]
  // and begin() + 1 below rely on. On false, status already holds the exit code.
  if (!ParseCommand("pack", kPackUsage, args, kOptions, 2, SIZE_MAX, &parsed, &status)) return status;
  auto sign = parsed.Last("sign");
  auto encrypt = parsed.Last("encrypt");
  if (!sign && !encrypt)
    return UsageError("pack", "say how to protect the files: --sign NAME, --encrypt NAME, or both");
  if (!encrypt && parsed.Has("to")) return UsageError("pack", "--to needs --encrypt with your own certificate");
  const CipherChoice* cipher = &kCiphers[0];
  if (auto name = parsed.Last("cipher")) {
    // Null marks the name as not found, so an unknown cipher is refused and does not fall back to
    // the default.
    cipher = nullptr;
    for (const CipherChoice& choice : kCiphers) {
      if (*name == choice.name) cipher = &choice;
    }
    if (cipher == nullptr) return UsageError("pack", "unknown cipher '" + *name + "'");
  }
  // Tested by option and not by value, so even --cipher aes128, the default, is refused when
  // nothing is encrypted.
  if ((parsed.Has("cipher") || parsed.Has("key-bits")) && !encrypt) {
    return UsageError("pack", "--cipher and --key-bits need --encrypt");
  }
  DWORD key_bits = cipher->key_bits;
  if (auto text = parsed.Last("key-bits")) {
    unsigned long bits = 0;
    // The default aes128 has a fixed size, so --key-bits without --cipher is refused here too.
    if (!cipher->variable_bits) return UsageError("pack", "--key-bits applies to rc2 and cast5 only");
    // For example 40 and 48 pass, while 44 lies within the range but leaves 4 when divided by 8
    // and is refused.
    if (!ParseNumber(*text, 40, 128, &bits) || bits % 8 != 0) {
      return UsageError("pack", "--key-bits takes a multiple of 8 from 40 to 128");
    }
    key_bits = static_cast<DWORD>(bits);
  }
  if (auto text = parsed.Last("threads")) {
    unsigned long threads = 0;
    if (!ParseNumber(*text, 0, 64, &threads)) return UsageError("pack", "--threads takes a number from 0 to 64");
    // The library reads the count from its variable when it compresses a file; set before the
    // encoder starts, so no thread reads the environment meanwhile.
    SetEnvironment("KVARCHIV_THREADS", std::to_string(threads));
  }
  const std::string& archive = parsed.positionals[0];
  const bool to_stdout = IsStdStream(archive);
  if (to_stdout && StdoutIsTerminal()) {
    return UsageError("pack", "the archive is not written to a terminal: redirect standard output or name a file");
  }
  // Checked before the inputs are collected and before any certificate is looked up, so a refusal
  // costs no work and no passphrase question.
  if (!to_stdout && !parsed.Has("force")) {
    FileFacts existing;
    if (Examine(archive, false, &existing)) {
      PrintError(archive, "exists; --force replaces it");
      return kExitFailed;
    }
  }
  WalkOptions walk;
  walk.excludes = parsed.All("exclude");
  // Gives the walk the identity of the file behind standard output. With a redirect such as "pack
  // - folder > folder/out", that file lies inside the folder being packed.
  if (to_stdout) walk.skip_identity = StdoutFileIdentity(&walk.skip_device, &walk.skip_inode);
  std::vector<PackInput> files;
  // The first positional is the archive, so the inputs start at the second.
  if (!CollectPackInputs(std::vector<std::string>(parsed.positionals.begin() + 1, parsed.positionals.end()), walk,
                         &files)) {
    PrintError(archive, "no archive was written");
    return kExitFailed;
  }
  if (files.empty()) {
    PrintError(archive, "nothing to pack (every path was a folder without files, or excluded)");
    return kExitFailed;
  }
  Secret passphrase;
  // The passphrase is set up before the store is searched and any key is used. The Secret is
  // declared at function level because the passphrase callback keeps a pointer to a secret read
  // from a file, not a copy, so it must outlive the encoder's work.
  if (!SetUpPassphrase(parsed, &passphrase)) return kExitFailed;
  MyStore store;
  Certificate signer, originator;
  std::vector<Certificate> recipients;
  const bool allow_expired = parsed.Has("allow-expired");
  // Without --sign the certificate stays empty, and signer.get() further down then stands for an
  // unsigned archive.
  if (sign && !(signer = FindOwn(store, *sign, "signing"))) return kExitFailed;
  if (signer && !FitForUse(signer.get(), CertificateUse::kSigner, allow_expired, *sign)) return kExitFailed;
  if (encrypt && !(originator = FindOwn(store, *encrypt, "encryption"))) return kExitFailed;
  // The originator's own certificate is a recipient too: the archive opens for it.
  if (originator && !FitForUse(originator.get(), CertificateUse::kRecipient, allow_expired, *encrypt)) {
    return kExitFailed;
  }
  // Stops at the first recipient that is missing or unfit, so an archive is never made for only
  // part of the --to list.
  for (const std::string& which : parsed.All("to")) {
    recipients.push_back(FindRecipient(store, which));
    if (!recipients.back()) return kExitFailed;
    if (!FitForUse(recipients.back().get(), CertificateUse::kRecipient, allow_expired, which)) return kExitFailed;
  }
  // These are pointers into the certificate contexts owned by recipients, so that vector must stay
  // alive and unchanged for as long as the encoder may read them.
  std::vector<PCERT_INFO> recipient_infos;
  for (const Certificate& recipient : recipients) recipient_infos.push_back(recipient.get()->pCertInfo);

  // The mode starts as 0 and is set below, once it is known which of --sign and --encrypt were
  // given; that must happen before the encoder is created.
  EncoderSettings settings = {sizeof(EncoderSettings), 0, parsed.Has("compress") ? 1u : 0u,
                              parsed.Has("armour") || parsed.Has("armor") ? 1u : 0u};
  SignerParameters signer_parameters = {sizeof(SignerParameters), 0, signer.get(), 0};
  // The originator goes in its own field and is not repeated in the recipient list, which holds
  // the --to certificates only and may be empty.
  EncryptionParameters encryption = {sizeof(EncryptionParameters),
                                     cipher->algorithm,
                                     key_bits,
                                     originator.get(),
                                     0,
                                     static_cast<DWORD>(recipient_infos.size()),
                                     recipient_infos.empty() ? nullptr : recipient_infos.data()};
  // Copies both structures by value, so a later change to either one would not reach it.
  SignAndEncryptParameters both = {sizeof(SignAndEncryptParameters), signer_parameters, encryption};
  const void* key_material = nullptr;
  // The mode and the type behind the untyped key_material pointer must be chosen together, because
  // the encoder gets no other sign of which structure it is given. The last branch means
  // encryption alone, as having neither option was refused earlier.
  if (sign && encrypt) {
    settings.mode = KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED;
    key_material = &both;
  } else if (sign) {
    settings.mode = KVARCHIVE_MODE_SIGNED;
    key_material = &signer_parameters;
  } else {
    settings.mode = KVARCHIVE_MODE_ENCRYPTED;
    key_material = &encryption;
  }

  HANDLE encoder = KVArchiveEncoderCreate(&settings, key_material);
  if (encoder == nullptr) {
    PrintError(archive, "the encoder cannot be created: memory is exhausted");
    return kExitFailed;
  }
  // From here on failures are stored in result and not returned, so the release below is reached
  // on every path.
  int result = kExitOk;
  for (const PackInput& file : files) {
    // An input with named set is added by its path alone; any other also passes the name it is
    // stored under. The loop goes on after a failure, so one run reports every file that cannot be
    // added.
    const BOOL added = file.named ? KVArchiveAddFileToEncoder(encoder, file.path.c_str())
                                  : KVArchiveAddFileToEncoderAs(encoder, file.path.c_str(), file.stored.c_str());
    if (!added) {
      PrintCodeError(DisplayName(file.path), "adding the file", GetLastError());
      result = kExitFailed;
    }
  }
  // Standard output gets the archive once it is whole: it is written into a private folder first.
  PrivateFolder spool_folder;
  std::string target = archive;
  if (to_stdout) {
    if (!spool_folder.Create()) {
      PrintError("-", spool_folder.error());
      result = kExitFailed;
    }
    // From here target is where the encoder writes, while archive stays "-" for the messages.
    target = spool_folder.path() + "/archive.kva";
  }
  // Timing starts after the certificates are found and the files added, so time spent on those
  // steps is not counted.
  const auto started = std::chrono::steady_clock::now();
  // Catches a signal that came during the earlier steps, before any encoding is started.
  if (result == kExitOk && Interrupted()) {
    PrintError(archive, "cancelled; no archive was written");
    result = kExitCancelled;
  } else if (result == kExitOk) {
    // Success here means only that encoding has begun; AwaitEncoder then tells how it ended.
    if (!KVArchiveEncodeToFile(encoder, target.c_str())) {
      PrintError(archive, "writing the archive failed: " + DescribeCode(GetLastError()) + "; no archive was written");
      result = kExitFailed;
    } else {
      DWORD error = 0;
      // The state outweighs a late signal: if Ctrl-C arrives when the encoder is already done, the
      // archive stands and the run succeeds. With any other final state an interrupted run is
      // reported as cancelled, not failed.
      DWORD state = AwaitEncoder(encoder, files, &error);
      // The encoder writes under a temporary name and puts the archive in place only when whole.
      if (state == KVARCHIVE_ENCODER_CANCELLED || (Interrupted() && state != KVARCHIVE_ENCODER_DONE)) {
        PrintError(archive, "cancelled; no archive was written");
        result = kExitCancelled;
      } else if (state != KVARCHIVE_ENCODER_DONE) {
        std::string reason = error != 0 ? DescribeCode(error) : std::string("the encoder gave no code");
        PrintError(archive, "writing the archive failed: " + reason + "; no archive was written");
        result = kExitFailed;
      }
    }
  }
  // The only release, reached after success, failure and cancellation alike; the encoder must not
  // be used below.
  KVArchiveEncoderRelease(encoder);
  // Only a finished archive is copied, so a failed or cancelled encoding sends nothing to standard
  // output. The copy can still fail and then turns the result into a failure.
  if (result == kExitOk && to_stdout) {
    std::string error;
    if (!CopyToStdout(target, &error)) {
      PrintError("-", error);
      result = kExitFailed;
    }
  }
  // The time shown includes the copy to standard output. The cipher name is passed as null without
  // --encrypt, since cipher itself points at the default even then.
  if (result == kExitOk && Verbose()) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    DescribePack(archive, files.size(), settings, encrypt ? cipher->name : nullptr, key_bits, signer.get(),
                 recipients.size(), seconds);
  }
  return result;
}

}  // namespace kvtool
