#include "camera/jpeg_decoder.h"

// libjpeg reports errors through longjmp: the functions that call it keep only
// plain values between setjmp and the library calls.
#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>
#include <time.h>

namespace quorin {

namespace {

struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  int warnings = 0;  // warnings of damaged data since they were last counted
};

void stop_on_error(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

// The warnings that mean the image data is damaged: its pixels are not all
// what the camera took. Others are not counted: many webcams pad every frame
// before its end marker ("extraneous bytes"), and an unknown JFIF version or
// colour transform code changes nothing.
bool damage_warning(int code) {
  switch (code) {
    case JWRN_ARITH_BAD_CODE:
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_JPEG_EOF:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
      return true;
    default:
      return false;
  }
}

// libjpeg's messages are counted, never printed: a damaged stream would write a
// line for every frame. Level -1 is a warning; the others trace.
void count_message(j_common_ptr cinfo, int msg_level) {
  if (msg_level >= 0) return;
  ++cinfo->err->num_warnings;
  if (damage_warning(cinfo->err->msg_code)) ++reinterpret_cast<ErrorManager*>(cinfo->err)->warnings;
}

void print_nothing(j_common_ptr) {}

// A progressive image may have any number of scans, each a pass over the whole
// image: one made of thousands of tiny scans takes seconds to decode. Encoders
// write about ten.
constexpr int kMaxScans = 64;

void limit_scans(j_common_ptr cinfo) {
  if (cinfo->is_decompressor &&
      reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans)
    stop_on_error(cinfo);
}

double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) * 1e-6;
}

// Rows and columns decoded beyond the region asked for on each side. The smooth
// chroma upsampling treats the first and last column of a cropped decode, and
// the rows next to a skip, as image edges; one pixel would do, an iMCU is safe.
constexpr int kMargin = 16;

}  // namespace

struct JpegDecoder::Lib {
  jpeg_decompress_struct cinfo{};
  ErrorManager err{};
  jpeg_progress_mgr progress{};
  bool created = false;
};

namespace {

bool create(jpeg_decompress_struct& cinfo, ErrorManager& err, jpeg_progress_mgr& progress) {
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = stop_on_error;
  err.pub.emit_message = count_message;
  err.pub.output_message = print_nothing;
  if (setjmp(err.jump) != 0) return false;
  jpeg_create_decompress(&cinfo);
  progress.progress_monitor = limit_scans;
  cinfo.progress = &progress;
  return true;
}

bool read_header(jpeg_decompress_struct& cinfo, ErrorManager& err, const std::uint8_t* data,
                 std::size_t size, int& width, int& height) {
  if (setjmp(err.jump) != 0) {
    jpeg_abort_decompress(&cinfo);
    return false;
  }
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xffff);
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
    jpeg_abort_decompress(&cinfo);
    return false;
  }
  width = static_cast<int>(cinfo.image_width);
  height = static_cast<int>(cinfo.image_height);
  bool ok = cinfo.num_components == 3 && cinfo.jpeg_color_space == JCS_YCbCr &&
            !cinfo.progressive_mode && cinfo.comps_in_scan == 3 && cinfo.image_width > 0 &&
            cinfo.image_height > 0 && cinfo.image_width <= 65500 && cinfo.image_height <= 65500;
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next)
    if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0)
      ok = false;
  jpeg_abort_decompress(&cinfo);
  jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0);
  return ok;
}

// Decodes image rows [top, bottom) and columns [left, right) (widened by libjpeg
// to whole iMCUs) to `out`, a row stride of `stride` bytes.
bool run_decode(jpeg_decompress_struct& cinfo, ErrorManager& err, const std::uint8_t* data,
                std::size_t size, bool rgb, int left, int right, int top, int bottom,
                std::uint8_t* out, std::size_t stride) {
  if (setjmp(err.jump) != 0) {
    jpeg_abort_decompress(&cinfo);
    return false;
  }
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
    jpeg_abort_decompress(&cinfo);
    return false;
  }
  cinfo.out_color_space = rgb ? JCS_EXT_RGB : JCS_EXT_BGR;
  jpeg_start_decompress(&cinfo);
  const JDIMENSION width = cinfo.output_width, height = cinfo.output_height;
  if (cinfo.output_components != 3 || width < static_cast<JDIMENSION>(right) ||
      height < static_cast<JDIMENSION>(bottom)) {
    jpeg_abort_decompress(&cinfo);
    return false;
  }
  JDIMENSION x = static_cast<JDIMENSION>(left);
  JDIMENSION w = static_cast<JDIMENSION>(right - left);
  const bool whole_rows = x == 0 && w == width;
  if (!whole_rows) jpeg_crop_scanline(&cinfo, &x, &w);
  // Skips whole iMCU rows from the top: a skip that starts and ends on an iMCU
  // boundary is the case libjpeg handles for every upsampling.
  const JDIMENSION imcu = static_cast<JDIMENSION>(cinfo.max_v_samp_factor * DCTSIZE);
  const JDIMENSION first = static_cast<JDIMENSION>(top) / imcu * imcu;
  if (first > 0) jpeg_skip_scanlines(&cinfo, first);
  JSAMPROW rows[16];
  while (cinfo.output_scanline < static_cast<JDIMENSION>(bottom)) {
    const JDIMENSION y = cinfo.output_scanline;
    const JDIMENSION n = std::min<JDIMENSION>(16, static_cast<JDIMENSION>(bottom) - y);
    for (JDIMENSION i = 0; i < n; ++i) rows[i] = out + (y + i) * stride + 3 * static_cast<std::size_t>(x);
    if (jpeg_read_scanlines(&cinfo, rows, n) == 0) break;
  }
  if (whole_rows && static_cast<JDIMENSION>(bottom) == height && first == 0) {
    jpeg_finish_decompress(&cinfo);
  } else {
    jpeg_abort_decompress(&cinfo);
  }
  return true;
}

// Reads every scan of the image through the entropy decoder, and nothing more.
bool read_all_scans(jpeg_decompress_struct& cinfo, ErrorManager& err, const std::uint8_t* data,
                    std::size_t size) {
  if (setjmp(err.jump) != 0) {
    jpeg_abort_decompress(&cinfo);
    return false;
  }
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
    jpeg_abort_decompress(&cinfo);
    return false;
  }
  if (jpeg_read_coefficients(&cinfo) == nullptr) {
    jpeg_abort_decompress(&cinfo);
    return false;
  }
  jpeg_finish_decompress(&cinfo);
  return true;
}

}  // namespace

JpegDecoder::JpegDecoder() : lib_(std::make_unique<Lib>()) {
  lib_->created = create(lib_->cinfo, lib_->err, lib_->progress);
}

JpegDecoder::~JpegDecoder() {
  if (lib_->created) jpeg_destroy_decompress(&lib_->cinfo);
}

bool JpegDecoder::open(const std::uint8_t* data, std::size_t size) {
  data_ = nullptr;
  size_ = 0;
  width_ = height_ = 0;
  header_size_ = {};
  damaged_ = false;
  if (!lib_->created || data == nullptr || size < 4 || size > ULONG_MAX) return false;
  int w = 0, h = 0;
  lib_->err.warnings = 0;
  const bool ours = read_header(lib_->cinfo, lib_->err, data, size, w, h);
  header_size_ = {w, h};
  damaged_ = lib_->err.warnings > 0;
  if (!ours) return false;
  data_ = data;
  size_ = size;
  width_ = w;
  height_ = h;
  return true;
}

bool JpegDecoder::decode(const cv::Rect& region, bool rgb, cv::Mat& out) {
  if (data_ == nullptr || out.cols != width_ || out.rows != height_ || out.type() != CV_8UC3)
    return false;
  const cv::Rect r = region & cv::Rect(0, 0, width_, height_);
  if (r.empty()) return true;
  const int left = std::max(0, r.x - kMargin), right = std::min(width_, r.x + r.width + kMargin);
  const int top = std::max(0, r.y - kMargin), bottom = std::min(height_, r.y + r.height + kMargin);
  const double t0 = thread_cpu_ms();
  lib_->err.warnings = 0;
  const bool ok = run_decode(lib_->cinfo, lib_->err, data_, size_, rgb, left, right, top, bottom,
                             out.data, out.step[0]);
  if (!ok || lib_->err.warnings > 0) damaged_ = true;
  decode_cpu_ms_ += thread_cpu_ms() - t0;
  return ok;
}

bool JpegDecoder::intact(const std::uint8_t* data, std::size_t size) {
  if (!lib_->created || data == nullptr || size < 4 || size > ULONG_MAX) return false;
  const double t0 = thread_cpu_ms();
  lib_->err.warnings = 0;
  const bool ok = read_all_scans(lib_->cinfo, lib_->err, data, size) && lib_->err.warnings == 0;
  decode_cpu_ms_ += thread_cpu_ms() - t0;
  return ok;
}

}  // namespace quorin
