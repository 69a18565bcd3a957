// quorin-eval end to end: bad input ends with a clear message and status 2,
// and a small events file over shared clips gives the outcome known for them.
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/process.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using quorin::testing::ProgramResult;
using quorin::testing::read_file;

// getline drops the newline and gives no extra entry for the one that ends the text, so back() is
// the last line printed and not an empty string.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

class EvalProgram : public ::testing::Test {
 protected:
  // The two folders lie side by side as in the shared test data. The first error case gives no
  // --root and expects its video to be looked for in this videos folder.
  void SetUp() override {
    fs::create_directories(tmp_ / "labels");
    fs::create_directories(tmp_ / "videos");
  }

  // Replaces any earlier events file and returns the path to hand to the program. The stream is
  // closed before the return, so the text is on disk when the program starts.
  fs::path write_events(const std::string& text) {
    const fs::path p = tmp_ / "labels" / "events.csv";
    std::ofstream(p) << text;
    return p;
  }

  // A small MJPG video of `frames` grey frames, readable without FFmpeg.
  void write_video(const std::string& name, int frames) {
    // cv::Size takes the width first, cv::Mat the rows. Both must describe 64 by 48, since a
    // writer doesn't store frames of another size.
    cv::VideoWriter writer((tmp_ / "videos" / name).string(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 25.0,
                           cv::Size(64, 48));
    ASSERT_TRUE(writer.isOpened());
    for (int i = 0; i < frames; ++i) writer.write(cv::Mat(48, 64, CV_8UC3, cv::Scalar(90, 90, 90)));
  }

  // The arguments are taken by value because the program's own path is put in front of them.
  ProgramResult run(std::vector<std::string> args) {
    args.insert(args.begin(), QUORIN_EVAL);
    // A settings file written by mistake would show in HOME.
    return quorin::testing::run_program(
        args, {.set = {{"HOME", tmp_.path().string()}, {"ASAN_OPTIONS", "detect_leaks=0"}}});
  }

  // GoogleTest makes a new fixture for each test, so each test starts with an empty folder of its
  // own.
  const quorin::testing::TempDir tmp_{"eval"};
};

const std::string kHeader = "file,first_frame,last_frame,event,confidence,note\n";

TEST_F(EvalProgram, BadInputIsAClearErrorWithStatus2) {
  write_video("tiny.avi", 5);
  struct Case {
    const char* what;
    std::string events;        // written to labels/events.csv; empty: not written
    std::vector<std::string> args;  // after the program name; "EVENTS" is replaced
    std::string message;
  };
  const std::vector<Case> cases{
      {"missing video", kHeader + "videos/absent.mp4,1,2,blink,high,\n", {"EVENTS"},
       "video not found: " + (tmp_ / "videos" / "absent.mp4").string()},
      {"unknown column", "file,first_frame,last_frame,event,frames\n", {"EVENTS"}, "unknown column 'frames'"},
      {"frames outside the video", kHeader + "videos/tiny.avi,0,1,blink,high,\nvideos/tiny.avi,3,5,blink,high,\n",
       {"EVENTS"}, "events.csv:3: frames 3-5 outside videos/tiny.avi (5 frames)"},
      {"missing events file", "", {(tmp_ / "nothing.csv").string()}, "cannot read the events file"},
      {"no events file", "", {"--view", "0"}, "the events file is missing"},
      {"unknown option", kHeader, {"EVENTS", "--bogus", "1"}, "unrecognized arguments: --bogus"},
      {"bad option value", kHeader, {"EVENTS", "--fps", "x"}, "argument --fps"},
      {"bad what-if", kHeader, {"EVENTS", "--whatif", "closed=0"}, "what-if 'closed=0'"},
      {"missing root", kHeader, {"EVENTS", "--root", (tmp_ / "nowhere").string()}, "does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A case that writes no events file must not find the one from the case before it.
    fs::remove(tmp_ / "labels" / "events.csv");
    const fs::path events = c.events.empty() ? fs::path() : write_events(c.events);
    std::vector<std::string> args = c.args;
    // The cases are const, so the placeholder is replaced in a copy of the arguments, once the
    // file has its path.
    for (auto& a : args)
      if (a == "EVENTS") a = events.string();
    const ProgramResult r = run(args);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.err.find("quorin-eval: error: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Nothing may reach the standard output, so someone reading it in a pipe gets no half-finished
    // report; the message goes to the error stream alone.
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(EvalProgram, KnownOutcomeOnSharedClips) {
  const fs::path root = fs::path(QUORIN_SHARED_DIR) / "testdata";
  if (!fs::exists(root / "videos" / "webcam_woman_glasses_winks.mp4"))
    GTEST_SKIP() << "shared test data not found: " << root;
  // A blink that stays quiet, the wink that presses (and lets go early), and a
  // talking clip without a pucker.
  const fs::path events =
      write_events(kHeader +
                   "videos/webcam_man_blink_smile.mp4,26,28,blink,high,\"both eyes\"\n"
                   "videos/webcam_woman_glasses_winks.mp4,234,264,wink,high,\"image-left eye closed, 1.0 s\"\n"
                   "videos/grid_lwbsza.mp4,0,74,talking,high,\"speaks; no pucker\"\n");
  const fs::path csv = tmp_ / "signals.csv";
  // The default is the adaptive mode, which holds the wink (and presses the
  // video's other wink, not in this file: a false action here).
  const ProgramResult d = run({events.string(), "--root", root.string()});
  ASSERT_EQ(d.status, 0) << d.out << d.err;
  EXPECT_TRUE(lines_of(d.out).back().starts_with("gestures: winks_pressed=1/1 winks_held=1/1 blinks_quiet=1/1 "))
      << d.out;

  const ProgramResult r =
      run({events.string(), "--root", root.string(), "--csv", csv.string(), "--gestureMode", "classic"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::vector<std::string> lines = lines_of(r.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(),
            "gestures: winks_pressed=1/1 winks_held=0/1 blinks_quiet=1/1 closures_quiet=0/0 "
            "puckers_toggled=0/0 false_actions_per_min=0.00");
  EXPECT_NE(r.out.find("videos/webcam_man_blink_smile.mp4 26-28 blink: nothing -> quiet\n"), std::string::npos);
  EXPECT_NE(r.out.find("videos/webcam_woman_glasses_winks.mp4 234-264 wink (image-left eye, right button): right "
                       "237-250 (pressed +3, held 13 of 31 frames, released 14 before the last) -> RELEASED EARLY\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("videos/grid_lwbsza.mp4 0-74 talking: nothing -> quiet\n"), std::string::npos);
  // The early release is explained: the value rose.
  EXPECT_NE(r.out.find("released because the value rose at 250"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("warning"), std::string::npos) << r.out;

  // The signal file: a header and each event with 15 frames either side (cut
  // at the ends of the videos).
  const std::vector<std::string> rows = lines_of(read_file(csv));
  ASSERT_FALSE(rows.empty());
  EXPECT_TRUE(rows[0].starts_with("file,event,first_frame,last_frame,frame,rel_frame,face,processed,rightEye,"));
  EXPECT_EQ(rows.size(), 1u + (43 - 11 + 1) + (279 - 219 + 1) + (74 - 0 + 1));
  EXPECT_NE(read_file(csv).find("fire:rightEye"), std::string::npos);
}

// Both gesture modes on the same events: the classic rules let go of the wink
// early, the adaptive recogniser holds it and explains itself; the signal file
// holds the adaptive recogniser's states.
TEST_F(EvalProgram, CompareRunsBothModes) {
  const fs::path root = fs::path(QUORIN_SHARED_DIR) / "testdata";
  if (!fs::exists(root / "videos" / "webcam_woman_glasses_winks.mp4"))
    GTEST_SKIP() << "shared test data not found: " << root;
  // All three events come from one clip, so both modes are compared on the same pictures: one
  // blink that must stay quiet and a wink of each eye.
  const fs::path events =
      write_events(kHeader +
                   "videos/webcam_woman_glasses_winks.mp4,120,122,blink,high,\"both eyes\"\n"
                   "videos/webcam_woman_glasses_winks.mp4,203,225,wink,high,\"image-right eye closed\"\n"
                   "videos/webcam_woman_glasses_winks.mp4,234,264,wink,high,\"image-left eye closed, 1.0 s\"\n");
  const fs::path csv = tmp_ / "signals.csv";
  const ProgramResult r =
      run({events.string(), "--root", root.string(), "--compare", "--explain", "--csv", csv.string()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::vector<std::string> lines = lines_of(r.out);
  ASSERT_GE(lines.size(), 2u);
  // The two summaries end the output, classic first. Their blink results are equal, so the
  // difference lies in the winks: 1/2 pressed and none held against 2/2 for both.
  EXPECT_EQ(lines[lines.size() - 2],
            "classic:  gestures: winks_pressed=1/2 winks_held=0/2 blinks_quiet=1/1 closures_quiet=0/0 "
            "puckers_toggled=0/0 false_actions_per_min=0.00");
  EXPECT_EQ(lines.back(),
            "adaptive: gestures: winks_pressed=2/2 winks_held=2/2 blinks_quiet=1/1 closures_quiet=0/0 "
            "puckers_toggled=0/0 false_actions_per_min=0.00");
  // The position where the adaptive report starts. The searches that follow begin there, so a
  // similar line in the classic report can't satisfy them.
  const std::size_t adaptive = r.out.find("gesture mode adaptive:\n");
  ASSERT_NE(adaptive, std::string::npos) << r.out;
  // Frames 239 and 267 against the label 234-264: pressed 5 after the start, held 267 - 239 = 28,
  // released 3 after the last frame. A release past the end still counts as held.
  EXPECT_NE(r.out.find("wink (image-left eye, right button): right 239-267 (pressed +5, held 28 of 31 frames, "
                       "released 3 after the last) -> held\n",
                       adaptive),
            std::string::npos)
      << r.out;
  // The explanation names the adaptive recogniser's events.
  EXPECT_NE(r.out.find("why eyes", adaptive), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("pressed 1", adaptive), std::string::npos) << r.out;
  // This row sets the modes side by side, 0/2 held for classic and 2/2 for adaptive, in agreement
  // with the summaries.
  EXPECT_NE(r.out.find("wink                    2      0/2       2/2  hold the eye's button\n"), std::string::npos)
      << r.out;
  const std::string signals = read_file(csv);
  // Both modes write to the same signal file. An adaptive row carries the recogniser's state and
  // reason, and a classic row leaves those fields empty but keeps the commas, so the columns stay
  // in line.
  EXPECT_NE(signals.find(",adaptive,held,still-shut,"), std::string::npos);
  EXPECT_NE(signals.find(",classic,,,,,,,"), std::string::npos);
}

}  // namespace
