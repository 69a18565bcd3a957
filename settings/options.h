#pragma once
// The options record: one typed value per option of the option table, and the
// stored calibration read with them; read-only after start-up.
#include <string>

#include "settings/calibration.h"

namespace quorin {

struct Args {
  int view = 0;
  int plot = 0;
  int mouseDetectionMode = 1;
  bool startIsNeutral = true;
  bool enableLeftEye = true;
  bool enableRightEye = true;
  std::string leftEyeBlinkFunction = "clickLeft";
  int blinkToClick = 1;
  bool enableKiss = true;
  int mouthScroll = 0;
  int webcamid = 0;
  int webcamx = 1024;
  int webcamy = 768;
  bool webcamToRGB = false;
  int fps = 30;
  bool autoBrightness = true;
  int mouseSpeedX = 40;
  int mouseSpeedY = 40;
  int minimalMouseMoveX = 3;
  int minimalMouseMoveY = 3;
  int slowMouseMoveX = 9;
  int slowMouseMoveY = 9;
  std::string gestureMode = "adaptive";  // how the eyes and the mouth are read
  int dwellClick = 0;                   // ms the pointer rests before a click; 0 = off
  // Not an option: the user's levels stored in the settings file's section
  // [Calibration] (settings/calibration.h); empty when nothing is stored.
  Calibration calibration = {};
};

}  // namespace quorin
