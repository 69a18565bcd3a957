#pragma once
// What every gesture machine shares: the record of a change of state, the one
// trace sink they all report to, and the tables their names come from.
//
// Every machine is written the same way: an enumeration of its states and one
// of its input events, a function that turns one frame's measures into events,
// one handler per state (or one transition table), and a report of each change
// as a `Transition` to the frame's `GestureTrace`. Time is the frames' own,
// passed in, never read from a clock inside a machine.
//
// The machines, and where each lives:
//   right eye, left eye, kiss   confirmation.h   the classic confirmation of one signal
//   scroll                      gestures.h       scroll mode, toggled by the pucker
//   eyes, mouth                 adaptive.h       the adaptive recogniser's winks and puckers
//   pause                       pause.h          hands-free pause and resume
//   dwell                       dwell.h          dwell clicking
#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

namespace quorin {

enum class MachineId { RightEye, LeftEye, Kiss, Scroll, Eyes, Mouth, Pause, Dwell };

// The names of an enumeration's values, in its order: one table per enumeration.
template <typename Enum, std::size_t N>
struct NameTable {
  std::array<std::string_view, N> names;
  constexpr std::string_view operator()(Enum e) const {
    const auto i = static_cast<std::size_t>(e);
    return i < N ? names[i] : std::string_view("?");
  }
};

// "rightEye", "leftEye", "kiss", "scroll", "eyes", "mouth", "pause", "dwell".
inline constexpr NameTable<MachineId, 8> machine_name{
    {"rightEye", "leftEye", "kiss", "scroll", "eyes", "mouth", "pause", "dwell"}};

// One change of state of one machine.
struct Transition {
  MachineId machine = MachineId::Pause;
  std::string_view from, event, to;  // names from the machine's tables
  long long frame = 0;               // the frame, as the trace's owner counts them
  bool operator==(const Transition&) const = default;
};

// What a gesture did this frame: the action dispatched, and the event that
// decided it (the machine's own name for it).
struct ActionRecord {
  MachineId machine = MachineId::Kiss;
  std::string_view action;  // a row of the action table ("pressLeft", ...)
  std::string_view reason;
  bool operator==(const ActionRecord&) const = default;
};

// The event that decided a machine's frame, whether or not its state changed.
struct Decision {
  MachineId machine = MachineId::Kiss;
  std::string_view reason;
  // A classic confirmation's count after the frame and the count that fires
  // at the frame's level (0 where no frame was counted).
  int count = 0, needed = 0;
  bool operator==(const Decision&) const = default;
};

// The one trace sink: everything the machines did in one frame, in order.
struct GestureTrace {
  long long frame = 0;  // set by whoever runs the frame; stamped on each transition
  std::vector<Transition> transitions;
  std::vector<ActionRecord> actions;
  std::vector<Decision> decisions;

  void transition(MachineId m, std::string_view from, std::string_view event, std::string_view to) {
    transitions.push_back({m, from, event, to, frame});
  }
  void action(MachineId m, std::string_view what, std::string_view reason) { actions.push_back({m, what, reason}); }
  void decided(MachineId m, std::string_view reason) { decisions.push_back({m, reason}); }
  // Whether `m` changed state this frame.
  bool moved(MachineId m) const {
    for (const Transition& t : transitions)
      if (t.machine == m) return true;
    return false;
  }
  // The reason `m` gave this frame ("" when it did not run).
  std::string_view reason(MachineId m) const {
    for (const Decision& d : decisions)
      if (d.machine == m) return d.reason;
    return {};
  }
  void clear() {
    transitions.clear();
    actions.clear();
    decisions.clear();
  }
};

}  // namespace quorin
