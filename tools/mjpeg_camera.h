#pragma once
// A V4L2 camera in MJPG mode as OpenCV's capture presents it, playing the JPEG
// packets of a recording: for the camera-path benchmark and the tests that
// compare the camera's decoding paths.
#include <cstdint>
#include <map>
#include <vector>

#include <opencv2/core.hpp>

#include "camera/capture_device.h"

namespace quorin::tools {

// CPU time of the calling thread, of the whole process (all its threads), and a
// monotonic wall clock, in milliseconds.
double thread_cpu_ms();
double process_cpu_ms();
double wall_ms();

// With RGB conversion on (the capture's default) every read decodes the packet
// with cv::imdecode(IMREAD_COLOR) into the capture's own image and hands out a
// copy of it; with conversion off (CAP_PROP_CONVERT_RGB 0) a read hands out the
// JPEG bytes as one row. The camera keeps its size and rate; it reports MJPG.
class MjpegCamera final : public CaptureDevice {
 public:
  // `packets` must outlive the camera; they are played `repeat` times. Paced
  // frames arrive at `fps`, the first when it is first read.
  MjpegCamera(const std::vector<std::vector<std::uint8_t>>& packets, int width, int height,
              double fps = 30.0, bool paced = false, int repeat = 1);

  bool is_opened() const override { return opened_; }
  bool read(cv::Mat& frame) override;
  double get(int property) const override;
  bool set(int property, double value) override;
  void release() override { opened_ = false; }

  bool decoded_only = false;     // the capture refuses to hand out JPEG data
  double decode_ms = 0;          // thread CPU time of the capture's decoding, all frames
  std::vector<double> arrivals;  // wall time each frame read arrived, ms
  long long late = 0;            // paced frames read after their time

 private:
  const std::vector<std::vector<std::uint8_t>>& packets_;
  double fps_;
  bool paced_;
  int repeat_;
  bool opened_ = true;
  std::size_t next_ = 0;
  double start_ms_ = -1;
  std::map<int, double> properties_;
  cv::Mat decoded_;
};

}  // namespace quorin::tools
