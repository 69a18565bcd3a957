// The running Quorin's door for a second start: the request gets through from
// this user, nothing listens after the first has gone, and a peer of another
// user is refused even where the socket's file would let it in.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "core/instance_door.h"
#include "testing/temp_dir.h"

namespace quorin {
namespace {

namespace fs = std::filesystem;

TEST(InstanceDoor, ASecondStartsRequestReachesTheFirst) {
  testing::TempDir tmp("door");
  setenv("XDG_RUNTIME_DIR", tmp.path().c_str(), 1);
  const std::optional<fs::path> path = instance_door_path(":3");
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, tmp / "quorin-_3.sock");
  EXPECT_EQ(instance_door_path(std::string(200, 'x')), std::nullopt) << "too long for a socket";

  std::ofstream(*path) << "left over";  // an earlier Quorin's file is replaced
  std::string error;
  std::unique_ptr<InstanceDoor> door = InstanceDoor::open(*path, error);
  ASSERT_TRUE(door) << error;
  struct stat st {};
  ASSERT_EQ(::stat(path->c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(door->take(), std::nullopt) << "nobody knocked";

  auto knocked = std::async(std::launch::async, [&] { return knock(*path, kSettingsRequest); });
  std::optional<std::string> request;
  for (int i = 0; i < 200 && !request; ++i) {
    request = door->take();
    if (!request) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(request, std::string(kSettingsRequest));
  EXPECT_EQ(knocked.get(), KnockResult::Answered);
  EXPECT_EQ(door->last_refused_uid(), -1);

  door.reset();
  EXPECT_FALSE(fs::exists(*path));
  EXPECT_EQ(knock(*path, kSettingsRequest), KnockResult::NoDoor);
  unsetenv("XDG_RUNTIME_DIR");
}

// Outside $XDG_RUNTIME_DIR the folder is made private.
TEST(InstanceDoor, AFolderOtherThanTheRuntimeFolderIsMadePrivate) {
  testing::TempDir tmp("door");
  unsetenv("XDG_RUNTIME_DIR");
  const fs::path folder = tmp / "cache" / "quorin";
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::all);
  std::string error;
  auto door = InstanceDoor::open(folder / "quorin-_0.sock", error);
  ASSERT_TRUE(door) << error;
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
}

// Run as root, a child that becomes another user knocks; the socket's file and
// folder are opened up for it, so that only the peer check stands in its way.
TEST(InstanceDoor, APeerOfAnotherUserIsRefused) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to knock as another user";
  testing::TempDir tmp("door");
  const fs::path folder = tmp / "open";
  fs::create_directories(folder);
  setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
  std::string error;
  auto door = InstanceDoor::open(folder / "quorin-_0.sock", error);
  ASSERT_TRUE(door) << error;
  ::chmod(tmp.path().c_str(), 0755);
  ::chmod(folder.c_str(), 0777);
  ::chmod((folder / "quorin-_0.sock").c_str(), 0666);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(90);
    const KnockResult r = knock(folder / "quorin-_0.sock", kSettingsRequest);
    ::_exit(r == KnockResult::Refused ? 0 : r == KnockResult::Answered ? 91 : 92);
  }
  std::optional<std::string> request;
  for (int i = 0; i < 300 && door->last_refused_uid() == -1; ++i) {
    request = door->take();
    if (request) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(request, std::nullopt);
  EXPECT_EQ(door->last_refused_uid(), 65534);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace quorin
