#pragma once
// A bounds-checked decoder for FlexBuffers maps, the encoding of custom
// operators' options. Only what option maps hold is decoded: numbers, booleans,
// strings and vectors of numbers; anything else is kept as an opaque value.
// Every offset and length is checked; malformed input throws ModelError.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "facemesh/runtime/model_error.h"

namespace quorin::facemesh::flex {

struct Value {
  enum class Kind { Null, Int, UInt, Float, Bool, String, NumberVector, Other };
  Kind kind = Kind::Null;
  double number = 0;                 // Int, UInt, Float, Bool
  std::string text;                  // String
  std::vector<double> numbers;       // NumberVector
  bool is_number() const {
    return kind == Kind::Int || kind == Kind::UInt || kind == Kind::Float || kind == Kind::Bool;
  }
};

using Map = std::map<std::string, Value>;

// Decodes a buffer whose root is a map. `what` names the buffer in errors.
Map decode_map(std::span<const std::uint8_t> bytes, const std::string& what);

}  // namespace quorin::facemesh::flex
