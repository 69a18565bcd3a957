// The set-up's samples of a frame with a face: the measures the adaptive mode
// reads, so that levels learnt in the set-up are the ones it compares against.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "core/setup_sample.h"
#include "gestures/adaptive.h"
#include "gestures/tests/fakes.h"

namespace quorin {
namespace {

TEST(SetupSample, TheFaceIsMeasuredAsTheAdaptiveModeMeasuresIt) {
  const cv::Mat picture(480, 640, CV_8UC3, cv::Scalar(90, 100, 110));
  const testing::AdaptiveFace faces[] = {
      {}, {.right = 0.1, .left = 0.6}, {.mouth = 0.6, .lips = 1.4, .opening = 0.08}, {.headX = 12.0, .turn = 0.8}};
  for (const testing::AdaptiveFace& f : faces) {
    const LandmarkArray lm = testing::make_adaptive_face(f);
    const ui::SetupSample s = setup_sample(lm, picture, 1.5);
    const FaceMeasures m = measure_face(lm, 640.0 / 480.0);
    EXPECT_TRUE(s.face);
    EXPECT_EQ(s.left_eye, m.left_eye);
    EXPECT_EQ(s.right_eye, m.right_eye);
    EXPECT_EQ(s.mouth, m.mouth_width);
    EXPECT_EQ(s.mouth_opening, m.mouth_opening);
    EXPECT_EQ(s.mouth_height, m.mouth_height) << "mouth " << f.mouth << " lips " << f.lips << " turn " << f.turn;
  }
}

}  // namespace
}  // namespace quorin
