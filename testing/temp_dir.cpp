/*
 * Makes scratch folders for tests and points HOME at one; SetUp saves the old value for TearDown
 * to put back.
 */
#include "testing/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace quorin::testing {

namespace fs = std::filesystem;

TempDir::TempDir(const std::string& tag) {
  std::string pattern = (fs::temp_directory_path() / ("quorin-" + tag + "-XXXXXX")).string();
  // mkdtemp overwrites the X's in place, so pattern holds the real name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a folder like " + pattern);
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void TempHome::SetUp() {
  dir_.emplace("home");
  home_ = dir_->path();
  // Copied before setenv, which may invalidate the pointer; an unset HOME leaves old_home_ empty,
  // so TearDown unsets it.
  if (const char* old = std::getenv("HOME")) old_home_ = old;
  ::setenv("HOME", home_.c_str(), 1);
}

void TempHome::TearDown() {
  if (old_home_)
    ::setenv("HOME", old_home_->c_str(), 1);
  else
    ::unsetenv("HOME");
  dir_.reset();
}

}  // namespace quorin::testing
