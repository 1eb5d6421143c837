// list and verify: the streaming decoder's file list and parameters, and a run without writing.
#include <cstdio>
#include <string>

#include "command_line.h"
#include "commands.h"
#include "decode_run.h"
#include "decoder_session.h"
#include "key_options.h"
#include "report.h"

namespace kvtool {
namespace {

const char kListUsage[] =
    "Usage: kvarchiv list ARCHIVE\n"
    "Lists the archive's files, one a line: index, name, size, protection (signed, encrypted,\n"
    "both), compressed and armoured. Nothing is decrypted.\n";

const char kVerifyUsage[] =
    "Usage: kvarchiv verify ARCHIVE [--passphrase-file F]\n"
    "Decrypts and verifies every file without writing any; a line per file. Exit status 1 when\n"
    "any file fails.\n"
    "  -p, --passphrase-file F  the passphrase of a protected decryption key\n";

const char* ProtectionName(DWORD mode) {
  switch (mode) {
    case KVARCHIVE_MODE_SIGNED:
      return "signed";
    case KVARCHIVE_MODE_ENCRYPTED:
      return "encrypted";
    case KVARCHIVE_MODE_SIGNED_AND_ENCRYPTED:
      return "both";
    default:
      return "unknown";
  }
}

}  // namespace

int RunList(const Args& args) {
  ParsedArgs parsed;
  int status = 0;
  if (!ParseCommand("list", kListUsage, args, {}, 1, 1, &parsed, &status)) return status;
  const std::string& archive = parsed.positionals[0];
  DecoderSession session(archive);
  DWORD count = 0;
  uint32_t error = 0;
  if (!session.ok()) {
    PrintError(archive, "the decoder cannot be created");
    return kExitFailed;
  }
  if (!session.Count(&count, &error)) {
    PrintCodeError(archive, "reading the file list", error);
    return kExitFailed;
  }
  for (DWORD i = 0; i < count; ++i) {
    std::string name;
    DWORD size = 0;
    EncoderSettings flags = {};
    if (!session.Name(i, &name, &error) || !session.Size(i, &size, &error) || !session.Flags(i, &flags, &error)) {
      PrintCodeError(archive, "reading the details of file " + std::to_string(i), error);
      return kExitFailed;
    }
    std::printf("%u\t%s\t%u\t%s\t%s\t%s\n", i, name.c_str(), size, ProtectionName(flags.mode),
                flags.compress ? "compressed" : "-", flags.armour ? "armoured" : "-");
  }
  return kExitOk;
}

int RunVerify(const Args& args) {
  static constexpr OptionSpec kOptions[] = {{'p', "passphrase-file", true}};
  ParsedArgs parsed;
  int status = 0;
  if (!ParseCommand("verify", kVerifyUsage, args, kOptions, 1, 1, &parsed, &status)) return status;
  Secret passphrase;
  if (!SetUpPassphrase(parsed, &passphrase)) return kExitFailed;
  return DecodeArchive(parsed.positionals[0], nullptr, parsed);
}

}  // namespace kvtool
