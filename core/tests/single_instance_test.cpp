// One Quorin per display, however the display is spelt.
#include <gtest/gtest.h>

#include <string>

#include "core/single_instance.h"

namespace quorin {
namespace {

TEST(SingleInstance, OneKeyPerDisplayHoweverItIsSpelt) {
  struct Case {
    const char* display;
    const char* key;
  } cases[] = {
      {":91", ":91"},
      {":91.0", ":91"},
      {":91.1", ":91"},
      {"unix:91", ":91"},
      {"unix:91.0", ":91"},
      {"unix/:91", ":91"},
      {"local/:91", ":91"},
      {"unix/unix:91", ":91"},
      {":091", ":91"},
      {"/tmp/.X11-unix/X91", ":91"},
      {":0", ":0"},
      {":00", ":0"},
      {"localhost:10.0", "localhost:10"},  // over TCP (an ssh tunnel): another server than :10
      {"tcp/localhost:10", "localhost:10"},
      {"inet/LocalHost:10", "localhost:10"},
      {"Host.Example:3", "host.example:3"},
      {"[::1]:4", "[::1]:4"},
      {"", ""},
      {"garbage", "garbage"},
      {":x", ":x"},
  };
  for (const Case& c : cases) EXPECT_EQ(x_display_key(c.display), c.key) << c.display;
  EXPECT_NE(x_display_key("localhost:91"), x_display_key(":91"));

  EXPECT_EQ(wayland_display_key("wayland-1", "/run/user/1000"), "wayland-1");
  EXPECT_EQ(wayland_display_key("/run/user/1000/wayland-1", "/run/user/1000"), "wayland-1");
  EXPECT_EQ(wayland_display_key("/run/user/1000/wayland-1", "/run/user/1000/"), "wayland-1");
  EXPECT_EQ(wayland_display_key("/elsewhere/wayland-1", "/run/user/1000"), "/elsewhere/wayland-1");
}

// Two starts on one display named two ways: the second finds the first.
TEST(SingleInstance, SpellingsOfOneDisplayShareOneLock) {
  const auto first = instance_lock_path(x_display_key(":91"));
  const auto second = instance_lock_path(x_display_key("unix:91.0"));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  EXPECT_NE(*instance_lock_path(x_display_key("localhost:91")), *first);
}

}  // namespace
}  // namespace quorin
