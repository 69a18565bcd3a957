#pragma once
// Pointer control only for the session in front: while this process's login
// session is not the one active at the seat (a user switch, another login on
// a virtual terminal, the greeter), Quorin is paused as through the tray's
// Pause, and it resumes when its session is in front again. On Wayland the
// pointer helper holds its device still on its own; on X11 the X server
// belongs to the session, so no click reaches the other session, but the
// pointer would go on moving and clicking in this one, out of sight, for
// whoever sits at the camera. Both follow systemd-logind's state files.
#include <sys/types.h>

#include <atomic>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "base/pause_state.h"

namespace quorin {

enum class SessionPresence {
  InFront,   // the session is active at its seat
  Away,      // another session is in front
  Unknown,   // no logind, an unreadable state, or a session that is not on seat0
};

// From the state files under `login_dir`: with a session name, that session's
// STATE (only for a local session on seat0); without one, whether `uid` is the
// user of the session in front on seat0.
SessionPresence session_presence(const std::string& login_dir, std::string_view session, uid_t uid);

// This process's login session: XDG_SESSION_ID, else the session scope of
// /proc/self/cgroup ("session-N.scope"); "" when neither names one.
std::string own_session_name();

// Follows the presence and posts the pause and the resume as the tray's menu
// does, through TrayRequests::requests. A pause the user chose is left alone.
class SessionWatch {
 public:
  SessionWatch(TrayRequests& pause, std::ostream& err, std::string login_dir, std::string session, uid_t uid);
  ~SessionWatch();
  SessionWatch(const SessionWatch&) = delete;
  SessionWatch& operator=(const SessionWatch&) = delete;

  // One look at the state: posts a request when the presence changed.
  SessionPresence look();
  // Looks at every change of logind's state, and once a second besides, on a
  // thread of its own until the watch goes.
  void start();

 private:
  TrayRequests& pause_;
  std::ostream& err_;
  const std::string login_dir_, session_;
  const uid_t uid_;
  SessionPresence last_ = SessionPresence::Unknown;
  bool paused_here_ = false;  // the pause in force was posted by this watch
  bool pause_seen_ = false;   // while away, the pause was seen in force
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The watch of this process (logind's state in /run/systemd, or where the
// environment variable QUORIN_LOGIN_DIR says), already started.
std::unique_ptr<SessionWatch> watch_own_session(TrayRequests& pause, std::ostream& err);

}  // namespace quorin
