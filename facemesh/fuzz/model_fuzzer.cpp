// libFuzzer target: loads arbitrary bytes as a face model and, when they load,
// runs one inference on zero input, so crafted shapes reach the kernels too.
// Every failure must be a ModelError; anything else (a crash, a sanitizer
// report, another exception) is a finding.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "facemesh/runtime/model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quorin::facemesh::Model;
  using quorin::facemesh::ModelError;
  std::unique_ptr<Model> model;
  try {
    model = Model::load_buffer(std::vector<std::uint8_t>(data, data + size));
  } catch (const ModelError&) {
    return 0;
  }
  for (std::size_t i = 0; i < model->inputs().size(); ++i) {
    std::size_t n = 1;
    for (int d : model->inputs()[i].shape) n *= static_cast<std::size_t>(d);
    std::memset(model->input(i), 0, n * sizeof(float));
  }
  model->invoke(false);
  return 0;
}
