#include "settings/option_table.h"

#include <charconv>
#include <limits>
#include <utility>

namespace quorin {

namespace {

constexpr std::array<ArgInfo, kArgCount> kTable{{
    {"view", ArgType::Int, "0", "Show webcam image", &Args::view},
    {"plot", ArgType::Int, "0", "Plot the face landmarks", &Args::plot},
    {"mouseDetectionMode", ArgType::Int, "1", "Mouse detection mode (1-4)",
     &Args::mouseDetectionMode},
    {"startIsNeutral", ArgType::Bool, "True", "Start position is neutral",
     &Args::startIsNeutral},
    {"enableLeftEye", ArgType::Bool, "True", "Enable left eye blink", &Args::enableLeftEye},
    {"enableRightEye", ArgType::Bool, "True", "Enable right eye blink", &Args::enableRightEye},
    {"leftEyeBlinkFunction", ArgType::String, "clickLeft",
     "Left eye function (clickLeft/clickCenter/clickRight/drag/doubleClick/scrollV/scrollH)",
     &Args::leftEyeBlinkFunction},
    {"blinkToClick", ArgType::Int, "1", "Blink to click sensitivity", &Args::blinkToClick},
    {"enableKiss", ArgType::Bool, "True", "Enable kiss detection", &Args::enableKiss},
    {"mouthScroll", ArgType::Int, "0", "Enable mouth scrolling", &Args::mouthScroll},
    {"webcamid", ArgType::Int, "0", "Webcam ID", &Args::webcamid, false, true},
    {"webcamx", ArgType::Int, "1024", "Webcam width", &Args::webcamx, true},
    {"webcamy", ArgType::Int, "768", "Webcam height", &Args::webcamy, true},
    {"webcamToRGB", ArgType::Bool, "False", "Convert to RGB", &Args::webcamToRGB},
    {"fps", ArgType::Int, "30", "Frames per second", &Args::fps, true},
    {"autoBrightness", ArgType::Bool, "True", "Auto brightness adjust", &Args::autoBrightness},
    {"mouseSpeedX", ArgType::Int, "40", "Mouse X speed", &Args::mouseSpeedX},
    {"mouseSpeedY", ArgType::Int, "40", "Mouse Y speed", &Args::mouseSpeedY},
    {"minimalMouseMoveX", ArgType::Int, "3", "Min mouse X movement", &Args::minimalMouseMoveX},
    {"minimalMouseMoveY", ArgType::Int, "3", "Min mouse Y movement", &Args::minimalMouseMoveY},
    {"slowMouseMoveX", ArgType::Int, "9", "Slow mouse X threshold", &Args::slowMouseMoveX, true},
    {"slowMouseMoveY", ArgType::Int, "9", "Slow mouse Y threshold", &Args::slowMouseMoveY, true},
    {"gestureMode", ArgType::String, "adaptive",
     "Gesture recognition: adaptive (the default; your own eyes and mouth, by duration) or "
     "classic (fixed rules)",
     &Args::gestureMode, false, false, "classic/adaptive"},
    {"dwellClick", ArgType::Int, "0", "Dwell time before a click, ms (0 = off)", &Args::dwellClick,
     false, true},
}};

// Whether `text` is one of the '/'-separated `choices`.
bool is_choice(std::string_view choices, std::string_view text) {
  // For "classic/adaptive" and "adaptive", the first pass compares "classic" and drops 8
  // characters; the second finds no slash and compares the whole rest. Case matters, and an empty
  // list matches nothing.
  while (!choices.empty()) {
    const std::size_t slash = choices.find('/');
    if (choices.substr(0, slash) == text) return true;
    if (slash == std::string_view::npos) break;
    choices.remove_prefix(slash + 1);
  }
  return false;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

const std::array<ArgInfo, kArgCount>& arg_info() { return kTable; }

std::string_view arg_note(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> kNotes[] = {
      {"plot", "This option has no effect."},
      {"mouseDetectionMode",
       "1: the point between the eyes moves the pointer, scaled by mouseSpeedX and "
       "mouseSpeedY; 2: the nose tip with points on a cheek, the chin and an eye, on a "
       "fixed scale (the speed options do not apply); any other value leaves the "
       "pointer still."},
      {"startIsNeutral", "This option has no effect."},
      {"leftEyeBlinkFunction", "This option has no effect."},
      {"blinkToClick", "This option has no effect."},
      {"mouthScroll", "This option has no effect: the pucker switches scroll mode (enableKiss)."},
  };
  for (const auto& [option, note] : kNotes)
    if (option == name) return note;
  return {};
}

// Names match exactly, case included, so a lower-cased key such as "mousespeedx" finds nothing.
// The result points into the constant table and stays valid; it is null for an unknown name.
const ArgInfo* find_arg(std::string_view name) {
  for (const ArgInfo& info : kTable)
    if (info.name == name) return &info;
  return nullptr;
}

ArgTexts default_arg_texts() {
  ArgTexts texts;
  for (std::size_t i = 0; i < kArgCount; ++i) texts[i] = std::string(kTable[i].default_text);
  return texts;
}

// Never fails: a text outside the accepted words, even an empty one or one with blanks around it,
// counts as false.
bool to_bool(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = ascii_lower(c);
  return lower == "true" || lower == "t" || lower == "yes" || lower == "y" || lower == "1";
}

// Gives no value for empty text, stray characters or a number outside int. For example, " -007 "
// is trimmed, loses its sign and leading zeros, and gives -7.
std::optional<int> to_int(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Digits only from here: from_chars would accept a second sign otherwise.
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  long long magnitude = 0;
  // Leading zeros are allowed ("007"); skip them so long inputs of zeros still fit.
  while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // The sign is applied in the wider type before the range check, so -2147483648 is accepted
  // although its magnitude does not fit an int.
  long long value = negative ? -magnitude : magnitude;
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
    return std::nullopt;
  return static_cast<int>(value);
}

// Returns false and leaves `args` untouched when the text does not suit the row, so the member
// keeps its earlier value.
bool assign_arg(Args& args, const ArgInfo& info, std::string_view text) {
  switch (info.type) {
    case ArgType::Bool:
      args.*std::get<bool Args::*>(info.field) = to_bool(text);
      return true;
    case ArgType::String:
      // Without a list of choices, any text is accepted.
      if (!info.choices.empty() && !is_choice(info.choices, text)) return false;
      args.*std::get<std::string Args::*>(info.field) = std::string(text);
      return true;
    case ArgType::Int: {
      std::optional<int> value = to_int(text);
      if (!value || (info.positive && *value <= 0) || (info.non_negative && *value < 0)) return false;
      args.*std::get<int Args::*>(info.field) = *value;
      return true;
    }
  }
  return false;
}

bool valid_arg_text(const ArgInfo& info, std::string_view text) {
  Args scratch;
  return assign_arg(scratch, info, text);
}

// The String branch turns "classic/adaptive" into "expected one of classic, adaptive".
std::string expected_value_text(const ArgInfo& info) {
  if (info.type == ArgType::String) {
    std::string out = "expected one of ";
    for (char c : info.choices) out += c == '/' ? std::string(", ") : std::string(1, c);
    return out;
  }
  if (info.positive) return "expected a whole number greater than 0";
  if (info.non_negative) return "expected a whole number, 0 or more";
  return "expected a whole number";
}

}  // namespace quorin
