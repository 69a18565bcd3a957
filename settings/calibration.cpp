#include "settings/calibration.h"

#include <cctype>
#include <charconv>
#include <cmath>

#include "settings/config_file.h"

namespace quorin {

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

const CalibrationKey& key(std::string_view name) {
  for (const CalibrationKey& k : kCalibrationKeys)
    if (k.name == name) return k;
  return kCalibrationKeys[0];  // not reached: every caller names a key of the table
}

bool in_range(const CalibrationKey& k, double v) { return std::isfinite(v) && v >= k.min && v <= k.max; }

std::string range_text(const CalibrationKey& k) {
  return "expected a number from " + calibration_number_text(k.min) + " to " + calibration_number_text(k.max);
}

// Reads the keys of one part; reports each bad value. No value when a key is
// missing or bad; `any` tells whether some key of the part was there at all.
class PartReader {
 public:
  PartReader(const SettingsFile& settings, std::ostream& out, std::string_view section)
      : settings_(settings), out_(out), section_(section) {}

  std::optional<double> get(std::string_view name) {
    const CalibrationKey& k = key(name);
    const std::optional<std::string> text = settings_.get(k.name, section_);
    if (!text) {
      complete_ = false;
      return std::nullopt;
    }
    any_ = true;
    const std::optional<double> v = parse_calibration_number(*text);
    if (!v || !in_range(k, *v)) {
      report("invalid value \"" + printable(*text) + "\" for key " + std::string(k.name) + " in [" +
             printable(section_) + "] (" + range_text(k) + "), not used");
      complete_ = false;
      reported_ = true;
      return std::nullopt;
    }
    return v;
  }

  // Starts the next part.
  void begin() { any_ = false, complete_ = true, reported_ = false; }
  bool complete() const { return complete_; }
  bool any() const { return any_; }
  // A part with some keys missing (and none already reported): said once.
  void incomplete(std::string_view part, std::string_view keys) {
    if (any_ && !complete_ && !reported_)
      report("the calibration of " + std::string(part) + " needs all of " + std::string(keys) + ", not used");
  }
  void contradiction(const std::string& what) { report(what + ", not used"); }

 private:
  void report(const std::string& what) {
    out_ << "Settings file " << printable(settings_.path().string()) << ": " << what << std::endl;
  }
  const SettingsFile& settings_;
  std::ostream& out_;
  std::string_view section_;
  bool any_ = false, complete_ = true, reported_ = false;
};

bool eye_valid(const EyeLevels& e, std::string_view open_key, std::string_view closed_key) {
  return in_range(key(open_key), e.open) && in_range(key(closed_key), e.closed) && e.closed < e.open;
}

bool mouth_valid(const MouthShape& m) {
  return in_range(key("mouthwidth"), m.width) && in_range(key("mouthheight"), m.height) &&
         in_range(key("mouthopening"), m.opening);
}

bool pucker_valid(const PuckerShape& p, const MouthShape& m) {
  return in_range(key("puckerwidth"), p.width) && in_range(key("puckerheight"), p.height) && p.width < m.width &&
         p.height > m.height;
}

std::optional<EyeLevels> read_eye(PartReader& r, std::string_view side, std::string_view open_key,
                                  std::string_view closed_key) {
  r.begin();
  const std::optional<double> open = r.get(open_key), closed = r.get(closed_key);
  r.incomplete("the " + std::string(side) + " eye", std::string(open_key) + " and " + std::string(closed_key));
  if (!r.complete()) return std::nullopt;
  if (!(*closed < *open)) {
    r.contradiction("the calibration of the " + std::string(side) + " eye: " + std::string(closed_key) + " " +
                    calibration_number_text(*closed) + " is not below " + std::string(open_key) + " " +
                    calibration_number_text(*open));
    return std::nullopt;
  }
  return EyeLevels{*open, *closed};
}

}  // namespace

std::optional<double> parse_calibration_number(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  // from_chars takes no '+'; it also reads "nan" and "inf", which are no values.
  const bool plus = text.front() == '+';
  if (plus) text.remove_prefix(1);
  if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text.front())) || text.front() == '.' ||
                        (!plus && text.front() == '-')))
    return std::nullopt;
  double v = 0.0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::string calibration_number_text(double value) {
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

Calibration read_calibration(const SettingsFile& settings, std::ostream& out, std::string_view section) {
  Calibration c;
  PartReader r(settings, out, section);
  c.right_eye = read_eye(r, "right", "righteyeopen", "righteyeclosed");
  c.left_eye = read_eye(r, "left", "lefteyeopen", "lefteyeclosed");

  r.begin();
  const auto width = r.get("mouthwidth"), height = r.get("mouthheight"), opening = r.get("mouthopening");
  r.incomplete("the mouth", "mouthwidth, mouthheight and mouthopening");
  if (r.complete()) c.mouth = MouthShape{*width, *height, *opening};
  const bool mouth_stored = r.any();

  r.begin();
  const auto pw = r.get("puckerwidth"), ph = r.get("puckerheight");
  r.incomplete("the pucker", "puckerwidth and puckerheight");
  if (r.complete()) {
    const PuckerShape p{*pw, *ph};
    if (!c.mouth) {
      // A mouth stored but not usable has been reported already.
      if (!mouth_stored) r.contradiction("the calibration of the pucker needs that of the mouth at rest");
    } else if (!pucker_valid(p, *c.mouth)) {
      r.contradiction("the calibration of the pucker: puckerwidth " + calibration_number_text(p.width) +
                      " must be below mouthwidth " + calibration_number_text(c.mouth->width) +
                      " and puckerheight " + calibration_number_text(p.height) + " above mouthheight " +
                      calibration_number_text(c.mouth->height));
    } else {
      c.pucker = p;
    }
  }
  return c;
}

bool valid_calibration(const Calibration& c) {
  if (c.right_eye && !eye_valid(*c.right_eye, "righteyeopen", "righteyeclosed")) return false;
  if (c.left_eye && !eye_valid(*c.left_eye, "lefteyeopen", "lefteyeclosed")) return false;
  if (c.mouth && !mouth_valid(*c.mouth)) return false;
  if (c.pucker && !(c.mouth && pucker_valid(*c.pucker, *c.mouth))) return false;
  return true;
}

bool write_calibration(SettingsFile& settings, const Calibration& c, std::string_view section) {
  if (!settings.writable() || !valid_calibration(c)) return false;
  auto put = [&](std::string_view name, double v) { settings.set(name, calibration_number_text(v), section); };
  if (c.right_eye) {
    put("righteyeopen", c.right_eye->open);
    put("righteyeclosed", c.right_eye->closed);
  }
  if (c.left_eye) {
    put("lefteyeopen", c.left_eye->open);
    put("lefteyeclosed", c.left_eye->closed);
  }
  if (c.mouth) {
    put("mouthwidth", c.mouth->width);
    put("mouthheight", c.mouth->height);
    put("mouthopening", c.mouth->opening);
  }
  if (c.pucker) {
    put("puckerwidth", c.pucker->width);
    put("puckerheight", c.pucker->height);
  }
  return true;
}

}  // namespace quorin
