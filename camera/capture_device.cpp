#include "camera/capture_device.h"

#include <exception>

namespace quorin {

// OpenCV reports some back-end failures by throwing cv::Exception; a device that
// cannot be opened counts as not open, like one that reports failure.
OpenCvCaptureDevice::OpenCvCaptureDevice(int index, int api_preference) {
  try {
    capture_.open(index, api_preference);
  } catch (const cv::Exception&) {
    capture_.release();
  }
}

OpenCvCaptureDevice::OpenCvCaptureDevice(const std::string& path, int api_preference) {
  try {
    capture_.open(path, api_preference);
  } catch (const cv::Exception&) {
    capture_.release();
  }
}

bool OpenCvCaptureDevice::read(cv::Mat& frame) {
  try {
    return capture_.read(frame) && !frame.empty();
  } catch (const cv::Exception&) {
    return false;  // an unplugged camera ends the stream like a failed read
  }
}

}  // namespace quorin
