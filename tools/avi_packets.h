#pragma once
// The video packets of an AVI file as they are stored: for an MJPEG AVI, one
// JPEG image per frame, the way a V4L2 camera hands out its MJPG buffers.
#include <cstdint>
#include <string>
#include <vector>

namespace quorin::tools {

// The payloads of the first video stream's chunks ("00dc" or "00db") of every
// "movi" list, in file order, including the extension segments of large files.
// Empty chunks (dropped frames) are skipped. Throws std::runtime_error when the
// file cannot be read or is no AVI.
std::vector<std::vector<std::uint8_t>> read_avi_video_packets(const std::string& path);

}  // namespace quorin::tools
