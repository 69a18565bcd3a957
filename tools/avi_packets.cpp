#include "tools/avi_packets.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace quorin::tools {

namespace {

std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

bool is(const std::uint8_t* p, const char* fourcc) { return std::memcmp(p, fourcc, 4) == 0; }

// Walks the chunks of [begin, end); descends into LIST chunks, and collects the
// video chunks found inside a "movi" list.
void walk(const std::vector<std::uint8_t>& file, std::size_t begin, std::size_t end, bool in_movi,
          std::vector<std::vector<std::uint8_t>>& out) {
  std::size_t pos = begin;
  while (pos + 8 <= end) {
    const std::uint8_t* head = file.data() + pos;
    const std::size_t size = le32(head + 4);
    const std::size_t body = pos + 8;
    // A chunk that claims more than the file holds is cut off (a truncated recording).
    const std::size_t body_end = size <= end - body ? body + size : end;
    if (is(head, "LIST") && body_end - body >= 4) {
      const bool movi = is(file.data() + body, "movi");
      walk(file, body + 4, body_end, in_movi || movi, out);
    } else if (in_movi && head[0] == '0' && head[1] == '0' &&
               ((head[2] == 'd' && head[3] == 'c') || (head[2] == 'd' && head[3] == 'b'))) {
      if (body_end > body) out.emplace_back(file.begin() + body, file.begin() + body_end);
    }
    pos = body_end + (size & 1);  // chunks are padded to an even length
  }
}

}  // namespace

std::vector<std::vector<std::uint8_t>> read_avi_video_packets(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in),
                                       std::istreambuf_iterator<char>()};
  if (file.size() < 12 || !is(file.data(), "RIFF") || !is(file.data() + 8, "AVI "))
    throw std::runtime_error(path + " is not an AVI file");
  std::vector<std::vector<std::uint8_t>> out;
  // The file is a sequence of RIFF segments: "AVI " first, "AVIX" extensions after it.
  std::size_t pos = 0;
  while (pos + 12 <= file.size() && is(file.data() + pos, "RIFF")) {
    const std::size_t size = le32(file.data() + pos + 4);
    const std::size_t end = size <= file.size() - pos - 8 ? pos + 8 + size : file.size();
    walk(file, pos + 12, end, false, out);
    pos = end + (size & 1);
  }
  return out;
}

}  // namespace quorin::tools
