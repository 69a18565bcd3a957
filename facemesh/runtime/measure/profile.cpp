#include "facemesh/runtime/measure/profile.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "facemesh/runtime/runtime.h"

namespace quorin::facemesh {
namespace {

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// With QUORIN_PROFILE_STEPS set: every step's median time, on stderr.
void print_steps(std::vector<rt::Step>& steps, rt::Graph& g, int runs) {
  std::vector<std::vector<double>> t(steps.size());
  for (int r = 0; r < runs; ++r) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      rt::run_step(steps[i], g);
      t[i].push_back(ms_since(t0));
    }
  }
  for (std::size_t i = 0; i < steps.size(); ++i) {
    std::sort(t[i].begin(), t[i].end());
    const rt::Tensor& y = g.tensors[g.ops[steps[i].op].out];
    std::string shape;
    for (int d : y.shape) shape += std::to_string(d) + "x";
    std::fprintf(stderr, "%4zu %-28s %-16s %.4f\n", i, steps[i].kind.c_str(), shape.c_str(),
                 t[i][t[i].size() / 2]);
  }
}

}  // namespace

std::vector<OpProfile> profile_ops(Model& model, int runs) {
  auto& runtime = dynamic_cast<rt::Runtime&>(model);
  std::vector<rt::Step>& steps = runtime.steps();
  rt::Graph& g = runtime.graph();
  if (std::getenv("QUORIN_PROFILE_STEPS")) print_steps(steps, g, runs);
  std::map<std::string, int> counts;
  for (const rt::Step& s : steps) counts[s.kind]++;
  std::map<std::string, std::vector<double>> per_run;
  for (int r = 0; r < runs; ++r) {
    std::map<std::string, double> total;
    for (rt::Step& s : steps) {
      const auto t0 = std::chrono::steady_clock::now();
      rt::run_step(s, g);
      total[s.kind] += ms_since(t0);
    }
    for (auto& [name, ms] : total) per_run[name].push_back(ms);
  }
  std::vector<OpProfile> out;
  for (auto& [name, ms] : per_run) {
    std::sort(ms.begin(), ms.end());
    out.push_back({name, counts[name], ms[ms.size() / 2]});
  }
  return out;
}

}  // namespace quorin::facemesh
