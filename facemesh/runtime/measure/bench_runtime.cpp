// Times the face models on the runtime's fast kernels, single-threaded:
//   facemesh_runtime_bench [MODEL_DIR] [RUNS]
// Prints the median, minimum and maximum milliseconds per inference of each model.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "facemesh/runtime/model.h"
#include "facemesh/runtime/measure/profile.h"

using quorin::facemesh::Model;

namespace {

double time_model(const std::string& path, int runs, bool reference) {
  auto model = Model::load_file(path);
  std::size_t n = 1;
  for (int d : model->inputs()[0].shape) n *= static_cast<std::size_t>(d);
  float* in = model->input(0);
  for (std::size_t i = 0; i < n; ++i) in[i] = static_cast<float>((i * 2654435761u) % 1000) / 1000.0f;
  for (int i = 0; i < 5; ++i) model->invoke(reference);
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    model->invoke(reference);
    const auto t1 = std::chrono::steady_clock::now();
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  if (std::getenv("QUORIN_TIMES")) {
    for (double t : ms) std::printf("%.2f ", t);
    std::printf("\n");
  }
  std::sort(ms.begin(), ms.end());
  const double median = ms[ms.size() / 2];
  std::printf("%-40s median %.3f ms  min %.3f ms  max %.3f ms  (%d runs%s)\n",
              path.substr(path.find_last_of('/') + 1).c_str(), median, ms.front(), ms.back(), runs,
              reference ? ", reference kernels" : "");
  if (std::getenv("QUORIN_PROFILE")) {
    for (const auto& p : quorin::facemesh::profile_ops(*model, runs)) {
      std::printf("  %-36s x%-4d %.3f ms\n", p.kind.c_str(), p.count, p.ms);
    }
  }
  return median;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : QUORIN_DATA_DIR;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
  const bool reference = argc > 3 && std::string(argv[3]) == "--reference";
  try {
    const double det = time_model(dir + "/face_detection_short_range.tflite", runs, reference);
    const double lm = time_model(dir + "/face_landmark_with_attention.tflite", runs, reference);
    std::printf("runtime_bench: detection_ms=%.3f landmarks_ms=%.3f\n", det, lm);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "facemesh_runtime_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
