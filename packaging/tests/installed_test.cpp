// The Debian package as a user gets it: unpacked into a temporary root, its
// programs run from there by an unprivileged user who cannot write to the
// installed tree. The package is the one scripts/package printed, named by
// QUORIN_DEB (scripts/test sets it).
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <vector>

#include "testing/process.h"
#include "testing/temp_dir.h"
#include "testing/xvfb.h"

namespace quorin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Child;
using testing::first_window;
using testing::ProgramResult;
using testing::read_file;
using testing::wait_for;

constexpr uid_t kNobody = 65534;

// Runs a shell command line; its standard output captured.
ProgramResult sh(const std::string& command) { return testing::run_program({"/bin/sh", "-c", command}); }

std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// "WxH+X+Y" of a window, from xwininfo.
std::string geometry_of(const std::string& window) {
  const std::string info = sh("xwininfo -id " + window).out;
  std::smatch m;
  auto field = [&](const char* name) {
    return std::regex_search(info, m, std::regex(std::string(name) + ":\\s+(-?\\d+)")) ? m[1].str() : "?";
  };
  return field("Width") + "x" + field("Height") + "+" + field("Absolute upper-left X") + "+" +
         field("Absolute upper-left Y");
}

// Options and help texts of `quorin --help`: "--name" and its text, in order.
std::vector<std::pair<std::string, std::string>> help_options(const std::string& help) {
  std::vector<std::pair<std::string, std::string>> options;
  // A long option's text starts on the next line.
  const std::regex entry(R"(^  (?:-h, )?(--[A-Za-z]+)(?: [A-Z]+)?(?:\s+(\S.*))?$)");
  const size_t start = help.find("options:");
  if (start == std::string::npos) return options;
  std::istringstream lines(help.substr(start));
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, entry)) continue;
    std::string name = m[1], text = m[2];
    if (text.empty() && std::getline(lines, text)) text.erase(0, text.find_first_not_of(' '));
    options.emplace_back(name, text);
  }
  return options;
}

// The same from a manual page's OPTIONS section: each ".TP" entry's option and
// the first line of its text, roff escapes removed, the default dropped.
std::vector<std::pair<std::string, std::string>> man_options(const std::string& page) {
  auto plain = [](std::string s) {
    s = std::regex_replace(s, std::regex(R"(\\f[BIRP])"), "");
    s = std::regex_replace(s, std::regex(R"(\\:)"), "");
    s = std::regex_replace(s, std::regex(R"(\\&)"), "");
    s = std::regex_replace(s, std::regex(R"(\\-)"), "-");
    s = std::regex_replace(s, std::regex(R"(\\e)"), "\\");
    return s;
  };
  std::vector<std::pair<std::string, std::string>> options;
  const size_t begin = page.find(".SH OPTIONS");
  if (begin == std::string::npos) return options;
  const size_t end = page.find("\n.SH", begin + 1);
  std::istringstream lines(page.substr(begin, end - begin));
  const std::regex head(R"(^\.B[IR]? (\S+)(?: .*)?$)");
  for (std::string line; std::getline(lines, line);) {
    if (line != ".TP") continue;
    std::string tag, text;
    std::getline(lines, tag);
    std::getline(lines, text);
    std::smatch m;
    if (!std::regex_match(tag, m, head)) continue;
    std::string name = plain(m[1]);
    if (name == "-h") name = "--help";
    text = plain(text);
    text = std::regex_replace(text, std::regex(R"( \(default: .*\)$)"), "");
    options.emplace_back(name, text);
  }
  return options;
}

class InstalledPackage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* deb = std::getenv("QUORIN_DEB");
    if (!deb || !*deb) return;
    deb_ = deb;
    tmp_.emplace("installed");
    dir_ = tmp_->path();
    chmod(dir_.c_str(), 0755);
    root_ = dir_ / "root";
    const ProgramResult x = sh("dpkg -x " + quote(deb_) + " " + quote(root_.string()) + " 2>&1");
    unpack_error_ = x.status == 0 ? "" : "dpkg -x failed: " + x.out;
    // The installed tree is read-only for whoever runs the programs: root
    // hands them to nobody, anyone else takes the write permissions away.
    as_nobody_ = geteuid() == 0;
    if (!as_nobody_) sh("chmod -R a-w " + quote(root_.string()));
  }
  static void TearDownTestSuite() {
    if (dir_.empty()) return;
    sh("chmod -R u+w " + quote(dir_.string()) + " 2>/dev/null");
    tmp_.reset();
  }
  void SetUp() override {
    if (deb_.empty()) GTEST_SKIP() << "QUORIN_DEB is not set: scripts/test builds the package and sets it";
    ASSERT_EQ(unpack_error_, "");
  }

  fs::path bin(const std::string& program) const { return root_ / "usr" / "bin" / program; }

  // A fresh home for the user that runs the programs.
  fs::path make_home(const std::string& name) const {
    const fs::path home = dir_ / name;
    fs::create_directories(home);
    if (as_nobody_) chown(home.c_str(), kNobody, kNobody);
    return home;
  }

  // The command's words, run as the unprivileged user.
  std::vector<std::string> as_user(std::vector<std::string> words) const {
    return as_nobody_ ? testing::as_user(kNobody, words) : words;
  }

  static inline std::string deb_;
  static inline std::optional<testing::TempDir> tmp_;
  static inline fs::path dir_, root_;
  static inline std::string unpack_error_;
  static inline bool as_nobody_ = false;
};

// Starts the installed quorin on a private X server, with or without a tray
// host, as the unprivileged user with a fresh home.
class InstalledProgram : public InstalledPackage {
 protected:
  void start(bool with_tray, const std::string& session_type = "x11") {
    std::string error;
    if (!xvfb_.start(error)) GTEST_SKIP() << error;
    if (sh("command -v trayer xdotool xwininfo").out.empty()) GTEST_SKIP() << "trayer, xdotool or xwininfo is missing";
    sh("chmod 0777 /tmp/.X11-unix 2>/dev/null");
    if (with_tray) {
      ASSERT_TRUE(tray_.start({"/usr/bin/trayer"}, {.set = {{"DISPLAY", xvfb_.display()}}, .clean = true},
                              (dir_ / "trayer.out").string(), (dir_ / "trayer.out").string()));
      Display* d = XOpenDisplay(xvfb_.display().c_str());
      ASSERT_NE(d, nullptr);
      const Atom selection = XInternAtom(d, "_NET_SYSTEM_TRAY_S0", False);
      const bool up = !wait_for([&] { return XGetSelectionOwner(d, selection) ? "up" : ""; }, 10s).empty();
      XCloseDisplay(d);
      ASSERT_TRUE(up) << "the tray host did not start";
    }
    const fs::path home = make_home(with_tray ? "home-tray" : "home-no-tray");
    const fs::path runtime = home / "runtime";
    fs::create_directories(runtime);
    chmod(runtime.c_str(), 0700);
    if (as_nobody_) chown(runtime.c_str(), kNobody, kNobody);
    out_ = dir_ / (with_tray ? "quorin-tray.out" : "quorin-no-tray.out");
    ASSERT_TRUE(quorin_.start(as_user({bin("quorin").string()}),
                              {.set = {{"HOME", home.string()},
                                       {"PATH", "/usr/bin:/bin"},
                                       {"DISPLAY", xvfb_.display()},
                                       {"QT_QPA_PLATFORM", "xcb"},
                                       {"XDG_SESSION_TYPE", session_type},
                                       {"XDG_RUNTIME_DIR", runtime.string()}},
                               .clean = true},
                              out_.string(), out_.string()));
  }

  void answer(const std::string& title, const std::string& key) {
    const std::string box = wait_for([&] { return first_window("--name '^" + title + "$'"); }, 20s);
    ASSERT_FALSE(box.empty()) << "no box titled " << title << "\n" << read_file(out_);
    sh("xdotool windowfocus --sync " + box + " key " + key);
  }

  void TearDown() override {
    quorin_.kill_now();
    tray_.kill_now();
  }

  testing::Xvfb xvfb_;
  Child tray_, quorin_;
  fs::path out_;
};

// This machine has no camera: the installed program says so where it would
// say "Ready", and the tray is the way out all the same.
TEST_F(InstalledProgram, WithATraySaysWhatIsWrongAndExitsThroughTheTray) {
  start(true);
  const std::string said = wait_for([] { return first_window("--name '^No camera found$'"); }, 60s);
  ASSERT_FALSE(said.empty()) << read_file(out_);
  EXPECT_EQ(first_window("--name '^Ready$'"), "");
  const std::string icon = wait_for([] { return first_window("--classname '^quorin$'"); }, 20s);
  ASSERT_FALSE(icon.empty()) << "no tray icon\n" << read_file(out_);
  sh("xdotool mousemove --window " + icon + " 5 5 click 1");
  answer("Confirm Exit", "y");
  answer("Final Confirmation", "y");
  EXPECT_EQ(quorin_.wait_exit(10s), std::optional<int>(0)) << read_file(out_);
  const std::string out = read_file(out_);
  EXPECT_NE(out.find("Tray icon clicked. Showing confirmation dialog."), std::string::npos) << out;
  EXPECT_EQ(out.find("No system tray found"), std::string::npos) << out;
}

TEST_F(InstalledProgram, WithoutATrayTheCornerWindowIsTheWayOut) {
  start(false);
  const std::string window = wait_for([] { return first_window("--name '^Accessibility Program$'"); }, 60s);
  ASSERT_FALSE(window.empty()) << read_file(out_);
  EXPECT_EQ(geometry_of(window), "32x32+1888+0");
  EXPECT_NE(read_file(out_).find("No system tray found: the exit icon is in the top-right corner of the screen.\n"),
            std::string::npos)
      << read_file(out_);
  sh("xdotool mousemove --window " + window + " 10 10 click 1");
  answer("Confirm Exit", "y");
  answer("Final Confirmation", "y");
  EXPECT_EQ(quorin_.wait_exit(10s), std::optional<int>(0)) << read_file(out_);
  EXPECT_NE(read_file(out_).find("Tray icon clicked. Showing confirmation dialog."), std::string::npos);
}

// On a Wayland session the installed quorin starts the installed pointer
// helper. The helper reads this machine's seat state from /run/systemd alone:
// where systemd-logind keeps none, it refuses, and quorin says why. Where the
// test's user could be at the seat, the unpacked helper (no postinst, so not
// set-group-ID) cannot make a device, and quorin names the fix. Either way
// quorin runs on.
TEST_F(InstalledProgram, OnWaylandTheUnpackedHelperGetsNoDevice) {
  start(false, "wayland");
  const std::string helper = (root_ / "usr/libexec/quorin/quorin-pointer").string();
  const std::string line = wait_for(
      [&] {
        const std::string out = read_file(out_);
        const auto at = out.find("Pointer control is unavailable: ");
        return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
      },
      60s);
  const std::string refused =
      "Pointer control is unavailable: Quorin can move the pointer only for the user at the computer's own screen, ";
  if (!fs::exists("/run/systemd/seats/seat0")) {
    EXPECT_EQ(line, refused + "and it cannot tell who that is: this system does not run systemd-logind")
        << read_file(out_);
  } else if (!line.starts_with(refused)) {
    EXPECT_TRUE(
        line.starts_with("Pointer control is unavailable: cannot create a virtual pointer through /dev/uinput ("))
        << read_file(out_);
    EXPECT_NE(line.find("sudo chmod 2755 \"" + helper + "\""), std::string::npos) << line;
  }
  EXPECT_FALSE(wait_for([] { return first_window("--name '^Accessibility Program$'"); }, 60s).empty())
      << read_file(out_);
}

TEST_F(InstalledPackage, AutostartTurnsOnReportsAndTurnsOff) {
  const bool validate = !sh("command -v desktop-file-validate").out.empty();
  for (bool xdg_config_home : {false, true}) {
    const fs::path home = make_home(xdg_config_home ? "autostart-xdg" : "autostart-home");
    const fs::path config = xdg_config_home ? home / "settings" : home / ".config";
    std::string env = "env -i PATH=/usr/bin:/bin HOME=" + quote(home.string());
    if (xdg_config_home) env += " XDG_CONFIG_HOME=" + quote(config.string());
    std::string run_as;
    for (const std::string& w : as_user({})) run_as += quote(w) + " ";
    auto autostart = [&](const std::string& verb) {
      return sh(run_as + env + " " + quote(bin("quorin-autostart").string()) + " " + verb + " 2>&1");
    };
    const fs::path entry = config / "autostart" / "quorin.desktop";

    ProgramResult r = autostart("status");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out, "off: Quorin does not start at login\n");
    r = autostart("on");
    EXPECT_EQ(r.status, 0) << r.out;
    ASSERT_TRUE(fs::exists(entry)) << r.out;
    const std::string text = read_file(entry);
    EXPECT_NE(text.find("\nExec=" + bin("quorin").string() + "\n"), std::string::npos) << text;
    if (validate) {
      const ProgramResult v = sh("desktop-file-validate " + quote(entry.string()) + " 2>&1");
      EXPECT_EQ(v.status, 0) << v.out;
      EXPECT_EQ(v.out, "");
    }
    r = autostart("status");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "on: Quorin starts at login (" + entry.string() + ")\n");
    r = autostart("off");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_EQ(autostart("status").status, 1);
    EXPECT_EQ(autostart("sideways").status, 2);
  }
}

TEST_F(InstalledPackage, DesktopEntriesAreValid) {
  if (sh("command -v desktop-file-validate").out.empty()) GTEST_SKIP() << "desktop-file-validate is missing";
  for (const fs::path entry : {root_ / "usr/share/applications/quorin.desktop",
                               root_ / "usr/share/quorin/quorin-autostart.desktop"}) {
    ASSERT_TRUE(fs::exists(entry)) << entry;
    const ProgramResult v = sh("desktop-file-validate " + quote(entry.string()) + " 2>&1");
    EXPECT_EQ(v.status, 0) << entry << "\n" << v.out;
    EXPECT_EQ(v.out, "") << entry;
  }
}

TEST_F(InstalledPackage, ManualPageListsTheOptionsOfHelp) {
  const ProgramResult page = sh("gzip -dc " + quote((root_ / "usr/share/man/man1/quorin.1.gz").string()));
  ASSERT_EQ(page.status, 0);
  std::string run_as;
  for (const std::string& w : as_user({})) run_as += quote(w) + " ";
  const ProgramResult help = sh(run_as + "env -i HOME=/nonexistent " + quote(bin("quorin").string()) + " --help");
  ASSERT_EQ(help.status, 0) << help.out;
  const auto from_help = help_options(help.out);
  EXPECT_EQ(from_help.size(), 26u) << help.out;  // 24 options, --help and --version
  EXPECT_EQ(man_options(page.out), from_help);
  for (const char* tool : {"quorin-replay", "quorin-landmarks", "quorin-bench", "quorin-check", "quorin-autostart"})
    EXPECT_TRUE(fs::exists(root_ / "usr/share/man/man1" / (std::string(tool) + ".1.gz"))) << tool;
}

TEST_F(InstalledPackage, InstallsItsFilesOnceWhereTheyAreRead) {
  for (const char* file : {"usr/share/quorin/icon.png", "usr/share/icons/hicolor/32x32/apps/quorin.png",
                           "usr/share/doc/quorin/copyright", "usr/share/doc/quorin/user-guide.md",
                           "usr/share/quorin/face_landmark_with_attention.tflite"})
    EXPECT_TRUE(fs::exists(root_ / file)) << file;
  const ProgramResult rules = sh("cd " + quote(root_.string()) + " && find . -name 70-quorin-uinput.rules");
  EXPECT_TRUE(rules.out == "./lib/udev/rules.d/70-quorin-uinput.rules\n" ||
              rules.out == "./usr/lib/udev/rules.d/70-quorin-uinput.rules\n")
      << rules.out;
  const std::string copyright = read_file(root_ / "usr/share/doc/quorin/copyright");
  for (const char* licence : {"License: MIT\n", "License: Apache-2.0\n", "License: UFL-1.0\n"})
    EXPECT_NE(copyright.find(licence), std::string::npos) << licence;
}

// No user gets write access to /dev/uinput: every udev rule the package ships
// that names the device gives it to the group quorin-uinput alone (no seat
// access, nothing for others), no file is set-user-ID or set-group-ID in the
// archive, and the one program that gets the group is the pointer helper,
// through postinst, which adds no member to the group.
TEST_F(InstalledPackage, GrantsNoUserTheDevice) {
  const ProgramResult rules = sh("cd " + quote(root_.string()) + " && find . -name '*.rules' | sort");
  ASSERT_NE(rules.out, "");
  int device_lines = 0;
  std::istringstream files(rules.out);
  for (std::string file; std::getline(files, file);) {
    std::istringstream lines(read_file(root_ / file));
    for (std::string line; std::getline(lines, line);) {
      if (line.empty() || line[0] == '#' || line.find("uinput") == std::string::npos) continue;
      ++device_lines;
      EXPECT_EQ(line.find("uaccess"), std::string::npos) << file << ": " << line;
      EXPECT_EQ(line.find("seat"), std::string::npos) << file << ": " << line;
      EXPECT_EQ(line.find("RUN"), std::string::npos) << file << ": " << line;
      EXPECT_EQ(line.find("OWNER"), std::string::npos) << file << ": " << line;
      std::smatch m;
      ASSERT_TRUE(std::regex_search(line, m, std::regex(R"re(GROUP:?="([^"]*)")re"))) << line;
      EXPECT_EQ(m[1], "quorin-uinput") << line;
      ASSERT_TRUE(std::regex_search(line, m, std::regex(R"re(MODE:?="0?([0-7]{3})")re"))) << line;
      EXPECT_EQ(m[1].str()[2], '0') << "others get access: " << line;
    }
  }
  EXPECT_EQ(device_lines, 1) << rules.out;

  const ProgramResult listing = sh("dpkg-deb -c " + quote(deb_));
  ASSERT_EQ(listing.status, 0);
  EXPECT_FALSE(std::regex_search(listing.out, std::regex(R"(^\S*[sS])", std::regex::multiline))) << listing.out;
  EXPECT_TRUE(std::regex_search(listing.out,
                                std::regex(R"(^-rwxr-xr-x root/root .* \./usr/libexec/quorin/quorin-pointer$)",
                                           std::regex::multiline)))
      << listing.out;
  const ProgramResult control = sh("dpkg-deb -e " + quote(deb_) + " " + quote((dir_ / "control").string()));
  ASSERT_EQ(control.status, 0);
  // The on-screen keyboard of the "Keyboard" entries comes along where it can.
  EXPECT_NE(read_file(dir_ / "control" / "control").find("\nRecommends: onboard\n"), std::string::npos);
  const std::string postinst = read_file(dir_ / "control" / "postinst");
  EXPECT_NE(postinst.find("addgroup --system --quiet quorin-uinput"), std::string::npos);
  EXPECT_NE(postinst.find("dpkg-statoverride --update --add root quorin-uinput 2755 \"$helper\""), std::string::npos);
  EXPECT_FALSE(std::regex_search(postinst, std::regex(R"(usermod|gpasswd|adduser \S+ quorin-uinput|setfacl -m)")));
}

// The build tree's page against the build tree's program: no package needed.
TEST(ManualPage, BuildTreePageListsTheOptionsOfHelp) {
  const ProgramResult help = sh(quote(QUORIN_BINARY) + " --help");
  ASSERT_EQ(help.status, 0);
  EXPECT_EQ(man_options(read_file(QUORIN_MAN_PAGE)), help_options(help.out));
}

}  // namespace
}  // namespace quorin
