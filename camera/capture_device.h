#pragma once
// The device behind a frame source: a camera or a video file opened through
// OpenCV, or a stand-in that tests script. Property numbers are OpenCV's
// `cv::CAP_PROP_*` values.
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

namespace quorin {

class CaptureDevice {
 public:
  virtual ~CaptureDevice() = default;
  virtual bool is_opened() const = 0;
  // Blocks until the next frame; false when none could be read.
  virtual bool read(cv::Mat& frame) = 0;
  virtual double get(int property) const = 0;
  virtual bool set(int property, double value) = 0;
  virtual void release() = 0;
};

// A `cv::VideoCapture` on a device index or a file.
class OpenCvCaptureDevice : public CaptureDevice {
 public:
  OpenCvCaptureDevice(int index, int api_preference);
  OpenCvCaptureDevice(const std::string& path, int api_preference);

  bool is_opened() const override { return capture_.isOpened(); }
  bool read(cv::Mat& frame) override;
  double get(int property) const override { return capture_.get(property); }
  bool set(int property, double value) override { return capture_.set(property, value); }
  void release() override { capture_.release(); }

 private:
  cv::VideoCapture capture_;
};

}  // namespace quorin
