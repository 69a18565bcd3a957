#include "core/session_watch.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <ostream>

#include "pointer/seat_access.h"

namespace quorin {

SessionPresence session_presence(const std::string& login_dir, std::string_view session, uid_t uid) {
  if (!session.empty()) {
    SessionState state;
    std::string why;
    if (!read_session_state(login_dir, session, state, why)) return SessionPresence::Unknown;
    if (state.remote || state.seat != "seat0" || state.uid != uid) return SessionPresence::Unknown;
    return state.state == "active" ? SessionPresence::InFront : SessionPresence::Away;
  }
  switch (check_seat_user(uid, login_dir).verdict) {
    case SeatVerdict::Allowed: return SessionPresence::InFront;
    case SeatVerdict::OtherUser: return SessionPresence::Away;
    case SeatVerdict::RemoteSession:
    case SeatVerdict::NoLoginState:
    case SeatVerdict::BadLoginState: break;
  }
  return SessionPresence::Unknown;
}

std::string own_session_name() {
  if (const char* id = std::getenv("XDG_SESSION_ID"); id && is_session_name(id)) return id;
  std::ifstream cgroup("/proc/self/cgroup");
  for (std::string line; std::getline(cgroup, line) && line.size() < 4096;) {
    const std::size_t at = line.rfind("/session-");
    if (at == std::string::npos || !line.ends_with(".scope")) continue;
    const std::string name = line.substr(at + 9, line.size() - at - 9 - 6);
    if (is_session_name(name)) return name;
  }
  return "";
}

SessionWatch::SessionWatch(TrayRequests& pause, std::ostream& err, std::string login_dir, std::string session,
                           uid_t uid)
    : pause_(pause), err_(err), login_dir_(std::move(login_dir)), session_(std::move(session)), uid_(uid) {}

SessionWatch::~SessionWatch() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

SessionPresence SessionWatch::look() {
  const SessionPresence now = session_presence(login_dir_, session_, uid_);
  // While away the pause holds: whoever is at the camera cannot resume it
  // (closing the eyes resumes a pause): it is asked for again.
  if (now == SessionPresence::Away && last_ == SessionPresence::Away) {
    const bool paused = pause_.paused_view.load();
    if (pause_seen_ && !paused) {
      pause_.requests.fetch_or(kRequestPause);
      err_ << "quorin: this session is still not the one in front at the seat: pointer control is paused again"
           << std::endl;
    }
    pause_seen_ = paused;
    return now;
  }
  // Unknown changes nothing: without a readable state the program goes on as it was.
  if (now == SessionPresence::Unknown || now == last_) return now;
  pause_seen_ = false;
  const bool was_known = last_ != SessionPresence::Unknown;
  last_ = now;
  if (now == SessionPresence::Away) {
    if (!pause_.paused_view.load()) {
      pause_.requests.fetch_or(kRequestPause);
      paused_here_ = true;
    }
    err_ << "quorin: this session is not the one in front at the seat: pointer control is paused until it is"
         << std::endl;
  } else if (was_known) {
    if (paused_here_) pause_.requests.fetch_or(kRequestResume);
    err_ << "quorin: this session is in front at the seat again"
         << (paused_here_ ? ": pointer control resumes" : "") << std::endl;
    paused_here_ = false;
  }
  return now;
}

void SessionWatch::start() {
  thread_ = std::thread([this] {
    LoginWatch changes(login_dir_);
    while (!stop_.load()) {
      look();
      // Short waits, so that the watch ends soon when it goes.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
      while (!stop_.load() && std::chrono::steady_clock::now() < until) {
        pollfd p{changes.fd(), POLLIN, 0};
        if (changes.fd() < 0) {
          ::poll(nullptr, 0, 100);
          continue;
        }
        if (::poll(&p, 1, 100) > 0) {
          changes.drain();
          break;
        }
      }
    }
  });
}

std::unique_ptr<SessionWatch> watch_own_session(TrayRequests& pause, std::ostream& err) {
  const char* dir = std::getenv("QUORIN_LOGIN_DIR");
  auto watch = std::make_unique<SessionWatch>(pause, err, dir && *dir ? dir : "/run/systemd", own_session_name(),
                                              ::getuid());
  watch->start();
  return watch;
}

}  // namespace quorin
