#pragma once
// Temporary folders for tests: a private folder removed with everything in it
// when the object goes, and a fixture whose HOME is such a folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace quorin::testing {

class TempDir {
 public:
  // A new folder "<system temp>/quorin-<tag>-XXXXXX"; throws std::runtime_error
  // when it cannot be made.
  explicit TempDir(const std::string& tag = "test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// The text of a file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// A test whose HOME is a fresh folder for its whole length (restored after).
class TempHome : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::filesystem::path home_;

 private:
  std::optional<TempDir> dir_;
  std::optional<std::string> old_home_;
};

}  // namespace quorin::testing
