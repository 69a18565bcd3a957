#pragma once
// The settings file ~/.config/lumivex/config.conf: INI text, keys lower-cased.
//
// The file is read once per start (SettingsFile). A write changes only the lines
// of the keys the reader found and adds new keys; every other line of a
// hand-edited file (comments, blank lines, lines the reader does not take) is
// written back as it was, in its place.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "text/printable.h"

namespace quorin {

// A failure to read the settings file or to create its folder or write it.
class SettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The parsed text of an INI file.
//
// Values: sections and keys keep the order of the file; keys are lower-cased;
// section names are kept as written and matched exactly; a key written twice in
// a section has the last value, at the first place; a section written twice is
// one section. Comment lines (';' or '#') and blank lines hold no value. A value
// may span lines: each further line indented deeper than its key continues it.
//
// Layout: every line of the text, so that to_text() gives back each line the
// reader did not take (comments, blank lines, lines without '=' or ':', keys
// before the first section, section headers) exactly as it was, and each key
// line as "key = value" with the key lower-cased and its indentation kept.
struct IniDocument {
  struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;
  };
  std::vector<Section> sections;

  struct Line {
    enum class Kind { Text, Header, Key } kind = Kind::Text;
    std::size_t section = 0;  // Header and Key: index into `sections`
    std::size_t entry = 0;    // Key: index into the section's entries
    std::string text;         // Text and Header: the line; Key: its indentation
  };
  std::vector<Line> lines;

  // Time linear in the size of `text`.
  static IniDocument parse(std::string_view text);
  std::string to_text() const;

  const Section* find(std::string_view section) const;
  // The value of `key` (matched without regard to case) in `section`.
  std::optional<std::string> get(std::string_view section, std::string_view key) const;
  // Sets the lower-cased `key` (a name without '=', ':' or a line break): an
  // existing key keeps its place, a new key goes to the end of its section
  // (after its last line that is neither blank nor a comment), a missing
  // section to the end of the file, followed by one empty line.
  void set(std::string_view section, std::string_view key, std::string_view value);
};

// The settings folder, `$HOME/.config/lumivex` (the password database gives the
// home folder when HOME is unset or empty).
std::filesystem::path config_dir();

// A settings file larger than this is neither read nor changed.
inline constexpr std::size_t kMaxSettingsFileSize = 1024 * 1024;

// The settings file. Reading it changes nothing. A write holds a lock on its
// folder while it reads the file again, changes its one key and replaces the
// file, so that values stored meanwhile by others (another start, a settings
// window) are kept; it also removes temporary files that an interrupted write
// left behind (by their names; only those of processes that no longer run).
//
// A UTF-8 byte-order mark at the start is read as absent and not written back.
//
// A file that is larger than kMaxSettingsFileSize, holds a NUL byte or is not a
// regular file is not used: it reads as empty and is never written. A file the
// user cannot write (no write permission, a read-only file system) is read but
// never written.
class SettingsFile {
 public:
  // Throws SettingsError when the file exists but cannot be read (a folder in
  // its place, no read permission).
  explicit SettingsFile(std::filesystem::path file);

  const std::filesystem::path& path() const { return path_; }
  // No file (nor a link to one) is there: nothing is stored yet.
  bool missing() const { return missing_; }
  // Why the file is not used ("larger than 1 MiB", "not a text file", ...), or
  // no value when it is used (or missing).
  const std::optional<std::string>& unused_reason() const { return unused_reason_; }
  // Whether set() stores values: the file is used and the user may write it.
  bool writable() const { return !unused_reason_ && !read_only_; }
  // What was read (empty when the file is missing or not used).
  const IniDocument& document() const { return doc_; }

  std::optional<std::string> get(std::string_view key, std::string_view section = "General") const;
  // Stores `value` under the lower-cased `key`, creating the folder when it is
  // missing, and replaces the file atomically: under the lock, the file is read
  // again and only this key changes (document() then shows the file as
  // written). Returns false, and changes nothing, when the file is not
  // writable() (also when it became so meanwhile). Throws SettingsError when
  // the folder cannot be created, the lock cannot be taken or the file cannot
  // be replaced; the file is then left as it was.
  bool set(std::string_view key, std::string_view value, std::string_view section = "General");

 private:
  std::filesystem::path path_;
  IniDocument doc_;
  void load();  // reads the file (again)

  std::optional<std::string> unused_reason_;
  bool read_only_ = false;
  bool missing_ = false;
};

// The stored text of `var_name` in the section, or `default_value` when the file,
// the section or the key is missing or the file is not used. Throws SettingsError
// when the file exists but cannot be read.
std::optional<std::string> read_config(std::string_view var_name,
                                       std::string_view section_name = "General",
                                       std::string_view config_file = "config.conf",
                                       std::optional<std::string> default_value = std::nullopt);

// Every key and value of the section, in file order.
std::vector<std::pair<std::string, std::string>> read_config_section(
    std::string_view section_name = "General", std::string_view config_file = "config.conf");

// Stores `var_value` under the lower-cased `var_name` (see SettingsFile::set).
// Returns false when the file is not to be written.
bool write_config(std::string_view var_name, std::string_view var_value,
                  std::string_view section_name = "General",
                  std::string_view config_file = "config.conf");

// The file a write of `path` replaces: symbolic links are followed (also a link
// whose target does not exist yet), so a settings file kept elsewhere and linked
// into place stays linked.
std::filesystem::path resolve_links(const std::filesystem::path& path);

// Writes `content` to a temporary file beside `target`, flushes it to disk and
// renames it over `target`, so the file holds either the old or the new content,
// never a part. A symbolic link at `target` is followed and its target replaced.
void replace_file_atomically(const std::filesystem::path& target, std::string_view content);

}  // namespace quorin
