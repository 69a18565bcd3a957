#pragma once
// Frames for the command-line tools: still images or the frames of one video,
// decoded with OpenCV and handed out as RGB (R, G, B per pixel, rows packed).
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>
#include <optional>
#include <string>
#include <vector>

#include "facemesh/face_mesh.h"

namespace quorin::tools {

// True when the path names a still image (by its extension).
bool is_image_path(const std::string& path);

class FrameInput {
 public:
  // Images are read one after another; a single non-image path is read as a
  // video. Throws std::runtime_error when a file cannot be opened or an image
  // cannot be decoded; the message names the file and the reason.
  explicit FrameInput(std::vector<std::string> paths);
  // The next frame as RGB, or false at the end. `name` is the image's path or
  // "frame_NNNNNN.png" for a video frame.
  bool next(cv::Mat& rgb, std::string& name);
  bool is_video() const { return video_; }

 private:
  std::vector<std::string> paths_;
  std::size_t next_path_ = 0;
  bool video_ = false;
  int frame_ = 0;
  cv::VideoCapture cap_;
  cv::Mat bgr_;
};

inline facemesh::ImageView view_of(const cv::Mat& rgb) {
  return {rgb.data, rgb.cols, rgb.rows, rgb.step[0]};
}

// SHA-256 of the RGB bytes, row by row.
std::string rgb_sha256(const cv::Mat& rgb);

// A JSON string literal for `s`.
std::string json_string(const std::string& s);

// Why `path` cannot serve as an input file ("no such file or directory", "is a
// folder, not a file", "Permission denied", ...), or no value when it can be
// opened for reading.
std::optional<std::string> input_problem(const std::string& path);

// Makes a write to a closed pipe fail (EPIPE) rather than end the program
// without a word; the programs check their writes.
void report_failed_writes();

// `status`, or 1 after one line on standard error ("PROG: cannot write standard
// output: REASON") when anything written to standard output (through stdio or
// std::cout) failed. `write_errno` is the error of a write already seen to fail.
int output_status(const char* prog, int status, int write_errno = 0);

}  // namespace quorin::tools
