#pragma once
// Where the program's own files live: the data directory beside the binary
// (<dir of the executable>/../share/quorin), or the directory named by the
// environment variable QUORIN_DATA_DIR.
#include <string>

namespace quorin {

std::string data_dir();
// `relative_path` joined onto the data directory when it exists, otherwise onto
// the absolute path of the current working directory.
std::string resource_path(const std::string& relative_path);

inline constexpr const char* kFeedbackFontFile = "ubuntu-mono-latin-400-normal.woff";

}  // namespace quorin
