#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <csignal>
#include <iostream>
#include <stdexcept>
#include <string>

#include "core/app_exit.h"

namespace quorin {
namespace {

// Each quit signal ends the event loop with status 0, also one that arrived
// before the loop started.
TEST(AppExit, QuitSignalsEndTheEventLoopWithStatusZero) {
  int argc = 1;
  char name[] = "quorin";
  char* argv[] = {name, nullptr};
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    for (bool before_loop : {false, true}) {
      SCOPED_TRACE(std::to_string(sig) + (before_loop ? " before the loop" : " in the loop"));
      install_exit_handling();
      QCoreApplication app(argc, argv);
      if (before_loop) {
        ::raise(sig);
      } else {
        QTimer::singleShot(0, [sig] { ::raise(sig); });
      }
      // A loop the signal failed to end would fail here rather than hang.
      QTimer::singleShot(5000, [] { QCoreApplication::exit(99); });
      EXPECT_EQ(run_event_loop(), 0);
    }
  }
}

TEST(AppExit, HooksRunOnceInReverseOrderDespiteAFailingHook) {
  std::string ran;
  add_exit_hook([&] { ran += "1"; });
  add_exit_hook([&] { ran += "2"; throw std::runtime_error("hook failed"); });
  add_exit_hook([&] { ran += "3"; });
  ::testing::internal::CaptureStderr();
  run_exit_hooks();
  run_exit_hooks();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(ran, "321");
  EXPECT_NE(err.find("hook failed"), std::string::npos) << err;
}

void throw_camera_broke() { throw std::runtime_error("camera broke"); }
void (*volatile failing_step)() = throw_camera_broke;

using AppExitDeathTest = ::testing::Test;

TEST_F(AppExitDeathTest, ProcessEndsThroughTheHooks) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        add_exit_hook([] { std::cerr << "buttons released" << std::endl; });
        exit_process(3);
      },
      ::testing::ExitedWithCode(3), "buttons released");
  // A start-up step that throws: its message, then the hooks, then status 1.
  EXPECT_EXIT(
      {
        install_exit_handling();
        add_exit_hook([] { std::cerr << "buttons released" << std::endl; });
        // Nothing catches it, as with a start-up step in main.
        []() noexcept { failing_step(); }();
      },
      ::testing::ExitedWithCode(1), "camera broke.*buttons released");
  // A second quit signal, when the first has not ended the process, ends it at once.
  EXPECT_EXIT(
      {
        install_exit_handling();
        ::raise(SIGTERM);
        ::raise(SIGTERM);
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGTERM), "");
}

}  // namespace
}  // namespace quorin
