// Our landmarks against MediaPipe's own output for the shared reference stills and
// videos: same face / no-face answer, and per image or frame at its resolution a
// mean distance of at most 0.1 px and a maximum of at most 0.3 px, over all 478
// points, the irises alone and the eyelids alone. The decoded pixels are checked
// against the reference's hashes first, so a decoder difference is not mistaken
// for a landmark fault.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <openssl/evp.h>
#include <optional>
#include <string>
#include <vector>

#include "facemesh/face_mesh.h"

namespace fm = quorin::facemesh;
namespace fs = std::filesystem;

namespace {

// Runs the engine over stills and videos and measures how far its landmarks lie from stored
// reference results. read_reference loads the expected records, and each test decodes its pictures
// in the order of those records and hands them to check_frame, which compares size and pixel hash
// before landmarks. One mesh and one Summary serve a whole set. Video frames must be fed in
// sequence from the first, since records are matched to frames by position alone.
const fs::path kReference = fs::path(QUORIN_SHARED_DIR) / "testdata" / "reference";
const fs::path kVideos = fs::path(QUORIN_SHARED_DIR) / "testdata" / "videos";

// The SHA-256 of `size` bytes as lowercase hex, as the reference names a
// frame's pixels.
std::string sha256_hex(const void* data, std::size_t size) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data, size, digest, &length, EVP_sha256(), nullptr) != 1) return "";
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) out += {kHex[digest[i] >> 4], kHex[digest[i] & 15]};
  return out;
}

// Both limits are in pixels at the picture's own resolution, not in normalized units.
constexpr double kMeanLimit = 0.1, kMaxLimit = 0.3;
constexpr int kEyelids[] = {33, 133, 159, 145, 386, 374, 362, 263};

struct RefFrame {
  std::string name;
  int width = 0, height = 0;
  std::string sha;
  // Empty when the reference found no face, so that answer can be compared directly with the
  // optional returned by process.
  std::optional<std::vector<std::array<double, 3>>> landmarks;
};

// A file that cannot be opened, invalid JSON and a missing "frames" array all end in an empty
// list, without an error. Callers must therefore check the size, or their loops would pass without
// testing anything.
std::vector<RefFrame> read_reference(const fs::path& path) {
  QFile f(QString::fromStdString(path.string()));
  if (!f.open(QIODevice::ReadOnly)) return {};
  const QJsonArray frames = QJsonDocument::fromJson(f.readAll()).object()["frames"].toArray();
  std::vector<RefFrame> out;
  for (const auto& v : frames) {
    const QJsonObject o = v.toObject();
    RefFrame r;
    // StillImages opens the picture under this name; run_video uses it only in messages.
    r.name = (o.contains("file") ? o["file"] : o["frame"]).toString().toStdString();
    r.width = o["width"].toInt();
    r.height = o["height"].toInt();
    r.sha = o["rgbSha256"].toString().toStdString();
    if (o["landmarks"].isArray()) {
      std::vector<std::array<double, 3>> lm;
      for (const auto& p : o["landmarks"].toArray()) {
        const QJsonArray a = p.toArray();
        lm.push_back({a[0].toDouble(), a[1].toDouble(), a[2].toDouble()});
      }
      r.landmarks = std::move(lm);
    }
    out.push_back(std::move(r));
  }
  return out;
}

struct Errors {
  double mean = 0, max = 0;
};

// The subset must not be empty, as the mean divides by its size, and its indices must be valid in
// both landmark sets.
Errors distances(const fm::FaceLandmarks& got, const std::vector<std::array<double, 3>>& want,
                 int w, int h, const std::vector<int>& subset) {
  Errors e;
  for (int i : subset) {
    // Coordinates are fractions of the width and height, so each axis is scaled before the
    // distance is taken. A difference of 0.0001 in x at width 1024 is about 0.10 px. Depth is not
    // compared.
    const double d = std::hypot((got[i].x - want[i][0]) * w, (got[i].y - want[i][1]) * h);
    e.mean += d;
    e.max = std::max(e.max, d);
  }
  e.mean /= static_cast<double>(subset.size());
  return e;
}

// Worst values over a set, printed at the end of each test for the record.
struct Summary {
  explicit Summary(std::string name) : set(std::move(name)) {}
  std::string set;
  Errors all, iris, lids;
  int frames = 0;
  void add(const Errors& a, const Errors& i, const Errors& l) {
    // Counts only frames with a face, because check_frame returns before add when there is none.
    ++frames;
    // The pairs hold pointers to the members, so the maxima are written back into them. Mean and
    // max are tracked separately and may come from different frames.
    for (auto [acc, e] : {std::pair{&all, a}, std::pair{&iris, i}, std::pair{&lids, l}}) {
      acc->mean = std::max(acc->mean, e.mean);
      acc->max = std::max(acc->max, e.max);
    }
  }
  // Printing from the destructor also covers a test that an ASSERT ends early.
  ~Summary() {
    std::printf("%s: %d frames with a face; worst mean/max px: all %.4f/%.4f, iris %.4f/%.4f, "
                "eyelids %.4f/%.4f\n",
                set.c_str(), frames, all.mean, all.max, iris.mean, iris.max, lids.mean,
                lids.max);
  }
};

// Compares one frame (RGB pixels) with its reference; adds to the summary.
void check_frame(fm::FaceMesh& mesh, const cv::Mat& rgb, const RefFrame& ref, Summary& summary) {
  SCOPED_TRACE(summary.set + ": " + ref.name);
  ASSERT_EQ(rgb.cols, ref.width);
  ASSERT_EQ(rgb.rows, ref.height);
  ASSERT_TRUE(rgb.isContinuous());
  ASSERT_EQ(sha256_hex(rgb.data, rgb.total() * 3), ref.sha)
      << "the decoded pixels differ from the ones MediaPipe saw (decoder or file changed); "
         "landmarks cannot be compared";
  const auto got = mesh.process({rgb.data, rgb.cols, rgb.rows, rgb.step[0]});
  ASSERT_EQ(got.has_value(), ref.landmarks.has_value()) << "face / no-face answer differs";
  if (!got) return;
  ASSERT_EQ(ref.landmarks->size(), 478u);
  static const std::vector<int> all = [] {
    std::vector<int> v(478);
    for (int i = 0; i < 478; ++i) v[i] = i;
    return v;
  }();
  static const std::vector<int> iris = {468, 469, 470, 471, 472, 473, 474, 475, 476, 477};
  static const std::vector<int> lids(std::begin(kEyelids), std::end(kEyelids));
  const Errors a = distances(*got, *ref.landmarks, ref.width, ref.height, all);
  const Errors i = distances(*got, *ref.landmarks, ref.width, ref.height, iris);
  const Errors l = distances(*got, *ref.landmarks, ref.width, ref.height, lids);
  summary.add(a, i, l);
  for (auto [label, e] : {std::pair{"all points", a}, std::pair{"irises", i},
                          std::pair{"eyelids", l}}) {
    EXPECT_LE(e.mean, kMeanLimit) << label << ": mean distance in px";
    EXPECT_LE(e.max, kMaxLimit) << label << ": max distance in px";
  }
}

std::unique_ptr<fm::FaceMesh> open_mesh(bool still) {
  fm::FaceMeshOptions opt;
  opt.static_image_mode = still;
  return fm::FaceMesh::open(opt);
}

void run_video(const std::string& video, const std::string& reference) {
  const auto refs = read_reference(kReference / reference);
  ASSERT_FALSE(refs.empty()) << "cannot read " << reference;
  // The backend is fixed because another decoder could produce slightly different pixels, which
  // the hash check would refuse.
  cv::VideoCapture cap((kVideos / video).string(), cv::CAP_FFMPEG);
  ASSERT_TRUE(cap.isOpened()) << "cannot decode " << video << " with OpenCV's FFmpeg backend";
  auto mesh = open_mesh(false);
  Summary summary{video};
  cv::Mat bgr, rgb;
  // The records drive the loop: a video that is too short fails, while frames after the last
  // record are not read.
  for (const RefFrame& ref : refs) {
    ASSERT_TRUE(cap.read(bgr)) << video << " ends before " << ref.name;
    // OpenCV delivers BGR, but the reference hashes and the engine use RGB.
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    check_frame(*mesh, rgb, ref, summary);
    // An ASSERT inside check_frame returns only from that function, so the loop must stop itself.
    if (::testing::Test::HasFatalFailure()) return;
  }
}

class ReferenceAccuracy : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so missing data is not reported as a
    // failure.
    if (!fs::is_directory(kReference))
      GTEST_SKIP() << "shared test data not found at " << kReference
                   << "; reference landmark checks skipped";
  }
};

}  // namespace

TEST_F(ReferenceAccuracy, StillImages) {
  const auto refs = read_reference(kReference / "stills.json");
  // An exact count, so that a shortened or unreadable list cannot pass by checking fewer images.
  ASSERT_EQ(refs.size(), 18u);
  auto mesh = open_mesh(true);
  Summary summary{"stills"};
  for (const RefFrame& ref : refs) {
    const cv::Mat bgr = cv::imread((kReference / ref.name).string(), cv::IMREAD_COLOR);
    ASSERT_FALSE(bgr.empty()) << "cannot read " << ref.name;
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    // Unlike in run_video, a fatal failure here ends only this image's check and the remaining
    // stills are still compared.
    check_frame(*mesh, rgb, ref, summary);
  }
}

TEST_F(ReferenceAccuracy, SyntheticHeadMotionVideoTracking) {
  // The two files belong together: the hashes in the JSON match only the frames of this video.
  run_video("synthetic_headmotion_1024x768.mp4", "synthetic_headmotion_1024x768.json");
}

TEST_F(ReferenceAccuracy, GridVideoTracking) { run_video("grid_bbaf2n.mp4", "grid_bbaf2n.json"); }
