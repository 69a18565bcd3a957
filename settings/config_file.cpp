#include "settings/config_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <system_error>

namespace quorin {

namespace fs = std::filesystem;

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string errno_text(int err) { return std::system_category().message(err); }

// The whole file, or no value when it does not exist.
std::optional<std::string> read_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    if (err == ENOENT || err == ENOTDIR) return std::nullopt;
    throw SettingsError("Cannot read settings file " + path.string() + ": " + errno_text(err));
  }
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      throw SettingsError("Cannot read settings file " + path.string() + ": " + errno_text(err));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

IniDocument load(const fs::path& path) {
  std::optional<std::string> text = read_file(path);
  return text ? IniDocument::parse(*text) : IniDocument{};
}

}  // namespace

IniDocument IniDocument::parse(std::string_view text) {
  IniDocument doc;
  Section* section = nullptr;
  std::string* value = nullptr;  // the value the next deeper-indented line continues
  std::size_t key_indent = 0;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);

    std::string_view stripped = trim(line);
    if (stripped.empty() || stripped.front() == '#' || stripped.front() == ';') continue;
    std::size_t indent = line.find_first_not_of(" \t");
    if (value && indent > key_indent) {
      *value += "\n";
      *value += stripped;
      continue;
    }
    value = nullptr;
    if (stripped.front() == '[' && stripped.find(']') != std::string_view::npos) {
      std::string name(stripped.substr(1, stripped.rfind(']') - 1));
      section = nullptr;
      for (Section& s : doc.sections)
        if (s.name == name) section = &s;
      if (!section) section = &doc.sections.emplace_back(Section{std::move(name), {}});
      continue;
    }
    // "key = value" or "key: value"; lines that are neither, and keys before the
    // first section, are not kept.
    std::size_t sep = stripped.find_first_of("=:");
    if (!section || sep == std::string_view::npos) continue;
    std::string key = lower(trim(stripped.substr(0, sep)));
    if (key.empty()) continue;
    std::string_view val = trim(stripped.substr(sep + 1));
    value = nullptr;
    for (auto& [k, v] : section->entries)
      if (k == key) value = &v;  // a key written twice: the last value, at the first place
    if (value)
      value->assign(val);
    else
      value = &section->entries.emplace_back(std::move(key), std::string(val)).second;
    key_indent = indent;
  }
  return doc;
}

std::string IniDocument::to_text() const {
  std::string out;
  for (const Section& s : sections) {
    out += "[" + s.name + "]\n";
    for (const auto& [key, value] : s.entries) {
      out += key + " = ";
      // A line break inside a value continues on an indented line, so a value can
      // never start a key or a section of its own.
      for (char c : value) {
        out += c;
        if (c == '\n') out += '\t';
      }
      out += "\n";
    }
    out += "\n";
  }
  return out;
}

const IniDocument::Section* IniDocument::find(std::string_view section) const {
  for (const Section& s : sections)
    if (s.name == section) return &s;
  return nullptr;
}

std::optional<std::string> IniDocument::get(std::string_view section, std::string_view key) const {
  const Section* s = find(section);
  if (!s) return std::nullopt;
  std::string k = lower(key);
  for (const auto& [name, value] : s->entries)
    if (name == k) return value;
  return std::nullopt;
}

void IniDocument::set(std::string_view section, std::string_view key, std::string_view value) {
  Section* target = nullptr;
  for (Section& s : sections)
    if (s.name == section) target = &s;
  if (!target) target = &sections.emplace_back(Section{std::string(section), {}});
  std::string k = lower(key);
  for (auto& [name, v] : target->entries) {
    if (name == k) {
      v.assign(value);
      return;
    }
  }
  target->entries.emplace_back(std::move(k), std::string(value));
}

fs::path config_dir() {
  const char* home = std::getenv("HOME");
  std::string base;
  if (home && *home) {
    base = home;
  } else {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buf(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found ||
        !found->pw_dir || !*found->pw_dir)
      throw SettingsError("Cannot find the home folder: HOME is not set");
    base = found->pw_dir;
  }
  return fs::path(base) / ".config" / "lumivex";
}

std::optional<std::string> read_config(std::string_view var_name, std::string_view section_name,
                                       std::string_view config_file,
                                       std::optional<std::string> default_value) {
  std::optional<std::string> v = load(config_dir() / config_file).get(section_name, var_name);
  return v ? v : default_value;
}

std::vector<std::pair<std::string, std::string>> read_config_section(std::string_view section_name,
                                                                     std::string_view config_file) {
  IniDocument doc = load(config_dir() / config_file);
  const IniDocument::Section* s = doc.find(section_name);
  return s ? s->entries : std::vector<std::pair<std::string, std::string>>{};
}

void write_config(std::string_view var_name, std::string_view var_value,
                  std::string_view section_name, std::string_view config_file) {
  fs::path dir = config_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec)
    throw SettingsError("Cannot create settings folder " + dir.string() + ": " + ec.message());
  fs::path file = dir / config_file;
  IniDocument doc = load(file);
  doc.set(section_name, var_name, var_value);
  replace_file_atomically(file, doc.to_text());
}

void replace_file_atomically(const fs::path& target, std::string_view content) {
  fs::path dest = target;
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(target.c_str(), nullptr),
                                                      &std::free);
    if (real) dest = real.get();
  }
  bool existed = ::stat(dest.c_str(), &st) == 0;
  fs::path dir = dest.has_parent_path() ? dest.parent_path() : fs::path(".");

  auto fail = [&target](int err) -> void {
    throw SettingsError("Cannot write settings file " + target.string() + ": " + errno_text(err));
  };

  fs::path tmp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    tmp = dir / ("." + dest.filename().string() + ".tmp" + std::to_string(::getpid()) + "." +
                 std::to_string(attempt));
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && (errno != EEXIST || attempt == 99)) fail(errno);
  }

  int err = 0;
  // The replacement keeps the permissions of the file it replaces.
  if (existed) (void)::fchmod(fd, st.st_mode & 07777);
  std::size_t done = 0;
  while (!err && done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      err = errno;
    else
      done += static_cast<std::size_t>(n);
  }
  if (!err && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && !err) err = errno;
  if (!err && ::rename(tmp.c_str(), dest.c_str()) != 0) err = errno;
  if (err) {
    ::unlink(tmp.c_str());
    fail(err);
  }
  // Make the rename itself durable.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
}

}  // namespace quorin
