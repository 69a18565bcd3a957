// The work that quorin-bench --floor counts for the face models, against figures
// counted independently from the model files' tensor shapes (tools/model_macs.py).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "facemesh/runtime/measure/floor.h"
#include "facemesh/runtime/runtime.h"

namespace quorin::facemesh::rt {
namespace {

struct Expected {
  const char* file;
  int convs;
  long long conv_macs;
  int depthwise;
  long long depthwise_macs;
};

TEST(ComputeFloor, CountsTheFaceModelsWork) {
  const Expected cases[] = {
      {"face_landmark_with_attention.tflite", 80, 36755616, 66, 6721056},
      {"face_detection_short_range.tflite", 21, 27000832, 16, 3760128},
  };
  for (const Expected& e : cases) {
    const std::string path = std::string(QUORIN_DATA_DIR) + "/" + e.file;
    if (!std::filesystem::exists(path))
      GTEST_SKIP() << "face models not found in " QUORIN_DATA_DIR " (run scripts/fetch-assets)";
    SCOPED_TRACE(e.file);
    auto model = Model::load_file(path);
    const Graph& g = dynamic_cast<Runtime&>(*model).graph();
    const auto work = work_by_operator(g);
    ASSERT_EQ(work.size(), 2u);
    EXPECT_EQ(work[0].name, "CONV_2D");
    EXPECT_EQ(work[0].count, e.convs);
    EXPECT_EQ(work[0].macs, e.conv_macs);
    EXPECT_EQ(work[1].name, "DEPTHWISE_CONV_2D");
    EXPECT_EQ(work[1].count, e.depthwise);
    EXPECT_EQ(work[1].macs, e.depthwise_macs);
    // As the kernels compute it: never less, and whole vectors of every layer.
    long long model_macs = 0, kernel_macs = 0;
    for (const Op& op : g.ops) {
      model_macs += op_macs(op, g);
      kernel_macs += op_kernel_macs(op, g, 8);
      EXPECT_EQ(op_kernel_macs(op, g, 1), op_macs(op, g)) << op.label;
    }
    EXPECT_EQ(model_macs, e.conv_macs + e.depthwise_macs);
    EXPECT_GE(kernel_macs, model_macs);
  }
}

}  // namespace
}  // namespace quorin::facemesh::rt
