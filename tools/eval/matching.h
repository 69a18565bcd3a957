#pragma once
// Matching what the gesture engine did in a video with the events labelled in
// it, and the tables and summary line made from the matches.
//
// An action belongs to the event in which it started, or, failing that, to the
// event that ended at most `grace` frames before it started (the nearest one);
// an action that belongs to no event is a false action.
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tools/eval/events.h"

namespace quorin::eval {

// What a gesture did, in frame numbers of the video (0 for the first frame).
enum class ActionKind {
  PressLeft,   // a wink held the left button
  PressRight,  // a wink held the right button
  Pucker,      // a pucker fired; its release toggles scroll mode
};

struct Action {
  ActionKind kind = ActionKind::PressLeft;
  int start = 0;           // the frame in which the gesture fired
  std::optional<int> end;  // the frame in which it was released; none: held to the end
};

// The button a wink of the eye on `side` of the stored picture holds. The video
// is mirrored like the webcam's picture, so the image-left eye is the user's
// right eye, whose wink holds the right button.
ActionKind expected_press(Side side);

struct EventOutcome {
  const LabelledEvent* event = nullptr;
  std::vector<Action> actions;  // the actions that belong to the event, by start
  // Winks: the first press of the expected button, and whether another button
  // was pressed.
  std::optional<Action> press;
  bool wrong_button = false;
  // Winks: pressed within the first third of the event and released no earlier
  // than its last frame minus 3 (or not before the end of the video).
  bool held = false;
  // Puckers: a pucker fired and was released, which toggles scroll mode.
  bool toggled = false;

  bool quiet() const { return actions.empty(); }
  // Whether the event did what its kind asks: a wink held, a pucker toggled,
  // every other event quiet.
  bool as_expected() const;
};

struct VideoMatch {
  std::vector<EventOutcome> outcomes;  // in the order of `events`
  std::vector<Action> false_actions;
};

inline constexpr int kDefaultGrace = 10;

// Matches `actions` (of one video) with `events` (all of that video).
// `fps` is the video's frame rate.
VideoMatch match_video(std::span<const LabelledEvent> events, std::span<const Action> actions,
                       int grace = kDefaultGrace, double fps = 30.0);

// A wink is held when pressed within its first third or within 0.3 s of its
// first frame (a wink decided by its duration cannot press in the first third
// of a short wink), and released no earlier than its last frame minus 3.
bool wink_held(const LabelledEvent& event, const Action& press, double fps = 30.0);

struct Summary {
  int winks = 0, winks_pressed = 0, winks_held = 0;
  int blinks = 0, blinks_quiet = 0;      // "blink" and "eyes_narrowed"
  int closures = 0, closures_quiet = 0;  // "eyes_closed_long"
  int puckers = 0, puckers_toggled = 0;
  int others = 0, others_quiet = 0;      // every other type
  int false_actions = 0;
  double face_minutes = 0.0;  // minutes of video in which a face was found

  void add(const VideoMatch& match);
};

// "gestures: winks_pressed=A/B winks_held=C/B blinks_quiet=D/E closures_quiet=F/G
// puckers_toggled=H/I false_actions_per_min=J", with J to two decimals ("n/a"
// without any face video).
std::string summary_line(const Summary& s);

// One line per event: video, frames, type, what happened and the verdict.
std::string event_row(const EventOutcome& outcome);

// What the gestures should do in an event of this kind, for the tables.
const char* what_it_should_do(EventKind kind);

// One row per event type (in order of first appearance), with counts of
// events, quiet ones, presses of the right and of the wrong button, holds and
// toggles, then the false actions.
std::string type_table(std::span<const EventOutcome> outcomes, const Summary& s);

// "left", "right" or "pucker".
const char* action_name(ActionKind kind);

}  // namespace quorin::eval
