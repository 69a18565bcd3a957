// Events files and the matching of gesture actions with labelled events: which
// event an action belongs to, wrong buttons, held versus released early, the
// per-type table and the summary line.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tools/eval/events.h"
#include "tools/eval/matching.h"

namespace quorin::eval {
namespace {

// Reads events from text as if from a file. The name given here is what error messages begin with,
// as in "events.csv:2:", and an InputError passes through to the caller.
std::vector<LabelledEvent> parse(const std::string& text) {
  std::istringstream in(text);
  return read_events(in, "events.csv");
}

const std::string kHeader = "file,first_frame,last_frame,event,confidence,note\n";

TEST(EventsFile, ReadsTheSharedFormat) {
  // The rows mix the forms a spreadsheet may write: a Windows line end, a comma inside quotes,
  // doubled quotes and an empty line.
  const auto events = parse(kHeader +
                            "videos/a.mp4,203,225,wink,high,\"image-right eye (subject's left) closed, 0.77 s\"\r\n"
                            "videos/a.mp4,234,264,wink,high,\"image-left eye closed; \"\"grimace\"\"\"\n"
                            "\n"
                            "videos/b.mp4,55,61,eyes_narrowed,medium,partial\n"
                            "videos/b.mp4,442,476,mouth_round_open,high,\n");
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].file, "videos/a.mp4");
  EXPECT_EQ(events[0].first_frame, 203);
  EXPECT_EQ(events[0].last_frame, 225);
  // Both end frames belong to the event: 225 - 203 + 1 = 23.
  EXPECT_EQ(events[0].length(), 23);
  EXPECT_EQ(events[0].kind, EventKind::Wink);
  // There is no column for the side; it is taken from the words "image-right eye" in the note. The
  // note also says "left" for the subject, which must not be picked up.
  EXPECT_EQ(events[0].side, Side::ImageRight);
  EXPECT_EQ(events[0].note, "image-right eye (subject's left) closed, 0.77 s");
  EXPECT_EQ(events[1].side, Side::ImageLeft);
  EXPECT_EQ(events[1].note, "image-left eye closed; \"grimace\"");
  EXPECT_EQ(events[2].kind, EventKind::Narrowed);
  EXPECT_EQ(events[2].line, 5);
  // A type that isn't known is not an error. It becomes Other and keeps its name, so it can still
  // be reported.
  EXPECT_EQ(events[3].kind, EventKind::Other);
  EXPECT_EQ(events[3].type, "mouth_round_open");
}

// Fields are found by the names in the header and not by position. Confidence and note may be
// absent, and a blink needs no side.
TEST(EventsFile, ColumnsInAnyOrderAndOptionalOnes) {
  const auto events = parse("event,last_frame,file,first_frame\nblink,12,v.mp4,10\n");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].file, "v.mp4");
  EXPECT_EQ(events[0].first_frame, 10);
  EXPECT_EQ(events[0].last_frame, 12);
  EXPECT_EQ(events[0].kind, EventKind::Blink);
}

TEST(EventsFile, BadInputIsAnErrorNamingTheLine) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Each message is a part of the full text. The wink case fails because "left eye" alone doesn't
  // say whose left is meant; the note has to speak of the image.
  const std::vector<Case> cases{
      {"", "empty file"},
      {"file,first_frame,last_frame,event,frames\n", "unknown column 'frames'"},
      {"file,first_frame,event\n", "missing column 'last_frame'"},
      {"file,file,first_frame,last_frame,event\n", "given twice"},
      {kHeader + "v.mp4,3,x,blink,high,\n", "events.csv:2: frames must be whole numbers"},
      {kHeader + "v.mp4,-1,3,blink,high,\n", "whole numbers >= 0"},
      {kHeader + "v.mp4,9,3,blink,high,\n", "last frame 3 is before the first frame 9"},
      {kHeader + "v.mp4,3,9,blink,high\n", "5 fields, the header has 6"},
      {kHeader + "v.mp4,3,9,wink,high,left eye\n", "image-left eye' or 'image-right eye"},
      {kHeader + "v.mp4,3,9,blink,high,\"open\n", "events.csv:2: unterminated quote"},
      {kHeader + ",3,9,blink,high,\n", "empty file name"},
  };
  for (const Case& c : cases) {
    try {
      parse(c.text);
      // Reached only if nothing was thrown. It records the failure and lets the loop go on, so one
      // run shows all the cases that fail.
      ADD_FAILURE() << "no error for: " << c.text;
    } catch (const InputError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// Builds an event without a file. The kind is derived from the type by event_kind, so the two
// can't disagree; fields not set here keep their defaults.
LabelledEvent event(int first, int last, const std::string& type, std::optional<Side> side = {}) {
  LabelledEvent e;
  e.file = "v.mp4";
  e.first_frame = first;
  e.last_frame = last;
  e.type = type;
  e.kind = event_kind(type);
  e.side = side;
  return e;
}

// Short names keep the action lists below readable: {R, 101, 129} is a right press that starts at
// frame 101 and is released at 129, and nullopt in the last place means no release.
constexpr auto L = ActionKind::PressLeft;
constexpr auto R = ActionKind::PressRight;
constexpr auto K = ActionKind::Pucker;

// One labelled event and the actions of its video: what the matching makes of it.
struct MatchCase {
  const char* what;
  LabelledEvent event;
  std::vector<Action> actions;
  // The expected outcome, in the order the cases list it. "quiet" means that no action belongs to
  // the event, so it stays true when a stray action is counted in false_actions instead.
  bool pressed, wrong, held, toggled, quiet;
  int false_actions;
};

TEST(Matching, RulesForOneEvent) {
  // A wink of the image-left eye, frames 100-130 (31 frames): the right button.
  // Its first third ends before frame 100 + 31/3; the release may come at 127 at
  // the earliest.
  const LabelledEvent wink = event(100, 130, "wink", Side::ImageLeft);
  // With 10 grace frames this blink collects actions up to frame 54 + 10 = 64, so a click at 64
  // still belongs to it and one at 20 is a false action.
  const LabelledEvent blink = event(50, 54, "blink");
  // A toggle needs the release as well: the same pucker starting at 215 counts when it ends at 232
  // and doesn't when it never ends.
  const LabelledEvent pucker = event(200, 230, "pucker");
  // A short wink, frames 300-306: its first third is 3 frames, but a press
  // within 0.3 s (9 frames at 30 fps) of its first frame is in time.
  const LabelledEvent short_wink = event(300, 306, "wink", Side::ImageLeft);
  // Several cases come in pairs on both sides of a limit: press at 110 or 111, release at 126 or
  // 127, start at 140 or 141, where 140 is the last frame 130 plus 10. A pair shows that the limit
  // itself is included. The case with both buttons shows that a wrong press doesn't cancel a right
  // one: wrong and held are both true.
  const std::vector<MatchCase> cases{
      {"a short wink pressed 0.3 s after its start", short_wink, {{R, 309, 310}}, true, false, true, false, false, 0},
      {"a short wink pressed later", short_wink, {{R, 310, 312}}, true, false, false, false, false, 0},
      {"held through the wink", wink, {{R, 101, 129}}, true, false, true, false, false, 0},
      {"released 4 frames early", wink, {{R, 101, 126}}, true, false, false, false, false, 0},
      {"released 3 frames early", wink, {{R, 101, 127}}, true, false, true, false, false, 0},
      {"still held when the video ends", wink, {{R, 101, std::nullopt}}, true, false, true, false, false, 0},
      {"pressed in the first third", wink, {{R, 110, 140}}, true, false, true, false, false, 0},
      {"pressed after the first third", wink, {{R, 111, 140}}, true, false, false, false, false, 0},
      {"pressed in the grace frames", wink, {{R, 140, 150}}, true, false, false, false, false, 0},
      {"after the grace frames", wink, {{R, 141, 150}}, false, false, false, false, true, 1},
      {"before the event", wink, {{R, 95, 129}}, false, false, false, false, true, 1},
      {"the other eye's button", wink, {{L, 101, 129}}, false, true, false, false, false, 0},
      {"both buttons", wink, {{L, 101, 103}, {R, 104, 130}}, true, true, true, false, false, 0},
      {"a pucker in a wink", wink, {{K, 105, 110}}, false, false, false, false, false, 0},
      {"nothing", wink, {}, false, false, false, false, true, 0},
      {"a quiet blink", blink, {{L, 20, 22}}, false, false, false, false, true, 1},
      {"a blink that clicks late", blink, {{L, 64, 66}}, false, false, false, false, false, 0},
      {"a blink that clicks", blink, {{R, 52, 53}}, false, false, false, false, false, 0},
      {"a pucker that toggles", pucker, {{K, 215, 232}}, false, false, false, true, false, 0},
      {"a pucker never released", pucker, {{K, 215, std::nullopt}}, false, false, false, false, false, 0},
      {"a wink in a pucker", pucker, {{L, 215, 220}}, false, false, false, false, false, 0},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<LabelledEvent> events{c.event};
    // The 10 is the number of grace frames after an event; the numbers in the cases are worked out
    // for it.
    const VideoMatch m = match_video(events, c.actions, 10);
    ASSERT_EQ(m.outcomes.size(), 1u);
    const EventOutcome& o = m.outcomes[0];
    EXPECT_EQ(o.press.has_value(), c.pressed);
    EXPECT_EQ(o.wrong_button, c.wrong);
    EXPECT_EQ(o.held, c.held);
    EXPECT_EQ(o.toggled, c.toggled);
    EXPECT_EQ(o.quiet(), c.quiet);
    EXPECT_EQ(static_cast<int>(m.false_actions.size()), c.false_actions);
  }
}

TEST(Matching, AnActionBelongsToTheEventItStartsInBeforeAGraceWindow) {
  // The labelled winks of the shared clip: the second starts 9 frames after the first ends.
  const std::vector<LabelledEvent> events{event(203, 225, "wink", Side::ImageRight),
                                          event(234, 264, "wink", Side::ImageLeft),
                                          event(280, 281, "blink")};
  // The list is not in time order, 237 before 230, and the matching must still assign each one by
  // its start frame. The first wink's grace lasts until 225 + 10 = 235, so 230 falls to it, while
  // 237 lies past it and inside the second wink.
  const std::vector<Action> actions{{R, 237, 250}, {L, 230, 233}, {L, 290, 300}, {R, 300, 301}};
  const VideoMatch m = match_video(events, actions, 10);
  ASSERT_EQ(m.outcomes[0].actions.size(), 1u);
  EXPECT_EQ(m.outcomes[0].actions[0].start, 230);  // the first wink's grace frames
  ASSERT_EQ(m.outcomes[1].actions.size(), 1u);
  EXPECT_EQ(m.outcomes[1].actions[0].start, 237);
  EXPECT_TRUE(m.outcomes[1].press);
  EXPECT_FALSE(m.outcomes[1].held);  // released 14 frames before the end
  ASSERT_EQ(m.outcomes[2].actions.size(), 1u);  // 290 is 9 frames after the blink
  ASSERT_EQ(m.false_actions.size(), 1u);
  // The blink's grace ends at 281 + 10 = 291, so an action at 300 has no event to belong to.
  EXPECT_EQ(m.false_actions[0].start, 300);
}

TEST(Matching, RowsTableAndSummaryLine) {
  const std::vector<LabelledEvent> events{event(203, 225, "wink", Side::ImageRight),
                                          event(234, 264, "wink", Side::ImageLeft),
                                          event(30, 33, "blink"),
                                          event(55, 61, "eyes_narrowed"),
                                          event(94, 116, "eyes_closed_long"),
                                          event(150, 160, "eyes_lowered"),
                                          event(170, 180, "pucker")};
  // The first press falls in the second wink and the second in the narrowed eyes. Frames 300 and
  // 310 lie past the last event's grace, which ends at 190, so they are the two false actions.
  const std::vector<Action> actions{{R, 237, 250}, {L, 57, 60}, {L, 300, 301}, {R, 310, 312}};
  Summary s;
  const VideoMatch m = match_video(events, actions, 10);
  s.add(m);
  // Set by hand because a match holds no duration. Two false actions in half a minute give the
  // 4.00 per minute expected below.
  s.face_minutes = 0.5;
  // Narrowed eyes are counted with the blinks: the blink stayed quiet and the narrowing clicked,
  // hence 1/2. The long closure has its own count, and the lowered eyes appear under "others",
  // which this line doesn't show.
  EXPECT_EQ(summary_line(s),
            "gestures: winks_pressed=1/2 winks_held=0/2 blinks_quiet=1/2 closures_quiet=1/1 "
            "puckers_toggled=0/1 false_actions_per_min=4.00");
  EXPECT_EQ(s.others, 1);
  EXPECT_EQ(s.others_quiet, 1);

  EXPECT_EQ(event_row(m.outcomes[0]), "v.mp4 203-225 wink (image-right eye, left button): nothing -> NOTHING");
  // All the numbers come from the frames: pressed 237 - 234 = 3 after the start, held 250 - 237 =
  // 13 of 264 - 234 + 1 = 31, released 264 - 250 = 14 before the last.
  EXPECT_EQ(event_row(m.outcomes[1]),
            "v.mp4 234-264 wink (image-left eye, right button): right 237-250 (pressed +3, held 13 of 31 "
            "frames, released 14 before the last) -> RELEASED EARLY");
  EXPECT_EQ(event_row(m.outcomes[3]), "v.mp4 55-61 eyes_narrowed: left 57-60 -> ACTED");
  EXPECT_EQ(event_row(m.outcomes[6]), "v.mp4 170-180 pucker: nothing -> NOTHING");

  const std::string table = type_table(m.outcomes, s);
  // The spaces are part of the comparison, so a change to a column's width in the table has to be
  // made here too. Narrowed eyes get a row of their own here, although the summary adds them to
  // the blinks.
  EXPECT_NE(table.find("wink                    2     1       1     0    0       0      0/2"), std::string::npos)
      << table;
  EXPECT_NE(table.find("eyes_narrowed           1     0       0     0    0       0      0/1"), std::string::npos)
      << table;
  EXPECT_NE(table.find("false actions: 2 in 0.50 minutes of face video (4.00 per minute)"), std::string::npos)
      << table;

  // Without any face video there is no rate, so the line says n/a and doesn't divide by zero.
  Summary empty;
  EXPECT_EQ(summary_line(empty),
            "gestures: winks_pressed=0/0 winks_held=0/0 blinks_quiet=0/0 closures_quiet=0/0 "
            "puckers_toggled=0/0 false_actions_per_min=n/a");
}

TEST(Matching, ImageLeftEyeHoldsTheRightButton) {
  // The video is mirrored as the webcam's picture is: the image-left eye is the
  // user's right eye.
  EXPECT_EQ(expected_press(Side::ImageLeft), ActionKind::PressRight);
  EXPECT_EQ(expected_press(Side::ImageRight), ActionKind::PressLeft);
}

}  // namespace
}  // namespace quorin::eval
