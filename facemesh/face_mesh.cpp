/*
 * Finds the folder holding the two models, loads each through one helper that turns failures into
 * errors naming the file, and moves both into the pipeline returned as a FaceMesh.
 */
#include <filesystem>
#include <system_error>

#include "facemesh/pipeline.h"
#include "resources/data_dir.h"

namespace quorin::facemesh {

std::string default_model_dir() {
  const std::string dir = data_dir();
  // The fallback is relative, so it resolves against the process's working directory.
  return dir.empty() ? "share/quorin" : dir;
}

std::unique_ptr<FaceMesh> FaceMesh::open(const FaceMeshOptions& options) {
  const std::filesystem::path dir =
      options.model_dir.empty() ? default_model_dir() : options.model_dir;
  auto load = [&](const char* file) {
    const std::string path = (dir / file).string();
    // With an error code, a path that cannot be examined yields false rather than a
    // filesystem_error, so it also ends as ModelError.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
      throw ModelError("face model not found: " + path);
    try {
      return Model::load_file(path);
    } catch (const ModelError& e) {
      const std::string what = e.what();
      // Name the file unless the loader already did.
      if (what.find(path) != std::string::npos) throw;
      throw ModelError(path + ": " + what);
    }
  };
  // Loaded first, so when both files are missing the error names the detector.
  auto detector = load(kDetectorFile);
  auto landmarks = load(kLandmarkFile);
  return std::make_unique<FaceMeshPipeline>(std::move(detector), std::move(landmarks), options,
                                            (dir / kDetectorFile).string(),
                                            (dir / kLandmarkFile).string());
}

}  // namespace quorin::facemesh
