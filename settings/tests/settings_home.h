#pragma once
// A temporary home folder for the length of one test (HOME points at it), and the
// settings file in it.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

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

}  // namespace quorin::testing
