#pragma once
// Profiles: named sets of options in the settings file, for people who share a
// login. The section "General" is the profile "Default", the one every start
// uses unless told otherwise; another profile NAME lives in the section
// "Profile NAME", holding every option's text. Which profile the next start
// uses is stored as key "current" of section "Profiles" (Default when missing).
#include <string>
#include <string_view>
#include <vector>

#include "settings/config_file.h"
#include "settings/option_table.h"

namespace quorin {

inline constexpr std::string_view kDefaultProfile = "Default";
inline constexpr std::string_view kProfilesSection = "Profiles";
inline constexpr std::string_view kProfilePrefix = "Profile ";
inline constexpr std::size_t kMaxProfileNameLength = 32;

// Why `name` cannot name a new profile, or "" when it can: 1 to 32 letters
// (a to z, A to Z), digits and spaces, not starting or ending with a space, and
// not "Default" (in any case), which is the [General] section.
std::string profile_name_problem(std::string_view name);

// The section that holds the profile: "General" for Default, else "Profile NAME".
std::string profile_section(std::string_view name);

struct ProfileList {
  // Default first, then every sound profile in the order of the file.
  std::vector<std::string> names;
  // One line for each damaged profile section, which is left out of `names`:
  // a name that is not a profile name, or a value that is not valid for its
  // option. Keys that are no option are left alone, as in [General].
  std::vector<std::string> damaged;
};
ProfileList list_profiles(const IniDocument& doc);

// The profile stored as the one to use, when it is a sound one; else Default.
std::string current_profile(const IniDocument& doc);

// Every option's text in profile `name`: the stored text of its section, else
// the stored text in [General], else the default text; stored texts that are
// not valid for their option are left out.
ArgTexts profile_texts(const IniDocument& doc, std::string_view name);

// The texts of a typed record ("True"/"False" for bool options).
ArgTexts texts_of(const Args& args);

// Edits of the document (written whole with SettingsFile::edit).
// A new profile `name` holding `texts` (every option), chosen as the current one.
void add_profile(IniDocument& doc, std::string_view name, const ArgTexts& texts);
// Profile `name` and its section go; when it was the current one, Default is.
void remove_profile(IniDocument& doc, std::string_view name);
// The next start uses profile `name`.
void choose_profile(IniDocument& doc, std::string_view name);

}  // namespace quorin
