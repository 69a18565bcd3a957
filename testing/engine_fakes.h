#pragma once
// A stand-in for the face landmark engine, shared by the processing-loop and
// brightness tests.
#include <functional>
#include <optional>
#include <utility>

#include "facemesh/face_mesh.h"

namespace quorin::testing {

// A face engine that answers from a function of the frame it is given.
class ScriptedFaceMesh : public facemesh::FaceMesh {
 public:
  using Script = std::function<std::optional<facemesh::FaceLandmarks>(const facemesh::ImageView&)>;
  explicit ScriptedFaceMesh(Script script, int* closes = nullptr)
      : script_(std::move(script)), closes_(closes) {}
  std::optional<facemesh::FaceLandmarks> process(const facemesh::ImageView& frame) override {
    ++calls;
    return script_(frame);
  }
  bool tracking() const override { return tracks; }
  void close() override {
    if (closes_) ++*closes_;
  }
  int calls = 0;
  bool tracks = true;  // what tracking() says

 private:
  Script script_;
  int* closes_;
};

// 478 landmarks all at (x, y, 0).
inline facemesh::FaceLandmarks uniform_face(float x = 0.5f, float y = 0.5f) {
  facemesh::FaceLandmarks face;
  for (auto& p : face) p = {x, y, 0.0f};
  return face;
}

}  // namespace quorin::testing
