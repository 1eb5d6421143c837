// demo: the whole job on an embedded default, through the tool's own commands, in a throw-away
// store; leaves the archives behind and ends with a summary table.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "command_line.h"
#include "commands.h"
#include "demo_samples.h"
#include "environment.h"
#include "key_store.h"
#include "temp_folder.h"
#include "terminal.h"
#include "report.h"

namespace kvtool {
namespace {

namespace fs = std::filesystem;

const char kDemoUsage[] =
    "Usage: kvarchiv demo [DIR]\n"
    "Runs the whole job in a throw-away store: makes an originator and a recipient with keygen,\n"
    "writes sample files, packs one archive per mode (signed; encrypted; signed and encrypted,\n"
    "compressed and armoured), lists them, extracts them with both decoders as the recipient and\n"
    "verifies them, then prints a summary. The archives stay in DIR (default a new temporary\n"
    "folder); the store and everything else is removed. --store does not apply.\n";

constexpr char kOriginator[] = "demo-originator";
constexpr char kRecipient[] = "demo-recipient";
// Relative names: Step makes them absolute against the current folder, which is the work folder
// while the steps run.
constexpr char kOriginatorStore[] = "originator-store";
constexpr char kRecipientStore[] = "recipient-store";

// One planned archive; pack_options goes on pack's command line after the archive and the samples.
struct DemoArchive {
  const char* mode;
  const char* file_name;
  std::vector<std::string> pack_options;
};

// One summary line. The two counts say how many files extracted by each decoder have the same
// content as their samples.
struct Row {
  std::string mode;
  std::string archive;
  int pack = -1, list = -1, engine = -1, stream = -1, verify = -1;  // exit statuses; -1 not run
  size_t engine_same = 0, stream_same = 0;
};

// A new folder named prefix-XXXXXX in the temporary folder.
std::optional<fs::path> MakeTempFolder(const char* prefix) {
  std::error_code error;
  fs::path base = fs::temp_directory_path(error);
  if (error) return std::nullopt;
  std::string made;
  if (!MakeUniqueFolder((base / (std::string(prefix) + "-")).string(), &made)) return std::nullopt;
  return fs::path(made);
}

// Runs one of the tool's commands against a store as if typed, and shows the command line first.
int Step(const char* store, const Args& args, int (*run)(const Args&)) {
  std::string line = "$ kvarchiv --store " + std::string(store);
  for (const std::string& arg : args) line += " " + arg;
  std::printf("%s\n", line.c_str());
  // Flushed so that the command line appears before anything the command prints itself.
  std::fflush(stdout);
  // The commands learn their store from this variable. It is set anew for each step because the
  // steps switch between the two stores.
  SetEnvironment("KVARCHIV_STORE", fs::absolute(store).string());
  // The first word is the command's name, needed only for the printed line; the run functions
  // expect what follows it. args must therefore not be empty.
  Args rest(args.begin() + 1, args.end());
  int status = run(rest);
  std::fflush(stdout);
  return status;
}

// 0 gives "ok", the initial -1 gives "-" for a step that was not run, and any other status gives
// "FAILED".
const char* Mark(int status) { return status == kExitOk ? "ok" : status < 0 ? "-" : "FAILED"; }

// A step that never ran has -1 and fails the row too. Exit statuses alone aren't enough: both
// decoders must also have reproduced every sample.
bool RowOk(const Row& row, size_t files) {
  return row.pack == kExitOk && row.list == kExitOk && row.engine == kExitOk && row.stream == kExitOk &&
         row.verify == kExitOk && row.engine_same == files && row.stream_same == files;
}

void PrintSummary(const std::vector<Row>& rows, size_t files) {
  std::printf("\nSummary (%zu sample files per archive; extracted as %s in its own store)\n", files, kRecipient);
  std::printf("%-26s %-26s %-5s %-5s %-8s %-17s %-7s %s\n", "mode", "archive", "pack", "list", "extract",
              "extract --stream", "verify", "same content");
  for (const Row& row : rows) {
    // With 3 samples a good row reads "3+3 of 6", the engine's count first.
    std::string same =
        std::to_string(row.engine_same) + "+" + std::to_string(row.stream_same) + " of " + std::to_string(2 * files);
    std::printf("%-26s %-26s %-5s %-5s %-8s %-17s %-7s %s\n", row.mode.c_str(), row.archive.c_str(), Mark(row.pack),
                Mark(row.list), Mark(row.engine), Mark(row.stream), Mark(row.verify), same.c_str());
  }
}

// Every step of the demo inside the work folder (the current folder); fills rows.
int RunSteps(const fs::path& archives, std::vector<Row>* rows, size_t* file_count) {
  std::error_code error;
  for (const char* folder : {"files", "out"}) fs::create_directory(folder, error);
  std::vector<fs::path> samples;
  std::string reason;
  if (!WriteDemoSamples("files", &samples, &reason)) {
    PrintError("demo", reason);
    return kExitFailed;
  }
  *file_count = samples.size();

  std::printf("Making the two identities, each in its own store:\n");
  // Each identity step ends the demo when it fails, since the packs below need these keys and
  // certificates. rows is then still empty.
  if (int status = Step(kOriginatorStore, {"keygen", kOriginator}, RunKeygen); status != kExitOk) return status;
  if (int status = Step(kRecipientStore, {"keygen", kRecipient}, RunKeygen); status != kExitOk) return status;
  // recipient.pem lands in the work folder, where the --to options of the packs find it.
  if (int status = Step(kRecipientStore, {"export", kRecipient, "-o", "recipient.pem"}, RunExport); status != kExitOk) {
    return status;
  }
  // The recipient counts the originator's signatures only once it holds the certificate as a contact.
  if (int status = Step(kOriginatorStore, {"export", kOriginator, "-o", "originator.pem"}, RunExport);
      status != kExitOk) {
    return status;
  }
  if (int status = Step(kRecipientStore, {"import", "originator.pem"}, RunImport); status != kExitOk) return status;

  const DemoArchive kArchives[] = {
      {"2 signed", "demo-signed.kva", {"--sign", kOriginator}},
      {"3 encrypted", "demo-encrypted.kva", {"--encrypt", kOriginator, "--to", "recipient.pem"}},
      {"4 signed+encrypted, -z -a",
       "demo-both.kva",
       {"--sign", kOriginator, "--encrypt", kOriginator, "--to", "recipient.pem", "--cipher", "aes256", "--compress",
        "--armour"}},
  };
  int index = 0;
  for (const DemoArchive& plan : kArchives) {
    Row row;
    row.mode = plan.mode;
    row.archive = plan.file_name;
    std::string archive = (archives / plan.file_name).string();
    // The index keeps the outputs apart: the first archive goes to out/0-engine and out/0-stream,
    // so a file left by one decoder or mode can't be counted for another.
    std::string engine_out = "out/" + std::to_string(index) + "-engine";
    std::string stream_out = "out/" + std::to_string(index) + "-stream";
    ++index;
    fs::create_directory(engine_out, error);
    std::printf("\nMode %s:\n", plan.mode);
    Args pack = {"pack", archive};
    // The originator packs and the recipient does all the rest, so the archives must open with the
    // recipient's store alone.
    for (const fs::path& sample : samples) pack.push_back(sample.string());
    pack.insert(pack.end(), plan.pack_options.begin(), plan.pack_options.end());
    row.pack = Step(kOriginatorStore, pack, RunPack);
    // Without an archive the other steps have nothing to read. They keep -1, and the loop goes on
    // to the next mode.
    if (row.pack == kExitOk) {
      row.list = Step(kRecipientStore, {"list", archive}, RunList);
      row.engine = Step(kRecipientStore, {"extract", archive, "-C", engine_out}, RunExtract);
      // Runs even if the extraction before it failed, so the summary shows how each decoder did.
      row.stream = Step(kRecipientStore, {"extract", archive, "--stream", "-C", stream_out}, RunExtract);
      row.verify = Step(kRecipientStore, {"verify", archive}, RunVerify);
      row.engine_same = CountSameFiles(samples, engine_out);
      row.stream_same = CountSameFiles(samples, stream_out);
    }
    // Added before the check for a cancellation, so that the summary includes the row it
    // interrupted.
    rows->push_back(row);
    // Only a cancellation ends the loop early. Other failures stay in the row, and RunDemo finds
    // them with RowOk.
    for (int status : {row.pack, row.list, row.engine, row.stream, row.verify}) {
      if (status == kExitCancelled) return status;
    }
  }
  // Means that every mode was tried, not that every step succeeded.
  return kExitOk;
}

}  // namespace

int RunDemo(const Args& args) {
  ParsedArgs parsed;
  int status = 0;
  if (!ParseCommand("demo", kDemoUsage, args, {}, 0, 1, &parsed, &status)) return status;
  if (!kStoreIsFolder) {
    return UsageError("demo",
                      "is for Linux only: it works in throw-away store folders, and on Windows the store is "
                      "the current user's \"MY\" store");
  }
  std::error_code error;
  fs::path archives;
  if (!parsed.positionals.empty()) {
    if (parsed.positionals[0].empty()) return UsageError("demo", "DIR is empty");
    // Made absolute before the current folder changes; a relative DIR would otherwise end up in
    // the work folder, which is deleted at the end.
    archives = fs::absolute(parsed.positionals[0], error);
    fs::create_directories(archives, error);
    // A folder that already exists is no error for create_directories, so the demo can write into
    // an existing DIR.
    if (error || !fs::is_directory(archives)) {
      PrintError(parsed.positionals[0], "cannot create the folder for the archives");
      return kExitFailed;
    }
  } else if (auto made = MakeTempFolder("kvarchiv-demo")) {
    archives = *made;
  } else {
    PrintError("demo", "cannot create a temporary folder for the archives");
    return kExitFailed;
  }
  // Separate from the archives' folder, because this one is removed and the archives stay.
  std::optional<fs::path> work = MakeTempFolder("kvarchiv-demo-work");
  if (!work) {
    PrintError("demo", "cannot create the temporary work folder");
    return kExitFailed;
  }
  // Kept so that the process can return here once the steps are done.
  fs::path caller_folder = fs::current_path(error);
  fs::current_path(*work, error);
  if (error) {
    PrintError(work->string(), "cannot enter the work folder");
    // Removed here because the cleanup further down is not reached on this path.
    fs::remove_all(*work, error);
    return kExitFailed;
  }
  std::printf("kvarchiv demo: a throw-away store and sample files in %s\n\n", work->string().c_str());

  std::vector<Row> rows;
  size_t files = 0;
  {
    // The keys are throw-away: keygen must not stop to ask for a passphrase.
    StdinFromNull quiet;
    // The inner block confines the replaced standard input to the steps.
    status = RunSteps(archives, &rows, &files);
  }
  // The work folder is left before it is deleted, so the process isn't standing in a folder that
  // no longer exists.
  fs::current_path(caller_folder, error);
  fs::remove_all(*work, error);
  // rows is empty when an identity step failed, and a table without rows would say nothing.
  if (!rows.empty()) PrintSummary(rows, files);
  // 3 is the number of plans in RunSteps; adding one there without changing it here would make a
  // good demo count as failed.
  bool all_ok = status == kExitOk && rows.size() == 3;
  for (const Row& row : rows) all_ok = all_ok && RowOk(row, files);
  std::printf("\n%s\nThe archives are in %s\n",
              all_ok ? "Every file round-tripped and verified." : "Some step FAILED: see the lines above.",
              archives.string().c_str());
  // A cancellation keeps its own exit status; any other failure becomes kExitFailed.
  if (status == kExitCancelled) return status;
  return all_ok ? kExitOk : kExitFailed;
}

}  // namespace kvtool
