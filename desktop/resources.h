#pragma once
// The desktop's own files in the program's data directory.
#include "resources/data_dir.h"

namespace quorin {

inline constexpr const char* kFeedbackFontFile = "ubuntu-mono-latin-400-normal.woff";

}  // namespace quorin
