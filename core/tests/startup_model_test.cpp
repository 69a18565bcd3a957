// The real program with landmark model files that are missing or damaged: start-up
// ends with the error on standard error and a non-zero status, before the camera
// is opened.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(StartupModels, MissingOrDamagedModelEndsStartUpBeforeTheCamera) {
  std::string pattern = (fs::temp_directory_path() / "quorin-models-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path tmp = pattern;
  struct Cleanup {
    fs::path p;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(p, ec);
    }
  } cleanup{tmp};

  struct Case {
    const char* name;
    bool write_junk;
  };
  for (const Case c : {Case{"missing", false}, Case{"damaged", true}}) {
    const fs::path data = tmp / c.name;
    fs::create_directories(data);
    fs::create_directories(tmp / "home");
    if (c.write_junk) {
      for (const char* f : {"face_detection_short_range.tflite", "face_landmark_with_attention.tflite"})
        std::ofstream(data / f) << std::string(64, 'x');
    }
    // No display: the desktop steps report and go on; the model check must not.
    std::vector<std::string> env_s;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const std::string key = entry.substr(0, entry.find('='));
      if (key != "DISPLAY" && key != "HOME" && key != "QUORIN_DATA_DIR" && key != "QT_QPA_PLATFORM")
        env_s.push_back(entry);
    }
    env_s.push_back("HOME=" + (tmp / "home").string());
    env_s.push_back("QUORIN_DATA_DIR=" + data.string());
    env_s.push_back("QT_QPA_PLATFORM=offscreen");
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string binary = QUORIN_BINARY;
    char* argv[] = {binary.data(), nullptr};
    const fs::path out = tmp / "out", err = tmp / "err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << c.name;
    EXPECT_NE(WEXITSTATUS(status), 0) << c.name;
    const std::string e = slurp(err);
    EXPECT_NE(e.find(".tflite"), std::string::npos) << c.name << ": " << e;
    EXPECT_EQ(e.find("VIDEOIO"), std::string::npos) << c.name << ": the camera was opened first: " << e;
  }
}

}  // namespace
