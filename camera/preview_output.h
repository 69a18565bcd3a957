#pragma once
// Where a frame source presents the diagnostic preview and where it learns that
// "q" was typed into the preview window. Called on the processing thread only.
#include <opencv2/core.hpp>

namespace quorin {

class PreviewOutput {
 public:
  virtual ~PreviewOutput() = default;
  // Presents `frame` in the window titled "Quorin", made on the first call, and
  // sizes the window to width × height.
  virtual void show(const cv::Mat& frame, int width, int height) = 0;
  // Reads and clears the flag that "q" was typed into the window.
  virtual bool take_quit_key() = 0;
  // Closes the window.
  virtual void close() = 0;
};

}  // namespace quorin
