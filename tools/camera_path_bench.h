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
  // Every n-th frame is replaced by a damaged copy, the kinds of damage in turn
  // (0: none).
  int damage_every = 0;
  // Seconds of an empty scene before each play of the file (0: none). The
  // empty scene is the file's own frames cut into tiles, shuffled and turned
  // upside down: the same sort of picture for the decoder, without a face. Each
  // play's empty stretch is one frame longer than the one before, so that the
  // face enters at every point of the loop's search rhythm in turn.
  double absent = 4.0;
  // Seconds between looks for a face once none has been seen for a while; 0
  // keeps the loop's own.
  double search_every = 0.0;
};

// quorin-bench --damaged-frames: whether the face engine should use frames with
// damaged scan data. Every n-th frame of an MJPEG AVI gets its scan data cut off
// or a bit flipped; the landmarks on those frames and on the frames after them,
// with the damaged frames used and left out, are compared with the landmarks on
// the intact recording.
struct DamageStudyOptions {
  std::string video;      // an MJPEG AVI
  std::string model_dir;  // empty: the program's data folder
  int every = 10;
};
int run_damage_study(const DamageStudyOptions& options);

// Runs the benchmark and prints its table and closing lines; returns the exit
// status. Throws std::runtime_error for unreadable input.
int run_camera_path(const CameraPathOptions& options);

}  // namespace quorin::tools
