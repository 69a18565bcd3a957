#include "tools/check.h"

#include <fcntl.h>
#include <grp.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdint>
#include <memory>
#include <sstream>

#include <opencv2/core.hpp>

#include "core/face_input.h"
#include "desktop/uinput_pointer.h"
#include "settings/config_file.h"
#include "settings/option_table.h"
#include "tools/asset_hashes.h"

namespace quorin::check {

namespace {

std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

}  // namespace

// A name longer than ten characters is kept whole and shifts the rest of its line. A fix set on an
// Ok or Skip line is not printed.
std::string format_line(const Line& line) {
  // Indexed by the value of Result, so the words must stand in the order of the enum; a new result
  // needs its word at the same place.
  static constexpr const char* kWords[] = {"OK", "NOTE", "FAIL", "--"};
  std::string name = line.name;
  name.resize(std::max<std::size_t>(name.size(), 10), ' ');
  std::string word = kWords[static_cast<int>(line.result)];
  word.resize(4, ' ');
  std::string out = name + " " + word + "  " + line.text;
  if (!line.fix.empty() && (line.result == Result::Fail || line.result == Result::Note))
    out += ". Fix: " + line.fix;
  return out;
}

// Note and Skip do not count as failures, and an empty list gives 0.
int exit_status(const std::vector<Line>& lines) {
  for (const Line& l : lines)
    if (l.result == Result::Fail) return 1;
  return 0;
}

Line check_display(const std::optional<std::string>& missing, std::string_view session,
                   std::string_view x_display) {
  if (missing) {
    // A Wayland session without XWayland: the sentence says what to install.
    const std::string said = printable(*missing);
    const auto install = said.find("; install");
    if (said.starts_with("no X display") && install != std::string::npos)
      return {"display", Result::Fail, said.substr(0, install), said.substr(install + 2)};
    return {"display", Result::Fail, said, "run quorin-check inside the desktop session"};
  }
  std::string text = session == "wayland" ? "Wayland session" : session == "x11" ? "X11 session" : "a display";
  if (!x_display.empty()) text += ", X display " + printable(x_display);
  return {"display", Result::Ok, text, ""};
}

Line check_xtest(bool available, const std::string& why) {
  if (available) return {"pointer", Result::Ok, "XTest moves the pointer", ""};
  return {"pointer", Result::Fail, "XTest is not available: " + printable(why),
          "enable the XTEST extension of the X server"};
}

WaylandPointer look_at_wayland_pointer(const std::string& helper, const std::string& device,
                                       const std::string& login_dir) {
  WaylandPointer p;
  p.helper = helper;
  const UinputAccess access = probe_uinput_access(0, helper);
  struct stat st {};
  p.helper_exists = ::stat(helper.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  p.helper_privileged = access.helper_privileged;
  p.rule_installed = access.rule_installed;
  const group* g = ::getgrnam(kUinputGroup);
  p.device_exists = ::stat(device.c_str(), &st) == 0;
  p.device_granted = p.device_exists && S_ISCHR(st.st_mode) && g && st.st_gid == g->gr_gid &&
                     (st.st_mode & 060) == 060;
  const SeatCheck seat = check_seat_user(::getuid(), login_dir);
  p.seat = seat.verdict;
  p.seat_why = seat.why;
  return p;
}

Line check_uinput(const WaylandPointer& p) {
  const std::string helper = printable(p.helper);
  const std::string package =
      "install Quorin's package, which makes the system group " + std::string(kUinputGroup) +
      ", installs the udev rule " + kUinputRuleName + " and makes the pointer helper set-group-ID " + kUinputGroup +
      " (from source: sudo cmake --install build/release)";
  if (!p.helper_exists)
    return {"pointer", Result::Fail, "the pointer helper " + helper + " is missing", package};
  if (!p.helper_privileged)
    return {"pointer", Result::Fail,
            "the pointer helper " + helper + " is not set-group-ID " + kUinputGroup + ": it cannot open /dev/uinput",
            package};
  if (!p.rule_installed)
    return {"pointer", Result::Fail,
            std::string("the udev rule ") + kUinputRuleName + " that gives /dev/uinput to the group " + kUinputGroup +
                " is not installed",
            package};
  if (!p.device_exists)
    return {"pointer", Result::Fail, "/dev/uinput is missing", "load the uinput module: sudo modprobe uinput"};
  if (!p.device_granted)
    return {"pointer", Result::Fail,
            std::string("/dev/uinput does not belong to the group ") + kUinputGroup +
                " yet: the udev rule is installed but not applied",
            "sudo udevadm trigger --action=change --sysname-match=uinput"};
  switch (p.seat) {
    case SeatVerdict::Allowed:
      return {"pointer", Result::Ok,
              "the pointer helper " + helper + " can make a virtual pointer (/dev/uinput belongs to " + kUinputGroup +
                  ")",
              ""};
    case SeatVerdict::NoLoginState:
      return {"pointer", Result::Fail,
              "the pointer helper serves only the user at the seat, and without systemd-logind it cannot tell who "
              "that is",
              "run Quorin on a system with systemd-logind"};
    case SeatVerdict::OtherUser:
    case SeatVerdict::RemoteSession:
    case SeatVerdict::BadLoginState:
      break;
  }
  return {"pointer", Result::Fail, "the pointer helper serves only the user at the seat: " + printable(p.seat_why),
          "run Quorin in the desktop session at the computer's own screen"};
}

Line check_tray(bool available) {
  if (available) return {"tray", Result::Ok, "a system tray holds Quorin's icon", ""};
  return {"tray", Result::Note, "no system tray: Quorin shows its icon in a small window in a corner instead",
          "add a system tray (status notifier) to the panel"};
}

Line check_settings_folder(const std::string& why) {
  return {"settings", Result::Fail, printable(why), "set HOME to your home folder"};
}

Line check_settings(const std::filesystem::path& path) {
  const std::string where = printable(path.string());
  try {
    SettingsFile file(path);
    if (file.missing()) return {"settings", Result::Ok, where + " is not written yet: the defaults apply", ""};
    if (const auto& reason = file.unused_reason())
      return {"settings", Result::Note, where + " is not used (" + *reason + "): the defaults apply",
              "remove or repair the file"};
    std::vector<std::string> invalid;
    int stored = 0;
    for (const ArgInfo& info : arg_info()) {
      if (const auto text = file.get(info.name)) {
        ++stored;
        if (!valid_arg_text(info, *text)) invalid.push_back(std::string(info.name) + " = " + printable(*text));
      }
    }
    if (!invalid.empty()) {
      std::string list;
      for (const std::string& i : invalid) list += (list.empty() ? "" : ", ") + i;
      return {"settings", Result::Note, where + ": invalid values are replaced by defaults: " + list,
              "start quorin once with the right values given, or correct the file"};
    }
    if (!file.writable())
      return {"settings", Result::Note, where + " is read-only: options given are not stored",
              "make the file writable for its owner"};
    return {"settings", Result::Ok, where + ": " + std::to_string(stored) + " stored values, readable and writable",
            ""};
  } catch (const SettingsError& e) {
    return {"settings", Result::Fail, e.what(), "make the file readable, or remove it"};
  }
}

// Built on the first call and kept until the program ends, so callers may hold the reference. The
// file name decides whether an asset is needed: a name ending in ".tflite" is, any other has a
// fallback.
const std::vector<Asset>& expected_assets() {
  static const std::vector<Asset> assets = [] {
    std::vector<Asset> out;
    for (const auto& [file, sha] : kAssetHashes) {
      const std::string_view name = file;
      out.push_back({std::string(name), std::string(sha), name.ends_with(".tflite")});
    }
    return out;
  }();
  return assets;
}

std::optional<std::string> file_sha256(const std::filesystem::path& path) {
  // Non-blocking: a FIFO in a model's place cannot stop the check.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kMaxAssetSize)
    return std::nullopt;
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  std::vector<char> buf(1 << 16);
  std::size_t total = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    total += static_cast<std::size_t>(n);
    if (total > kMaxAssetSize) return std::nullopt;  // it grew while being read
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &size) != 1) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < size; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

// A file that cannot be hashed is listed as missing, even if it exists but cannot be read. One
// needed file among the bad ones is enough for Fail; otherwise the result is Note.
Line check_assets(const std::filesystem::path& dir, const std::vector<Asset>& assets) {
  std::vector<std::string> missing, damaged;
  bool needed_broken = false;
  for (const Asset& a : assets) {
    const std::optional<std::string> sha = file_sha256(dir / a.file);
    if (!sha) {
      missing.push_back(a.file);
    } else if (*sha != a.sha256) {
      damaged.push_back(a.file);
    } else {
      continue;
    }
    // Reached only for a missing or damaged file, since a matching one has continued above.
    needed_broken = needed_broken || a.needed;
  }
  const std::string where = printable(dir.string());
  if (missing.empty() && damaged.empty())
    return {"files", Result::Ok, std::to_string(assets.size()) + " models and font files in " + where +
                                     " match their SHA-256", ""};
  std::string text;
  auto list = [](const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& x : v) s += (s.empty() ? "" : ", ") + x;
    return s;
  };
  if (!missing.empty()) text += "missing in " + where + ": " + list(missing);
  if (!damaged.empty()) text += std::string(text.empty() ? "" : "; ") + "damaged (wrong SHA-256): " + list(damaged);
  if (!needed_broken) text += " (feedback windows use a monospace font instead)";
  return {"files", needed_broken ? Result::Fail : Result::Note, text,
          "reinstall Quorin (from source: scripts/fetch-assets, then build again)"};
}

CameraFindings check_camera(const CameraCheck& c) {
  CameraFindings out{{"camera", Result::Ok, "", ""}, {"face", Result::Skip, "", ""}};
  const CameraStatus probed = c.probe.probe();
  if (probed.problem != CameraProblem::None) {
    out.camera = {"camera", Result::Fail, camera_problem_text(probed.problem) + ": " + camera_cause(probed),
                  camera_fix(probed)};
    out.face.text = "not looked for without pictures";
    return out;
  }
  std::unique_ptr<WebcamSource> source;
  try {
    source = c.open_source();
  } catch (const std::exception& e) {
    out.camera = {"camera", Result::Fail, camera_cause(probed) + " cannot be opened: " + printable(e.what()),
                  "give Quorin valid camera options"};
    out.face.text = "not looked for without pictures";
    return out;
  }
  CameraStatus no_pictures = probed;
  no_pictures.problem = CameraProblem::NoPictures;
  const Line silent{"camera", Result::Fail, camera_problem_text(CameraProblem::NoPictures) + ": " +
                                                camera_cause(no_pictures),
                    camera_fix(no_pictures)};
  if (!source || !source->is_open()) {
    out.camera = silent;
    out.face.text = "not looked for without pictures";
    return out;
  }

  std::unique_ptr<facemesh::FaceMesh> model = c.open_model ? c.open_model() : nullptr;
  int frames = 0, faces = 0, landmarks = 0;
  double brightness = 0.0, face_width = 0.0;
  cv::Size size;
  const double start = c.clock();
  double last = start;
  while (frames < c.max_frames && last - start < c.seconds) {
    std::optional<CameraFrame> frame = source->next_frame();
    if (!frame) break;
    last = c.clock();
    ++frames;
    frame->require_all();
    const cv::Mat& image = frame->image();
    size = image.size();
    const cv::Scalar mean = cv::mean(image);
    brightness += (mean[0] + mean[1] + mean[2]) / 3.0;
    if (!model) continue;
    if (const auto face = model->process(engine_view(*frame, *model))) {
      ++faces;
      landmarks = static_cast<int>(face->size());
      float lo = 1.0f, hi = 0.0f;
      for (const auto& p : *face) {
        lo = std::min(lo, p.x);
        hi = std::max(hi, p.x);
      }
      face_width += std::clamp(static_cast<double>(hi - lo), 0.0, 1.0);
    }
  }
  if (model) model->close();
  if (frames == 0) {
    out.camera = silent;
    out.face.text = "not looked for without pictures";
    return out;
  }

  const double elapsed = last - start;
  // From just before the first read to the last frame: one frame period each.
  const double rate = elapsed > 0.0 ? frames / elapsed : 0.0;
  const double light = brightness / frames;
  const std::string format = printable(source->format());
  std::string text = printable(probed.device) + ": " + (format.empty() ? std::string("unknown format") : format) + " " +
                     std::to_string(size.width) + "x" + std::to_string(size.height) + " at " + fixed(rate, 1) +
                     " frames/s (asked for " + std::to_string(c.width) + "x" + std::to_string(c.height) + " at " +
                     std::to_string(c.fps) + "), brightness " + fixed(light, 0) + " of 255";
  if (light < 40.0) {
    out.camera = {"camera", Result::Note, text + ": the picture is dark",
                  "light the face from the front, or turn on the room's light"};
  } else if (rate < 10.0) {
    out.camera = {"camera", Result::Note, text + ": few frames a second",
                  "more light lets the camera send more frames; or try --fps 15"};
  } else {
    out.camera = {"camera", Result::Ok, text, ""};
  }

  if (!model) {
    out.face.text = "the face model could not be opened";
    return out;
  }
  const std::string seen = " in " + std::to_string(faces) + " of " + std::to_string(frames) + " pictures";
  if (faces == 0) {
    out.face = {"face", Result::Fail, "no face found" + seen,
                "sit facing the camera, about an arm's length away, with light on your face"};
    return out;
  }
  const double share = 100.0 * face_width / faces;
  text = "found" + seen + ", " + std::to_string(landmarks) + " landmarks, " + fixed(share, 0) +
         "% of the picture's width";
  if (share < 15.0) {
    out.face = {"face", Result::Note, text + ": small in the picture", "move closer to the camera"};
  } else {
    out.face = {"face", Result::Ok, text, ""};
  }
  return out;
}

}  // namespace quorin::check
