#pragma once
// How often the processing loop looks for a face. While a face is seen, and for
// a short while after it was last seen, every frame goes to the face engine.
// Once no face has been seen for `grace` seconds (and from the start until the
// first face is seen) the loop looks only about every `interval` seconds: the frames between are still read, so that none queue up
// at the camera, but neither decoded nor given to the engine. The first look
// that finds a face brings every frame back.
//
// Times are those of the loop's frame clock, in seconds, so a replay that
// drives the clock from its video's time looks at the same frames every time.

namespace quorin {

class FaceSearch {
 public:
  struct Timing {
    double grace = 2.0;     // seconds without a face before looking less often
    double interval = 0.2;  // seconds between looks after that
    // A frame this much earlier than the interval asks still counts as due, so
    // that a camera's jitter does not push a look to the frame after.
    double slack = 0.02;
  };

  // `start`: the time from which a face counts as missing until the first is seen.
  explicit FaceSearch(double start, Timing timing);
  explicit FaceSearch(double start) : FaceSearch(start, Timing{}) {}

  // Whether frames are being looked at sparingly, as the frames so far decided.
  bool sparse() const { return sparse_; }
  // Whether the frame of time `time` goes to the face engine; once per frame, in
  // the frames' order. Every frame does unless sparse().
  bool look(double time);
  // What the engine found on the frame that look() let through.
  void seen(bool face);
  // Seconds from the last frame with a face (or from the start, before any) to
  // the latest frame given to look(); 0 on a frame with a face.
  double seconds_without_face() const;
  // On a frame with a face: the seconds without one before it, from the frame
  // with a face before (or from the start, before the first); 0 on the others.
  double face_gap() const { return gap_; }

 private:
  Timing timing_;
  bool sparse_ = false;
  bool face_ = false;        // the latest frame had a face
  double gap_ = 0.0;         // face_gap()
  bool seen_any_ = false;    // a face has been seen since the start
  double last_face_;         // time of the last frame with a face, or the start
  double last_time_;         // time of the latest frame
  double last_look_;         // time of the latest frame looked at
};

}  // namespace quorin
