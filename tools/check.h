#pragma once
// quorin-check: what Quorin needs on this machine, one check at a time, each
// said in one line with OK or what is wrong and how to mend it. Nothing is
// changed: the settings file is only read, the camera only looked at, the
// pointer never moved. Each check takes what it looks at as arguments or
// through small interfaces, so that tests drive it with stand-ins.
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "camera/camera_probe.h"
#include "camera/video_source.h"
#include "facemesh/face_mesh.h"
#include "pointer/seat_access.h"
#include "settings/options.h"

namespace quorin::check {

enum class Result {
  Ok,    // works
  Note,  // works, but worth knowing
  Fail,  // Quorin cannot work this way
  Skip,  // not looked at, because what it needs failed
};

struct Line {
  std::string name;  // "display", "camera", ...
  Result result = Result::Ok;
  std::string text{};  // what was found
  std::string fix{};   // what to do, for Note and Fail
};

// "camera    FAIL  text. Fix: fix" (the name padded to 10, the result to 4).
std::string format_line(const Line& line);
// 0 when no line failed, 1 otherwise.
int exit_status(const std::vector<Line>& lines);

// The display: `missing` is missing_display()'s answer; `session` is
// XDG_SESSION_TYPE ("" when unset).
Line check_display(const std::optional<std::string>& missing, std::string_view session,
                   std::string_view x_display);

// Pointer injection on an X11 session: XTest on the X display (`why` is why not).
Line check_xtest(bool available, const std::string& why);
// Pointer injection on a Wayland session, looked at as Quorin's pointer helper
// meets it: no user may write /dev/uinput; the helper, set-group-ID
// quorin-uinput, opens it for the user at the seat.
struct WaylandPointer {
  std::string helper;               // the helper's path
  bool helper_exists = false;
  bool helper_privileged = false;   // set-group-ID quorin-uinput
  bool rule_installed = false;      // the udev rule is in one of udev's folders
  bool device_exists = false;       // /dev/uinput is there
  bool device_granted = false;      // it belongs to quorin-uinput, which may read and write it
  SeatVerdict seat = SeatVerdict::BadLoginState;  // whom the helper would serve
  std::string seat_why{};           // why not, when it would not
};
// The machine as it is: `helper` (pointer_helper_path()), the device at
// `device`, logind's state under `login_dir`.
WaylandPointer look_at_wayland_pointer(const std::string& helper, const std::string& device = "/dev/uinput",
                                       const std::string& login_dir = "/run/systemd");
Line check_uinput(const WaylandPointer& pointer);

// A system tray to hold Quorin's icon.
Line check_tray(bool available);

// The settings file at `path`: readable, writable, every stored value valid;
// the verdict on the file is the one quorin gives it (SettingsFile's).
Line check_settings(const std::filesystem::path& path);
// The settings line when the settings folder cannot even be found (`why`).
Line check_settings_folder(const std::string& why);

// An asset file and the SHA-256 it must have.
struct Asset {
  std::string file;
  std::string sha256;
  bool needed;  // a missing or damaged file stops Quorin (else: a fallback serves)
};
// The assets fetched with the program: the two face models and the font.
const std::vector<Asset>& expected_assets();
// The lowercase hex SHA-256 of the file's content; nothing when it cannot be
// read or is not a regular file of at most kMaxAssetSize bytes (a FIFO, a
// device, a link to one of them is never read).
inline constexpr std::size_t kMaxAssetSize = 64 * 1024 * 1024;
std::optional<std::string> file_sha256(const std::filesystem::path& path);
// One line for all assets in `dir`.
Line check_assets(const std::filesystem::path& dir, const std::vector<Asset>& assets);

// The camera and a face in front of it, from the frames of a few seconds.
struct CameraFindings {
  Line camera;
  Line face;
};
struct CameraCheck {
  CameraProbe& probe;
  // Opens the camera with Quorin's capture settings; may give a closed source.
  std::function<std::unique_ptr<WebcamSource>()> open_source{};
  // Opens the face model; nothing when it cannot be opened.
  std::function<std::unique_ptr<facemesh::FaceMesh>()> open_model{};
  std::function<double()> clock{};  // seconds
  int width = 1024, height = 768, fps = 30;  // what Quorin asks the camera for
  double seconds = 3.0;  // how long frames are read
  int max_frames = 90;
};
CameraFindings check_camera(const CameraCheck& check);

}  // namespace quorin::check
