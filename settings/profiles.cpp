#include "settings/profiles.h"

#include <type_traits>
#include <variant>

namespace quorin {

namespace {

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lo = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lo(a[i]) != lo(b[i])) return false;
  }
  return true;
}

bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ';
}

// Why the section of a profile is damaged, or "".
std::string section_problem(const IniDocument::Section& s, std::string_view name) {
  if (const std::string why = profile_name_problem(name); !why.empty()) return why;
  for (const auto& [key, value] : s.entries) {
    const ArgInfo* info = nullptr;
    for (const ArgInfo& a : arg_info())
      if (same_ignoring_case(a.name, key)) info = &a;
    if (!info) continue;  // as in [General]: other keys are left alone
    if (!valid_arg_text(*info, value))
      return "invalid value \"" + printable(value) + "\" for key " + key + " (" + expected_value_text(*info) + ")";
  }
  return "";
}

}  // namespace

std::string profile_name_problem(std::string_view name) {
  if (name.empty()) return "a profile needs a name";
  if (name.size() > kMaxProfileNameLength)
    return "a profile's name has at most " + std::to_string(kMaxProfileNameLength) + " characters";
  for (char c : name)
    if (!name_char(c)) return "a profile's name has only letters, digits and spaces";
  if (name.front() == ' ' || name.back() == ' ') return "a profile's name does not begin or end with a space";
  if (same_ignoring_case(name, kDefaultProfile)) return "\"Default\" is the profile of the [General] section";
  return "";
}

std::string profile_section(std::string_view name) {
  if (name == kDefaultProfile) return "General";
  return std::string(kProfilePrefix) + std::string(name);
}

ProfileList list_profiles(const IniDocument& doc) {
  ProfileList list;
  list.names.emplace_back(kDefaultProfile);
  for (const IniDocument::Section& s : doc.sections) {
    if (s.name.rfind(kProfilePrefix, 0) != 0) continue;
    const std::string name = s.name.substr(kProfilePrefix.size());
    if (const std::string why = section_problem(s, name); !why.empty()) {
      list.damaged.push_back("section [" + printable(s.name) + "] is damaged and not used: " + why);
      continue;
    }
    list.names.push_back(name);
  }
  return list;
}

std::string current_profile(const IniDocument& doc) {
  const std::optional<std::string> stored = doc.get(kProfilesSection, "current");
  if (!stored) return std::string(kDefaultProfile);
  for (const std::string& n : list_profiles(doc).names)
    if (n == *stored) return n;
  return std::string(kDefaultProfile);
}

ArgTexts profile_texts(const IniDocument& doc, std::string_view name) {
  ArgTexts texts = default_arg_texts();
  const std::string section = profile_section(name);
  for (std::size_t i = 0; i < kArgCount; ++i) {
    const ArgInfo& info = arg_info()[i];
    for (std::string_view from : {std::string_view("General"), std::string_view(section)}) {
      if (const auto v = doc.get(from, info.name); v && valid_arg_text(info, *v)) texts[i] = *v;
      if (from == section) break;
    }
  }
  return texts;
}

ArgTexts texts_of(const Args& args) {
  ArgTexts texts;
  for (std::size_t i = 0; i < kArgCount; ++i) {
    const ArgInfo& info = arg_info()[i];
    std::visit(
        [&](auto member) {
          using T = std::decay_t<decltype(args.*member)>;
          if constexpr (std::is_same_v<T, bool>) texts[i] = (args.*member) ? "True" : "False";
          else if constexpr (std::is_same_v<T, int>) texts[i] = std::to_string(args.*member);
          else texts[i] = args.*member;
        },
        info.field);
  }
  return texts;
}

void add_profile(IniDocument& doc, std::string_view name, const ArgTexts& texts) {
  const std::string section = profile_section(name);
  for (std::size_t i = 0; i < kArgCount; ++i) doc.set(section, arg_info()[i].name, texts[i]);
  choose_profile(doc, name);
}

void remove_profile(IniDocument& doc, std::string_view name) {
  if (name == kDefaultProfile) return;
  const bool was_current = current_profile(doc) == name;
  doc.remove_section(profile_section(name));
  if (was_current) choose_profile(doc, kDefaultProfile);
}

void choose_profile(IniDocument& doc, std::string_view name) { doc.set(kProfilesSection, "current", name); }

}  // namespace quorin
