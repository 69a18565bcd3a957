#pragma once
// The stored calibration of the user's own levels: how open and how closed each
// eye is, the mouth at rest and the user's own pucker, as the adaptive gesture
// mode measures them (gestures/adaptive.h). With it the adaptive recogniser
// starts from these levels instead of learning from zero, and goes on learning
// from there.
//
// It lives in the settings file, in its own section "[Calibration]", one number
// a line (a decimal number with a point, as "0.2734"):
//
//   key              measure                                                  range
//   righteyeopen     the right-button eye open: lid gap over the eye's width  0.05 to 1
//   righteyeclosed   the same eye closed                                      0 to 1, below righteyeopen
//   lefteyeopen      the left-button eye open                                 0.05 to 1
//   lefteyeclosed    the same eye closed                                      0 to 1, below lefteyeopen
//   mouthwidth       the mouth at rest: corner to corner over the distance    0.1 to 2
//                    of the outer eye corners
//   mouthheight      the mouth at rest: outer lip height (top of the upper    0.02 to 1
//                    lip to the bottom of the lower lip) over the same
//   mouthopening     the mouth at rest: inner lip gap over the mouth's width  0 to 1
//   puckerwidth      the user's pucker: its width, as mouthwidth              0.1 to 2, below mouthwidth
//   puckerheight     the user's pucker: its outer lip height, as mouthheight  0.02 to 1, above mouthheight
//
// Each part is used whole or not at all: an eye needs both of its keys, the
// mouth all three of its keys, the pucker both of its keys and a mouth at rest.
// A value that is not a number in its range, or a part whose values contradict
// each other, is reported in one line and ignored, as is a stored option.
#include <array>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace quorin {

class SettingsFile;

inline constexpr std::string_view kCalibrationSection = "Calibration";

struct EyeLevels {
  double open = 0.0;
  double closed = 0.0;
  bool operator==(const EyeLevels&) const = default;
};

struct MouthShape {
  double width = 0.0;
  double height = 0.0;
  double opening = 0.0;
  bool operator==(const MouthShape&) const = default;
};

struct PuckerShape {
  double width = 0.0;
  double height = 0.0;
  bool operator==(const PuckerShape&) const = default;
};

struct Calibration {
  std::optional<EyeLevels> right_eye, left_eye;
  std::optional<MouthShape> mouth;    // at rest
  std::optional<PuckerShape> pucker;  // only with `mouth`
  bool empty() const { return !right_eye && !left_eye && !mouth && !pucker; }
  bool operator==(const Calibration&) const = default;
};

// One key of the section: its name and the range of its value.
struct CalibrationKey {
  std::string_view name;
  double min, max;
};
inline constexpr std::array<CalibrationKey, 9> kCalibrationKeys{{
    {"righteyeopen", 0.05, 1.0},
    {"righteyeclosed", 0.0, 1.0},
    {"lefteyeopen", 0.05, 1.0},
    {"lefteyeclosed", 0.0, 1.0},
    {"mouthwidth", 0.1, 2.0},
    {"mouthheight", 0.02, 1.0},
    {"mouthopening", 0.0, 1.0},
    {"puckerwidth", 0.1, 2.0},
    {"puckerheight", 0.02, 1.0},
}};

// A stored value as a number: a decimal number (digits with at most one point,
// an optional leading sign, an optional exponent) with blanks around it; no
// value for anything else, also for "nan" and "inf".
std::optional<double> parse_calibration_number(std::string_view text);
// A number as it is stored: the shortest text that reads back as the same
// number, with a point whatever the locale.
std::string calibration_number_text(double value);

// The calibration stored in `section` of the settings file. Each value that is
// not valid, and each part whose values contradict each other, is reported on
// `out` in one line naming the file and the key, and left out; a part whose keys
// are all missing is left out silently.
Calibration read_calibration(const SettingsFile& settings, std::ostream& out,
                             std::string_view section = kCalibrationSection);

// Whether the calibration's parts are each usable as read_calibration would take
// them (every value in its range, no contradiction).
bool valid_calibration(const Calibration& calibration);

// Stores every part the calibration holds in `section` (the keys of parts it
// does not hold stay as they are). Returns false, and writes nothing, when the
// file is not writable or the calibration is not valid. Throws SettingsError
// when the file cannot be written.
bool write_calibration(SettingsFile& settings, const Calibration& calibration,
                       std::string_view section = kCalibrationSection);

}  // namespace quorin
