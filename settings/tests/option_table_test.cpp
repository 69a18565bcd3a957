#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "settings/option_table.h"

namespace quorin {
namespace {

// Each row's default text must convert to the value the options record starts
// with, and each row must own a field of its own: a row wired to the wrong field
// would set one option from another's text.
TEST(OptionTable, EachRowOwnsItsFieldAndDefault) {
  const Args defaults;
  auto same_field = [](const Args& a, const Args& b, const ArgInfo& info) {
    return std::visit([&](auto member) { return a.*member == b.*member; }, info.field);
  };
  for (const ArgInfo& info : arg_info()) {
    SCOPED_TRACE(std::string(info.name));
    if (info.type == ArgType::Bool) {
      EXPECT_TRUE(info.default_text == "True" || info.default_text == "False");
    }
    Args converted;
    // A string option with fixed choices takes its first one that is not its default.
    const std::string first_choice(info.choices.substr(0, info.choices.find('/')));
    const std::string last_choice(info.choices.substr(info.choices.rfind('/') + 1));
    const std::string other_choice = first_choice == info.default_text ? last_choice : first_choice;
    std::string other = info.type == ArgType::Int ? "4242"
                        : info.type == ArgType::Bool ? (info.default_text == "True" ? "0" : "1")
                        : info.choices.empty()       ? "scrollH"
                                                     : other_choice;
    ASSERT_TRUE(assign_arg(converted, info, other));
    EXPECT_FALSE(same_field(converted, defaults, info));
    for (const ArgInfo& rest : arg_info()) {
      if (&rest == &info) continue;
      EXPECT_TRUE(same_field(converted, defaults, rest)) << rest.name;
    }
    ASSERT_TRUE(assign_arg(converted, info, info.default_text));
    EXPECT_TRUE(same_field(converted, defaults, info));
  }
  EXPECT_EQ(find_arg("fps"), &arg_info()[14]);
  EXPECT_EQ(find_arg("fp"), nullptr);
  EXPECT_EQ(find_arg("FPS"), nullptr);
}

// Blanks are not trimmed, unlike in to_int: " true" is false, while " 25 " is 25.
TEST(OptionTable, BoolConversion) {
  for (const char* t : {"true", "True", "TRUE", "t", "T", "yes", "YES", "y", "Y", "1"})
    EXPECT_TRUE(to_bool(t)) << t;
  for (const char* t : {"false", "No", "on", "2", "", "0", " true", "yes ", "tru", "11"})
    EXPECT_FALSE(to_bool(t)) << '"' << t << '"';
}

TEST(OptionTable, IntConversion) {
  struct Case {
    const char* text;
    std::optional<int> value;
  };
  // `{}` stands for no value, which differs from 0: "-0" gives 0, "" gives nothing. The int limits
  // are accepted and 2147483648, one above, is not.
  const Case cases[] = {
      {"25", 25},         {"-1", -1},          {"+7", 7},          {" 25 ", 25},
      {"\t25\n", 25},     {"007", 7},          {"-0", 0},          {"2147483647", 2147483647},
      {"-2147483648", std::numeric_limits<int>::min()},
      {"2147483648", {}}, {"99999999999999999999999", {}},
      {"25.0", {}},       {"0x19", {}},        {"", {}},           {"  ", {}},
      {"-", {}},          {"+-5", {}},         {"--5", {}},        {"- 5", {}},
      {"2 5", {}},        {"25a", {}},         {"1e3", {}},        {"1_000", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(to_int(c.text), c.value) << '"' << c.text << '"';
}

// Options that later divide or size an image refuse values that are not > 0;
// the others take any whole number.
TEST(OptionTable, AssignRefusesInvalidValuesAndKeepsTheRecord) {
  struct Case {
    const char* option;
    const char* text;
    bool valid;
  };
  const Case cases[] = {
      {"fps", "0", false},           {"fps", "-5", false},         {"fps", "25.0", false},
      {"webcamx", "0", false},       {"webcamy", "-1", false},     {"slowMouseMoveX", "0", false},
      {"slowMouseMoveY", "0", false}, {"fps", "1", true},          {"mouseSpeedX", "-40", true},
      {"view", "0", true},           {"view", "x", false},         {"enableKiss", "whatever", true},
      {"leftEyeBlinkFunction", "", true},
      {"gestureMode", "classic", true}, {"gestureMode", "adaptive", true},
      {"gestureMode", "Adaptive", false}, {"gestureMode", "", false},
      {"gestureMode", "classic/adaptive", false}, {"gestureMode", "adapt", false},
      {"dwellClick", "0", true},     {"dwellClick", "800", true},  {"dwellClick", "-1", false},
      {"dwellClick", "0.8", false},
      {"webcamid", "0", true},       {"webcamid", "3", true},      {"webcamid", "-5", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + c.text);
    const ArgInfo* info = find_arg(c.option);
    ASSERT_NE(info, nullptr);
    Args args;
    args.fps = 12;
    args.view = 3;
    args.gestureMode = "adaptive";
    args.dwellClick = 5;
    EXPECT_EQ(assign_arg(args, *info, c.text), c.valid);
    EXPECT_EQ(valid_arg_text(*info, c.text), c.valid);
    if (!c.valid) {
      EXPECT_EQ(args.fps, 12);
      EXPECT_EQ(args.view, 3);
      EXPECT_EQ(args.gestureMode, "adaptive");
      EXPECT_EQ(args.dwellClick, 5);
    }
  }
}

}  // namespace
}  // namespace quorin
