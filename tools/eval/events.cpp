/*
 * Turns the CSV text of labelled events into checked records and stops with an InputError at the
 * first thing wrong. The header line fixes where each known column stands, and later rows are
 * looked up through that table, so the order of columns is free. Inside read_events the current
 * line and its number are shared by the small helpers: a line must be fetched before it is split,
 * and the number then leads the error message.
 */
#include "tools/eval/events.h"

#include <array>
#include <charconv>

namespace quorin::eval {

namespace {

std::string at_line(const std::string& source, int line) {
  return source + ":" + std::to_string(line) + ": ";
}

// Spaces around the number are dropped, tabs are not. from_chars stops at the first foreign
// character, so the test of `end` refuses "12a"; a number too large for int comes back as an error
// code.
std::optional<int> frame_number(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || value < 0)
    return std::nullopt;
  return value;
}

// Values index kColumnNames and the position table, so both lists must keep the same order, with
// kColumns last as their count.
enum Column { File, First, Last, Event, Confidence, Note, kColumns };
constexpr std::array<std::string_view, kColumns> kColumnNames{
    "file", "first_frame", "last_frame", "event", "confidence", "note"};

}  // namespace

// The match is exact, upper and lower case included. An unknown word is no error: it becomes
// Other, and the caller keeps the text as written.
EventKind event_kind(std::string_view type) {
  if (type == "wink") return EventKind::Wink;
  if (type == "blink") return EventKind::Blink;
  if (type == "eyes_closed_long") return EventKind::ClosedLong;
  if (type == "eyes_narrowed") return EventKind::Narrowed;
  if (type == "pucker") return EventKind::Pucker;
  return EventKind::Other;
}

// Starts with one empty field and adds one per comma outside quotes, so "a,,b" has three fields
// and an empty line has one. A quoted field cannot run over a line break, because only one line is
// seen here.
std::vector<std::string> split_csv_line(std::string_view line) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      // The doubled quote must be tested before the single one, or "" would end the field.
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        fields.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  if (quoted) throw InputError("unterminated quote");
  return fields;
}

std::vector<LabelledEvent> read_events(std::istream& in, const std::string& source) {
  std::string text;
  int line_no = 0;
  auto next_line = [&]() -> bool {
    if (!std::getline(in, text)) return false;
    ++line_no;
    // Lines ended by CR LF keep the CR after getline, and it would otherwise stick to the last
    // field.
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return true;
  };
  auto fields_of = [&]() {
    try {
      return split_csv_line(text);
    } catch (const InputError& e) {
      throw InputError(at_line(source, line_no) + e.what());
    }
  };

  // The header names the columns.
  while (next_line() && text.empty()) {
  }
  // The loop above leaves the text empty only when the input has run out.
  if (text.empty()) throw InputError(source + ": no header line (empty file)");
  std::array<int, kColumns> position;
  // -1 marks a column the header does not name; after the checks below only confidence and note
  // can still have it.
  position.fill(-1);
  const std::vector<std::string> header = fields_of();
  for (std::size_t i = 0; i < header.size(); ++i) {
    int column = -1;
    for (int c = 0; c < kColumns; ++c)
      if (header[i] == kColumnNames[c]) column = c;
    if (column < 0)
      throw InputError(at_line(source, line_no) + "unknown column '" + header[i] +
                       "' (known: file, first_frame, last_frame, event, confidence, note)");
    if (position[column] >= 0)
      throw InputError(at_line(source, line_no) + "column '" + header[i] + "' given twice");
    position[column] = static_cast<int>(i);
  }
  for (int c : {File, First, Last, Event})
    if (position[c] < 0)
      throw InputError(at_line(source, line_no) + "missing column '" +
                       std::string(kColumnNames[c]) + "'");

  std::vector<LabelledEvent> events;
  while (next_line()) {
    // Blank lines are skipped but have been counted, so later messages name the right line.
    if (text.find_first_not_of(" \t") == std::string::npos) continue;
    const std::vector<std::string> row = fields_of();
    // Must come before field(), whose positions are taken from the header and would otherwise
    // reach past a short row.
    if (row.size() != header.size())
      throw InputError(at_line(source, line_no) + std::to_string(row.size()) + " fields, the header has " +
                       std::to_string(header.size()));
    auto field = [&](int c) { return position[c] < 0 ? std::string() : row[position[c]]; };

    LabelledEvent e;
    e.line = line_no;
    e.file = field(File);
    e.type = field(Event);
    e.kind = event_kind(e.type);
    e.confidence = field(Confidence);
    e.note = field(Note);
    if (e.file.empty()) throw InputError(at_line(source, line_no) + "empty file name");
    if (e.type.empty()) throw InputError(at_line(source, line_no) + "empty event type");
    const auto first = frame_number(field(First));
    const auto last = frame_number(field(Last));
    if (!first || !last)
      throw InputError(at_line(source, line_no) + "frames must be whole numbers >= 0, not '" +
                       field(First) + "', '" + field(Last) + "'");
    // Equal numbers are allowed and mean an event of one frame.
    if (*last < *first)
      throw InputError(at_line(source, line_no) + "last frame " + std::to_string(*last) +
                       " is before the first frame " + std::to_string(*first));
    e.first_frame = *first;
    e.last_frame = *last;
    // The side is read from the start of the note, so a file with winks needs the note column
    // although the header check lets it be absent.
    if (e.kind == EventKind::Wink) {
      if (e.note.starts_with("image-left eye"))
        e.side = Side::ImageLeft;
      else if (e.note.starts_with("image-right eye"))
        e.side = Side::ImageRight;
      else
        throw InputError(at_line(source, line_no) +
                         "a wink's note must begin with 'image-left eye' or 'image-right eye'");
    }
    events.push_back(std::move(e));
  }
  return events;
}

}  // namespace quorin::eval
