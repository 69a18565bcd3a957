// Opening the engine: where the models come from and how a missing or damaged
// model file is reported.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "facemesh/face_mesh.h"
#include "facemesh/pipeline.h"

namespace fm = quorin::facemesh;
namespace fs = std::filesystem;

namespace {

class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = (fs::temp_directory_path() / "quorin-models-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~ScratchDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The models of the build tree, found the way the program finds them.
fs::path installed(const char* file) { return fs::path(fm::default_model_dir()) / file; }

std::string open_error(const fm::FaceMeshOptions& opt) {
  try {
    fm::FaceMesh::open(opt);
  } catch (const fm::ModelError& e) {
    return e.what();
  }
  return "";
}

}  // namespace

TEST(OpenFaceMesh, FindsTheModelsBesideTheProgram) {
  ASSERT_TRUE(fs::exists(installed(fm::kDetectorFile)))
      << "no models at " << fm::default_model_dir() << " (run scripts/fetch-assets)";
  auto mesh = fm::FaceMesh::open({});
  ASSERT_TRUE(mesh);
  // A flat grey frame has no face.
  std::vector<std::uint8_t> grey(320 * 240 * 3, 128);
  EXPECT_FALSE(mesh->process({grey.data(), 320, 240, 320 * 3}));
  mesh->close();
}

TEST(OpenFaceMesh, MissingOrDamagedModelsNameTheFile) {
  ScratchDir dir;
  fm::FaceMeshOptions opt;
  opt.model_dir = dir.path().string();
  // Nothing there: the detector is named first.
  std::string err = open_error(opt);
  EXPECT_NE(err.find((dir.path() / fm::kDetectorFile).string()), std::string::npos) << err;

  // A good detector but a truncated landmark model.
  fs::copy_file(installed(fm::kDetectorFile), dir.path() / fm::kDetectorFile);
  {
    std::ifstream in(installed(fm::kLandmarkFile), std::ios::binary);
    std::vector<char> bytes(4096);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::ofstream(dir.path() / fm::kLandmarkFile, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  err = open_error(opt);
  EXPECT_NE(err.find((dir.path() / fm::kLandmarkFile).string()), std::string::npos) << err;

  // The two models swapped: each is a valid model, but not the expected one.
  fs::remove(dir.path() / fm::kLandmarkFile);
  fs::copy_file(installed(fm::kDetectorFile), dir.path() / fm::kLandmarkFile);
  err = open_error(opt);
  EXPECT_NE(err.find(fm::kLandmarkFile), std::string::npos) << err;
}

TEST(OpenFaceMesh, EnvironmentOverridesTheDataFolder) {
  ScratchDir dir;
  const char* old = getenv("QUORIN_DATA_DIR");
  const std::string saved = old ? old : "";
  setenv("QUORIN_DATA_DIR", dir.path().c_str(), 1);
  const std::string err = open_error({});
  if (old)
    setenv("QUORIN_DATA_DIR", saved.c_str(), 1);
  else
    unsetenv("QUORIN_DATA_DIR");
  EXPECT_NE(err.find(dir.path().string()), std::string::npos) << err;
}
