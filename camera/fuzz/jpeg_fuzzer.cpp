// libFuzzer target: arbitrary bytes as a frame from an MJPG webcam. They go
// through the JPEG decoder directly (header, decodes of several regions in both
// colour orders) and through the webcam source (size checks, the own decoder or
// OpenCV's, the frame's on-demand decoding). A camera of the frame's own size
// takes small frames, so their pixels are decoded; larger ones meet a camera of
// another size and must be dropped. Anything but a clean return (a crash, a
// sanitizer report, an exception, a huge allocation) is a finding.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "camera/camera_frame.h"
#include "camera/capture_device.h"
#include "camera/jpeg_decoder.h"
#include "camera/video_source.h"

namespace {

// An MJPG camera of a given size that hands out one buffer.
class OneFrameCamera final : public quorin::CaptureDevice {
 public:
  OneFrameCamera(const std::uint8_t* data, std::size_t size, cv::Size frame)
      : data_(data, data + size), frame_(frame) {}
  bool is_opened() const override { return true; }
  bool read(cv::Mat& out) override {
    if (done_) return false;
    done_ = true;
    out = data_.empty() ? cv::Mat() : cv::Mat(data_, true).reshape(1, 1);
    return true;
  }
  double get(int property) const override {
    if (property == cv::CAP_PROP_FOURCC) return cv::VideoWriter::fourcc('M', 'J', 'P', 'G');
    if (property == cv::CAP_PROP_FRAME_WIDTH) return frame_.width;
    if (property == cv::CAP_PROP_FRAME_HEIGHT) return frame_.height;
    return 0;
  }
  bool set(int, double) override { return true; }
  void release() override {}

 private:
  std::vector<std::uint8_t> data_;
  cv::Size frame_;
  bool done_ = false;
};

constexpr int kSmallPixels = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quorin::JpegDecoder decoder;
  const bool opened = decoder.open(data, size);
  const cv::Size header = decoder.header_size();
  const bool small = header.width > 0 && header.height > 0 &&
                     static_cast<long long>(header.width) * header.height <= kSmallPixels;
  if (opened && small) {
    cv::Mat out(decoder.height(), decoder.width(), CV_8UC3);
    const int w = decoder.width(), h = decoder.height();
    const cv::Rect regions[] = {{0, 0, w, h}, {w / 3, h / 3, w / 3 + 1, h / 4 + 1}, {0, h - 1, w, 1},
                                {w - 1, 0, 1, h}, {w / 2, h / 2, 1, 1}};
    bool rgb = false;
    for (const cv::Rect& r : regions) {
      decoder.decode(r, rgb, out);
      rgb = !rgb;
    }
  }

  const cv::Size camera = small ? header : cv::Size(640, 480);
  quorin::WebcamSource source(std::make_unique<OneFrameCamera>(data, size, camera), camera.width,
                              camera.height);
  source.set_fault_output([](const std::string&) {});
  if (auto frame = source.next_frame()) {
    frame->require({frame->width() / 4, frame->height() / 4, frame->width() / 2, frame->height() / 2});
    frame->copy({0, 0, 8, 8});
    frame->image();
  }
  return 0;
}
