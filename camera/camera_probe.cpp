#include "camera/camera_probe.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <opencv2/core/utils/logger.hpp>

#include "text/printable.h"

namespace quorin {

CameraProblem classify_camera_error(ProbeStep step, int error) {
  switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return CameraProblem::NotFound;
    case EACCES:
    case EPERM:
      // Only a refusal at open is about the device file's access rights; the same errno from a
      // later query counts as a general failure.
      return step == ProbeStep::Open ? CameraProblem::NoPermission : CameraProblem::Failed;
    case EBUSY:
      return CameraProblem::Busy;
    case ENOTTY:
    case EISDIR:
      return CameraProblem::NotACamera;
    case EINVAL:
      // A node that knows no V4L2 query is no camera; one that refuses memory
      // mapped buffers cannot stream to us.
      return step == ProbeStep::QueryCapabilities ? CameraProblem::NotACamera : CameraProblem::Failed;
    default:
      return CameraProblem::Failed;
  }
}

std::string camera_problem_text(CameraProblem problem) {
  // Without a default case, compilers can warn when a new problem has no text; Failed leaves the
  // switch for the general sentence below.
  switch (problem) {
    case CameraProblem::None: return "";
    case CameraProblem::NotFound: return "No camera found";
    case CameraProblem::Busy: return "The camera is in use by another program";
    case CameraProblem::NoPermission: return "No permission to use the camera";
    case CameraProblem::NotACamera: return "The chosen device is not a camera";
    case CameraProblem::NoPictures: return "The camera sends no pictures";
    case CameraProblem::Failed: break;
  }
  return "The camera cannot be used";
}

namespace {

// " (No such file or directory)", or "" without an errno.
std::string cause(int error) {
  if (error == 0) return "";
  return std::string(" (") + std::strerror(error) + ")";
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : ", ") + printable(p);
  return out;
}

}  // namespace

std::string camera_cause(const CameraStatus& s) {
  const std::string device = printable(s.device);
  const std::string camera = "camera " + device + ": ";
  switch (s.problem) {
    case CameraProblem::None:
      return camera + "ready";
    case CameraProblem::NotFound:
      return camera + "not found" + cause(s.error);
    case CameraProblem::Busy:
      return camera + "in use by another program" + cause(s.error) +
             (s.holders.empty() ? std::string() : ", held by " + joined(s.holders));
    case CameraProblem::NoPermission:
      return camera + "no permission to open it" + cause(s.error);
    case CameraProblem::NotACamera:
      return device + " is not a camera" +
             (s.error == 0 ? std::string(" (it captures no video)") : cause(s.error));
    case CameraProblem::NoPictures:
      return camera + "sends no pictures";
    case CameraProblem::Failed:
      break;
  }
  return camera + "cannot be used" + cause(s.error);
}

std::string camera_fix(const CameraStatus& s) {
  const std::string device = printable(s.device), group = printable(s.group);
  switch (s.problem) {
    case CameraProblem::None: return "";
    case CameraProblem::NotFound: return "plug in a camera, or choose another with --webcamid";
    case CameraProblem::Busy: return "close that program";
    case CameraProblem::NoPermission:
      return s.group.empty() || s.group == "root"
                 ? "ask the administrator for access to " + device
                 : "join the group " + group + " (sudo usermod -aG " + group + " $USER) and log in again";
    case CameraProblem::NotACamera: return "choose the camera with --webcamid";
    case CameraProblem::NoPictures: return "unplug the camera and plug it in again";
    case CameraProblem::Failed: break;
  }
  return "unplug the camera and plug it in again, or choose another with --webcamid";
}

std::string camera_status_line(const CameraStatus& s) {
  if (s.problem == CameraProblem::None) return "quorin: " + camera_cause(s);
  // For a missing /dev/video0 this reads "quorin: camera /dev/video0: not found (No such file or
  // directory); plug in a camera, or choose another with --webcamid; waiting for the camera".
  return "quorin: " + camera_cause(s) + "; " + camera_fix(s) + "; waiting for the camera";
}

std::string camera_device_dir() {
  const char* dir = std::getenv("QUORIN_DEV_DIR");
  // A variable that is set but empty counts as unset.
  return dir && *dir ? std::string(dir) : std::string("/dev");
}

std::string camera_device_path(int camera_id, const std::string& dir) {
  return dir + "/video" + std::to_string(camera_id);
}

namespace {

// The first line of a small file under /proc, at most `limit` bytes.
std::string first_line_of(const std::string& path, std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return "";
  std::string text(limit, '\0');
  const ssize_t n = ::read(fd, text.data(), text.size());
  ::close(fd);
  text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return text.substr(0, text.find('\n'));
}

}  // namespace

std::vector<std::string> device_holders(const std::string& device, const std::string& proc_dir,
                                        HolderSearch limits) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limits.time;
  std::vector<std::pair<long, std::string>> found;
  struct stat target {};
  const bool have_target = ::stat(device.c_str(), &target) == 0 && S_ISCHR(target.st_mode);
  // The name a descriptor's link gives: the device's own path with its links
  // resolved.
  std::string resolved;
  if (char* real = ::realpath(device.c_str(), nullptr)) {
    resolved = real;
    std::free(real);
  }
  const long self = static_cast<long>(::getpid());
  DIR* procs = ::opendir(proc_dir.c_str());
  if (!procs) return {};
  std::size_t looked_at = 0;
  bool out_of_bounds = false;
  while (!out_of_bounds) {
    const dirent* p = ::readdir(procs);
    if (!p) break;
    char* end = nullptr;
    const long pid = std::strtol(p->d_name, &end, 10);
    if (pid <= 0 || *end != '\0' || (proc_dir == "/proc" && pid == self)) continue;
    const std::string fd_dir = proc_dir + "/" + p->d_name + "/fd";
    DIR* fds = ::opendir(fd_dir.c_str());
    if (!fds) continue;  // another user's process
    bool holds = false;
    while (const dirent* f = ::readdir(fds)) {
      if (f->d_name[0] == '.') continue;
      if (++looked_at > limits.descriptors || ((looked_at & 63) == 0 && Clock::now() > deadline)) {
        out_of_bounds = true;
        break;
      }
      const std::string link = fd_dir + "/" + f->d_name;
      char buf[4096];
      const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
      if (n <= 0) continue;
      const std::string_view named(buf, static_cast<std::size_t>(n));
      if (named == device || (!resolved.empty() && named == resolved)) {
        holds = true;
      } else if (have_target && named.starts_with("/dev/")) {
        struct stat st {};
        holds = ::stat(link.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == target.st_rdev;
      }
      if (holds) break;
    }
    ::closedir(fds);
    if (!holds) continue;
    const std::string name = first_line_of(proc_dir + "/" + p->d_name + "/comm", 64);
    found.emplace_back(pid, (name.empty() ? std::string("a program") : name) + " (process " +
                                std::to_string(pid) + ")");
  }
  ::closedir(procs);
  std::sort(found.begin(), found.end());
  std::vector<std::string> out;
  for (auto& [pid, text] : found) out.push_back(std::move(text));
  return out;
}

V4l2CameraProbe::V4l2CameraProbe(std::string device, std::string proc_dir)
    : device_(std::move(device)), proc_dir_(std::move(proc_dir)) {}

CameraStatus V4l2CameraProbe::probe() {
  CameraStatus status;
  status.device = device_;
  auto fail = [&](ProbeStep step, int error) {
    status.problem = classify_camera_error(step, error);
    status.error = error;
    if (status.problem == CameraProblem::Busy) status.holders = device_holders(device_, proc_dir_, limits_);
    if (status.problem == CameraProblem::NoPermission) {
      struct stat st {};
      if (::stat(device_.c_str(), &st) == 0)
        if (const group* g = ::getgrgid(st.st_gid)) status.group = g->gr_name;
    }
    return status;
  };

  const int fd = ::open(device_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(ProbeStep::Open, errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  v4l2_capability cap{};
  if (::ioctl(fd, VIDIOC_QUERYCAP, &cap) != 0) return fail(ProbeStep::QueryCapabilities, errno);
  const unsigned caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
  if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) {
    status.problem = CameraProblem::NotACamera;
    return status;
  }

  // Another program's stream owns the buffers: asking for one is refused with
  // EBUSY. A granted request is given back at once.
  v4l2_requestbuffers req{};
  req.count = 1;
  req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  req.memory = V4L2_MEMORY_MMAP;
  if (::ioctl(fd, VIDIOC_REQBUFS, &req) != 0) return fail(ProbeStep::RequestBuffers, errno);
  req.count = 0;
  ::ioctl(fd, VIDIOC_REQBUFS, &req);
  return status;
}

void silence_opencv_log() {
  // The level applies to the whole process, so OpenCV messages from other parts of the program are
  // silenced as well.
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
}

}  // namespace quorin
