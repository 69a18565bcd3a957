#pragma once
// The settings file ~/.config/lumivex/config.conf: INI text, keys lower-cased.
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorin {

// A failure to read the settings file or to create its folder or write it.
class SettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The parsed text of an INI file. Sections and keys keep the order of the file;
// keys are lower-cased; section names are kept as written and matched exactly.
// Comment lines (';' or '#') and blank lines are not kept. A value may span
// lines: each further line indented deeper than its key continues it.
struct IniDocument {
  struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;
  };
  std::vector<Section> sections;

  static IniDocument parse(std::string_view text);
  // Each section as "[name]", its "key = value" lines and one empty line.
  std::string to_text() const;

  const Section* find(std::string_view section) const;
  // The value of `key` (matched without regard to case) in `section`.
  std::optional<std::string> get(std::string_view section, std::string_view key) const;
  // Sets the lower-cased `key`: an existing key keeps its place, a new key goes to
  // the end of its section, a missing section to the end of the file.
  void set(std::string_view section, std::string_view key, std::string_view value);
};

// The settings folder, `$HOME/.config/lumivex` (the password database gives the
// home folder when HOME is unset or empty).
std::filesystem::path config_dir();

// The stored text of `var_name` in the section, or `default_value` when the file,
// the section or the key is missing. Throws SettingsError when the file exists
// but cannot be read.
std::optional<std::string> read_config(std::string_view var_name,
                                       std::string_view section_name = "General",
                                       std::string_view config_file = "config.conf",
                                       std::optional<std::string> default_value = std::nullopt);

// Every key and value of the section, in file order.
std::vector<std::pair<std::string, std::string>> read_config_section(
    std::string_view section_name = "General", std::string_view config_file = "config.conf");

// Stores `var_value` under the lower-cased `var_name`, creating the folder when it
// is missing, and replaces the file atomically. Throws SettingsError on failure;
// the file is then left as it was.
void write_config(std::string_view var_name, std::string_view var_value,
                  std::string_view section_name = "General",
                  std::string_view config_file = "config.conf");

// Writes `content` to a temporary file beside `target`, flushes it to disk and
// renames it over `target`, so the file holds either the old or the new content,
// never a part. A symbolic link at `target` is followed and its target replaced.
void replace_file_atomically(const std::filesystem::path& target, std::string_view content);

}  // namespace quorin
