#pragma once
// A folder standing in for /run/systemd, where the pointer helper's test-build
// stand-in reads who is at the seat: seats/seat0 and sessions/<name>, written
// the way systemd-logind writes them.
#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace quorin::testing {

// seat0's file when session `session` of `uid` is active on it.
inline std::string seat0_state(uid_t uid, const std::string& session = "c2") {
  return "# This is private data. Do not parse.\nIS_SEAT0=1\nCAN_MULTI_SESSION=1\nCAN_TTY=1\nCAN_GRAPHICAL=1\n"
         "ACTIVE=" + session + "\nACTIVE_UID=" + std::to_string(uid) + "\nSESSIONS=" + session + " 3\nUIDS=" +
         std::to_string(uid) + " 1001\n";
}

// A session's file: `uid`'s local graphical session, active on seat0.
inline std::string session_state(uid_t uid, const std::string& remote = "0", const std::string& state = "active",
                                 const std::string& seat = "seat0") {
  return "# This is private data. Do not parse.\nUID=" + std::to_string(uid) +
         "\nUSER=someone\nACTIVE=1\nIS_DISPLAY=1\nSTATE=" + state + "\nREMOTE=" + remote +
         "\nTYPE=wayland\nORIGINAL_TYPE=wayland\nCLASS=user\nSCOPE=session-2.scope\nSEAT=" + seat + "\nVTNR=2\n";
}

// Writes seats/seat0 and the sessions' files (name, text) under `root`.
inline void write_login_state(const std::filesystem::path& root, const std::string& seat0,
                              const std::vector<std::pair<std::string, std::string>>& sessions) {
  std::filesystem::create_directories(root / "seats");
  std::filesystem::create_directories(root / "sessions");
  std::ofstream(root / "seats" / "seat0", std::ios::binary) << seat0;
  for (const auto& [name, text] : sessions) std::ofstream(root / "sessions" / name, std::ios::binary) << text;
}

// The state in which `uid` is the user at the seat.
inline void write_seat_user(const std::filesystem::path& root, uid_t uid) {
  write_login_state(root, seat0_state(uid), {{"c2", session_state(uid)}});
}

}  // namespace quorin::testing
