// quorin-replay VIDEO [OPTIONS]: runs Quorin's start-up and processing loop on a
// video file instead of the camera, and prints what the gestures did: one line
// per pointer move, action dispatched, button press or release, scroll request,
// feedback request, status note ("note") and change of the pause machine's
// state ("pause FROM -> TO on EVENT"), each with its frame number (0 for the
// first frame), and a closing summary line for scripts.
//
// The options are Quorin's own plus --realtime (pace the frames at the file's
// rate, timed by the real clock), --dry-run (a pointer that only records, on
// a virtual 1920 x 1080 screen: no display needed) and --pause-at FRAME (the
// tray menu's Pause asked for at that frame, as the menu and the click-type
// strip ask: the way to pause with the pucker switched off); --trace adds the signals of
// each processed frame (value / slow average / confirmation count) and, with dwell clicking on,
// every change of the dwell machine's state with the event that moved it. Without --dry-run the real
// pointer of the X display moves. Options stored by Quorin are not used, and
// options given here are not stored: a replay depends only on its command line.
// With --view 2 the preview window "Quorin" shows the overlay while the video
// plays (a display is needed then); "q" typed into it ends the replay's stream.
#include <QApplication>
#include <QMetaObject>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <opencv2/videoio.hpp>

#include "base/tracker_state.h"
#include "camera/video_source.h"
#include "core/app_exit.h"
#include "core/processing_loop.h"
#include "core/startup.h"
#include "desktop/screen.h"
#include "desktop/startup.h"
#include "desktop/x11_display.h"
#include "diagnostics/preview.h"
#include "facemesh/face_mesh.h"
#include "gestures/gesture_state.h"
#include "gestures/dwell.h"
#include "gestures/gestures.h"
#include "gestures/pause.h"
#include "gestures/recognizer.h"
#include "settings/command_line.h"
#include "settings/option_table.h"
#include "settings/settings.h"
#include "tools/frame_input.h"
#include "text/printable.h"

namespace quorin {
namespace {

constexpr std::string_view kUsage =
    "usage: quorin-replay VIDEO [--realtime] [--dry-run] [--trace] [--pause-at FRAME] [QUORIN OPTIONS]\n";

std::atomic<bool>* g_running = nullptr;

// The error of a failed write of standard output, once one failed.
int g_write_errno = 0;

extern "C" void stop_on_signal(int) {
  if (g_running) g_running->store(false);
}

struct Counters {
  long long frames = 0, face_frames = 0, processed = 0;
  long long pointer_moves = 0, presses = 0, releases = 0, scroll_requests = 0;
};

// Where the pointer is, as the screen pointer last read or put it.
std::string where(const ScreenPointer& mouse) {
  std::ostringstream o;
  o << to_pixel(mouse.caches.cached_mouse_position.first, -(1 << 30), 1 << 30) << ","
    << to_pixel(mouse.caches.cached_mouse_position.second, -(1 << 30), 1 << 30);
  return o.str();
}

const char* button_name(MouseButton b) { return b == MouseButton::Left ? "left" : "right"; }

// Passes every request on to the real pointer and prints it.
class LoggingPointer final : public PointerAccess {
 public:
  LoggingPointer(ScreenPointer& inner, Counters& counters, const long long& frame, std::ostream& out)
      : inner_(inner), c_(counters), frame_(frame), out_(out) {}

  std::pair<double, double> get_mouse_position() override { return inner_.get_mouse_position(); }
  void set_mouse_position(int dx, int dy) override {
    inner_.set_mouse_position(dx, dy);
    if (dx == 0 && dy == 0) return;
    ++c_.pointer_moves;
    out_ << "frame " << frame_ << ": move " << dx << " " << dy << " -> " << where(inner_) << "\n";
  }
  void press(MouseButton b) override {
    inner_.press(b);
    ++c_.presses;
    out_ << "frame " << frame_ << ": press " << button_name(b) << " at " << where(inner_) << "\n";
  }
  void release(MouseButton b) override {
    inner_.release(b);
    ++c_.releases;
    out_ << "frame " << frame_ << ": release " << button_name(b) << " at " << where(inner_) << "\n";
  }
  void scroll(int h, int v) override {
    inner_.scroll(h, v);
    ++c_.scroll_requests;
    out_ << "frame " << frame_ << ": scroll " << h << " " << v << " at " << where(inner_) << "\n";
  }

 private:
  ScreenPointer& inner_;
  Counters& c_;
  const long long& frame_;
  std::ostream& out_;
};

std::string coord_text(const TooltipCoord& c) {
  switch (c.kind) {
    case TooltipCoord::Kind::Center: return "center";
    case TooltipCoord::Kind::Empty: return "-";
    case TooltipCoord::Kind::Number: break;
  }
  std::ostringstream o;
  o << c.value;
  return o.str();
}

// Prints feedback requests instead of showing windows.
class LoggingFeedback final : public Feedback {
 public:
  LoggingFeedback(const long long& frame, std::ostream& out) : frame_(frame), out_(out) {}
  void show_tooltip(const TooltipRequest& r) override { print("feedback", r); }
  void show_note(const TooltipRequest& r) override { print("note", r); }

 private:
  void print(const char* what, const TooltipRequest& r) {
    out_ << "frame " << frame_ << ": " << what << " \"" << r.text << "\" " << (r.color.empty() ? "-" : r.color)
         << " " << (r.bg.empty() ? "-" : r.bg) << " at " << coord_text(r.mouseX) << ","
         << coord_text(r.mouseY) << "\n";
  }

  const long long& frame_;
  std::ostream& out_;
};

struct Command {
  std::string video;
  bool realtime = false;
  bool dry_run = false;
  bool trace = false;
  std::optional<long long> pause_at;  // the frame whose status step takes the tray's Pause
  Args args;
};

// A frame number of --pause-at: digits only, at most a few billion.
std::optional<long long> frame_number(std::string_view w) {
  if (w.empty() || w.size() > 10 || !std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return std::stoll(std::string(w));
}

// Parses the command line; returns the exit status when the program should end.
// The video may stand anywhere among the arguments; Quorin's options are
// converted as Quorin converts them, without the settings file.
std::optional<int> parse(int argc, char** argv, Command& cmd) {
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    const std::string_view w = argv[i];
    if (w == "--realtime") {
      cmd.realtime = true;
    } else if (w == "--dry-run") {
      cmd.dry_run = true;
    } else if (w == "--trace") {
      cmd.trace = true;
    } else if (w == "--pause-at") {
      const std::optional<long long> at = i + 1 < argc ? frame_number(argv[i + 1]) : std::nullopt;
      if (!at) {
        std::cerr << kUsage << "quorin-replay: error: --pause-at: "
                  << (i + 1 < argc ? "invalid frame '" + printable(argv[i + 1]) + "'" : std::string("a frame is missing"))
                  << "\n";
        return 2;
      }
      cmd.pause_at = at;
      ++i;
    } else {
      words.emplace_back(w);
    }
  }
  CommandLine cl = parse_command_line(words, /*positional_words=*/1);
  if (cl.outcome == CommandLine::Outcome::Help) {
    const std::string help = std::string(kUsage) +
                             "\nReplays a video through Quorin's processing and prints what it does.\n"
                             "The video may stand anywhere among the arguments.\n"
                             "  --realtime   pace the frames at the video's frame rate\n"
                             "  --dry-run    record the pointer instead of moving the real one\n"
                             "  --trace      also print the eye and mouth signals of every processed frame,\n"
                             "               and the dwell machine's changes of state with --dwellClick\n"
                             "  --pause-at FRAME\n"
                             "               pause at that frame (0 the first) as the tray menu's Pause does\n"
                             "Quorin's options (stored options are not used, and nothing is stored):\n\n" +
                             help_text("quorin-replay VIDEO");
    // Longer than the output's buffer: a write that fails on the way keeps its cause.
    if (std::fputs(help.c_str(), stdout) == EOF && !g_write_errno) g_write_errno = errno;
    return 0;
  }
  if (cl.outcome == CommandLine::Outcome::Error) {
    std::cerr << kUsage << "quorin-replay: error: " << cl.error << "\n";
    return 2;
  }
  if (cl.positional.empty()) {
    std::cerr << kUsage << "quorin-replay: error: the video file is missing\n";
    return 2;
  }
  cmd.video = cl.positional.front();
  ParseResult options = convert_options(cl, words, SettingsUse::Ignore, "quorin-replay", std::cout, std::cerr);
  if (!options.args) return options.exit_code;
  cmd.args = std::move(*options.args);
  return std::nullopt;
}

int run(int argc, char** argv) {
  Command cmd;
  if (const auto status = parse(argc, argv, cmd)) return *status;
  const Args& args = cmd.args;
  std::ostream& out = std::cout;
  // Losing the display ends the replay at once, from whichever thread finds out,
  // with one line, the exit hooks and status 1.
  set_program_name("quorin-replay");
  on_display_lost(end_on_display_loss);

  TrackerState shared;
  GestureState state(shared);
  init_tracker_state(state, args);

  // A video that cannot serve is an error before anything else happens: a file
  // that is missing, a folder or unreadable, or one of which not even the first
  // frame decodes (the replay would end at once with nothing to show).
  const auto video_problem = [&]() -> std::optional<std::string> {
    if (auto problem = tools::input_problem(cmd.video)) return problem;
    VideoFileSource probe(cmd.video);
    if (!probe.is_open()) return "not a video that can be decoded";
    if (!probe.next_frame()) return "no frame could be decoded";
    return std::nullopt;
  }();
  if (video_problem) {
    std::cerr << "quorin-replay: error: " << cmd.video << ": " << *video_problem << "\n";
    return 1;
  }

  // The preview window lives on this (the main) thread, in a Qt application
  // whose event loop runs while the processing thread plays the video. It is
  // made first so that it outlives the frame source and its window.
  std::unique_ptr<QApplication> app;
  if (preview_presents(args)) app = std::make_unique<QApplication>(argc, argv);

  // The video stands in for the camera.
  VideoFileSource source(cmd.video, /*flip=*/true);  // mirrored, like the webcam
  source.set_to_rgb(args.webcamToRGB);
  if (!source.is_open()) {
    std::cerr << "quorin-replay: error: " << cmd.video << ": not a video that can be decoded\n";
    return 1;
  }
  if (app) source.set_preview_output(std::make_shared<PreviewWindow>());

  // The pointer: the recording one on a virtual screen, or the display's; the
  // program's own start-up steps 3 to 9, but the feedback requests are printed
  // here instead of shown.
  const DesktopChoice desktop_choice{.virtual_screen = cmd.dry_run, .feedback_windows = false};
  std::unique_ptr<Desktop> desktop = create_desktop(shared, out, desktop_choice);
  // A button the replay holds is let go however it ends, the loss of the
  // display included.
  add_exit_hook([&desktop] {
    desktop->mouse->release_held_buttons();
    desktop->backend->close();
  });
  struct HooksOnLeaving {
    ~HooksOnLeaving() { run_exit_hooks(); }  // before what the hook uses goes
  } hooks_on_leaving;
  start_desktop(*desktop, shared, out, desktop_choice);
  ScreenPointer* mouse = desktop->mouse.get();

  // The landmark model is checked before any frame is read.
  std::unique_ptr<facemesh::FaceMesh> model = facemesh::FaceMesh::open(landmark_model_options());

  double video_fps = source.fps();
  if (!(video_fps > 0.0 && video_fps < 1000.0)) video_fps = 30.0;

  if (const auto notice = head_mapping_startup_notice(args)) out << *notice << "\n";

  Counters counters;
  long long frame = 0;  // the frame being processed
  LoggingPointer pointer(*mouse, counters, frame, out);
  LoggingFeedback feedback(frame, out);

  // The frame-rate estimate runs on the video's own time, so that a replay
  // behaves the same however fast it decodes: the loop reads its clock once
  // before the model opens (time 0) and once per frame (frame k at (k + 1) /
  // fps). With --realtime the frames are paced at that time and timed by the
  // real clock.
  long long clock_reads = 0;
  const double start = monotonic_seconds();
  ProcessingLoop loop{state, args, source, pointer, feedback};
  loop.open_model = [&model] { return std::move(model); };
  loop.clock = [&]() -> double {
    const double video_time = static_cast<double>(clock_reads++) / video_fps;
    if (!cmd.realtime) return video_time;
    const double wait = start + video_time - monotonic_seconds();
    if (wait > 0.0) std::this_thread::sleep_for(std::chrono::duration<double>(wait));
    return monotonic_seconds();
  };
  // The pause machine's changes of state, with the event that made each.
  const auto print_pause = [&](const GestureTrace& trace) {
    for (const Transition& t : trace.transitions)
      if (t.machine == MachineId::Pause)
        out << "frame " << frame << ": pause " << t.from << " -> " << t.to << " on " << t.event << " at "
            << where(*mouse) << "\n";
  };
  GestureTrace face_trace;
  loop.face_frame = [&](const LandmarkArray& landmarks, const FrameTiming& timing) {
    face_trace.clear();
    face_trace.frame = frame;
    process_face_frame(state, timing, args, landmarks, pointer, feedback, face_trace);
    // The dwell machine's changes of state, with where the pointer was and
    // the type of the next dwell click.
    if (cmd.trace && args.dwellClick > 0)
      for (const Transition& t : face_trace.transitions)
        if (t.machine == MachineId::Dwell)
          out << "frame " << frame << ": dwell " << t.from << " " << t.event << " -> " << t.to << " at "
              << to_pixel(state.dwell.x, -(1 << 30), 1 << 30) << "," << to_pixel(state.dwell.y, -(1 << 30), 1 << 30)
              << " next=" << click_type_name(state.dwell.next) << "\n";
    print_pause(face_trace);
    // The gestures' actions, the right eye's first, then the left eye's and the
    // kiss's. Pausing lets go of a held gesture without its end action.
    if (!face_trace.moved(MachineId::Pause)) {
      std::vector<ActionRecord> actions = face_trace.actions;
      std::stable_sort(actions.begin(), actions.end(),
                       [](const ActionRecord& a, const ActionRecord& b) { return a.machine < b.machine; });
      for (const ActionRecord& a : actions) out << "frame " << frame << ": action " << a.action << " at " << where(*mouse) << "\n";
    }
    if (cmd.trace) {
      out << "frame " << frame << ": trace eyesOpen=" << state.eyesOpen << " waitFrames=" << state.waitFrames
          << " head=" << state.head.mousePointX << "," << state.head.mousePointY;
      for (const Signal id : {Signal::RightEye, Signal::LeftEye, Signal::Kiss}) {
        const SignalState& sig = state.signal(id);
        out << " " << signal_name(id) << "=" << sig.value.value_or(std::nan("")) << "/" << sig.Old << "/"
            << sig.Confirmation;
      }
      // The adaptive recogniser: the state of the eyes and the reason of the
      // frame, and the mouth's state.
      if (const AdaptiveMachine* a = state.gestures ? state.gestures->adaptive() : nullptr)
        out << " eyes=" << eye_state_name(a->eye_state()) << "/" << face_trace.reason(MachineId::Eyes)
            << " mouth=" << mouth_state_name(a->mouth_state());
      out << "\n";
    }
  };
  // The tray menu's Pause, posted where the menu posts it: the status step of
  // the frame asked for takes it.
  const auto ask_pause_before = [&](long long next_frame) {
    if (cmd.pause_at && *cmd.pause_at == next_frame) shared.tray.requests.fetch_or(kRequestPause);
  };
  ask_pause_before(0);
  loop.on_frame = [&](const FrameReport& r) {
    if (r.trace) print_pause(*r.trace);
    ask_pause_before(r.index + 1);
    ++counters.frames;
    if (r.face) ++counters.face_frames;
    if (r.processed) ++counters.processed;
    frame = r.index + 1;
    // Each frame's lines go out with it; when they cannot (a closed pipe, a full
    // disk), nobody reads what the replay does any more and it stops.
    if (std::fflush(stdout) != 0 && !g_write_errno) g_write_errno = errno;
    if (std::ferror(stdout)) shared.running = false;
  };

  shared.running = true;
  g_running = &shared.running;
  if (app) {
    // Qt ends the process on its own when its display goes, with exit() on this
    // thread while the processing thread works: that end becomes the orderly
    // one above. The quit signals stay the replay's own.
    struct sigaction hangup {};
    ::sigaction(SIGHUP, nullptr, &hangup);
    install_exit_handling();
    ::sigaction(SIGHUP, &hangup, nullptr);
  }
  std::signal(SIGINT, stop_on_signal);
  std::signal(SIGTERM, stop_on_signal);
  if (app) {
    std::thread processing([&] {
      mediapipe_processing(loop);
      QMetaObject::invokeMethod(app.get(), [] { QApplication::quit(); }, Qt::QueuedConnection);
    });
    run_event_loop();
    processing.join();
  } else {
    mediapipe_processing(loop);
  }
  g_running = nullptr;
  run_exit_hooks();

  out << "summary: frames=" << counters.frames << " face_frames=" << counters.face_frames
      << " processed=" << counters.processed << " pointer_moves=" << counters.pointer_moves
      << " presses=" << counters.presses << " releases=" << counters.releases
      << " scroll_requests=" << counters.scroll_requests << " failed_moves=" << mouse->failed_moves() << "\n";
  return 0;
}

}  // namespace
}  // namespace quorin

int main(int argc, char** argv) {
  quorin::tools::report_failed_writes();
  int status = 1;
  try {
    status = quorin::run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "quorin-replay: error: " << quorin::printable(e.what()) << std::endl;
  }
  return quorin::tools::output_status("quorin-replay", status, quorin::g_write_errno);
}
