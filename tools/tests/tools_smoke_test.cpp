// The landmark dump and the benchmark run on a reference still: the dump parses
// and holds a face, the benchmark ends with its summary line. Inputs that they
// and the replay cannot use are errors that name their cause.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <filesystem>
#include <cstdio>
#include <string>
#include <vector>

#include "testing/process.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;

namespace {

const fs::path kStill = fs::path(QUORIN_SHARED_DIR) / "testdata" / "reference" / "images" /
                        "frontal_london004_neutral.png";

// Runs a program; returns its exit status and standard output.
int run(const std::vector<std::string>& argv, std::string& out) {
  const quorin::testing::ProgramResult r = quorin::testing::run_program(argv);
  out += r.out;
  return r.status;
}

class FaceTools : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kStill)) GTEST_SKIP() << "shared test data not found: " << kStill;
  }
};

}  // namespace

TEST_F(FaceTools, LandmarksDumpIsValidJsonWithAFace) {
  std::string out;
  ASSERT_EQ(run({QUORIN_LANDMARKS_TOOL, "--static", kStill.string()}, out), 0) << out;
  QJsonParseError err;
  const auto doc = QJsonDocument::fromJson(QByteArray::fromStdString(out), &err);
  ASSERT_EQ(err.error, QJsonParseError::NoError) << err.errorString().toStdString();
  const QJsonArray frames = doc.object()["frames"].toArray();
  ASSERT_EQ(frames.size(), 1);
  const QJsonObject f = frames[0].toObject();
  EXPECT_EQ(f["width"].toInt(), 800);
  EXPECT_EQ(f["height"].toInt(), 800);
  EXPECT_EQ(f["rgbSha256"].toString().size(), 64);
  const QJsonArray lm = f["landmarks"].toArray();
  ASSERT_EQ(lm.size(), 478);
  // The nose tip lies well inside the picture.
  EXPECT_GT(lm[1].toArray()[0].toDouble(), 0.3);
  EXPECT_LT(lm[1].toArray()[0].toDouble(), 0.7);
}

TEST_F(FaceTools, LandmarksRejectsBadArguments) {
  std::string out;
  EXPECT_NE(run({QUORIN_LANDMARKS_TOOL}, out), 0);
  EXPECT_NE(run({QUORIN_LANDMARKS_TOOL, "/nonexistent/face.png"}, out), 0);
}

TEST_F(FaceTools, BenchEndsWithItsSummaryLine) {
  std::string out;
  ASSERT_EQ(run({QUORIN_BENCH_TOOL, "--runs", "3", kStill.string()}, out), 0) << out;
  // Exactly one summary line, the last one, with three numbers.
  ASSERT_FALSE(out.empty());
  ASSERT_EQ(out.back(), '\n');
  const std::size_t start = out.rfind('\n', out.size() - 2) + 1;
  const std::string last = out.substr(start);
  double d = -1, l = -1, f = -1;
  char end = 0;
  ASSERT_EQ(std::sscanf(last.c_str(), "bench: detection_ms=%lf landmarks_ms=%lf frame_ms=%lf%c", &d,
                        &l, &f, &end),
            4)
      << out;
  EXPECT_EQ(end, '\n');
  EXPECT_GT(d, 0);
  EXPECT_GT(l, 0);
  EXPECT_GT(f, 0);
  EXPECT_EQ(out.find("bench:"), start) << "the summary line appears more than once";
}

// The camera-path benchmark on an MJPEG recording with every 5th frame damaged:
// it ends cleanly (in the sanitizer build: with no report) and tells how many
// frames were dropped and how many were left out for damaged data.
TEST_F(FaceTools, CameraPathBenchRunsCleanlyOnDamagedFrames) {
  const fs::path video = fs::path(QUORIN_SHARED_DIR) / "testdata" / "videos" / "grid_bbaf2n_mjpg.avi";
  if (!fs::exists(video)) GTEST_SKIP() << "shared test data not found: " << video;
  const quorin::testing::ProgramResult r = quorin::testing::run_program(
      {QUORIN_BENCH_TOOL, "--camera-path", video.string(), "--unpaced", "--damage", "5"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;
  // 75 frames, 15 damaged, the six kinds of damage in turn: the four that leave
  // no readable frame of the camera's size (a huge size, a flipped bit in the
  // size, garbage, an empty buffer) are dropped, the cut-off frames and those
  // with a flipped bit in their scan data are handed out, and left out where the
  // damage is found.
  long long dropped = -1, damaged = -1;
  const std::size_t at = r.out.find("damaged frames: ");
  ASSERT_NE(at, std::string::npos) << r.out;
  ASSERT_EQ(std::sscanf(r.out.c_str() + at, "damaged frames: %lld dropped, %lld with", &dropped, &damaged), 2);
  EXPECT_EQ(dropped, 9);
  EXPECT_LE(damaged, 6);
  EXPECT_NE(r.out.find("\ncamera_path: decode_ms="), std::string::npos) << r.out;

  // Every third frame damaged: the empty scene is made from frames among them
  // (one claims 65500 x 65500), and only from those that decode cleanly.
  const quorin::testing::ProgramResult third = quorin::testing::run_program(
      {QUORIN_BENCH_TOOL, "--camera-path", video.string(), "--unpaced", "--damage", "3", "--absent", "1"});
  ASSERT_EQ(third.status, 0) << third.out << third.err;
  EXPECT_NE(third.out.find("\ncamera_path: decode_ms="), std::string::npos) << third.out;
}

namespace {

using quorin::testing::ProgramResult;
using quorin::testing::run_program;

void write_file(const fs::path& p, const std::string& bytes) {
  FILE* f = std::fopen(p.c_str(), "wb");
  ASSERT_NE(f, nullptr) << p;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

class ToolInputs : public FaceTools {
 protected:
  quorin::testing::TempDir tmp_{"tools"};
  const fs::path dir_ = tmp_.path();
};

}  // namespace

// Inputs the tools cannot use: each is an error that names its cause, with
// nothing on standard output.
TEST_F(ToolInputs, BadInputsAreErrorsThatNameTheirCause) {
  const fs::path junk_image = dir_ / "junk.png", junk_video = dir_ / "junk.mp4",
                 cut_video = dir_ / "cut.mp4", tiny = dir_ / "tiny.ppm", folder = dir_ / "folder.png",
                 empty_video = dir_ / "empty.mp4";
  write_file(junk_image, "this is no picture");
  write_file(junk_video, std::string(4096, 'x'));
  write_file(empty_video, "");
  fs::create_directory(folder);
  write_file(tiny, std::string("P6\n1 1\n255\n") + std::string(3, '\0'));  // one black pixel
  const fs::path video = fs::path(QUORIN_SHARED_DIR) / "testdata" / "videos" / "grid_bbaf2n.mp4";
  if (fs::exists(video)) {
    std::string head(2048, '\0');
    FILE* f = std::fopen(video.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    head.resize(std::fread(head.data(), 1, head.size(), f));
    std::fclose(f);
    write_file(cut_video, head);
  }

  struct Case {
    std::vector<std::string> argv;
    int status;
    std::string said;  // part of standard error
  };
  const std::string L = QUORIN_LANDMARKS_TOOL, B = QUORIN_BENCH_TOOL, R = QUORIN_REPLAY_TOOL;
  std::vector<Case> cases = {
      {{L, "/nonexistent/face.png"}, 1, "/nonexistent/face.png: No such file or directory"},
      {{L, folder.string()}, 1, folder.string() + ": is a folder, not a file"},
      {{L, dir_.string()}, 1, dir_.string() + ": is a folder, not a file"},
      {{L, kStill.string(), "--models"}, 2, "--models needs a value"},
      {{L, junk_image.string()}, 1, junk_image.string() + ": not an image that can be decoded"},
      {{L, kStill.string(), junk_image.string()}, 1, junk_image.string() + ": not an image that can be decoded"},
      {{L, junk_video.string()}, 1, junk_video.string() + ": "},
      {{B, "/nonexistent/face.png"}, 1, "/nonexistent/face.png: No such file or directory"},
      {{B, dir_.string()}, 1, dir_.string() + ": is a folder, not a file"},
      {{B, "--runs"}, 2, "--runs needs a whole number"},
      {{B, kStill.string(), "--models"}, 2, "--models needs a value"},
      {{B, junk_image.string()}, 1, junk_image.string() + ": not an image that can be decoded"},
      {{B, tiny.string()}, 1, "no face found in the first 1 frame(s) of " + tiny.string()},
      {{R, "/nonexistent/face.mp4", "--dry-run"}, 1, "/nonexistent/face.mp4: No such file or directory"},
      {{R, dir_.string(), "--dry-run"}, 1, dir_.string() + ": is a folder, not a file"},
      {{R, junk_video.string(), "--dry-run"}, 1, junk_video.string() + ": not a video that can be decoded"},
      {{R, empty_video.string(), "--dry-run"}, 1, empty_video.string() + ": not a video that can be decoded"},
      {{R, "--dry-run"}, 2, "usage: quorin-replay"},
  };
  if (fs::exists(cut_video)) {
    cases.push_back({{L, cut_video.string()}, 1, cut_video.string() + ": "});
    cases.push_back({{B, cut_video.string()}, 1, cut_video.string() + ": "});
    // It opens, but its frames are cut off: checked before the display is used.
    for (const char* mode : {"--dry-run", "--realtime"})
      cases.push_back({{R, cut_video.string(), mode}, 1, cut_video.string() + ": no frame could be decoded"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.argv));
    const ProgramResult r = run_program(c.argv);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// A file the user may not read (as a user other than root, for whom every file
// is readable).
TEST_F(ToolInputs, UnreadableFileSaysPermissionDenied) {
  const fs::path locked = dir_ / "locked.png";
  fs::copy_file(kStill, locked);
  fs::permissions(locked, fs::perms::none);
  const bool as_nobody = geteuid() == 0;
  if (as_nobody) fs::permissions(dir_, fs::perms::all);  // let nobody reach the file
  for (const std::string tool : {QUORIN_LANDMARKS_TOOL, QUORIN_BENCH_TOOL, QUORIN_REPLAY_TOOL}) {
    const std::vector<std::string> argv{tool, locked.string()};
    const ProgramResult r = run_program(as_nobody ? quorin::testing::as_user(65534, argv) : argv);
    EXPECT_EQ(r.status, 1) << tool << ": " << r.err;
    EXPECT_NE(r.err.find(locked.string() + ": Permission denied"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// Output that cannot be written (a full disk, a reader that went away) is a
// failure, never status 0.
TEST_F(ToolInputs, FailedWritesOfStandardOutputFail) {
  for (const std::string tool : {QUORIN_LANDMARKS_TOOL, QUORIN_BENCH_TOOL, QUORIN_REPLAY_TOOL}) {
    SCOPED_TRACE(tool);
    ProgramResult r = run_program({tool, "--help"}, {}, {.file = "/dev/full"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot write standard output: No space left on device"), std::string::npos) << r.err;
  }
  ProgramResult r = run_program({QUORIN_LANDMARKS_TOOL, "--static", kStill.string()}, {}, {.file = "/dev/full"});
  EXPECT_EQ(r.status, 1) << r.err;
  r = run_program({QUORIN_LANDMARKS_TOOL, "--static", kStill.string()}, {}, {.closed_pipe = true});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("cannot write standard output: Broken pipe"), std::string::npos) << r.err;

  // The replay stops at the first frame whose lines cannot be written.
  const fs::path video = fs::path(QUORIN_SHARED_DIR) / "testdata" / "videos" / "grid_bbaf2n.mp4";
  if (!fs::exists(video)) GTEST_SKIP() << "shared test data not found: " << video;
  const std::vector<std::string> replay = {QUORIN_REPLAY_TOOL, video.string(), "--dry-run", "--trace"};
  r = run_program(replay, {}, {.file = "/dev/full"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("quorin-replay: cannot write standard output: No space left on device"), std::string::npos)
      << r.err;
  r = run_program(replay, {}, {.closed_pipe = true});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("quorin-replay: cannot write standard output: Broken pipe"), std::string::npos) << r.err;
}
