#pragma once
// Text from outside the program (process names, device and file names, the
// settings file's values, the command line) made safe to show: whatever it
// holds, it cannot move a terminal's cursor, change its colours, retitle a
// window or turn a line around on screen.
#include <string>
#include <string_view>

namespace quorin {

// `text` with every byte that is not plain printable UTF-8 written as \xHH:
// control bytes (below 0x20, and 0x7f), bytes that are no valid UTF-8, the C1
// controls (U+0080 to U+009F), and the characters that reorder or break a line
// (U+200E, U+200F, U+2028 to U+202E, U+2066 to U+2069). Every other character,
// the letters of every language among them, is kept as it is.
std::string printable(std::string_view text);

}  // namespace quorin
