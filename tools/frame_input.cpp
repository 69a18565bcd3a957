#include "tools/frame_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>
#include <cctype>
#include <cstdio>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "tools/sha256.h"

namespace quorin::tools {

bool is_image_path(const std::string& path) {
  const auto dot = path.rfind('.');
  if (dot == std::string::npos) return false;
  // The cut is at the last dot of the whole path, so "shots.png/a" yields "png/a" and does not
  // match.
  std::string ext = path.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const char* e : {"png", "jpg", "jpeg", "bmp", "ppm", "pgm", "pnm", "tif", "tiff", "webp"})
    if (ext == e) return true;
  return false;
}

std::optional<std::string> input_problem(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::string(std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return std::string("is a folder, not a file");
  // O_NONBLOCK lets the open of a named pipe without a writer return at once instead of waiting.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::string(std::strerror(errno));
  ::close(fd);
  return std::nullopt;
}

void report_failed_writes() { ::signal(SIGPIPE, SIG_IGN); }

int output_status(const char* prog, int status, int write_errno) {
  // Cleared so that a reason left by an earlier call is not blamed on this flush.
  errno = 0;
  const bool flush_failed = std::fflush(stdout) != 0;
  const int err = write_errno ? write_errno : errno;
  std::cout.flush();
  if (!(write_errno || flush_failed || std::ferror(stdout) || std::cout.fail())) return status;
  std::fprintf(stderr, "%s: cannot write standard output%s%s\n", prog, err ? ": " : "",
               err ? std::strerror(err) : "");
  return status != 0 ? status : 1;
}

FrameInput::FrameInput(std::vector<std::string> paths) : paths_(std::move(paths)) {
  if (paths_.empty()) throw std::runtime_error("no input given");
  for (const std::string& p : paths_)
    if (const auto problem = input_problem(p)) throw std::runtime_error(p + ": " + *problem);
  if (paths_.size() == 1 && !is_image_path(paths_[0])) {
    video_ = true;
    if (!cap_.open(paths_[0], cv::CAP_FFMPEG) && !cap_.open(paths_[0]))
      throw std::runtime_error(paths_[0] + ": not a video that can be decoded");
  }
}

bool FrameInput::next(cv::Mat& rgb, std::string& name) {
  if (video_) {
    if (!cap_.read(bgr_) || bgr_.empty()) return false;
    char buf[32];
    std::snprintf(buf, sizeof buf, "frame_%06d.png", frame_++);
    name = buf;
  } else {
    if (next_path_ >= paths_.size()) return false;
    // The index moves on before decoding, so a caller that catches the throw below can continue
    // with the next path.
    name = paths_[next_path_++];
    bgr_ = cv::imread(name, cv::IMREAD_COLOR);
    if (bgr_.empty()) throw std::runtime_error(name + ": not an image that can be decoded");
  }
  cv::cvtColor(bgr_, rgb, cv::COLOR_BGR2RGB);
  if (!rgb.isContinuous()) rgb = rgb.clone();
  return true;
}

std::string rgb_sha256(const cv::Mat& rgb) {
  Sha256 h;
  for (int y = 0; y < rgb.rows; ++y) h.update(rgb.ptr(y), static_cast<std::size_t>(rgb.cols) * 3);
  return h.hex();
}

std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace quorin::tools
