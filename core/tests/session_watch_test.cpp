// Quorin pauses while its login session is not the one in front at the seat,
// from logind's state files in a stand-in folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/session_watch.h"
#include "pointer/tests/login_state.h"
#include "testing/temp_dir.h"

namespace quorin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(SessionWatch, PresenceFromTheSessionOrTheSeat) {
  const uid_t me = ::getuid(), other = me + 1;
  struct Case {
    const char* name;
    std::string seat0;  // "" for no logind at all
    std::string session_file;
    std::string own_session;  // "" when the process has no session of its own
    SessionPresence want;
  } cases[] = {
      {"own session in front", testing::seat0_state(me), testing::session_state(me), "c2", SessionPresence::InFront},
      {"own session behind", testing::seat0_state(other), testing::session_state(me, "0", "online"), "c2",
       SessionPresence::Away},
      {"own session closing", testing::seat0_state(other), testing::session_state(me, "0", "closing"), "c2",
       SessionPresence::Away},
      {"a remote session is not followed", testing::seat0_state(other), testing::session_state(me, "1", "online"),
       "c2", SessionPresence::Unknown},
      {"a session on another seat", testing::seat0_state(other),
       testing::session_state(me, "0", "online", "seat1"), "c2", SessionPresence::Unknown},
      {"a session named that is gone", testing::seat0_state(other), "", "c9", SessionPresence::Unknown},
      {"no session: the user in front", testing::seat0_state(me), testing::session_state(me), "",
       SessionPresence::InFront},
      {"no session: another user in front", testing::seat0_state(other), testing::session_state(other), "",
       SessionPresence::Away},
      {"no logind", "", "", "", SessionPresence::Unknown},
      {"no logind, a session named", "", "", "c2", SessionPresence::Unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const testing::TempDir dir("session-presence");
    const fs::path login = dir / "login";
    fs::create_directories(login / "sessions");
    if (!c.seat0.empty()) testing::write_login_state(login, c.seat0, {});
    if (!c.session_file.empty()) std::ofstream(login / "sessions" / "c2") << c.session_file;
    EXPECT_EQ(session_presence(login.string(), c.own_session, me), c.want);
  }
}

// The seat changes hands and comes back: a pause is posted, then the resume;
// a pause the user chose before stays.
TEST(SessionWatch, PausesWhileAwayAndResumesOnReturn) {
  const uid_t me = ::getuid(), other = me + 1;
  const testing::TempDir dir("session-watch");
  const fs::path login = dir / "login";
  testing::write_seat_user(login, me);
  for (const bool user_paused : {false, true}) {
    SCOPED_TRACE(user_paused);
    TrayRequests pause;
    pause.paused_view = user_paused;
    std::ostringstream err;
    SessionWatch watch(pause, err, login.string(), "", me);
    EXPECT_EQ(watch.look(), SessionPresence::InFront);
    EXPECT_EQ(pause.requests.load(), 0u);
    EXPECT_EQ(err.str(), "");

    testing::write_seat_user(login, other);
    EXPECT_EQ(watch.look(), SessionPresence::Away);
    EXPECT_EQ(pause.requests.exchange(0), user_paused ? 0u : kRequestPause);
    EXPECT_EQ(watch.look(), SessionPresence::Away);
    EXPECT_EQ(pause.requests.load(), 0u) << "asked once";
    pause.paused_view = true;
    EXPECT_EQ(watch.look(), SessionPresence::Away);
    EXPECT_EQ(pause.requests.load(), 0u);
    // Someone at the camera resumes (closed eyes): the pause is asked for again.
    pause.paused_view = false;
    EXPECT_EQ(watch.look(), SessionPresence::Away);
    EXPECT_EQ(pause.requests.exchange(0), kRequestPause);
    pause.paused_view = true;

    testing::write_seat_user(login, me);
    EXPECT_EQ(watch.look(), SessionPresence::InFront);
    EXPECT_EQ(pause.requests.exchange(0), user_paused ? 0u : kRequestResume);
    EXPECT_NE(err.str().find("quorin: this session is not the one in front at the seat: pointer control is paused "
                             "until it is\n"),
              std::string::npos)
        << err.str();
    EXPECT_NE(err.str().find("quorin: this session is in front at the seat again"), std::string::npos) << err.str();
    testing::write_seat_user(login, me);
  }
}

// Started, the watch sees a change of logind's files by itself.
TEST(SessionWatch, ItsThreadSeesTheChange) {
  const uid_t me = ::getuid();
  const testing::TempDir dir("session-thread");
  const fs::path login = dir / "login";
  testing::write_seat_user(login, me);
  TrayRequests pause;
  std::ostringstream err;  // written by the watch's thread only until it ends
  {
    SessionWatch watch(pause, err, login.string(), "", me);
    watch.start();
    std::this_thread::sleep_for(50ms);
    const fs::path next = login / "seats" / ".next";
    std::ofstream(next) << testing::seat0_state(me + 1);
    fs::rename(next, login / "seats" / "seat0");
    for (int i = 0; i < 500 && pause.requests.load() == 0; ++i) std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(pause.requests.load(), kRequestPause);
}

}  // namespace
}  // namespace quorin
