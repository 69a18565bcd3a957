#include "tools/mjpeg_camera.h"

#include <time.h>

#include <chrono>
#include <thread>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

namespace quorin::tools {

double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) * 1e-6;
}

double process_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) * 1e-6;
}

double wall_ms() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

MjpegCamera::MjpegCamera(const std::vector<std::vector<std::uint8_t>>& packets, int width,
                         int height, double fps, bool paced, int repeat)
    : packets_(packets), fps_(fps), paced_(paced), repeat_(repeat) {
  properties_[cv::CAP_PROP_FRAME_WIDTH] = width;
  properties_[cv::CAP_PROP_FRAME_HEIGHT] = height;
  properties_[cv::CAP_PROP_FPS] = fps;
  properties_[cv::CAP_PROP_FOURCC] = cv::VideoWriter::fourcc('M', 'J', 'P', 'G');
  properties_[cv::CAP_PROP_CONVERT_RGB] = 1;
}

bool MjpegCamera::read(cv::Mat& frame) {
  const std::size_t n = packets_.size() * static_cast<std::size_t>(repeat_);
  if (!opened_ || next_ >= n) return false;
  if (start_ms_ < 0) start_ms_ = wall_ms();
  // A frame arrives at its time in the recording, or when the reader asks for it
  // if the reader is late (the driver's queue is not modelled: a late frame's
  // waiting is not counted, and the frame is counted as late).
  double arrival = wall_ms();
  if (paced_) {
    const double due = start_ms_ + 1000.0 * static_cast<double>(next_) / fps_;
    if (due > arrival) {
      std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(due - arrival));
      arrival = due;
    } else {
      ++late;
    }
  }
  arrivals.push_back(arrival);
  const std::vector<std::uint8_t>& p = packets_[next_++ % packets_.size()];
  const cv::Mat packet(1, static_cast<int>(p.size()), CV_8UC1, const_cast<std::uint8_t*>(p.data()));
  if (properties_[cv::CAP_PROP_CONVERT_RGB] != 0) {
    const double t0 = thread_cpu_ms();
    cv::imdecode(packet, cv::IMREAD_COLOR, &decoded_);
    decode_ms += thread_cpu_ms() - t0;
    if (decoded_.empty()) return false;
    decoded_.copyTo(frame);
  } else {
    packet.copyTo(frame);
  }
  return true;
}

double MjpegCamera::get(int property) const {
  const auto it = properties_.find(property);
  return it == properties_.end() ? 0.0 : it->second;
}

bool MjpegCamera::set(int property, double value) {
  if (property == cv::CAP_PROP_FRAME_WIDTH || property == cv::CAP_PROP_FRAME_HEIGHT ||
      property == cv::CAP_PROP_FPS || property == cv::CAP_PROP_FOURCC)
    return false;  // the recording's size, rate and format stay
  if (property == cv::CAP_PROP_CONVERT_RGB && decoded_only) return false;
  properties_[property] = value;
  return true;
}

}  // namespace quorin::tools
