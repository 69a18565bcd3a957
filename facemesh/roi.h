#pragma once
// The face region the landmark model looks at: from a detection, or from the
// previous frame's landmarks while tracking.
#include "facemesh/detection.h"
#include "facemesh/face_mesh.h"

namespace quorin::facemesh {

// A rotated rectangle normalised to the frame: centre (xc, yc) and size (w, h)
// divided by the frame's width and height; `rotation` in radians, positive turning
// clockwise on screen (y down). It is w*W x h*H pixels.
struct NormRect {
  double xc = 0, yc = 0, w = 0, h = 0, rotation = 0;
};

// a - 2*pi*floor((a + pi) / (2*pi)), in [-pi, pi).
double normalize_radians(double a);

// The square-in-pixels region, 1.5 times the box's longer side, turned so that the
// line from (x0, y0) to (x1, y1) (normalised points) becomes horizontal.
NormRect roi_from_box(double xmin, double ymin, double xmax, double ymax, double x0,
                      double y0, double x1, double y1, int width, int height);

// From a detection in frame coordinates (box and the two eye keypoints).
NormRect roi_from_detection(const Detection& d, int width, int height);

// From projected landmarks: their bounds over all 478 points and the line from the
// outer eye corner 33 to 263.
NormRect roi_from_landmarks(const FaceLandmarks& lm, int width, int height);

}  // namespace quorin::facemesh
