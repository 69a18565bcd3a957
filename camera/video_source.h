#pragma once
// Frame sources: the webcam (V4L2) and video files. Each call of `next_frame`
// hands out one 8-bit three-channel frame, mirrored when the source flips, in
// BGR order unless RGB was asked for. A webcam that sends MJPG hands its JPEG
// data through, and its frames are decoded only where they are read (see
// CameraFrame); video files and cameras that send decoded frames are decoded
// whole by OpenCV.
//
// A webcam's JPEG frames are untrusted data: a bit error or a cut-off transfer
// damages one now and then. A frame whose header gives a size other than the
// camera's, or none a camera sends, is dropped before anything is allocated for
// it, and so is data that is no readable JPEG image; next_frame then reads the
// next frame. Dropped frames and frames found damaged where they were decoded
// are counted and reported by a line at most once a minute.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <opencv2/core.hpp>

#include "camera/camera_frame.h"
#include "camera/capture_device.h"
#include "camera/frame_faults.h"
#include "camera/jpeg_decoder.h"
#include "camera/preview_output.h"

namespace quorin {

class VideoSource {
 public:
  explicit VideoSource(bool flip = false);
  virtual ~VideoSource();
  VideoSource(const VideoSource&) = delete;
  VideoSource& operator=(const VideoSource&) = delete;

  // The next frame, or nothing at the end of the stream: no device, a device
  // that is not open, a failed read, or "q" typed into the preview window (the
  // frame read in that call is dropped). The frame stays valid until the next call.
  // A damaged JPEG frame that is dropped is followed by the next read.
  std::optional<CameraFrame> next_frame();
  // Whether the last end of the stream came from the "q" key (the user's
  // request) rather than from the device.
  bool quit_key_ended() const { return _quit_key; }
  // Releases the device and closes the preview window if it was made.
  void release();

  double fps() const;               // CAP_PROP_FPS
  int frame_count() const;          // CAP_PROP_FRAME_COUNT, truncated
  std::pair<double, double> image_size() const;  // width, height
  // The four characters of the capture's pixel format ("MJPG", "YUYV"); "" when
  // it reports none.
  std::string format() const;
  // Steps gain, brightness, contrast, gamma and backlight: brighter for
  // direction 1, darker for any other value.
  void gain(int direction);
  // Presents a frame in the preview window, making the window on first use.
  void show(const cv::Mat& frame, int width, int height);

  bool is_open() const { return _capture && _capture->is_opened(); }
  // Whether the capture hands out the camera's JPEG data, decoded here.
  bool decodes_jpeg() const { return _decoder != nullptr; }
  // CPU time spent decoding JPEG frames here so far, in milliseconds.
  double jpeg_decode_cpu_ms() const { return _decoder ? _decoder->decode_cpu_ms() : 0.0; }
  // The camera's damaged frames so far, the frame last handed out included.
  FrameFaults frame_faults() const;
  // Where the line about damaged frames goes (standard output by default) and
  // the clock in seconds that spaces those lines (a monotonic one by default).
  void set_fault_output(std::function<void(const std::string&)> output,
                        std::function<double()> clock = {});
  // Option webcamToRGB: hand frames out in RGB order.
  void set_to_rgb(bool to_rgb) { _to_rgb = to_rgb; }
  // The preview window `show` presents in and whose "q" key `next_frame` polls.
  void set_preview_output(std::shared_ptr<PreviewOutput> window) { _window = std::move(window); }
  // Closes the preview window if it was made (the preview was turned off); a
  // later show() makes it again.
  void close_preview();
  bool window_initialized() const { return _window_initialized; }

 protected:
  std::unique_ptr<CaptureDevice> _capture;
  bool _flip;
  bool _window_initialized = false;
  bool _to_rgb = false;
  std::shared_ptr<PreviewOutput> _window;
  bool _quit_key = false;

  // For an open MJPG camera: turns the capture's own decoding off, so that reads
  // hand out the JPEG data, which next_frame then decodes on demand. Nothing
  // changes when the camera sends another format or the capture cannot do it.
  void take_jpeg_data();
  // The camera's size is asked anew (a camera opened with other settings).
  void forget_camera_size() {
    _camera_size = {};
    _size_asked = false;
    _other_size = {};
    _other_frames = 0;
  }

 private:
  cv::Mat _raw;      // read buffer, reused from frame to frame
  std::unique_ptr<JpegDecoder> _decoder;  // set while the capture hands out JPEG data
  cv::Mat _decoded;  // where JPEG frames are decoded, reused from frame to frame

  enum class Jpeg { Own, Decoded, Dropped };
  Jpeg read_jpeg();
  bool camera_size(cv::Size header);
  cv::Size _camera_size;       // what the camera delivers; empty until known
  bool _size_asked = false;    // the device was asked for its size
  cv::Size _other_size;        // another size that the latest frames all had
  int _other_frames = 0;       // how many in a row
  bool _jpeg_out = false;      // the frame last handed out is the decoder's
  FrameFaults _faults;
  FrameFaultReport _fault_report;
  std::function<void(const std::string&)> _fault_output;
  std::function<double()> _fault_clock;
};

// The capture settings a webcam gets once when it is opened, in this order:
// size, gain 0, exposure of one frame period (V4L2 counts 100 µs units), MJPG,
// rate, aperture-priority auto exposure, focus. The results are not checked.
void apply_webcam_settings(CaptureDevice& device, int width, int height, int fps,
                           int absolute_focus);

class WebcamSource : public VideoSource {
 public:
  using DeviceOpener = std::function<std::unique_ptr<CaptureDevice>()>;

  // Opens camera `camera_id` through V4L2. A camera that does not open is no
  // error: the first frame request then reports the end of the stream. A frame
  // rate of 0 or less is refused with std::invalid_argument (the exposure is one
  // frame period).
  explicit WebcamSource(int camera_id = 0, int width = 1024, int height = 768, int fps = 30,
                        int autofocus = 0, int absolute_focus = 75, bool flip = true,
                        bool display = false);
  // The same on a device opened elsewhere.
  WebcamSource(std::unique_ptr<CaptureDevice> device, int width = 1024, int height = 768,
               int fps = 30, int autofocus = 0, int absolute_focus = 75, bool flip = true,
               bool display = false);
  // The same on the devices `open_device` opens, now and at each reopen().
  WebcamSource(DeviceOpener open_device, int width = 1024, int height = 768, int fps = 30,
               int autofocus = 0, int absolute_focus = 75, bool flip = true, bool display = false);

  // Lets go of the device, so that another program, or a later reopen, may
  // have it. The preview window stays.
  void close_device();
  // Opens the device anew with the same capture settings; whether it opened. A
  // source made on a device opened elsewhere cannot reopen it.
  bool reopen();
  // The capture settings of the next reopen(). A frame rate of 0 or less is
  // refused with std::invalid_argument.
  void set_capture(int width, int height, int fps);
  // The camera of the next reopen(): camera `camera_id` through V4L2 (a source
  // made on a device opened elsewhere keeps its device).
  void set_camera(int camera_id);

 private:
  DeviceOpener _open_device;
  int _width, _height, _fps, _absolute_focus;
  void open_and_set();
};

// Opens camera `camera_id` through V4L2: by its index, or by its node's path
// where the device folder is not /dev (see camera_device_dir).
std::unique_ptr<CaptureDevice> open_webcam_device(int camera_id);

// Frames of a video file, for the replay tool and tests.
class VideoFileSource : public VideoSource {
 public:
  explicit VideoFileSource(const std::string& path, bool flip = false);
};

}  // namespace quorin
