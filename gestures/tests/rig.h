#pragma once
// The one test rig of the gesture machines. A `Timeline` says what is true in
// each processed frame (the face, the pointer, what other code and threads do
// first); it is built in code or played from a drawing, and a machine's header
// draws its timing cases in that form (`drawn_cases` reads them, so the
// drawing is the test table). A `Player` runs the frames through the gesture
// engine's own steps, or through one machine alone, and keeps what came out:
// the desktop's log (presses, releases, moves, feedback), the actions and the
// transitions of every machine, each with its frame.
#include <cmath>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gestures/gesture_state.h"
#include "gestures/adaptive.h"
#include "gestures/confirmation.h"
#include "gestures/dwell.h"
#include "gestures/gestures.h"
#include "gestures/machine.h"
#include "gestures/pause.h"
#include "gestures/recognizer.h"
#include "gestures/status_note.h"
#include "gestures/tests/fakes.h"

namespace quorin::testing {

// What is true during one processed frame.
struct Moment {
  Face face;
  std::optional<FaceMeasures> measures;              // Target::Adaptive: the frame's measures
  std::optional<LandmarkArray> landmarks;            // in place of the face's
  std::optional<std::pair<double, double>> pointer;  // where a move would have left the pointer
  std::function<void(GestureState&)> before;         // other code or threads acting first
  std::optional<Signal> only;                        // Target::Confirmation: just this binding
  double gap = 0.0;                                  // seconds without processed frames before it
  // False for a moment between frames: only `before` acts, then the loop
  // takes the requests of other threads.
  bool processed = true;
  // A moment between frames at which the camera's frames stop: tracking starts
  // over (restart_tracking), the loop waits for the camera, and its new stream
  // warms up on frames with a face.
  bool camera_lost = false;
};

class Timeline {
 public:
  // `n` frames of face `f` (of measures `m` for the adaptive machine alone).
  Timeline& frames(int n, const Face& f = {}) {
    Moment m;
    m.face = f;
    for (int i = 0; i < n; ++i) add(m);
    return *this;
  }
  Timeline& landmarks(int n, const LandmarkArray& lm) {
    Moment m;
    m.landmarks = lm;
    for (int i = 0; i < n; ++i) add(m);
    return *this;
  }
  Timeline& measures(int n, const FaceMeasures& measures) {
    Moment m;
    m.measures = measures;
    for (int i = 0; i < n; ++i) add(m);
    return *this;
  }
  // The pointer from the next frame on.
  Timeline& pointer(double x, double y) {
    pointer_ = {x, y};
    return *this;
  }
  // Something other code or another thread does right before the next frame.
  Timeline& then(std::function<void(GestureState&)> act) {
    pending_.push_back(std::move(act));
    return *this;
  }
  // Another thread acts between frames (the tray's menu); the loop takes its
  // requests at once.
  Timeline& act(std::function<void(GestureState&)> a) {
    Moment m;
    m.before = std::move(a);
    m.processed = false;
    moments.push_back(std::move(m));
    return *this;
  }
  // The camera's frames stop; the next processed frame comes `seconds` later,
  // after the new stream's warm-up.
  Timeline& camera_lost(double seconds) {
    Moment m;
    m.processed = false;
    m.camera_lost = true;
    moments.push_back(std::move(m));
    return gap(seconds);
  }
  // The next frame comes `seconds` later than the frame rhythm says.
  Timeline& gap(double seconds) {
    gap_ += seconds;
    return *this;
  }
  // Only `signal`'s binding runs in the next `n` frames (Target::Confirmation).
  Timeline& only(Signal signal, int n, const Face& f) {
    Moment m;
    m.face = f;
    m.only = signal;
    for (int i = 0; i < n; ++i) add(m);
    return *this;
  }
  // A drawing, character by character through `alphabet`; blanks separate.
  Timeline& drawing(std::string_view d, const std::function<void(char, Timeline&)>& alphabet) {
    for (char c : d)
      if (c != ' ') alphabet(c, *this);
    return *this;
  }
  std::vector<Moment> moments;

 private:
  void add(Moment m) {
    m.pointer = pointer_;
    if (!pending_.empty()) {
      auto acts = std::move(pending_);
      pending_.clear();
      m.before = [acts](GestureState& s) {
        for (const auto& a : acts) a(s);
      };
    }
    m.gap = gap_;
    gap_ = 0.0;
    moments.push_back(std::move(m));
  }
  std::optional<std::pair<double, double>> pointer_;
  std::vector<std::function<void(GestureState&)>> pending_;
  double gap_ = 0.0;
};

// The options of the classic recogniser (the engine's default is the adaptive one).
inline Args classic_args(Args a = {}) {
  a.gestureMode = "classic";
  return a;
}

// What the player runs for each frame.
enum class Target {
  Engine,        // process_face_frame, then the tray's requests, as the processing loop does
  Confirmation,  // the classic confirmation of each binding on hand-set signal values
  Dwell,         // dwell_step alone
  HeadMapping,   // map_head_to_pointer alone
  Adaptive,      // the adaptive machine alone, on measures
};

class Player {
 public:
  explicit Player(Args a = {}, Target target = Target::Engine) : args(std::move(a)), target(target) {
    init_tracker_state(s, args);
    s.shared.screen_width = desk.width;
    s.shared.screen_height = desk.height;
    if (target == Target::Confirmation) {
      // Every signal created with value, Old, Mean and Normalized 20, the head
      // still, no waits, F = 30, level 10.
      s.waitFrames = 0;
      s.eyesOpen = 10;
      s.head.mousePointXabs = 0.0;
      s.head.mousePointYabs = 0.0;
      for (SignalState* sig : {&s.rightEye, &s.leftEye, &s.kiss}) {
        sig->value = 20.0;
        sig->Old = sig->Mean = sig->Normalized = 20.0;
        sig->Confirmation = 1;
        sig->created = true;
      }
    }
    if (target == Target::Adaptive) frame_seconds = 1.0 / 30.0;
  }

  Player& play(const Timeline& t) {
    for (const Moment& m : t.moments) step(m);
    return *this;
  }

  // The engine's warm start: the eyes' level at 10 and the wait over.
  Player& started() {
    play(Timeline().frames(15));
    clear();
    return *this;
  }
  // Forgets what came out so far.
  void clear() {
    desk.clear();
    log.clear();
    transitions.clear();
    actions.clear();
  }
  // What the processing loop does after each frame: the requests of other
  // threads, taken once, and the note shown.
  void requests() {
    GestureTrace trace;
    trace.frame = frame - 1;
    const std::size_t logged = desk.log.size();
    take_pause_requests(s, args, desk, desk, s.timing, &trace);
    show_status_note(s, desk);
    for (std::size_t i = logged; i < desk.log.size(); ++i) log.push_back(std::to_string(frame - 1) + ": " + desk.log[i]);
    keep(trace);
  }

  void step(const Moment& m) {
    if (!m.processed) {
      if (m.before) m.before(s);
      if (m.camera_lost) {
        // What the loop does when the stream ends: a held button let go,
        // tracking started afresh.
        GestureTrace trace;
        trace.frame = frame - 1;
        const std::size_t logged = desk.log.size();
        let_go_of_gestures(s, desk, desk, &trace);
        for (std::size_t i = logged; i < desk.log.size(); ++i) log.push_back(std::to_string(frame - 1) + ": " + desk.log[i]);
        restart_tracking(s, args);
        pause_frames_stopped(s, &trace);
        keep(trace);
        // The frames of the warm-up had a face: the next one follows them.
        last_face_t.reset();
      }
      if (target == Target::Engine) requests();
      return;
    }
    t += m.gap;
    if (m.pointer) {
      desk.x = s.head.mousePositionFrameX = m.pointer->first;
      desk.y = s.head.mousePositionFrameY = m.pointer->second;
    }
    if (m.before) m.before(s);
    const std::size_t logged = desk.log.size();
    GestureTrace trace;
    trace.frame = frame;
    switch (target) {
      case Target::Engine: {
        // The loop's timing of the frame: its time; the rate as the state
        // holds it (what a case set, else option fps); the time without a face
        // since the last frame, which had one.
        FrameTiming timing = s.timing;
        timing.frame_time = t;
        timing.face_gap = last_face_t ? t - *last_face_t : 0.0;
        last_face_t = t;
        process_face_frame(s, timing, args, m.landmarks ? *m.landmarks : make_face(m.face), desk, desk, trace);
        break;
      }
      case Target::Confirmation: {
        const double values[] = {m.face.rightEye, m.face.leftEye, m.face.kiss};
        const auto bindings = gesture_bindings();
        for (std::size_t i = 0; i < bindings.size(); ++i) {
          if (m.only && *m.only != bindings[i].signal) continue;
          s.signal(bindings[i].signal).value = values[i];
          confirm_step(s, args, desk, desk, bindings[i], rules, runs[i], &trace);
        }
        break;
      }
      case Target::Dwell:
        dwell_step(s, args, desk, desk, &trace);
        break;
      case Target::HeadMapping:
        map_head_to_pointer(s, args, m.landmarks ? *m.landmarks : make_face(m.face), desk);
        break;
      case Target::Adaptive: {
        AdaptiveInput in = input;
        in.dt = frame_seconds;
        in.measures = m.measures.value_or(FaceMeasures{});
        last = machine.step(in, &trace);
        if (last.press) log.push_back(std::to_string(frame) + ": press " + eye_word(*last.press));
        if (last.release) log.push_back(std::to_string(frame) + ": release " + eye_word(*last.release));
        if (last.pucker_fired) log.push_back(std::to_string(frame) + ": pucker");
        if (last.pucker_released) log.push_back(std::to_string(frame) + ": unpucker");
        if (last.hold_pointer) ++held_pointer_frames;
        break;
      }
    }
    for (std::size_t i = logged; i < desk.log.size(); ++i) log.push_back(std::to_string(frame) + ": " + desk.log[i]);
    keep(trace);
    ++frame;
    if (target == Target::Engine) requests();
    t += frame_seconds;
  }

  // The states `machine` entered, in order: "Armed > Confirming > Paused".
  std::string entered(MachineId machine) const {
    std::string out;
    for (const Transition& tr : transitions)
      if (tr.machine == machine) out += (out.empty() ? "" : " > ") + std::string(tr.to);
    return out;
  }
  // The transitions of `machine` as "frame: from -event-> to".
  std::vector<std::string> moves_of(MachineId machine) const {
    std::vector<std::string> out;
    for (const Transition& tr : transitions)
      if (tr.machine == machine)
        out.push_back(std::to_string(tr.frame) + ": " + std::string(tr.from) + " -" + std::string(tr.event) + "-> " +
                      std::string(tr.to));
    return out;
  }
  // The log lines of the buttons ("frame: press left", "frame: release right").
  std::vector<std::string> buttons() const { return lines_with({"press", "release", "pucker"}); }
  // The log lines that contain one of `words`.
  std::vector<std::string> lines_with(std::initializer_list<std::string_view> words) const {
    std::vector<std::string> out;
    for (const std::string& l : log)
      for (std::string_view w : words)
        if (l.find(w) != std::string::npos) {
          out.push_back(l);
          break;
        }
    return out;
  }
  // The actions, as "frame: action".
  std::vector<std::string> action_lines() const {
    std::vector<std::string> out;
    for (const auto& [f, a] : action_frames) out.push_back(std::to_string(f) + ": " + std::string(a.action));
    return out;
  }

  Args args;
  Target target;
  StandaloneGestureState s;
  FakeDesktop desk;
  double frame_seconds = 1.0 / 32.0;  // exact in binary, so that times add up exactly
  double t = 0.0;
  std::optional<double> last_face_t;  // Target::Engine: the time of the last frame
  long long frame = 0;
  // Target::Confirmation: the rules and their runs.
  ConfirmRules rules;
  std::array<SignalRun, 3> runs{};
  // Target::Adaptive: the machine, its input apart from the measures, its last output.
  AdaptiveMachine machine;
  AdaptiveInput input;
  AdaptiveOutput last;
  int held_pointer_frames = 0;

  std::vector<std::string> log;  // the desktop's log, each line after its frame: "15: press left"
  std::vector<Transition> transitions;
  std::vector<ActionRecord> actions;
  std::vector<std::pair<long long, ActionRecord>> action_frames;

 private:
  static std::string eye_word(Eye e) { return e == Eye::Right ? "right" : "left"; }
  void keep(const GestureTrace& trace) {
    transitions.insert(transitions.end(), trace.transitions.begin(), trace.transitions.end());
    actions.insert(actions.end(), trace.actions.begin(), trace.actions.end());
    for (const ActionRecord& a : trace.actions) action_frames.emplace_back(trace.frame, a);
  }
};

// One timing case drawn in a header: the timeline as drawn, what it must
// give (the states entered, "" for none), and the words beside it.
struct DrawnCase {
  std::string diagram, expected, note;
};

// The cases a header draws: the rows of the block that follows its line
// holding `title`, from the first blank comment line to the next. A row starts
// three blanks after the comment's slashes, its columns parted by two blanks
// or more; a line indented further continues the words of the row above. "(stays
// X)" expects no change of state.
inline std::vector<DrawnCase> drawn_cases(const std::string& header, std::string_view title = "The cases") {
  std::ifstream in(std::string(QUORIN_SOURCE_DIR) + "/" + header);
  std::vector<DrawnCase> out;
  std::string line;
  bool found = false, inside = false;
  while (std::getline(in, line)) {
    if (!found) {
      found = line.find(title) != std::string::npos;
      continue;
    }
    const bool blank = line == "//" || line.find_first_not_of("/ ") == std::string::npos;
    if (!inside) {
      inside = blank;
      continue;
    }
    if (blank || line.rfind("//", 0) != 0) break;
    if (line.rfind("//   ", 0) != 0 || line.size() < 6 || line[5] == ' ') continue;  // continued words
    // Columns: parted by two blanks or more.
    std::vector<std::string> cols;
    const std::string body = line.substr(5);
    std::size_t at = 0;
    while (at < body.size()) {
      std::size_t end = body.find("  ", at);
      if (end == std::string::npos) end = body.size();
      cols.push_back(body.substr(at, end - at));
      at = body.find_first_not_of(' ', end);
      if (at == std::string::npos) break;
    }
    if (cols.size() < 2) continue;
    DrawnCase c{cols[0], cols[1], cols.size() > 2 ? cols[2] : ""};
    if (c.expected.rfind("(stays", 0) == 0) c.expected.clear();
    out.push_back(c);
  }
  return out;
}

}  // namespace quorin::testing
