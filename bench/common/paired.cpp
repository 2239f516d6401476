#include "bench/common/paired.h"

#include <time.h>

#include <algorithm>
#include <cmath>

namespace vantora::bench {

PairTimes timed_pair(bool program_first, const std::function<double()>& program, const std::function<double()>& peer) {
  PairTimes t;
  if (program_first) {
    t.program_s = program();
    t.peer_s = peer();
  } else {
    t.peer_s = peer();
    t.program_s = program();
  }
  return t;
}

std::vector<PairTimes> interleaved_pairs(size_t pairs, const std::function<double()>& program,
                                         const std::function<double()>& peer) {
  std::vector<PairTimes> out;
  out.reserve(pairs);
  for (size_t k = 0; k < pairs; ++k) out.push_back(timed_pair(k % 2 == 0, program, peer));
  return out;
}

std::vector<PairTimes> pairs_each_iteration(benchmark::State& state, size_t pairs,
                                            const std::function<double()>& program,
                                            const std::function<double()>& peer) {
  std::vector<PairTimes> out;
  for (auto _ : state) out = interleaved_pairs(pairs, program, peer);
  return out;
}

Spread spread_of(std::vector<double> values) {
  Spread s;
  std::erase_if(values, [](double v) { return !std::isfinite(v); });
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  s.n = values.size();
  s.low = values.front();
  s.high = values.back();
  size_t mid = values.size() / 2;
  s.median = values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
  return s;
}

Spread time_ratios(const std::vector<PairTimes>& pairs) {
  std::vector<double> r;
  for (const auto& p : pairs)
    if (p.peer_s > 0) r.push_back(p.program_s / p.peer_s);
  return spread_of(std::move(r));
}

Spread speed_ratios(const std::vector<PairTimes>& pairs) {
  std::vector<double> r;
  for (const auto& p : pairs)
    if (p.program_s > 0) r.push_back(p.peer_s / p.program_s);
  return spread_of(std::move(r));
}

namespace {
double cpu_s(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}
}  // namespace

double process_cpu_s() { return cpu_s(CLOCK_PROCESS_CPUTIME_ID); }
double thread_cpu_s() { return cpu_s(CLOCK_THREAD_CPUTIME_ID); }

double quantile(std::vector<double> samples, double q) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  double rank = std::ceil(q * static_cast<double>(samples.size()));
  size_t i = rank < 1 ? 0 : static_cast<size_t>(rank) - 1;
  return samples[std::min(i, samples.size() - 1)];
}

void set_spread(benchmark::State& state, const std::string& name, const Spread& s) {
  state.counters[name] = s.median;
  state.counters[name + "_low"] = s.low;
  state.counters[name + "_high"] = s.high;
  state.counters[name + "_pairs"] = static_cast<double>(s.n);
}

void set_target(benchmark::State& state, std::string_view target, bool met, std::string_view note) {
  std::string label = "target " + std::string(target) + (met ? ": met" : ": NOT met");
  if (!note.empty()) label += "; " + std::string(note);
  state.SetLabel(label);
}

}  // namespace vantora::bench
