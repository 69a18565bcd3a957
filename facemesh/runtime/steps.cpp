#include "facemesh/runtime/steps.h"

#include <algorithm>

#include "facemesh/runtime/operators.h"

namespace quorin::facemesh::rt {
namespace {

std::unique_ptr<FastKernel> fast_kernel(const Op& op, Graph& g) {
  return op.kind->fast ? op.kind->fast(op, g) : nullptr;
}

// The kernel for a group and its step's kind, or nullptr. A block without its
// kernel becomes a residual group: its convolutions leave the group.
std::unique_ptr<FastKernel> fused_kernel(Fusions& fusions, Fusion& f, Graph& g, std::string& kind) {
  const Op& main = g.ops[f.main];
  const Op* act = f.act >= 0 ? &g.ops[f.act] : nullptr;
  if (f.kind == FusionKind::ClampAfter) {
    Op merged = main;
    merged.out = act->out;
    merged.act = act->act;
    auto k = fast_kernel(merged, g);
    kind = std::string(main.kind->name) + "+RELU (" + (k ? k->engine() : "") + ")";
    return k;
  }
  if (f.kind == FusionKind::PreluAfter) {
    // Only the kernel for the first convolutions of an image applies the slopes.
    Op merged = main;
    merged.out = act->out;
    auto k = make_small_input_conv_kernel(merged, g, g.tensors[act->in[1]].data);
    kind = std::string(main.kind->name) + "+PRELU (" + (k ? k->engine() : "") + ")";
    return k;
  }
  if (f.kind == FusionKind::Block) {
    BlockOps b;
    b.dw = &g.ops[f.dw];
    b.pw = &g.ops[f.pw];
    const int s_side = 1 - f.conv_side;
    b.shortcut = f.pad >= 0 ? g.ops[f.pad].in[0] : main.in[s_side];
    b.out = g.tensors[act ? act->out : main.out].data;
    b.add_act = main.act;
    if (act && act->is(kPrelu)) {
      b.alpha = g.tensors[act->in[1]].data;
    } else if (act) {
      b.post_act = act->act;
    }
    if (auto k = make_block_kernel(b, g)) {
      kind = std::string("BLOCK") + (f.pad >= 0 ? "+PAD" : "") +
             (act ? (act->is(kPrelu) ? "+PRELU" : "+RELU") : "") + " (own)";
      return k;
    }
    // Not fusable here: the convolutions run on their own, the rest as a
    // residual pass.
    fusions.group_of[f.dw] = fusions.group_of[f.pw] = -1;
    std::erase(f.ops, f.dw);
    std::erase(f.ops, f.pw);
    f.kind = FusionKind::Residual;
  }
  ResidualParams p;
  const int a_tensor = f.pad >= 0 ? main.in[1 - f.padded_side] : main.in[0];
  const int b_tensor = f.pad >= 0 ? g.ops[f.pad].in[0] : main.in[1];
  const Tensor& y = g.tensors[main.out];
  p.a = g.tensors[a_tensor].data;
  p.b = g.tensors[b_tensor].data;
  p.out = g.tensors[act ? act->out : main.out].data;
  p.channels = static_cast<std::size_t>(y.shape.back());
  p.b_channels = static_cast<std::size_t>(g.tensors[b_tensor].shape.back());
  p.pixels = y.elements / p.channels;
  p.add_act = main.act;
  kind = f.pad >= 0 ? "PAD+ADD" : "ADD";
  if (act && act->is(kPrelu)) {
    p.alpha = g.tensors[act->in[1]].data;
    kind += "+PRELU";
  } else if (act) {
    p.post_act = act->act;
    kind += "+RELU";
  }
  return make_residual_kernel(p);
}

}  // namespace

std::vector<Step> build_steps(Graph& g, Fusions fusions) {
  std::vector<Fusion>& groups = fusions.groups;
  std::vector<int>& group_of = fusions.group_of;
  std::vector<std::unique_ptr<FastKernel>> group_kernels(groups.size());
  std::vector<std::string> group_kinds(groups.size());
  for (std::size_t i = 0; i < groups.size(); ++i) {
    group_kernels[i] = fused_kernel(fusions, groups[i], g, group_kinds[i]);
    if (!group_kernels[i]) {  // members run one by one
      for (int k : groups[i].ops) group_of[k] = -1;
    }
  }
  std::vector<Step> steps;
  for (std::size_t k = 0; k < g.ops.size(); ++k) {
    const Op& op = g.ops[k];
    const int gi = group_of[k];
    if (gi >= 0) {
      if (groups[gi].run_at == static_cast<int>(k)) {
        steps.push_back({std::move(group_kernels[gi]), static_cast<int>(k), group_kinds[gi], groups[gi].ops});
      }
      continue;
    }
    if (op.kind->output == Output::InputAlias) continue;
    Step s;
    s.op = static_cast<int>(k);
    s.kernel = fast_kernel(op, g);
    s.kind = std::string(op.kind->name) + (s.kernel ? std::string(" (") + s.kernel->engine() + ")" : "");
    s.ops = {static_cast<int>(k)};
    steps.push_back(std::move(s));
  }
  return steps;
}

void run_step(Step& s, Graph& g) {
  if (s.kernel) {
    s.kernel->run();
  } else {
    const Op& op = g.ops[static_cast<std::size_t>(s.op)];
    op.kind->reference(op, g);
  }
}

}  // namespace quorin::facemesh::rt
