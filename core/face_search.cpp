#include "core/face_search.h"

namespace quorin {

FaceSearch::FaceSearch(double start, Timing timing)
    : timing_(timing), last_face_(start), last_time_(start), last_look_(start) {}

bool FaceSearch::look(double time) {
  last_time_ = time;
  face_ = false;
  gap_ = 0.0;
  // A clock that went back (or gives no number) leaves no reason to wait.
  const double since = time - last_look_;
  if (sparse_ && since >= 0.0 && since < timing_.interval - timing_.slack) return false;
  last_look_ = time;
  return true;
}

void FaceSearch::seen(bool face) {
  face_ = face;
  if (face) {
    gap_ = last_time_ - last_face_;
    last_face_ = last_time_;
    seen_any_ = true;
    sparse_ = false;
  } else if (!seen_any_ || last_time_ - last_face_ >= timing_.grace) {
    // The grace keeps a face that was just lost found at once when it comes
    // back; before the first face there is none to come back.
    sparse_ = true;
  }
}

double FaceSearch::seconds_without_face() const {
  if (face_) return 0.0;
  const double s = last_time_ - last_face_;
  return s > 0.0 ? s : 0.0;
}

}  // namespace quorin
