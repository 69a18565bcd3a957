// What outside text looks like once it may be shown.
#include <gtest/gtest.h>

#include <string>

#include "text/printable.h"

namespace quorin {
namespace {

TEST(Printable, KeepsTextAndEscapesWhatCouldSteerAScreen) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"videocall", "videocall"},
      {"Kamera ä ß 日本 😀", "Kamera ä ß 日本 😀"},
      {"a\tb\nc\rd", "a\\x09b\\x0ac\\x0dd"},
      {"\x1b]0;owned\x07\x1b[2J", "\\x1b]0;owned\\x07\\x1b[2J"},
      {"x\x7fy", "x\\x7fy"},
      {"\xc2\x9b" "31m", "\\xc2\\x9b31m"},         // CSI as a C1 control in UTF-8
      {"\x9b" "31m", "\\x9b31m"},                   // the raw C1 byte
      {"\xc3", "\\xc3"},                           // cut short
      {"\xc0\xaf", "\\xc0\\xaf"},                   // overlong '/'
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},          // a surrogate
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // above U+10FFFF
      {"evil\xe2\x80\xaegnp.exe", "evil\\xe2\\x80\\xaegnp.exe"},  // right-to-left override
      {"a\xe2\x80\xa8" "b", "a\\xe2\\x80\\xa8b"},   // line separator
      {"a\xe2\x80\x8f" "b", "a\\xe2\\x80\\x8fb"},   // right-to-left mark
      {"a\xe2\x81\xa7" "b", "a\\xe2\\x81\\xa7b"},   // right-to-left isolate
      {std::string("nul\0byte", 8), "nul\\x00byte"},
  };
  for (const Case& c : cases) EXPECT_EQ(printable(c.in), c.out) << c.out;
}

}  // namespace
}  // namespace quorin
