#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "settings/config_file.h"
#include "settings/tests/temp_home.h"

namespace quorin {
namespace {

namespace fs = std::filesystem;

TEST(IniDocument, RewriteKeepsSectionsAndKeysInOrderAndDropsTheRest) {
  const std::string hand_edited =
      "; written by hand\r\n"
      "[Other]\r\n"
      "Zeta = 1\r\n"
      "\r\n\r\n"
      "[General]\n"
      "  # a comment\n"
      "FPS = 15\n"
      "mouseSpeedX:7\n"
      "a line without separator\n"
      "view =   2   \n"
      "fps = 16\n"
      "[general]\n"
      "webcamid = 1\n"
      "[Other]\n"
      "alpha = x = y\n";
  IniDocument doc = IniDocument::parse(hand_edited);
  EXPECT_EQ(doc.get("General", "fps"), "16");  // a key written twice: the last value
  EXPECT_EQ(doc.get("General", "MOUSESPEEDX"), "7");
  EXPECT_EQ(doc.get("general", "fps"), std::nullopt);  // section names match exactly
  EXPECT_EQ(doc.get("General", "webcamid"), std::nullopt);
  doc.set("General", "enableKiss", "No");
  doc.set("General", "View", "3");
  EXPECT_EQ(doc.to_text(),
            "[Other]\nzeta = 1\nalpha = x = y\n\n"
            "[General]\nfps = 16\nmousespeedx = 7\nview = 3\nenablekiss = No\n\n"
            "[general]\nwebcamid = 1\n\n");
  IniDocument empty;
  empty.set("General", "fps", "25");
  EXPECT_EQ(empty.to_text(), "[General]\nfps = 25\n\n");
}

// A value with line breaks is written on indented lines and read back whole: it
// can never add a key or a section of its own.
TEST(IniDocument, MultiLineValuesCannotInjectKeys) {
  IniDocument doc;
  doc.set("General", "leftEyeBlinkFunction", "x\nfps = 0\n[Other]\nview = 9");
  std::string text = doc.to_text();
  IniDocument back = IniDocument::parse(text);
  EXPECT_EQ(back.get("General", "leftEyeBlinkFunction"), "x\nfps = 0\n[Other]\nview = 9");
  EXPECT_EQ(back.get("General", "fps"), std::nullopt);
  EXPECT_EQ(back.sections.size(), 1u);
  EXPECT_EQ(back.to_text(), text);
}

using ConfigFile = testing::TempHome;

TEST_F(ConfigFile, ReadsDefaultsWhenNothingIsStored) {
  EXPECT_EQ(read_config("fps"), std::nullopt);
  EXPECT_EQ(read_config("fps", "General", "config.conf", "30"), "30");
  EXPECT_FALSE(fs::exists(home_ / ".config"));  // reading creates nothing
  put("[Other]\nfps = 1\n");
  EXPECT_EQ(read_config("fps"), std::nullopt);
  EXPECT_EQ(read_config("fps", "Other"), "1");
  EXPECT_EQ(read_config_section("Other"), (std::vector<std::pair<std::string, std::string>>{
                                               {"fps", "1"}}));
}

TEST_F(ConfigFile, WriteCreatesTheFolderAndReplacesTheFileWhole) {
  write_config("enableKiss", "false");
  EXPECT_EQ(content(), "[General]\nenablekiss = false\n\n");
  ::chmod(file().c_str(), 0640);
  const ino_t before = inode();
  write_config("fps", "25");
  EXPECT_EQ(content(), "[General]\nenablekiss = false\nfps = 25\n\n");
  EXPECT_NE(inode(), before);  // a new file renamed into place, not rewritten in place
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir()), fs::directory_iterator()), 1);
}

TEST_F(ConfigFile, WriteThroughASymbolicLinkReplacesItsTarget) {
  fs::create_directories(dir());
  fs::path real = home_ / "dotfiles.conf";
  std::ofstream(real) << "[General]\nview = 1\n";
  fs::create_symlink(real, file());
  write_config("fps", "20");
  EXPECT_TRUE(fs::is_symlink(file()));
  EXPECT_EQ(content(), "[General]\nview = 1\nfps = 20\n\n");
}

TEST_F(ConfigFile, FailuresAreReportedAndLeaveNothingBehind) {
  // ~/.config is a file: the folder cannot be created.
  std::ofstream(home_ / ".config") << "not a folder";
  EXPECT_THROW(write_config("fps", "25"), SettingsError);
  EXPECT_EQ(read_config("fps"), std::nullopt);  // and reading finds nothing
  fs::remove(home_ / ".config");

  // The settings file is a folder: it can be neither read nor replaced.
  fs::create_directories(file());
  EXPECT_THROW(read_config("fps"), SettingsError);
  try {
    write_config("fps", "25");
    ADD_FAILURE() << "no error";
  } catch (const SettingsError& e) {
    EXPECT_NE(std::string(e.what()).find(file().string()), std::string::npos) << e.what();
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace quorin
