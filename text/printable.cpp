#include "text/printable.h"

#include <cstdint>
#include <cstdio>

namespace quorin {

namespace {

void escape(std::string& out, std::string_view bytes) {
  for (const char ch : bytes) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(ch));
    out += buf;
  }
}

// The length of the valid UTF-8 sequence at the start of `s` and its code
// point, or 0 when it starts with none.
std::size_t utf8_sequence(std::string_view s, std::uint32_t& cp) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(0);
  std::size_t n = 0;
  if (c >= 0xc2 && c <= 0xdf) {
    n = 2, cp = c & 0x1f;
  } else if (c >= 0xe0 && c <= 0xef) {
    n = 3, cp = c & 0x0f;
  } else if (c >= 0xf0 && c <= 0xf4) {
    n = 4, cp = c & 0x07;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (b(i) & 0x3f);
  }
  // Overlong forms, surrogates and values above U+10FFFF are no valid UTF-8.
  if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
    return 0;
  return n;
}

bool shown_as_is(std::uint32_t cp) {
  if (cp >= 0x80 && cp <= 0x9f) return false;                       // C1 controls
  if (cp == 0x200e || cp == 0x200f) return false;                   // direction marks
  if (cp >= 0x2028 && cp <= 0x202e) return false;                   // line breaks, embeddings, overrides
  if (cp >= 0x2066 && cp <= 0x2069) return false;                   // isolates
  return true;
}

}  // namespace

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto c = static_cast<unsigned char>(text.front());
    if (c >= 0x20 && c < 0x7f) {
      out += text.front();
      text.remove_prefix(1);
      continue;
    }
    std::uint32_t cp = 0;
    const std::size_t n = c >= 0x80 ? utf8_sequence(text, cp) : 0;
    if (n == 0) {
      escape(out, text.substr(0, 1));
      text.remove_prefix(1);
      continue;
    }
    if (shown_as_is(cp))
      out += text.substr(0, n);
    else
      escape(out, text.substr(0, n));
    text.remove_prefix(n);
  }
  return out;
}

}  // namespace quorin
