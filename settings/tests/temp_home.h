/*
 * Gives each test a fresh directory as HOME and puts the earlier value back afterwards. SetUp
 * creates the directory and redirects the variable; put, content and inode then act on one
 * settings file beneath it.
 */
#pragma once
// A temporary home folder for the length of one test: HOME points at it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace quorin::testing {

class TempHome : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so the string must be writable and holds the
    // real path afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "quorin-home-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    home_ = pattern;
    // An unset HOME stays no value, distinct from an empty one, so TearDown can tell restoring
    // from unsetting.
    if (const char* old = std::getenv("HOME")) old_home_ = old;
    ::setenv("HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    if (old_home_)
      ::setenv("HOME", old_home_->c_str(), 1);
    else
      ::unsetenv("HOME");
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }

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
    // A missing file gives 0; a changed number shows the file was replaced, not rewritten in
    // place.
    return ::stat(file().c_str(), &st) == 0 ? st.st_ino : 0;
  }

  std::filesystem::path home_;
  std::optional<std::string> old_home_;
};

}  // namespace quorin::testing
