// Why a camera cannot be used: the errno of each probe step in the user's words
// and in the log line, the probe on device nodes that are missing or are no
// camera, the programs holding a busy device, and reopening a source.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/videoio.hpp>

#include "camera/camera_probe.h"
#include "camera/video_source.h"
#include "testing/camera_fakes.h"
#include "testing/temp_dir.h"

namespace quorin {
namespace {

namespace fs = std::filesystem;
using testing::FakeCaptureDevice;
using testing::FakePreviewOutput;

TEST(CameraProbe, ErrnoOfEachStepGivesTheProblem) {
  struct Case {
    ProbeStep step;
    int error;
    CameraProblem problem;
  };
  const Case cases[] = {
      {ProbeStep::Open, ENOENT, CameraProblem::NotFound},
      {ProbeStep::Open, ENODEV, CameraProblem::NotFound},
      {ProbeStep::Open, ENXIO, CameraProblem::NotFound},
      {ProbeStep::Open, EACCES, CameraProblem::NoPermission},
      {ProbeStep::Open, EPERM, CameraProblem::NoPermission},
      {ProbeStep::Open, EBUSY, CameraProblem::Busy},
      {ProbeStep::Open, EISDIR, CameraProblem::NotACamera},
      {ProbeStep::Open, EIO, CameraProblem::Failed},
      {ProbeStep::QueryCapabilities, ENOTTY, CameraProblem::NotACamera},
      {ProbeStep::QueryCapabilities, EINVAL, CameraProblem::NotACamera},
      {ProbeStep::QueryCapabilities, ENODEV, CameraProblem::NotFound},
      {ProbeStep::QueryCapabilities, EACCES, CameraProblem::Failed},
      {ProbeStep::RequestBuffers, EBUSY, CameraProblem::Busy},
      {ProbeStep::RequestBuffers, ENODEV, CameraProblem::NotFound},
      {ProbeStep::RequestBuffers, EINVAL, CameraProblem::Failed},
      {ProbeStep::RequestBuffers, ENOMEM, CameraProblem::Failed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classify_camera_error(c.step, c.error), c.problem)
        << "step " << int(c.step) << " errno " << c.error;
  }
}

TEST(CameraProbe, EachProblemIsSaidInWordsAndLoggedWithDeviceCauseAndFix) {
  struct Case {
    CameraStatus status;
    std::string text;
    std::vector<std::string> line_parts;
  };
  const Case cases[] = {
      {{CameraProblem::NotFound, "/dev/video3", ENOENT},
       "No camera found",
       {"quorin: camera /dev/video3: not found (No such file or directory)", "--webcamid"}},
      {{CameraProblem::Busy, "/dev/video0", EBUSY, {"videocall (process 42)", "obs (process 77)"}},
       "The camera is in use by another program",
       {"/dev/video0: in use by another program (Device or resource busy)",
        "held by videocall (process 42), obs (process 77); close that program; waiting for the camera"}},
      {{CameraProblem::Busy, "/dev/video0", EBUSY}, "The camera is in use by another program",
       {"(Device or resource busy); close that program"}},
      {{CameraProblem::NoPermission, "/dev/video0", EACCES, {}, "video"},
       "No permission to use the camera",
       {"/dev/video0: no permission to open it (Permission denied)",
        "join the group video (sudo usermod -aG video $USER) and log in again"}},
      {{CameraProblem::NoPermission, "/dev/video0", EACCES, {}, "root"},
       "No permission to use the camera", {"ask the administrator"}},
      {{CameraProblem::NotACamera, "/dev/video1", 0}, "The chosen device is not a camera",
       {"quorin: /dev/video1 is not a camera (it captures no video)", "--webcamid"}},
      {{CameraProblem::NotACamera, "/tmp/x", ENOTTY}, "The chosen device is not a camera",
       {"/tmp/x is not a camera (Inappropriate ioctl for device)"}},
      {{CameraProblem::NoPictures, "/dev/video0", 0}, "The camera sends no pictures",
       {"/dev/video0: sends no pictures"}},
      {{CameraProblem::Failed, "/dev/video0", EIO}, "The camera cannot be used",
       {"/dev/video0: cannot be used (Input/output error)"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(camera_problem_text(c.status.problem), c.text);
    const std::string line = camera_status_line(c.status);
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    for (const std::string& part : c.line_parts) EXPECT_NE(line.find(part), std::string::npos) << line;
  }
  EXPECT_EQ(camera_problem_text(CameraProblem::None), "");
}

TEST(CameraProbe, MissingNodesAndFilesThatAreNoCamera) {
  testing::TempDir dir("probe");
  std::ofstream(dir / "video0") << "not a camera";
  fs::create_directory(dir / "video1");
  struct Case {
    std::string node;
    CameraProblem problem;
    int error;
  };
  const Case cases[] = {
      {"video7", CameraProblem::NotFound, ENOENT},
      {"video0", CameraProblem::NotACamera, ENOTTY},
      {"video1", CameraProblem::NotACamera, EISDIR},
      {"null", CameraProblem::NotACamera, ENOTTY},
  };
  for (const Case& c : cases) {
    const std::string device = c.node == "null" ? "/dev/null" : (dir / c.node).string();
    const CameraStatus s = V4l2CameraProbe(device).probe();
    EXPECT_EQ(s.problem, c.problem) << device;
    EXPECT_EQ(s.error, c.error) << device;
    EXPECT_EQ(s.device, device);
  }
  EXPECT_EQ(camera_device_path(3, dir.path().string()), (dir / "video3").string());
}

// A node the user may not open names the group that may.
TEST(CameraProbe, NoPermissionNamesTheDevicesGroup) {
  if (::geteuid() == 0) GTEST_SKIP() << "root opens every file; the program tests cover this as another user";
  testing::TempDir dir("probe");
  std::ofstream(dir / "video0") << "";
  fs::permissions(dir / "video0", fs::perms::none);
  const CameraStatus s = V4l2CameraProbe((dir / "video0").string()).probe();
  EXPECT_EQ(s.problem, CameraProblem::NoPermission);
  EXPECT_EQ(s.error, EACCES);
  EXPECT_FALSE(s.group.empty());
}

// Programs holding the device are found by their open files, by path or by the
// device number; others and unreadable entries are passed over.
TEST(CameraProbe, HoldersAreTheProgramsWithTheDeviceOpen) {
  testing::TempDir dir("proc");
  const fs::path proc = dir / "proc";
  auto process = [&](const std::string& pid, const std::string& comm, const std::vector<std::string>& files) {
    fs::create_directories(proc / pid / "fd");
    if (!comm.empty()) std::ofstream(proc / pid / "comm") << comm << "\n";
    int fd = 3;
    for (const std::string& f : files) fs::create_symlink(f, proc / pid / "fd" / std::to_string(fd++));
  };
  process("42", "videocall", {"/dev/null", "/dev/video5"});
  process("7", "editor", {"/dev/video50", "/tmp/file"});
  process("9", "", {"/dev/video5"});
  process("self", "bogus", {"/dev/video5"});  // not a process number
  fs::create_directories(proc / "11");       // no fd folder: another user's process
  EXPECT_EQ(device_holders("/dev/video5", proc.string()),
            (std::vector<std::string>{"a program (process 9)", "videocall (process 42)"}));
  EXPECT_TRUE(device_holders("/dev/video6", proc.string()).empty());
  EXPECT_TRUE(device_holders("/dev/video5", (dir / "none").string()).empty());

  // A real process holding a character device, found through /proc by its number.
  const int fd = ::open("/dev/zero", O_RDONLY);
  ASSERT_GE(fd, 0);
  const std::vector<std::string> real = device_holders("/dev/zero");
  ::close(fd);
  for (const std::string& h : real)  // this process is never named
    EXPECT_EQ(h.find("(process " + std::to_string(::getpid()) + ")"), std::string::npos) << h;
}

// The search never follows a descriptor's link outside /dev (a link on a hung
// mount would stop it there), and it is bounded in count.
TEST(CameraProbe, HolderSearchReadsLinksAndStatsOnlyUnderDev) {
  testing::TempDir dir("proc-bounds");
  const fs::path proc = dir / "proc";
  auto process = [&](const std::string& pid, const std::string& comm, const std::vector<std::string>& files) {
    fs::create_directories(proc / pid / "fd");
    std::ofstream(proc / pid / "comm") << comm << "\n";
    int fd = 3;
    for (const std::string& f : files) fs::create_symlink(f, proc / pid / "fd" / std::to_string(fd++));
  };
  // Outside /dev: a FIFO, and a name that leads to the device itself, which
  // only following the link could tell.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/null", dir / "alias");
  process("5", "viewer", {(dir / "fifo").string(), (dir / "alias").string()});
  process("6", "player", {"/dev/null"});
  EXPECT_EQ(device_holders("/dev/null", proc.string()), (std::vector<std::string>{"player (process 6)"}));

  // Many processes with many descriptors: the holder among them is found.
  fs::remove_all(proc / "6");
  for (int pid = 100; pid < 140; ++pid) process(std::to_string(pid), "other", std::vector<std::string>(100, "/tmp/f"));
  process("200", "busy", {"/tmp/f", "/dev/null"});
  EXPECT_EQ(device_holders("/dev/null", proc.string()), (std::vector<std::string>{"busy (process 200)"}));
  // The bound on descriptors ends the search with what it found so far.
  fs::remove_all(proc);
  for (int pid = 300; pid < 310; ++pid) process(std::to_string(pid), "cam", std::vector<std::string>(10, "/dev/null"));
  EXPECT_EQ(device_holders("/dev/null", proc.string()).size(), 10u);
  EXPECT_EQ(device_holders("/dev/null", proc.string(), {std::chrono::milliseconds(1000), 4}).size(), 4u);
  EXPECT_TRUE(device_holders("/dev/null", proc.string(), {std::chrono::milliseconds(1000), 0}).empty());
}

// A program named with escape sequences reaches no terminal with them.
TEST(CameraProbe, HolderNamesAreShownPrintable) {
  CameraStatus s;
  s.problem = CameraProblem::Busy;
  s.device = "/dev/video0";
  s.error = EBUSY;
  s.holders = {"\x1b]0;pwned\x07\x1b[2J (process 12)"};
  const std::string line = camera_status_line(s);
  EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
  EXPECT_NE(line.find("held by \\x1b]0;pwned\\x07\\x1b[2J (process 12)"), std::string::npos) << line;
}

// A source reopens with the same capture settings, and tells the user's "q"
// from a device that stopped.
TEST(CameraProbe, SourceReopensWithItsSettingsAndTellsQuitFromLoss) {
  std::vector<FakeCaptureDevice::Call> log;
  int opens = 0;
  std::deque<bool> released;  // one per device opened
  WebcamSource source(
      WebcamSource::DeviceOpener([&]() -> std::unique_ptr<CaptureDevice> {
        auto d = std::make_unique<FakeCaptureDevice>();
        d->opened = ++opens != 1;  // the first open fails
        d->frames.push_back(cv::Mat(2, 2, CV_8UC3, cv::Scalar(1, 2, 3)));
        d->log = &log;
        released.push_back(false);
        d->released = &released.back();
        return d;
      }),
      640, 480, 15, 0, 75, false);
  EXPECT_FALSE(source.is_open());
  EXPECT_FALSE(source.next_frame());
  EXPECT_FALSE(source.quit_key_ended());
  const std::vector<FakeCaptureDevice::Call> first_settings = log;
  ASSERT_FALSE(first_settings.empty());

  log.clear();
  EXPECT_TRUE(source.reopen());
  EXPECT_EQ(opens, 2);
  EXPECT_TRUE(released[0]);  // let go before the new open
  // The same settings, then the format read of the JPEG hand-over.
  ASSERT_GE(log.size(), first_settings.size());
  EXPECT_EQ(std::vector<FakeCaptureDevice::Call>(log.begin(), log.begin() + first_settings.size()), first_settings);
  EXPECT_TRUE(source.next_frame());
  EXPECT_FALSE(source.next_frame());  // read fails: the device stopped
  EXPECT_FALSE(source.quit_key_ended());

  EXPECT_TRUE(source.reopen());
  auto window = std::make_shared<FakePreviewOutput>();
  window->quit_keys = {true};
  source.set_preview_output(window);
  EXPECT_FALSE(source.next_frame());
  EXPECT_TRUE(source.quit_key_ended());

  source.close_device();
  EXPECT_FALSE(source.is_open());

  // A source made on a device opened elsewhere cannot reopen it.
  WebcamSource fixed(std::make_unique<FakeCaptureDevice>(), 640, 480, 15);
  fixed.close_device();
  EXPECT_FALSE(fixed.reopen());
}

}  // namespace
}  // namespace quorin
