// libFuzzer target for the settings: the INI reader and writer on arbitrary
// text, and one whole start-up merge of an arbitrary settings file with an
// arbitrary command line in a temporary home folder.
//
// Beyond crashes and sanitizer reports, a finding is any of:
//  - the written text not being a fixed point of reading and writing again;
//  - a line the reader did not take missing from the written text, or moved;
//  - a stored value that changes another key, adds a key or a section, or (for a
//    value that can be stored as it is) does not read back as it was given;
//  - a settings file that is not used being changed.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "settings/config_file.h"
#include "settings/option_table.h"
#include "settings/settings.h"

namespace {

namespace fs = std::filesystem;
using quorin::IniDocument;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "settings fuzzer: %s\n", what);
    std::abort();
  }
}

// The lines the reader did not take and the section headers, in order.
std::vector<std::string> kept_lines(const IniDocument& doc) {
  std::vector<std::string> out;
  for (const IniDocument::Line& line : doc.lines)
    if (line.kind != IniDocument::Line::Kind::Key) out.push_back(line.text);
  return out;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// A value that reads back exactly as it was stored: no control bytes but line
// breaks, no blanks at either end of a line, and no empty or comment-like line
// after the first.
bool stores_exactly(const std::string& value) {
  std::size_t start = 0;
  for (bool first = true;; first = false) {
    std::size_t nl = value.find('\n', start);
    std::string seg = value.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    for (char c : seg)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    if (!seg.empty() && (is_blank(seg.front()) || is_blank(seg.back()))) return false;
    if (!first && (seg.empty() || seg.front() == '#' || seg.front() == ';')) return false;
    if (nl == std::string::npos) return true;
    start = nl + 1;
  }
}

void check_document(const std::string& text, FuzzedDataProvider& fdp) {
  const IniDocument doc = IniDocument::parse(text);
  const std::string written = doc.to_text();
  const IniDocument again = IniDocument::parse(written);
  check(again.to_text() == written, "written text is not a fixed point");
  check(kept_lines(again) == kept_lines(doc), "a line the reader did not take was lost");
  check(again.sections.size() == doc.sections.size(), "sections changed");
  for (std::size_t i = 0; i < doc.sections.size(); ++i)
    check(again.sections[i].name == doc.sections[i].name &&
              again.sections[i].entries == doc.sections[i].entries,
          "values changed by a rewrite");

  // Store a few values.
  IniDocument changed = doc;
  std::vector<std::pair<std::string, std::string>> stored;
  const int writes = fdp.ConsumeIntegralInRange(0, 3);
  for (int w = 0; w < writes; ++w) {
    const auto& info = quorin::arg_info()[fdp.ConsumeIntegralInRange<std::size_t>(0, quorin::kArgCount - 1)];
    std::string value = fdp.ConsumeRandomLengthString(64);
    changed.set("General", info.name, value);
    std::string key(info.name);
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::erase_if(stored, [&](const auto& kv) { return kv.first == key; });
    stored.emplace_back(key, value);
  }
  const std::string after = changed.to_text();
  const IniDocument read = IniDocument::parse(after);
  for (const IniDocument::Section& s : doc.sections) {
    const IniDocument::Section* r = read.find(s.name);
    check(r != nullptr, "a section was lost");
    if (s.name == "General") continue;
    check(r->entries == s.entries, "a value in another section changed");
  }
  check(read.sections.size() == doc.sections.size() + (stored.empty() || doc.find("General") ? 0 : 1),
        "a section was added by a value");
  bool all_exact = true;
  if (const IniDocument::Section* g = read.find("General")) {
    for (const auto& [key, value] : g->entries) {
      bool was_stored = false;
      for (const auto& [k, v] : stored) {
        if (k != key) continue;
        was_stored = true;
        if (stores_exactly(v)) check(value == v, "a stored value does not read back");
        else all_exact = false;
      }
      if (!was_stored) check(doc.get("General", key) == value, "a value was changed by another");
    }
    for (const auto& [k, v] : stored) check(read.get("General", k).has_value(), "a stored key is missing");
  }
  std::vector<std::string> before_lines = kept_lines(doc), after_lines = kept_lines(read);
  // A new section adds its header and empty lines; everything else stays in order.
  std::size_t j = 0;
  for (const std::string& l : before_lines) {
    while (j < after_lines.size() && after_lines[j] != l) ++j;
    check(j < after_lines.size(), "a kept line was lost by a write");
    ++j;
  }
  if (all_exact) check(IniDocument::parse(after).to_text() == after, "stored text is not a fixed point");
}

// The home folder of the merge: $QUORIN_FUZZ_HOME, or a new temporary folder.
fs::path home() {
  static const fs::path dir = [] {
    std::string path;
    if (const char* given = std::getenv("QUORIN_FUZZ_HOME"); given && *given) {
      path = given;
    } else {
      path = (fs::exists("/dev/shm") ? std::string("/dev/shm") : fs::temp_directory_path().string()) +
             "/quorin-settings-fuzz-XXXXXX";
      check(::mkdtemp(path.data()) != nullptr, "cannot make a home folder");
    }
    ::setenv("HOME", path.c_str(), 1);
    return fs::path(path);
  }();
  return dir;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void check_merge(const std::string& text, FuzzedDataProvider& fdp) {
  const fs::path dir = home() / ".config" / "lumivex";
  const fs::path file = dir / "config.conf";
  std::error_code ec;
  fs::remove_all(home() / ".config", ec);
  fs::create_directories(dir);
  { std::ofstream(file, std::ios::binary) << text; }

  std::vector<std::string> words{"quorin"};
  const int n = fdp.ConsumeIntegralInRange(0, 8);
  for (int i = 0; i < n; ++i) {
    std::string w;
    switch (fdp.ConsumeIntegralInRange(0, 2)) {
      case 0: w = "--" + std::string(quorin::arg_info()[fdp.ConsumeIntegralInRange<std::size_t>(0, quorin::kArgCount - 1)].name); break;
      default: w = fdp.ConsumeRandomLengthString(24); break;
    }
    std::erase(w, '\0');  // a word of a command line ends at its first NUL
    if (w == "-h" || w == "--help" || w == "--h" || w == "--he" || w == "--hel") continue;
    words.push_back(std::move(w));
  }
  std::vector<const char*> argv;
  for (const std::string& w : words) argv.push_back(w.c_str());
  argv.push_back(nullptr);
  std::ostringstream out, err;
  quorin::ParseResult r = quorin::parse_and_merge(static_cast<int>(words.size()), argv.data(), out, err);
  const std::string now = read_file(file);
  const bool unused = text.size() > quorin::kMaxSettingsFileSize || text.find('\0') != std::string::npos;
  if (unused || !r.args) check(now == text, "a settings file was changed that must not be");
  for (char c : out.str() + err.str())
    check(c == '\n' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f), "a control byte in a message");
  if (r.args && !unused) {
    const IniDocument before = IniDocument::parse(text), after = IniDocument::parse(now);
    std::vector<std::string> a = kept_lines(after);
    std::size_t j = 0;
    for (const std::string& l : kept_lines(before)) {
      while (j < a.size() && a[j] != l) ++j;
      check(j < a.size(), "a kept line was lost by the merge");
      ++j;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider fdp(data, size);
  const bool merge = fdp.ConsumeBool();
  std::string text = fdp.ConsumeRandomLengthString(size);
  if (merge)
    check_merge(text, fdp);
  else
    check_document(text, fdp);
  return 0;
}
