#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "settings/config_file.h"
#include "settings/tests/settings_home.h"

namespace quorin {
namespace {

namespace fs = std::filesystem;

// Keys are matched without regard to case and rewritten lower-cased; every line
// the reader does not take is written back as it was, in its place.
TEST(IniDocument, RewriteKeepsEveryLineAndLowerCasesKeys) {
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
      "alpha = x = y\n"
      "\n"
      "# the end";
  IniDocument doc = IniDocument::parse(hand_edited);
  EXPECT_EQ(doc.get("General", "fps"), "16");  // a key written twice: the last value
  EXPECT_EQ(doc.get("General", "MOUSESPEEDX"), "7");
  EXPECT_EQ(doc.get("general", "fps"), std::nullopt);  // section names match exactly
  EXPECT_EQ(doc.get("General", "webcamid"), std::nullopt);
  EXPECT_EQ(doc.get("Other", "alpha"), "x = y");
  doc.set("General", "enableKiss", "No");
  doc.set("General", "View", "3");
  doc.set("Other", "beta", "2");
  EXPECT_EQ(doc.to_text(),
            "; written by hand\r\n"
            "[Other]\r\n"
            "zeta = 1\n"
            "\r\n\r\n"
            "[General]\n"
            "  # a comment\n"
            "fps = 16\n"
            "mousespeedx = 7\n"
            "a line without separator\n"
            "view = 3\n"
            "fps = 16\n"
            "enablekiss = No\n"
            "[general]\n"
            "webcamid = 1\n"
            "[Other]\n"
            "alpha = x = y\n"
            "beta = 2\n"
            "\n"
            "# the end\n");
  IniDocument empty;
  empty.set("General", "fps", "25");
  EXPECT_EQ(empty.to_text(), "[General]\nfps = 25\n\n");
  IniDocument other = IniDocument::parse("[Other]\nzeta = 1");
  other.set("General", "fps", "25");
  EXPECT_EQ(other.to_text(), "[Other]\nzeta = 1\n\n[General]\nfps = 25\n\n");
}

// A line the reader does not take stays a line of its own: neither a new key nor
// a rewritten one turns it into part of a value.
TEST(IniDocument, KeptLinesNeverJoinAValue) {
  const std::string text =
      "[General]\n"
      "    fps = 15\n"
      "  not a key\n"
      "\n"
      "[Other]\n"
      "  indented words\n";
  IniDocument doc = IniDocument::parse(text);
  EXPECT_EQ(doc.to_text(), text);
  doc.set("General", "view", "1");
  doc.set("Other", "zeta", "2");
  doc.set("General", "fps", "16");
  const std::string written = doc.to_text();
  EXPECT_EQ(written,
            "[General]\n"
            "    fps = 16\n"
            "  not a key\n"
            "view = 1\n"
            "\n"
            "[Other]\n"
            "  indented words\n"
            "zeta = 2\n");
  IniDocument back = IniDocument::parse(written);
  EXPECT_EQ(back.get("General", "fps"), "16");
  EXPECT_EQ(back.get("General", "view"), "1");
  EXPECT_EQ(back.get("Other", "zeta"), "2");
  EXPECT_EQ(back.to_text(), written);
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
  // Also below an indented key.
  IniDocument indented = IniDocument::parse("[General]\n  view = 1\n");
  indented.set("General", "view", "1\n[Other]\nfps = 0");
  back = IniDocument::parse(indented.to_text());
  EXPECT_EQ(back.get("General", "view"), "1\n[Other]\nfps = 0");
  EXPECT_EQ(back.sections.size(), 1u);
}

using ConfigFile = testing::SettingsHome;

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
  EXPECT_EQ(content(), "[General]\nview = 1\nfps = 20\n");  // the file's own layout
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

// Two writers that read the file before either wrote (two starts, or a start
// and a settings window): each write reads the file again under the lock and
// changes only its own key, so both values are kept.
TEST_F(ConfigFile, WritesMergeWithWhatOthersStoredMeanwhile) {
  put("# mine\n[General]\nfps = 15\n\n[Other]\nx = 1\n");
  SettingsFile first(file()), second(file());
  ASSERT_TRUE(first.set("view", "1"));
  ASSERT_TRUE(second.set("fps", "20"));
  ASSERT_TRUE(second.set("y", "2", "Other"));
  EXPECT_EQ(content(), "# mine\n[General]\nfps = 20\nview = 1\n\n[Other]\nx = 1\ny = 2\n");
  EXPECT_EQ(second.get("view"), "1");  // what was written is what it shows
  // The file became one not to be written meanwhile: nothing is written.
  SettingsFile third(file());
  put(std::string("[General]\nfps = 1\0", 19));
  EXPECT_FALSE(third.set("view", "2"));
  EXPECT_EQ(content(), std::string("[General]\nfps = 1\0", 19));
}

// Starts that run together, each storing one option: every option is kept.
TEST_F(ConfigFile, ConcurrentWritersLoseNoOption) {
  constexpr int kWriters = 8, kRounds = 5;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    fs::remove_all(home_ / ".config");
    std::atomic<int> ready{0};
    std::vector<std::thread> writers;
    for (int i = 0; i < kWriters; ++i) {
      writers.emplace_back([&, i] {
        ++ready;
        while (ready.load() < kWriters) std::this_thread::yield();
        SettingsFile settings(file());
        settings.set("key" + std::to_string(i), std::to_string(i));
      });
    }
    for (std::thread& t : writers) t.join();
    const SettingsFile settings(file());
    for (int i = 0; i < kWriters; ++i) EXPECT_EQ(settings.get("key" + std::to_string(i)), std::to_string(i)) << i;
  }
}

// A byte-order mark before the first section is read as absent and not
// written back; the next write adds no second [General].
TEST_F(ConfigFile, AByteOrderMarkIsNoPartOfTheText) {
  put("\xEF\xBB\xBF[General]\nfps = 15\n");
  EXPECT_EQ(read_config("fps"), "15");
  write_config("view", "1");
  EXPECT_EQ(content(), "[General]\nfps = 15\nview = 1\n");
}

// Reading tells a missing file from every other kind (the check's verdicts
// come from here, as quorin's do).
TEST_F(ConfigFile, MissingOnlyWhenNothingIsThere) {
  EXPECT_TRUE(SettingsFile(file()).missing());
  fs::create_directories(dir());
  fs::create_symlink("config.conf", file());  // a link to itself
  EXPECT_THROW(SettingsFile{file()}, SettingsError);
  fs::remove(file());
  fs::create_symlink("nowhere.conf", file());  // dangling: nothing stored yet
  EXPECT_TRUE(SettingsFile(file()).missing());
  fs::remove(file());
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  const SettingsFile fifo(file());
  EXPECT_FALSE(fifo.missing());
  EXPECT_EQ(fifo.unused_reason(), "not a regular file");
}

}  // namespace
}  // namespace quorin
