/*
 * Builds a runnable model from bytes or from a file, which is read whole and then takes the same
 * path as bytes: parsed into a checked graph, then handed to a Runtime.
 */
#include "facemesh/runtime/model.h"

#include <fstream>
#include <iterator>

#include "facemesh/runtime/loader.h"
#include "facemesh/runtime/runtime.h"

namespace quorin::facemesh {

std::unique_ptr<Model> Model::load_buffer(std::vector<std::uint8_t> bytes) {
  rt::Graph g = rt::load_graph(bytes);
  return std::make_unique<rt::Runtime>(std::move(g));
}

std::unique_ptr<Model> Model::load_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw ModelError(path + ": cannot open the model file");
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (f.bad()) throw ModelError(path + ": cannot read the model file");
  try {
    return load_buffer(std::move(bytes));
  } catch (const ModelError& e) {
    // Puts the path in front of the loader's message; other exceptions pass through unchanged.
    throw ModelError(path + ": " + e.what());
  }
}

}  // namespace quorin::facemesh
