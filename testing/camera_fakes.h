#pragma once
// Stand-ins for the capture device and the preview window, shared by the camera
// and processing-loop tests.
#include <deque>
#include <map>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "camera/capture_device.h"
#include "camera/preview_output.h"

namespace quorin::testing {

// A capture device that hands out scripted frames and remembers every property
// read and write, in order.
class FakeCaptureDevice : public CaptureDevice {
 public:
  struct Call {
    char op;  // 'g' get, 's' set
    int property;
    double value;
    bool operator==(const Call&) const = default;
  };

  bool opened = true;
  std::deque<cv::Mat> frames;         // read() pops one; empty means a failed read
  std::map<int, double> properties;   // values that get() returns (0 when absent)
  std::vector<Call>* log = nullptr;   // where calls go; survives the device
  int reads = 0;
  bool* released = nullptr;

  bool is_opened() const override { return opened; }
  bool read(cv::Mat& frame) override {
    ++reads;
    if (frames.empty()) return false;
    frame = frames.front();
    frames.pop_front();
    return true;
  }
  double get(int property) const override {
    auto it = properties.find(property);
    const double v = it == properties.end() ? 0.0 : it->second;
    if (log) log->push_back({'g', property, v});
    return v;
  }
  bool set(int property, double value) override {
    properties[property] = value;
    if (log) log->push_back({'s', property, value});
    return true;
  }
  void release() override {
    opened = false;
    if (released) *released = true;
  }
};

// A preview window that counts its calls and reports scripted "q" keys.
class FakePreviewOutput : public PreviewOutput {
 public:
  std::deque<bool> quit_keys;  // take_quit_key pops one; false when empty
  int shows = 0, closes = 0;
  void show(const cv::Mat&, int, int) override { ++shows; }
  bool take_quit_key() override {
    if (quit_keys.empty()) return false;
    const bool q = quit_keys.front();
    quit_keys.pop_front();
    return q;
  }
  void close() override { ++closes; }
};

}  // namespace quorin::testing
