// Whether there is a display to show on: an X display that opens, or a Qt
// platform that needs none; a Wayland compositor alone is not enough.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "desktop/x11_display.h"
#include "testing/temp_dir.h"
#include "testing/xvfb.h"

namespace quorin {
namespace {

namespace fs = std::filesystem;

// Sets the display variables for one case and puts the old values back after.
class DisplayEnvironment {
 public:
  // Saves and clears all five variables before applying the case, so a display from the
  // surrounding session cannot change the result.
  explicit DisplayEnvironment(const std::map<std::string, std::string>& values) {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "XDG_SESSION_TYPE", "QT_QPA_PLATFORM"}) {
      // Copied into the map before unsetenv, which may invalidate the pointer from getenv.
      if (const char* v = std::getenv(name)) saved_[name] = v;
      ::unsetenv(name);
    }
    for (const auto& [k, v] : values) ::setenv(k.c_str(), v.c_str(), 1);
  }
  ~DisplayEnvironment() {
    // Cleared first so that a variable set by the case but unset before it does not survive.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "XDG_SESSION_TYPE", "QT_QPA_PLATFORM"})
      ::unsetenv(name);
    for (const auto& [k, v] : saved_) ::setenv(k.c_str(), v.c_str(), 1);
  }

 private:
  std::map<std::string, std::string> saved_;
};

TEST(DisplayCheck, NamesWhatWasTried) {
  const testing::TempDir runtime_dir("runtime");
  const fs::path& runtime = runtime_dir.path();
  // A listening socket stands in for a Wayland compositor.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string socket_path = (runtime / "wayland-7").string();
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 4), 0);

  testing::Xvfb xvfb;
  std::string error;
  const bool have_x = xvfb.start(error);

  const std::string rt = runtime.string();
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<std::string> missing;  // no value: a display is there
  };
  std::vector<Case> cases = {
      {{}, "no display to show on: DISPLAY is not set, and WAYLAND_DISPLAY is not set; "
           "start Quorin inside the desktop session"},
      {{{"DISPLAY", ":4711"}}, "no display to show on: cannot open X display :4711, and WAYLAND_DISPLAY "
                                "is not set; start Quorin inside the desktop session"},
      // A Wayland session without XWayland: what is missing, and how to get it.
      {{{"WAYLAND_DISPLAY", "wayland-7"}, {"XDG_RUNTIME_DIR", rt}},
       "no X display: this Wayland session runs no XWayland (DISPLAY is not set), which Quorin needs for its "
       "windows; install it ('sudo apt install xwayland') and log in again"},
      {{{"WAYLAND_DISPLAY", socket_path}, {"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":4711"}},
       "no X display: this Wayland session runs no XWayland (cannot open X display :4711), which Quorin needs "
       "for its windows; install it ('sudo apt install xwayland') and log in again"},
      {{{"WAYLAND_DISPLAY", "wayland-8"}, {"XDG_RUNTIME_DIR", rt}},
       "no display to show on: DISPLAY is not set, and cannot connect to Wayland display wayland-8; "
       "start Quorin inside the desktop session"},
      {{{"XDG_SESSION_TYPE", "wayland"}, {"XDG_RUNTIME_DIR", rt}, {"DISPLAY", ":4711"}},
       "no display to show on: cannot open X display :4711, and cannot connect to Wayland display "
       "wayland-0; start Quorin inside the desktop session"},
      {{{"QT_QPA_PLATFORM", "offscreen"}}, std::nullopt},
  };
  if (have_x) cases.push_back({{{"DISPLAY", xvfb.display()}}, std::nullopt});
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.env));
    DisplayEnvironment env(c.env);
    EXPECT_EQ(missing_display(), c.missing);
  }
  ::close(fd);
  if (!have_x) GTEST_SKIP() << "the case with an X display was left out: " << error;
}

}  // namespace
}  // namespace quorin
