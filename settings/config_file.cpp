#include "settings/config_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <unordered_map>

namespace quorin {

namespace fs = std::filesystem;

namespace {

// The line feed is left out because the parser has already split on it. The carriage return is
// listed, so lines ending in CR LF give values without it.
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

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string errno_text(int err) { return std::system_category().message(err); }

// A line that holds no value and ends nothing: blank, or a comment.
bool is_quiet(const IniDocument::Line& line) {
  // Text lines also include those the parser could not read as a key or header; these are not
  // quiet, and `set` inserts behind them.
  if (line.kind != IniDocument::Line::Kind::Text) return false;
  std::string_view s = trim(line.text);
  return s.empty() || s.front() == '#' || s.front() == ';';
}

// Temporary files are named ".NAME.tmpPID.N" beside the file NAME they replace.
std::string temporary_prefix(const fs::path& file) { return "." + file.filename().string() + ".tmp"; }

// Removes the temporary files that writes of `file` by processes that no longer
// run have left behind. Failures are of no consequence and ignored.
void remove_stale_temporaries(const fs::path& file) {
  const fs::path dir = file.has_parent_path() ? file.parent_path() : fs::path(".");
  const std::string prefix = temporary_prefix(file);
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (const dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (!name.starts_with(prefix)) continue;
    std::string_view rest = name.substr(prefix.size());
    // For app.ini the prefix is ".app.ini.tmp"; in ".app.ini.tmp1234.0" the rest is "1234.0",
    // which splits into process 1234 and attempt 0.
    const std::size_t dot = rest.find('.');
    if (dot == std::string_view::npos || !all_digits(rest.substr(0, dot)) ||
        !all_digits(rest.substr(dot + 1)))
      continue;
    std::string_view pid_text = rest.substr(0, dot);
    // Nine digits stay within a 32-bit pid_t. A longer number skips the test, and its file counts
    // as left over.
    if (pid_text.size() <= 9) {
      const long pid = std::strtol(std::string(pid_text).c_str(), nullptr, 10);
      if (pid == ::getpid()) continue;
      // Signal 0 only tests whether the process exists; EPERM means that it does but may not be
      // signalled by this user. Zero is excluded because kill would then address the caller's own
      // process group.
      if (pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM))
        continue;  // that process may still be writing
    }
    struct stat st {};
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      (void)::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
}

// Every write of a settings file holds an exclusive lock on the folder the file
// is in for its read, change and write; where the file system cannot lock a
// folder (NFS), on ".NAME.lock" beside the file instead. A holder that does not
// let go within a few seconds makes the write fail rather than wait for ever.
class SettingsLock {
 public:
  SettingsLock(const fs::path& file, const fs::path& shown) {
    const fs::path dir = file.has_parent_path() ? file.parent_path() : fs::path(".");
    fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) fail(shown, errno_text(errno));
    int err = take();
    if (err == EBADF || err == ENOLCK || err == EOPNOTSUPP || err == EINVAL) {
      ::close(fd_);
      const fs::path lock = dir / ("." + file.filename().string() + ".lock");
      fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
      if (fd_ < 0) fail(shown, errno_text(errno));
      err = take();
    }
    if (err != 0) {
      ::close(fd_);
      fail(shown, err == EWOULDBLOCK ? "another program keeps it locked" : errno_text(err));
    }
  }
  ~SettingsLock() { ::close(fd_); }  // lets go of the lock
  SettingsLock(const SettingsLock&) = delete;
  SettingsLock& operator=(const SettingsLock&) = delete;

 private:
  // 0, or the errno of the last attempt within about five seconds.
  int take() {
    for (int attempt = 0;; ++attempt) {
      if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return 0;
      const int err = errno;
      if ((err != EWOULDBLOCK && err != EINTR) || attempt == 500) return err;
      ::usleep(10000);
    }
  }
  [[noreturn]] static void fail(const fs::path& shown, const std::string& why) {
    throw SettingsError("Cannot write settings file " + printable(shown.string()) + ": " + why);
  }
  int fd_ = -1;
};

}  // namespace

IniDocument IniDocument::parse(std::string_view text) {
  IniDocument doc;
  // Both maps turn names into indexes and serve during parsing only. `key_index` runs parallel to
  // doc.sections, so the two must grow together.
  std::unordered_map<std::string, std::size_t> section_index;
  std::vector<std::unordered_map<std::string, std::size_t>> key_index;
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t section = kNone;
  std::size_t value_entry = kNone;  // the entry the next deeper-indented line continues
  std::size_t key_indent = 0;
  auto keep = [&doc](Line::Kind kind, std::size_t s, std::size_t e, std::string_view t) {
    doc.lines.push_back(Line{kind, s, e, std::string(t)});
  };
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);

    std::string_view stripped = trim(line);
    // `value_entry` stays set here, so a value can continue after a comment. When written back,
    // the continuation then stands before that comment, as it has become part of the value.
    if (stripped.empty() || stripped.front() == '#' || stripped.front() == ';') {
      keep(Line::Kind::Text, 0, 0, line);
      continue;
    }
    std::size_t indent = line.find_first_not_of(" \t");
    // With "path = a" followed by "  b", indent 2 is deeper than 0 and the value becomes "a", a
    // line break and "b". Continuation lines get no element in `lines`; the value alone carries
    // them.
    if (value_entry != kNone && indent > key_indent) {
      std::string& value = doc.sections[section].entries[value_entry].second;
      value += "\n";
      value += stripped;
      continue;
    }
    value_entry = kNone;
    if (stripped.front() == '[' && stripped.find(']') != std::string_view::npos) {
      // Runs to the last bracket: "[a]b]" names the section "a]b". Case and spaces inside the
      // brackets are kept, unlike for keys.
      std::string name(stripped.substr(1, stripped.rfind(']') - 1));
      auto [it, added] = section_index.try_emplace(name, doc.sections.size());
      if (added) {
        doc.sections.push_back(Section{std::move(name), {}});
        key_index.emplace_back();
      }
      section = it->second;
      keep(Line::Kind::Header, section, 0, line);
      continue;
    }
    // "key = value" or "key: value"; lines that are neither, and keys before the
    // first section, hold no value.
    std::size_t sep = stripped.find_first_of("=:");
    std::string key = sep == std::string_view::npos ? std::string() : lower(trim(stripped.substr(0, sep)));
    if (section == kNone || key.empty()) {
      keep(Line::Kind::Text, 0, 0, line);
      continue;
    }
    std::string_view val = trim(stripped.substr(sep + 1));
    auto& entries = doc.sections[section].entries;
    auto [it, added] = key_index[section].try_emplace(key, entries.size());
    if (added)
      entries.emplace_back(std::move(key), std::string(val));
    else
      entries[it->second].second.assign(val);  // a key written twice: the last value, at the first place
    value_entry = it->second;
    key_indent = indent;
    // Only the indentation is stored; key and value come from the entry. Repeated keys share one
    // entry, so after "a = 1" and "a = 2" both lines are written as "a = 2".
    keep(Line::Kind::Key, section, value_entry, line.substr(0, indent));
  }
  return doc;
}

std::string IniDocument::to_text() const {
  std::string out;
  for (const Line& line : lines) {
    out += line.text;
    if (line.kind == Line::Kind::Key) {
      const auto& [key, value] = sections[line.section].entries[line.entry];
      out += key;
      out += " = ";
      // A line break inside a value continues on a line indented deeper than the
      // key, so a value can never start a key or a section of its own.
      for (char c : value) {
        out += c;
        if (c == '\n') {
          out += line.text;
          out += '\t';
        }
      }
    }
    out += '\n';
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

// Replacing a value leaves `lines` alone, as they refer to it by index. Entries are only appended,
// so inserting a line upsets none of those indexes.
void IniDocument::set(std::string_view section, std::string_view key, std::string_view value) {
  std::string k = lower(key);
  std::size_t si = 0;
  while (si < sections.size() && sections[si].name != section) ++si;
  if (si < sections.size()) {
    auto& entries = sections[si].entries;
    for (auto& [name, v] : entries) {
      if (name == k) {
        v.assign(value);
        return;
      }
    }
    entries.emplace_back(std::move(k), std::string(value));
    // After the section's last line that is neither blank nor a comment: only
    // such lines and the next header follow, so no line the reader did not take
    // can become part of the new value.
    std::size_t pos = 0;
    // A section may have several headers; `pos` ends up behind the last occupied line of the last
    // of them. For "[a]", "x = 1", a blank line and "[b]" it is 2, ahead of the blank line.
    bool inside = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].kind == Line::Kind::Header) inside = lines[i].section == si;
      if (inside && !is_quiet(lines[i])) pos = i + 1;
    }
    // The empty indentation keeps the new key from being read as a continuation of the value above
    // it.
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(pos),
                 Line{Line::Kind::Key, si, entries.size() - 1, ""});
    return;
  }
  sections.push_back(Section{std::string(section), {{std::move(k), std::string(value)}}});
  // The sections before it end with one empty line.
  if (!lines.empty() && (lines.back().kind != Line::Kind::Text || !trim(lines.back().text).empty()))
    lines.push_back(Line{});
  lines.push_back(Line{Line::Kind::Header, si, 0, "[" + std::string(section) + "]"});
  lines.push_back(Line{Line::Kind::Key, si, 0, ""});
  lines.push_back(Line{});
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
    // A user without an entry is reported by a return of 0 with `found` null, so both are tested.
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found ||
        !found->pw_dir || !*found->pw_dir)
      throw SettingsError("Cannot find the home folder: HOME is not set");
    base = found->pw_dir;
  }
  return fs::path(base) / ".config" / "lumivex";
}

SettingsFile::SettingsFile(fs::path file) : path_(std::move(file)) { load(); }

void SettingsFile::load() {
  doc_ = IniDocument{};
  unused_reason_.reset();
  read_only_ = false;
  missing_ = false;
  const fs::path real = resolve_links(path_);
  auto fail = [this](int err) -> void {
    throw SettingsError("Cannot read settings file " + printable(path_.string()) + ": " +
                        errno_text(err));
  };
  // Non-blocking, so that a pipe in its place cannot stop start-up.
  int fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    int err = errno;
    if (err == ENOENT || err == ENOTDIR) {  // nothing stored
      missing_ = true;
      return;
    }
    fail(err);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    fail(err);
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    fail(EISDIR);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    unused_reason_ = "not a regular file";
    return;
  }
  std::string text;
  bool too_large = static_cast<std::size_t>(st.st_size) > kMaxSettingsFileSize;
  char buf[65536];
  while (!too_large) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      fail(err);
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    too_large = text.size() > kMaxSettingsFileSize;  // it grew while being read
  }
  ::close(fd);
  if (too_large) {
    unused_reason_ = "larger than 1 MiB";
    return;
  }
  if (text.find('\0') != std::string::npos) {
    unused_reason_ = "not a text file";
    return;
  }
  // A byte-order mark, as some editors write one, is no part of the text; it
  // is not written back.
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  doc_ = IniDocument::parse(text);
  // A file without any write permission was made read-only on purpose, also for
  // a user whom the permissions do not bind.
  read_only_ = (st.st_mode & 0222) == 0 ||
               (::access(real.c_str(), W_OK) != 0 && (errno == EACCES || errno == EPERM || errno == EROFS));
}

std::optional<std::string> SettingsFile::get(std::string_view key, std::string_view section) const {
  return doc_.get(section, key);
}

bool SettingsFile::set(std::string_view key, std::string_view value, std::string_view section) {
  if (!writable()) return false;
  const fs::path dir = path_.has_parent_path() ? path_.parent_path() : fs::path(".");
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec)
    throw SettingsError("Cannot create settings folder " + printable(dir.string()) + ": " +
                        ec.message());
  // Read, change and write under the lock, so that what another start or a
  // settings window stored meanwhile is kept: only this key changes.
  const fs::path real = resolve_links(path_);
  const SettingsLock lock(real, path_);
  remove_stale_temporaries(real);
  load();
  if (!writable()) return false;
  doc_.set(section, key, value);
  replace_file_atomically(path_, doc_.to_text());
  return true;
}

std::optional<std::string> read_config(std::string_view var_name, std::string_view section_name,
                                       std::string_view config_file,
                                       std::optional<std::string> default_value) {
  std::optional<std::string> v = SettingsFile(config_dir() / config_file).get(var_name, section_name);
  // A stored empty value is returned as it is; the default serves only when the key or its section
  // is absent.
  return v ? v : default_value;
}

std::vector<std::pair<std::string, std::string>> read_config_section(std::string_view section_name,
                                                                     std::string_view config_file) {
  SettingsFile settings(config_dir() / config_file);
  const IniDocument::Section* s = settings.document().find(section_name);
  return s ? s->entries : std::vector<std::pair<std::string, std::string>>{};
}

bool write_config(std::string_view var_name, std::string_view var_value,
                  std::string_view section_name, std::string_view config_file) {
  SettingsFile settings(config_dir() / config_file);
  return settings.set(var_name, var_value, section_name);
}

// Follows links in the last component only, one step at a time, so a link to a file that does not
// exist yet still gives the target's name. The limit of 40 steps ends a circle of links.
fs::path resolve_links(const fs::path& path) {
  fs::path p = path;
  for (int depth = 0; depth < 40; ++depth) {
    std::error_code ec;
    fs::path next = fs::read_symlink(p, ec);
    if (ec) break;  // not a link
    // A relative target counts from the link's own folder: "/h/a" pointing to "b/c" gives
    // "/h/b/c".
    p = next.is_absolute() ? next : p.parent_path() / next;
  }
  return p;
}

void replace_file_atomically(const fs::path& target, std::string_view content) {
  const fs::path dest = resolve_links(target);
  struct stat st {};
  bool existed = ::stat(dest.c_str(), &st) == 0;
  fs::path dir = dest.has_parent_path() ? dest.parent_path() : fs::path(".");

  auto fail = [&target](int err) -> void {
    throw SettingsError("Cannot write settings file " + printable(target.string()) + ": " +
                        errno_text(err));
  };

  fs::path tmp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    // The file goes into the same folder because rename cannot cross file systems. O_EXCL makes
    // open fail on an existing name, and the next attempt number is tried, up to 99.
    tmp = dir / (temporary_prefix(dest) + std::to_string(::getpid()) + "." + std::to_string(attempt));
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
  // The data must reach the disk before the rename; otherwise a crash could leave the final name
  // on an incomplete file.
  if (!err && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && !err) err = errno;
  // Readers find either the old file or the new one, never a half-written one. If the rename
  // fails, the old file stays and the temporary one is removed.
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
