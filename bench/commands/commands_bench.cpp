// The command layer: name lookup (must not allocate), a six-argument read
// through the whole dispatcher against reading the same object by hand with
// nlohmann, and a million random names through invoke_handler.
//
// Global new/delete are replaced to count allocations; GCC cannot see that
// the pair matches once inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/commands/dispatcher.h"

namespace {
std::atomic<uint64_t> g_allocations{0};
}

void* operator new(size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace vantora::commands::bench {

std::vector<std::string> lookup_names() {
  std::vector<std::string> names;
  for (const auto& c : command_table()) {
    names.emplace_back(c.name);
    names.push_back(std::string(c.name) + "x");  // misses of the same shape
  }
  return names;
}

void BM_DispatchLookup(benchmark::State& state) {
  const auto names = lookup_names();
  size_t i = 0, found = 0;
  uint64_t before = g_allocations.load();
  for (auto _ : state) {
    found += find_command(names[i]).has_value();
    if (++i == names.size()) i = 0;
  }
  state.counters["allocations_per_lookup"] =
      static_cast<double>(g_allocations.load() - before) / static_cast<double>(state.iterations());
  benchmark::DoNotOptimize(found);
}
BENCHMARK(BM_DispatchLookup);

void BM_HashSetLookupPeer(benchmark::State& state) {
  const auto names = lookup_names();
  std::unordered_set<std::string_view> set;
  for (const auto& c : command_table()) set.insert(c.name);
  size_t i = 0, found = 0;
  for (auto _ : state) {
    found += set.contains(names[i]);
    if (++i == names.size()) i = 0;
  }
  benchmark::DoNotOptimize(found);
}
BENCHMARK(BM_HashSetLookupPeer);

class NoTasks final : public TaskSpawner {
 public:
  void spawn(std::move_only_function<void()> task) override { task(); }
};

const char* SIX_ARGS = R"({"id":"n-1","title":"Sunday","content":"Grace and peace","displayTitle":null,"pinned":true,"order":12})";

Registry six_arg_registry(uint64_t& sink) {
  Registry r;
  r.set("notes_save",
        wrap(
            [&sink](Call&, std::optional<std::string> id, std::string title, std::string content,
                    std::optional<std::string> display, bool pinned, int64_t order) {
              sink += title.size() + content.size() + (id ? 1 : 0) + (display ? 1 : 0) + pinned +
                      static_cast<uint64_t>(order);
            },
            {"id", "title", "content", "displayTitle", "pinned", "order"}));
  return r;
}

void BM_SixArgumentRead(benchmark::State& state) {
  uint64_t sink = 0;
  NoTasks tasks;
  Dispatcher d(Services{}, tasks, six_arg_registry(sink));
  const records::Json body = *records::parse_json(SIX_ARGS);
  for (auto _ : state) {
    InvokeRequest req;
    req.command = "notes_save";
    req.body = body;
    d.invoke_handler(Invocation{std::move(req), Responder([](Answer a) { benchmark::DoNotOptimize(a); })});
  }
  benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_SixArgumentRead);

// The same six values read by hand from nlohmann's value (no error texts).
void BM_SixArgumentReadNlohmannPeer(benchmark::State& state) {
  uint64_t sink = 0;
  const records::Json body = records::Json::parse(SIX_ARGS);
  for (auto _ : state) {
    records::Json copy = body;
    std::optional<std::string> id = copy["id"].is_null() ? std::nullopt : std::optional(copy["id"].get<std::string>());
    auto title = copy.at("title").get<std::string>();
    auto content = copy.at("content").get<std::string>();
    std::optional<std::string> display;
    if (!copy["displayTitle"].is_null()) display = copy["displayTitle"].get<std::string>();
    bool pinned = copy.at("pinned").get<bool>();
    auto order = copy.at("order").get<int64_t>();
    std::string answer = records::Json(nullptr).dump();
    sink += title.size() + content.size() + (id ? 1 : 0) + (display ? 1 : 0) + pinned +
            static_cast<uint64_t>(order) + answer.size();
  }
  benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_SixArgumentReadNlohmannPeer);

// A million random byte strings as names: none may crash, every miss must
// stay unanswered.
void BM_RandomNamesMillion(benchmark::State& state) {
  NoTasks tasks;
  Dispatcher d(Services{}, tasks);
  std::mt19937_64 rng(99);
  uint64_t known = 0;
  for (auto _ : state) {
    for (int i = 0; i < 1'000'000; ++i) {
      InvokeRequest req;
      size_t len = rng() % 40;
      req.command.resize(len);
      for (auto& ch : req.command) ch = static_cast<char>(rng());
      req.body = records::Json::object();
      known += d.invoke_handler(Invocation{std::move(req), Responder([](Answer) {})});
    }
  }
  state.counters["known"] = static_cast<double>(known);
}
BENCHMARK(BM_RandomNamesMillion)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace vantora::commands::bench

BENCHMARK_MAIN();
