#include <gtest/gtest.h>

#include <algorithm>

#include <map>
#include <string>
#include <vector>

#include "settings/command_line.h"

namespace quorin {
namespace {

using Words = std::vector<std::string>;
using Outcome = CommandLine::Outcome;

// A case lists only the options it changes. The loop still visits every row, so a word that also
// altered another option would fail.
TEST(CommandLine, AcceptedForms) {
  struct Case {
    Words words;
    std::map<std::string, std::string> texts;  // options expected to differ from default
  };
  // A repeated option keeps its last value, whichever forms are mixed. `--webcamT` works as an
  // abbreviation because only webcamToRGB starts that way, while `--webcam` fits several options
  // and is refused in the next test.
  const Case cases[] = {
      {{}, {}},
      {{"--fps", "25"}, {{"fps", "25"}}},
      {{"--fps=25"}, {{"fps", "25"}}},
      {{"--fp", "25"}, {{"fps", "25"}}},
      {{"--fp=25"}, {{"fps", "25"}}},
      {{"--fps", "25", "--fps", "30"}, {{"fps", "30"}}},
      {{"--fps=25", "--fp", "30", "--fps", "35"}, {{"fps", "35"}}},
      // The exact name wins over a longer name it is a prefix of, and a value
      // may itself contain "=" or look like a negative number.
      {{"--view", "2", "--mouseSpeedX", "-5", "--leftEyeBlinkFunction=a=b"},
       {{"view", "2"}, {"mouseSpeedX", "-5"}, {"leftEyeBlinkFunction", "a=b"}}},
      {{"--leftEyeBlinkFunction", "-"}, {{"leftEyeBlinkFunction", "-"}}},
      {{"--leftEyeBlinkFunction="}, {{"leftEyeBlinkFunction", ""}}},
      {{"--leftEyeBlinkFunction", ""}, {{"leftEyeBlinkFunction", ""}}},
      {{"--enableKiss", "No", "--webcamT", "yes"}, {{"enableKiss", "No"}, {"webcamToRGB", "yes"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    CommandLine cl = parse_command_line(c.words);
    // ASSERT leaves the whole test here, since the row checks would mean nothing for a line that
    // did not parse.
    ASSERT_EQ(cl.outcome, Outcome::Ok) << cl.error;
    for (std::size_t i = 0; i < kArgCount; ++i) {
      const std::string name(arg_info()[i].name);
      auto it = c.texts.find(name);
      EXPECT_EQ(cl.texts[i], it == c.texts.end() ? std::string(arg_info()[i].default_text)
                                                  : it->second)
          << name;
      // `given` records that the option was named, not that its value differs: `--fps 25 --fps 30`
      // ends at the record's own default of 30 and must still be marked.
      EXPECT_EQ(cl.given[i], it != c.texts.end()) << name;
    }
  }
}

TEST(CommandLine, HelpAndErrors) {
  struct Case {
    Words words;
    Outcome outcome;
    // Looked for anywhere in the message; not checked for help cases, where it is empty.
    std::string error_part;
  };
  // The order of the words decides some outcomes. An unknown word does not stop the parse, so a
  // later `--help` still wins after `--bogus`; a missing value does stop it, so `--fps --help` is
  // an error. A bare `--` does not start file arguments here: it is reported with everything after
  // it.
  const Case cases[] = {
      {{"-h"}, Outcome::Help, ""},
      {{"--help"}, Outcome::Help, ""},
      {{"--he"}, Outcome::Help, ""},
      {{"--fps", "25", "--help", "stray"}, Outcome::Help, ""},
      {{"--bogus", "--help"}, Outcome::Help, ""},
      {{"--fps", "--help"}, Outcome::Error, "argument --fps: expected one argument"},
      {{"--help=1"}, Outcome::Error, "ignored explicit argument '1'"},
      {{"--bogus"}, Outcome::Error, "unrecognized arguments: --bogus"},
      {{"--bogus", "5"}, Outcome::Error, "unrecognized arguments: --bogus 5"},
      {{"--Fps", "5"}, Outcome::Error, "unrecognized arguments: --Fps 5"},
      {{"-fps", "5"}, Outcome::Error, "unrecognized arguments: -fps 5"},
      {{"--fps"}, Outcome::Error, "argument --fps: expected one argument"},
      {{"--fp"}, Outcome::Error, "argument --fps: expected one argument"},
      {{"--fps", "--view", "1"}, Outcome::Error, "argument --fps: expected one argument"},
      {{"stray"}, Outcome::Error, "unrecognized arguments: stray"},
      {{"--fps", "25", "26"}, Outcome::Error, "unrecognized arguments: 26"},
      {{"--view", "1", "--", "--fps", "2"}, Outcome::Error, "unrecognized arguments: -- --fps 2"},
      {{"--mouseSpeed", "5"}, Outcome::Error,
       "ambiguous option: --mouseSpeed could match --mouseSpeedX, --mouseSpeedY"},
      {{"--webcam=5"}, Outcome::Error, "ambiguous option: --webcam could match"},
      // An ambiguous abbreviation is refused even after a help option.
      {{"--help", "--e", "1"}, Outcome::Error, "ambiguous option: --e could match"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    CommandLine cl = parse_command_line(c.words);
    EXPECT_EQ(cl.outcome, c.outcome);
    if (c.outcome == Outcome::Error) {
      EXPECT_NE(cl.error.find(c.error_part), std::string::npos) << cl.error;
    }
  }
}

// A program's file argument: accepted wherever it stands, never taken from an
// option's value, and only as many as the program accepts.
TEST(CommandLine, PositionalWordsWhereAccepted) {
  struct Case {
    Words words;
    // An upper limit, not a required number: with 1, an empty command line still parses.
    std::size_t accepted;
    Words positional;   // when the command line parses
    std::string error;  // otherwise a part of the error
  };
  // In `--fps v.mp4` the word is taken as the value of fps, so no positional word is left, yet the
  // outcome is Ok because the parser does not check for a whole number. Of two files where one is
  // accepted, only the surplus b.mp4 is reported.
  const Case cases[] = {
      {{"v.mp4", "--fps", "25"}, 1, {"v.mp4"}, ""},
      {{"--fps", "25", "v.mp4"}, 1, {"v.mp4"}, ""},
      {{"--view", "2", "v.mp4", "--fps=25"}, 1, {"v.mp4"}, ""},
      {{"--fps", "v.mp4"}, 1, {}, ""},
      {{}, 1, {}, ""},
      {{"a.mp4", "b.mp4"}, 1, {}, "unrecognized arguments: b.mp4"},
      {{"v.mp4", "--bogus"}, 1, {}, "unrecognized arguments: --bogus"},
      {{"v.mp4"}, 0, {}, "unrecognized arguments: v.mp4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    const CommandLine cl = parse_command_line(c.words, c.accepted);
    if (c.error.empty()) {
      ASSERT_EQ(cl.outcome, Outcome::Ok) << cl.error;
      EXPECT_EQ(cl.positional, c.positional);
    } else {
      EXPECT_EQ(cl.outcome, Outcome::Error);
      EXPECT_NE(cl.error.find(c.error), std::string::npos) << cl.error;
    }
  }
  // The pointer difference is the row index of fps in the table, which also indexes `texts`.
  EXPECT_EQ(parse_command_line({"--fps", "25", "v.mp4"}, 1).texts[find_arg("fps") - arg_info().data()], "25");
}

TEST(CommandLine, ProvidedOnlyByTheExactWordInTableOrder) {
  // `--enableKiss` stands once where the value of leftEyeBlinkFunction would be and once as an
  // option. The scan goes by words alone and lists it a single time. `--fps=30`, `--view=1` and
  // `--enableK` add nothing.
  Words words{"--fps", "25", "--fps=30", "--view=1", "--mouseSpeedX", "2", "--enableK", "no",
              "--leftEyeBlinkFunction", "--enableKiss", "--enableKiss", "x"};
  EXPECT_EQ(provided_args(words),
            (std::vector<std::string>{"leftEyeBlinkFunction", "enableKiss", "fps", "mouseSpeedX"}));
  EXPECT_TRUE(provided_args({"--fp", "1", "--view=2"}).empty());
}

TEST(CommandLine, UsageWrapsAndHelpListsEveryOption) {
  std::string usage = usage_text("quorin");
  EXPECT_EQ(usage.rfind("usage: quorin [-h] [--view VIEW] [--plot PLOT]", 0), 0u) << usage;
  std::size_t start = 0;
  for (std::size_t nl; (nl = usage.find('\n', start)) != std::string::npos; start = nl + 1)
    EXPECT_LE(nl - start, 78u) << usage;
  EXPECT_NE(usage.find("\n              [--mouseDetectionMode MOUSEDETECTIONMODE]"),
            std::string::npos)
      << usage;

  std::string help = help_text("quorin");
  EXPECT_NE(help.find("\n  -h, --help            show this help message and exit\n"),
            std::string::npos);
  EXPECT_NE(help.find("\n  --view VIEW           Show webcam image\n"), std::string::npos);
  EXPECT_NE(help.find("\n  --mouseDetectionMode MOUSEDETECTIONMODE\n"
                      "                        Mouse detection mode (1-4)\n"
                      "                        1: the point between the eyes"),
            std::string::npos)
      << help;
  // Each option without an effect says so right after its own help text, and
  // no note line runs past the width.
  for (const char* name : {"plot", "startIsNeutral", "leftEyeBlinkFunction", "blinkToClick", "mouthScroll"}) {
    const ArgInfo* info = find_arg(name);
    ASSERT_NE(info, nullptr) << name;
    EXPECT_NE(help.find(std::string(info->help) + "\n                        This option has no effect"),
              std::string::npos)
        << name;
  }
  for (const char* name : {"view", "fps", "mouseSpeedX", "dwellClick"}) EXPECT_TRUE(arg_note(name).empty()) << name;
  // The long note wraps within the width.
  const std::size_t from = help.find("\n  --mouseDetectionMode");
  const std::size_t to = help.find("\n  --startIsNeutral");
  ASSERT_LT(from, to);
  const std::string entry = help.substr(from + 1, to - from);
  EXPECT_GE(std::count(entry.begin(), entry.end(), '\n'), 4) << entry;
  for (std::size_t b = 0, nl; (nl = entry.find('\n', b)) != std::string::npos; b = nl + 1)
    EXPECT_LE(nl - b, 78u) << entry.substr(b, nl - b);
  EXPECT_EQ(help.find("--version"), std::string::npos);
  EXPECT_NE(help_text("quorin", true).find("\n  --version             show the program's version and exit\n"),
            std::string::npos);
}

TEST(CommandLine, VersionIsAskedOnlyByTheExactWord) {
  EXPECT_TRUE(asks_version({"--fps", "25", "--version"}));
  EXPECT_FALSE(asks_version({"--v", "2"}));  // still --view
  EXPECT_FALSE(asks_version({"--vers"}));
  EXPECT_FALSE(asks_version({"--", "--version"}));
}

}  // namespace
}  // namespace quorin
