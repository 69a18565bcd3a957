#pragma once
// Labelled events of an events file: one row per event in a video, with the
// frames it spans, what it is, how sure the labeller was and a free note.
//
//   file,first_frame,last_frame,event,confidence,note
//   videos/clip.mp4,203,225,wink,high,"image-right eye closed ..."
//
// Frames are 0-based and inclusive, counted in decoding order. Fields may be
// quoted ("..." with "" for a quote). The columns may come in any order;
// confidence and note may be left out; any other column is an error.
#include <istream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quorin::eval {

// A problem with the input (events file, root folder, videos): the program
// reports it and ends with status 2.
class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the gesture engine should make of an event.
enum class EventKind {
  Wink,        // "wink": holds the button of the closed eye
  Blink,       // "blink": nothing
  ClosedLong,  // "eyes_closed_long": nothing
  Narrowed,    // "eyes_narrowed": nothing
  Pucker,      // "pucker": toggles scroll mode
  Other,       // every other event type: nothing
};

EventKind event_kind(std::string_view type);

// The side of the stored (not mirrored) picture on which the winking eye is.
enum class Side { ImageLeft, ImageRight };

struct LabelledEvent {
  std::string file;  // as written: relative to the root folder
  int first_frame = 0;
  int last_frame = 0;
  std::string type;  // the event column as written
  EventKind kind = EventKind::Other;
  std::optional<Side> side;  // winks: from the note, "image-left eye ..." or "image-right eye ..."
  std::string confidence;
  std::string note;
  int line = 0;  // line of the events file, for messages

  int length() const { return last_frame - first_frame + 1; }
};

// Reads an events file. `source` names it in error messages. Throws InputError
// for a missing or unknown column, a row with the wrong number of fields, a frame
// that is not a whole number >= 0, a last frame before the first, and a wink
// whose note does not say which eye.
std::vector<LabelledEvent> read_events(std::istream& in, const std::string& source);

// The fields of one CSV record (quotes removed). Throws InputError for an
// unterminated quote.
std::vector<std::string> split_csv_line(std::string_view line);

}  // namespace quorin::eval
