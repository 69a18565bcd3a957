// A sanity check that needs no shared test data: the example photos that set-up
// fetches from a Debian package. On the portrait, the irises and the nose tip must
// land where MediaPipe puts them on the same photo (within a pixel, which leaves
// room for JPEG decoder differences); the landscape has no face.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "facemesh/face_mesh.h"

namespace fm = quorin::facemesh;
namespace fs = std::filesystem;

namespace {

const fs::path kPhotos = fs::path(QUORIN_ASSET_CACHE) / "photos";

cv::Mat read_rgb(const fs::path& p) {
  cv::Mat bgr = cv::imread(p.string(), cv::IMREAD_COLOR), rgb;
  if (!bgr.empty()) cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
  return rgb;
}

}  // namespace

TEST(PhotoSanity, PortraitIrisesAndNoseWhereMediaPipePutsThem) {
  const fs::path portrait = kPhotos / "grace_hopper_512x512.jpg";
  if (!fs::exists(portrait)) GTEST_SKIP() << portrait << " not fetched (scripts/fetch-assets)";
  const cv::Mat rgb = read_rgb(portrait);
  ASSERT_EQ(rgb.cols, 512);
  fm::FaceMeshOptions opt;
  opt.static_image_mode = true;
  auto mesh = fm::FaceMesh::open(opt);
  const auto lm = mesh->process({rgb.data, rgb.cols, rgb.rows, rgb.step[0]});
  ASSERT_TRUE(lm) << "no face found";
  struct Spot {
    int index;
    double x, y;  // pixels
  };
  for (Spot s : {Spot{468, 222.02, 173.95}, Spot{473, 305.90, 170.75}, Spot{1, 268.02, 229.44}}) {
    const double d = std::hypot((*lm)[s.index].x * 512 - s.x, (*lm)[s.index].y * 512 - s.y);
    EXPECT_LT(d, 1.0) << "landmark " << s.index;
  }

  const fs::path landscape = kPhotos / "640px-IceBlockNearJoekullsarlon.jpg";
  const cv::Mat ice = read_rgb(landscape);
  ASSERT_FALSE(ice.empty()) << landscape;
  EXPECT_FALSE(mesh->process({ice.data, ice.cols, ice.rows, ice.step[0]}));
}
