// quorin-replay end to end: the real landmark engine and gesture engine on
// videos, with the recording pointer and with the real pointer of an X server.
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/process.h"
#include "testing/temp_dir.h"
#include "testing/xvfb.h"

// Last: Xlib's macros (None, Status, ...) clash with other headers.
#include <X11/Xlib.h>

namespace {

namespace fs = std::filesystem;
using Outcome = quorin::testing::ProgramResult;

// Runs quorin-replay with `args` and extra environment; HOME is a fresh folder,
// so that a settings file written by mistake would show.
class Replay : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(tmp_ / "home"); }

  Outcome run(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    args.insert(args.begin(), QUORIN_REPLAY);
    return quorin::testing::run_program(args, environment(std::move(env)));
  }

  quorin::testing::Environment environment(std::map<std::string, std::string> env) {
    env["HOME"] = (tmp_ / "home").string();
    env["ASAN_OPTIONS"] = "detect_leaks=0";
    return {.set = env};
  }

  static fs::path video(const std::string& name) {
    return fs::path(QUORIN_SHARED_DIR) / "testdata" / "videos" / name;
  }
  bool have_video(const std::string& name) { return fs::exists(video(name)); }

  quorin::testing::TempDir tmp_dir_{"replay"};
  fs::path tmp_ = tmp_dir_.path();
};

// The summary line's counts by name; empty when the output has none.
std::map<std::string, long> summary(const std::string& out) {
  static const std::regex line(
      R"((?:^|\n)summary: frames=(\d+) face_frames=(\d+) processed=(\d+) pointer_moves=(\d+) presses=(\d+) releases=(\d+) scroll_requests=(\d+) failed_moves=(\d+)\n$)");
  std::smatch m;
  if (!std::regex_search(out, m, line)) return {};
  const char* names[] = {"frames", "face_frames", "processed", "pointer_moves", "presses", "releases",
                         "scroll_requests", "failed_moves"};
  std::map<std::string, long> r;
  for (int i = 0; i < 8; ++i) r[names[i]] = std::stol(m[i + 1]);
  return r;
}

struct Move {
  long frame;
  int dx, dy;
  int x, y;  // where the pointer went
};

std::vector<Move> moves(const std::string& out) {
  static const std::regex line(R"(frame (\d+): move (-?\d+) (-?\d+) -> (\d+),(\d+))");
  std::vector<Move> r;
  for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it)
    r.push_back({std::stol((*it)[1]), std::stoi((*it)[2]), std::stoi((*it)[3]), std::stoi((*it)[4]),
                 std::stoi((*it)[5])});
  return r;
}

// offset_x and offset_y (pixels of the stored, unmirrored frame) by frame, from
// the synthetic video's ground truth.
std::map<long, std::pair<double, double>> ground_truth_offsets(const fs::path& csv) {
  std::ifstream in(csv);
  std::string line;
  std::getline(in, line);  // header: frame,time_s,face_centre_x,face_centre_y,offset_x,offset_y,...
  std::map<long, std::pair<double, double>> r;
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::istringstream row(line);
    for (std::string c; std::getline(row, c, ',');) cells.push_back(c);
    if (cells.size() > 5) r[std::stol(cells[0])] = {std::stod(cells[4]), std::stod(cells[5])};
  }
  return r;
}

TEST_F(Replay, HeadMotionMovesThePointerUntilTheFaceIsBackInItsFirstPose) {
  const std::string name = "synthetic_headmotion_1024x768.mp4";
  if (!have_video(name)) GTEST_SKIP() << "shared test data not found at " << video(name);
  // Still 0-29, moving 30-269, back in the first pose 270-299. A speed at which
  // the pointer stays off the screen's edges keeps the neutral pose where the
  // first processed frame put it.
  const Outcome r = run({video(name).string(), "--dry-run", "--mouseSpeedX", "10", "--mouseSpeedY", "10"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto s = summary(r.out);
  ASSERT_FALSE(s.empty()) << r.out;
  EXPECT_EQ(s.at("frames"), 300);
  EXPECT_EQ(s.at("face_frames"), 300);
  EXPECT_EQ(s.at("presses"), 0);
  EXPECT_EQ(s.at("releases"), 0);
  const std::vector<Move> m = moves(r.out);
  EXPECT_EQ(long(m.size()), s.at("pointer_moves"));
  long during = 0, after = 0;
  for (const Move& mv : m) {
    if (mv.frame >= 30 && mv.frame < 270) ++during;
    if (mv.frame >= 280) ++after;
  }
  EXPECT_GE(during, 30) << r.out;
  EXPECT_EQ(after, 0) << r.out;

  // The pointer follows the head: the frames are mirrored like the webcam's, so
  // a face right of the middle of the stored frame moves the pointer left, and a
  // face below the middle moves it down.
  const auto truth = ground_truth_offsets(video("synthetic_headmotion_1024x768_groundtruth.csv"));
  ASSERT_EQ(truth.size(), 300u);
  int agree = 0, disagree = 0;
  for (const Move& mv : m) {
    const auto [ox, oy] = truth.at(mv.frame);
    if (mv.dx != 0 && std::abs(ox) > 20) ((mv.dx < 0) == (ox > 0) ? agree : disagree)++;
    if (mv.dy != 0 && std::abs(oy) > 20) ((mv.dy > 0) == (oy > 0) ? agree : disagree)++;
  }
  EXPECT_GE(agree, 50);
  EXPECT_LE(disagree * 20, agree) << agree << " moves with the head, " << disagree << " against it";
  // Nothing was read from or written to the settings folder.
  EXPECT_FALSE(fs::exists(tmp_ / "home" / ".config"));
}

// Dwell clicking end to end, on the synthetic head: at this speed the pointer
// comes to rest about frame 215 while the head keeps within the dead zone. With
// a dwell time of 800 ms (24 frames at the video's 30 a second) it is clicked
// where it rests, once, and the trace shows the machine's changes of state. By
// default nothing of it happens and the pointer moves the same.
TEST_F(Replay, DwellClickWhereThePointerRests) {
  const std::string name = "synthetic_headmotion_1024x768.mp4";
  if (!have_video(name)) GTEST_SKIP() << "shared test data not found at " << video(name);
  const std::vector<std::string> common{video(name).string(), "--dry-run", "--trace", "--mouseSpeedX", "10",
                                        "--mouseSpeedY", "10"};
  std::vector<std::string> with_dwell = common;
  with_dwell.insert(with_dwell.end(), {"--dwellClick", "800"});
  const Outcome dwell = run(with_dwell);
  ASSERT_EQ(dwell.status, 0) << dwell.err;
  const Outcome plain = run(common);
  ASSERT_EQ(plain.status, 0) << plain.err;

  EXPECT_EQ(summary(plain.out).at("presses"), 0);
  EXPECT_EQ(plain.out.find(": dwell "), std::string::npos);
  const auto s = summary(dwell.out);
  ASSERT_FALSE(s.empty()) << dwell.out;
  EXPECT_EQ(s.at("pointer_moves"), summary(plain.out).at("pointer_moves"));

  // The lines that matter, in order: the machine's changes and the buttons.
  static const std::regex line(
      R"(frame (\d+): (?:dwell (\w+) (\w+) -> (\w+) at \d+,\d+ next=(\w+)|(press|release) (left|right) at \d+,\d+))");
  struct Seen {
    long frame;
    std::string what;  // "Moving Still Dwelling" or "press left"
  };
  std::vector<Seen> seen;
  for (std::sregex_iterator it(dwell.out.begin(), dwell.out.end(), line), end; it != end; ++it) {
    const std::smatch& m = *it;
    seen.push_back({std::stol(m[1]), m[2].matched ? m[2].str() + " " + m[3].str() + " " + m[4].str()
                                                  : m[6].str() + " " + m[7].str()});
  }
  ASSERT_FALSE(seen.empty()) << dwell.out;
  EXPECT_EQ(seen.front().what, "Rest Moved Moving");  // the pointer moved first

  // One left click, at a timeout, at least 24 frames after the dwell began with
  // no move beyond the radius between; nothing changes after it.
  int clicks = 0;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (seen[i].what != "press left") continue;
    ++clicks;
    ASSERT_GE(i, 1u);
    EXPECT_EQ(seen[i - 1].what, "Moving Still Dwelling");
    EXPECT_GE(seen[i].frame - seen[i - 1].frame + 1, 24);
    ASSERT_LT(i + 2, seen.size());
    EXPECT_EQ(seen[i + 1].what, "release left");
    EXPECT_EQ(seen[i + 1].frame, seen[i].frame);
    EXPECT_EQ(seen[i + 2].what, "Dwelling Timeout Rest");
    EXPECT_EQ(seen[i + 2].frame, seen[i].frame);
  }
  EXPECT_EQ(clicks, 1) << dwell.out;
  EXPECT_EQ(seen.back().what, "Dwelling Timeout Rest");
  EXPECT_EQ(s.at("presses"), 1);
  EXPECT_EQ(s.at("releases"), 1);
}

TEST_F(Replay, RealPointerOfAnXServerMoves) {
  const std::string name = "grid_bbaf2n.mp4";
  if (!have_video(name)) GTEST_SKIP() << "shared test data not found at " << video(name);
  quorin::testing::Xvfb xvfb;
  std::string error;
  if (!xvfb.start(error)) GTEST_SKIP() << error;
  // Connected before the replay runs: an X server that loses its last client
  // resets, which puts the pointer back in the middle.
  Display* d = XOpenDisplay(xvfb.display().c_str());
  ASSERT_NE(d, nullptr);
  const Outcome r = run({video(name).string()}, {{"DISPLAY", xvfb.display()}});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<Move> m = moves(r.out);
  ASSERT_FALSE(m.empty()) << r.out;

  Window root, child;
  int x = 0, y = 0, wx, wy;
  unsigned mask;
  XQueryPointer(d, DefaultRootWindow(d), &root, &child, &x, &y, &wx, &wy, &mask);
  XCloseDisplay(d);
  EXPECT_NE(std::make_pair(x, y), std::make_pair(960, 540)) << "the pointer stayed at the centre";
  EXPECT_EQ(x, m.back().x);
  EXPECT_EQ(y, m.back().y);
}

// A Wayland session where the pointer cannot be driven (no helper to make the
// virtual pointer): said once at the start, and the summary counts every move
// as one that could not be carried out.
TEST_F(Replay, MovesThatCannotBeCarriedOutAreCountedInTheSummary) {
  const std::string name = "grid_bbaf2n.mp4";
  if (!have_video(name)) GTEST_SKIP() << "shared test data not found at " << video(name);
  quorin::testing::Xvfb xvfb;
  std::string error;
  if (!xvfb.start(error)) GTEST_SKIP() << error;
  // The replay's helper would be beside it in libexec/; a copy of the replay
  // in a folder of its own has none.
  const fs::path bin = tmp_ / "bin";
  fs::create_directories(bin);
  fs::copy_file(QUORIN_REPLAY, bin / "quorin-replay");
  const fs::path data = fs::path(QUORIN_REPLAY).parent_path().parent_path() / "share" / "quorin";
  quorin::testing::Environment env = environment(
      {{"DISPLAY", xvfb.display()}, {"XDG_SESSION_TYPE", "wayland"}, {"QUORIN_DATA_DIR", data.string()}});
  const quorin::testing::ProgramResult r =
      quorin::testing::run_program({(bin / "quorin-replay").string(), video(name).string()}, env);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto s = summary(r.out);
  ASSERT_FALSE(s.empty()) << r.out;
  EXPECT_GT(s.at("pointer_moves"), 0);
  EXPECT_EQ(s.at("failed_moves"), s.at("pointer_moves"));
  const std::string said = "Pointer control is unavailable: ";
  const auto first = r.out.find(said);
  EXPECT_NE(first, std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(said, first + 1), std::string::npos) << r.out;

  // Where the pointer is driven, every move is carried out.
  const Outcome dry = run({video(name).string(), "--dry-run"});
  EXPECT_EQ(summary(dry.out).at("failed_moves"), 0);
}

// The X server goes away while the replay holds a button on it (the session
// ends), without and with the preview window (whose toolkit finds out on the
// main thread): the replay ends at once, with one line and a failure status,
// and without a sanitizer report.
TEST_F(Replay, LosingTheDisplayWhileAButtonIsHeldEndsTheReplayWithOneLine) {
  using namespace std::chrono_literals;
  const std::string name = "webcam_woman_glasses_winks.mp4";  // a wink holds the right button
  if (!have_video(name)) GTEST_SKIP() << "shared test data not found at " << video(name);
  for (const std::vector<std::string>& window : {std::vector<std::string>{}, {"--view", "2"}}) {
    SCOPED_TRACE(window.empty() ? "without a window" : "with the preview window");
    quorin::testing::Xvfb xvfb;
    std::string error;
    if (!xvfb.start(error)) GTEST_SKIP() << error;
    Display* d = XOpenDisplay(xvfb.display().c_str());
    ASSERT_NE(d, nullptr);
    std::vector<std::string> args = {QUORIN_REPLAY, video(name).string(), "--realtime"};
    args.insert(args.end(), window.begin(), window.end());
    const fs::path out = tmp_ / "out", err = tmp_ / "err";
    quorin::testing::Child replay;
    ASSERT_TRUE(replay.start(args, environment({{"DISPLAY", xvfb.display()}, {"QT_QPA_PLATFORM", "xcb"}}),
                             out.string(), err.string()));

    // Until the X server reports a button down (or the replay ends without one).
    bool held = false;
    while (!held && replay.running()) {
      Window root, child;
      int x, y, wx, wy;
      unsigned mask = 0;
      XQueryPointer(d, DefaultRootWindow(d), &root, &child, &x, &y, &wx, &wy, &mask);
      held = (mask & (Button1Mask | Button2Mask | Button3Mask)) != 0;
      if (!held) std::this_thread::sleep_for(5ms);
    }
    XCloseDisplay(d);  // before the server goes: a broken connection here would end this test
    ASSERT_TRUE(held) << "the replay ended without holding a button\n"
                      << quorin::testing::read_file(out) << quorin::testing::read_file(err);
    const std::string display = xvfb.display();
    xvfb.stop();

    const std::optional<int> status = replay.wait_exit(10s);
    ASSERT_TRUE(status.has_value()) << "still running 10 s after the display went away";
    EXPECT_EQ(*status, 1);
    const std::string e = quorin::testing::read_file(err), line = "quorin-replay: the display " + display + " is gone";
    std::size_t lines = 0;
    for (std::size_t at = e.find(line); at != std::string::npos; at = e.find(line, at + 1)) ++lines;
    EXPECT_EQ(lines, 1u) << e;
    for (const char* fault : {"Sanitizer", "runtime error", "X connection to", "X IO error", "X11 connection broke"})
      EXPECT_EQ(e.find(fault), std::string::npos) << fault << "\n" << e;
    // It ended where it was, not at the end of the video.
    EXPECT_EQ(quorin::testing::read_file(out).find("summary:"), std::string::npos);
  }
}

// Every frame of a video, as stored.
std::vector<cv::Mat> read_frames(const fs::path& video) {
  cv::VideoCapture in(video.string());
  std::vector<cv::Mat> frames;
  for (cv::Mat f; in.read(f);) frames.push_back(f.clone());
  return frames;
}

// Writes `frames` as an MJPG AVI, which the replay reads without FFmpeg.
bool write_clip(const fs::path& path, double fps, const std::vector<cv::Mat>& frames) {
  if (frames.empty()) return false;
  cv::VideoWriter w(path.string(), cv::CAP_OPENCV_MJPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), fps,
                    frames.front().size());
  if (!w.isOpened()) return false;
  for (const cv::Mat& f : frames) w.write(f);
  return true;
}

// The lines of `out` that contain `what`, each reduced to its frame number and
// the text after "frame N: ".
std::vector<std::pair<long, std::string>> lines_with(const std::string& out, const std::string& what) {
  static const std::regex line(R"(frame (\d+): (.*))");
  std::vector<std::pair<long, std::string>> r;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (l.find(what) != std::string::npos && std::regex_match(l, m, line)) r.emplace_back(std::stol(m[1]), m[2]);
  }
  return r;
}

// A face, then a grey picture without one, then a black one, then the face
// again: after 2 s of the grey frames the note says the face is out of view,
// with the black ones that it is too dark, and the face found again takes the
// note away. Nothing else happens in the frames without a face.
TEST_F(Replay, NoteOfAFaceOutOfView) {
  const std::string name = "grid_bbaf2n.mp4";  // 25 fps, a face in each of its 75 frames
  if (!have_video(name)) GTEST_SKIP() << "shared test data not found at " << video(name);
  const std::vector<cv::Mat> face = read_frames(video(name));
  ASSERT_EQ(face.size(), 75u);
  std::vector<cv::Mat> clip = face;
  for (int i = 0; i < 75; ++i) clip.emplace_back(face[0].size(), CV_8UC3, cv::Scalar(128, 128, 128));
  for (int i = 0; i < 75; ++i) clip.emplace_back(face[0].size(), CV_8UC3, cv::Scalar(0, 0, 0));
  clip.insert(clip.end(), face.begin(), face.end());
  const fs::path path = tmp_ / "away.avi";
  ASSERT_TRUE(write_clip(path, 25.0, clip));

  const Outcome r = run({path.string(), "--dry-run"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto notes = lines_with(r.out, ": note ");
  ASSERT_EQ(notes.size(), 3u) << r.out;
  // The last face is frame 74, at 3 s; frame 124 comes 2 s later.
  EXPECT_EQ(notes[0], std::make_pair(124L, std::string("note \"No face in view\" #000000 #ffe600 at center,0")));
  // The black frames begin at 150; after 2 s without a face the engine looks at
  // every fifth frame only (five times a second at 25 fps), and brightness is
  // measured on those: the first at or after 150 is 154.
  EXPECT_EQ(notes[1],
            std::make_pair(154L, std::string("note \"Too dark to see your face\" #000000 #ffe600 at center,0")));
  EXPECT_GE(notes[2].first, 225);
  EXPECT_LE(notes[2].first, 230);
  EXPECT_EQ(notes[2].second, "note \"hide\" - - at -,-");
  const auto s = summary(r.out);
  ASSERT_FALSE(s.empty()) << r.out;
  EXPECT_EQ(s.at("frames"), 300);
  EXPECT_EQ(s.at("presses"), s.at("releases"));
}

// `f` moved by (dx, dy) pixels, its edges repeated into the gap.
cv::Mat shifted(const cv::Mat& f, double dx, double dy) {
  cv::Mat out;
  const cv::Mat m = (cv::Mat_<double>(2, 3) << 1, 0, dx, 0, 1, dy);
  cv::warpAffine(f, out, m, f.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  return out;
}

// The hands-free pause end to end, on a clip made from the pucker video: the
// head turned down and aside pushes the pointer into a bottom corner and rests
// there; a pucker held there pauses; the head settles in a new pose, which
// moves nothing; a pucker held and let go resumes, and the new pose is the
// neutral pose from then on.
TEST_F(Replay, CornerRestAndPuckerPauseAndAPuckerResumesAndRecentres) {
  const std::string name = "studio_woman_pucker.mp4";  // 30 fps; frame 0 relaxed, 114 a pucker in the same pose
  if (!have_video(name)) GTEST_SKIP() << "shared test data not found at " << video(name);
  const std::vector<cv::Mat> frames = read_frames(video(name));
  ASSERT_GT(frames.size(), 114u);
  const cv::Mat relaxed = frames[0], pucker = frames[114];
  std::vector<cv::Mat> clip;
  auto add = [&clip](const cv::Mat& f, int n) { clip.insert(clip.end(), size_t(n), f); };
  add(relaxed, 45);                          // 0-44: warm-up, the neutral pose
  add(shifted(relaxed, 30, 30), 150);        // 45-194: into a bottom corner, resting there
  add(shifted(pucker, 30, 30), 45);          // 195-239: a pucker held there
  add(shifted(relaxed, -20, -10), 30);       // 240-269: paused; the head settles elsewhere
  add(shifted(pucker, -20, -10), 45);        // 270-314: a pucker held
  add(shifted(relaxed, -20, -10), 45);       // 315-359: let go
  const fs::path path = tmp_ / "pause.avi";
  ASSERT_TRUE(write_clip(path, 30.0, clip));

  const Outcome r = run({path.string(), "--dry-run"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto pause = lines_with(r.out, ": pause ");
  std::vector<std::string> steps;
  for (const auto& [frame, text] : pause) steps.push_back(text.substr(0, text.find(" at ")));
  ASSERT_EQ(steps, (std::vector<std::string>{"pause Active -> Armed on CornerTimeout",
                                             "pause Armed -> Confirming on PuckerOn",
                                             "pause Confirming -> Paused on PuckerTimeout",
                                             "pause Paused -> Resuming on PuckerOn",
                                             "pause Resuming -> ResumeReady on PuckerTimeout",
                                             "pause ResumeReady -> Active on PuckerOff"}))
      << r.out;
  // Armed in a bottom corner of the 1920 x 1080 screen, after 2 s of rest there.
  std::smatch at;
  const std::string armed = pause[0].second;
  ASSERT_TRUE(std::regex_search(armed, at, std::regex(R"( at (\d+),(\d+))"))) << armed;
  const int x = std::stoi(at[1]), y = std::stoi(at[2]);
  EXPECT_TRUE((x <= 8 || x >= 1911) && y >= 1071) << armed;
  EXPECT_GE(pause[0].first, 45 + 60);
  EXPECT_LT(pause[0].first, 195);
  // Paused after a second of the pucker; resumed when it was let go.
  EXPECT_EQ(pause[2].first, pause[1].first + 30);
  EXPECT_GE(pause[1].first, 195);
  EXPECT_GE(pause[5].first, 315);
  // Nothing moved from the pause on: not while paused, and not after the
  // resume, the head being held in the pose it resumed in.
  for (const Move& mv : moves(r.out)) EXPECT_LT(mv.frame, pause[2].first) << "move at frame " << mv.frame;
  std::vector<std::string> notes;
  for (const auto& [frame, text] : lines_with(r.out, ": note ")) notes.push_back(text.substr(0, text.find(" #")));
  EXPECT_EQ(notes, (std::vector<std::string>{"note \"Pucker to pause\"", "note \"Paused: close your eyes 2 s to resume\"",
                                             "note \"Resuming\"", "note \"hide\" - - at -,-"}));
  const auto s = summary(r.out);
  ASSERT_FALSE(s.empty()) << r.out;
  EXPECT_EQ(s.at("presses"), 0);
  EXPECT_EQ(s.at("scroll_requests"), 0);
  EXPECT_EQ(lines_with(r.out, ": feedback ").size(), 0u) << r.out;
}

// The pause steps of a replay's output ("pause Paused -> ResumeReady on
// EyesTimeout") with their frames, the pointer's place left out.
std::vector<std::pair<long, std::string>> pause_steps(const std::string& out) {
  std::vector<std::pair<long, std::string>> r;
  for (const auto& [frame, text] : lines_with(out, ": pause ")) r.emplace_back(frame, text.substr(0, text.find(" at ")));
  return r;
}

// With the pucker switched off, the tray's Pause is undone by both eyes held
// closed for 2 s, on the real pointer of an X server. The clip is made from the
// slow blinks video (30 fps): its eyes are open in frames 0-81 and closed in
// 82-94, and its closed frames 86-92, played back and forth, hold the closure
// for 2.5 s. The head moves aside while paused, which moves nothing; resuming
// takes the pose it resumed in as the neutral pose, and the head's return to
// its first pose then moves the pointer. No button is pressed on the way.
TEST_F(Replay, WithThePuckerOffALongClosureEndsThePauseAndThePointerMovesAgain) {
  const std::string name = "studio_man_slow_blinks.mp4";
  if (!have_video(name)) GTEST_SKIP() << "shared test data not found at " << video(name);
  const std::vector<cv::Mat> frames = read_frames(video(name));
  ASSERT_GT(frames.size(), 130u);
  std::vector<cv::Mat> clip;
  const auto add = [&](int first, int last, double dx) {  // frames first..last, either way, moved dx
    for (int i = first;; i += first <= last ? 1 : -1) {
      clip.push_back(dx ? shifted(frames[i], dx, 0) : frames[i]);
      if (i == last) break;
    }
  };
  add(0, 44, 0);                                               // 0-44: open eyes; paused at 30
  add(45, 85, 60);                                             // 45-85: the head aside; closing from 82
  while (clip.size() < 86 + 75) add(86, 92, 60), add(91, 87, 60);  // closed for 2.5 s
  clip.resize(86 + 75);
  add(93, 130, 60);                                            // 161-198: the eyes open again
  for (int i = 0; i < 45; ++i) add(130, 130, 0);               // 199-243: the head back in its first pose
  const fs::path path = tmp_ / "closure.avi";
  ASSERT_TRUE(write_clip(path, 30.0, clip));

  for (const char* mode : {"adaptive", "classic"}) {
    SCOPED_TRACE(mode);
    quorin::testing::Xvfb xvfb;
    std::string error;
    if (!xvfb.start(error)) GTEST_SKIP() << error;
    Display* d = XOpenDisplay(xvfb.display().c_str());  // kept open: a server without clients resets
    ASSERT_NE(d, nullptr);
    const Outcome r = run({path.string(), "--enableKiss", "false", "--gestureMode", mode, "--pause-at", "30"},
                          {{"DISPLAY", xvfb.display()}});
    Window root, child;
    int x = 0, y = 0, wx, wy;
    unsigned mask = ~0u;
    XQueryPointer(d, DefaultRootWindow(d), &root, &child, &x, &y, &wx, &wy, &mask);
    XCloseDisplay(d);
    ASSERT_EQ(r.status, 0) << r.err;

    const auto steps = pause_steps(r.out);
    ASSERT_EQ(steps.size(), 3u) << r.out;
    EXPECT_EQ(steps[0], std::make_pair(30L, std::string("pause Active -> Paused on PauseAsked")));
    EXPECT_EQ(steps[1].second, "pause Paused -> ResumeReady on EyesTimeout");
    EXPECT_EQ(steps[2].second, "pause ResumeReady -> Active on EyesOpen");
    // 2 s after the eyes closed (82-86), and as they open (161-170).
    EXPECT_GE(steps[1].first, 82 + 60) << r.out;
    EXPECT_LE(steps[1].first, 86 + 60) << r.out;
    EXPECT_GE(steps[2].first, 161) << r.out;
    EXPECT_LE(steps[2].first, 170) << r.out;
    std::vector<std::string> notes;
    for (const auto& [frame, text] : lines_with(r.out, ": note ")) notes.push_back(text.substr(0, text.find(" #")));
    EXPECT_EQ(notes, (std::vector<std::string>{"note \"Paused: close your eyes 2 s to resume\"", "note \"Resuming\"",
                                               "note \"hide\" - - at -,-"}));

    // Frozen from the pause to the resume, moving again after it: on the X
    // server too, where it ends where the last move put it, with no button down.
    const std::vector<Move> m = moves(r.out);
    long after = 0;
    for (const Move& mv : m) {
      EXPECT_FALSE(mv.frame >= 30 && mv.frame <= steps[2].first) << "move at frame " << mv.frame;
      if (mv.frame >= 199) ++after;
    }
    EXPECT_GE(after, 5) << r.out;
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(m.back().x, m.back().y));
    EXPECT_EQ(mask & (Button1Mask | Button2Mask | Button3Mask), 0u);
    const auto s = summary(r.out);
    ASSERT_FALSE(s.empty()) << r.out;
    EXPECT_EQ(s.at("presses"), 0);
    EXPECT_EQ(s.at("releases"), 0);
    EXPECT_EQ(s.at("failed_moves"), 0);
  }
}

// The natural closures of the shared videos, paused at their frame 30 with the
// pucker off, resume nothing: the longest (looking down, 0.84 s), the labelled
// long closure (0.6 s), slow blinks and winks.
TEST_F(Replay, NaturalClosuresDoNotEndAPause) {
  for (const char* name : {"talking_woman_looking_down.mp4", "webcam_man_expressions.mp4",
                           "studio_man_slow_blinks.mp4", "webcam_woman_glasses_winks.mp4"}) {
    SCOPED_TRACE(name);
    if (!have_video(name)) GTEST_SKIP() << "shared test data not found at " << video(name);
    const Outcome r = run({video(name).string(), "--dry-run", "--enableKiss", "false", "--pause-at", "30"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(pause_steps(r.out),
              (std::vector<std::pair<long, std::string>>{{30, "pause Active -> Paused on PauseAsked"}}));
    const auto s = summary(r.out);
    ASSERT_FALSE(s.empty()) << r.out;
    EXPECT_EQ(s.at("presses"), 0);
  }
}

// A frame number for --pause-at is digits: anything else, or none, is an error
// of the command line.
TEST_F(Replay, PauseAtTakesAFrameNumber) {
  const fs::path blank = tmp_ / "blank.avi";
  ASSERT_TRUE(write_clip(blank, 25.0, std::vector<cv::Mat>(3, cv::Mat(120, 160, CV_8UC3, cv::Scalar(128, 128, 128)))));
  for (const std::vector<std::string>& bad : {std::vector<std::string>{"--pause-at"}, {"--pause-at", "-1"},
                                               {"--pause-at", "3x"}, {"--pause-at", "99999999999"}}) {
    std::vector<std::string> args{blank.string(), "--dry-run"};
    args.insert(args.end(), bad.begin(), bad.end());
    const Outcome r = run(args);
    EXPECT_EQ(r.status, 2) << ::testing::PrintToString(bad);
    EXPECT_NE(r.err.find("quorin-replay: error: --pause-at: "), std::string::npos) << r.err;
  }
  // Paused without a face: said at once, before any frame with a face.
  const Outcome r = run({blank.string(), "--dry-run", "--pause-at", "0"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(pause_steps(r.out), (std::vector<std::pair<long, std::string>>{{0, "pause Active -> Paused on PauseAsked"}}));
}

// The frame numbers of the trace lines, and the lines by frame.
std::map<long, std::string> trace_lines(const std::string& out) {
  static const std::regex line(R"((?:^|\n)(frame (\d+): trace [^\n]*))");
  std::map<long, std::string> r;
  for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it)
    r[std::stol((*it)[2])] = (*it)[1];
  return r;
}

TEST_F(Replay, AStretchWithoutAFaceKeepsTheTraceWhereTheFaceIsSeen) {
  // The same video twice, once with three seconds of grey frames spliced in
  // after frame 47: the face is gone long enough for the loop to look for it
  // only five times a second.
  const std::string name = "grid_bbaf2n.mp4";
  if (!have_video(name)) GTEST_SKIP() << "shared test data not found at " << video(name);
  cv::VideoCapture in(video(name).string());
  ASSERT_TRUE(in.isOpened());
  std::vector<cv::Mat> frames;
  for (cv::Mat f; in.read(f);) frames.push_back(f.clone());
  ASSERT_GE(frames.size(), 70u);
  const double fps = 25.0;
  const int cut = 48, gap = 75;
  auto write = [&](const fs::path& path, int grey) {
    cv::VideoWriter w(path.string(), cv::CAP_OPENCV_MJPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), fps,
                      frames[0].size());
    ASSERT_TRUE(w.isOpened());
    for (int i = 0; i < int(frames.size()); ++i) {
      if (i == cut)
        for (int g = 0; g < grey; ++g) w.write(cv::Mat(frames[0].size(), CV_8UC3, cv::Scalar(128, 128, 128)));
      w.write(frames[i]);
    }
  };
  write(tmp_ / "whole.avi", 0);
  write(tmp_ / "gap.avi", gap);
  const Outcome whole = run({(tmp_ / "whole.avi").string(), "--dry-run", "--trace"});
  const Outcome spliced = run({(tmp_ / "gap.avi").string(), "--dry-run", "--trace"});
  ASSERT_EQ(whole.status, 0) << whole.err;
  ASSERT_EQ(spliced.status, 0) << spliced.err;
  const auto a = trace_lines(whole.out), b = trace_lines(spliced.out);

  // Up to the gap both traces agree line for line.
  std::vector<std::string> before_a, before_b;
  for (const auto& [frame, line] : a)
    if (frame < cut) before_a.push_back(line);
  for (const auto& [frame, line] : b)
    if (frame < cut) before_b.push_back(line);
  ASSERT_GT(before_a.size(), 5u) << whole.out;
  EXPECT_EQ(before_b, before_a);
  // The face is found again within 0.2 s of its return (five frames at 25 per
  // second), and from then on every frame the whole video processed after the
  // cut is processed.
  const long back = cut + gap;
  const auto found = b.lower_bound(cut);
  ASSERT_NE(found, b.end()) << spliced.out;
  EXPECT_GE(found->first, back);
  EXPECT_LE(found->first, back + 5);
  for (const auto& [frame, line] : a)
    if (frame >= cut && frame + gap >= found->first) EXPECT_TRUE(b.count(frame + gap)) << "frame " << frame + gap;
}

TEST_F(Replay, FramesWithoutAFaceAndBadInput) {
  // Eight grey frames: no face, nothing processed, nothing moves.
  const fs::path blank = tmp_ / "blank.avi";
  {
    cv::VideoWriter w(blank.string(), cv::CAP_OPENCV_MJPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 25.0,
                      cv::Size(160, 120));
    ASSERT_TRUE(w.isOpened());
    for (int i = 0; i < 8; ++i) w.write(cv::Mat(120, 160, CV_8UC3, cv::Scalar(128, 128, 128)));
  }
  Outcome r = run({blank.string(), "--dry-run"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "summary: frames=8 face_frames=0 processed=0 pointer_moves=0 presses=0 releases=0 "
            "scroll_requests=0 failed_moves=0\n");

  // The video may stand anywhere among the arguments.
  const Outcome last = run({"--dry-run", "--fps", "25", blank.string()});
  EXPECT_EQ(last.status, 0) << last.err;
  EXPECT_EQ(last.out, r.out);

  r = run({(tmp_ / "missing.mp4").string(), "--dry-run"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("missing.mp4"), std::string::npos) << r.err;

  r = run({blank.string(), "--dry-run", "--nosuchoption", "1"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("usage: quorin-replay"), std::string::npos) << r.err;

  r = run({"--dry-run"});
  EXPECT_EQ(r.status, 2);
  r = run({blank.string(), blank.string(), "--dry-run"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("unrecognized arguments"), std::string::npos) << r.err;
  r = run({blank.string(), "--dry-run", "--fps", "0"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--fps: invalid value '0'"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(tmp_ / "home" / ".config"));
}

}  // namespace
