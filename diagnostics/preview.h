#pragma once
// The diagnostic preview: the overlay drawn at the end of each processed frame
// (frame rate, eye values, head offsets, crosshair and, in view 2, the landmark
// groups and iris outline on a black canvas) and the window "Quorin" showing it.
//
// Drawing runs on the processing thread with OpenCV's imgproc only. The window
// is a Qt widget living on the main thread; the processing thread hands each
// finished canvas over and never waits for the window.
//
// No Qt (or Xlib) header is included here.
#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <opencv2/core.hpp>

#include "base/landmarks.h"
#include "camera/preview_output.h"
#include "settings/options.h"

namespace quorin {

// One coloured landmark group of the view-2 overlay.
struct PointGroup {
  std::string_view name;
  std::span<const int> indices;  // in drawing order
  cv::Scalar color;              // B, G, R
};

// The eleven groups, in drawing order.
extern const std::array<PointGroup, 11> point_groups;

// The iris outline: two closed 4-gons through the iris edge points (the
// centres 468 and 473 are not connected).
extern const std::array<std::pair<int, int>, 8> FACEMESH_IRISES;

// How landmarks and connections are drawn by draw_landmarks.
struct DrawingSpec {
  int thickness = 2;
  int circle_radius = 2;
  cv::Scalar color{224, 224, 224};
};

// The preview's spec, for landmarks and connections alike: thickness 1, circle
// radius 0, green.
inline const DrawingSpec drawing_spec{1, 0, cv::Scalar(0, 255, 0)};

// The landmark drawing of the face-mesh library: every landmark whose
// normalised x and y lie in [0, 1] (1 with a 1e-9 tolerance) maps to pixel
// (min(floor(x * cols), cols - 1), min(floor(y * rows), rows - 1)); each
// connection with both ends mapped is a line in `connection_spec`; then, when
// `landmark_spec` is given, every mapped landmark in index order is a circle of
// radius max(r + 1, int(1.2 r)) in (224, 224, 224) and one of radius r in its
// colour. Throws std::invalid_argument for an image without three channels or a
// connection index outside the landmark array.
void draw_landmarks(cv::Mat& image, const LandmarkArray& landmarks,
                    std::span<const std::pair<int, int>> connections,
                    const DrawingSpec* landmark_spec,
                    const DrawingSpec* connection_spec);

// A value as the text panel writes it: truncated toward zero, in decimal, with
// a minus sign when negative ("-3" for -3.7, "0" for -0.3); "inf", "-inf" or
// "nan" for a value that is not finite.
std::string panel_number(double value);

// The values the preview's panel shows: the frame rate of the loop's clock,
// the eye signals and the head's offsets.
struct PreviewPanel {
  std::optional<int> fpsReal;
  std::optional<double> leftEye, rightEye;
  double mousePointX = 0.0, mousePointY = 0.0;
};

// True when the preview step presents its canvas (view 2).
inline bool preview_presents(const Args& args) { return args.view == 2; }

// The preview step of one processed frame. Returns the canvas drawn on:
//  - view 0: nothing is drawn; returns an empty Mat;
//  - view 2: a new black webcamy x webcamx canvas (an empty Mat, nothing
//    drawn, when either size is not in 1..kMaxCanvasSide);
//  - any other view: `frame` itself, drawn on in place, or a copy of it when
//    webcamToRGB is true.
// `panel` holds the values of the frame the panel shows.
// When preview_presents(args), the caller passes the canvas to show().
cv::Mat draw_preview(const Args& args, const PreviewPanel& panel, cv::Mat& frame, const LandmarkArray& landmarks);

// Largest side of a view-2 canvas.
inline constexpr int kMaxCanvasSide = 16384;

// The preview window "Quorin", the frame source's preview output. show(),
// take_quit_key() and close() are called on the processing thread; the Qt
// widget itself is made, painted and destroyed on the thread of the Qt
// application (the main thread). Needs a QApplication while canvases are
// presented: without one, or once its event loop has ended, show() does nothing.
class PreviewWindow final : public PreviewOutput {
 public:
  PreviewWindow();
  ~PreviewWindow() override;  // closes the window (see close())
  PreviewWindow(const PreviewWindow&) = delete;
  PreviewWindow& operator=(const PreviewWindow&) = delete;

  // Presents `canvas` (8-bit, three channels, B, G, R) in the window titled
  // "Quorin", made on the first call, and sizes the window to width x height.
  // Returns at once: the canvas is handed to the main thread, which shows the
  // newest canvas handed over and drops older ones it has not shown yet. The
  // canvas's buffer is shared, not copied: the caller must not draw on it
  // afterwards (the view-2 canvas is new every frame).
  void show(const cv::Mat& canvas, int width, int height) override;

  // True once show() has been called (and close() has not since).
  bool initialized() const { return initialized_; }

  // Reads and clears the "q" flag, set when "q" is typed into the window.
  bool take_quit_key() override;

  // True once the user has asked to close the window (its close button or the
  // window manager's close): the window is gone and show() hands nothing over
  // any more, while the frames go on being tracked, until the preview is
  // turned off (close()) or asked for again (show_again()). Nothing is stored:
  // the next start shows the preview again.
  bool closed_by_user() const;
  // Any thread: the user asked for the preview again (turned it on while it
  // was on): the next show() brings the window back.
  void show_again();

  // Closes and destroys the window (on the main thread: at once when called
  // there, else asynchronously), clears initialized() and closed_by_user().
  // A later show() makes a new window.
  void close() override;

  struct Shared;  // state shared with the main thread

 private:
  std::shared_ptr<Shared> shared_;
  bool initialized_ = false;
};

}  // namespace quorin
