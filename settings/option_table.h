#pragma once
// The option table: the 24 options of the program in their fixed order, which is
// the order of the command-line help, of the merge with the settings file and of
// the conversion to typed values.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "settings/options.h"

namespace quorin {

enum class ArgType { Int, Bool, String };

// Where an option's typed value lives in the options record.
using ArgField = std::variant<int Args::*, bool Args::*, std::string Args::*>;

struct ArgInfo {
  std::string_view name;
  ArgType type;
  std::string_view default_text;  // "True"/"False" for bool options
  std::string_view help;
  ArgField field;
  // The value is later a divisor or an image size: it must be greater than 0.
  bool positive = false;
  // The value is a duration or a count that may be 0 but never below it.
  bool non_negative = false;
  // For a string option with a fixed set of values: the values, separated by
  // '/', exactly as they must be written ("classic/adaptive"); empty for any text.
  std::string_view choices = {};
};

inline constexpr std::size_t kArgCount = 24;

// The table, in its fixed order.
const std::array<ArgInfo, kArgCount>& arg_info();

// The row of the option with exactly this name, or nullptr.
const ArgInfo* find_arg(std::string_view name);

// What the help text alone does not say, shown after it in --help and the
// manual page: which options have no effect, what the values of
// mouseDetectionMode do. Empty for the other options.
std::string_view arg_note(std::string_view name);

// The option texts before conversion, one per row of the table, by row index.
using ArgTexts = std::array<std::string, kArgCount>;

// Every option's default text.
ArgTexts default_arg_texts();

// Conversion of an option text by type.
// bool: true exactly when the lower-cased text is "true", "t", "yes", "y" or "1".
bool to_bool(std::string_view text);
// int: a decimal whole number with an optional sign and blanks around it; no
// value when the text is anything else or does not fit an int.
std::optional<int> to_int(std::string_view text);

// Converts `text` by the row's type and stores it in `args`. Returns false, and
// leaves `args` as it was, when the text is not a valid value of the option (not
// a whole number for an int option, not greater than 0 or below 0 where that is
// needed, or not one of the choices of a string option that has them).
bool assign_arg(Args& args, const ArgInfo& info, std::string_view text);

// Whether `text` is a valid value of the option (see assign_arg).
bool valid_arg_text(const ArgInfo& info, std::string_view text);

// What a valid value of the option looks like, for error messages: "expected a
// whole number greater than 0", "expected one of classic, adaptive", ...
std::string expected_value_text(const ArgInfo& info);

}  // namespace quorin
