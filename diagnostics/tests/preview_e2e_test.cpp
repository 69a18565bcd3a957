// The preview window of a real run: quorin-replay with view 2 on a face video
// under a private X server. The window "Quorin" appears with the canvas size,
// and "q" typed into it ends the frame stream early.
#include <chrono>
#include <functional>
#include <filesystem>
#include <sstream>
#include <string>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "testing/process.h"
#include "testing/temp_dir.h"
#include "testing/xvfb.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quorin::testing::Child;
using quorin::testing::read_file;
using quorin::testing::shell_output;

// Probes return an empty string for "not yet", and the callers below treat an empty final result
// as a timeout.
std::string wait_for(const std::function<std::string()>& probe, std::chrono::seconds timeout) {
  return quorin::testing::wait_for(probe, timeout, 100ms);
}

TEST(PreviewEndToEnd, WindowShowsTheRunAndQEndsTheStream) {
  const fs::path replay = QUORIN_REPLAY;
  const fs::path video = fs::path(QUORIN_SHARED_DIR) / "testdata/videos/webcam_man_expressions.mp4";
  if (!fs::exists(replay)) GTEST_SKIP() << "quorin-replay is not built: " << replay;
  if (!fs::exists(video)) GTEST_SKIP() << "shared test video missing: " << video;
  for (const char* tool : {"Xvfb", "xdotool", "xwininfo"}) {
    // `command -v` prints nothing for a tool that isn't on the PATH, so empty output means it is
    // missing.
    if (shell_output(std::string("command -v ") + tool).empty()) GTEST_SKIP() << tool << " is missing";
  }

  quorin::testing::Xvfb xvfb;
  std::string error;
  if (!xvfb.start(error, "1280x1024x24")) GTEST_SKIP() << error;
  // Prefixed to each shell command, so the display applies to that command alone and this
  // process's own environment stays unchanged.
  const std::string x = "DISPLAY=" + xvfb.display() + " ";

  const quorin::testing::TempDir tmp("preview-e2e");
  const fs::path dir = tmp.path();
  fs::create_directories(dir / "home");
  const fs::path out = dir / "replay.out";

  // Declared after `xvfb` and `tmp`, so it is destroyed before the display and the directory the
  // child uses.
  Child quorin;
  ASSERT_TRUE(quorin.start({replay.string(), video.string(), "--view", "2", "--webcamx", "640",
                            "--webcamy", "480", "--realtime", "--dry-run"},
                           {.set = {{"DISPLAY", xvfb.display()},
                                    {"QT_QPA_PLATFORM", "xcb"},
                                    {"HOME", (dir / "home").string()},
                                    {"ASAN_OPTIONS", "detect_leaks=0"}}},
                           out.string(), out.string()));

  // The window appears after the warm-up frames, sized to the canvas.
  const auto summary_frames = [&] {
    // The file is read afresh on each call because the child is still writing it. The result is
    // the text between the key and the next space: "summary: frames=120 ..." gives "120". With no
    // space after it, the rest of the text is returned.
    const std::string text = read_file(out);
    const std::string key = "summary: frames=";
    const auto at = text.find(key);
    if (at == std::string::npos) return std::string();
    const auto start = at + key.size();
    return text.substr(start, text.find(' ', start) - start);
  };
  bool ended = false;
  const std::string id = wait_for(
      [&] {
        std::istringstream ids(shell_output(x + "xdotool search --name '^Quorin$' 2>/dev/null"));
        std::string first;
        std::getline(ids, first);
        // Without a window, a printed summary or an exited child means none will come. The
        // non-empty "none" ends the wait at once instead of using up the 200 s, and `ended` keeps
        // it from being taken for a window id.
        if (first.empty() && (!summary_frames().empty() || !quorin.running())) {
          ended = true;
          return std::string("none");
        }
        return first;
      },
      200s);
  if (ended) {
    // An ended run with no summary stopped before reporting; one with a summary finished without a
    // window being found. The two get different messages.
    ASSERT_FALSE(summary_frames().empty()) << "quorin-replay failed\n" << read_file(out);
    FAIL() << "quorin-replay played the whole video without a preview window (frames="
           << summary_frames() << ")\n" << read_file(out);
  }
  ASSERT_FALSE(id.empty()) << "no window \"Quorin\"\n" << read_file(out);
  const std::string info = wait_for(
      [&] {
        // A window can be found before it is mapped, so its details count only once it is
        // viewable.
        const std::string i = shell_output(x + "xwininfo -id " + id);
        return i.find("Map State: IsViewable") != std::string::npos ? i : std::string();
      },
      30s);
  // The newline in the pattern keeps 640 from matching a longer number such as 6400.
  EXPECT_NE(info.find("Width: 640\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Height: 480\n"), std::string::npos) << info;

  // "q" into the window ends the stream long before the video's 765 frames.
  shell_output(x + "xdotool windowfocus --sync " + id + " key q");
  const std::string summary = wait_for(summary_frames, 60s);
  ASSERT_FALSE(summary.empty()) << "the stream did not end\n" << read_file(out);
  EXPECT_LT(std::stoi(summary), 765) << read_file(out);
}

// Closing the window through the window manager (its close button) closes the
// preview for the rest of the run: the window goes and does not come back, and
// the video is tracked to its end.
TEST(PreviewEndToEnd, CloseRequestClosesThePreviewAndTrackingGoesOn) {
  const fs::path replay = QUORIN_REPLAY;
  const fs::path video = fs::path(QUORIN_SHARED_DIR) / "testdata/videos/studio_man_wink.mp4";
  if (!fs::exists(replay)) GTEST_SKIP() << "quorin-replay is not built: " << replay;
  if (!fs::exists(video)) GTEST_SKIP() << "shared test video missing: " << video;
  for (const char* tool : {"Xvfb", "xdotool", "xwininfo", "openbox", "wmctrl"}) {
    if (shell_output(std::string("command -v ") + tool).empty()) GTEST_SKIP() << tool << " is missing";
  }
  quorin::testing::Xvfb xvfb;
  std::string error;
  if (!xvfb.start(error, "1280x1024x24")) GTEST_SKIP() << error;
  const std::string x = "DISPLAY=" + xvfb.display() + " ";
  const quorin::testing::TempDir tmp("preview-close");
  const fs::path dir = tmp.path();
  fs::create_directories(dir / "home");
  const fs::path out = dir / "replay.out";
  const std::map<std::string, std::string> env = {{"DISPLAY", xvfb.display()},
                                                                {"QT_QPA_PLATFORM", "xcb"},
                                                                {"HOME", (dir / "home").string()},
                                                                {"ASAN_OPTIONS", "detect_leaks=0"}};
  Child wm;
  ASSERT_TRUE(wm.start({"openbox"}, {.set = env}, (dir / "wm.out").string(), (dir / "wm.out").string()));
  ASSERT_FALSE(wait_for([&] { return shell_output(x + "wmctrl -m 2>/dev/null"); }, 30s).empty())
      << "openbox did not start";

  Child quorin;
  ASSERT_TRUE(quorin.start({replay.string(), video.string(), "--view", "2", "--webcamx", "320", "--webcamy",
                            "240", "--realtime", "--dry-run"},
                           {.set = env}, out.string(), out.string()));
  const auto viewable = [&] {
    return shell_output(x + "xdotool search --onlyvisible --name '^Quorin$' 2>/dev/null");
  };
  ASSERT_FALSE(wait_for(viewable, 200s).empty()) << "no window \"Quorin\"\n" << read_file(out);
  ASSERT_TRUE(quorin.running()) << read_file(out);
  shell_output(x + "wmctrl -F -c Quorin");
  EXPECT_FALSE(wait_for([&] { return viewable().empty() ? std::string("gone") : std::string(); }, 30s).empty())
      << "the close request left the window on screen";

  // The run goes on to the video's end without the window coming back.
  while (quorin.running()) {
    EXPECT_TRUE(viewable().empty()) << "the preview came back";
    std::this_thread::sleep_for(200ms);
  }
  const std::string text = read_file(out);
  const auto at = text.find("summary: frames=");
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_EQ(text.find("summary: frames=", at + 1), std::string::npos);
  const int total = std::stoi(text.substr(at + 16));
  const std::string count = shell_output("ffprobe -v error -count_packets -select_streams v:0 -show_entries "
                                         "stream=nb_read_packets -of csv=p=0 '" + video.string() + "'");
  if (!count.empty()) {
    EXPECT_EQ(total, std::stoi(count)) << text;
  }
}

}  // namespace
