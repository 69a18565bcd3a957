#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "settings/command_line.h"
#include "settings/config_file.h"
#include "settings/settings.h"
#include "settings/tests/settings_home.h"

namespace quorin {
namespace {

namespace fs = std::filesystem;

using Settings = testing::SettingsStart;

TEST_F(Settings, NoOptionsNoFileGivesDefaultsAndCreatesNothing) {
  ParseResult r = start({});
  ASSERT_TRUE(r.args);
  EXPECT_TRUE(r.args->enableKiss);
  EXPECT_EQ(r.args->fps, 30);
  EXPECT_EQ(r.args->view, 0);
  EXPECT_FALSE(fs::exists(home_ / ".config"));
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(err_.str(), "");
}

// Values given once stay in force; a value given again replaces the stored one
// in its place.
TEST_F(Settings, GivenValuesAreStoredAndUsedAtLaterStarts) {
  ParseResult r = start({"--fps", "25", "--enableKiss", "false"});
  ASSERT_TRUE(r.args);
  Args expected;
  expected.fps = 25;
  expected.enableKiss = false;
  // Rows are merged in table order: enableKiss (row 9) before fps (row 15).
  EXPECT_EQ(content(), "[General]\nenablekiss = false\nfps = 25\n\n");
  for (const ArgInfo& info : arg_info())
    std::visit([&](auto m) { EXPECT_EQ((*r.args).*m, expected.*m) << info.name; }, info.field);

  const ino_t written = inode();
  r = start({});
  ASSERT_TRUE(r.args);
  EXPECT_EQ(r.args->fps, 25);
  EXPECT_FALSE(r.args->enableKiss);
  EXPECT_EQ(inode(), written);  // read, not written

  r = start({"--fps", "20"});
  ASSERT_TRUE(r.args);
  EXPECT_EQ(r.args->fps, 20);
  EXPECT_FALSE(r.args->enableKiss);
  EXPECT_EQ(content(), "[General]\nenablekiss = false\nfps = 20\n\n");

  r = start({"--fps", "25", "--fps", "30"});
  ASSERT_TRUE(r.args);
  EXPECT_EQ(r.args->fps, 30);
  EXPECT_EQ(content(), "[General]\nenablekiss = false\nfps = 30\n\n");
}

// The two options after the original table are stored and merged like the rest,
// and a stored value that is not one of the choices is reported and ignored.
// The adaptive gesture mode is the default; a mode given or stored before is kept.
TEST_F(Settings, GestureModeAndDwellClickAreStoredAndChecked) {
  ParseResult r = start({});
  ASSERT_TRUE(r.args);
  EXPECT_EQ(r.args->gestureMode, "adaptive");
  EXPECT_FALSE(content());
  r = start({"--dwellClick", "800", "--gestureMode", "classic"});
  ASSERT_TRUE(r.args);
  EXPECT_EQ(r.args->gestureMode, "classic");
  EXPECT_EQ(r.args->dwellClick, 800);
  EXPECT_EQ(content(), "[General]\ngesturemode = classic\ndwellclick = 800\n\n");
  r = start({});
  ASSERT_TRUE(r.args);
  EXPECT_EQ(r.args->gestureMode, "classic");
  EXPECT_EQ(r.args->dwellClick, 800);
  put("[General]\ngesturemode = adaptive\n");
  r = start({});
  ASSERT_TRUE(r.args);
  EXPECT_EQ(r.args->gestureMode, "adaptive");

  put("[General]\ngesturemode = fancy\ndwellclick = -5\n");
  out_.str("");
  r = start({});
  ASSERT_TRUE(r.args);
  EXPECT_EQ(r.args->gestureMode, "adaptive");
  EXPECT_EQ(r.args->dwellClick, 0);
  EXPECT_NE(out_.str().find("\"fancy\" for key gesturemode (expected one of classic, adaptive)"),
            std::string::npos) << out_.str();
  EXPECT_NE(out_.str().find("\"-5\" for key dwellclick"), std::string::npos) << out_.str();
}

// The merge stores each given option when its row comes: after enableKiss (row 9)
// the file holds that line alone, and fps (row 15) follows.
TEST_F(Settings, MergeWritesGivenOptionsOneByOneInTableOrder) {
  ArgTexts texts = default_arg_texts();
  texts[14] = "25";
  texts[8] = "false";
  const std::vector<std::string> provided{"enableKiss", "fps"};
  Args args;
  std::ostringstream out;
  SettingsFile settings(file());
  for (std::size_t row = 0; row < kArgCount; ++row) {
    update_arg(texts, args, arg_info()[row], provided, settings, out);
    if (row == 7) {
      EXPECT_EQ(content(), std::nullopt);
    } else if (row == 8) {
      EXPECT_EQ(content(), "[General]\nenablekiss = false\n\n");
    }
  }
  EXPECT_EQ(content(), "[General]\nenablekiss = false\nfps = 25\n\n");
  EXPECT_EQ(args.fps, 25);
  EXPECT_FALSE(args.enableKiss);
}

TEST_F(Settings, BoolTextIsStoredAsTyped) {
  ASSERT_TRUE(start({"--enableKiss", "No"}).args);
  EXPECT_EQ(content(), "[General]\nenablekiss = No\n\n");
  for (int i = 0; i < 2; ++i) {
    ParseResult r = start({});
    ASSERT_TRUE(r.args);
    EXPECT_FALSE(r.args->enableKiss);
  }
  ParseResult r = start({"--enableKiss", "YES"});
  ASSERT_TRUE(r.args);
  EXPECT_TRUE(r.args->enableKiss);
}

// `--name=value` and abbreviations are used for this start only, and only when
// nothing is stored for the option.
TEST_F(Settings, OtherFormsAreNotStoredAndYieldToStoredValues) {
  ParseResult r = start({"--view=2", "--mouseSpeedX", "7", "--mouseSpeedY=-3"});
  ASSERT_TRUE(r.args);
  EXPECT_EQ(r.args->view, 2);
  EXPECT_EQ(r.args->mouseSpeedY, -3);
  EXPECT_EQ(content(), "[General]\nmousespeedx = 7\n\n");

  r = start({"--view=2"});
  ASSERT_TRUE(r.args);
  EXPECT_EQ(r.args->view, 2);
  EXPECT_EQ(content(), "[General]\nmousespeedx = 7\n\n");

  put("[General]\nview = 1\nmousespeedx = 7\n");
  r = start({"--view=2", "--mouseSpeedX=9", "--fp", "12"});
  ASSERT_TRUE(r.args);
  EXPECT_EQ(r.args->view, 1);
  EXPECT_EQ(r.args->mouseSpeedX, 7);
  EXPECT_EQ(r.args->fps, 12);
  EXPECT_EQ(content(), "[General]\nview = 1\nmousespeedx = 7\n");
}

TEST_F(Settings, HandWrittenFileIsReadWithoutRegardToCaseAndRewrittenLowerCase) {
  put("# my settings\n[Other]\nkeep = me\n\n\n[General]\nFPS = 15\nWebcamX=640\n");
  ParseResult r = start({});
  ASSERT_TRUE(r.args);
  EXPECT_EQ(r.args->fps, 15);
  EXPECT_EQ(r.args->webcamx, 640);
  EXPECT_EQ(content(), "# my settings\n[Other]\nkeep = me\n\n\n[General]\nFPS = 15\nWebcamX=640\n");

  r = start({"--view", "1"});
  ASSERT_TRUE(r.args);
  EXPECT_EQ(r.args->fps, 15);
  EXPECT_EQ(content(),
            "# my settings\n[Other]\nkeep = me\n\n\n[General]\nfps = 15\nwebcamx = 640\nview = 1\n");
}

// A value that could never work is refused before anything is stored, even when
// other given values come first in the table.
TEST_F(Settings, InvalidGivenValueExitsWithStatusTwoAndStoresNothing) {
  struct Case {
    std::vector<std::string> words;
    std::string error_part;
  };
  const std::vector<Case> cases = {
      {{"--fps", "25.0"}, "--fps: invalid value '25.0'"},
      {{"--view", "x"}, "--view: invalid value 'x'"},
      {{"--enableKiss", "false", "--fps", "0"}, "--fps: invalid value '0'"},
      {{"--webcamx", "-640"}, "--webcamx: invalid value '-640'"},
      {{"--webcamy=0"}, "--webcamy: invalid value '0'"},
      {{"--slowMouseMoveX", "0"}, "--slowMouseMoveX: invalid value '0'"},
      {{"--slowMouseMoveY", " "}, "--slowMouseMoveY: invalid value ' '"},
      {{"--mouseSpeedX", "99999999999"}, "--mouseSpeedX: invalid value '99999999999'"},
      {{"--gestureMode", "smart"}, "--gestureMode: invalid value 'smart' (expected one of classic, adaptive)"},
      {{"--dwellClick", "-800"}, "--dwellClick: invalid value '-800' (expected a whole number, 0 or more)"},
      {{"--webcamid", "-5"}, "--webcamid: invalid value '-5' (expected a whole number, 0 or more)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    ParseResult r = start(c.words);
    EXPECT_FALSE(r.args);
    EXPECT_EQ(r.exit_code, 2);
    const std::string err = err_.str();
    EXPECT_NE(err.find(c.error_part), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_FALSE(fs::exists(home_ / ".config"));
  }
}

TEST_F(Settings, UsageErrorsExitWithStatusTwoAndTouchNothing) {
  put("[General]\nfps = 25\n");
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"--bogus", "1"}, {"--fps"}, {"stray"}, {"--mouseSpeed", "5"}, {"--enableKiss", "no", "x"}}) {
    SCOPED_TRACE(::testing::PrintToString(words));
    ParseResult r = start(words);
    EXPECT_FALSE(r.args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(err_.str().rfind("usage: quorin [-h]", 0), 0u) << err_.str();
    EXPECT_NE(err_.str().find("\nquorin: error: "), std::string::npos) << err_.str();
    EXPECT_EQ(out_.str(), "");
    EXPECT_EQ(content(), "[General]\nfps = 25\n");
  }
}

// The conversion without the settings file (quorin-replay's): the same checks
// and types, nothing read or written.
TEST_F(Settings, ConversionWithoutTheSettingsFile) {
  put("[General]\nfps = 15\nview = 1\n");
  auto convert = [&](const std::vector<std::string>& words) {
    CommandLine cl = parse_command_line(words);
    EXPECT_EQ(cl.outcome, CommandLine::Outcome::Ok) << cl.error;
    out_.str("");
    err_.str("");
    return convert_options(cl, words, SettingsUse::Ignore, "quorin-replay", out_, err_);
  };
  ParseResult r = convert({"--view", "2", "--enableKiss", "no"});
  ASSERT_TRUE(r.args);
  EXPECT_EQ(r.args->view, 2);
  EXPECT_EQ(r.args->fps, 30);
  EXPECT_FALSE(r.args->enableKiss);
  EXPECT_EQ(out_.str() + err_.str(), "");

  r = convert({"--fps", "25.0"});
  EXPECT_FALSE(r.args);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(err_.str(),
            "quorin-replay: error: argument --fps: invalid value '25.0' (expected a whole number greater than 0)\n");
  EXPECT_EQ(content(), "[General]\nfps = 15\nview = 1\n");
}

TEST_F(Settings, InvalidStoredValueIsReportedAndIgnored) {
  const std::string stored = "[General]\nfps = 25.0\nwebcamx = 0\nview = 2\nenablekiss = maybe\n";
  put(stored);
  ParseResult r = start({});
  ASSERT_TRUE(r.args);
  EXPECT_EQ(r.args->fps, 30);
  EXPECT_EQ(r.args->webcamx, 1024);
  EXPECT_EQ(r.args->view, 2);
  EXPECT_FALSE(r.args->enableKiss);  // any text is a valid bool
  const std::string out = out_.str();
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;
  std::istringstream lines(out);
  std::string line;
  for (const char* key_and_text : {"\"0\" for key webcamx", "\"25.0\" for key fps"}) {
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_NE(line.find(file().string()), std::string::npos) << line;
    EXPECT_NE(line.find(key_and_text), std::string::npos) << line;
  }
  EXPECT_EQ(content(), stored);
  // A value given on the command line replaces the bad one without a report.
  r = start({"--fps", "24"});
  ASSERT_TRUE(r.args);
  EXPECT_EQ(r.args->fps, 24);
  EXPECT_EQ(out_.str().find("key fps"), std::string::npos) << out_.str();
}

TEST_F(Settings, HelpExitsZeroBeforeTheFileIsRead) {
  fs::create_directories(file());  // a settings "file" that cannot be read
  ParseResult r = start({"--fps", "25", "-h"});
  EXPECT_FALSE(r.args);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(out_.str().rfind("usage: quorin [-h]", 0), 0u);
  EXPECT_EQ(err_.str(), "");
  for (const ArgInfo& info : arg_info())
    EXPECT_NE(out_.str().find(std::string(info.help) + "\n"), std::string::npos) << info.name;
  // Without help, the unreadable file ends start-up with an error.
  r = start({});
  EXPECT_FALSE(r.args);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(err_.str().find(file().string()), std::string::npos) << err_.str();
}

TEST_F(Settings, VersionExitsZeroBeforeTheFileIsRead) {
  fs::create_directories(file());  // a settings "file" that cannot be read
  ParseResult r = start({"--fps", "25", "--version"});
  EXPECT_FALSE(r.args);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(out_.str(), version_text() + "\n");
  EXPECT_EQ(version_text().rfind("quorin ", 0), 0u);
  EXPECT_GT(version_text().size(), 7u);
  EXPECT_EQ(err_.str(), "");
}

TEST_F(Settings, FolderThatCannotBeCreatedEndsStartUp) {
  std::ofstream(home_ / ".config") << "a file in the way";
  ParseResult r = start({"--fps", "25"});
  EXPECT_FALSE(r.args);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(err_.str().find((home_ / ".config" / "lumivex").string()), std::string::npos)
      << err_.str();
  // Nothing to write: start-up goes on with the defaults.
  r = start({"--fps=25"});
  ASSERT_TRUE(r.args);
  EXPECT_EQ(r.args->fps, 25);
}

// Settings files as users leave them: what one start with `--view 1` keeps, says
// and writes. A file that is not used, or that the user cannot write, is left
// exactly as it was, and the given option still applies to this start.
TEST_F(Settings, FilesAsUsersLeaveThem) {
  std::string binary = "[General]\nfps = 15\n";
  for (int i = 0; i < 512; ++i) binary += static_cast<char>((i * 37) % 256);
  const std::string large = "[General]\nfps = 15\n" + std::string(2 * 1024 * 1024, '#');

  struct Case {
    std::string name;
    std::string before;                // the file's content
    std::optional<std::string> after;  // its content after the start; no value: unchanged
    int fps;                           // the value the start uses
    std::string said;                  // part of the one line on standard output, or ""
    std::function<void()> prepare = [] {};
  };
  const std::vector<Case> cases = {
      {"keys before any section", "fps = 15\nview = 2\n",
       "fps = 15\nview = 2\n\n[General]\nview = 1\n\n", 30, ""},
      {"lines without '='", "[General]\nfps = 15\njust some words\n",
       "[General]\nfps = 15\njust some words\nview = 1\n", 15, ""},
      {"comments and blank lines", "# mine\n[General]\n; frame rate\nFPS = 15\n\n\n# the end\n",
       "# mine\n[General]\n; frame rate\nfps = 15\nview = 1\n\n\n# the end\n", 15, ""},
      {"binary garbage", binary, std::nullopt, 30,
       " is not used and left as it is: not a text file; the options given apply to this start only"},
      {"2 MiB", large, std::nullopt, 30,
       " is not used and left as it is: larger than 1 MiB; the options given apply to this start only"},
      {"read-only", "[General]\nfps = 15\n", std::nullopt, 15,
       " is read-only: the options given apply to this start only and are not stored",
       [this] { ::chmod(file().c_str(), 0444); }},
      {"a stale temporary file", "[General]\nfps = 15\n",
       "[General]\nfps = 15\nview = 1\n", 15, "",
       [this] {
         std::ofstream(dir() / ".config.conf.tmp999999999.0") << "[General]\nfps = 1";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home_ / ".config");
    put(c.before);
    c.prepare();
    ParseResult r = start({"--view", "1"});
    ASSERT_TRUE(r.args);
    EXPECT_EQ(r.args->view, 1);
    EXPECT_EQ(r.args->fps, c.fps);
    EXPECT_EQ(content(), c.after ? *c.after : c.before);
    if (c.said.empty()) {
      EXPECT_EQ(out_.str(), "");
    } else {
      EXPECT_EQ(out_.str(), "Settings file " + file().string() + c.said + "\n");
    }
    EXPECT_EQ(err_.str(), "");
    // Nothing but the settings file is left in its folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir()), fs::directory_iterator()), 1);
  }
}

// Without options there is nothing to store: a read-only file is used without a
// word; a file that is not used is still reported.
TEST_F(Settings, FilesThatAreNotWrittenWithoutOptions) {
  put("[General]\nfps = 15\n");
  ::chmod(file().c_str(), 0444);
  ParseResult r = start({});
  ASSERT_TRUE(r.args);
  EXPECT_EQ(r.args->fps, 15);
  EXPECT_EQ(out_.str(), "");

  fs::remove(file());
  put(std::string("[General]\nfps = 15\n\0", 20));
  r = start({});
  ASSERT_TRUE(r.args);
  EXPECT_EQ(r.args->fps, 30);
  EXPECT_EQ(out_.str(), "Settings file " + file().string() +
                            " is not used and left as it is: not a text file\n");
}

// A settings file kept elsewhere and linked into place is written through the
// link: the link stays, its target gets the new value.
TEST_F(Settings, LinkedFileIsWrittenThroughTheLink) {
  fs::create_directories(dir());
  fs::create_directories(home_ / "dotfiles");
  const fs::path real = home_ / "dotfiles" / "quorin.conf";
  std::ofstream(real) << "# kept in git\n[General]\nfps = 15\n";
  fs::create_symlink("../../dotfiles/quorin.conf", file());
  std::ofstream(home_ / "dotfiles" / ".quorin.conf.tmp999999999.3") << "left by a crash";
  ParseResult r = start({"--view", "1"});
  ASSERT_TRUE(r.args);
  EXPECT_EQ(r.args->fps, 15);
  EXPECT_TRUE(fs::is_symlink(file()));
  EXPECT_EQ(content(), "# kept in git\n[General]\nfps = 15\nview = 1\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(home_ / "dotfiles"), fs::directory_iterator()), 1);

  // A link whose target does not exist yet: the target is made.
  fs::remove(real);
  r = start({"--view", "2"});
  ASSERT_TRUE(r.args);
  EXPECT_TRUE(fs::is_symlink(file()));
  EXPECT_EQ(content(), "[General]\nview = 2\n\n");
}

// Only temporary files of this settings file, of processes that no longer run,
// are removed, and only by a write: reading removes nothing (the names of a
// process in another PID namespace sharing the home folder would look stale).
TEST_F(Settings, OnlyStaleTemporaryFilesOfTheSettingsFileAreRemoved) {
  put("[General]\nfps = 15\n");
  const std::vector<std::string> kept = {
      ".config.conf.tmp1.0",          // process 1 runs
      ".config.conf.tmp.0",           // not a name of ours
      ".config.conf.tmp12x.0",        //
      ".other.conf.tmp999999999.0",   // another file's
      "config.conf.tmp999999999.0",   //
  };
  for (const std::string& name : kept) std::ofstream(dir() / name) << "x";
  std::ofstream(dir() / ".config.conf.tmp999999999.12") << "x";
  fs::create_directory(dir() / ".config.conf.tmp999999998.0");  // not a file
  ASSERT_TRUE(start({}).args);
  EXPECT_TRUE(fs::exists(dir() / ".config.conf.tmp999999999.12"));
  ASSERT_TRUE(start({"--view", "1"}).args);
  EXPECT_FALSE(fs::exists(dir() / ".config.conf.tmp999999999.12"));
  for (const std::string& name : kept) EXPECT_TRUE(fs::exists(dir() / name)) << name;
  EXPECT_TRUE(fs::exists(dir() / ".config.conf.tmp999999998.0"));
  EXPECT_EQ(content(), "[General]\nfps = 15\nview = 1\n");
}

// Messages show control bytes escaped.
TEST_F(Settings, MessagesEscapeControlBytes) {
  put("[General]\nfps = 2\x01\x1b[2J5\nwebcamx = \x7f\n");
  ParseResult r = start({});
  ASSERT_TRUE(r.args);
  const std::string out = out_.str();
  EXPECT_NE(out.find("invalid value \"2\\x01\\x1b[2J5\" for key fps"), std::string::npos) << out;
  EXPECT_NE(out.find("invalid value \"\\x7f\" for key webcamx"), std::string::npos) << out;
  r = start({"--view", "\x1b]0;x\x07"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(err_.str().find("invalid value '\\x1b]0;x\\x07'"), std::string::npos) << err_.str();
  for (const std::string& s : {out_.str(), err_.str(), out})
    for (char c : s) EXPECT_TRUE(c == '\n' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f));
}

}  // namespace
}  // namespace quorin
