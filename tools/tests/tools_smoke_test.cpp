// The landmark dump and the benchmark run on a reference still: the dump parses
// and holds a face, the benchmark ends with its summary line.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <filesystem>
#include <cstdio>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path kStill = fs::path(QUORIN_SHARED_DIR) / "testdata" / "reference" / "images" /
                        "frontal_london004_neutral.png";

// Runs a program without a shell; returns its exit status and standard output.
int run(std::vector<std::string> argv, std::string& out) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  char buf[65536];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
