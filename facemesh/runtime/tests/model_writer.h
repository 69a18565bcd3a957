/*
 * Builds small model files in memory. ModelDef collects tensors and operators by index, build()
 * turns them into a tree of FbNode objects, and FbWriter lays that tree out as bytes, filling a
 * parent's slot once its child is written and the child's position is known. flex_map stands apart
 * and produces bytes directly, in a form that fits an operator's custom_options. The indices that
 * tensor() and constant() return are positions in the tensors list, so its order must not change
 * once operators refer to it.
 */
#pragma once
// Test helper: writes small TFLite model files (flatbuffer) and FlexBuffers
// option maps, so tests can build single-operator models and damaged files.
// Objects are laid out front to back, children after their parents, which the
// encoding allows (offsets point forward; a vtable may sit before its table).
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace quorin::facemesh::testing {

struct FbNode;
using FbPtr = std::shared_ptr<FbNode>;

// kind decides which members write() reads: fields for a Table, elems for a TableVector, and
// bytes, count and nul for Bytes.
struct FbNode {
  enum class Kind { Table, TableVector, Bytes } kind = Kind::Table;
  struct Field {
    int id;
    std::vector<std::uint8_t> scalar;  // inline value, or empty for a child
    FbPtr child;
  };
  std::vector<Field> fields;
  std::vector<FbPtr> elems;
  std::vector<std::uint8_t> bytes;  // Bytes: element data
  std::uint32_t count = 0;          // Bytes: number of elements
  bool nul = false;                 // Bytes: a string (NUL after the data)

  // Copies the value's bytes, so its C++ type sets the field's width in the file: std::int8_t{1}
  // takes one byte, std::int32_t{1} four. An FbPtr argument picks the non-template overload below
  // and is stored as a child.
  template <typename T>
  FbNode& add(int id, T v) {
    std::vector<std::uint8_t> b(sizeof(T));
    std::memcpy(b.data(), &v, sizeof(T));
    fields.push_back({id, b, nullptr});
    return *this;
  }
  FbNode& add(int id, FbPtr child) {
    fields.push_back({id, {}, std::move(child)});
    return *this;
  }
};

inline FbPtr fb_table() { return std::make_shared<FbNode>(); }
inline FbPtr fb_tables(std::vector<FbPtr> elems) {
  auto n = std::make_shared<FbNode>();
  n->kind = FbNode::Kind::TableVector;
  n->elems = std::move(elems);
  return n;
}
template <typename T>
FbPtr fb_scalars(const std::vector<T>& v) {
  auto n = std::make_shared<FbNode>();
  n->kind = FbNode::Kind::Bytes;
  // count is in elements and bytes in bytes: the ints {1, 2, 2, 4} give count 4 and 16 bytes.
  n->count = static_cast<std::uint32_t>(v.size());
  n->bytes.resize(v.size() * sizeof(T));
  if (!v.empty()) std::memcpy(n->bytes.data(), v.data(), n->bytes.size());
  return n;
}
inline FbPtr fb_string(const std::string& s) {
  auto n = fb_scalars(std::vector<char>(s.begin(), s.end()));
  // The stored length leaves out the NUL, which write() appends after the data.
  n->nul = true;
  return n;
}

class FbWriter {
 public:
  std::vector<std::uint8_t> finish(const FbPtr& root) {
    // Bytes 0 to 3 are held for the root offset and 4 to 7 take the file identifier, so the first
    // object starts at 8.
    out_.assign(4, 0);
    const char id[4] = {'T', 'F', 'L', '3'};
    out_.insert(out_.end(), id, id + 4);
    const std::size_t r = write(*root);
    put32(0, static_cast<std::uint32_t>(r));
    return out_;
  }

 private:
  void align4() {
    while (out_.size() % 4) out_.push_back(0);
  }
  // Copies the host's bytes, which matches the format on little-endian machines.
  void put32(std::size_t at, std::uint32_t v) { std::memcpy(out_.data() + at, &v, 4); }
  void append32(std::uint32_t v) {
    out_.resize(out_.size() + 4);
    put32(out_.size() - 4, v);
  }
  // Appends n with its whole subtree and returns the position a parent's offset must point at.
  // Positions are kept as indices, not pointers, because out_ may reallocate while children are
  // written.
  std::size_t write(const FbNode& n) {
    align4();
    if (n.kind == FbNode::Kind::Bytes) {
      append32(n.count);
      const std::size_t at = out_.size();
      out_.insert(out_.end(), n.bytes.begin(), n.bytes.end());
      if (n.nul) out_.push_back(0);
      // at lies just past the count, and a vector is addressed by its count word, hence the step
      // back by 4.
      return at - 4;
    }
    if (n.kind == FbNode::Kind::TableVector) {
      const std::size_t at = out_.size();
      append32(static_cast<std::uint32_t>(n.elems.size()));
      const std::size_t slots = out_.size();
      out_.resize(out_.size() + 4 * n.elems.size());
      for (std::size_t i = 0; i < n.elems.size(); ++i) {
        const std::size_t c = write(*n.elems[i]);
        // An offset is relative to the slot that holds it: a child at 40 referenced from slot 24
        // stores 16.
        put32(slots + 4 * i, static_cast<std::uint32_t>(c - (slots + 4 * i)));
      }
      return at;
    }
    // Table: inline layout first, so the vtable can be written before it.
    int max_id = -1;
    std::vector<std::size_t> offs(n.fields.size());
    // The table's first 4 bytes hold the distance to its vtable, so fields start at 4.
    std::size_t size = 4;
    for (std::size_t i = 0; i < n.fields.size(); ++i) {
      max_id = std::max(max_id, n.fields[i].id);
      const std::size_t w = n.fields[i].child ? 4 : n.fields[i].scalar.size();
      // Rounds up to a multiple of the field's own width. A one-byte field at 4 leaves size at 5,
      // so a 4-byte field after it goes to 8.
      size = (size + w - 1) / w * w;
      offs[i] = size;
      size += w;
    }
    size = (size + 3) / 4 * 4;
    // Two 16-bit header words, then one slot per id up to the highest used. Ids 0 and 3 give 4 + 2
    // * 4 = 12 bytes, and the slots of ids 1 and 2 stay 0, which a reader takes as absent.
    const std::size_t vsize = 4 + 2 * static_cast<std::size_t>(max_id + 1);
    std::vector<std::uint16_t> vt(vsize / 2, 0);
    vt[0] = static_cast<std::uint16_t>(vsize);
    vt[1] = static_cast<std::uint16_t>(size);
    for (std::size_t i = 0; i < n.fields.size(); ++i) {
      vt[2 + n.fields[i].id] = static_cast<std::uint16_t>(offs[i]);
    }
    const std::size_t vpos = out_.size();
    out_.resize(out_.size() + vsize);
    std::memcpy(out_.data() + vpos, vt.data(), vsize);
    align4();
    const std::size_t tpos = out_.size();
    out_.resize(out_.size() + size, 0);
    // A reader subtracts this from the table's position to find the vtable, so a vtable in front
    // needs a positive value.
    const std::int32_t soff = static_cast<std::int32_t>(tpos - vpos);
    std::memcpy(out_.data() + tpos, &soff, 4);
    for (std::size_t i = 0; i < n.fields.size(); ++i) {
      if (!n.fields[i].child) {
        std::memcpy(out_.data() + tpos + offs[i], n.fields[i].scalar.data(),
                    n.fields[i].scalar.size());
      }
    }
    // Children are written in a second pass, after the whole table, so that their bytes follow it
    // and their positions can be patched into its slots.
    for (std::size_t i = 0; i < n.fields.size(); ++i) {
      if (n.fields[i].child) {
        const std::size_t c = write(*n.fields[i].child);
        const std::size_t slot = tpos + offs[i];
        put32(slot, static_cast<std::uint32_t>(c - slot));
      }
    }
    return tpos;
  }
  std::vector<std::uint8_t> out_;
};

// FlexBuffers map with int, float and int-vector values, all 4 bytes wide.
using FlexEntry = std::variant<int, float, std::vector<int>>;
inline std::vector<std::uint8_t> flex_map(const std::map<std::string, FlexEntry>& m) {
  std::vector<std::uint8_t> b;
  auto put = [&](std::uint32_t v) {
    std::uint8_t t[4];
    std::memcpy(t, &v, 4);
    b.insert(b.end(), t, t + 4);
  };
  // The loops over m all visit it in the map's sorted key order, which keeps key_pos, vec_pos and
  // types in step and gives readers the sorted keys they need for binary search.
  std::vector<std::size_t> key_pos, vec_pos(m.size(), 0);
  for (const auto& [k, v] : m) {
    key_pos.push_back(b.size());
    b.insert(b.end(), k.begin(), k.end());
    b.push_back(0);
  }
  std::size_t i = 0;
  for (const auto& [k, v] : m) {
    if (auto* vec = std::get_if<std::vector<int>>(&v)) {
      while (b.size() % 4) b.push_back(0);
      put(static_cast<std::uint32_t>(vec->size()));
      vec_pos[i] = b.size();
      for (int x : *vec) put(static_cast<std::uint32_t>(x));
    }
    ++i;
  }
  while (b.size() % 4) b.push_back(0);
  put(static_cast<std::uint32_t>(m.size()));
  const std::size_t keys = b.size();
  for (std::size_t k = 0; k < key_pos.size(); ++k) {
    // Offsets point backwards in this encoding: the stored value is the current position minus
    // that of the target.
    put(static_cast<std::uint32_t>(b.size() - key_pos[k]));
  }
  const std::size_t header = b.size();
  put(static_cast<std::uint32_t>(header - keys));  // keys vector, relative
  put(4);                                          // key width
  put(static_cast<std::uint32_t>(m.size()));
  const std::size_t map_pos = b.size();
  std::vector<std::uint8_t> types;
  i = 0;
  for (const auto& [k, v] : m) {
    if (auto* n = std::get_if<int>(&v)) {
      put(static_cast<std::uint32_t>(*n));
      // The upper bits of a type byte hold the value's type and the low two its width code, where
      // 2 means 4 bytes.
      types.push_back((1 << 2) | 2);
    } else if (auto* f = std::get_if<float>(&v)) {
      std::uint32_t u;
      std::memcpy(&u, f, 4);
      put(u);
      types.push_back((3 << 2) | 2);
    } else {
      put(static_cast<std::uint32_t>(b.size() - vec_pos[i]));
      types.push_back((11 << 2) | 2);
    }
    ++i;
  }
  b.insert(b.end(), types.begin(), types.end());
  const std::size_t root = b.size();
  // Readers start from the end of the buffer: last the root's byte width, before it the root's
  // type byte, and before that the offset back to the map.
  put(static_cast<std::uint32_t>(root - map_pos));
  b.push_back((9 << 2) | 2);
  b.push_back(4);
  return b;
}

// A model description, written as a TFLite file by build().
struct TensorDef {
  std::string name;
  std::vector<int> shape;
  int type = 0;                    // 0 float32, 1 float16, 2 int32
  std::vector<std::uint8_t> data;  // empty: an activation
};

struct OpDef {
  int builtin = 0;                 // 32 for a custom operator
  std::string custom;
  int version = 1;
  std::vector<int> in, out;
  std::uint8_t options_type = 0;
  FbPtr options;
  std::vector<std::uint8_t> custom_options;
};

template <typename T>
std::vector<std::uint8_t> raw_bytes(const std::vector<T>& v) {
  std::vector<std::uint8_t> b(v.size() * sizeof(T));
  if (!v.empty()) std::memcpy(b.data(), v.data(), b.size());
  return b;
}

struct ModelDef {
  std::vector<TensorDef> tensors;
  std::vector<OpDef> ops;
  std::vector<int> inputs, outputs;

  int tensor(std::string name, std::vector<int> shape) {
    tensors.push_back({std::move(name), std::move(shape), 0, {}});
    return static_cast<int>(tensors.size()) - 1;
  }
  int constant(std::string name, std::vector<int> shape, const std::vector<float>& v) {
    tensors.push_back({std::move(name), std::move(shape), 0, raw_bytes(v)});
    return static_cast<int>(tensors.size()) - 1;
  }
  int int_constant(std::string name, std::vector<int> shape, const std::vector<std::int32_t>& v) {
    tensors.push_back({std::move(name), std::move(shape), 2, raw_bytes(v)});
    return static_cast<int>(tensors.size()) - 1;
  }

  std::vector<std::uint8_t> build() const {
    std::vector<FbPtr> codes, tensor_tables, op_tables, buffers;
    std::vector<std::tuple<int, std::string, int>> code_keys;
    buffers.push_back(fb_table());  // buffer 0: empty
    for (const auto& t : tensors) {
      auto n = fb_table();
      n->add(0, fb_scalars(t.shape)).add(1, static_cast<std::int8_t>(t.type)).add(3, fb_string(t.name));
      // A tensor without data leaves field 2 out, so it reads as the default 0, the empty buffer.
      // A constant given no values therefore looks like an activation.
      if (!t.data.empty()) {
        auto b = fb_table();
        b->add(0, fb_scalars(t.data));
        buffers.push_back(b);
        n->add(2, static_cast<std::uint32_t>(buffers.size() - 1));
      }
      tensor_tables.push_back(n);
    }
    for (const auto& o : ops) {
      // Operators with equal builtin, custom name and version share a code entry. idx ends at the
      // match or at the place the new entry is about to take.
      std::size_t idx = 0;
      for (; idx < code_keys.size(); ++idx) {
        if (code_keys[idx] == std::make_tuple(o.builtin, o.custom, o.version)) break;
      }
      if (idx == code_keys.size()) {
        code_keys.emplace_back(o.builtin, o.custom, o.version);
        auto c = fb_table();
        // The one-byte field holds at most 127, so larger codes are stored there as 127 and in
        // full in field 3.
        c->add(0, static_cast<std::int8_t>(o.builtin < 127 ? o.builtin : 127))
            .add(2, static_cast<std::int32_t>(o.version))
            .add(3, static_cast<std::int32_t>(o.builtin));
        if (!o.custom.empty()) c->add(1, fb_string(o.custom));
        codes.push_back(c);
      }
      auto n = fb_table();
      n->add(0, static_cast<std::uint32_t>(idx)).add(1, fb_scalars(o.in)).add(2, fb_scalars(o.out));
      // The type and the table are written as a pair, so an options_type set without options is
      // dropped.
      if (o.options) n->add(3, o.options_type).add(4, o.options);
      if (!o.custom_options.empty()) n->add(5, fb_scalars(o.custom_options));
      op_tables.push_back(n);
    }
    auto sg = fb_table();
    sg->add(0, fb_tables(tensor_tables))
        .add(1, fb_scalars(inputs))
        .add(2, fb_scalars(outputs))
        .add(3, fb_tables(op_tables));
    auto model = fb_table();
    model->add(0, std::uint32_t{3})
        .add(1, fb_tables(codes))
        .add(2, fb_tables({sg}))
        .add(4, fb_tables(buffers));
    return FbWriter().finish(model);
  }
};

}  // namespace quorin::facemesh::testing
