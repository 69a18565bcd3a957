// The real program with landmark model files that are missing or damaged: start-up
// ends with the error on standard error and a non-zero status, before the camera
// is opened.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "testing/process.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(StartupModels, MissingOrDamagedModelEndsStartUpBeforeTheCamera) {
  const quorin::testing::TempDir tmp("models");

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
    const quorin::testing::ProgramResult r = quorin::testing::run_program(
        {QUORIN_BINARY}, {.set = {{"HOME", (tmp / "home").string()},
                                  {"QUORIN_DATA_DIR", data.string()},
                                  {"QT_QPA_PLATFORM", "offscreen"}},
                          .unset = {"DISPLAY"}});
    ASSERT_NE(r.status, -1) << c.name;
    EXPECT_NE(r.status, 0) << c.name;
    const std::string& e = r.err;
    EXPECT_NE(e.find(".tflite"), std::string::npos) << c.name << ": " << e;
    EXPECT_EQ(e.find("VIDEOIO"), std::string::npos) << c.name << ": the camera was opened first: " << e;
  }
}

}  // namespace
