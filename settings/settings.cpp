#include "settings/settings.h"

#include <string_view>

#include "settings/calibration.h"
#include "settings/command_line.h"
#include "settings/config_file.h"

namespace quorin {

namespace {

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
                std::ostream& out, std::string_view section) {
  const std::size_t row = static_cast<std::size_t>(&info - arg_info().data());
  std::optional<std::string> stored = settings.get(info.name, section);
  if (!stored && section != "General") stored = settings.get(info.name);
  if (contains(provided_args, info.name)) {
    settings.set(info.name, texts[row], section);
  } else if (stored) {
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
  assign_arg(args, info, texts[row]);
}

ParseResult convert_options(CommandLine& cl, const std::vector<std::string>& words,
                            SettingsUse use, const std::string& prog, std::ostream& out,
                            std::ostream& err,
                            const std::function<std::optional<int>()>& before_merge,
                            const std::optional<std::string>& profile) {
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
    const ProfileList profiles = list_profiles(settings.document());
    for (const std::string& line : profiles.damaged) out << where << ": " << line << std::endl;
    std::string chosen = current_profile(settings.document());
    if (profile) {
      bool known = false;
      for (const std::string& n : profiles.names) known = known || n == *profile;
      const std::string section = profile_section(*profile);
      if (!known && settings.document().find(section)) {
        out << where << ": profile \"" << printable(*profile) << "\" is damaged; using profile Default"
            << std::endl;
        chosen = std::string(kDefaultProfile);
      } else if (!known) {
        err << printable(prog) << ": error: argument --profile: no profile named \"" << printable(*profile)
            << "\" (profiles:";
        for (const std::string& n : profiles.names) err << " \"" << printable(n) << "\"";
        err << ")" << std::endl;
        return {std::nullopt, 2};
      } else {
        chosen = *profile;
        if (settings.document().get(kProfilesSection, "current").value_or(std::string(kDefaultProfile)) != chosen)
          settings.edit([&](IniDocument& doc) { choose_profile(doc, chosen); });
      }
    }
    const std::string section = profile_section(chosen);
    if (const auto& reason = settings.unused_reason()) {
      out << where << " is not used and left as it is: " << *reason;
      if (!provided.empty()) out << "; the options given apply to this start only";
      out << std::endl;
    } else if (!settings.writable() && !provided.empty()) {
      out << where << " is read-only: the options given apply to this start only and are not stored"
          << std::endl;
    }
    for (const ArgInfo& info : arg_info())
      update_arg(cl.texts, args, info, provided, settings, out, section);
    args.calibration = read_calibration(settings, out);
    ParseResult result{std::move(args), 0};
    result.profile = chosen;
    return result;
  } catch (const SettingsError& e) {
    err << printable(prog) << ": " << e.what() << std::endl;
    return {std::nullopt, 1};
  }
}

std::string version_text() { return std::string("quorin ") + QUORIN_VERSION; }

bool take_profile_option(std::vector<std::string>& words, std::optional<std::string>& profile,
                         std::string& error) {
  std::vector<std::string> rest;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "--profile") {
      if (i + 1 >= words.size()) {
        error = "argument --profile: expected one argument";
        return false;
      }
      profile = words[++i];
    } else if (w.rfind("--profile=", 0) == 0) {
      profile = w.substr(10);
    } else {
      rest.push_back(w);
    }
  }
  words = std::move(rest);
  return true;
}

std::string profile_help_text() { return "  --profile NAME        " + std::string(kProfileHelp) + "\n"; }

ParseResult parse_and_merge(int argc, const char* const* argv, std::ostream& out,
                            std::ostream& err,
                            const std::function<std::optional<int>()>& before_merge) {
  const std::string prog = program_name(argc, argv);
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) words.emplace_back(argv[i] ? argv[i] : "");
  std::optional<std::string> profile;
  std::string profile_error;
  const bool profile_ok = take_profile_option(words, profile, profile_error);

  CommandLine cl = parse_command_line(words);
  if (cl.outcome == CommandLine::Outcome::Help) {
    out << help_text(printable(prog), true) << profile_help_text() << std::flush;
    return {std::nullopt, 0};
  }
  if (asks_version(words)) {
    out << version_text() << std::endl;
    return {std::nullopt, 0};
  }
  if (!profile_ok) {
    err << usage_text(printable(prog)) << printable(prog) << ": error: " << profile_error << std::endl;
    return {std::nullopt, 2};
  }
  if (cl.outcome == CommandLine::Outcome::Error) {
    err << usage_text(printable(prog)) << printable(prog) << ": error: " << printable(cl.error)
        << std::endl;
    return {std::nullopt, 2};
  }
  return convert_options(cl, words, SettingsUse::MergeAndStore, prog, out, err, before_merge, profile);
}

}  // namespace quorin
