#pragma once
// The command line: `--name value`, `--name=value` and unambiguous abbreviations
// of the option names, `-h`/`--help`; the last of repeated options wins.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "settings/option_table.h"

namespace quorin {

struct CommandLine {
  enum class Outcome { Ok, Help, Error };
  Outcome outcome = Outcome::Ok;
  // Each option's text: the last value given in any form, else its default text.
  ArgTexts texts = default_arg_texts();
  // Whether the option was given in any form (also `--name=value` or abbreviated).
  std::array<bool, kArgCount> given{};
  // For Outcome::Error: the message, without the program name.
  std::string error;
  // The words that no option takes, up to the number the caller accepts, in order.
  std::vector<std::string> positional;
};

// Parses the words of the command line after the program name. Stops at the first
// help option (everything before it must parse) or at the first error. Up to
// `positional_words` words that no option takes are accepted wherever they stand
// (a program's file argument); any further one is an error.
CommandLine parse_command_line(const std::vector<std::string>& words,
                               std::size_t positional_words = 0);

// The placeholder of an option's value in the help: its name in upper case.
std::string metavar(std::string_view name);

// "usage: PROG [-h] [--view VIEW] ...", wrapped, ending with a newline.
std::string usage_text(std::string_view prog);

// The usage followed by every option with its help text (and the option's
// note, arg_note, on the lines below it); `with_version` lists --version too.
std::string help_text(std::string_view prog, bool with_version = false);

// Whether the exact word "--version" stands before any "--" (no abbreviation:
// "--v" stays short for --view).
bool asks_version(const std::vector<std::string>& words);

// The names of the options, in table order, whose exact word `--name` is one of
// the words of the command line. Only these are stored in the settings file.
std::vector<std::string> provided_args(const std::vector<std::string>& words);

}  // namespace quorin
