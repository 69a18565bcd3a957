// Profiles: named sets of options in the settings file, chosen with --profile
// or stored as the one to use; names checked, damaged sections left out.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "settings/config_file.h"
#include "settings/profiles.h"
#include "settings/settings.h"
#include "settings/tests/settings_home.h"

namespace quorin {
namespace {

TEST(ProfileName, LettersDigitsAndSpacesUpTo32) {
  struct Case {
    std::string name;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"Anna", true},        {"Room 2", true},   {"a", true},
      {std::string(32, 'x'), true},             {std::string(33, 'x'), false},
      {"", false},           {" Anna", false},   {"Anna ", false},
      {"An/na", false},      {"Anna]", false},   {"x\ny", false},
      {"Default", false},    {"default", false}, {"Ann\xc3\xa9", false},
  };
  for (const Case& c : cases) EXPECT_EQ(profile_name_problem(c.name).empty(), c.ok) << "\"" << c.name << "\"";
}

TEST(Profiles, ListedAddedChosenAndRemovedWithDamagedSectionsLeftOut) {
  IniDocument doc = IniDocument::parse(
      "[General]\nfps = 25\nmousespeedx = 30\n\n"
      "[Profile Bad Value]\nfps = fast\n\n"
      "[Profile Bad/Name]\nfps = 20\n\n"
      "[Profile Unknown Key]\nnosuchoption = 1\n\n"
      "[Profile Anna]\nfps = 15\n\n");
  const ProfileList list = list_profiles(doc);
  EXPECT_EQ(list.names, (std::vector<std::string>{"Default", "Unknown Key", "Anna"}));
  ASSERT_EQ(list.damaged.size(), 2u);
  EXPECT_NE(list.damaged[0].find("[Profile Bad Value]"), std::string::npos) << list.damaged[0];
  EXPECT_NE(list.damaged[0].find("invalid value \"fast\" for key fps"), std::string::npos) << list.damaged[0];

  // Anna's own value first, then [General]'s, then the default.
  const ArgTexts anna = profile_texts(doc, "Anna");
  const auto row = [](std::string_view name) { return static_cast<std::size_t>(find_arg(name) - arg_info().data()); };
  EXPECT_EQ(anna[row("fps")], "15");
  EXPECT_EQ(anna[row("mouseSpeedX")], "30");
  EXPECT_EQ(anna[row("mouseSpeedY")], "40");
  EXPECT_EQ(current_profile(doc), "Default");

  ArgTexts ben = default_arg_texts();
  ben[row("dwellClick")] = "900";
  add_profile(doc, "Ben", ben);
  EXPECT_EQ(current_profile(doc), "Ben");
  EXPECT_EQ(profile_texts(doc, "Ben")[row("dwellClick")], "900");
  EXPECT_EQ(profile_texts(doc, "Default")[row("dwellClick")], "0");

  // The text round-trips, and removing the chosen one goes back to Default;
  // the other sections stay as they were.
  doc = IniDocument::parse(doc.to_text());
  EXPECT_EQ(current_profile(doc), "Ben");
  remove_profile(doc, "Ben");
  EXPECT_EQ(current_profile(doc), "Default");
  EXPECT_EQ(doc.find("Profile Ben"), nullptr);
  const std::string text = doc.to_text();
  EXPECT_EQ(text.find("dwellclick"), std::string::npos) << text;
  EXPECT_NE(text.find("[Profile Anna]\nfps = 15\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[General]\nfps = 25\nmousespeedx = 30\n\n[Profile Bad Value]"), std::string::npos) << text;
  remove_profile(doc, "Default");  // never removed
  EXPECT_NE(doc.find("General"), nullptr);
}

using ProfileStart = testing::SettingsStart;

TEST_F(ProfileStart, ProfileOptionChoosesStoresAndTakesTheOptionsGiven) {
  put("[General]\nfps = 25\n\n[Profile Anna]\nfps = 15\n\n[Profile Broken]\nfps = x\n\n");
  ParseResult r = start({"--profile", "Anna", "--mouseSpeedX", "12"});
  ASSERT_TRUE(r.args) << err_.str();
  EXPECT_EQ(r.profile, "Anna");
  EXPECT_EQ(r.args->fps, 15);
  EXPECT_EQ(r.args->mouseSpeedX, 12);
  EXPECT_NE(out_.str().find("[Profile Broken] is damaged"), std::string::npos) << out_.str();
  // The given option went to Anna's section, and Anna is the one to use now.
  SettingsFile f(file());
  EXPECT_EQ(f.get("mousespeedx", "Profile Anna"), "12");
  EXPECT_EQ(f.get("mousespeedx"), std::nullopt);
  EXPECT_EQ(f.get("current", "Profiles"), "Anna");

  r = start({});
  ASSERT_TRUE(r.args);
  EXPECT_EQ(r.profile, "Anna");
  EXPECT_EQ(r.args->mouseSpeedX, 12);

  r = start({"--profile=Default"});
  ASSERT_TRUE(r.args);
  EXPECT_EQ(r.profile, "Default");
  EXPECT_EQ(r.args->fps, 25);
  EXPECT_EQ(r.args->mouseSpeedX, 40);
}

TEST_F(ProfileStart, UnknownBadAndDamagedProfilesAndAMissingValue) {
  put("[General]\nfps = 25\n\n[Profile Broken]\nfps = x\n\n");
  const std::string before = *content();

  ParseResult r = start({"--profile", "Nobody"});
  EXPECT_FALSE(r.args);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(err_.str().find("no profile named \"Nobody\""), std::string::npos) << err_.str();

  r = start({"--profile", "../etc"});
  EXPECT_FALSE(r.args);
  EXPECT_EQ(r.exit_code, 2);

  r = start({"--profile"});
  EXPECT_FALSE(r.args);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(err_.str().find("--profile: expected one argument"), std::string::npos) << err_.str();

  // A damaged one is said and not used: this start takes Default.
  r = start({"--profile", "Broken"});
  ASSERT_TRUE(r.args);
  EXPECT_EQ(r.profile, "Default");
  EXPECT_EQ(r.args->fps, 25);
  EXPECT_NE(out_.str().find("profile \"Broken\" is damaged; using profile Default"), std::string::npos) << out_.str();
  EXPECT_EQ(content(), before);

  // Help names the option.
  start({"--help"});
  EXPECT_NE(out_.str().find("--profile NAME"), std::string::npos);
}

}  // namespace
}  // namespace quorin
