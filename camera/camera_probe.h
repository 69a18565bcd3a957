#pragma once
// Why a camera cannot be used, found without OpenCV: the device node is opened
// and asked what it is, so that the user can be told in plain words (no camera,
// in use by another program, no permission, not a camera) and the log can name
// the device and the cause. The probe is cheap enough to repeat every second
// while the program waits for a camera.
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace quorin {

enum class CameraProblem {
  None,          // a free video capture device
  NotFound,      // no device node, or the device went away
  Busy,          // another program streams from it
  NoPermission,  // the user may not open it
  NotACamera,    // the node is no video capture device
  NoPictures,    // the device looks right, but no frames come from it
  Failed,        // any other system error
};

// The system call of the probe that failed.
enum class ProbeStep { Open, QueryCapabilities, RequestBuffers };

// The problem behind `error` (an errno value) at a step of the probe.
CameraProblem classify_camera_error(ProbeStep step, int error);

struct CameraStatus {
  CameraProblem problem = CameraProblem::None;
  std::string device{};  // the device node, "/dev/video0"
  int error = 0;       // the errno behind the problem; 0 when there is none
  std::vector<std::string> holders{};  // Busy: "name (process N)" of each program holding it
  std::string group{};  // NoPermission: the group that may use the device
  bool operator==(const CameraStatus&) const = default;
};

// What a feedback window tells the user: "No camera found", "The camera is in
// use by another program", "No permission to use the camera", ...; "" for None.
std::string camera_problem_text(CameraProblem problem);

// The device and the cause, with the errno behind it: "camera /dev/video3: not
// found (No such file or directory)".
std::string camera_cause(const CameraStatus& status);
// What the user can do about it: "plug in a camera, or choose another with
// --webcamid"; "" for None.
std::string camera_fix(const CameraStatus& status);
// One line for standard error: "quorin: ", the cause, the fix, and that the
// program waits for the camera; without a line break.
std::string camera_status_line(const CameraStatus& status);

class CameraProbe {
 public:
  virtual ~CameraProbe() = default;
  // The state of the camera now; changes nothing and leaves nothing open.
  virtual CameraStatus probe() = 0;
};

// The folder of the device nodes: /dev, or the folder named by the environment
// variable QUORIN_DEV_DIR.
std::string camera_device_dir();
// `dir`/video`camera_id`.
std::string camera_device_path(int camera_id, const std::string& dir = camera_device_dir());

// How far the search for the programs holding a busy camera may go: it ends
// with what it found when either bound is reached.
struct HolderSearch {
  std::chrono::milliseconds time{100};
  std::size_t descriptors = 50000;
};
// The bound on the main thread's path at start: the processing thread's first
// probe, right after, names the holders in full.
inline constexpr HolderSearch kStartHolderSearch{std::chrono::milliseconds(3), 2000};

// Probes a V4L2 device node: open, VIDIOC_QUERYCAP (a video capture device?) and
// a request for one buffer, which another program's stream refuses with EBUSY.
// Programs holding a busy device are looked up in `proc_dir`/*/fd.
class V4l2CameraProbe final : public CameraProbe {
 public:
  explicit V4l2CameraProbe(std::string device, std::string proc_dir = "/proc");
  CameraStatus probe() override;
  void set_holder_search(HolderSearch limits) { limits_ = limits; }

 private:
  std::string device_;
  std::string proc_dir_;
  HolderSearch limits_{};
};

// The programs other than this process that have `device` open, as "name
// (process N)", in process order; only those /proc lets this user see. Each
// descriptor's link is read as text (which touches no file system) and
// compared with the device's path; only a link that names a file under /dev is
// followed, to compare device numbers, so that a descriptor on a hung mount
// can never stop the search. Bounded by `limits`.
std::vector<std::string> device_holders(const std::string& device, const std::string& proc_dir = "/proc",
                                        HolderSearch limits = {});

// OpenCV's own log lines are turned off: what goes wrong is said in the
// program's own words.
void silence_opencv_log();

}  // namespace quorin
