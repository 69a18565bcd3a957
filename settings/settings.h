#pragma once
// Start-up step 1: the command line is parsed and every option merged with the
// settings file, in table order, and converted to its type.
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "settings/command_line.h"
#include "settings/option_table.h"
#include "settings/options.h"

namespace quorin {

class SettingsFile;

// Merges one option with the settings file and converts it into `args`:
//  - a provided option (named by its exact `--name` word) has its command-line
//    text written to the settings file (when the file may be written);
//  - any other option takes the stored text when there is one; a stored text that
//    is not a valid value is reported on `out` as one line and ignored;
//  - the resulting text is converted by the option's type.
// `texts[row]` must be a valid value of the option. Throws SettingsError when the
// file cannot be written.
void update_arg(ArgTexts& texts, Args& args, const ArgInfo& info,
                const std::vector<std::string>& provided_args, SettingsFile& settings,
                std::ostream& out);

struct ParseResult {
  std::optional<Args> args;  // set when start-up goes on
  int exit_code = 0;         // the process's status when `args` is unset
};

// Whether the options are merged with the settings file.
enum class SettingsUse {
  MergeAndStore,  // stored values fill the options not given; given ones are stored
  Ignore,         // the command line alone decides; nothing is read or written
};

// The options of a command line that parsed (outcome Ok) as typed values. Every
// value given on the command line is checked first: one that is not valid for its
// option goes to `err` (status 2, nothing written). With MergeAndStore every
// option is then merged with the settings file, which is read once: a settings
// file that cannot be read or written ends start-up with the error on `err`
// (status 1); one that is not used, or that the user cannot write, is reported on
// `out` in one line, and the options given then apply to this start only.
// `words` are the command line's words after the program name. `before_merge`,
// when given, runs once every given value is known to be valid and before the
// settings file is touched; a value it returns ends start-up with that status.
ParseResult convert_options(CommandLine& cl, const std::vector<std::string>& words,
                            SettingsUse use, const std::string& prog, std::ostream& out,
                            std::ostream& err,
                            const std::function<std::optional<int>()>& before_merge = {});

// "quorin VERSION", the version of this build.
std::string version_text();

// Parses the command line (argv[0] is the program name) and merges it with the
// settings file, which is read once. Help and --version go to `out` (status 0) before any
// file is touched; usage errors and values that are not valid for their option
// go to `err` (status 2, nothing written); a settings file that cannot be read
// or written ends start-up with the error on `err` (status 1). A settings file
// that is not used, or that the user cannot write, is reported on `out` in one
// line; the options given then apply to this start only.
// `before_merge`, when given, runs once the command line is known to be valid
// and before the settings file is touched; a value it returns ends start-up with
// that status.
ParseResult parse_and_merge(int argc, const char* const* argv, std::ostream& out,
                            std::ostream& err,
                            const std::function<std::optional<int>()>& before_merge = {});

}  // namespace quorin
