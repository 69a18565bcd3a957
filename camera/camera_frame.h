#pragma once
// One camera frame as the processing loop reads it: 8-bit samples, three
// channels, mirrored when its source flips, in B, G, R order unless R, G, B was
// asked for. Either decoded whole when it is handed out (video files, cameras
// that send decoded frames), or the camera's JPEG data decoded on demand: only
// the parts its readers ask for, into a buffer that is not mirrored in memory
// (the readers fold the mirroring into their own reads) and already in the
// frame's colour order. Both give the same pixel values.
//
// A frame borrows its source's decoding buffer: it stays valid until the
// source's next next_frame call.
#include <cstddef>
#include <cstdint>

#include <opencv2/core.hpp>

namespace quorin {

class JpegDecoder;

class CameraFrame {
 public:
  CameraFrame() = default;
  // A frame decoded whole: `image` is already mirrored and in its colour order.
  explicit CameraFrame(cv::Mat image);
  // The JPEG frame that `decoder` has open, decoded on demand into `buffer`
  // (kept at the image's size); mirrored when `flip`, R, G, B when `rgb`.
  CameraFrame(JpegDecoder& decoder, cv::Mat& buffer, bool flip, bool rgb);

  int width() const { return width_; }
  int height() const { return height_; }
  bool empty() const { return width_ <= 0 || height_ <= 0; }

  // Makes the pixels of `rect` (frame coordinates, clipped to the frame) readable.
  void require(const cv::Rect& rect);
  void require_all() { require(cv::Rect(0, 0, width_, height_)); }

  // The frame's pixels as they lie in memory. When `mirrored`, pixel (x, y) of the
  // frame is stored at column width - 1 - x. Only required pixels are meaningful.
  struct Pixels {
    const std::uint8_t* data = nullptr;
    int width = 0, height = 0;
    std::size_t stride = 0;
    bool mirrored = false;
  };
  Pixels pixels() const;

  // A copy of `rect` (clipped to the frame) as the frame shows it; requires it first.
  cv::Mat copy(const cv::Rect& rect);
  // The whole frame as one image, decoded and mirrored on first use (the preview
  // draws on it).
  cv::Mat& image();

  // Whether damaged data has been met in what was decoded so far: corrupt data
  // that libjpeg decoded as well as it could (a premature end, a bad code), or
  // a part that could not be decoded at all, whose pixels are black.
  bool damaged() const { return damaged_; }
  // The share of the frame's pixels decoded so far: 1 for a frame decoded whole.
  double decoded_share() const;

 private:
  cv::Rect stored(const cv::Rect& rect) const;  // frame rectangle -> buffer rectangle

  int width_ = 0, height_ = 0;
  cv::Mat image_;  // the whole frame: given, or made by image()
  JpegDecoder* decoder_ = nullptr;
  cv::Mat* buffer_ = nullptr;
  bool flip_ = false, rgb_ = false, damaged_ = false;
  cv::Rect decoded_;  // buffer rectangle holding decoded pixels
};

}  // namespace quorin
