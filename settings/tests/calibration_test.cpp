#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "settings/calibration.h"
#include "settings/config_file.h"
#include "settings/settings.h"
#include "settings/tests/settings_home.h"

namespace quorin {
namespace {

class CalibrationFile : public testing::SettingsHome {
 protected:
  Calibration read() {
    out_.str("");
    SettingsFile settings(file());
    return read_calibration(settings, out_);
  }
  std::vector<std::string> report_lines() const {
    std::vector<std::string> lines;
    std::istringstream in(out_.str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::ostringstream out_;
};

Calibration full() {
  Calibration c;
  c.right_eye = EyeLevels{0.27, 0.04};
  c.left_eye = EyeLevels{0.2891, 0.0};
  c.mouth = MouthShape{0.545, 0.187, 0.002};
  c.pucker = PuckerShape{0.46, 0.23};
  return c;
}

TEST(CalibrationNumbers, ParsedAsDecimalNumbersOnly) {
  for (const auto& [text, value] : std::vector<std::pair<std::string, double>>{
           {"0.25", 0.25}, {" 1 ", 1.0}, {"+0.5", 0.5}, {"-0.5", -0.5}, {".5", 0.5}, {"2.5e-1", 0.25}})
    EXPECT_EQ(parse_calibration_number(text), value) << text;
  for (const char* text : {"", " ", "abc", "0,25", "0.25x", "nan", "NaN", "inf", "-inf", "++1", "+-1", "1e999",
                           "0x1p-2", "0.2 5"})
    EXPECT_FALSE(parse_calibration_number(text)) << text;
  for (double v : {0.0, 0.1, 0.2734, 1.0 / 3.0, 2.0})
    EXPECT_EQ(parse_calibration_number(calibration_number_text(v)), v) << v;
  EXPECT_EQ(calibration_number_text(0.25), "0.25");
}

TEST_F(CalibrationFile, WrittenBesideTheOptionsAndReadBack) {
  put("[General]\nfps = 25\n");
  {
    SettingsFile settings(file());
    ASSERT_TRUE(write_calibration(settings, full()));
  }
  EXPECT_EQ(content(),
            "[General]\nfps = 25\n\n[Calibration]\nrighteyeopen = 0.27\nrighteyeclosed = 0.04\n"
            "lefteyeopen = 0.2891\nlefteyeclosed = 0\nmouthwidth = 0.545\nmouthheight = 0.187\n"
            "mouthopening = 0.002\npuckerwidth = 0.46\npuckerheight = 0.23\n\n");
  EXPECT_EQ(read(), full());
  EXPECT_EQ(out_.str(), "");

  // A later calibration of one part changes only that part's keys.
  Calibration eyes;
  eyes.right_eye = EyeLevels{0.3, 0.05};
  {
    SettingsFile settings(file());
    ASSERT_TRUE(write_calibration(settings, eyes));
  }
  Calibration expected = full();
  expected.right_eye = eyes.right_eye;
  EXPECT_EQ(read(), expected);
}

TEST_F(CalibrationFile, NothingStoredIsEmptyAndSaysNothing) {
  EXPECT_TRUE(read().empty());
  put("[General]\nfps = 25\n");
  EXPECT_TRUE(read().empty());
  EXPECT_EQ(out_.str(), "");
}

// Each bad value is reported in one line naming the file and the key, and only
// its own part is left out.
TEST_F(CalibrationFile, BadValuesAreReportedAndTheirPartIgnored) {
  struct Case {
    const char* line;     // replaces the line of its key
    const char* key;      // the key named in the report
    bool eye, mouth, pucker;  // which parts remain (right eye, mouth, pucker)
  };
  const std::vector<Case> cases = {
      {"righteyeopen = abc", "righteyeopen", false, true, true},
      {"righteyeopen = 0,27", "righteyeopen", false, true, true},
      {"righteyeopen = nan", "righteyeopen", false, true, true},
      {"righteyeopen = 0.01", "righteyeopen", false, true, true},  // below its range
      {"righteyeopen = 1.5", "righteyeopen", false, true, true},
      {"righteyeclosed = 0.3", "righteyeclosed 0.3 is not below righteyeopen", false, true, true},
      {"righteyeopen =", "righteyeopen", false, true, true},
      {"mouthwidth = -0.5", "mouthwidth", true, false, false},  // no pucker without a mouth
      {"mouthwidth = 0.4", "puckerwidth", true, true, false},   // the pucker is not narrower
  };
  for (const Case& c : cases) {
    std::string text =
        "[Calibration]\nrighteyeopen = 0.27\nrighteyeclosed = 0.04\nmouthwidth = 0.545\nmouthheight = 0.187\n"
        "mouthopening = 0.002\npuckerwidth = 0.46\npuckerheight = 0.23\n";
    const std::string first = std::string(c.line).substr(0, std::string(c.line).find(' '));
    const std::size_t at = text.find(first + " = ");
    text.replace(at, text.find('\n', at) - at, c.line);
    put(text);
    const Calibration got = read();
    EXPECT_EQ(got.right_eye.has_value(), c.eye) << c.line;
    EXPECT_FALSE(got.left_eye) << c.line;
    EXPECT_EQ(got.mouth.has_value(), c.mouth) << c.line;
    EXPECT_EQ(got.pucker.has_value(), c.pucker) << c.line;
    const auto lines = report_lines();
    ASSERT_EQ(lines.size(), 1u) << c.line << "\n" << out_.str();
    EXPECT_NE(lines[0].find(file().string()), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(c.key), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("not used"), std::string::npos) << lines[0];
    EXPECT_EQ(content(), text);  // reading writes nothing
  }
}

TEST_F(CalibrationFile, PartsWithMissingKeysAreReportedOnce) {
  put("[Calibration]\nlefteyeopen = 0.3\nmouthheight = 0.2\npuckerwidth = 0.4\npuckerheight = 0.3\n");
  EXPECT_TRUE(read().empty());
  auto lines = report_lines();
  ASSERT_EQ(lines.size(), 2u) << out_.str();
  EXPECT_NE(lines[0].find("left eye needs all of lefteyeopen and lefteyeclosed"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("mouth needs all of"), std::string::npos) << lines[1];
  put("[Calibration]\npuckerwidth = 0.4\npuckerheight = 0.3\n");
  EXPECT_TRUE(read().empty());
  lines = report_lines();
  ASSERT_EQ(lines.size(), 1u) << out_.str();
  EXPECT_NE(lines[0].find("pucker needs that of the mouth at rest"), std::string::npos) << lines[0];
}

TEST_F(CalibrationFile, InvalidOrUnwritableCalibrationIsNotWritten) {
  Calibration bad = full();
  bad.left_eye->closed = 0.5;  // above its open level
  {
    SettingsFile settings(file());
    EXPECT_FALSE(write_calibration(settings, bad));
  }
  Calibration no_mouth;
  no_mouth.pucker = PuckerShape{0.4, 0.3};
  {
    SettingsFile settings(file());
    EXPECT_FALSE(write_calibration(settings, no_mouth));
  }
  EXPECT_FALSE(content());
  put("[General]\n");
  ::chmod(file().c_str(), 0444);
  {
    SettingsFile settings(file());
    EXPECT_FALSE(write_calibration(settings, full()));
  }
  EXPECT_EQ(content(), "[General]\n");
}

// At start-up the calibration is read with the options, its reports beside
// theirs; the command-line tools that ignore the settings file get none.
TEST_F(CalibrationFile, StartUpReadsItIntoTheOptions) {
  put("[General]\nfps = 25\n\n[Calibration]\nrighteyeopen = 0.27\nrighteyeclosed = 0.04\nlefteyeopen = x\n"
      "lefteyeclosed = 0.05\n");
  const char* argv[] = {"quorin", nullptr};
  std::ostringstream out, err;
  ParseResult r = parse_and_merge(1, argv, out, err);
  ASSERT_TRUE(r.args);
  EXPECT_EQ(r.args->fps, 25);
  ASSERT_TRUE(r.args->calibration.right_eye);
  EXPECT_EQ(r.args->calibration.right_eye->open, 0.27);
  EXPECT_FALSE(r.args->calibration.left_eye);
  EXPECT_NE(out.str().find("\"x\" for key lefteyeopen in [Calibration]"), std::string::npos) << out.str();
  EXPECT_EQ(err.str(), "");

  CommandLine cl = parse_command_line({});
  r = convert_options(cl, {}, SettingsUse::Ignore, "quorin-replay", out, err);
  ASSERT_TRUE(r.args);
  EXPECT_TRUE(r.args->calibration.empty());
}

}  // namespace
}  // namespace quorin
