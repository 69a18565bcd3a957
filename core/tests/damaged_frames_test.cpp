// Damaged frames from an MJPG webcam through the camera path and the processing
// loop: each is dropped, or decoded as far as it goes; the frame after it is
// tracked; nothing is allocated from the sizes in its header.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "core/processing_loop.h"
#include "testing/camera_fakes.h"
#include "testing/engine_fakes.h"
#include "testing/fakes.h"

#if defined(__SANITIZE_ADDRESS__)
#define QUORIN_WATCH_ALLOCATIONS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORIN_WATCH_ALLOCATIONS 1
#endif
#endif
#ifdef QUORIN_WATCH_ALLOCATIONS
// The sanitizer runtime's allocation hooks (sanitizer/allocator_interface.h,
// which GCC does not ship).
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*malloc_hook)(const volatile void*, std::size_t), void (*free_hook)(const volatile void*));
#endif

namespace quorin {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The largest single heap allocation (malloc, new, OpenCV's and libjpeg's) made
// while watching; seen through the sanitizer's allocation hook.
std::atomic<bool> watching{false};
std::atomic<std::size_t> largest{0};
#ifdef QUORIN_WATCH_ALLOCATIONS
void on_malloc(const volatile void*, std::size_t size) {
  if (!watching.load(std::memory_order_relaxed)) return;
  std::size_t seen = largest.load(std::memory_order_relaxed);
  while (size > seen && !largest.compare_exchange_weak(seen, size)) {
  }
}
void on_free(const volatile void*) {}
const bool hooks_installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
#else
const bool hooks_installed = false;
#endif

constexpr int kWidth = 64, kHeight = 48;

// A frame with a bright square in the middle, where the engine stand-in finds
// the face; a frame that is dark there shows none.
cv::Mat picture() {
  cv::Mat m(kHeight, kWidth, CV_8UC3, cv::Scalar(40, 60, 80));
  m(cv::Rect(16, 12, 32, 24)).setTo(cv::Scalar(220, 230, 240));
  return m;
}

Bytes jpeg_of(const cv::Mat& image, std::vector<int> params = {}) {
  Bytes out;
  params.insert(params.end(), {cv::IMWRITE_JPEG_QUALITY, 90});
  EXPECT_TRUE(cv::imencode(".jpg", image, out, params));
  return out;
}

// The offset of the segment with `marker` (FF xx), and with `skip` its header
// skipped too; 0 when there is none.
std::size_t segment(const Bytes& jpeg, std::uint8_t marker, bool skip = false) {
  std::size_t pos = 2;
  while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF) {
    const std::size_t length = (std::size_t{jpeg[pos + 2]} << 8) | jpeg[pos + 3];
    if (jpeg[pos + 1] == marker) return skip ? pos + 2 + length : pos;
    pos += 2 + length;
  }
  return 0;
}

// The offset of the frame header's height field (width follows).
std::size_t size_field(const Bytes& jpeg) {
  const std::size_t header = std::max(segment(jpeg, 0xC0), segment(jpeg, 0xC2));
  EXPECT_GT(header, 0u) << "no frame header";
  return header + 5;
}

Bytes with_size(Bytes jpeg, int width, int height) {
  const std::size_t at = size_field(jpeg);
  jpeg[at] = static_cast<std::uint8_t>(height >> 8);
  jpeg[at + 1] = static_cast<std::uint8_t>(height & 0xFF);
  jpeg[at + 2] = static_cast<std::uint8_t>(width >> 8);
  jpeg[at + 3] = static_cast<std::uint8_t>(width & 0xFF);
  return jpeg;
}

struct Outcome {
  std::vector<FrameReport> reports;
  FrameFaults faults;
  std::vector<std::string> lines;
};

// Two good frames, the frame under test, and two good frames again, from an MJPG
// webcam of the good frames' size, through the processing loop.
Outcome run_loop(const Bytes& frame_under_test) {
  const Bytes good = jpeg_of(picture());
  auto device = std::make_unique<testing::FakeCaptureDevice>();
  for (const Bytes* b : {&good, &good, &frame_under_test, &good, &good})
    device->frames.push_back(b->empty() ? cv::Mat() : cv::Mat(*b, true).reshape(1, 1));
  WebcamSource source(std::move(device), kWidth, kHeight, 30, 0, 75, false);
  EXPECT_TRUE(source.decodes_jpeg());
  Outcome out;
  source.set_fault_output([&](const std::string& line) { out.lines.push_back(line); },
                          [] { return 0.0; });

  Args args;
  args.autoBrightness = false;
  StandaloneGestureState state;
  init_tracker_state(state, args);
  state.shared.running = true;
  testing::FakeDesktop desktop;
  ProcessingLoop loop{state, args, source, desktop, desktop};
  loop.open_model = [] {
    return std::make_unique<testing::ScriptedFaceMesh>(
        [](const facemesh::ImageView& v) -> std::optional<facemesh::FaceLandmarks> {
          const std::uint8_t* centre = v.data + (v.height / 2) * v.stride + 3 * (v.width / 2);
          if (centre[0] < 150) return std::nullopt;
          return testing::uniform_face();
        });
  };
  loop.face_frame = [](const LandmarkArray&, const FrameTiming&) {};
  loop.on_frame = [&](const FrameReport& r) { out.reports.push_back(r); };
  watching = true;
  mediapipe_processing(loop);
  watching = false;
  out.faults = source.frame_faults();
  return out;
}

TEST(DamagedFramesTest, AreDroppedOrDecodedAndTheNextFrameIsTrackedWithoutLargeAllocations) {
  const Bytes good = jpeg_of(picture());
  cv::Mat grey;
  cv::cvtColor(picture(), grey, cv::COLOR_BGR2GRAY);
  const Bytes grey_jpeg = jpeg_of(grey);
  Bytes size_bit = good;
  size_bit[size_field(good) + 2] ^= 0x10;  // width 64 + 4096
  Bytes garbage(good.size());
  for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<std::uint8_t>(i * 37 + 11);
  Bytes cut_header(good.begin(), good.begin() + static_cast<long>(size_field(good)) + 2);
  // Cut off in the middle of its scan data: the top of the frame is whole.
  const std::size_t scan = segment(good, 0xDA, true);
  Bytes cut(good.begin(), good.begin() + static_cast<long>(scan + (good.size() - scan) / 2));

  // Dropped: never handed out. Left out: handed out, found damaged where the
  // engine reads, and not given to it. Tracked: decoded whole and used.
  enum Fate { Dropped, LeftOut, Tracked };
  struct Case {
    const char* name;
    Bytes bytes;
    Fate fate;
  };
  const Case cases[] = {
      {"size far too large", with_size(good, 65500, 65500), Dropped},
      {"size off by a flipped bit", size_bit, Dropped},
      {"size a camera may send, not this one's", with_size(good, 1920, 1080), Dropped},
      {"greyscale frame with a huge size", with_size(grey_jpeg, 60000, 50000), Dropped},
      {"progressive frame with a huge size",
       with_size(jpeg_of(picture(), {cv::IMWRITE_JPEG_PROGRESSIVE, 1}), 65500, 65500), Dropped},
      {"cut off in its header", cut_header, Dropped},
      {"garbage", garbage, Dropped},
      {"empty buffer", {}, Dropped},
      {"cut off in its scan", cut, LeftOut},
      {"greyscale frame of the camera's size", grey_jpeg, Tracked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    largest = 0;
    const Outcome out = run_loop(c.bytes);
    // Every frame handed out reached the loop, which went on to the end of the stream.
    const bool dropped = c.fate == Dropped;
    ASSERT_EQ(out.reports.size(), dropped ? 4u : 5u);
    EXPECT_EQ(out.faults.dropped, dropped ? 1 : 0);
    EXPECT_EQ(out.faults.damaged, c.fate == LeftOut ? 1 : 0);
    if (!dropped) {
      EXPECT_EQ(out.reports[2].face, c.fate == Tracked);
    }
    // The frame after the damaged one, and the last, are tracked.
    EXPECT_TRUE(out.reports[dropped ? 2 : 3].face);
    EXPECT_TRUE(out.reports.back().face);
    if (c.fate != Tracked) {
      ASSERT_EQ(out.lines.size(), 1u);
      EXPECT_EQ(out.lines[0], "Damaged camera frames: " + std::to_string(out.faults.dropped) +
                                  " dropped, " + std::to_string(out.faults.damaged) +
                                  " with damaged data left out");
    }
    if (hooks_installed) {
      // A frame is 9 kB; libjpeg and OpenCV take a few tens of kB more.
      EXPECT_LT(largest.load(), 1u << 20);
    }
  }
  if (!hooks_installed)
    std::printf("no sanitizer allocation hook in this build: allocation sizes not checked\n");
}

}  // namespace
}  // namespace quorin
