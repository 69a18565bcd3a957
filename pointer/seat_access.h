#pragma once
// Who may use the pointer helper: the user of the session that is active on
// the machine's own seat (seat0), the one whose screen the virtual pointer
// moves. The helper asks before it opens /dev/uinput, from systemd-logind's
// state files under <login_dir> (/run/systemd in the installed helper):
//
//   seats/seat0      ACTIVE=<session>  ACTIVE_UID=<uid>
//   sessions/<name>  UID=<uid>  STATE=active  REMOTE=0|1  SEAT=seat0
//
// These files are outside input: each is read up to a bound, lines are
// bounded, the values used are checked strictly (decimal ids, a session name
// of letters and digits only before it becomes part of a path), and anything
// unclear refuses.
#include <sys/types.h>

#include <string>
#include <string_view>

namespace quorin {

enum class SeatVerdict {
  Allowed,        // the caller is the user of the active local session on seat0
  OtherUser,      // someone else, or nobody, is active at the seat
  RemoteSession,  // the active session is a remote login
  NoLoginState,   // no seat state at all: systemd-logind does not run here
  BadLoginState,  // the state cannot be read or makes no sense
};

struct SeatCheck {
  SeatVerdict verdict = SeatVerdict::BadLoginState;
  std::string why;  // one line for the helper's message; empty when allowed
};

// Limits on logind's files: the whole file and each of its lines.
inline constexpr std::size_t kMaxLoginFileSize = 64 * 1024;
inline constexpr std::size_t kMaxLoginLineLength = 4096;

SeatCheck check_seat_user(uid_t uid, const std::string& login_dir);

// One session's file, sessions/<name>, read with the same rules.
struct SessionState {
  uid_t uid = 0;
  std::string state;  // "active" for the session in front on its seat, "online", "closing"
  bool remote = false;
  std::string seat;   // empty for a session without a seat
};
// False with `why` set when the name or the file is not valid.
bool read_session_state(const std::string& login_dir, std::string_view name, SessionState& out, std::string& why);

// Tells when logind's state may have changed: an inotify descriptor on the
// folders seats/ and sessions/ of `login_dir` (logind replaces its files by
// renaming new ones into place). Opened after the helper gave up its
// privileges; where it cannot be opened, the caller's periodic check is all.
class LoginWatch {
 public:
  explicit LoginWatch(const std::string& login_dir);
  ~LoginWatch();
  LoginWatch(const LoginWatch&) = delete;
  LoginWatch& operator=(const LoginWatch&) = delete;
  // The descriptor to poll for reading, -1 without one.
  int fd() const { return fd_; }
  // Reads the waiting events away.
  void drain();

 private:
  int fd_ = -1;
};

// A decimal user id as logind writes it: digits only, no sign, no leading
// zero, and within uid_t without its reserved value (uid_t)-1.
bool parse_login_uid(std::string_view text, uid_t& uid);
// A session name that may name a file: 1 to 64 letters and digits.
bool is_session_name(std::string_view text);

}  // namespace quorin
