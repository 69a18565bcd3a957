#include "desktop/screen.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace quorin {

long long SystemClock::now_seconds() { return static_cast<long long>(std::time(nullptr)); }

// NaN is tested first because it fails both range comparisons and would reach the cast, which is
// undefined for it. Other values are bounded before the cast drops the fraction: with the range 0
// to 100, 12.9 gives 12 and 250.0 gives 100.
int to_pixel(double value, int lo, int hi) {
  if (std::isnan(value)) return lo;
  if (value <= lo) return lo;
  if (value >= hi) return hi;
  return static_cast<int>(value);
}

namespace {

std::string_view trim(std::string_view t) {
  constexpr std::string_view ws = " \t\r\n\f\v";
  const auto b = t.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  const auto e = t.find_last_not_of(ws);
  return t.substr(b, e - b + 1);
}

// The whole trimmed text must be consumed: " 42\r" gives 42, while "42px", an empty text and a
// value too large for long long throw. One leading plus is removed by hand because from_chars does
// not accept it.
long long parse_whole_number(std::string_view raw) {
  const std::string_view t = trim(raw);
  std::string_view digits = t;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  long long v = 0;
  const char* end = digits.data() + digits.size();
  const auto [p, ec] = std::from_chars(digits.data(), end, v);
  // from_chars takes a leading '-' only, so "+-5" and "--5" fail here as well.
  if (digits.empty() || ec != std::errc{} || p != end || (t.size() != digits.size() && digits.front() == '-'))
    throw std::invalid_argument("not a whole number: '" + std::string(raw) + "'");
  return v;
}

std::string field_after_key(std::string_view line) {
  // The text between the first "=" and the next "=" (or the end of the line).
  std::string_view rest = line.substr(line.find('=') + 1);
  return std::string(rest.substr(0, rest.find('=')));
}

void print_line(std::ostream& out, std::string_view message, std::string_view description) {
  out << message << description << std::endl;
}

}  // namespace

std::string detect_graphics_system(const char* session_type, const char* session_desktop) {
  // Only a Wayland session hides the pointer and scales what X clients see; on
  // an X11 session KDE is plain X11, where XTest and Xlib do everything.
  if (!session_type || std::string_view(session_type) != "wayland") return "x11";
  if (session_desktop && std::string_view(session_desktop) == "KDE") return "waylandKDE";
  return "wayland";
}

std::string detect_graphics_system_from_env() {
  return detect_graphics_system(std::getenv("XDG_SESSION_TYPE"), std::getenv("XDG_SESSION_DESKTOP"));
}

// from_chars also reads "inf" and "nan", so those get through here and are turned down by the size
// check in get_screen_size. "1,25" throws because parsing stops at the comma.
double parse_scale(std::string_view text) {
  const std::string_view t = trim(text);
  std::string_view num = t;
  if (!num.empty() && num.front() == '+') num.remove_prefix(1);
  double v = 0.0;
  const char* end = num.data() + num.size();
  const auto [p, ec] = std::from_chars(num.data(), end, v);
  if (num.empty() || ec != std::errc{} || p != end || (t.size() != num.size() && num.front() == '-'))
    throw std::invalid_argument("could not convert string to float: '" + std::string(t) + "'");
  return v;
}

MouseLocation parse_mouse_location(std::string_view output) {
  MouseLocation loc;
  while (!output.empty()) {
    const auto nl = output.find('\n');
    const std::string_view line = output.substr(0, nl);
    output = nl == std::string_view::npos ? std::string_view{} : output.substr(nl + 1);
    if (line.starts_with("X="))
      loc.x = parse_whole_number(field_after_key(line));
    else if (line.starts_with("Y="))
      loc.y = parse_whole_number(field_after_key(line));
  }
  return loc;
}

ScreenPointer::ScreenPointer(TrackerState& state, MonitorSource& monitors, Clock& clock,
                             ProcessRunner& runner, PointerBackend& backend, std::ostream& out)
    : s_(state), monitors_(monitors), clock_(clock), runner_(runner), backend_(backend), out_(out) {}

double ScreenPointer::get_screen_scale() {
  if (graphics_system != "waylandKDE") return 1.0;
  try {
    const ProcessResult r = runner_.run({"sh", "-c", kKwinScaleCommand});
    const std::string_view t = trim(r.output);
    if (r.exit_status == 0 && !t.empty()) return parse_scale(t);
  } catch (const std::exception& e) {
    print_line(out_, "Error getting screen scale: ", e.what());
  }
  return 1.0;
}

std::pair<int, int> ScreenPointer::get_screen_size() {
  try {
    const std::vector<MonitorRect> monitors = monitors_.list_monitors();
    if (monitors.empty()) throw std::runtime_error("no monitor found");
    long long left = std::numeric_limits<long long>::max(), top = left;
    long long right = std::numeric_limits<long long>::min(), bottom = right;
    for (const MonitorRect& m : monitors) {
      left = std::min<long long>(left, m.x);
      top = std::min<long long>(top, m.y);
      right = std::max<long long>(right, static_cast<long long>(m.x) + m.width);
      bottom = std::max<long long>(bottom, static_cast<long long>(m.y) + m.height);
    }
    number_monitors = static_cast<int>(monitors.size());
    const double scale = get_screen_scale();
    if (scale == 0.0) throw std::runtime_error("float division by zero");
    const double width = static_cast<double>(right - left) / scale;
    const double height = static_cast<double>(bottom - top) / scale;
    // A negative or non-finite scale, or monitors without area, give no usable
    // screen: treat them like the failed division rather than hand out a size
    // that the pointer and the feedback windows cannot live in.
    constexpr double kMax = 1 << 20;
    if (!(width >= 1.0 && width < kMax && height >= 1.0 && height < kMax)) {
      std::ostringstream why;
      why << "unusable screen size " << width << " x " << height << " (desktop scale " << scale << ")";
      throw std::runtime_error(why.str());
    }
    return {static_cast<int>(width), static_cast<int>(height)};
  } catch (const std::exception& e) {
    print_line(out_, "Error obtaining screen resolution: ", e.what());
    return {1920, 1080};
  }
}

void ScreenPointer::init_pointer_cache() {
  const double cx = s_.screen_width / 2.0, cy = s_.screen_height / 2.0;
  caches.last_known_x = cx;
  caches.last_known_y = cy;
  caches.cached_mouse_position = {cx, cy};
  caches.last_mouse_update_time = clock_.now_seconds();
  publish_position();
}

void ScreenPointer::remeasure_if_due() {
  const long long now = clock_.now_seconds();
  if (now - caches.last_mouse_update_time <= 3) return;
  caches.last_mouse_update_time = now;
  const auto [width, height] = get_screen_size();
  if (width != s_.screen_width || height != s_.screen_height) {
    s_.screen_width = width;
    s_.screen_height = height;
    caches.cached_mouse_position = {width / 2.0, height / 2.0};
    backend_.warp(width / 2.0, height / 2.0, width, height);
  }
}

void ScreenPointer::publish_position() {
  known_x_.store(caches.cached_mouse_position.first, std::memory_order_relaxed);
  known_y_.store(caches.cached_mouse_position.second, std::memory_order_relaxed);
}

std::pair<double, double> ScreenPointer::get_mouse_position() {
  const std::pair<double, double> p = read_mouse_position();
  publish_position();
  return p;
}

std::pair<double, double> ScreenPointer::read_mouse_position() {
  remeasure_if_due();
  if (graphics_system == "waylandKDE") {
    if (number_monitors == 1) return caches.cached_mouse_position;
    if (kdotool_missing_) return caches.cached_mouse_position;
    try {
      const ProcessResult r = runner_.run({"kdotool", "getmouselocation", "--shell"});
      const MouseLocation loc = parse_mouse_location(r.output);
      if (loc.x && loc.y) {
        caches.last_known_x = static_cast<double>(*loc.x);
        caches.last_known_y = static_cast<double>(*loc.y);
      }
      caches.cached_mouse_position = {caches.last_known_x, caches.last_known_y};
      last_kdotool_error_.clear();
    } catch (const std::system_error& e) {
      // Not installed (Debian 12 has no package of it): said once, and the
      // cache serves from then on instead of a failed start every frame.
      if (e.code() == std::errc::no_such_file_or_directory || e.code() == std::errc::permission_denied) {
        kdotool_missing_ = true;
        print_line(out_, "Error obtaining mouse position with kdotool: ",
                   std::string(e.what()) + "; with several monitors Quorin reads the pointer through kdotool: "
                   "install it (https://github.com/jinliu/kdotool) and start Quorin again");
      } else {
        report_kdotool_error(e.what());
      }
    } catch (const std::exception& e) {
      report_kdotool_error(e.what());
    }
    return caches.cached_mouse_position;
  }
  if (graphics_system == "x11") {
    if (const auto p = backend_.query_pointer()) {
      caches.last_known_x = p->first;
      caches.last_known_y = p->second;
      caches.cached_mouse_position = *p;
    }
  }
  return caches.cached_mouse_position;
}

void ScreenPointer::report_kdotool_error(const std::string& what) {
  // The same failure frame after frame is said once, until kdotool answers again.
  if (what == last_kdotool_error_) return;
  last_kdotool_error_ = what;
  print_line(out_, "Error obtaining mouse position with kdotool: ", what);
}

void ScreenPointer::set_mouse_position(int delta_x, int delta_y) {
  const auto [x, y] = get_mouse_position();
  const int width = s_.screen_width, height = s_.screen_height;
  const double nx = std::max(0.0, std::min(x + delta_x, static_cast<double>(width) - 1));
  const double ny = std::max(0.0, std::min(y + delta_y, static_cast<double>(height) - 1));
  if (backend_.moves_relatively()) {
    // The step itself, not the way to the clamped position: where the pointer
    // truly is may differ from the cache (another device moved it), and the
    // compositor keeps it on the desktop.
    backend_.step(delta_x, delta_y);
  } else {
    backend_.warp(nx, ny, width, height);
  }
  if ((delta_x != 0 || delta_y != 0) && !backend_.delivered()) failed_moves_.fetch_add(1, std::memory_order_relaxed);
  caches.cached_mouse_position = {nx, ny};
  publish_position();
}

void ScreenPointer::warp(double x, double y) { backend_.warp(x, y, s_.screen_width, s_.screen_height); }

void ScreenPointer::press(MouseButton button) {
  (button == MouseButton::Left ? held_left_ : held_right_) = true;
  backend_.button(button, true);
}

void ScreenPointer::release(MouseButton button) {
  (button == MouseButton::Left ? held_left_ : held_right_) = false;
  backend_.button(button, false);
}

void ScreenPointer::scroll(int horizontal, int vertical) { backend_.scroll(horizontal, vertical); }

void ScreenPointer::release_held_buttons() {
  // exchange reads and clears the flag in one step, so two threads calling this at once send one
  // release between them, not two.
  if (held_left_.exchange(false)) backend_.button(MouseButton::Left, false);
  if (held_right_.exchange(false)) backend_.button(MouseButton::Right, false);
}

}  // namespace quorin
