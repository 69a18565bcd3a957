// The pointer helper quorin-pointer through its test-build stand-in, which
// writes the device's events to a file: the command language, how the helper
// ends (closed input, a refused command, its parent's death) with every button
// let go and the device destroyed, the privileges it keeps after start, and
// whom it serves: only the user at the seat, as logind's state files tell.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/input-event-codes.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pointer/pointer_protocol.h"
#include "pointer/tests/login_state.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

namespace quorin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::TempDir;

const std::string kStandin = QUORIN_POINTER_STANDIN_BINARY;

// One event line of the stand-in's file.
std::string ev(unsigned type, unsigned code, int value) {
  return std::to_string(type) + " " + std::to_string(code) + " " + std::to_string(value) + "\n";
}
const std::string syn = ev(EV_SYN, SYN_REPORT, 0);
const std::string destroyed = "destroyed\n";
std::string move(int x, int y) { return ev(EV_ABS, ABS_X, x) + ev(EV_ABS, ABS_Y, y) + syn; }
std::string key(unsigned code, int value) { return ev(EV_KEY, code, value) + syn; }

int status_of(int wstatus) { return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus); }

std::optional<int> wait_for_exit(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int wstatus = 0;
    if (::waitpid(pid, &wstatus, WNOHANG) == pid) return status_of(wstatus);
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
}

// The helper with its input and output on pipes held here, standard error in a
// file.
class Helper {
 public:
  explicit Helper(const std::vector<std::string>& argv, const fs::path& err_file) : err_file_(err_file) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }
  ~Helper() {
    close_input();
    if (output_ >= 0) ::close(output_);
    if (pid_ > 0 && !wait(5s)) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  // The first line it writes on standard output (without the newline).
  std::string first_line() { return next_line(); }
  // The next line it writes on standard output, "" when none comes in time.
  std::string next_line() {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (pending_.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{output_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[64];
      const ssize_t n = ::read(output_, buf, sizeof buf);
      if (n <= 0) break;
      pending_.append(buf, static_cast<std::size_t>(n));
    }
    const std::size_t nl = pending_.find('\n');
    const std::string line = pending_.substr(0, nl);
    pending_.erase(0, nl == std::string::npos ? pending_.size() : nl + 1);
    return line;
  }
  // Waits until the helper has read everything sent so far.
  bool input_taken() {
    for (int i = 0; i < 1000; ++i) {
      int queued = 0;
      if (::ioctl(input_, FIONREAD, &queued) != 0) return false;
      if (queued == 0) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  // Writes as much of `text` as the helper takes (it may end on the way).
  void send(std::string_view text) {
    while (!text.empty()) {
      const ssize_t n = ::write(input_, text.data(), text.size());
      if (n <= 0) return;
      text.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void close_input() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }
  std::optional<int> wait(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return std::nullopt;
    if (!status_) status_ = wait_for_exit(pid_, timeout);
    return status_;
  }
  std::string err() const { return read_file(err_file_); }

 private:
  fs::path err_file_;
  pid_t pid_ = -1;
  int input_ = -1, output_ = -1;
  std::string pending_;
  std::optional<int> status_;
};

class PointerHelper : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ::signal(SIGPIPE, SIG_IGN); }  // writes to a helper that ended fail

  struct Outcome {
    std::string first_line;
    std::optional<int> status;
    std::string events, err;
  };
  // The stand-in fed `input`, then its input closed.
  Outcome run(std::string_view input) {
    testing::write_seat_user(dir_ / "login", ::getuid());
    Helper helper({kStandin, (dir_ / "events").string(), (dir_ / "login").string()}, dir_ / "err");
    Outcome o;
    o.first_line = helper.first_line();
    helper.send(input);
    helper.close_input();
    o.status = helper.wait(10s);
    o.events = read_file(dir_ / "events");
    o.err = helper.err();
    return o;
  }

  TempDir dir_{"pointer-helper"};
};

// Every command with what reaches the device; the input then ends, which lets
// go of whatever is still held and destroys the device. Numbers outside their
// range are clamped.
TEST_F(PointerHelper, CommandsReachTheDevice) {
  const std::string big = "99999999999999999999999999";
  struct Case {
    std::string input, events;
  } cases[] = {
      {"", ""},
      {"move 100 200\n", move(100, 200)},
      {"move 0 65535\n", move(0, 65535)},
      {"move -5 70000\n", move(0, 65535)},
      {"move " + big + " -" + big + "\n", move(65535, 0)},
      {"down left\nup left\n", key(BTN_LEFT, 1) + key(BTN_LEFT, 0)},
      {"down right\nup right\n", key(BTN_RIGHT, 1) + key(BTN_RIGHT, 0)},
      {"up left\n", key(BTN_LEFT, 0)},
      // Held when the input closes: released before the device goes.
      {"down right\n", key(BTN_RIGHT, 1) + key(BTN_RIGHT, 0)},
      {"down left\ndown right\nmove 1 2\n",
       key(BTN_LEFT, 1) + key(BTN_RIGHT, 1) + move(1, 2) + key(BTN_LEFT, 0) + key(BTN_RIGHT, 0)},
      {"down left\nup left\ndown left\n", key(BTN_LEFT, 1) + key(BTN_LEFT, 0) + key(BTN_LEFT, 1) + key(BTN_LEFT, 0)},
      {"wheel 2 -3\n", ev(EV_REL, REL_HWHEEL, 2) + syn + ev(EV_REL, REL_WHEEL, -3) + syn},
      {"wheel 0 1\n", ev(EV_REL, REL_WHEEL, 1) + syn},
      {"wheel -1 0\n", ev(EV_REL, REL_HWHEEL, -1) + syn},
      {"wheel 0 0\n", ""},
      {"step 3 -4\n", ev(EV_REL, REL_X, 3) + ev(EV_REL, REL_Y, -4) + syn},
      {"step 0 7\n", ev(EV_REL, REL_Y, 7) + syn},
      {"step 0 0\n", ""},
      {"step -99999 " + big + "\n", ev(EV_REL, REL_X, -32767) + ev(EV_REL, REL_Y, 32767) + syn},
      {"wheel 5000 -" + big + "\n", ev(EV_REL, REL_HWHEEL, 1000) + syn + ev(EV_REL, REL_WHEEL, -1000) + syn},
  };
  for (const Case& c : cases) {
    const Outcome o = run(c.input);
    EXPECT_EQ(o.first_line, "ready") << c.input;
    EXPECT_EQ(o.status, 0) << c.input;
    EXPECT_EQ(o.events, c.events + destroyed) << c.input;
    EXPECT_EQ(o.err, "") << c.input;
  }
}

// A line outside the language ends the helper with one message, after it let
// go of what it held; nothing after that line is carried out.
TEST_F(PointerHelper, RefusedInputEndsIt) {
  const std::string held = key(BTN_LEFT, 1), released = key(BTN_LEFT, 0);
  struct Case {
    std::string input, message;
  } cases[] = {
      {"key 30 1\n", "unknown command: 'key 30 1'"},
      {"\n", "unknown command: ''"},
      {"MOVE 1 2\n", "unknown command: 'MOVE 1 2'"},
      {"move 1\n", "malformed command: 'move 1'"},
      {"move 1 2 3\n", "malformed command: 'move 1 2 3'"},
      {"move  1 2\n", "malformed command: 'move  1 2'"},
      {"move 1 2 \n", "malformed command: 'move 1 2 '"},
      {"move 1.5 2\n", "malformed command: 'move 1.5 2'"},
      {"step 1\n", "malformed command: 'step 1'"},
      {"step 1 +2\n", "malformed command: 'step 1 +2'"},
      {"move +1 2\n", "malformed command: 'move +1 2'"},
      {"move 0x10 2\n", "malformed command: 'move 0x10 2'"},
      {"move - 2\n", "malformed command: 'move - 2'"},
      {"move 1 2\r\n", "malformed command: 'move 1 2?'"},
      {"down middle\n", "malformed command: 'down middle'"},
      {"down\n", "malformed command: 'down'"},
      {"up left right\n", "malformed command: 'up left right'"},
      {"wheel 1\n", "malformed command: 'wheel 1'"},
      {"wheel a b\n", "malformed command: 'wheel a b'"},
      {"move " + std::string(100, '1') + " 2\n", "command too long: 'move " + std::string(59, '1') + "...'"},
      {"up le", "input ended inside a command: 'up le'"},
  };
  for (const Case& c : cases) {
    const bool whole_lines = c.input.ends_with('\n');
    const Outcome o = run("down left\n" + c.input + (whole_lines ? "up left\nmove 5 5\n" : ""));
    EXPECT_EQ(o.status, 2) << c.input;
    EXPECT_EQ(o.err, "quorin-pointer: " + c.message + "\n") << c.input;
    EXPECT_EQ(o.events, held + released + destroyed) << c.input;
  }
  // Endless input without a newline is cut off at the length limit.
  const Outcome o = run(std::string(1 << 20, 'x'));
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.events, destroyed);
  EXPECT_NE(o.err.find("command too long"), std::string::npos) << o.err;
}

TEST_F(PointerHelper, TheInstalledHelperTakesNoDevicePath) {
  const testing::ProgramResult r = testing::run_program({QUORIN_POINTER_BINARY, (dir_ / "events").string()});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "quorin-pointer: takes no arguments; quorin starts it\n");
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(fs::exists(dir_ / "events"));
}

// Whom the helper serves, from the state files logind keeps for the seat:
// only the user of the active local session on seat0. Everyone else, and every
// state that cannot be read or makes no sense, is refused with the code of the
// reason, before the device is opened.
TEST_F(PointerHelper, OnlyTheUserAtTheSeatGetsAPointer) {
  const uid_t me = ::getuid(), other = me + 1;  // root is nobody special either
  const std::string seat = testing::seat0_state(me), session = testing::session_state(me);
  auto with = [&](std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const std::string my_uid = "ACTIVE_UID=" + std::to_string(me) + "\n";
  const std::string ok = "ready", not_user = "error " + std::to_string(kRefusedOtherUser),
                    remote = "error " + std::to_string(kRefusedRemoteSession),
                    no_logind = "error " + std::to_string(kRefusedNoLoginState),
                    bad = "error " + std::to_string(kRefusedBadLoginState);
  struct Case {
    std::string name;
    std::optional<std::string> seat0;  // nullopt: no such file
    std::vector<std::pair<std::string, std::string>> sessions;
    std::string first_line, message;
  } cases[] = {
      {"the user at the seat", seat, {{"c2", session}}, ok, ""},
      {"last line without newline", seat, {{"c2", session.substr(0, session.size() - 1)}}, ok, ""},
      {"another user at the seat", testing::seat0_state(other), {{"c2", testing::session_state(other)}}, not_user,
       "user " + std::to_string(me) + " is not the user of the active session on seat0"},
      {"the session is another user's", seat, {{"c2", testing::session_state(other)}}, not_user,
       "is not the user of session c2"},
      {"remote session", seat, {{"c2", testing::session_state(me, "1")}}, remote, "session c2 is a remote login"},
      {"session not active", seat, {{"c2", testing::session_state(me, "0", "online")}}, not_user,
       "session c2 is not the active session on seat0"},
      {"session on another seat", seat, {{"c2", testing::session_state(me, "0", "active", "seat1")}}, not_user, ""},
      {"session without a seat", seat, {{"c2", with(session, "SEAT=seat0\n", "")}}, not_user, ""},
      {"nobody logged in", "IS_SEAT0=1\nCAN_GRAPHICAL=1\n", {}, not_user, "no session is active on seat0"},
      {"no logind", std::nullopt, {}, no_logind, "(systemd-logind is not running)"},
      {"session file missing", seat, {}, bad, "sessions/c2: No such file or directory"},
      {"uid not a number", with(seat, my_uid, "ACTIVE_UID=abc\n"), {{"c2", session}}, bad, ""},
      {"uid negative", with(seat, my_uid, "ACTIVE_UID=-1\n"), {{"c2", session}}, bad, ""},
      {"uid with a sign", with(seat, my_uid, "ACTIVE_UID=+" + std::to_string(me) + "\n"), {{"c2", session}}, bad, ""},
      {"uid with a leading zero", with(seat, my_uid, "ACTIVE_UID=0" + std::to_string(me) + "\n"), {{"c2", session}},
       bad, ""},
      {"uid with a space", with(seat, my_uid, "ACTIVE_UID= " + std::to_string(me) + "\n"), {{"c2", session}}, bad,
       ""},
      {"uid with a carriage return", with(seat, my_uid, "ACTIVE_UID=" + std::to_string(me) + "\r\n"),
       {{"c2", session}}, bad, ""},
      {"uid (uid_t)-1", with(seat, my_uid, "ACTIVE_UID=4294967295\n"), {{"c2", session}}, bad, ""},
      {"uid wraps around", with(seat, my_uid, "ACTIVE_UID=" + std::to_string(4294967296ULL + me) + "\n"),
       {{"c2", session}}, bad, ""},
      {"uid empty", with(seat, my_uid, "ACTIVE_UID=\n"), {{"c2", session}}, bad, ""},
      {"session uid not a number", seat, {{"c2", with(session, "UID=" + std::to_string(me), "UID=x")}}, bad, ""},
      {"remoteness unclear", seat, {{"c2", with(session, "REMOTE=0", "REMOTE=no")}}, bad, ""},
      {"remoteness missing", seat, {{"c2", with(session, "REMOTE=0\n", "")}}, bad, ""},
      {"uid given twice", "ACTIVE_UID=" + std::to_string(other) + "\n" + seat, {{"c2", session}}, bad,
       "repeats ACTIVE_UID"},
      {"uid without session", with(seat, "ACTIVE=c2\n", ""), {{"c2", session}}, bad, ""},
      {"line without =", seat + "garbage\n", {{"c2", session}}, bad, "seats/seat0 line 10 is not KEY=VALUE"},
      {"huge line", seat + "SESSIONS=" + std::string(5000, '2') + "\n", {{"c2", session}}, bad,
       "line 10 is longer than 4096 bytes"},
      {"huge session line", seat, {{"c2", session + "DESKTOP=" + std::string(1 << 20, 'x') + "\n"}}, bad,
       "is larger than 65536 bytes"},
      {"huge file", seat + std::string(70000, '\n'), {{"c2", session}}, bad, "is larger than 65536 bytes"},
      {"session name with /", with(seat, "ACTIVE=c2", "ACTIVE=../c2"), {{"c2", session}}, bad,
       "names no valid active session"},
      {"session name ..", with(seat, "ACTIVE=c2", "ACTIVE=.."), {{"c2", session}}, bad, ""},
      {"session name empty", with(seat, "ACTIVE=c2", "ACTIVE="), {{"c2", session}}, bad, ""},
      {"session name with a dot", with(seat, "ACTIVE=c2", "ACTIVE=c2.bak"), {{"c2.bak", session}}, bad, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir("pointer-seat");
    const fs::path login = dir / "login", events = dir / "events";
    if (c.seat0) testing::write_login_state(login, *c.seat0, c.sessions);
    // A session file reached through "../" would say yes.
    std::ofstream(login / "c2") << session;
    Helper helper({kStandin, events.string(), login.string()}, dir / "err");
    EXPECT_EQ(helper.first_line(), c.first_line);
    if (c.first_line == ok) {
      helper.close_input();
      EXPECT_EQ(helper.wait(10s), 0);
      EXPECT_EQ(helper.err(), "");
      continue;
    }
    EXPECT_EQ(helper.wait(10s), 1);
    EXPECT_FALSE(fs::exists(events)) << "the device was opened";
    const std::string err = helper.err();
    EXPECT_TRUE(err.starts_with("quorin-pointer: refuses to make a pointer: ")) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_LT(err.size(), 400u) << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
}

// Files that are not what logind writes there: a link is not followed and a
// FIFO does not stop the helper.
TEST_F(PointerHelper, SeatStateMustBeARegularFile) {
  const fs::path login = dir_ / "login";
  testing::write_seat_user(login, ::getuid());
  fs::rename(login / "seats" / "seat0", login / "seat0");
  for (const std::string kind : {"link", "fifo", "folder"}) {
    SCOPED_TRACE(kind);
    fs::remove(login / "seats" / "seat0");
    if (kind == "link") fs::create_symlink("../seat0", login / "seats" / "seat0");
    if (kind == "fifo") {
      ASSERT_EQ(::mkfifo((login / "seats" / "seat0").c_str(), 0644), 0);
    }
    if (kind == "folder") fs::create_directory(login / "seats" / "seat0");
    Helper helper({kStandin, (dir_ / "events").string(), login.string()}, dir_ / "err");
    EXPECT_EQ(helper.first_line(), "error " + std::to_string(kRefusedBadLoginState));
    EXPECT_EQ(helper.wait(10s), 1);
    EXPECT_FALSE(fs::exists(dir_ / "events"));
  }
}

// Waits until the stand-in's events file holds `text`.
bool events_become(const fs::path& file, const std::string& text) {
  for (int i = 0; i < 1000 && read_file(file) != text; ++i) std::this_thread::sleep_for(10ms);
  return read_file(file) == text;
}

// logind's way of changing its files: a new file renamed into place.
void replace_seat(const fs::path& login, uid_t uid) {
  const fs::path next = login / "seats" / ".seat0.new";
  std::ofstream(next, std::ios::binary) << testing::seat0_state(uid, "c3");
  std::ofstream(login / "sessions" / "c3", std::ios::binary) << testing::session_state(uid);
  fs::rename(next, login / "seats" / "seat0");
}

// The seat changes hands while a button is down: the helper lets go of it at
// once, carries out nothing while another user is at the seat (it still reads
// and checks the commands), says so, and serves again when its user returns.
TEST_F(PointerHelper, FollowsTheSeatForItsWholeLife) {
  const uid_t me = ::getuid(), other = me + 1;
  const fs::path login = dir_ / "login", events = dir_ / "events";
  testing::write_seat_user(login, me);
  Helper helper({kStandin, events.string(), login.string()}, dir_ / "err");
  ASSERT_EQ(helper.first_line(), "ready");
  helper.send("down left\n");
  ASSERT_TRUE(events_become(events, key(BTN_LEFT, 1)));

  replace_seat(login, other);
  EXPECT_EQ(helper.next_line(), "inactive");
  EXPECT_EQ(read_file(events), key(BTN_LEFT, 1) + key(BTN_LEFT, 0));
  helper.send("move 100 100\nstep 5 5\nup left\ndown right\nwheel 0 3\n");
  ASSERT_TRUE(helper.input_taken());
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(read_file(events), key(BTN_LEFT, 1) + key(BTN_LEFT, 0)) << "a command was carried out for another user";

  replace_seat(login, me);
  EXPECT_EQ(helper.next_line(), "active");
  helper.send("move 7 8\n");
  helper.close_input();
  EXPECT_EQ(helper.wait(10s), 0);
  EXPECT_EQ(read_file(events), key(BTN_LEFT, 1) + key(BTN_LEFT, 0) + move(7, 8) + destroyed);
  const std::string err = helper.err();
  EXPECT_NE(err.find("quorin-pointer: holds the pointer still: user " + std::to_string(me) +
                     " is not the user of the active session on seat0\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("quorin-pointer: moves the pointer again"), std::string::npos) << err;
}

// Whatever signal ends it, the helper lets go of the buttons it holds and
// destroys the device first.
TEST_F(PointerHelper, EverySignalThatEndsItReleasesFirst) {
  const fs::path login = dir_ / "login", events = dir_ / "events";
  testing::write_seat_user(login, ::getuid());
  for (const int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO,
                        SIGPWR, SIGXCPU, SIGXFSZ, SIGRTMIN, SIGRTMAX}) {
    SCOPED_TRACE(sig);
    Helper helper({kStandin, events.string(), login.string()}, dir_ / "err");
    ASSERT_EQ(helper.first_line(), "ready");
    helper.send("down right\n");
    ASSERT_TRUE(events_become(events, key(BTN_RIGHT, 1)));
    ASSERT_EQ(::kill(helper.pid(), sig), 0);
    EXPECT_EQ(helper.wait(10s), 0);
    EXPECT_EQ(read_file(events), key(BTN_RIGHT, 1) + key(BTN_RIGHT, 0) + destroyed);
  }
}

// The parent is killed while a button is down and the input pipe stays open
// (held here): the helper still lets go of the button, destroys the device and
// ends.
TEST_F(PointerHelper, ItsParentsDeathEndsIt) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);  // the orphaned helper comes here
  int in[2], out[2], info[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(info, O_CLOEXEC), 0);
  const std::string events = (dir_ / "events").string(), login = (dir_ / "login").string();
  testing::write_seat_user(login, ::getuid());
  const pid_t parent = ::fork();
  ASSERT_GE(parent, 0);
  if (parent == 0) {
    const pid_t helper = ::fork();
    if (helper == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::execl(kStandin.c_str(), kStandin.c_str(), events.c_str(), login.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    [[maybe_unused]] ssize_t n = ::write(info[1], &helper, sizeof helper);
    for (;;) ::pause();
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(info[1]);
  pid_t helper = -1;
  ASSERT_EQ(::read(info[0], &helper, sizeof helper), static_cast<ssize_t>(sizeof helper));
  char ready[6] = {};
  ASSERT_EQ(::read(out[0], ready, sizeof ready), 6);
  EXPECT_EQ(std::string(ready, 6), "ready\n");
  const std::string press = "down left\n";
  ASSERT_EQ(::write(in[1], press.data(), press.size()), static_cast<ssize_t>(press.size()));
  for (int i = 0; i < 500 && read_file(events) != key(BTN_LEFT, 1); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(read_file(events), key(BTN_LEFT, 1));

  ::kill(parent, SIGKILL);
  EXPECT_EQ(wait_for_exit(parent, 5s), 128 + SIGKILL);
  const std::optional<int> status = wait_for_exit(helper, 10s);
  if (!status) ::kill(helper, SIGKILL), ::waitpid(helper, nullptr, 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_file(events), key(BTN_LEFT, 1) + key(BTN_LEFT, 0) + destroyed);
  ::close(in[1]);
  ::close(out[0]);
  ::close(info[0]);
  ::prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
}

// One "Name:\tvalue" line of a /proc/PID/status text, its value's fields
// joined by single spaces.
std::string status_field(const std::string& status, const std::string& name) {
  const auto at = status.find("\n" + name + ":");
  if (at == std::string::npos) return "(missing)";
  const auto begin = at + name.size() + 2;
  std::string value = status.substr(begin, status.find('\n', begin) - begin);
  std::string out;
  std::istringstream words(value);
  for (std::string w; words >> w;) out += (out.empty() ? "" : " ") + w;
  return out;
}

// Installed set-group-ID like the package does it (here to a group that only
// the events file lets write) and started by an unprivileged user, the helper
// opens the device with the group and then holds nothing but that user's ids:
// no group of its file, no supplementary group, no capability.
TEST_F(PointerHelper, HoldsNoPrivilegeAfterStart) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a set-group-ID copy and run it as another user";
  constexpr gid_t kDeviceGroup = 4711;  // no user's group
  constexpr uid_t kNobody = 65534;
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  const fs::path copy = dir_ / "quorin-pointer";
  fs::copy_file(kStandin, copy);
  ASSERT_EQ(::chown(copy.c_str(), 0, kDeviceGroup), 0);
  const fs::path events = dir_ / "events";
  {
    const int fd = ::open(events.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  ASSERT_EQ(::chown(events.c_str(), 0, kDeviceGroup), 0);
  ASSERT_EQ(::chmod(events.c_str(), 0620), 0);  // the "device": writable through the group only
  const fs::path login = dir_ / "login";
  testing::write_seat_user(login, kNobody);

  // Without its set-group-ID bit the user cannot open the device.
  ASSERT_EQ(::chmod(copy.c_str(), 0755), 0);
  {
    Helper helper(testing::as_user(kNobody, {copy.string(), events.string(), login.string()}), dir_ / "err");
    EXPECT_EQ(helper.first_line(), "error " + std::to_string(EACCES));
    EXPECT_EQ(helper.wait(10s), 1);
  }

  ASSERT_EQ(::chmod(copy.c_str(), 02755), 0);
  // With the group, but not the user at the seat: the device stays shut.
  testing::write_seat_user(login, 1000);
  {
    Helper helper(testing::as_user(kNobody, {copy.string(), events.string(), login.string()}), dir_ / "err");
    EXPECT_EQ(helper.first_line(), "error " + std::to_string(kRefusedOtherUser));
    EXPECT_EQ(helper.wait(10s), 1);
    EXPECT_EQ(read_file(events), "");
  }
  testing::write_seat_user(login, kNobody);
  Helper helper(testing::as_user(kNobody, {copy.string(), events.string(), login.string()}), dir_ / "err");
  ASSERT_EQ(helper.first_line(), "ready") << helper.err();
  const std::string status = read_file("/proc/" + std::to_string(helper.pid()) + "/status");
  const std::string nobody = std::to_string(kNobody);
  const std::string four = nobody + " " + nobody + " " + nobody + " " + nobody;  // real, effective, saved, file system
  EXPECT_EQ(status_field(status, "Uid"), four) << status;
  EXPECT_EQ(status_field(status, "Gid"), four) << status;
  EXPECT_EQ(status_field(status, "Groups"), "") << status;
  for (const char* caps : {"CapInh", "CapPrm", "CapEff", "CapAmb"})
    EXPECT_EQ(status_field(status, caps), "0000000000000000") << caps;
  EXPECT_EQ(status_field(status, "NoNewPrivs"), "1");
  helper.send("down right\n");
  helper.close_input();
  EXPECT_EQ(helper.wait(10s), 0) << helper.err();
  EXPECT_EQ(read_file(events), key(BTN_RIGHT, 1) + key(BTN_RIGHT, 0) + destroyed);
}

}  // namespace
}  // namespace quorin
