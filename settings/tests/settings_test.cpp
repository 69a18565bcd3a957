#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "settings/settings.h"
#include "settings/tests/temp_home.h"

namespace quorin {
namespace {

namespace fs = std::filesystem;

class Settings : public testing::TempHome {
 protected:
  // One start of the program with these words after its name.
  ParseResult start(std::vector<std::string> words) {
    words.insert(words.begin(), "/usr/bin/quorin");
    std::vector<const char*> argv;
    for (const std::string& w : words) argv.push_back(w.c_str());
    argv.push_back(nullptr);
    out_.str("");
    err_.str("");
    return parse_and_merge(static_cast<int>(words.size()), argv.data(), out_, err_);
  }

  std::ostringstream out_, err_;
};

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

// The merge stores each given option when its row comes: after enableKiss (row 9)
// the file holds that line alone, and fps (row 15) follows.
TEST_F(Settings, MergeWritesGivenOptionsOneByOneInTableOrder) {
  ArgTexts texts = default_arg_texts();
  texts[14] = "25";
  texts[8] = "false";
  const std::vector<std::string> provided{"enableKiss", "fps"};
  Args args;
  std::ostringstream out;
  for (std::size_t row = 0; row < kArgCount; ++row) {
    update_arg(texts, args, arg_info()[row], provided, out);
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
  EXPECT_EQ(content(), "[Other]\nkeep = me\n\n[General]\nfps = 15\nwebcamx = 640\nview = 1\n\n");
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

}  // namespace
}  // namespace quorin
