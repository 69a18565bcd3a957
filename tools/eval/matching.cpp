/*
 * Sorts the actions of one video onto its labelled events, judges each event, and turns the
 * verdicts into counts and text. `match_video` works in two passes: it first gives every action to
 * at most one event, then derives the press, held, toggled and wrong-button flags from each
 * event's own list. `Summary::add` folds the finished matches into running totals, and the text
 * functions only read outcomes and totals. Outcomes point into the caller's events, so those must
 * outlive the match and everything printed from it.
 */
#include "tools/eval/matching.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>

namespace quorin::eval {

ActionKind expected_press(Side side) {
  return side == Side::ImageLeft ? ActionKind::PressRight : ActionKind::PressLeft;
}

const char* action_name(ActionKind kind) {
  switch (kind) {
    case ActionKind::PressLeft: return "left";
    case ActionKind::PressRight: return "right";
    case ActionKind::Pucker: return "pucker";
  }
  return "?";
}

// Short and long winks are limited by different terms. At 30 fps the fixed allowance is 9 frames,
// so a wink of length 12 accepts a delay of up to 9 although its first third ends at 3; a wink of
// length 60 accepts up to 19, because 20 * 3 is no longer below 60. The 1e-9 keeps a whole-frame
// limit from being lost to rounding. A press before the first frame fails, and one without an end
// counts as long enough.
bool wink_held(const LabelledEvent& e, const Action& press, double fps) {
  const int delay = press.start - e.first_frame;
  const bool early = delay * 3 < e.length() || delay <= 0.3 * fps + 1e-9;
  const bool long_enough = !press.end || *press.end >= e.last_frame - 3;
  return press.start >= e.first_frame && early && long_enough;
}

// A wink that was held still fails if another button was also pressed during it. Reads `event`,
// which must be set.
bool EventOutcome::as_expected() const {
  switch (event->kind) {
    case EventKind::Wink: return held && !wrong_button;
    case EventKind::Pucker: return toggled;
    default: return quiet();
  }
}

VideoMatch match_video(std::span<const LabelledEvent> events, std::span<const Action> actions,
                       int grace, double fps) {
  VideoMatch m;
  // One outcome per event, at the same index, so the owner index found below serves both lists.
  // The pointer is to the caller's element, not to a copy.
  for (const LabelledEvent& e : events) m.outcomes.push_back({&e, {}, {}, false, false, false});

  for (const Action& a : actions) {
    // Inside an event first (the first such event in file order), else the
    // nearest event that ended at most `grace` frames before.
    int owner = -1;
    // Both ends of an event are inclusive, and overlapping events resolve to the earlier one in
    // the list.
    for (std::size_t i = 0; i < events.size() && owner < 0; ++i)
      if (a.start >= events[i].first_frame && a.start <= events[i].last_frame) owner = static_cast<int>(i);
    if (owner < 0) {
      int best_last = -1;
      for (std::size_t i = 0; i < events.size(); ++i) {
        const LabelledEvent& e = events[i];
        // With a grace of 10, an event ending at frame 100 still takes an action that starts at
        // 110, but not one at 111. The strict comparison with `best_last` keeps the first of
        // several events that end in the same frame.
        if (a.start > e.last_frame && a.start - e.last_frame <= grace && e.last_frame > best_last) {
          best_last = e.last_frame;
          owner = static_cast<int>(i);
        }
      }
    }
    if (owner < 0)
      m.false_actions.push_back(a);
    else
      m.outcomes[static_cast<std::size_t>(owner)].actions.push_back(a);
  }

  for (EventOutcome& o : m.outcomes) {
    // The press recorded below is the first one met, so the list has to be in start order before
    // the flags are derived.
    std::sort(o.actions.begin(), o.actions.end(),
              [](const Action& a, const Action& b) { return a.start < b.start; });
    const LabelledEvent& e = *o.event;
    for (const Action& a : o.actions) {
      // A wink labelled without a side has no expected button: it gets no press, hold or
      // wrong-button flag and therefore never counts as expected.
      if (e.kind == EventKind::Wink && e.side) {
        if (a.kind == expected_press(*e.side)) {
          if (!o.press) o.press = a;
          // Every matching press is tested, not just the recorded one: if the first is released
          // too soon and a second one qualifies, `press` stays the first while `held` becomes
          // true.
          if (wink_held(e, a, fps)) o.held = true;
        } else if (a.kind != ActionKind::Pucker) {
          // A pucker during a wink is not a button press, so it leaves this flag alone.
          o.wrong_button = true;
        }
      }
      // The toggle happens on release, so a pucker still held at the end of the video does not
      // count.
      if (e.kind == EventKind::Pucker && a.kind == ActionKind::Pucker && a.end) o.toggled = true;
    }
  }
  return m;
}

// Adds to the existing totals, so one summary can collect several videos. `face_minutes` is not
// touched here; the caller has to fill it for the rate of false actions. Winks without a side
// raise `winks` but can never raise the pressed or held counts.
void Summary::add(const VideoMatch& match) {
  for (const EventOutcome& o : match.outcomes) {
    switch (o.event->kind) {
      case EventKind::Wink:
        ++winks;
        if (o.press) ++winks_pressed;
        if (o.held) ++winks_held;
        break;
      case EventKind::Blink:
      case EventKind::Narrowed:
        ++blinks;
        if (o.quiet()) ++blinks_quiet;
        break;
      case EventKind::ClosedLong:
        ++closures;
        if (o.quiet()) ++closures_quiet;
        break;
      case EventKind::Pucker:
        ++puckers;
        if (o.toggled) ++puckers_toggled;
        break;
      case EventKind::Other:
        ++others;
        if (o.quiet()) ++others_quiet;
        break;
    }
  }
  false_actions += static_cast<int>(match.false_actions.size());
}

namespace {

// The negated comparison also turns a NaN duration into "n/a". Otherwise 3 actions in 2 minutes
// give "1.50".
std::string per_minute(int count, double minutes) {
  if (!(minutes > 0.0)) return "n/a";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", count / minutes);
  return buf;
}

std::string span_text(const Action& a) {
  std::ostringstream o;
  o << action_name(a.kind) << " " << a.start << "-";
  if (a.end)
    o << *a.end;
  else
    o << "end";
  return o.str();
}

std::string ratio(int a, int b) { return std::to_string(a) + "/" + std::to_string(b); }

}  // namespace

std::string summary_line(const Summary& s) {
  std::ostringstream o;
  o << "gestures: winks_pressed=" << ratio(s.winks_pressed, s.winks)
    << " winks_held=" << ratio(s.winks_held, s.winks)
    << " blinks_quiet=" << ratio(s.blinks_quiet, s.blinks)
    << " closures_quiet=" << ratio(s.closures_quiet, s.closures)
    << " puckers_toggled=" << ratio(s.puckers_toggled, s.puckers)
    << " false_actions_per_min=" << per_minute(s.false_actions, s.face_minutes);
  return o.str();
}

std::string event_row(const EventOutcome& out) {
  const LabelledEvent& e = *out.event;
  std::ostringstream o;
  o << e.file << " " << e.first_frame << "-" << e.last_frame << " " << e.type;
  if (e.kind == EventKind::Wink && e.side)
    o << " (" << (*e.side == Side::ImageLeft ? "image-left" : "image-right") << " eye, "
      << action_name(expected_press(*e.side)) << " button)";
  o << ":";
  if (out.actions.empty()) o << " nothing";
  for (std::size_t i = 0; i < out.actions.size(); ++i) {
    const Action& a = out.actions[i];
    o << (i ? ", " : " ") << span_text(a);
    if (e.kind == EventKind::Wink) {
      // A negative offset brings its own minus sign, so only the plus has to be added.
      o << " (pressed " << (a.start >= e.first_frame ? "+" : "") << a.start - e.first_frame;
      if (a.end && *a.end <= e.last_frame)
        o << ", held " << *a.end - a.start << " of " << e.length() << " frames, released "
          << e.last_frame - *a.end << " before the last";
      else if (a.end)
        o << ", held " << *a.end - a.start << " of " << e.length() << " frames, released "
          << *a.end - e.last_frame << " after the last";
      else
        o << ", held to the end of the video";
      o << ")";
    }
  }
  o << " -> ";
  // For winks the order of the tests matters: a hold wins, then a late press, and any other
  // recorded press must have ended too soon. "NOTHING" is left out when a wrong button was
  // pressed, so that verdict then stands alone; after a recorded press it is appended with a
  // comma.
  switch (e.kind) {
    case EventKind::Wink:
      if (out.held)
        o << "held";
      else if (out.press && (out.press->start - e.first_frame) * 3 >= e.length())
        o << "PRESSED LATE";
      else if (out.press)
        o << "RELEASED EARLY";
      else if (!out.wrong_button)
        o << "NOTHING";
      if (out.wrong_button) o << (out.press ? ", " : "") << "WRONG BUTTON";
      break;
    case EventKind::Pucker:
      // "NO TOGGLE" means that something acted in the event, but no pucker that was also released.
      if (out.toggled)
        o << "toggled";
      else
        o << (out.actions.empty() ? "NOTHING" : "NO TOGGLE");
      break;
    default: o << (out.quiet() ? "quiet" : "ACTED"); break;
  }
  return o.str();
}

const char* what_it_should_do(EventKind kind) {
  return kind == EventKind::Wink     ? "hold the eye's button"
         : kind == EventKind::Pucker ? "toggle scroll mode"
                                     : "do nothing";
}

// Rows are grouped by the type text, not by the kind, so different types of the same kind stay
// apart. The last line comes from `s` and not from `outcomes`, so both must cover the same videos.
std::string type_table(std::span<const EventOutcome> outcomes, const Summary& s) {
  struct Row {
    int events = 0, quiet = 0, pressed = 0, wrong = 0, held = 0, toggled = 0, as_expected = 0;
  };
  // The types the gestures act on or must ignore first, then the others as
  // they come.
  std::vector<std::string> order{"wink", "pucker", "blink", "eyes_narrowed", "eyes_closed_long"};
  std::map<std::string, Row> rows;
  for (const EventOutcome& o : outcomes) {
    const std::string& type = o.event->type;
    if (std::find(order.begin(), order.end(), type) == order.end()) order.push_back(type);
    Row& r = rows[type];
    ++r.events;
    if (o.quiet()) ++r.quiet;
    if (o.press) ++r.pressed;
    if (o.wrong_button) ++r.wrong;
    if (o.held) ++r.held;
    if (o.toggled) ++r.toggled;
    if (o.as_expected()) ++r.as_expected;
  }
  std::ostringstream out;
  char line[160];
  std::snprintf(line, sizeof line, "%-18s %6s %5s %7s %5s %4s %7s %8s  %s\n", "type", "events", "quiet",
                "pressed", "wrong", "held", "toggled", "expected", "should");
  out << line;
  for (const std::string& type : order) {
    // Skips preset types that did not occur; without this test the lookup below would insert an
    // empty row and print zeros.
    if (!rows.count(type)) continue;
    const Row& r = rows[type];
    const char* should = what_it_should_do(event_kind(type));
    // The widths must stay equal to those of the heading above, or the columns shift. A line
    // longer than the buffer is cut, including its newline.
    std::snprintf(line, sizeof line, "%-18s %6d %5d %7d %5d %4d %7d %8s  %s\n", type.c_str(), r.events,
                  r.quiet, r.pressed, r.wrong, r.held, r.toggled,
                  (std::to_string(r.as_expected) + "/" + std::to_string(r.events)).c_str(), should);
    out << line;
  }
  char tail[160];
  std::snprintf(tail, sizeof tail, "false actions: %d in %.2f minutes of face video (%s per minute)\n",
                s.false_actions, s.face_minutes, per_minute(s.false_actions, s.face_minutes).c_str());
  out << tail;
  return out.str();
}

}  // namespace quorin::eval
