#include "tools/eval/gates.h"

namespace quorin::eval {

namespace {

// One letter per event, in the enumeration's order.
constexpr std::array<char, 17> kLetters{'-', 'S', 'N', 'B', 'L', 'W', 'G', 'V', 'H',
                                        'X', 'c', 'P', '=', 'R', 'D', 'O', 'K'};

}  // namespace

char gate_char(const GateMark& m) {
  if (m.event != Gate::Counted) return kLetters[static_cast<std::size_t>(m.event)];
  if (m.count >= 2 && m.count <= 9) return static_cast<char>('0' + m.count);
  return '+';
}

const char* gate_words(Gate g) {
  switch (g) {
    case Gate::NotRun: return "not run (no face, warm-up)";
    case Gate::ScrollMode: return "scroll mode";
    case Gate::NotFinite: return "value not finite";
    case Gate::Level0: return "level 0 (both eyes closed, rule 1)";
    case Gate::LevelLow: return "level below 3";
    case Gate::Wait: return "waitFrames";
    case Gate::Busy: return "another gesture held";
    case Gate::Value: return "value not under its threshold";
    case Gate::Head: return "head not still";
    case Gate::ValueHead: return "value not under its threshold and head not still";
    case Gate::Counted: return "counted, count not reached";
    case Gate::Fired: return "fired";
    case Gate::Held: return "held";
    case Gate::Released: return "released because the value rose";
    case Gate::Short: return "closure too short (what-if)";
    case Gate::OtherEye: return "other eye narrowed (what-if)";
    case Gate::HoldBack: return "release held back (what-if)";
  }
  return "?";
}

FrameGates frame_gates(const GestureTrace& trace, int eyes_open) {
  FrameGates g;
  g.eyesOpen = eyes_open;
  const auto bindings = gesture_bindings();
  for (std::size_t i = 0; i < bindings.size() && i < g.marks.size(); ++i) {
    const MachineId m = confirm_machine(bindings[i].signal);
    for (const Decision& d : trace.decisions) {
      if (d.machine != m) continue;
      for (std::size_t e = 0; e < kLetters.size(); ++e)
        if (confirm_event_name(static_cast<Gate>(e)) == d.reason) g.marks[i] = {static_cast<Gate>(e), d.count, d.needed};
    }
  }
  return g;
}

}  // namespace quorin::eval
