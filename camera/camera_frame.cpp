/*
 * Gives access to a frame that is either a finished image or JPEG data decoded piece by piece into
 * a borrowed buffer. Requests arrive in frame coordinates, stored() turns them into buffer
 * coordinates, and decoded_ remembers the one rectangle that is already filled.
 */
#include "camera/camera_frame.h"

#include "camera/jpeg_decoder.h"

namespace quorin {

// The size is read before the move because width_ and height_ are declared, and so initialised,
// ahead of image_.
CameraFrame::CameraFrame(cv::Mat image)
    : width_(image.cols), height_(image.rows), image_(std::move(image)) {}

CameraFrame::CameraFrame(JpegDecoder& decoder, cv::Mat& buffer, bool flip, bool rgb)
    : width_(decoder.width()),
      height_(decoder.height()),
      decoder_(&decoder),
      buffer_(&buffer),
      flip_(flip),
      rgb_(rgb),
      damaged_(decoder.damaged()) {
  // create keeps the allocation when size and type already fit, so older pixels can remain; only
  // decoded_ tells which ones belong to this frame.
  buffer.create(height_, width_, CV_8UC3);
}

cv::Rect CameraFrame::stored(const cv::Rect& rect) const {
  const cv::Rect r = rect & cv::Rect(0, 0, width_, height_);
  if (!flip_ || r.empty()) return r;
  // In a frame 640 wide, x 100 with width 50 lands at 640 - 100 - 50 = 490.
  return {width_ - r.x - r.width, r.y, r.width, r.height};
}

void CameraFrame::require(const cv::Rect& rect) {
  if (!decoder_) return;  // decoded whole
  const cv::Rect want = stored(rect);
  if (want.empty() || (want & decoded_) == want) return;
  // One decode covers both what is there and what is wanted; later requests in
  // a frame (a second inference on a moved region) are rare.
  const cv::Rect target = decoded_.empty() ? want : (decoded_ | want);
  if (!decoder_->decode(target, rgb_, *buffer_)) {
    (*buffer_)(target).setTo(cv::Scalar::all(0));
    damaged_ = true;
  }
  if (decoder_->damaged()) damaged_ = true;
  // Set after a failed decode too, so the blackened area is not tried again for this frame.
  decoded_ = target;
}

double CameraFrame::decoded_share() const {
  if (!decoder_) return 1.0;
  if (empty()) return 0.0;
  return static_cast<double>(decoded_.area()) / (static_cast<double>(width_) * height_);
}

CameraFrame::Pixels CameraFrame::pixels() const {
  const cv::Mat& m = decoder_ ? *buffer_ : image_;
  return {m.data, width_, height_, m.step[0], decoder_ != nullptr && flip_};
}

cv::Mat CameraFrame::copy(const cv::Rect& rect) {
  const cv::Rect r = rect & cv::Rect(0, 0, width_, height_);
  if (!decoder_) return image_(r).clone();
  require(r);
  cv::Mat out;
  if (flip_) {
    cv::flip((*buffer_)(stored(r)), out, 1);
  } else {
    out = (*buffer_)(r).clone();
  }
  return out;
}

cv::Mat& CameraFrame::image() {
  // Made once and then kept, so what a caller draws on the image is still there at the next call.
  if (decoder_ && image_.empty()) {
    require_all();
    if (flip_) {
      cv::flip(*buffer_, image_, 1);
    } else {
      image_ = buffer_->clone();
    }
  }
  return image_;
}

}  // namespace quorin
