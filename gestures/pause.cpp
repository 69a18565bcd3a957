// Hands-free pause, resume and re-centring: the machine and its frame steps.
#include "gestures/pause.h"

#include <algorithm>
#include <cmath>

#include "gestures/adaptive.h"
#include "gestures/gestures.h"
#include "gestures/recognizer.h"
#include "gestures/status_note.h"

namespace quorin {

bool is_paused(PauseState state) {
  return state == PauseState::Paused || state == PauseState::Resuming || state == PauseState::ResumeReady;
}

PauseState pause_handle(PauseControl& m, PauseEvent e, double now, GestureTrace* trace) {
  using S = PauseState;
  using E = PauseEvent;
  const S from = m.state;
  S to = from;
  // After a gap a pucker that goes on counts afresh, and so do closed eyes.
  if (e == E::FaceGap) {
    m.pucker = false;
    m.eyes_shut = false;
    m.eyes_since.reset();
  }
  if (e == E::EyesShut) m.eyes_shut = true;
  if (e == E::EyesOpen) {
    m.eyes_shut = false;
    m.eyes_since.reset();
  }
  switch (from) {
    case S::Active:
      if (e == E::PointerInCorner) m.corner_since = now;
      if (e == E::PointerOutOfCorner || e == E::FaceGap) m.corner_since.reset();
      if (e == E::CornerTimeout) to = S::Armed;
      if (e == E::PauseAsked) to = S::Paused;
      break;
    case S::Armed:
      if (e == E::PointerOutOfCorner || e == E::FaceGap) to = S::Active;
      if (e == E::PuckerOn) to = S::Confirming;
      if (e == E::PauseAsked) to = S::Paused;
      break;
    case S::Confirming:
      if (e == E::PuckerOff) to = S::Armed;
      if (e == E::PointerOutOfCorner || e == E::FaceGap) to = S::Active;
      if (e == E::PuckerTimeout || e == E::PauseAsked) to = S::Paused;
      break;
    case S::Paused:
      if (e == E::PuckerOn) to = S::Resuming;
      if (e == E::ResumeAsked) to = S::Active;
      if (e == E::EyesShut) m.eyes_since = now;
      if (e == E::EyesTimeout) to = S::ResumeReady;
      break;
    case S::Resuming:
      if (e == E::PuckerOff || e == E::FaceGap) to = S::Paused;
      if (e == E::PuckerTimeout) to = S::ResumeReady;
      if (e == E::ResumeAsked) to = S::Active;
      break;
    case S::ResumeReady:
      // Reached by a held pucker, its letting go resumes (eyes that open while
      // the pucker is held do not: the pucker would then act); reached by the
      // closed eyes, their opening does.
      if (e == E::PuckerOff || e == E::ResumeAsked || (e == E::EyesOpen && !m.pucker)) to = S::Active;
      if (e == E::FaceGap) to = S::Paused;
      break;
  }
  if (to == from) return to;

  // Timers of the state entered.
  if (to == S::Confirming || to == S::Resuming) {
    m.pucker_since = now;
  } else if (to != S::ResumeReady) {
    m.pucker_since.reset();
  }
  if (to != S::Armed && to != S::Confirming) m.corner_since.reset();
  if (to != S::Paused) m.eyes_since.reset();
  // A pucker counts only when it starts in the state that waits for it.
  if (from == S::Active) m.pucker = false;

  m.state = to;
  if (trace) trace->transition(MachineId::Pause, pause_state_name(from), pause_event_name(e), pause_state_name(to));
  return to;
}

namespace {

// Pausing, or a face long away, lets go of whatever a gesture holds; a dwell
// drag ends with it, and the next dwell is a left click.
void let_go(GestureState& s, PointerAccess& pointer, Feedback& feedback, GestureTrace* trace) {
  let_go_of_gestures(s, pointer, feedback, trace);
  s.dwell.next = ClickType::Left;
}

// Resuming: the next processed frame takes the head's pose as the neutral pose
// and starts the gesture signals' statistics afresh from its values (what they
// held is from before the pause); the eyes wait as after a blink.
void start_afresh(GestureState& s, const Args& args) {
  s.head.zeroPointX2.reset();
  s.head.zeroPointY2.reset();
  // The recogniser of the next processed frame starts afresh too (the adaptive
  // one learns the user's levels again).
  if (s.gestures) s.gestures->restart();
  s.head.holdPointer = false;
  for (const GestureBinding& b : gesture_bindings())
    if (args.*b.enable) s.signal(b.signal).created = false;
  s.confirmationTimeout = 0;
  s.waitFrames = std::max(s.waitFrames, std::max(0, whole_part(s.timing.fpsRealMean)));
}

// One event through the machine, with the effects of pausing and resuming.
void dispatch(GestureState& s, const Args& args, PointerAccess& pointer, Feedback& feedback, PauseEvent e,
              double now, GestureTrace* trace) {
  const PauseState from = s.pause.state;
  const PauseState to = pause_handle(s.pause, e, now, trace);
  if (is_paused(to) == is_paused(from)) return;
  if (is_paused(to)) {
    let_go(s, pointer, feedback, trace);
  } else {
    start_afresh(s, args);
  }
  s.paused = is_paused(to);
  s.shared.tray.paused_view = s.paused;
}

// Other code may set or clear `paused` directly; the machine follows.
void follow_flag(GestureState& s, const Args& args, PointerAccess& pointer, Feedback& feedback, double now,
                 GestureTrace* trace) {
  if (s.paused != is_paused(s.pause.state))
    dispatch(s, args, pointer, feedback, s.paused ? PauseEvent::PauseAsked : PauseEvent::ResumeAsked, now, trace);
}

bool near_bottom_corner(double x, double y, int width, int height) {
  const double zone = kCornerZonePixels;
  return y >= height - 1 - zone && (x <= zone || x >= width - 1 - zone);
}

// Whether the pointer is in a bottom corner: by where the last move left it,
// then, since something else may have moved it, by asking the desktop.
bool pointer_in_corner(const GestureState& s, PointerAccess& pointer) {
  const int width = s.shared.screen_width.load(), height = s.shared.screen_height.load();
  if (width <= 0 || height <= 0) return false;
  if (!near_bottom_corner(s.head.mousePositionFrameX, s.head.mousePositionFrameY, width, height)) return false;
  const auto [x, y] = pointer.get_mouse_position();
  return near_bottom_corner(x, y, width, height);
}

// The kiss signal of this frame against its slow average, with the kiss
// binding's ratio and release rule; the slow average follows the mouth only
// while it is not puckered. Returns the edge, if any.
std::optional<PauseEvent> watch_mouth(GestureState& s, const LandmarkArray& landmarks) {
  for (const SignalDefinition& def : signal_definitions())
    if (def.signal == Signal::IrisDistance || def.signal == Signal::Kiss)
      calculate_distance2D(s, landmarks, def.signal, def.top_indices, def.bottom_indices);
  SignalState& k = s.kiss;
  if (!k.created || !k.value || !std::isfinite(*k.value)) return std::nullopt;
  double r = 0.7;
  for (const GestureBinding& b : gesture_bindings())
    if (b.signal == Signal::Kiss) r = b.distance_value;
  const double v = *k.value;
  const double fps = s.timing.fpsRealMean;
  bool& pucker = s.pause.pucker;
  follow_statistics(k, v, fps, !pucker);
  if (!pucker && v < k.Old * r) {
    pucker = true;
    return PauseEvent::PuckerOn;
  }
  if (pucker && v > k.Old * r && k.Mean > k.Old * r) {
    pucker = false;
    return PauseEvent::PuckerOff;
  }
  return std::nullopt;
}

// Both eyes closed, each against its own open level, from the lid gaps the
// adaptive mode measures; with the user's own levels of both eyes stored, each
// shuts where the adaptive mode's eye does. Returns the edge, if any.
std::optional<PauseEvent> watch_eyes(GestureState& s, const Args& args, const LandmarkArray& landmarks) {
  const double aspect = s.head.frameHeight > 0 ? static_cast<double>(s.head.frameWidth) / s.head.frameHeight : 1.0;
  const FaceMeasures m = measure_face(landmarks, aspect);
  const double gaps[2] = {m.left_eye, m.right_eye};
  const Calibration& own = args.calibration;
  const bool own_levels = own.left_eye && own.right_eye;
  const double shut_below[2] = {own_levels ? eye_shut_share(own.left_eye) : kEyesShutBelow,
                                own_levels ? eye_shut_share(own.right_eye) : kEyesShutBelow};
  bool shut = true;
  for (int i = 0; i < 2; ++i) {
    const double v = gaps[i];
    if (!std::isfinite(v)) return std::nullopt;
    double& level = s.pause.eye_level[i];
    if (!std::isfinite(level)) level = v;
    const bool closed = v < shut_below[i] * level;
    if (!closed) {
      const double fps = s.timing.fpsRealMean > 0.0 ? s.timing.fpsRealMean : 30.0;
      level = (level * fps + v) / (fps + 1.0);
    }
    shut = shut && closed;
  }
  if (shut != s.pause.eyes_shut) return shut ? PauseEvent::EyesShut : PauseEvent::EyesOpen;
  return std::nullopt;
}

// The adaptive mode's pucker, its mouth machine's (a pucker being timed or
// acting, as of the last frame it read), against the machine's flag. Returns
// the edge, if any.
std::optional<PauseEvent> watch_pucker(GestureState& s) {
  const AdaptiveMachine* machine = s.gestures ? s.gestures->adaptive() : nullptr;
  const bool puckered = machine && machine->mouth_state() != MouthState::Relaxed;
  bool& pucker = s.pause.pucker;
  if (puckered == pucker) return std::nullopt;
  pucker = puckered;
  return puckered ? PauseEvent::PuckerOn : PauseEvent::PuckerOff;
}

GestureScope scope_of(PauseState state) {
  switch (state) {
    case PauseState::Active: return GestureScope::All;
    case PauseState::Armed:
    case PauseState::Confirming: return GestureScope::AllButKiss;
    default: break;
  }
  return GestureScope::Nothing;
}

}  // namespace

GestureScope pause_step(GestureState& s, const Args& args, const LandmarkArray& landmarks,
                        PointerAccess& pointer, Feedback& feedback, GestureTrace* trace) {
  PauseControl& m = s.pause;
  const double now = s.timing.frame_time;
  follow_flag(s, args, pointer, feedback, now, trace);
  // The time without a face before this frame, from the loop's one clock of it.
  if (s.timing.face_gap > kFaceGapSeconds) dispatch(s, args, pointer, feedback, PauseEvent::FaceGap, now, trace);

  // The corner rest, where it can lead to a pause: only with the pucker that
  // confirms it, and with nothing held.
  if (m.state == PauseState::Active || m.state == PauseState::Armed || m.state == PauseState::Confirming) {
    const bool in = args.enableKiss && !s.clicked && !s.stopCursor && pointer_in_corner(s, pointer);
    if (in != m.corner_since.has_value())
      dispatch(s, args, pointer, feedback, in ? PauseEvent::PointerInCorner : PauseEvent::PointerOutOfCorner, now, trace);
    if (m.state == PauseState::Active && m.corner_since && now - *m.corner_since >= kCornerRestSeconds)
      dispatch(s, args, pointer, feedback, PauseEvent::CornerTimeout, now, trace);
  }

  if (m.state != PauseState::Active && args.enableKiss) {
    // The adaptive mode reads the mouth once: the pause's pucker is its mouth
    // machine's, held kPuckerHoldSeconds.
    const auto edge = args.gestureMode == "adaptive" ? watch_pucker(s) : watch_mouth(s, landmarks);
    if (edge) dispatch(s, args, pointer, feedback, *edge, now, trace);
    if ((m.state == PauseState::Confirming || m.state == PauseState::Resuming) && m.pucker_since &&
        now - *m.pucker_since >= kPuckerHoldSeconds)
      dispatch(s, args, pointer, feedback, PauseEvent::PuckerTimeout, now, trace);
  }

  // Both eyes closed long enough resume, with the pucker or without it. The
  // eyes' open levels are learnt in every state, so that they are known when
  // a pause begins; only a paused machine takes their closing.
  if (const auto edge = watch_eyes(s, args, landmarks)) dispatch(s, args, pointer, feedback, *edge, now, trace);
  if (m.state == PauseState::Paused && m.eyes_since && now - *m.eyes_since >= kEyesShutResumeSeconds)
    dispatch(s, args, pointer, feedback, PauseEvent::EyesTimeout, now, trace);

  return scope_of(m.state);
}

void pause_frames_stopped(GestureState& s, GestureTrace* trace) {
  // A face gap never pauses or resumes: the machine alone moves.
  pause_handle(s.pause, PauseEvent::FaceGap, s.timing.frame_time, trace);
}

void release_without_face(GestureState& s, double seconds_without_face, PointerAccess& pointer,
                          Feedback& feedback, GestureTrace* trace) {
  if (!(seconds_without_face >= kReleaseWithoutFaceSeconds) || !held_button(s)) return;
  let_go(s, pointer, feedback, trace);
  // The face that comes back starts afresh: the recogniser, and the signals'
  // statistics from its first values; the eyes wait as after a blink, so that
  // an eye still closed then presses nothing.
  if (s.gestures) s.gestures->restart();
  for (const GestureBinding& b : gesture_bindings()) s.signal(b.signal).created = false;
  s.confirmationTimeout = 0;
  s.waitFrames = std::max(s.waitFrames, std::max(0, whole_part(s.timing.fpsRealMean)));
}

void take_pause_requests(GestureState& s, const Args& args, PointerAccess& pointer, Feedback& feedback,
                         const FrameTiming& timing, GestureTrace* trace) {
  s.timing = timing;
  const double now = timing.frame_time;
  const unsigned asked = s.shared.tray.requests.exchange(0);
  if (asked & kRequestPause) {
    s.paused = true;
    follow_flag(s, args, pointer, feedback, now, trace);
  }
  if (asked & kRequestResume) {
    s.paused = false;
    follow_flag(s, args, pointer, feedback, now, trace);
  }
  follow_flag(s, args, pointer, feedback, now, trace);
  if (asked & kRequestRecentre) {
    s.head.zeroPointX2.reset();
    s.head.zeroPointY2.reset();
  }
}

}  // namespace quorin
