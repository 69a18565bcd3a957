// quorin-landmarks [--static] IMAGE... | VIDEO
// Runs the face-mesh engine and writes its landmarks as JSON, one frame per line:
// index, file or frame, width, height, rgbSha256 (of the RGB bytes the engine got),
// ms, and the 478 normalised [x, y, z] points or null. For debugging and bug
// reports; the format matches the landmark references used in the tests.
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "facemesh/face_mesh.h"
#include "tools/frame_input.h"
#include "text/printable.h"

namespace {

void usage(FILE* to) {
  std::fprintf(to,
               "usage: quorin-landmarks [--static] [--models DIR] IMAGE... | VIDEO\n"
               "  --static      detect the face on every frame (still-image mode)\n"
               "  --models DIR  read the face models from DIR\n");
}

void put_number(std::string& out, double v) {
  char buf[32];
  // Non-finite values cannot occur in the engine's output; keep the JSON valid anyway.
  std::snprintf(buf, sizeof buf, "%.6f", std::isfinite(v) ? v : 0.0);
  out += buf;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quorin;
  tools::report_failed_writes();
  facemesh::FaceMeshOptions opt;
  std::vector<std::string> inputs;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--static") {
      opt.static_image_mode = true;
    } else if (a == "--models") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "quorin-landmarks: --models needs a value: the folder of the face models\n");
        usage(stderr);
        return 2;
      }
      opt.model_dir = argv[++i];
    } else if (a == "-h" || a == "--help") {
      usage(stdout);
      return tools::output_status("quorin-landmarks", 0);
    } else if (a == "--") {
      for (++i; i < argc; ++i) inputs.emplace_back(argv[i]);
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "quorin-landmarks: unknown option %s\n", a.c_str());
      usage(stderr);
      return 2;
    } else {
      inputs.push_back(a);
    }
  }
  if (inputs.empty()) {
    usage(stderr);
    return 2;
  }
  try {
    if (inputs.size() > 1)
      for (const auto& p : inputs)
        if (!tools::is_image_path(p)) {
          std::fprintf(stderr, "quorin-landmarks: give several images or one video, not %s\n",
                       p.c_str());
          return 2;
        }
    tools::FrameInput input(inputs);
    auto mesh = facemesh::FaceMesh::open(opt);
    std::string out = "{\"tool\":\"quorin-landmarks\",\"options\":{\"staticImageMode\":";
    out += opt.static_image_mode ? "true" : "false";
    out += ",\"maxNumFaces\":1,\"refineLandmarks\":true,\"minDetectionConfidence\":";
    put_number(out, opt.min_detection_confidence);
    out += ",\"minTrackingConfidence\":";
    put_number(out, opt.min_tracking_confidence);
    out += "},\"frames\":[\n";
    // Nothing reaches standard output before the input has proved readable: images
    // are all decoded first (any of them may fail), a video streams from its first
    // decoded frame on (a broken video simply ends).
    const bool stream = input.is_video();
    cv::Mat rgb;
    std::string name;
    int index = 0;
    for (; input.next(rgb, name); ++index) {
      const auto t0 = std::chrono::steady_clock::now();
      const auto lm = mesh->process(tools::view_of(rgb));
      const double ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      if (index > 0) out += ",\n";
      out += "{\"index\":" + std::to_string(index) + ",";
      out += input.is_video() ? "\"frame\":" : "\"file\":";
      out += tools::json_string(name);
      out += ",\"width\":" + std::to_string(rgb.cols) + ",\"height\":" + std::to_string(rgb.rows);
      out += ",\"rgbSha256\":\"" + tools::rgb_sha256(rgb) + "\",\"ms\":";
      put_number(out, ms);
      out += ",\"landmarks\":";
      if (!lm) {
        out += "null";
      } else {
        out += "[";
        for (std::size_t i = 0; i < lm->size(); ++i) {
          const auto& p = (*lm)[i];
          out += i ? ",[" : "[";
          put_number(out, p.x);
          out += ",";
          put_number(out, p.y);
          out += ",";
          put_number(out, p.z);
          out += "]";
        }
        out += "]";
      }
      out += "}";
      if (stream) {
        // A reader that has gone away (a closed pipe) ends the run at once.
        if (std::fputs(out.c_str(), stdout) == EOF) return tools::output_status("quorin-landmarks", 1, errno);
        out.clear();
      }
    }
    if (index == 0) {
      std::fprintf(stderr, "quorin-landmarks: %s: no frame could be decoded\n", inputs[0].c_str());
      return 1;
    }
    out += "\n]}\n";
    const int err = std::fputs(out.c_str(), stdout) == EOF ? errno : 0;
    return tools::output_status("quorin-landmarks", 0, err);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quorin-landmarks: %s\n", quorin::printable(e.what()).c_str());
    return 1;
  }
}
