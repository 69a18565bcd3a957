#pragma once
// The camera's JPEG frames (V4L2 MJPG buffers) decoded with libjpeg, giving the
// same pixels as OpenCV's capture, which decodes each buffer with
// cv::imdecode(IMREAD_COLOR): the same library, its default (accurate integer)
// inverse DCT and smooth chroma upsampling, the standard Huffman tables where an
// MJPEG frame leaves them out. Unlike the capture it can decode a part of the
// frame: whole iMCU rows from the top through the rows asked for (the rows above
// still pass through the entropy decoder), and only the iMCU columns around the
// columns asked for. The part reaches a margin beyond the rectangle asked for,
// so that the edge rules of the chroma upsampling never touch it: its pixels are
// those of a whole-frame decode.
#include <cstddef>
#include <cstdint>
#include <memory>

#include <opencv2/core.hpp>

namespace quorin {

class JpegDecoder {
 public:
  JpegDecoder();
  ~JpegDecoder();
  JpegDecoder(const JpegDecoder&) = delete;
  JpegDecoder& operator=(const JpegDecoder&) = delete;

  // Reads the header of the `size` bytes at `data`, which must stay in place
  // until the next open. False when this decoder does not decode the image as
  // cv::imdecode does: data that is no JPEG or is damaged before its first scan,
  // an image other than three-component YCbCr, a progressive image, or one with
  // an Exif block (imdecode turns images by their Exif orientation).
  // libjpeg's warnings are counted here (see damaged), never printed.
  bool open(const std::uint8_t* data, std::size_t size);
  int width() const { return width_; }
  int height() const { return height_; }
  // The image size the last open read from the frame header, also when open
  // declined the image; 0 × 0 when no header could be read. Nothing has been
  // allocated for it: whoever decodes checks it first.
  cv::Size header_size() const { return header_size_; }
  // Whether the image open last read met damaged data so far: in its header, or
  // in any decode since (a libjpeg warning of corrupt entropy data, a premature
  // end or a missing restart marker, or an error). Only the parts decoded so
  // far are known.
  bool damaged() const { return damaged_; }

  // Decodes at least the pixels of `region` (image coordinates, not mirrored;
  // clipped to the image) into the same places of `out`, which must be a
  // width() × height() CV_8UC3 image; B, G, R per pixel, or R, G, B when `rgb`.
  // Other pixels of `out` may be written too. False when libjpeg stops with an
  // error; the pixels of the region are then unspecified.
  bool decode(const cv::Rect& region, bool rgb, cv::Mat& out);

  // Whether the whole image at `data` reads without damage (as for damaged) and
  // with at most 64 scans: every scan through the entropy decoder, no pixels
  // made. For images that are then decoded elsewhere (cv::imdecode prints
  // libjpeg's warnings, and has no limit of scans). Its memory is that of the
  // image's coefficients: check header_size first. The image open last stays
  // open.
  bool intact(const std::uint8_t* data, std::size_t size);

  // CPU time of the calling threads in decode, all calls together, in
  // milliseconds (for the benchmark).
  double decode_cpu_ms() const { return decode_cpu_ms_; }

 private:
  struct Lib;
  std::unique_ptr<Lib> lib_;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  int width_ = 0, height_ = 0;
  cv::Size header_size_;
  bool damaged_ = false;
  double decode_cpu_ms_ = 0;
};

}  // namespace quorin
