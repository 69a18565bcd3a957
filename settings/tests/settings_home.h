#pragma once
// A temporary home folder for the length of one test (HOME points at it), and the
// settings file in it.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "settings/settings.h"
#include "testing/temp_dir.h"

namespace quorin::testing {

class SettingsHome : public TempHome {
 protected:
  std::filesystem::path dir() const { return home_ / ".config" / "lumivex"; }
  std::filesystem::path file() const { return dir() / "config.conf"; }

  // The settings file's content, or no value when it does not exist.
  std::optional<std::string> content() const {
    std::ifstream in(file(), std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void put(const std::string& text) const {
    std::filesystem::create_directories(dir());
    std::ofstream(file(), std::ios::binary) << text;
  }
  ino_t inode() const {
    struct stat st {};
    return ::stat(file().c_str(), &st) == 0 ? st.st_ino : 0;
  }
};

// Starts of the program with its settings in the temporary home: what the
// command line and the settings file give, and what the start printed.
class SettingsStart : public SettingsHome {
 protected:
  // One start of the program with these words after its name.
  quorin::ParseResult start(std::vector<std::string> words) {
    words.insert(words.begin(), "/usr/bin/quorin");
    std::vector<const char*> argv;
    for (const std::string& w : words) argv.push_back(w.c_str());
    argv.push_back(nullptr);
    out_.str("");
    err_.str("");
    return quorin::parse_and_merge(static_cast<int>(words.size()), argv.data(), out_, err_);
  }

  std::ostringstream out_, err_;
};

}  // namespace quorin::testing
