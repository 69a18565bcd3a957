#include "camera/video_source.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <limits>
#include <stdexcept>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "camera/camera_probe.h"

namespace quorin {

namespace {

// Step of each camera property per direction: brighten, darken. Gamma falls
// faster than it rises.
struct PropertyStep {
  int property;
  double brighten;
  double darken;
};
constexpr PropertyStep kGainSteps[] = {
    {cv::CAP_PROP_GAIN, 2, -2},      {cv::CAP_PROP_BRIGHTNESS, 1, -1},
    {cv::CAP_PROP_CONTRAST, 2, -2},  {cv::CAP_PROP_GAMMA, 1, -2},
    {cv::CAP_PROP_BACKLIGHT, 1, -1},
};

void check_fps(int fps) {
  if (fps <= 0) {
    throw std::invalid_argument("the camera frame rate (--fps) must be greater than 0, got " +
                                std::to_string(fps));
  }
}

// Frame sizes a camera sends: at most 8192 pixels a side and 36 million pixels
// (8K video is 7680 × 4320). Anything beyond is damage.
constexpr int kMaxSide = 8192;
constexpr long long kMaxPixels = 36'000'000;

bool plausible(cv::Size size) {
  return size.width > 0 && size.height > 0 && size.width <= kMaxSide && size.height <= kMaxSide &&
         static_cast<long long>(size.width) * size.height <= kMaxPixels;
}

// A camera that changes its size for good (or reported a wrong one) is believed
// after a second of frames that all have the same new size; damage never gives
// the same wrong size twice in a row.
constexpr int kSizeChangeFrames = 30;

double monotonic_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

VideoSource::VideoSource(bool flip) : _flip(flip) {}

VideoSource::~VideoSource() { release(); }

std::optional<CameraFrame> VideoSource::next_frame() {
  // The damage of the frame last handed out is known as far as it was decoded.
  if (_jpeg_out && _decoder->damaged()) ++_faults.damaged;
  _jpeg_out = false;
  _quit_key = false;
  for (;;) {
    if (!_capture || !_capture->is_opened()) return std::nullopt;
    if (!_capture->read(_raw)) return std::nullopt;
    if (_raw.empty() && !_decoder) return std::nullopt;
    // Keys reach the program only through the preview window; without one there
    // is nothing to poll. The frame just read is dropped.
    if (_window && _window->take_quit_key()) {
      _quit_key = true;
      return std::nullopt;
    }
    if (!_decoder || !(_raw.empty() || (_raw.rows == 1 && _raw.type() == CV_8UC1))) break;

    const Jpeg jpeg = read_jpeg();
    if (jpeg == Jpeg::Dropped) ++_faults.dropped;
    const FrameFaults totals = frame_faults();
    if (totals.dropped > 0 || totals.damaged > 0) {
      const double now = _fault_clock ? _fault_clock() : monotonic_seconds();
      if (auto line = _fault_report.update(totals, now)) {
        if (_fault_output) {
          _fault_output(*line);
        } else {
          std::cout << *line << std::endl;
        }
      }
    }
    if (jpeg == Jpeg::Own) return CameraFrame(*_decoder, _decoded, _flip, _to_rgb);
    if (jpeg == Jpeg::Decoded) break;
  }

  // Every frame handed out owns its pixels: the read buffer is reused.
  cv::Mat frame;
  if (_flip) {
    cv::flip(_raw, frame, 1);
    if (_to_rgb) cv::cvtColor(frame, frame, cv::COLOR_BGR2RGB);
  } else if (_to_rgb) {
    cv::cvtColor(_raw, frame, cv::COLOR_BGR2RGB);
  } else {
    frame = _raw.clone();
  }
  return CameraFrame(std::move(frame));
}

// The JPEG frame in _raw: opened for the own decoder, decoded into _raw by
// OpenCV, or dropped. Nothing is allocated for an image before its header's size
// has proved to be the camera's.
VideoSource::Jpeg VideoSource::read_jpeg() {
  if (_raw.empty()) return Jpeg::Dropped;
  const std::uint8_t* data = _raw.data;
  const std::size_t size = _raw.total();
  const bool ours = _decoder->open(data, size);
  if (!camera_size(_decoder->header_size())) return Jpeg::Dropped;
  if (ours) {
    _jpeg_out = true;
    return Jpeg::Own;
  }
  // What the own decoder does not take is decoded as the capture decodes it,
  // once libjpeg has read all of it without a warning: OpenCV would print the
  // warnings, and a frame it cannot decode must not end the stream.
  if (!_decoder->intact(data, size)) return Jpeg::Dropped;
  cv::Mat decoded;
  try {
    decoded = cv::imdecode(_raw, cv::IMREAD_COLOR);
  } catch (const std::exception&) {
    return Jpeg::Dropped;
  }
  if (decoded.empty()) return Jpeg::Dropped;
  _raw = decoded;
  return Jpeg::Decoded;
}

// Whether a frame header's size is the size the camera delivers: the size the
// device reports, or else that of its first frame with a plausible size.
bool VideoSource::camera_size(cv::Size header) {
  if (!plausible(header)) return false;
  if (!_size_asked) {
    _size_asked = true;
    const double w = _capture->get(cv::CAP_PROP_FRAME_WIDTH);
    const double h = _capture->get(cv::CAP_PROP_FRAME_HEIGHT);
    if (w >= 1 && w <= kMaxSide && h >= 1 && h <= kMaxSide) {
      const cv::Size reported(static_cast<int>(w), static_cast<int>(h));
      if (plausible(reported)) _camera_size = reported;
    }
  }
  if (_camera_size.empty()) _camera_size = header;
  if (header == _camera_size) {
    _other_frames = 0;
    return true;
  }
  if (header != _other_size) {
    _other_size = header;
    _other_frames = 0;
  }
  if (++_other_frames < kSizeChangeFrames) return false;
  _camera_size = header;
  _other_frames = 0;
  return true;
}

FrameFaults VideoSource::frame_faults() const {
  FrameFaults f = _faults;
  if (_jpeg_out && _decoder->damaged()) ++f.damaged;
  return f;
}

void VideoSource::set_fault_output(std::function<void(const std::string&)> output,
                                   std::function<double()> clock) {
  _fault_output = std::move(output);
  _fault_clock = std::move(clock);
}

void VideoSource::take_jpeg_data() {
  _decoder.reset();
  if (!_capture || !_capture->is_opened()) return;
  const double fourcc = _capture->get(cv::CAP_PROP_FOURCC);
  if (fourcc != cv::VideoWriter::fourcc('M', 'J', 'P', 'G') &&
      fourcc != cv::VideoWriter::fourcc('J', 'P', 'E', 'G'))
    return;
  if (!_capture->set(cv::CAP_PROP_CONVERT_RGB, 0)) return;
  _decoder = std::make_unique<JpegDecoder>();
}

void VideoSource::close_preview() {
  if (_window_initialized && _window) _window->close();
  _window_initialized = false;
}

void VideoSource::release() {
  if (_capture) _capture->release();
  if (_window_initialized) {
    if (_window) _window->close();
    _window_initialized = false;
  }
}

double VideoSource::fps() const { return _capture ? _capture->get(cv::CAP_PROP_FPS) : 0.0; }

int VideoSource::frame_count() const {
  if (!_capture) return 0;
  const double n = _capture->get(cv::CAP_PROP_FRAME_COUNT);
  // Back ends report -1 or garbage for streams without a known length; only a
  // value an int can hold is converted.
  if (!(n > static_cast<double>(std::numeric_limits<int>::min()) - 1.0 &&
        n < static_cast<double>(std::numeric_limits<int>::max()) + 1.0)) {
    return 0;
  }
  return static_cast<int>(n);
}

std::pair<double, double> VideoSource::image_size() const {
  if (!_capture) return {0.0, 0.0};
  return {_capture->get(cv::CAP_PROP_FRAME_WIDTH), _capture->get(cv::CAP_PROP_FRAME_HEIGHT)};
}

std::string VideoSource::format() const {
  if (!_capture) return "";
  const double v = _capture->get(cv::CAP_PROP_FOURCC);
  if (!(v >= 1.0 && v < 4294967296.0)) return "";
  const auto code = static_cast<unsigned long>(v);
  std::string out;
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>((code >> (8 * i)) & 0xff);
    if (c >= 0x20 && c < 0x7f) out += c;
  }
  return out;
}

void VideoSource::gain(int direction) {
  if (!_capture) return;
  for (const PropertyStep& s : kGainSteps) {
    const double value = _capture->get(s.property);
    _capture->set(s.property, value + (direction == 1 ? s.brighten : s.darken));
  }
}

void VideoSource::show(const cv::Mat& frame, int width, int height) {
  if (!_window) return;
  _window->show(frame, width, height);  // makes the window on first use
  _window_initialized = true;
}

void apply_webcam_settings(CaptureDevice& device, int width, int height, int fps,
                           int absolute_focus) {
  check_fps(fps);
  device.set(cv::CAP_PROP_FRAME_WIDTH, width);
  device.set(cv::CAP_PROP_FRAME_HEIGHT, height);
  device.set(cv::CAP_PROP_GAIN, 0);
  device.set(cv::CAP_PROP_EXPOSURE, 1.0 / (fps / 10000.0));
  device.set(cv::CAP_PROP_FOURCC, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'));
  device.set(cv::CAP_PROP_FPS, fps);
  device.set(cv::CAP_PROP_AUTO_EXPOSURE, 3);
  device.set(cv::CAP_PROP_FOCUS, absolute_focus / 255.0);
}

std::unique_ptr<CaptureDevice> open_webcam_device(int camera_id) {
  const std::string dir = camera_device_dir();
  if (dir == "/dev") return std::make_unique<OpenCvCaptureDevice>(camera_id, cv::CAP_V4L2);
  return std::make_unique<OpenCvCaptureDevice>(camera_device_path(camera_id, dir), cv::CAP_V4L2);
}

WebcamSource::WebcamSource(int camera_id, int width, int height, int fps, int autofocus,
                           int absolute_focus, bool flip, bool display)
    : WebcamSource(DeviceOpener([camera_id] { return open_webcam_device(camera_id); }), width,
                   height, fps, autofocus, absolute_focus, flip, display) {}

WebcamSource::WebcamSource(std::unique_ptr<CaptureDevice> device, int width, int height, int fps,
                           int autofocus, int absolute_focus, bool flip, bool display)
    : VideoSource(flip), _width(width), _height(height), _fps(fps), _absolute_focus(absolute_focus) {
  check_fps(fps);
  _capture = std::move(device);
  if (_capture) apply_webcam_settings(*_capture, width, height, fps, absolute_focus);
  take_jpeg_data();
  (void)autofocus;
  (void)display;
}

WebcamSource::WebcamSource(DeviceOpener open_device, int width, int height, int fps, int autofocus,
                           int absolute_focus, bool flip, bool display)
    : VideoSource(flip),
      _open_device(std::move(open_device)),
      _width(width),
      _height(height),
      _fps(fps),
      _absolute_focus(absolute_focus) {
  check_fps(fps);  // before the device is touched
  open_and_set();
  (void)autofocus;
  (void)display;
}

void WebcamSource::open_and_set() {
  _capture = _open_device ? _open_device() : nullptr;
  // A device that did not open ignores the settings; they are applied anyway.
  if (_capture) apply_webcam_settings(*_capture, _width, _height, _fps, _absolute_focus);
  take_jpeg_data();
}

void WebcamSource::close_device() {
  if (_capture) _capture->release();
}

bool WebcamSource::reopen() {
  if (!_open_device) return false;
  close_device();
  _capture.reset();
  open_and_set();
  return is_open();
}

void WebcamSource::set_camera(int camera_id) {
  if (_open_device) _open_device = [camera_id] { return open_webcam_device(camera_id); };
  forget_camera_size();
}

void WebcamSource::set_capture(int width, int height, int fps) {
  check_fps(fps);
  _width = width;
  _height = height;
  _fps = fps;
  forget_camera_size();
}

VideoFileSource::VideoFileSource(const std::string& path, bool flip) : VideoSource(flip) {
  // Only an existing regular file is handed to OpenCV: given anything else, its
  // back ends take seconds to give up (or read a device or an image sequence).
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return;
  _capture = std::make_unique<OpenCvCaptureDevice>(path, cv::CAP_ANY);
}

}  // namespace quorin
