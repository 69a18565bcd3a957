// quorin-eval EVENTS.csv [--root DIR] [OPTIONS] [QUORIN OPTIONS]: measures the
// gestures on labelled videos. Every video named in the events file runs
// through the processing of `quorin-replay --dry-run` (the same loop, clock and
// recording pointer on a virtual 1920 x 1080 screen), and what the gestures did
// is matched with the labelled events: one row per event, a table per event
// type, the gate that decided each frame of every miss, and a closing
// `gestures:` line. --csv writes the signals around every event; --whatif runs
// evaluation-only changes of the rules beside Quorin's own.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "camera/video_source.h"
#include "core/processing_loop.h"
#include "base/tracker_state.h"
#include "core/startup.h"
#include "desktop/screen.h"
#include "facemesh/face_mesh.h"
#include "gestures/gesture_state.h"
#include "gestures/gestures.h"
#include "gestures/recognizer.h"
#include "settings/command_line.h"
#include "settings/option_table.h"
#include "tools/eval/events.h"
#include "tools/eval/gates.h"
#include "tools/eval/matching.h"
#include "tools/eval/whatif.h"
#include "text/printable.h"

namespace quorin::eval {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUsage =
    "usage: quorin-eval EVENTS.csv [--root DIR] [--grace N] [--explain] [--csv OUT]\n"
    "                   [--whatif RULE]... [--compare] [QUORIN OPTIONS]\n";

constexpr int kCsvMargin = 15;  // frames written before and after each event

// What parse() gathers: the tool's own switches and, in args, the options for Quorin's processing.
// root stays empty unless --root is given, and run() then derives it from the events path; csv
// stays empty when no signal file is wanted.
struct Command {
  fs::path events;
  std::optional<fs::path> root;
  int grace = kDefaultGrace;
  bool explain = false;
  bool compare = false;  // classic and adaptive, one after the other
  std::optional<fs::path> csv;
  std::vector<WhatIf> whatifs;
  Args args;
};

// ---------------------------------------------------------------------------
// The dry-run desktop of the replay: a pointer that only remembers where it was
// put, on a virtual 1920 x 1080 screen, set up by the program's own start-up
// steps, without feedback windows.

constexpr DesktopChoice kDryRun{.virtual_screen = true, .feedback_windows = false};

// Swallows tooltip requests, so the gesture step can call its feedback as usual while nothing is
// shown.
class SilentFeedback final : public Feedback {
 public:
  void show_tooltip(const TooltipRequest&) override {}
};

// The recording pointer for one state record, set up as the replay's --dry-run
// sets up its own.
struct DryRunDesktop {
  // pointer is bound to the mouse that desktop owns, so desktop has to stay declared before it:
  // members are initialised in order of declaration. start_desktop() runs once both exist and gets
  // the same kDryRun choice as create_desktop().
  explicit DryRunDesktop(TrackerState& state)
      : desktop(create_desktop(state, std::cerr, kDryRun)), pointer(*desktop->mouse) {
    start_desktop(*desktop, state, std::cerr, kDryRun);
  }
  std::unique_ptr<Desktop> desktop;
  ScreenPointer& pointer;
  SilentFeedback feedback;
};

// ---------------------------------------------------------------------------
// What one lane (Quorin's rules, or one what-if) saw and did in one video.

struct SignalSample {
  // NaN means no reading; num() writes it to the signal file as an empty field.
  double value = NAN, mean = NAN, old = NAN, normalized = NAN;
  int confirmation = 0;
};

struct FrameRecord {
  bool face = false, processed = false;
  FrameGates gates;
  std::array<SignalSample, 3> signals;  // rightEye, leftEye, kiss
  double headX = NAN, headY = NAN;
  int waitFrames = 0;
  std::string actions;  // the actions of the frame, for the signal file
  // The adaptive recogniser's frame (gestureMode adaptive).
  bool adaptive = false;
  EyeReason eye_event = EyeReason::None;
  EyeState eye_state = EyeState::Open;
  MouthState mouth_state = MouthState::Relaxed;
  bool pucker_fired = false, pucker_released = false;
  double right_open = NAN, left_open = NAN, mouth_width = NAN, mouth_opening = NAN, mouth_height = NAN;
};

void record_adaptive(FrameRecord& r, const GestureState& s) {
  const AdaptiveView a = adaptive_view(s);
  if (!a.machine) return;
  r.adaptive = true;
  r.eye_event = a.last.reason;
  r.eye_state = a.machine->eye_state();
  r.mouth_state = a.machine->mouth_state();
  r.pucker_fired = a.last.pucker_fired;
  r.pucker_released = a.last.pucker_released;
  r.right_open = a.machine->right_openness();
  r.left_open = a.machine->left_openness();
  r.mouth_width = a.machine->mouth_narrowness();
  r.mouth_opening = a.measures.mouth_opening;
  r.mouth_height = a.machine->mouth_tallness();
}

// Index 0 is rightEye, 1 is leftEye and 2 is kiss here, in kSignalAction, in held_flags(), in
// FrameRecord::signals and in LaneRun::open, and explained_signals() uses the bare numbers.
// Reordering one means reordering them all.
constexpr std::array<const char*, 3> kSignalNames{"rightEye", "leftEye", "kiss"};
constexpr std::array<ActionKind, 3> kSignalAction{ActionKind::PressRight, ActionKind::PressLeft,
                                                  ActionKind::Pucker};

// The results of one rule set over all videos, filled by evaluate(). The keys of frames_of are the
// event pointers the outcomes carry, and its values point into Evaluation::kept, so the labelled
// events and the kept frames must outlive the lane.
struct Lane {
  std::optional<WhatIf> whatif;  // none: Quorin's own processing
  Summary summary;
  std::vector<EventOutcome> outcomes;
  std::vector<VideoMatch> matches;  // kept for the outcomes' lifetime
  std::vector<std::pair<std::string, Action>> false_actions;  // video, action
  std::map<const LabelledEvent*, const std::vector<FrameRecord>*> frames_of;
};

// One lane's state while a video plays.
struct LaneRun {
  explicit LaneRun(Lane& l) : lane(l) {}
  Lane& lane;
  GestureState* state = nullptr;
  std::unique_ptr<TrackerState> own_shared;  // what-if lanes: their own records and desktop
  std::unique_ptr<GestureState> own_state;
  std::unique_ptr<DryRunDesktop> own_desktop;
  std::array<int, 3> open{-1, -1, -1};  // index into lane.actions of each binding's held action
  std::vector<FrameRecord> frames;
  std::vector<Action> actions;
};

// One processed frame of a lane, from what the gesture engine reported.
void record_frame(LaneRun& run, long long frame, const FrameGates& gates, const GestureTrace& trace) {
  const GestureState& s = *run.state;
  if (run.frames.size() <= static_cast<std::size_t>(frame)) run.frames.resize(static_cast<std::size_t>(frame) + 1);
  FrameRecord& r = run.frames[static_cast<std::size_t>(frame)];
  r.face = r.processed = true;
  r.gates = gates;
  // A pause lets go of every held gesture without its end action.
  std::array<bool, 3> fired{}, released{};
  for (const ActionRecord& a : trace.actions) {
    const auto i = static_cast<std::size_t>(a.machine);
    if (i >= 3) continue;
    (a.action.starts_with("press") ? fired : released)[i] = true;
  }
  if (trace.moved(MachineId::Pause))
    for (std::size_t i = 0; i < 3; ++i) {
      fired[i] = false;
      released[i] = run.open[i] >= 0;
    }
  for (std::size_t i = 0; i < 3; ++i) {
    const SignalState& sig = *s.signal(kSignalNames[i]);
    r.signals[i] = {sig.value.value_or(NAN), sig.Mean, sig.Old, sig.Normalized, sig.Confirmation};
    if (!sig.created) r.signals[i].mean = r.signals[i].old = r.signals[i].normalized = NAN;
    if (fired[i]) {
      run.open[i] = static_cast<int>(run.actions.size());
      run.actions.push_back({kSignalAction[i], static_cast<int>(frame), std::nullopt});
      r.actions += std::string(r.actions.empty() ? "" : " ") + "fire:" + kSignalNames[i];
    } else if (released[i]) {
      if (run.open[i] >= 0) run.actions[static_cast<std::size_t>(run.open[i])].end = static_cast<int>(frame);
      run.open[i] = -1;
      r.actions += std::string(r.actions.empty() ? "" : " ") + "release:" + kSignalNames[i];
    }
  }
  r.headX = s.head.mousePointX;
  r.headY = s.head.mousePointY;
  r.waitFrames = s.waitFrames;
}

// ---------------------------------------------------------------------------
// One video through the processing loop, Quorin's lane driving it and the
// what-if lanes following frame by frame.

struct VideoRun {
  long long frames = 0, face_frames = 0;
  double fps = 30.0;
  std::vector<EyeMeasures> measures;  // per frame, for the signal file
};

VideoRun run_video(const fs::path& path, const Args& args, std::vector<LaneRun>& runs) {
  VideoRun out;
  TrackerState shared;
  GestureState state(shared);
  init_tracker_state(state, args);
  VideoFileSource source(path.string(), /*flip=*/true);  // mirrored, like the webcam
  source.set_to_rgb(args.webcamToRGB);
  if (!source.is_open()) throw InputError("cannot read the video " + path.string());
  DryRunDesktop desktop(shared);
  out.fps = source.fps();
  if (!(out.fps > 0.0 && out.fps < 1000.0)) out.fps = 30.0;

  for (LaneRun& run : runs) {
    if (!run.lane.whatif) {
      run.state = &state;
    } else {
      run.own_shared = std::make_unique<TrackerState>();
      run.own_state = std::make_unique<GestureState>(*run.own_shared);
      init_tracker_state(*run.own_state, args);
      // The engine's own classic recogniser, with the lane's rules.
      run.own_state->gestures = make_classic_recognizer(classic_rules(*run.lane.whatif, args));
      run.own_desktop = std::make_unique<DryRunDesktop>(*run.own_shared);
      run.state = run.own_state.get();
    }
  }

  std::unique_ptr<facemesh::FaceMesh> model = facemesh::FaceMesh::open(landmark_model_options());
  GestureTrace trace;
  const bool adaptive = args.gestureMode == "adaptive";
  long long frame = 0;
  long long clock_reads = 0;
  const double fps = out.fps;

  ProcessingLoop loop{state, args, source, desktop.pointer, desktop.feedback};
  loop.open_model = [&model] { return std::move(model); };
  // The frame-rate estimate runs on the video's own time, as in the replay.
  loop.clock = [&]() -> double { return static_cast<double>(clock_reads++) / fps; };
  loop.preview = [](cv::Mat&, const LandmarkArray&) {};
  loop.face_frame = [&](const LandmarkArray& landmarks, const FrameTiming& timing) {
    if (out.measures.size() <= static_cast<std::size_t>(frame)) out.measures.resize(static_cast<std::size_t>(frame) + 1);
    for (LaneRun& run : runs) {
      GestureState& s = *run.state;
      trace.clear();
      trace.frame = frame;
      FrameGates gates;
      if (!run.lane.whatif) {
        process_face_frame(s, timing, args, landmarks, desktop.pointer, desktop.feedback, trace);
        out.measures[static_cast<std::size_t>(frame)] = eye_measures(s, landmarks);
      } else {
        process_face_frame(s, timing, args, landmarks, run.own_desktop->pointer, run.own_desktop->feedback, trace);
      }
      // The events explain the classic rules; the adaptive recogniser explains
      // itself through its reasons.
      if (!adaptive) gates = frame_gates(trace, s.eyesOpen);
      record_frame(run, frame, gates, trace);
      if (!run.lane.whatif) record_adaptive(run.frames[static_cast<std::size_t>(frame)], s);
    }
  };
  loop.on_frame = [&](const FrameReport& r) {
    ++out.frames;
    if (r.face) ++out.face_frames;
    for (LaneRun& run : runs) {
      if (run.frames.size() <= static_cast<std::size_t>(r.index)) run.frames.resize(static_cast<std::size_t>(r.index) + 1);
      run.frames[static_cast<std::size_t>(r.index)].face = r.face;
    }
    frame = r.index + 1;
  };

  shared.running = true;
  mediapipe_processing(loop);
  for (LaneRun& run : runs) run.frames.resize(static_cast<std::size_t>(out.frames));
  out.measures.resize(static_cast<std::size_t>(out.frames));
  return out;
}

// ---------------------------------------------------------------------------
// Explanations: per frame of an event, the gate that decided.

char level_char(const FrameRecord& r) {
  // The level is only meaningful for a processed frame. Level 10 is written as T to stay one
  // column wide, and a number outside the four cases shows as '?'.
  if (!r.processed) return '-';
  switch (r.gates.eyesOpen) {
    case 10: return 'T';
    case 5: return '5';
    case 3: return '3';
    case 0: return '0';
    default: return '?';
  }
}

// The frames an explanation covers: the event, and the grace frames up to the
// last action that belongs to it.
std::pair<int, int> explained_frames(const EventOutcome& o, std::size_t frames) {
  // The range reaches on to the start of the latest action that belongs to the event and is then
  // held inside the video. An event on frames 100 to 110 with an action starting at 114 is
  // explained over 100 to 114.
  int last = o.event->last_frame;
  for (const Action& a : o.actions) last = std::max(last, a.start);
  if (frames > 0) last = std::min<int>(last, static_cast<int>(frames) - 1);
  return {o.event->first_frame, last};
}

std::string tally(const std::vector<FrameRecord>& frames, std::size_t signal, int first, int last) {
  std::vector<std::pair<Gate, int>> counts;
  std::ostringstream o;
  for (int f = first; f <= last; ++f) {
    const FrameRecord& r = frames[static_cast<std::size_t>(f)];
    if (!r.processed) continue;
    const GateMark& m = r.gates.marks[signal];
    if (m.event == Gate::Fired || m.event == Gate::Released) {
      o << (o.tellp() > 0 ? ", " : "") << gate_words(m.event) << " at " << f;
      if (m.event == Gate::Released) {
        const SignalSample& s = r.signals[signal];
        char buf[96];
        std::snprintf(buf, sizeof buf, " (value %.2f, fast average %.2f > %.2f)", s.value, s.mean, s.old * 0.7);
        o << buf;
      }
      continue;
    }
    bool found = false;
    for (auto& [g, n] : counts)
      if (g == m.event) {
        ++n;
        found = true;
      }
    if (!found) counts.emplace_back(m.event, 1);
  }
  for (const auto& [g, n] : counts) {
    o << (o.tellp() > 0 ? ", " : "") << gate_words(g) << " " << n;
    if (g == Gate::Counted) {
      // The highest count reached and what the level asked for then.
      int best = 0, needed = 0;
      for (int f = first; f <= last; ++f) {
        const FrameRecord& r = frames[static_cast<std::size_t>(f)];
        const GateMark& m = r.gates.marks[signal];
        if (r.processed && m.event == Gate::Counted && m.count >= best) {
          best = m.count;
          needed = m.needed;
        }
      }
      o << " (up to " << best << " of " << needed << ")";
    }
  }
  return o.str();
}

// The signals an explanation shows: the eyes for eye events, the mouth for
// puckers; for an event that acted, the signals that acted.
std::vector<std::size_t> explained_signals(const EventOutcome& o, const Args& args) {
  // Collects indexes into kSignalNames in the order they are printed. add() drops a signal whose
  // option is switched off and one already listed, so the list can end up empty and no gate strip
  // is printed.
  std::vector<std::size_t> out;
  auto add = [&](std::size_t i) {
    const bool enabled = i == 0 ? args.enableRightEye : i == 1 ? args.enableLeftEye : args.enableKiss;
    if (enabled && std::find(out.begin(), out.end(), i) == out.end()) out.push_back(i);
  };
  const EventKind kind = o.event->kind;
  if (kind == EventKind::Pucker) {
    add(2);
  } else if (kind == EventKind::Wink) {
    // Both eyes are shown for a wink, the one on the labelled side first: ImageLeft puts index 0,
    // rightEye, ahead of index 1, and the other side reverses them.
    add(o.event->side == Side::ImageLeft ? 0 : 1);
    add(o.event->side == Side::ImageLeft ? 1 : 0);
  } else {
    for (const Action& a : o.actions) add(a.kind == ActionKind::PressRight ? 0 : a.kind == ActionKind::PressLeft ? 1 : 2);
    // Nothing acted, or only signals that are switched off did, so both eyes are shown to explain
    // why.
    if (out.empty()) {
      add(0);
      add(1);
    }
  }
  return out;
}

// The adaptive recogniser's frame as one character per strip.
char eye_char(const FrameRecord& r) {
  if (!r.processed || !r.adaptive) return '-';
  switch (r.eye_event) {
    case EyeReason::None: return '.';
    case EyeReason::Learning: return 'L';
    case EyeReason::BothShut: return 'B';
    case EyeReason::OneShut: return 'o';
    case EyeReason::Unclear: return '?';
    case EyeReason::Reopened: return 'O';
    case EyeReason::TooLong: return 'T';
    case EyeReason::Pressed: return 'P';
    case EyeReason::Blocked: return 'X';
    case EyeReason::StillShut: return '=';
    case EyeReason::OpenFrame: return '~';
    case EyeReason::Released: return 'R';
  }
  return '?';
}

char mouth_char(const FrameRecord& r) {
  if (!r.processed || !r.adaptive) return '-';
  // Firing and releasing are tested before the state, otherwise the state's own character would
  // hide them.
  if (r.pucker_fired) return 'P';
  if (r.pucker_released) return 'R';
  switch (r.mouth_state) {
    case MouthState::Relaxed: return '.';
    case MouthState::Puckering: return 'p';
    case MouthState::Puckered: return '=';
  }
  return '?';
}

// What decided the adaptive recogniser's frames: each event with its count,
// the longest one-eye closure and the lowest openness of each eye.
std::string adaptive_tally(const std::vector<FrameRecord>& frames, int first, int last, bool mouth) {
  std::vector<std::pair<std::string_view, int>> counts;
  int run = 0, longest = 0;
  double low_right = NAN, low_left = NAN, narrowest = NAN, tallest = NAN;
  for (int f = first; f <= last; ++f) {
    const FrameRecord& r = frames[static_cast<std::size_t>(f)];
    if (!r.processed || !r.adaptive) continue;
    const std::string_view what = mouth ? mouth_state_name(r.mouth_state) : eye_reason_name(r.eye_event);
    bool found = false;
    for (auto& [w, n] : counts)
      if (w == what) {
        ++n;
        found = true;
      }
    if (!found) counts.emplace_back(what, 1);
    run = r.eye_event == EyeReason::OneShut || r.eye_event == EyeReason::Pressed ? run + 1 : 0;
    longest = std::max(longest, run);
    if (!(r.right_open >= low_right)) low_right = r.right_open;
    if (!(r.left_open >= low_left)) low_left = r.left_open;
    if (!(r.mouth_width >= narrowest)) narrowest = r.mouth_width;
    if (!(r.mouth_height <= tallest)) tallest = r.mouth_height;
  }
  std::ostringstream o;
  for (const auto& [w, n] : counts) o << (o.tellp() > 0 ? ", " : "") << w << " " << n;
  char buf[200];
  if (mouth)
    std::snprintf(buf, sizeof buf,
                  "; narrowest %.2f of the neutral width, lips up to %.2f times as tall (a pucker: under %.2f and "
                  "over %.2f, closed, for %.2f s)",
                  narrowest, tallest, 1.0 - AdaptiveThresholds::kPuckerNarrower, 1.0 + AdaptiveThresholds::kPuckerTaller,
                  AdaptiveThresholds::kPuckerTime);
  else
    std::snprintf(buf, sizeof buf,
                  "; one eye shut for up to %d frames (a wink needs %.2f s); lowest openness right %.2f, left %.2f",
                  longest, AdaptiveThresholds::kWinkTime, low_right, low_left);
  return o.str() + buf;
}

void print_adaptive_strips(std::ostream& out, const EventOutcome& o, const std::vector<FrameRecord>& frames,
                           int first, int last) {
  // The mouth strip is wanted for a labelled pucker, mouth_round_open or smile, and for any event
  // on which a pucker acted. The eye strip is dropped only for a labelled pucker, so a smile shows
  // both strips and a blink normally the eyes alone.
  const bool mouth = o.event->kind == EventKind::Pucker || o.event->type == "mouth_round_open" ||
                     o.event->type == "smile" ||
                     std::any_of(o.actions.begin(), o.actions.end(),
                                 [](const Action& a) { return a.kind == ActionKind::Pucker; });
  // mark gives the character of a frame and of_mouth selects the matching tally, so the two
  // arguments have to be chosen together.
  auto strip = [&](const char* name, char (*mark)(const FrameRecord&), bool of_mouth) {
    const std::string label = std::string("    why ") + name;
    // Pads the label to 22 columns and adds one space, as the frame ruler does, so the characters
    // stand under their frames. "    why eyes" has 12 characters and gets 10 spaces of padding; a
    // label of 22 or more gets one.
    out << label << std::string(label.size() < 22 ? 22 - label.size() : 1, ' ') << " ";
    for (int f = first; f <= last; ++f) out << mark(frames[static_cast<std::size_t>(f)]);
    out << "  " << adaptive_tally(frames, first, last, of_mouth) << "\n";
  };
  if (!mouth || o.event->kind != EventKind::Pucker) strip("eyes", eye_char, false);
  if (mouth) strip("mouth", mouth_char, true);
}

void print_explanation(std::ostream& out, const EventOutcome& o, const std::vector<FrameRecord>& frames,
                       const Args& args) {
  const auto [first, last] = explained_frames(o, frames.size());
  // The clamp in explained_frames() can leave the range empty, and then nothing is printed.
  if (last < first) return;
  std::string label = "    frames " + std::to_string(first) + "-" + std::to_string(last);
  out << label << std::string(label.size() < 22 ? 22 - label.size() : 1, ' ') << " ";
  // A ruler for the strips below: frames 98 to 103 print as "..|...", the bar marking frame 100.
  for (int f = first; f <= last; ++f) out << (f % 10 == 0 ? '|' : '.');
  out << "\n";
  // The gates describe the classic rules and are not worked out in adaptive mode, so the adaptive
  // strips take the place of both the gate strips and the level line.
  if (args.gestureMode == "adaptive") {
    print_adaptive_strips(out, o, frames, first, last);
    return;
  }
  for (std::size_t i : explained_signals(o, args)) {
    std::string name = "    why " + std::string(kSignalNames[i]);
    out << name << std::string(name.size() < 22 ? 22 - name.size() : 1, ' ') << " ";
    for (int f = first; f <= last; ++f) {
      const FrameRecord& r = frames[static_cast<std::size_t>(f)];
      // The dash is chosen here because the mark of an unprocessed frame is only a default and
      // would read as a decision.
      out << (r.processed ? gate_char(r.gates.marks[i]) : '-');
    }
    out << "  " << tally(frames, i, first, last) << "\n";
  }
  out << "    level" << std::string(15, ' ') << " ";
  for (int f = first; f <= last; ++f) out << level_char(frames[static_cast<std::size_t>(f)]);
  out << "\n";
}

void print_legend(std::ostream& out) {
  out << "why: one character per frame and signal, the gate that decided:\n";
  for (Gate g : {Gate::NotRun, Gate::Level0, Gate::Wait, Gate::Busy, Gate::Head, Gate::Value, Gate::ValueHead,
                 Gate::Fired, Gate::Held, Gate::Released, Gate::ScrollMode, Gate::NotFinite, Gate::LevelLow,
                 Gate::Short, Gate::OtherEye, Gate::HoldBack})
    out << "  " << gate_char({g}) << " " << gate_words(g) << "\n";
  out << "  2-9 (+ above 9) counted, the count not yet reached\n"
         "level: eyesOpen per frame (T = 10, - = not processed); frames: | every tenth frame\n";
}

void print_adaptive_legend(std::ostream& out) {
  // These letters are written out by hand to match eye_char() and mouth_char(), so a new event or
  // state needs an entry in both places.
  out << "why eyes (adaptive): one character per frame, the event that decided:\n"
         "  L learning the levels   . open   B both shut   o one eye shut, the other open\n"
         "  ? unclear (an eye shut, the other neither shut nor open, or both narrowed)\n"
         "  O both open again   T too long for a wink   P pressed   X a wink that may not act\n"
         "  = held (or shut), not open   ~ held, open but not yet for long enough   R released\n"
         "why mouth (adaptive): . relaxed   p puckering   P fired   = puckered   R released\n";
}

bool needs_explanation(const EventOutcome& o) { return !o.as_expected(); }

// Prints the event rows of a lane, the explanations, the false actions and the table per type.
// base is null for Quorin's own lane. A what-if lane gets Quorin's lane as base, and row i is
// compared with row i of base, which relies on both lanes holding the same events in the same
// order.
void print_lane(std::ostream& out, const Lane& lane, const Lane* base, const Command& cmd, const Args& args) {
  for (std::size_t i = 0; i < lane.outcomes.size(); ++i) {
    const EventOutcome& o = lane.outcomes[i];
    const std::string row = event_row(o);
    // A what-if lists only the events whose outcome it changed.
    if (base && row == event_row(base->outcomes[i]) && !cmd.explain) continue;
    // With --explain the unchanged rows are printed as well, so the prefix marks those that differ
    // from base.
    if (base && row != event_row(base->outcomes[i])) out << "  changed: ";
    out << row << "\n";
    // evaluate() entered the event of each outcome in frames_of, so at() finds it; an event
    // missing there would throw.
    if (cmd.explain || needs_explanation(o)) print_explanation(out, o, *lane.frames_of.at(o.event), args);
  }
  for (const auto& [video, a] : lane.false_actions) {
    out << "false action: " << video << " " << action_name(a.kind) << " " << a.start << "-";
    // An action still held when the video ended has no end frame, and the word "end" stands in for
    // it.
    if (a.end)
      out << *a.end;
    else
      out << "end";
    out << "\n";
  }
  out << "\n" << type_table(lane.outcomes, lane.summary);
}

// ---------------------------------------------------------------------------
// The signal file.

void write_csv_header(std::ostream& o) {
  // The columns must match write_csv_event() field by field: 8 that identify the frame, 6 for each
  // of 3 signals, 8 for head, level, wait and eye measures, the actions, the mode and 7 adaptive
  // ones, 43 in all.
  o << "file,event,first_frame,last_frame,frame,rel_frame,face,processed";
  for (const char* n : {"rightEye", "leftEye"})
    o << "," << n << "," << n << "Mean," << n << "Old," << n << "Normalized," << n << "Confirmation," << n
      << "Gate";
  o << ",kiss,kissMean,kissOld,kissNormalized,kissConfirmation,kissGate,mousePointX,mousePointY,eyesOpen,"
       "waitFrames,rightEyeWide,leftEyeWide,rightEyeIris,leftEyeIris,actions,"
       "mode,eyeState,eyeEvent,rightOpenness,leftOpenness,mouthState,mouthWidth,mouthOpening\n";
}

std::string num(double v) {
  // NaN means no reading and gives an empty field, not the text "nan". Other values keep six
  // significant digits, so 0.123456789 becomes 0.123457.
  if (std::isnan(v)) return "";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

std::string csv_field(const std::string& s) {
  // Quotes are added only around a field with a comma, a quote or a newline, and quotes inside are
  // doubled, so a"b is written as "a""b".
  if (s.find_first_of(",\"\n") == std::string::npos) return s;
  std::string q = "\"";
  for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

void write_csv_event(std::ostream& o, const LabelledEvent& e, const std::vector<FrameRecord>& frames,
                     const std::vector<EyeMeasures>& measures, std::string_view mode) {
  const int first = std::max(0, e.first_frame - kCsvMargin);
  const int last = std::min<int>(static_cast<int>(frames.size()) - 1, e.last_frame + kCsvMargin);
  for (int f = first; f <= last; ++f) {
    const FrameRecord& r = frames[static_cast<std::size_t>(f)];
    o << csv_field(e.file) << "," << csv_field(e.type) << "," << e.first_frame << "," << e.last_frame << "," << f
      << "," << f - e.first_frame << "," << r.face << "," << r.processed;
    for (std::size_t i = 0; i < 3; ++i) {
      const SignalSample& s = r.signals[i];
      if (r.processed)
        o << "," << num(s.value) << "," << num(s.mean) << "," << num(s.old) << "," << num(s.normalized) << ","
          << s.confirmation << "," << gate_char(r.gates.marks[i]);
      else
        o << ",,,,,,";
    }
    if (r.processed) {
      const EyeMeasures& m = measures[static_cast<std::size_t>(f)];
      o << "," << num(r.headX) << "," << num(r.headY) << "," << r.gates.eyesOpen << "," << r.waitFrames << ","
        << num(m.right_wide) << "," << num(m.left_wide) << "," << num(m.right_iris) << "," << num(m.left_iris);
    } else {
      o << ",,,,,,,,";
    }
    o << "," << r.actions << "," << mode;
    if (r.processed && r.adaptive)
      o << "," << eye_state_name(r.eye_state) << "," << eye_reason_name(r.eye_event) << "," << num(r.right_open)
        << "," << num(r.left_open) << "," << mouth_state_name(r.mouth_state) << "," << num(r.mouth_width) << ","
        << num(r.mouth_opening);
    else
      o << ",,,,,,,";
    o << "\n";
  }
}

// ---------------------------------------------------------------------------
// Command line.

std::optional<int> parse(int argc, char** argv, Command& cmd) {
  std::vector<std::string> quorin_words;
  std::vector<std::string> positional;
  bool help = false;
  auto usage_error = [](const std::string& message) {
    std::cerr << kUsage << "quorin-eval: error: " << message << "\n";
    return 2;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string w = argv[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (w == "-h" || w == "--help") {
      help = true;
    } else if (w == "--explain") {
      cmd.explain = true;
    } else if (w == "--compare") {
      cmd.compare = true;
    } else if (w == "--root" || w == "--csv" || w == "--grace" || w == "--whatif") {
      const auto v = value();
      if (!v) return usage_error("argument " + w + ": expected a value");
      if (w == "--root") {
        cmd.root = *v;
      } else if (w == "--csv") {
        cmd.csv = *v;
      } else if (w == "--grace") {
        const std::optional<int> g = to_int(*v);
        if (!g || *g < 0 || *g > 10000) return usage_error("argument --grace: a whole number of frames from 0 to 10000");
        cmd.grace = *g;
      } else {
        try {
          cmd.whatifs.push_back(parse_whatif(*v));
        } catch (const InputError& e) {
          return usage_error(e.what());
        }
      }
    } else if (w.starts_with("--")) {
      // One of Quorin's options: its value follows unless written --name=value.
      quorin_words.push_back(w);
      if (w.find('=') == std::string::npos && i + 1 < argc) quorin_words.push_back(argv[++i]);
    } else if (w.starts_with("-") && w.size() > 1) {
      quorin_words.push_back(w);
    } else {
      positional.push_back(w);
    }
  }
  if (help) {
    std::cout << kUsage
              << "\nRuns every video of an events file through Quorin's processing (as quorin-replay\n"
                 "--dry-run does) and matches what the gestures did with the labelled events.\n"
                 "  --root DIR      folder the video paths are relative to (default: the folder\n"
                 "                  that holds the events file's labels/ folder)\n"
                 "  --grace N       frames after an event in which an action still belongs to it (10)\n"
                 "  --explain       show the deciding gate of every frame for every event, not only\n"
                 "                  for the misses\n"
                 "  --csv OUT       write the signals of every frame from 15 frames before to 15\n"
                 "                  after each event\n"
                 "  --whatif RULE   also evaluate a change of the rules (evaluation only; may be\n"
                 "                  repeated): eyelid=wide, eyelid=iris, closed=N, release=N,\n"
                 "                  other-eye=F, several joined with '+', or none\n"
                 "  --compare       evaluate the classic and the adaptive gesture modes on the same\n"
                 "                  events, one after the other, and print both side by side\n"
                 "Quorin's options (stored options are not used, and nothing is stored):\n\n"
              << help_text("quorin-eval EVENTS.csv");
    return 0;
  }
  if (positional.size() != 1)
    return usage_error(positional.empty() ? "the events file is missing" : "more than one events file: " + positional[1]);
  cmd.events = positional[0];
  const CommandLine cl = parse_command_line(quorin_words);
  if (cl.outcome == CommandLine::Outcome::Error) return usage_error(cl.error);
  for (std::size_t i = 0; i < kArgCount; ++i) {
    const ArgInfo& info = arg_info()[i];
    if (!assign_arg(cmd.args, info, cl.texts[i]))
      return usage_error("argument --" + std::string(info.name) + ": invalid value '" + cl.texts[i] + "'");
  }
  // The what-if rules change the classic confirmation rules only.
  if (!cmd.whatifs.empty() && (cmd.compare || cmd.args.gestureMode != "classic"))
    return usage_error("--whatif changes the classic rules: it goes with neither --compare nor --gestureMode adaptive");
  return std::nullopt;
}

// Every video of the events file through one gesture mode, with the what-if
// lanes beside it; the signal file gets the frames around every event.
struct Evaluation {
  std::vector<Lane> lanes;
  std::vector<std::vector<std::vector<FrameRecord>>> kept;  // frames per lane per video
};

Evaluation evaluate(const Command& cmd, const Args& args, const std::vector<std::string>& videos,
                    std::map<std::string, std::vector<LabelledEvent>>& events_of, const fs::path& root,
                    std::ostream* csv) {
  Evaluation ev;
  ev.lanes.resize(1 + cmd.whatifs.size());
  for (std::size_t i = 0; i < cmd.whatifs.size(); ++i) ev.lanes[i + 1].whatif = cmd.whatifs[i];
  std::vector<Lane>& lanes = ev.lanes;
  double face_minutes = 0.0;
  ev.kept.resize(lanes.size());
  for (auto& k : ev.kept) k.reserve(videos.size());
  for (std::size_t vi = 0; vi < videos.size(); ++vi) {
    const std::string& v = videos[vi];
    std::cerr << "quorin-eval: " << v << " (" << vi + 1 << "/" << videos.size() << ")";
    if (cmd.compare) std::cerr << ", " << args.gestureMode;
    std::cerr << std::endl;
    std::vector<LaneRun> runs;
    for (Lane& lane : lanes) runs.emplace_back(lane);
    const VideoRun video = run_video(root / v, args, runs);
    for (const LabelledEvent& e : events_of[v])
      if (e.last_frame >= video.frames)
        throw InputError(cmd.events.string() + ":" + std::to_string(e.line) + ": frames " +
                         std::to_string(e.first_frame) + "-" + std::to_string(e.last_frame) + " outside " + v +
                         " (" + std::to_string(video.frames) + " frames decoded)");
    face_minutes += static_cast<double>(video.face_frames) / video.fps / 60.0;

    for (std::size_t li = 0; li < lanes.size(); ++li) {
      Lane& lane = lanes[li];
      ev.kept[li].push_back(std::move(runs[li].frames));
      lane.matches.push_back(match_video(events_of[v], runs[li].actions, cmd.grace, video.fps));
      lane.summary.add(lane.matches.back());
      for (const Action& a : lane.matches.back().false_actions) lane.false_actions.emplace_back(v, a);
      for (const EventOutcome& o : lane.matches.back().outcomes) lane.frames_of[o.event] = &ev.kept[li].back();
      if (li == 0 && csv)
        for (const LabelledEvent& e : events_of[v])
          write_csv_event(*csv, e, ev.kept[li].back(), video.measures, args.gestureMode);
    }
  }
  // The outcomes video by video.
  for (Lane& lane : lanes) {
    lane.summary.face_minutes = face_minutes;
    for (const VideoMatch& m : lane.matches)
      for (const EventOutcome& o : m.outcomes) lane.outcomes.push_back(o);
  }
  return ev;
}

// The outcome per event type of two modes side by side.
std::string compare_table(const Lane& classic, const Lane& adaptive) {
  // These types come first, in this order, and others from the events file are appended as they
  // are met.
  std::vector<std::string> order{"wink", "pucker", "blink", "eyes_narrowed", "eyes_closed_long"};
  std::map<std::string, std::array<int, 3>> rows;  // events, classic as expected, adaptive as expected
  // Pairs the two modes by index, as both were evaluated on the same videos and events.
  for (std::size_t i = 0; i < classic.outcomes.size() && i < adaptive.outcomes.size(); ++i) {
    const std::string& type = classic.outcomes[i].event->type;
    if (std::find(order.begin(), order.end(), type) == order.end()) order.push_back(type);
    auto& r = rows[type];
    // The row holds the events and the as-expected counts of both modes. Three winks of which
    // classic handles two and adaptive all three give {3, 2, 3}, printed as 2/3 and 3/3.
    ++r[0];
    if (classic.outcomes[i].as_expected()) ++r[1];
    if (adaptive.outcomes[i].as_expected()) ++r[2];
  }
  std::ostringstream out;
  char line[160];
  std::snprintf(line, sizeof line, "%-18s %6s %8s %9s  %s\n", "type", "events", "classic", "adaptive", "should");
  out << line;
  for (const std::string& type : order) {
    // A type from the starting list that the events file does not use gets no row.
    if (!rows.count(type)) continue;
    const auto& r = rows[type];
    const char* should = what_it_should_do(event_kind(type));
    std::snprintf(line, sizeof line, "%-18s %6d %8s %9s  %s\n", type.c_str(), r[0],
                  (std::to_string(r[1]) + "/" + std::to_string(r[0])).c_str(),
                  (std::to_string(r[2]) + "/" + std::to_string(r[0])).c_str(), should);
    out << line;
  }
  std::snprintf(line, sizeof line, "%-18s %6s %8d %9d\n", "false actions", "", classic.summary.false_actions,
                adaptive.summary.false_actions);
  out << line;
  return out.str();
}

// The root of the video paths: given, or the folder holding the events file's
// labels/ folder, or else the events file's own folder.
fs::path default_root(const fs::path& events) {
  // The path is made absolute first, so that a bare "events.csv" has the current folder as its
  // parent and not an empty path. Both /data/labels/a.csv and /data/a.csv give /data.
  const fs::path dir = fs::absolute(events).parent_path();
  return dir.filename() == "labels" ? dir.parent_path() : dir;
}

int run(int argc, char** argv) {
  Command cmd;
  if (const auto status = parse(argc, argv, cmd)) return *status;
  std::ostream& out = std::cout;

  // Everything the input can get wrong is checked before the first video runs.
  std::ifstream in(cmd.events);
  if (!in) throw InputError("cannot read the events file " + cmd.events.string());
  const std::vector<LabelledEvent> events = read_events(in, cmd.events.string());
  const fs::path root = cmd.root ? *cmd.root : default_root(cmd.events);
  if (!fs::is_directory(root)) throw InputError("the root folder " + root.string() + " does not exist");

  std::vector<std::string> videos;  // in order of first appearance
  std::map<std::string, std::vector<LabelledEvent>> events_of;
  for (const LabelledEvent& e : events) {
    if (!events_of.count(e.file)) videos.push_back(e.file);
    events_of[e.file].push_back(e);
  }
  for (const std::string& v : videos) {
    const fs::path path = root / v;
    if (!fs::is_regular_file(path)) throw InputError("video not found: " + path.string());
    VideoFileSource probe(path.string());
    if (!probe.is_open()) throw InputError("cannot read the video " + path.string());
    const int count = probe.frame_count();
    for (const LabelledEvent& e : events_of[v])
      if (count > 0 && e.last_frame >= count)
        throw InputError(cmd.events.string() + ":" + std::to_string(e.line) + ": frames " +
                         std::to_string(e.first_frame) + "-" + std::to_string(e.last_frame) + " outside " + v +
                         " (" + std::to_string(count) + " frames)");
  }
  std::ofstream csv;
  if (cmd.csv) {
    csv.open(*cmd.csv);
    if (!csv) throw InputError("cannot write the signal file " + cmd.csv->string());
    write_csv_header(csv);
  }

  // One evaluation per gesture mode: the modes read the frames differently
  // (the adaptive one in true colours), so each runs the videos itself.
  std::vector<Args> modes{cmd.args};
  if (cmd.compare) {
    modes[0].gestureMode = "classic";
    modes.push_back(cmd.args);
    modes[1].gestureMode = "adaptive";
  }
  std::vector<Evaluation> results;
  results.reserve(modes.size());
  for (const Args& args : modes)
    results.push_back(evaluate(cmd, args, videos, events_of, root, csv.is_open() ? &csv : nullptr));

  out << "quorin-eval: " << events.size() << " events in " << videos.size() << " videos, grace " << cmd.grace
      << " frames";
  if (cmd.compare) out << ", classic and adaptive gesture modes";
  out << "\n\n";
  bool legend = false, adaptive_legend = false;
  for (const Args& args : modes) (args.gestureMode == "adaptive" ? adaptive_legend : legend) = true;
  if (legend) print_legend(out);
  if (adaptive_legend) print_adaptive_legend(out);
  for (std::size_t mi = 0; mi < modes.size(); ++mi) {
    const Evaluation& ev = results[mi];
    out << "\n";
    if (cmd.compare) out << "gesture mode " << modes[mi].gestureMode << ":\n";
    print_lane(out, ev.lanes[0], nullptr, cmd, modes[mi]);
    for (std::size_t li = 1; li < ev.lanes.size(); ++li) {
      out << "\nwhat-if " << ev.lanes[li].whatif->spec << " (evaluation only):\n";
      print_lane(out, ev.lanes[li], &ev.lanes[0], cmd, modes[mi]);
      out << "what-if " << ev.lanes[li].whatif->spec << ": " << summary_line(ev.lanes[li].summary) << "\n";
    }
  }
  if (cmd.compare) {
    out << "\n" << compare_table(results[0].lanes[0], results[1].lanes[0]);
    out << "\nclassic:  " << summary_line(results[0].lanes[0].summary) << "\n";
    out << "adaptive: " << summary_line(results[1].lanes[0].summary) << std::endl;
  } else {
    out << "\n" << summary_line(results[0].lanes[0].summary) << std::endl;
  }
  if (csv.is_open()) {
    csv.flush();
    if (!csv) throw std::runtime_error("writing the signal file " + cmd.csv->string() + " failed");
  }
  return 0;
}

}  // namespace
}  // namespace quorin::eval

int main(int argc, char** argv) {
  try {
    return quorin::eval::run(argc, argv);
  } catch (const quorin::eval::InputError& e) {
    std::cerr << "quorin-eval: error: " << quorin::printable(e.what()) << std::endl;
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "quorin-eval: error: " << quorin::printable(e.what()) << std::endl;
    return 1;
  }
}
