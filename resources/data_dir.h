#pragma once
// Where the program's own files live: the data directory beside the binary
// (<dir of the executable>/../share/quorin), or the directory named by the
// environment variable QUORIN_DATA_DIR. Shared by the face engine (its models)
// and the desktop (the feedback font, the tray icon, the udev rule).
#include <string>

namespace quorin {

// The data directory; empty when the executable's path cannot be read.
std::string data_dir();
// `relative_path` joined onto the data directory when it exists, otherwise onto
// the absolute path of the current working directory.
std::string resource_path(const std::string& relative_path);

}  // namespace quorin
