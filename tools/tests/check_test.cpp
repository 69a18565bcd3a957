// quorin-check: each check on stand-ins and temporary files, and the program
// on this machine, which has a display (a private X server) and no camera.
#include "tools/check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/camera_fakes.h"
#include "testing/engine_fakes.h"
#include "testing/process.h"
#include "testing/temp_dir.h"
#include "testing/xvfb.h"
#include "testing/weston.h"

namespace quorin::check {
namespace {

namespace fs = std::filesystem;
using testing::FakeCaptureDevice;
using testing::read_file;
using testing::ScriptedFaceMesh;

// The three pieces tested here are joined in the program: a check yields a Line, format_line turns
// it into one row of output, and exit_status reduces the whole list to the process status.
TEST(Check, LinesSayTheResultAndTheFixOnlyWhenSomethingIsWrong) {
  // The name fills 11 columns and the result 6, so "camera" is followed by five spaces and "FAIL"
  // by two. The fix is appended after ". Fix: ", which supplies the full stop the text leaves out.
  EXPECT_EQ(format_line({"camera", Result::Fail, "No camera found", "plug one in"}),
            "camera     FAIL  No camera found. Fix: plug one in");
  // A fix that is filled in on an Ok line must not be printed, so a check may pass one along
  // without looking at its own result first.
  EXPECT_EQ(format_line({"display", Result::Ok, "X11 session", "unused"}), "display    OK    X11 session");
  EXPECT_EQ(format_line({"tray", Result::Note, "no tray", "add one"}), "tray       NOTE  no tray. Fix: add one");
  EXPECT_EQ(format_line({"face", Result::Skip, "not looked for", ""}), "face       --    not looked for");
  // Of the four results only Fail turns the status to 1. A Note or a Skip still gives 0, so a
  // script calling the program is not stopped by advice.
  EXPECT_EQ(exit_status({{"a", Result::Ok}, {"b", Result::Note}, {"c", Result::Skip}}), 0);
  EXPECT_EQ(exit_status({{"a", Result::Ok}, {"b", Result::Fail}}), 1);

  // The first argument is the error from opening the display: a string means it failed, nullopt
  // means it worked, and only then do the session type and display name matter.
  EXPECT_EQ(check_display(std::string("DISPLAY is not set"), "", "").result, Result::Fail);
  const Line wayland = check_display(std::nullopt, "wayland", ":1");
  EXPECT_EQ(wayland.result, Result::Ok);
  EXPECT_EQ(wayland.text, "Wayland session, X display :1");
  EXPECT_EQ(check_xtest(false, "no XTEST").result, Result::Fail);
  EXPECT_EQ(check_tray(false).result, Result::Note);  // Quorin has a fallback
}

// The Wayland pointer as the helper meets it. On a package's installation no
// user may write /dev/uinput, and that is right: the helper, set-group-ID
// quorin-uinput, opens it. Each fix names the group and the package, never a
// change of the device's mode.
TEST(Check, WaylandPointerAsThePointerHelperMeetsIt) {
  const WaylandPointer package{"/usr/libexec/quorin/quorin-pointer", true, true, true, true, true,
                               SeatVerdict::Allowed, ""};
  const Line ok = check_uinput(package);
  EXPECT_EQ(ok.result, Result::Ok) << ok.text;
  EXPECT_EQ(ok.text, "the pointer helper /usr/libexec/quorin/quorin-pointer can make a virtual pointer "
                     "(/dev/uinput belongs to quorin-uinput)");
  struct Case {
    const char* name;
    void (*change)(WaylandPointer&);
    std::string text, fix;
  } cases[] = {
      {"no helper", [](WaylandPointer& p) { p.helper_exists = false; }, "is missing", "package"},
      {"helper without its group", [](WaylandPointer& p) { p.helper_privileged = false; },
       "is not set-group-ID quorin-uinput", "package, which makes the system group quorin-uinput"},
      {"no rule", [](WaylandPointer& p) { p.rule_installed = false; }, "is not installed", "package"},
      {"no device", [](WaylandPointer& p) { p.device_exists = false; p.device_granted = false; }, "is missing",
       "sudo modprobe uinput"},
      {"rule not applied", [](WaylandPointer& p) { p.device_granted = false; },
       "does not belong to the group quorin-uinput", "udevadm trigger"},
      {"another user at the seat",
       [](WaylandPointer& p) { p.seat = SeatVerdict::OtherUser, p.seat_why = "user 5 is not the user \x1b[2J"; },
       "serves only the user at the seat: user 5 is not the user \\x1b[2J", "desktop session"},
      {"no logind", [](WaylandPointer& p) { p.seat = SeatVerdict::NoLoginState; }, "without systemd-logind", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WaylandPointer p = package;
    c.change(p);
    const Line line = check_uinput(p);
    EXPECT_EQ(line.result, Result::Fail);
    EXPECT_NE(line.text.find(c.text), std::string::npos) << line.text;
    EXPECT_NE(line.fix.find(c.fix), std::string::npos) << line.fix;
    EXPECT_EQ(line.fix.find("chmod"), std::string::npos) << line.fix;
    EXPECT_EQ(line.text.find('\x1b'), std::string::npos) << line.text;
  }

  // What is looked at: a helper that is not there, a device that is a plain file.
  testing::TempDir dir("check-uinput");
  std::ofstream(dir / "uinput") << "";
  const WaylandPointer here = look_at_wayland_pointer((dir / "quorin-pointer").string(), (dir / "uinput").string(),
                                                     (dir / "login").string());
  EXPECT_FALSE(here.helper_exists);
  EXPECT_TRUE(here.device_exists);
  EXPECT_FALSE(here.device_granted);
  EXPECT_EQ(here.seat, SeatVerdict::NoLoginState);
}

// The settings file is only read, whatever it holds.
TEST(Check, SettingsFileIsReadNeverWritten) {
  testing::TempDir dir("check");
  struct Case {
    std::string name;
    // Three states share this field, and the comparisons with "/" below rely on an empty optional
    // being unequal to any text.
    std::optional<std::string> content;  // none: no file; "/": a folder in its place
    Result result;
    std::string part;
  };
  // In "valid" the unknown key is not counted, hence 2 stored values from three entries. "binary"
  // passes the length 11 because the header and its newline take 10 characters and the zero byte
  // is the eleventh; without a length the string would stop before it. The empty part of "folder"
  // is found in any text, so that case tests the result alone.
  const Case cases[] = {
      {"missing", std::nullopt, Result::Ok, "not written yet: the defaults apply"},
      {"valid", "[General]\nwebcamid = 2\nfps = 15\nunknown = x\n", Result::Ok, "2 stored values, readable and writable"},
      {"invalid", "[General]\nfps = fast\nwebcamid = 1\n", Result::Note, "fps = fast"},
      {"binary", std::string("[General]\n\0", 11), Result::Note, "is not used"},
      {"folder", "/", Result::Fail, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / (c.name + ".conf");
    // For "missing" both conditions are false and nothing is created, which is what that case
    // needs.
    if (c.content == "/") {
      fs::create_directory(file);
    } else if (c.content) {
      std::ofstream(file, std::ios::binary) << *c.content;
    }
    const Line line = check_settings(file);
    EXPECT_EQ(line.result, c.result) << line.text;
    EXPECT_NE(line.text.find(c.part), std::string::npos) << line.text;
    // The state after the check must equal the state before: a missing file stays missing and a
    // file keeps its exact bytes. A folder has no bytes to compare, so it is left out here.
    if (!c.content) {
      EXPECT_FALSE(fs::exists(file));
    } else if (c.content != "/") {
      EXPECT_EQ(read_file(file), *c.content);
    }
  }
  // Five cases leave four entries, since "missing" has none. A higher count would mean the check
  // had created something next to the files.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 4u);  // no temporary or backup file left beside them
}

TEST(Check, AssetsArePresentWithTheirHash) {
  // SHA-256 of "abc" and of "".
  const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  const std::string empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  testing::TempDir dir("assets");
  // The model holds the text that the hash stands for, while the font differs from it in its last
  // letter. The same hash can then serve as the right one for the model and the wrong one for the
  // font.
  std::ofstream(dir / "model.tflite") << "abc";
  std::ofstream(dir / "font.woff") << "abd";
  EXPECT_EQ(file_sha256(dir / "model.tflite"), abc);
  std::ofstream(dir / "empty") << "";
  EXPECT_EQ(file_sha256(dir / "empty"), empty);
  // A file that can't be read gives no hash at all, which keeps it apart from an empty file, whose
  // hash is a real value.
  EXPECT_FALSE(file_sha256(dir / "none").has_value());

  // The third field says whether Quorin needs the file, and it decides how bad a problem is: a
  // damaged font gives a Note, a missing model a Fail.
  const Line good = check_assets(dir.path(), {{"model.tflite", abc, true}});
  EXPECT_EQ(good.result, Result::Ok) << good.text;
  const Line damaged_font = check_assets(dir.path(), {{"model.tflite", abc, true}, {"font.woff", abc, false}});
  EXPECT_EQ(damaged_font.result, Result::Note) << damaged_font.text;
  EXPECT_NE(damaged_font.text.find("damaged (wrong SHA-256): font.woff"), std::string::npos) << damaged_font.text;
  // Two problems of different weight are reported at once: the needed file is absent and the
  // optional one is damaged. The heavier of them must set the result.
  const Line missing_model = check_assets(dir.path(), {{"other.tflite", abc, true}, {"font.woff", abc, false}});
  EXPECT_EQ(missing_model.result, Result::Fail) << missing_model.text;
  EXPECT_NE(missing_model.text.find("missing in "), std::string::npos) << missing_model.text;

  // The list comes from the fetch script: two models that Quorin needs, one font.
  ASSERT_EQ(expected_assets().size(), 3u);
  int needed = 0;
  for (const Asset& a : expected_assets()) {
    // A SHA-256 is 32 bytes, so it takes 64 hexadecimal digits; a shorter or longer entry would
    // never match a computed hash.
    EXPECT_EQ(a.sha256.size(), 64u) << a.file;
    // The flag is added as 0 or 1, so the sum is the number of files that are needed.
    needed += a.needed;
  }
  EXPECT_EQ(needed, 2);
  // Skipping leaves the test at this point, so the checks on temporary files and on the list
  // itself have already run on a machine without the models.
  if (!fs::exists(fs::path(QUORIN_ASSET_DIR) / "face_landmark_with_attention.tflite"))
    GTEST_SKIP() << "the models were not fetched into " << QUORIN_ASSET_DIR;
  const Line built = check_assets(QUORIN_ASSET_DIR, expected_assets());
  EXPECT_EQ(built.result, Result::Ok) << built.text;
}

// Gives the same status on each call, so a case decides what the probe reports and no device is
// touched.
class FixedProbe final : public CameraProbe {
 public:
  explicit FixedProbe(CameraStatus s) : status(std::move(s)) {}
  CameraStatus probe() override { return status; }
  CameraStatus status;
};

// The camera's frames and the face in them, from stand-ins: frames of one grey
// level at 30 a second, a face engine that finds a face of the given width in
// every other frame (or never).
struct CameraCase {
  // The cases are written as plain lists of values, so they depend on the order of these fields. A
  // new field belongs at the end, or each case has to be changed with it.
  std::string name;
  CameraProblem probed = CameraProblem::None;
  int frames = 30;
  // All three colour channels get this value, so it is also the average brightness that the camera
  // line reports.
  int grey = 120;
  double face_width = 0.3;  // 0: no face
  Result camera, face;
  std::vector<std::string> camera_parts, face_parts;
};

TEST(Check, CameraAndFaceFromWhatTheCameraDelivers) {
  // The expected texts follow from the inputs. With 30 frames and a face in every other one, 15 of
  // 30 pictures have a face, and a width of 0.3 is reported as 30%. The size 4x2 is that of the
  // frames delivered, while 1024x768 is what was asked for.
  const CameraCase cases[] = {
      {"no camera", CameraProblem::NotFound, 0, 0, 0, Result::Fail, Result::Skip,
       {"No camera found: camera /dev/video0: not found"}, {"not looked for"}},
      {"opens, sends nothing", CameraProblem::None, 0, 0, 0, Result::Fail, Result::Skip,
       {"The camera sends no pictures"}, {"not looked for"}},
      {"working, a face", CameraProblem::None, 30, 120, 0.3, Result::Ok, Result::Ok,
       {"/dev/video0: MJPG 4x2 at 30.0 frames/s (asked for 1024x768 at 30), brightness 120 of 255"},
       {"found in 15 of 30 pictures, 478 landmarks, 30% of the picture's width"}},
      {"dark, far away", CameraProblem::None, 30, 20, 0.1, Result::Note, Result::Note,
       {"brightness 20 of 255: the picture is dark"}, {"10% of the picture's width: small in the picture"}},
      {"no face", CameraProblem::None, 30, 120, 0.0, Result::Ok, Result::Fail, {"at 30.0 frames/s"},
       {"no face found in 0 of 30 pictures"}},
  };
  for (const CameraCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The error number accompanies the problem: ENOENT for the camera that isn't found, 0 where
    // the probe succeeds.
    FixedProbe probe({c.probed, "/dev/video0", c.probed == CameraProblem::None ? 0 : ENOENT});
    double now = 0.0;
    // Declared outside the check because the model writes to it when it closes, and it is read
    // after check_camera has returned.
    int model_closes = 0;
    CameraCheck check{probe};
    // Stands in for opening the camera. The frames are queued before the source takes over the
    // device, and with 0 frames the device exists but has nothing to deliver. cv::Mat takes rows
    // before columns, so 2, 4 is a picture 4 wide and 2 high.
    check.open_source = [&c]() -> std::unique_ptr<WebcamSource> {
      auto device = std::make_unique<FakeCaptureDevice>();
      for (int i = 0; i < c.frames; ++i) device->frames.push_back(cv::Mat(2, 4, CV_8UC3, cv::Scalar::all(c.grey)));
      return std::make_unique<WebcamSource>(std::move(device), 1024, 768, 30);
    };
    check.open_model = [&c, &model_closes]() -> std::unique_ptr<facemesh::FaceMesh> {
      // The counter has to outlive this function, and copies of the callback must go on counting
      // together, so it is held by a shared pointer.
      auto calls = std::make_shared<int>(0);
      return std::make_unique<ScriptedFaceMesh>(
          [&c, calls](const facemesh::ImageView&) -> std::optional<facemesh::FaceLandmarks> {
            // Calls 0, 2, 4 and so on find a face, the odd ones find none. A width of 0 is tested
            // first and gives no face on any call.
            if (c.face_width == 0.0 || (*calls)++ % 2 == 1) return std::nullopt;
            facemesh::FaceLandmarks face = testing::uniform_face();
            // Two landmarks are set apart by the wanted width: for 0.3 they lie at 0.4 and 0.7 of
            // the picture, for 0.1 at 0.4 and 0.5.
            face[0].x = 0.4f;
            face[1].x = static_cast<float>(0.4 + c.face_width);
            return face;
          },
          &model_closes);
    };
    // Each reading moves the time on by a thirtieth of a second, so the test never waits and the
    // result doesn't vary with the machine's load. The expected 30.0 frames/s therefore depends on
    // how often the check reads the clock.
    check.clock = [&now] { return now += 1.0 / 30.0; };
    const CameraFindings found = check_camera(check);
    EXPECT_EQ(found.camera.result, c.camera) << found.camera.text;
    EXPECT_EQ(found.face.result, c.face) << found.face.text;
    for (const std::string& part : c.camera_parts)
      EXPECT_NE(found.camera.text.find(part), std::string::npos) << found.camera.text;
    for (const std::string& part : c.face_parts)
      EXPECT_NE(found.face.text.find(part), std::string::npos) << found.face.text;
    // A fix must be present for a Note as well as for a Fail, and absent for Ok.
    EXPECT_EQ(found.camera.fix.empty(), c.camera == Result::Ok);
    // One close is expected wherever the probe succeeds, even in the case without pictures. After
    // a failed probe there must be none.
    EXPECT_EQ(model_closes, c.probed == CameraProblem::None ? 1 : 0);
  }
}

// The program itself on this machine: a private X server, no camera.
class CheckProgram : public ::testing::Test {
 protected:
  // A skip in SetUp keeps the test body from running, so without an X server these tests are
  // reported as skipped and not as failed.
  void SetUp() override {
    std::string error;
    if (!xvfb_.start(error)) GTEST_SKIP() << error;
    fs::create_directories(home_);
  }
  // Runs the real program and waits for its result. The entries set here replace those of the same
  // name from the caller, so a test can add variables such as QUORIN_DEV_DIR but can't redirect
  // HOME or DISPLAY.
  testing::ProgramResult run(const std::vector<std::string>& words, std::map<std::string, std::string> env = {}) {
    std::vector<std::string> argv{QUORIN_CHECK};
    argv.insert(argv.end(), words.begin(), words.end());
    env["HOME"] = home_.string();
    env["DISPLAY"] = xvfb_.display();
    env["QT_QPA_PLATFORM"] = "xcb";
    // In a build with AddressSanitizer, a leak report at exit would change the exit status that
    // the tests compare.
    env["ASAN_OPTIONS"] = "detect_leaks=0";
    // The session variables are removed so that the desktop the tests are started from can't alter
    // the display line.
    return testing::run_program(argv, {.set = env, .unset = {"XDG_SESSION_TYPE", "WAYLAND_DISPLAY"}});
  }
  // Returns the output line of one check without its newline, or an empty string if there is none.
  // The name must stand at the start of a line and be followed by a space, so the same word inside
  // another line's text doesn't count.
  static std::string line_of(const std::string& out, const std::string& name) {
    const std::size_t at = out.find("\n" + name + " ");
    // The first line has no newline before it and needs its own test; rfind with position 0 looks
    // at the very start and nowhere else.
    if (at == std::string::npos) return out.rfind(name + " ", 0) == 0 ? out.substr(0, out.find('\n')) : "";
    // For "a\ncamera X\n" the match is at 1 and the next newline at 10, which gives 10 - 1 - 1 = 8
    // characters from position 2: "camera X".
    return out.substr(at + 1, out.find('\n', at + 1) - at - 1);
  }

  testing::Xvfb xvfb_;
  testing::TempDir tmp_{"check"};
  // Built from tmp_, so it must stay declared after it: members are initialised in the order of
  // their declaration.
  fs::path home_ = tmp_ / "home";
};

TEST_F(CheckProgram, WithoutACameraTheCameraLineFailsWithItsFix) {
  const testing::ProgramResult r = run({"--webcamid", "9"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(line_of(r.out, "camera"),
            "camera     FAIL  No camera found: camera /dev/video9: not found (No such file or directory). "
            "Fix: plug in a camera, or choose another with --webcamid")
      << r.out;
  EXPECT_EQ(line_of(r.out, "face"), "face       --    not looked for without pictures") << r.out;
  // The first 16 characters end within the padding after the result. The rest names the display,
  // whose number is not fixed.
  EXPECT_EQ(line_of(r.out, "display").substr(0, 16), "display    OK   ") << r.out;
  EXPECT_EQ(line_of(r.out, "pointer"), "pointer    OK    XTest moves the pointer") << r.out;
  EXPECT_NE(line_of(r.out, "settings").find("not written yet"), std::string::npos) << r.out;
  // The tray and files results depend on the machine, for example on whether the models were
  // fetched, so it is enough that the lines are there.
  EXPECT_NE(line_of(r.out, "tray"), "") << r.out;
  EXPECT_NE(line_of(r.out, "files"), "") << r.out;
  EXPECT_EQ(r.err.find("WARN"), std::string::npos) << r.err;  // OpenCV says nothing
  EXPECT_EQ(r.err.find("VIDEOIO"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::is_empty(home_));  // nothing written, not even the settings
}

// Options not given come from the settings file, which stays as it was; a device
// that is no camera says so.
TEST_F(CheckProgram, StoredCameraIsCheckedAndTheFileLeftAlone) {
  const fs::path settings = home_ / ".config" / "lumivex" / "config.conf";
  fs::create_directories(settings.parent_path());
  const std::string stored = "[General]\n; my camera\nwebcamid = 4\n";
  std::ofstream(settings) << stored;
  const fs::path dev = tmp_ / "dev";
  fs::create_directories(dev);
  std::ofstream(dev / "video4") << "not a camera";
  const testing::ProgramResult r = run({}, {{"QUORIN_DEV_DIR", dev.string()}});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(line_of(r.out, "camera"), "camera     FAIL  The chosen device is not a camera: " + (dev / "video4").string() +
                                          " is not a camera (Inappropriate ioctl for device). Fix: choose the "
                                          "camera with --webcamid")
      << r.out;
  EXPECT_NE(line_of(r.out, "settings").find("1 stored values"), std::string::npos) << r.out;
  EXPECT_EQ(read_file(settings), stored);

  // As another user, a camera node only its owner may open names its group.
  if (::geteuid() == 0 && fs::exists("/usr/bin/setpriv") && testing::user_reaches(54321, QUORIN_CHECK)) {
    ::chmod((dev / "video4").c_str(), 0600);
    ::chmod(tmp_.path().c_str(), 0755);
    ::chmod(dev.c_str(), 0755);
    ::chmod(home_.c_str(), 0777);
    std::vector<std::string> argv = testing::as_user(65534, {QUORIN_CHECK, "--webcamid", "4"});
    const testing::ProgramResult other = testing::run_program(
        argv, {.set = {{"HOME", home_.string()}, {"QUORIN_DEV_DIR", dev.string()}, {"ASAN_OPTIONS", "detect_leaks=0"}},
               .unset = {"DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"}});
    EXPECT_EQ(other.status, 1) << other.out << other.err;
    EXPECT_NE(line_of(other.out, "camera").find("No permission to use the camera"), std::string::npos) << other.out;
    EXPECT_NE(line_of(other.out, "camera").find("(Permission denied). Fix: "), std::string::npos) << other.out;
  }
}

// On a Wayland session without XWayland the display line says what is missing
// and the check ends with status 1; nothing aborts.
TEST(CheckWithoutXwayland, DisplayLineNamesXwayland) {
  testing::Weston weston;
  std::string error;
  if (!weston.start(error, /*xwayland=*/false)) GTEST_SKIP() << error;
  const testing::TempDir tmp("check");
  std::map<std::string, std::string> env = weston.session_environment();
  env["HOME"] = tmp.path().string();
  env["ASAN_OPTIONS"] = "detect_leaks=0";
  env["PATH"] = "/usr/bin:/bin";
  const testing::ProgramResult r = testing::run_program({QUORIN_CHECK}, {.set = env, .clean = true});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("display    FAIL  no X display: this Wayland session runs no XWayland (DISPLAY is not set), "
                       "which Quorin needs for its windows. Fix: install it ('sudo apt install xwayland') and log in "
                       "again\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.err.find("Qt platform plugin"), std::string::npos) << r.err;
}

// On a Wayland session the check looks at the pointer helper beside it (here
// the build tree's, which has no group), never at write access to /dev/uinput.
TEST_F(CheckProgram, OnWaylandThePointerLineIsTheHelpers) {
  const testing::ProgramResult r = run({"--webcamid", "9"}, {{"XDG_SESSION_TYPE", "wayland"}});
  const std::string line = line_of(r.out, "pointer");
  EXPECT_TRUE(line.starts_with("pointer    FAIL  the pointer helper ")) << r.out;
  EXPECT_NE(line.find("libexec/quorin/quorin-pointer is not set-group-ID quorin-uinput"), std::string::npos) << line;
  EXPECT_NE(line.find("Fix: install Quorin's package"), std::string::npos) << line;
  EXPECT_EQ(line.find("chmod"), std::string::npos) << line;
}

// The settings folder cannot be found (no HOME, no passwd entry), or the
// settings file is odd: the check says so in its line and goes on, with the
// verdict quorin gives the same file; nothing in the folder is changed.
TEST_F(CheckProgram, SettingsOddities) {
  const fs::path dir = home_ / ".config" / "lumivex", file = dir / "config.conf";
  fs::create_directories(dir);
  std::ofstream(dir / ".config.conf.tmp999999999.0") << "left by a crash";
  fs::create_symlink("config.conf", file);  // a loop
  testing::ProgramResult r = run({"--webcamid", "9"});
  EXPECT_TRUE(line_of(r.out, "settings").starts_with("settings   FAIL  Cannot read settings file ")) << r.out;
  EXPECT_NE(line_of(r.out, "settings").find("Too many levels of symbolic links"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::exists(dir / ".config.conf.tmp999999999.0")) << "the check deleted a file";
  fs::remove(file);
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  r = run({"--webcamid", "9"});
  EXPECT_TRUE(line_of(r.out, "settings").starts_with("settings   NOTE  ")) << r.out;
  EXPECT_NE(line_of(r.out, "settings").find("not a regular file"), std::string::npos) << r.out;

  if (::geteuid() == 0 && fs::exists("/usr/bin/setpriv") && testing::user_reaches(54321, QUORIN_CHECK)) {
    // A user without a passwd entry and without HOME.
    std::vector<std::string> argv = testing::as_user(54321, {QUORIN_CHECK, "--webcamid", "9"});
    const testing::ProgramResult nohome = testing::run_program(
        argv, {.set = {{"ASAN_OPTIONS", "detect_leaks=0"}},
               .unset = {"HOME", "DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"}});
    EXPECT_EQ(nohome.status, 1) << nohome.out << nohome.err;
    EXPECT_TRUE(line_of(nohome.out, "settings").starts_with("settings   FAIL  Cannot find the home folder"))
        << nohome.out << nohome.err;
    EXPECT_NE(line_of(nohome.out, "camera"), "") << nohome.out;
  }
}

// Model files that are no regular files are never read: the check ends.
TEST(Check, AssetsThatAreNoRegularFilesAreNotRead) {
  testing::TempDir dir("assets-odd");
  ASSERT_EQ(::mkfifo((dir / "fifo.tflite").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir / "zero.tflite");
  fs::create_directory(dir / "dir.tflite");
  for (const char* name : {"fifo.tflite", "zero.tflite", "dir.tflite"})
    EXPECT_FALSE(file_sha256(dir / name).has_value()) << name;
}

// A wrong option ends with 2, which a caller can tell from the 1 of a failed check. Neither way of
// starting the program may leave anything in the home folder.
TEST_F(CheckProgram, HelpAndUsageErrors) {
  const testing::ProgramResult help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--webcamid WEBCAMID"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("without changing anything"), std::string::npos) << help.out;
  const testing::ProgramResult bad = run({"--fps", "fast"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("--fps: invalid value 'fast'"), std::string::npos) << bad.err;
  EXPECT_TRUE(fs::is_empty(home_));
}

}  // namespace
}  // namespace quorin::check
