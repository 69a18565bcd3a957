// The camera's own JPEG decoding: whole and partial decodes give OpenCV's pixels,
// frames fold the mirror and the colour order into their readers, and a webcam
// that sends MJPG hands its JPEG data through.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "camera/camera_frame.h"
#include "camera/frame_faults.h"
#include "camera/jpeg_decoder.h"
#include "camera/video_source.h"
#include "testing/camera_fakes.h"

namespace quorin {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A picture with smooth colour gradients, edges and noise, so that every chroma
// sample and every block differ.
cv::Mat test_picture(int width, int height, unsigned seed) {
  // The standard fixes the numbers std::mt19937 draws, so a seed gives the same picture on every
  // platform.
  std::mt19937 rng(seed);
  cv::Mat m(height, width, CV_8UC3);
  // The & 0xff makes the gradients jump: at y = 0 and without noise, blue climbs to 255 at x = 51
  // and restarts at 4 for x = 52. The braces evaluate left to right, so the three noise draws
  // always go to blue, green and red in that order.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      m.at<cv::Vec3b>(y, x) = {static_cast<std::uint8_t>((x * 5 + y + rng() % 40) & 0xff),
                               static_cast<std::uint8_t>((y * 3 + (x / 7) * 40 + rng() % 40) & 0xff),
                               static_cast<std::uint8_t>(((x ^ y) * 2 + rng() % 40) & 0xff)};
  return m;
}

// The tests fill this by position, so the order of the fields matters: {2, 2, true} is
// progressive, {1, 1, false, true} is grey, and {2, 2, false, false, 1} sets restart_rows.
struct EncodeOptions {
  int h_samp = 2, v_samp = 2;  // luma sampling factors: 2x2 is 4:2:0, 2x1 4:2:2, 1x1 4:4:4
  bool progressive = false;
  bool grey = false;
  // Counted in rows of coded blocks, 16 pixels high for 4:2:0; 0 writes no restart markers.
  int restart_rows = 0;
};

// Encodes a BGR picture with libjpeg at quality 90.
Bytes encode(const cv::Mat& bgr, const EncodeOptions& o) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  // The error manager must be in place before jpeg_create_compress, which may already report
  // through it. The standard one ends the process on a fatal error, so no return codes are checked
  // below.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // A null buffer with size 0 makes libjpeg allocate the output itself. Both variables hold their
  // final values only after jpeg_finish_compress.
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = static_cast<JDIMENSION>(bgr.cols);
  c.image_height = static_cast<JDIMENSION>(bgr.rows);
  c.input_components = 3;
  c.in_color_space = JCS_EXT_BGR;
  // The defaults depend on the input colour space, so in_color_space has to be set first.
  jpeg_set_defaults(&c);
  // Choosing a colour space resets the sampling factors, so this must come before they are set
  // below.
  if (o.grey) jpeg_set_colorspace(&c, JCS_GRAYSCALE);
  jpeg_set_quality(&c, 90, TRUE);
  c.comp_info[0].h_samp_factor = o.h_samp;
  c.comp_info[0].v_samp_factor = o.v_samp;
  c.restart_in_rows = o.restart_rows;
  // The scan script depends on the number of components, so it is built after a possible switch to
  // grey.
  if (o.progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    // The row type of libjpeg is not const, but compression only reads the row. Each call advances
    // next_scanline, which ends the loop.
    JSAMPROW row = const_cast<JSAMPROW>(bgr.ptr(static_cast<int>(c.next_scanline)));
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  // Destroying the compressor does not free the memory destination's buffer: it is copied here and
  // then released with free, as libjpeg got it from malloc.
  Bytes out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

// The JPEG without its Huffman tables, as MJPEG cameras send frames.
Bytes without_huffman_tables(const Bytes& jpeg) {
  // The start marker is two bytes with no length field, so it is copied apart from the segment
  // walk.
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  std::size_t pos = 2;
  while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF) {
    const int marker = jpeg[pos + 1];
    // The length is big-endian and counts its own two bytes but not the marker's. Bytes 0x00 0x1F
    // give 31, so that segment takes 33 bytes and pos moves on by 2 + 31.
    const std::size_t length = (std::size_t{jpeg[pos + 2]} << 8) | jpeg[pos + 3];
    if (marker == 0xDA) break;  // the scan and everything after it is kept
    if (marker != 0xC4) out.insert(out.end(), jpeg.begin() + pos, jpeg.begin() + pos + 2 + length);
    pos += 2 + length;
  }
  // Entropy-coded data has no segment lengths to walk by, so everything from the scan header on is
  // copied as it stands.
  out.insert(out.end(), jpeg.begin() + pos, jpeg.end());
  return out;
}

// The JPEG with an Exif block that turns it upside down.
Bytes with_exif_orientation(const Bytes& jpeg) {
  // The length 0x22 is 34: 2 bytes for itself, 6 for the Exif name with its zeros, 8 for the TIFF
  // header, 2 for the entry count, 12 for the entry and 4 closing zeros. It must change with the
  // block's contents.
  const std::uint8_t app1[] = {0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0, 0,
                               'M', 'M', 0, 42, 0, 0, 0, 8,  // TIFF header, first IFD at 8
                               0, 1,                         // one entry
                               0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 3, 0, 0,  // orientation 3
                               0, 0, 0, 0};
  // The start marker has to stay first, so the block goes in right behind it.
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  out.insert(out.end(), std::begin(app1), std::end(app1));
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

// The reference for the tests here. The matrix only wraps the bytes, so they must outlive the
// call. IMREAD_COLOR gives three BGR channels even for a grey JPEG and applies the Exif
// orientation; data that cannot be decoded gives an empty matrix.
cv::Mat opencv_decode(const Bytes& jpeg) {
  return cv::imdecode(cv::Mat(1, static_cast<int>(jpeg.size()), CV_8UC1,
                              const_cast<std::uint8_t*>(jpeg.data())),
                      cv::IMREAD_COLOR);
}

// Every pixel of `rect` is the same in both images.
::testing::AssertionResult same_pixels(const cv::Mat& a, const cv::Mat& b, const cv::Rect& rect) {
  // The rectangle is applied to both images at the same place and must lie inside both, or OpenCV
  // throws.
  cv::Mat diff;
  cv::absdiff(a(rect), b(rect), diff);
  // countNonZero takes one channel only, hence the reshape. The count is therefore of samples, up
  // to three for each pixel.
  const int n = cv::countNonZero(diff.reshape(1));
  if (n == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << n << " samples differ in " << rect;
}

// One decoder serves all 48 regions in both colour orders, 96 decodes for each case, so a decode
// must also leave the decoder ready for a region above or below the last one.
TEST(JpegDecoderTest, WholeAndPartialDecodesGiveOpenCvsPixels) {
  struct Case {
    const char* name;
    int width, height;
    EncodeOptions options;
  };
  // Odd sizes leave partial blocks at the right and bottom edges.
  for (const Case& c : {Case{"4:2:0", 200, 150, {2, 2}}, Case{"4:2:2", 203, 141, {2, 1}},
                        Case{"4:4:4", 97, 61, {1, 1}}, Case{"restart markers", 160, 120, {2, 2, false, false, 1}}}) {
    const cv::Mat picture = test_picture(c.width, c.height, 3);
    const Bytes jpeg = encode(picture, c.options);
    const cv::Mat want = opencv_decode(jpeg);
    ASSERT_FALSE(want.empty());
    cv::Mat want_rgb;
    cv::cvtColor(want, want_rgb, cv::COLOR_BGR2RGB);

    JpegDecoder decoder;
    ASSERT_TRUE(decoder.open(jpeg.data(), jpeg.size())) << c.name;
    EXPECT_EQ(decoder.width(), c.width);
    EXPECT_EQ(decoder.height(), c.height);
    const int w = c.width, h = c.height;
    std::mt19937 rng(5);
    // The fixed regions take the whole picture, two opposite corners, the last column and row, an
    // inner part, a pixel away from block borders and a narrow full-height strip.
    std::vector<cv::Rect> regions = {{0, 0, w, h},         {0, 0, 1, 1},        {w - 1, h - 1, 1, 1},
                                     {w - 1, 0, 1, h},      {0, h - 1, w, 1},    {w / 3, h / 3, w / 4, h / 5},
                                     {17, 33, 1, 1},        {w / 2, 0, 3, h}};
    for (int i = 0; i < 40; ++i) {
      // The size is drawn from what is left beyond the corner, so a region is never empty and
      // never leaves the picture: at x = w - 1 the width can only be 1.
      const int x = static_cast<int>(rng() % w), y = static_cast<int>(rng() % h);
      regions.emplace_back(x, y, 1 + static_cast<int>(rng() % (w - x)), 1 + static_cast<int>(rng() % (h - y)));
    }
    for (const cv::Rect& r : regions)
      for (bool rgb : {false, true}) {
        // The output has the size of the whole picture and a region lands at its own coordinates,
        // which lets same_pixels use one rectangle for both images.
        cv::Mat out(h, w, CV_8UC3, cv::Scalar(7, 77, 177));  // what is not decoded shows
        ASSERT_TRUE(decoder.decode(r, rgb, out));
        EXPECT_TRUE(same_pixels(rgb ? want_rgb : want, out, r)) << c.name << (rgb ? " RGB" : " BGR");
      }
  }
}

// The encoder uses the standard Huffman tables by default, so a decoder that supplies them can
// recover the picture after they are cut out.
TEST(JpegDecoderTest, FramesWithoutHuffmanTablesUseTheStandardOnes) {
  const Bytes jpeg = without_huffman_tables(encode(test_picture(64, 48, 9), {}));
  const cv::Mat want = opencv_decode(jpeg);
  ASSERT_FALSE(want.empty());
  JpegDecoder decoder;
  ASSERT_TRUE(decoder.open(jpeg.data(), jpeg.size()));
  cv::Mat out(48, 64, CV_8UC3);
  ASSERT_TRUE(decoder.decode({0, 0, 64, 48}, false, out));
  EXPECT_TRUE(same_pixels(want, out, {0, 0, 64, 48}));
}

// Each refused input must fail in open, and decode must then fail too instead of using a
// half-opened state. The progressive, grey and Exif pictures are valid JPEGs, which the webcam
// tests below expect to arrive through OpenCV.
TEST(JpegDecoderTest, LeavesToOpenCvWhatItDoesNotDecodeTheSameWay) {
  const cv::Mat picture = test_picture(48, 32, 1);
  const Bytes baseline = encode(picture, {});
  const Bytes not_jpeg(200, 0x42);
  // Forty bytes end within the headers, before any scan data.
  const Bytes truncated(baseline.begin(), baseline.begin() + 40);
  for (const Bytes& bytes : {not_jpeg, truncated, encode(picture, {2, 2, true}),
                             encode(picture, {1, 1, false, true}), with_exif_orientation(baseline)}) {
    JpegDecoder decoder;
    EXPECT_FALSE(decoder.open(bytes.data(), bytes.size()));
    // This has the right size for the picture, so only the failed open can be the cause of the
    // refusal.
    cv::Mat out(32, 48, CV_8UC3);
    EXPECT_FALSE(decoder.decode({0, 0, 48, 32}, false, out));
  }
  JpegDecoder decoder;
  EXPECT_TRUE(decoder.open(baseline.data(), baseline.size()));
  // Here the decoder is open and the region fits both sizes; the output is refused because it is
  // not 48 by 32.
  cv::Mat wrong_size(10, 10, CV_8UC3);
  EXPECT_FALSE(decoder.decode({0, 0, 10, 10}, false, wrong_size));
}

// What the capture would hand out, mirrored and in the colour order asked for.
cv::Mat reference_frame(const Bytes& jpeg, bool flip, bool rgb) {
  // An Exif rotation is already applied by the decode, so the mirror comes after it. Flip code 1
  // mirrors left to right: column x moves to width - 1 - x.
  cv::Mat m = opencv_decode(jpeg);
  if (flip) cv::flip(m, m, 1);
  if (rgb) cv::cvtColor(m, m, cv::COLOR_BGR2RGB);
  return m;
}

TEST(CameraFrameTest, JpegFramesReadAsTheMirroredColourOrderedFrame) {
  const int w = 160, h = 96;
  const Bytes jpeg = encode(test_picture(w, h, 4), {2, 1});
  for (bool flip : {false, true})
    for (bool rgb : {false, true}) {
      const cv::Mat want = reference_frame(jpeg, flip, rgb);
      JpegDecoder decoder;
      ASSERT_TRUE(decoder.open(jpeg.data(), jpeg.size()));
      // The decoder and the buffer are declared before the frame, so they are destroyed after it.
      cv::Mat buffer;
      CameraFrame frame(decoder, buffer, flip, rgb);
      EXPECT_EQ(frame.width(), w);
      EXPECT_EQ(frame.height(), h);

      // A part read through the pixels, with the mirror folded into the read.
      const cv::Rect part(3, 50, 40, 20);
      // A part has to be required before it is read through pixels(). Its coordinates are those of
      // the mirrored frame, not of the stored one.
      frame.require(part);
      const CameraFrame::Pixels px = frame.pixels();
      EXPECT_EQ(px.mirrored, flip);
      for (int y = part.y; y < part.y + part.height; ++y)
        for (int x = part.x; x < part.x + part.width; ++x) {
          // With the mirror on, columns 3 to 42 of the part are stored at 156 down to 117. Rows
          // stay where they are, and the colours are already in the order asked for.
          const int stored = px.mirrored ? w - 1 - x : x;
          const std::uint8_t* p = px.data + y * px.stride + 3 * stored;
          ASSERT_EQ(cv::Vec3b(p[0], p[1], p[2]), want.at<cv::Vec3b>(y, x))
              << "flip " << flip << " rgb " << rgb << " at " << x << "," << y;
        }
      // A copy of another part, decoded on demand, and then the whole frame.
      const cv::Rect eye(w - 12, 7, 12, 9);
      // No require comes before this, so copy has to decode the region itself. It touches the
      // right edge, which is stored at columns 11 down to 0 when mirrored.
      const cv::Mat crop = frame.copy(eye);
      EXPECT_TRUE(same_pixels(crop, want(eye), {0, 0, eye.width, eye.height}));
      // Unlike pixels(), image() has the mirror already applied, so it is compared without turning
      // columns round.
      EXPECT_TRUE(same_pixels(frame.image(), want, {0, 0, w, h}));
      EXPECT_FALSE(frame.damaged());
    }
}

// A frame built from a finished image needs no decoding: pixels() and image() point at the same
// memory and no mirror is left to the reader. The clone keeps the reference apart from the frame's
// own pixels.
TEST(CameraFrameTest, DecodedFramesAreReadAsTheyAre) {
  const cv::Mat image = test_picture(20, 10, 2);
  CameraFrame frame(image.clone());
  frame.require({0, 0, 5, 5});
  EXPECT_FALSE(frame.pixels().mirrored);
  EXPECT_EQ(frame.pixels().data, frame.image().data);
  EXPECT_TRUE(same_pixels(frame.copy({2, 3, 4, 5}), image({2, 3, 4, 5}), {0, 0, 4, 5}));
}

using testing::FakeCaptureDevice;

// A webcam in MJPG mode that hands out its JPEG data once asked to.
std::unique_ptr<FakeCaptureDevice> mjpg_camera(const std::vector<Bytes>& packets) {
  auto dev = std::make_unique<FakeCaptureDevice>();
  // The bytes are copied, so the packets may go away afterwards. The reshape turns the column made
  // from a vector into a single row of bytes.
  for (const Bytes& p : packets) dev->frames.push_back(cv::Mat(p, true).reshape(1, 1));
  return dev;
}

TEST(WebcamJpegTest, AnMjpgCameraHandsItsJpegDataThroughAndFramesMatchTheCapture) {
  const Bytes jpeg = encode(test_picture(120, 80, 6), {2, 2});
  for (bool rgb : {false, true}) {
    WebcamSource source(mjpg_camera({jpeg}), 120, 80);
    source.set_to_rgb(rgb);
    // Without this check the test could pass on the decoded path and say nothing about JPEG data.
    ASSERT_TRUE(source.decodes_jpeg());
    auto frame = source.next_frame();
    ASSERT_TRUE(frame.has_value());
    // The pixels stay as stored and the mirror is left to the reader, while image() below must
    // come out mirrored.
    EXPECT_TRUE(frame->pixels().mirrored);
    EXPECT_TRUE(same_pixels(frame->image(), reference_frame(jpeg, true, rgb), {0, 0, 120, 80}));
  }
}

TEST(WebcamJpegTest, OtherFormatsAndCapturesThatKeepDecodingTakeTheDecodedPath) {
  // Passes on YUYV whatever format is asked for, so the source must go by what the device took and
  // not by its own request.
  struct YuyvCamera : FakeCaptureDevice {
    bool set(int property, double value) override {
      if (property == cv::CAP_PROP_FOURCC) value = cv::VideoWriter::fourcc('Y', 'U', 'Y', 'V');
      return FakeCaptureDevice::set(property, value);
    }
  };
  // Takes the MJPG format but will not stop decoding, so the source has to expect finished
  // pictures from it.
  struct RefusingCamera : FakeCaptureDevice {
    bool set(int property, double value) override {
      if (property == cv::CAP_PROP_CONVERT_RGB) return false;
      return FakeCaptureDevice::set(property, value);
    }
  };
  auto yuyv_device = std::make_unique<YuyvCamera>();
  // The source takes over the device, so this pointer is valid only as long as the source lives.
  FakeCaptureDevice* yuyv_camera = yuyv_device.get();
  WebcamSource yuyv(std::move(yuyv_device));
  EXPECT_FALSE(yuyv.decodes_jpeg());
  // The request to stop converting must not even be tried on a camera that is not in MJPG mode.
  EXPECT_EQ(yuyv_camera->properties.count(cv::CAP_PROP_CONVERT_RGB), 0u);

  auto refusing_device = std::make_unique<RefusingCamera>();
  const cv::Mat picture = test_picture(8, 4, 1);
  refusing_device->frames.push_back(picture.clone());
  WebcamSource refusing(std::move(refusing_device), 8, 4);
  EXPECT_FALSE(refusing.decodes_jpeg());
  auto frame = refusing.next_frame();
  ASSERT_TRUE(frame.has_value());
  cv::Mat want;
  cv::flip(picture, want, 1);
  EXPECT_TRUE(same_pixels(frame->image(), want, {0, 0, 8, 4}));
}

// The Exif picture is one that JpegDecoder refuses, so it tests the way round through OpenCV; its
// half turn keeps the size at 64 by 48. The garbage fails on both ways.
TEST(WebcamJpegTest, DataOnlyOpenCvDecodesGoesThroughOpenCvAndUndecodableDataIsDropped) {
  const cv::Mat picture = test_picture(64, 48, 8);
  const Bytes exif = with_exif_orientation(encode(picture, {}));
  const Bytes garbage(300, 0x42);
  WebcamSource source(mjpg_camera({exif, garbage, exif}), 64, 48);
  source.set_fault_output([](const std::string&) {});
  auto first = source.next_frame();
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(same_pixels(first->image(), reference_frame(exif, true, false), {0, 0, 64, 48}));
  // The garbage is dropped and the next frame handed out in its place.
  auto second = source.next_frame();
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(same_pixels(second->image(), reference_frame(exif, true, false), {0, 0, 64, 48}));
  EXPECT_EQ(source.frame_faults().dropped, 1);
  // Three packets gave two frames and one drop, so the next read finds the end of the stream.
  EXPECT_FALSE(source.next_frame().has_value());
}

// The JPEG cut off halfway through its scan data.
Bytes cut_in_scan(const Bytes& jpeg) {
  // Walks the segments as without_huffman_tables does, stopping at the first scan header. It
  // expects a well-formed JPEG that has a scan.
  std::size_t pos = 2;
  while (pos + 4 <= jpeg.size() && jpeg[pos + 1] != 0xDA)
    pos += 2 + ((std::size_t{jpeg[pos + 2]} << 8) | jpeg[pos + 3]);
  // The first byte after the scan header. With 1000 bytes and a scan at 600, the result keeps 800.
  // In a progressive JPEG the later scans count as part of the rest.
  const std::size_t scan = pos + 2 + ((std::size_t{jpeg[pos + 2]} << 8) | jpeg[pos + 3]);
  return Bytes(jpeg.begin(), jpeg.begin() + static_cast<long>(scan + (jpeg.size() - scan) / 2));
}

// Parts are decoded only when required, so damage shows up late: the source hands the cut frame
// out as good, and its counter rises when a reader reaches the cut.
TEST(WebcamJpegTest, DamagedDataIsMarkedWhereItIsDecodedAndLibjpegPrintsNothing) {
  const int w = 160, h = 128;
  // With the default 4:2:0 a row of blocks is 16 pixels high, so the picture has 8 such rows and
  // the first require below needs just the top one.
  const Bytes whole = encode(test_picture(w, h, 2), {});
  const Bytes cut = cut_in_scan(whole);
  ::testing::internal::CaptureStderr();
  WebcamSource source(mjpg_camera({cut, whole}), w, h);
  source.set_fault_output([](const std::string&) {});
  auto frame = source.next_frame();
  ASSERT_TRUE(frame.has_value());
  // The top rows lie before the cut: whole, and no damage is seen yet.
  frame->require({0, 0, w, 16});
  EXPECT_FALSE(frame->damaged());
  EXPECT_EQ(source.frame_faults().damaged, 0);
  frame->require_all();
  EXPECT_TRUE(frame->damaged());
  EXPECT_EQ(source.frame_faults().damaged, 1);
  // Damage belongs to one frame: the next one starts clean and leaves the source's count at 1.
  auto next = source.next_frame();
  ASSERT_TRUE(next.has_value());
  next->require_all();
  EXPECT_FALSE(next->damaged());
  EXPECT_EQ(source.frame_faults().damaged, 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// Grey and progressive data goes to OpenCV, which decodes a frame as a whole. A cut one is
// therefore dropped before it is handed out and never counted as damaged.
TEST(WebcamJpegTest, FramesForOpenCvAreDecodedOnlyWhenLibjpegReadsThemWithoutComplaint) {
  const cv::Mat picture = test_picture(96, 64, 3);
  const Bytes grey = encode(picture, {1, 1, false, true});
  const Bytes progressive = encode(picture, {2, 2, true});
  ::testing::internal::CaptureStderr();
  WebcamSource source(mjpg_camera({cut_in_scan(grey), cut_in_scan(progressive), grey, progressive}),
                      96, 64);
  std::vector<std::string> lines;
  // The clock stands still at 5.0. The first drop is reported at once and the second falls within
  // the same minute, so the one line says 1 although the total below is 2.
  source.set_fault_output([&](const std::string& line) { lines.push_back(line); }, [] { return 5.0; });
  // The first call has to pass over both cut packets before it returns the grey picture.
  for (const Bytes* want : {&grey, &progressive}) {
    auto frame = source.next_frame();
    ASSERT_TRUE(frame.has_value());
    EXPECT_TRUE(same_pixels(frame->image(), reference_frame(*want, true, false), {0, 0, 96, 64}));
  }
  EXPECT_EQ(source.frame_faults().dropped, 2);
  EXPECT_EQ(source.frame_faults().damaged, 0);
  EXPECT_EQ(lines, std::vector<std::string>{"Damaged camera frames: 1 dropped, 0 with damaged data left out"});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(WebcamJpegTest, TheCameraSizeIsTheReportedOneOrTheFirstFramesAndChangesOnlyForGood) {
  const Bytes small = encode(test_picture(32, 24, 1), {});
  const Bytes large = encode(test_picture(48, 40, 1), {});
  struct Case {
    const char* name;
    // A size that cannot be right, such as 1e9 by -1, must count like none at all and leave the
    // choice to the first frame.
    double reported_width, reported_height;  // what the device says; 0: nothing
    std::vector<const Bytes*> frames;
    std::vector<int> widths;  // of the frames handed out
  };
  // 32 packets: the small one is handed out, the large ones are dropped 29 times and accepted on
  // the 30th, and the last small one is dropped again. That makes 2 frames and 30 drops.
  std::vector<const Bytes*> change = {&small};
  for (int i = 0; i < 30; ++i) change.push_back(&large);
  change.push_back(&small);
  const Case cases[] = {
      {"the device's size", 32, 24, {&large, &small, &large, &small}, {32, 32}},
      {"the first frame's size", 0, 0, {&large, &small, &large}, {48, 48}},
      {"a wrong size reported", 1e9, -1, {&small, &large}, {32}},
      // The 30th frame in a row of the new size is taken; the old size is then
      // another size.
      {"a change for good", 32, 24, change, {32, 48}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Bytes> packets;
    for (const Bytes* b : c.frames) packets.push_back(*b);
    auto device = mjpg_camera(packets);
    FakeCaptureDevice* camera = device.get();
    WebcamSource source(std::move(device), 640, 480);
    // Set after the constructor, which writes the requested 640 by 480 to these same properties,
    // and before the first frame is read.
    camera->properties[cv::CAP_PROP_FRAME_WIDTH] = c.reported_width;
    camera->properties[cv::CAP_PROP_FRAME_HEIGHT] = c.reported_height;
    source.set_fault_output([](const std::string&) {});
    std::vector<int> widths;
    while (auto frame = source.next_frame()) widths.push_back(frame->width());
    EXPECT_EQ(widths, c.widths);
    // Every packet that was not handed out must show up as dropped, so none disappears uncounted.
    EXPECT_EQ(source.frame_faults().dropped,
              static_cast<long long>(c.frames.size() - c.widths.size()));
  }
}

// The totals passed in only ever grow, and the report subtracts those of its last line. At 61.0,
// 60 seconds after the line at 1.0, {5, 2} less {1, 0} gives 4 and 2; at 60.9 the minute is not
// yet over.
TEST(FrameFaultReportTest, TheFirstDamageAtOnceThenAtMostALineAMinuteCountingSinceTheLast) {
  struct Step {
    double now;
    FrameFaults totals;
    const char* line;  // nullptr: none
  };
  const Step steps[] = {
      {0.0, {0, 0}, nullptr},
      {1.0, {1, 0}, "Damaged camera frames: 1 dropped, 0 with damaged data left out"},
      {2.0, {3, 1}, nullptr},
      {60.9, {5, 2}, nullptr},
      {61.0, {5, 2}, "Damaged camera frames: 4 dropped, 2 with damaged data left out"},
      {200.0, {5, 2}, nullptr},  // nothing new: no line
      {201.0, {5, 3}, "Damaged camera frames: 0 dropped, 1 with damaged data left out"},
  };
  // One report goes through all steps, since each result depends on the lines before it.
  FrameFaultReport report;
  for (const Step& s : steps) {
    const auto line = report.update(s.totals, s.now);
    EXPECT_EQ(line.has_value(), s.line != nullptr) << "at " << s.now;
    // A failed EXPECT does not stop the loop, so both sides are checked before they are read.
    if (line && s.line) {
      EXPECT_EQ(*line, s.line) << "at " << s.now;
    }
  }
}

}  // namespace
}  // namespace quorin
