#include "core/face_search.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorin {
namespace {

// A scene: stretches with or without a face, played at `fps` from time 0 (the
// loop's start), frame k at (k + 1) / fps plus an alternating jitter.
struct Part {
  bool face;
  double seconds;
};
struct Scene {
  const char* name;
  double fps;
  std::vector<Part> parts;
  double jitter = 0.0;  // frames come this much early and late in turn
  // What the scene must give: frames that go to the engine, and the longest
  // time from a face's return to the first frame that finds it.
  int looks;
  double max_return_delay;
};

struct Played {
  std::vector<double> times;
  std::vector<bool> faces, looked, sparse_before;
  std::vector<double> without, gaps;
};

Played play(const Scene& scene, FaceSearch::Timing timing = {}) {
  Played p;
  FaceSearch search(0.0, timing);
  double end = 0.0;
  int k = 0;
  for (const Part& part : scene.parts) {
    end += part.seconds;
    for (;; ++k) {
      const double nominal = (k + 1) / scene.fps;
      if (nominal > end + 1e-9) break;
      const double t = nominal + (k % 2 ? scene.jitter : -scene.jitter);
      p.times.push_back(t);
      p.faces.push_back(part.face);
      p.sparse_before.push_back(search.sparse());
      const bool look = search.look(t);
      p.looked.push_back(look);
      if (look) search.seen(part.face);
      p.without.push_back(search.seconds_without_face());
      p.gaps.push_back(search.face_gap());
    }
  }
  return p;
}

TEST(FaceSearchTest, LooksAtEveryFrameUntilTwoSecondsWithoutAFaceThenFiveTimesASecond) {
  const std::vector<Scene> scenes = {
      // Before the first face there is none to keep: every 6th frame (0.2 s)
      // from the start, and the face found within 0.2 s of coming.
      {"no face from the start", 30, {{false, 4.0}}, 0.0, 20, 0.0},
      {"no face at the start, then a face", 30, {{false, 1.0}, {true, 1.0}}, 0.0, 5 + 30, 0.2},
      // 180 frames: of the last second without a face 25 are skipped, and 5 more
      // before the face is found again.
      {"a face that comes back", 30, {{true, 1.0}, {false, 3.0}, {true, 2.0}}, 0.0, 180 - 30, 0.2},
      {"a face lost for a moment stays on every frame", 30,
       {{true, 1.0}, {false, 1.9}, {true, 0.1}, {false, 1.9}, {true, 1.0}}, 0.0, 177, 0.0},
      // Every 3rd frame, and every 11th (0.183 s).
      {"15 frames a second", 15, {{true, 1.0}, {false, 3.0}, {true, 1.0}}, 0.0, 75 - 10 - 2, 0.2},
      {"60 frames a second", 60, {{true, 1.0}, {false, 3.0}, {true, 1.0}}, 0.0, 300 - 55 - 5, 0.2},
      {"a camera that jitters by 8 ms", 30, {{true, 1.0}, {false, 3.0}, {true, 2.0}}, 0.008, 180 - 30,
       0.2 + 0.016},
  };
  for (const Scene& scene : scenes) {
    SCOPED_TRACE(scene.name);
    const Played p = play(scene);
    int looks = 0;
    double last_face = 0.0, last_look = 0.0, max_delay = 0.0;
    bool seen_face = false;
    std::optional<double> returned;  // when the face came back, until it is found
    for (size_t i = 0; i < p.times.size(); ++i) {
      SCOPED_TRACE("frame " + std::to_string(i));
      const double t = p.times[i];
      if (p.looked[i]) ++looks;
      // Within two seconds of a face every frame is looked at; after that, and
      // before the first face, at least every 0.2 s and a camera frame.
      if (seen_face && t - last_face < 2.0) {
        EXPECT_TRUE(p.looked[i]);
      }
      if (p.looked[i] && p.sparse_before[i]) {
        EXPECT_GE(t - last_look, 0.18);
      }
      EXPECT_LE(t - last_look, 0.2 + 1.0 / scene.fps + 2 * scene.jitter + 1e-9);
      if (p.faces[i] && (i == 0 || !p.faces[i - 1])) returned = t;
      if (p.looked[i]) last_look = t;
      if (p.looked[i] && p.faces[i]) {
        if (returned) max_delay = std::max(max_delay, t - *returned);
        returned.reset();
        // How long no face was seen before this one: from the last face (the
        // start, before the first).
        EXPECT_NEAR(p.gaps[i], t - last_face, 1e-9);
        last_face = t;
        seen_face = true;
        EXPECT_EQ(p.without[i], 0.0);
      } else {
        EXPECT_NEAR(p.without[i], t - last_face, 1e-9);
        EXPECT_EQ(p.gaps[i], 0.0);
      }
      // Once a face is found, every frame goes to the engine again.
      if (i > 0 && p.looked[i - 1] && p.faces[i - 1]) {
        EXPECT_TRUE(p.looked[i]);
      }
    }
    EXPECT_EQ(looks, scene.looks);
    EXPECT_LE(max_delay, scene.max_return_delay + 1e-9);
    if (scene.max_return_delay == 0.0) {
      EXPECT_EQ(max_delay, 0.0);
    }
  }
}

TEST(FaceSearchTest, AClockThatStandsStillOrGoesBackNeverStopsTheSearch) {
  FaceSearch search(0.0);
  ASSERT_TRUE(search.look(0.0));
  search.seen(true);
  for (int k = 1; k <= 60; ++k) {
    ASSERT_TRUE(search.look(k / 30.0));
    search.seen(false);
  }
  ASSERT_TRUE(search.sparse());
  EXPECT_FALSE(search.look(60 / 30.0));  // the same time again: not yet due
  EXPECT_TRUE(search.look(1.0));         // back in time: looked at
  search.seen(false);
  EXPECT_TRUE(search.look(std::nan("")));
  search.seen(true);
  EXPECT_FALSE(search.sparse());
  EXPECT_EQ(search.seconds_without_face(), 0.0);
}

}  // namespace
}  // namespace quorin
