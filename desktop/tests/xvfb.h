#pragma once
// A private X server for one test: Xvfb on a display number it chooses itself
// (-displayfd), 1920x1080x24, stopped when the object goes away.
#include <sys/types.h>

#include <string>

namespace quorin::test {

class Xvfb {
 public:
  Xvfb() = default;
  ~Xvfb() { stop(); }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // Starts the server and sets DISPLAY; false with `error` filled on failure.
  bool start(std::string& error, const std::string& screen = "1920x1080x24");
  void stop();
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace quorin::test
