/*
 * Turns a command's words into a ParsedArgs and settles the output mode before the command does
 * any work. ParseCommand is the frame: ParseArgs walks the words against the command's option
 * table, then help may end the command, then ApplyOutputOptions sets verbosity and JSON mode, and
 * the number of positionals is checked last. ParseArgs hands its failures back as text, and its
 * callers decide how to report them. ParseNumber stands apart as a strict check for numeric option
 * values.
 */
#include "command_line.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "output_mode.h"
#include "report.h"

namespace kvtool {
namespace {

const OptionSpec* FindLong(std::span<const OptionSpec> options, const std::string& name) {
  for (const OptionSpec& option : options) {
    if (name == option.long_name) return &option;
  }
  return nullptr;
}

const OptionSpec* FindShort(std::span<const OptionSpec> options, char name) {
  for (const OptionSpec& option : options) {
    // Long-only options carry 0 as their short name, so a 0 must not match the first of them.
    if (option.short_name != 0 && option.short_name == name) return &option;
  }
  return nullptr;
}

}  // namespace

bool ApplyOutputOptions(const std::string& command, const ParsedArgs& parsed, int* status) {
  // Checked before any setter runs, so a rejected pair changes neither the verbosity nor the JSON
  // mode.
  if (parsed.quiet && parsed.verbose) {
    *status = UsageError(command, "--quiet and --verbose exclude each other");
    return false;
  }
  // Setters run just for flags that were given; an absent flag leaves what an earlier level set.
  if (parsed.quiet) SetVerbosity(Verbosity::kQuiet);
  if (parsed.verbose) SetVerbosity(Verbosity::kVerbose);
  if (parsed.json) SetJsonOutput(true);
  // Given before the command or after it, --json applies to the commands that have records.
  if (JsonOutput() && !command.empty() && command != "list" && command != "verify" && command != "extract" &&
      command != "certs") {
    *status = UsageError(command, "--json is for list, verify, extract and certs");
    return false;
  }
  return true;
}

// With -p a -p b the stored vector is {a, b} and the result is b. An option that takes no value is
// stored as an empty string, so this returns that string for it, not nullopt.
std::optional<std::string> ParsedArgs::Last(const std::string& name) const {
  auto found = values.find(name);
  if (found == values.end() || found->second.empty()) return std::nullopt;
  return found->second.back();
}

const std::vector<std::string>& ParsedArgs::All(const std::string& name) const {
  // Static because the function returns a reference, which must outlive the call.
  static const std::vector<std::string> kNone;
  auto found = values.find(name);
  return found == values.end() ? kNone : found->second;
}

bool ParseArgs(const std::vector<std::string>& args, std::span<const OptionSpec> options, bool stop_at_positional,
               ParsedArgs* parsed, std::string* error) {
  bool options_ended = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" has size 1 and so is a positional, which lets a command read it as standard
    // input.
    bool is_option = !options_ended && arg.size() > 1 && arg[0] == '-';
    if (!is_option) {
      if (stop_at_positional) {
        // rest keeps the positional itself: {"-q", "list", "a"} leaves {"list", "a"}.
        parsed->rest.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
        return true;
      }
      parsed->positionals.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      parsed->help = true;
      continue;
    }
    if (arg == "-q" || arg == "--quiet") {
      parsed->quiet = true;
      continue;
    }
    if (arg == "-v" || arg == "--verbose") {
      parsed->verbose = true;
      continue;
    }
    if (arg == "--json") {
      parsed->json = true;
      continue;
    }
    const OptionSpec* option = nullptr;
    std::optional<std::string> inline_value;
    std::string shown;
    if (arg.compare(0, 2, "--") == 0) {
      std::string name = arg.substr(2);
      size_t equals = name.find('=');
      // Only the first '=' splits: --signer=a=b has the value "a=b", and --signer= has an empty
      // value, which still counts as given.
      if (equals != std::string::npos) {
        inline_value = name.substr(equals + 1);
        name.resize(equals);
      }
      option = FindLong(options, name);
      shown = "--" + name;
    } else {
      option = FindShort(options, arg[1]);
      shown = arg.substr(0, 2);
      // -pfile means -p with the value "file". Flags can therefore not be bundled: -ab is option a
      // with "b" attached, refused when a takes no value.
      if (arg.size() > 2) inline_value = arg.substr(2);
      if (option != nullptr && !option->takes_value && inline_value) {
        *error = "option " + shown + " takes no value (write flags separately)";
        return false;
      }
    }
    if (option == nullptr) {
      *error = "unknown option " + shown;
      return false;
    }
    if (!option->takes_value) {
      if (inline_value) {
        *error = "option " + shown + " takes no value";
        return false;
      }
      // The empty entry makes Has() true for the flag.
      parsed->values[option->long_name].emplace_back();
      continue;
    }
    if (!inline_value) {
      if (i + 1 >= args.size()) {
        *error = "option " + shown + " needs a value";
        return false;
      }
      // The next word is taken whatever it looks like, even "--" or another option, and ++i keeps
      // the loop from parsing it again.
      inline_value = args[++i];
    }
    parsed->values[option->long_name].push_back(*inline_value);
  }
  return true;
}

bool ParseCommand(const std::string& command, const char* usage, const std::vector<std::string>& args,
                  std::span<const OptionSpec> options, size_t min_positionals, size_t max_positionals,
                  ParsedArgs* parsed, int* status) {
  std::string error;
  if (!ParseArgs(args, options, false, parsed, &error)) {
    *status = UsageError(command, error);
    return false;
  }
  // Help comes before the count check, so --help works without the required positionals.
  if (parsed->help) {
    std::fputs(usage, stdout);
    *status = kExitOk;
    return false;
  }
  if (!ApplyOutputOptions(command, *parsed, status)) return false;
  size_t count = parsed->positionals.size();
  if (count < min_positionals || count > max_positionals) {
    *status = UsageError(command, count < min_positionals ? "missing argument" : "too many arguments");
    return false;
  }
  return true;
}

bool ParseNumber(const std::string& text, unsigned long low, unsigned long high, unsigned long* value) {
  // Ten digits are enough for 4294967295; longer text is refused even when the extra digits are
  // leading zeros.
  if (text.empty() || text.size() > 10) return false;
  // strtoul would accept leading spaces and a sign, and would wrap "-1" to a huge value, so every
  // character must be a digit first.
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  errno = 0;
  unsigned long number = std::strtoul(text.c_str(), nullptr, 10);
  // Where unsigned long has 32 bits, 9999999999 overflows and shows up in errno; where it has 64,
  // the range test catches it.
  if (errno != 0 || number < low || number > high) return false;
  *value = number;
  return true;
}

}  // namespace kvtool
