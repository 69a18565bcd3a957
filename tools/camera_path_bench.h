#pragma once
// quorin-bench --camera-path: the whole per-frame path of the webcam, timed stage
// by stage on the raw JPEG frames of an MJPEG AVI.
#include <string>

namespace quorin::tools {

struct CameraPathOptions {
  std::string video;      // an MJPEG AVI
  std::string model_dir;  // empty: the program's data folder
  bool paced = true;      // deliver the frames at the file's rate, as a camera does
  int repeat = 1;         // plays of the file, one after the other
  int view = 0;           // option view (the preview is drawn, no window is shown)
  bool to_rgb = false;    // option webcamToRGB
  std::string gesture_mode = "classic";  // option gestureMode
  // The camera hands out decoded frames only (OpenCV decodes each whole frame).
  bool capture_decodes = false;
};

// Runs the benchmark and prints its table and closing lines; returns the exit
// status. Throws std::runtime_error for unreadable input.
int run_camera_path(const CameraPathOptions& options);

}  // namespace quorin::tools
