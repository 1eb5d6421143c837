// Parsing of one level of the command line: short and long options, values, positionals.
#ifndef KVARCHIV_TOOL_COMMAND_LINE_H_
#define KVARCHIV_TOOL_COMMAND_LINE_H_

#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kvtool {

// One option a level accepts. short_name 0: long form only.
struct OptionSpec {
  char short_name;
  const char* long_name;
  bool takes_value;
};

struct ParsedArgs {
  std::map<std::string, std::vector<std::string>> values;  // by long name, in order given
  std::vector<std::string> positionals;
  std::vector<std::string> rest;  // what follows the first positional when parsing stops there
  bool help = false;
  // The output options every level takes: -q/--quiet, -v/--verbose, --json.
  bool quiet = false;
  bool verbose = false;
  bool json = false;

  bool Has(const std::string& name) const { return values.count(name) != 0; }
  // The last value given for the option, if any.
  std::optional<std::string> Last(const std::string& name) const;
  const std::vector<std::string>& All(const std::string& name) const;
};

// Parses args against options. "-h" and "--help" set help, and the output options theirs; "--"
// ends the options. With
// stop_at_positional the first positional and everything after it go to rest unparsed (the
// global level stops at the command name). On a usage error returns false with *error set.
bool ParseArgs(const std::vector<std::string>& args, std::span<const OptionSpec> options, bool stop_at_positional,
               ParsedArgs* parsed, std::string* error);

// The frame of every command: parses args, prints usage on stdout for --help, and checks the
// number of positionals; it applies the output options (--json only for list, verify, extract and
// certs; --quiet and --verbose exclude each other). False when the command should end with *status (0 after help, 2
// after a usage error, which it has reported).
bool ParseCommand(const std::string& command, const char* usage, const std::vector<std::string>& args,
                  std::span<const OptionSpec> options, size_t min_positionals, size_t max_positionals,
                  ParsedArgs* parsed, int* status);

// Applies the output options of one level (command empty: the global level); false with *status
// after a usage error.
bool ApplyOutputOptions(const std::string& command, const ParsedArgs& parsed, int* status);

// A decimal number in [low, high]; false for anything else.
bool ParseNumber(const std::string& text, unsigned long low, unsigned long high, unsigned long* value);

}  // namespace kvtool

#endif  // KVARCHIV_TOOL_COMMAND_LINE_H_
