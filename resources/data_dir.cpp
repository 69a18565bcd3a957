/*
 * Finds the data directory afresh on each call, from the environment first and the running
 * executable's path second, and resolves resource names against it.
 */
#include "resources/data_dir.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace quorin {

namespace fs = std::filesystem;

std::string data_dir() {
  if (const char* env = std::getenv("QUORIN_DATA_DIR"); env && *env) return env;
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  // "/opt/q/bin/app" gives "/opt/q/share/quorin": one parent_path drops the file name, the other
  // the folder holding it.
  return (exe.parent_path().parent_path() / "share" / "quorin").lexically_normal().string();
}

std::string resource_path(const std::string& relative_path) {
  const std::string dir = data_dir();
  std::error_code ec;
  if (!dir.empty() && fs::is_directory(dir, ec)) return (fs::path(dir) / relative_path).string();
  return (fs::absolute(fs::current_path(ec)) / relative_path).string();
}

}  // namespace quorin
