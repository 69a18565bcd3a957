#include "settings/settings.h"

#include <string_view>

#include "settings/calibration.h"
#include "settings/command_line.h"
#include "settings/config_file.h"

namespace quorin {

namespace {

// Keeps what follows the last '/': "/usr/bin/quorin" gives "quorin". A path that ends in '/'
// leaves nothing and falls back to the fixed name, as do a missing and an empty argv[0].
std::string program_name(int argc, const char* const* argv) {
  if (argc < 1 || !argv || !argv[0] || !*argv[0]) return "quorin";
  std::string_view p = argv[0];
  if (std::size_t slash = p.rfind('/'); slash != std::string_view::npos) p.remove_prefix(slash + 1);
  return p.empty() ? "quorin" : std::string(p);
}

bool contains(const std::vector<std::string>& names, std::string_view name) {
  for (const std::string& n : names)
    if (n == name) return true;
  return false;
}

std::string invalid_reason(const ArgInfo& info) { return expected_value_text(info); }

}  // namespace

void update_arg(ArgTexts& texts, Args& args, const ArgInfo& info,
                const std::vector<std::string>& provided_args, SettingsFile& settings,
                std::ostream& out) {
  // The row index comes from the address, so `info` must refer to an element of arg_info() itself;
  // a copy of a row would give a meaningless index.
  const std::size_t row = static_cast<std::size_t>(&info - arg_info().data());
  std::optional<std::string> stored = settings.get(info.name);
  if (contains(provided_args, info.name)) {
    // The text is stored as typed ("No" stays "No"), and an invalid stored value is replaced
    // without a report.
    settings.set(info.name, texts[row]);
  } else if (stored) {
    // A stored value also beats one given as `--view=2` or by abbreviation, since those forms are
    // not in `provided_args`.
    if (valid_arg_text(info, *stored)) {
      texts[row] = std::move(*stored);
    } else {
      std::string key(info.name);
      for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      out << "Settings file " << printable(settings.path().string()) << ": invalid value \""
          << printable(*stored) << "\" for key " << key << " (" << invalid_reason(info)
          << "), using \"" << printable(texts[row]) << "\"" << std::endl;
    }
  }
  // The result can be ignored: the text is either valid by the caller's promise or was checked
  // above.
  assign_arg(args, info, texts[row]);
}

ParseResult convert_options(CommandLine& cl, const std::vector<std::string>& words,
                            SettingsUse use, const std::string& prog, std::ostream& out,
                            std::ostream& err,
                            const std::function<std::optional<int>()>& before_merge) {
  // Every value given on the command line is checked before anything is stored:
  // a value that would be stored and then fail at every later start is refused.
  for (std::size_t i = 0; i < kArgCount; ++i) {
    const ArgInfo& info = arg_info()[i];
    if (cl.given[i] && !valid_arg_text(info, cl.texts[i])) {
      err << printable(prog) << ": error: argument --" << info.name << ": invalid value '"
          << printable(cl.texts[i]) << "' (" << invalid_reason(info) << ")" << std::endl;
      return {std::nullopt, 2};
    }
  }

  if (before_merge)
    if (const std::optional<int> status = before_merge()) return {std::nullopt, *status};

  Args args;
  if (use == SettingsUse::Ignore) {
    for (std::size_t i = 0; i < kArgCount; ++i) assign_arg(args, arg_info()[i], cl.texts[i]);
    return {std::move(args), 0};
  }
  const std::vector<std::string> provided = provided_args(words);
  try {
    SettingsFile settings(config_dir() / "config.conf");
    const std::string where = "Settings file " + printable(settings.path().string());
    if (const auto& reason = settings.unused_reason()) {
      out << where << " is not used and left as it is: " << *reason;
      if (!provided.empty()) out << "; the options given apply to this start only";
      out << std::endl;
    } else if (!settings.writable() && !provided.empty()) {
      out << where << " is read-only: the options given apply to this start only and are not stored"
          << std::endl;
    }
    for (const ArgInfo& info : arg_info()) update_arg(cl.texts, args, info, provided, settings, out);
    args.calibration = read_calibration(settings, out);
  } catch (const SettingsError& e) {
    err << printable(prog) << ": " << e.what() << std::endl;
    return {std::nullopt, 1};
  }
  return {std::move(args), 0};
}

std::string version_text() { return std::string("quorin ") + QUORIN_VERSION; }

ParseResult parse_and_merge(int argc, const char* const* argv, std::ostream& out,
                            std::ostream& err,
                            const std::function<std::optional<int>()>& before_merge) {
  const std::string prog = program_name(argc, argv);
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) words.emplace_back(argv[i] ? argv[i] : "");

  CommandLine cl = parse_command_line(words);
  if (cl.outcome == CommandLine::Outcome::Help) {
    out << help_text(printable(prog), true) << std::flush;
    return {std::nullopt, 0};
  }
  if (asks_version(words)) {
    out << version_text() << std::endl;
    return {std::nullopt, 0};
  }
  if (cl.outcome == CommandLine::Outcome::Error) {
    err << usage_text(printable(prog)) << printable(prog) << ": error: " << printable(cl.error)
        << std::endl;
    return {std::nullopt, 2};
  }
  return convert_options(cl, words, SettingsUse::MergeAndStore, prog, out, err, before_merge);
}

}  // namespace quorin
