// quorin-check [OPTIONS]: checks, without changing anything, what Quorin needs
// on this machine, and prints one line per check with OK or what is wrong and
// how to mend it. The options are Quorin's own (the camera's among them); an
// option not given takes its stored value, and the settings file is never
// written. Exit status 0 when everything Quorin needs works, 1 otherwise, 2 for
// a command line that does not parse.
#include <QApplication>
#include <QSystemTrayIcon>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "camera/camera_probe.h"
#include "camera/video_source.h"
#include "core/processing_loop.h"
#include "desktop/x11_display.h"
#include "desktop/uinput_pointer.h"
#include "desktop/x11_pointer.h"
#include "desktop/resources.h"
#include "settings/command_line.h"
#include "settings/config_file.h"
#include "settings/settings.h"
#include "tools/check.h"

namespace {

namespace fs = std::filesystem;
using quorin::check::Line;
using quorin::check::Result;

const char* kAbout =
    "\nChecks, in about half a minute and without changing anything, what Quorin needs:\n"
    "the display, pointer injection, a system tray, the settings file, the face models\n"
    "and the font, the camera and a face in front of it. Options not given take their\n"
    "stored values; the settings file is only read. Exit status 0 when everything\n"
    "Quorin needs works, 1 otherwise.\n";

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Prints the line with a flush before storing it, so each result is on screen while a slower check
// is still running. The stored lines are what exit_status() judges at the end, so a check that
// bypasses say() would not count.
void say(std::vector<Line>& lines, Line line) {
  std::cout << quorin::check::format_line(line) << std::endl;
  lines.push_back(std::move(line));
}

// The check itself; main() turns what escapes it into one line.
int run(int argc, char** argv) {
  quorin::silence_opencv_log();
  quorin::prefer_x11_toolkit();
  const std::string prog = "quorin-check";
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) words.emplace_back(argv[i] ? argv[i] : "");

  quorin::CommandLine cl = quorin::parse_command_line(words);
  if (cl.outcome == quorin::CommandLine::Outcome::Help) {
    std::cout << quorin::help_text(prog) << kAbout << std::flush;
    return 0;
  }
  if (cl.outcome == quorin::CommandLine::Outcome::Error) {
    std::cerr << quorin::usage_text(prog) << prog << ": error: " << quorin::printable(cl.error) << std::endl;
    return 2;
  }
  // Stored values fill the options not given; the file is only read, and what
  // is wrong with it is the settings check's to say.
  std::optional<fs::path> settings_path;
  std::string no_settings_folder;
  try {
    settings_path = quorin::config_dir() / "config.conf";
    const quorin::SettingsFile settings(*settings_path);
    for (std::size_t i = 0; i < quorin::kArgCount; ++i) {
      const quorin::ArgInfo& info = quorin::arg_info()[i];
      if (cl.given[i]) continue;
      if (const auto stored = settings.get(info.name); stored && quorin::valid_arg_text(info, *stored))
        cl.texts[i] = *stored;
    }
  } catch (const quorin::SettingsError& e) {
    if (!settings_path) no_settings_folder = e.what();
  }
  const quorin::ParseResult parsed =
      quorin::convert_options(cl, words, quorin::SettingsUse::Ignore, prog, std::cout, std::cerr);
  if (!parsed.args) return parsed.exit_code;
  const quorin::Args& args = *parsed.args;

  std::vector<Line> lines;
  const std::optional<std::string> missing = quorin::missing_display();
  const std::string session = env("XDG_SESSION_TYPE");
  say(lines, quorin::check::check_display(missing, session, env("DISPLAY")));

  if (missing) {
    say(lines, {"pointer", Result::Skip, "not checked without a display", ""});
    say(lines, {"tray", Result::Skip, "not checked without a display", ""});
  } else {
    if (session == "wayland") {
      say(lines, quorin::check::check_uinput(quorin::check::look_at_wayland_pointer(quorin::pointer_helper_path())));
    } else {
      quorin::init_x_threads();
      std::string why;
      const bool xtest = quorin::XTestPointerBackend::create(why) != nullptr;
      say(lines, quorin::check::check_xtest(xtest, why));
    }
    int qt_argc = 1;
    char* qt_argv[] = {argv[0], nullptr};
    QApplication app(qt_argc, qt_argv);
    say(lines, quorin::check::check_tray(QSystemTrayIcon::isSystemTrayAvailable()));
  }

  say(lines, settings_path ? quorin::check::check_settings(*settings_path)
                           : quorin::check::check_settings_folder(no_settings_folder));
  std::string data = quorin::data_dir();
  if (data.empty()) data = fs::current_path().string();
  say(lines, quorin::check::check_assets(data, quorin::check::expected_assets()));

  quorin::V4l2CameraProbe probe(quorin::camera_device_path(args.webcamid));
  quorin::check::CameraCheck camera{probe};
  camera.open_source = [&args]() -> std::unique_ptr<quorin::WebcamSource> {
    auto source = std::make_unique<quorin::WebcamSource>(args.webcamid, args.webcamx, args.webcamy, args.fps);
    source->set_to_rgb(args.webcamToRGB);
    return source;
  };
  camera.open_model = []() -> std::unique_ptr<quorin::facemesh::FaceMesh> {
    try {
      return quorin::facemesh::FaceMesh::open(quorin::landmark_model_options());
    } catch (const std::exception&) {
      return nullptr;
    }
  };
  camera.clock = quorin::monotonic_seconds;
  camera.width = args.webcamx;
  camera.height = args.webcamy;
  camera.fps = args.fps;
  const quorin::check::CameraFindings found = quorin::check::check_camera(camera);
  say(lines, found.camera);
  say(lines, found.face);

  const int status = quorin::check::exit_status(lines);
  std::cout << (status == 0 ? "Quorin has what it needs." : "Quorin cannot work until the failed checks are mended.")
            << std::endl;
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // Whatever goes wrong in the check itself is said, never an abort.
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::cout << std::flush;
    std::cerr << "quorin-check: error: " << quorin::printable(e.what()) << std::endl;
  } catch (...) {
    std::cerr << "quorin-check: error: an unknown failure" << std::endl;
  }
  return 1;
}
