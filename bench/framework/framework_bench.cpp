// Command round trip and a 100 KB scheme answer through real WebKitGTK web
// views, each against the headless backend in the same run. The page times
// its own calls (median of many), so the figures are what a page sees.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "app/context/context.h"
#include "framework/gtk/gtk_backend.h"
#include "framework/headless/headless.h"
#include "tests/e2e/framework/child.h"

namespace {

using namespace vantora::framework;

// The page divides this by ten to get its number of batches (1000 calls make 100), so keep it a
// multiple of ten.
constexpr int CALLS = 1000;
constexpr int FETCHES = 200;
const std::string BODY_100K(100 * 1024, 'x');

// CALLS and FETCHES are placeholders that are filled in when the page is served. Each stands in
// the text once in capitals, and only the first occurrence is replaced, so a second use would
// reach the script as an undefined name. The first twenty pings are not timed; they let the bridge
// warm up.
const char* PAGE = R"HTML(<!doctype html><html><body><script>
const core = window.__VANTORA__;
const median = (xs) => { xs.sort((a, b) => a - b); return xs[Math.floor(xs.length / 2)]; };
(async () => {
  for (let i = 0; i < 20; i++) await core.invoke("ping");
  // The page clock is coarse (about 1 ms), so calls are timed in batches of
  // ten and the median batch gives the per-call figure.
  const calls = [];
  for (let i = 0; i < CALLS / 10; i++) {
    const t = performance.now();
    for (let k = 0; k < 10; k++) await core.invoke("ping");
    calls.push((performance.now() - t) / 10);
  }
  const fetches = [];
  for (let i = 0; i < FETCHES; i++) {
    const t = performance.now();
    const r = await fetch("capframe://localhost/100k");
    await r.arrayBuffer();
    fetches.push(performance.now() - t);
  }
  await core.invoke("result", {call_ms: median(calls), fetch_ms: median(fetches)});
})();
</script></body></html>)HTML";

class PageAssets final : public AssetProvider {
 public:
  // The page is built anew from the template at each lookup, and any other key has no asset.
  std::optional<Bytes> lookup_asset(std::string_view key) const override {
    if (key != "/index.html") return std::nullopt;
    std::string page = PAGE;
    page.replace(page.find("CALLS"), 5, std::to_string(CALLS));
    page.replace(page.find("FETCHES"), 7, std::to_string(FETCHES));
    return Bytes(page.begin(), page.end());
  }
  void iterate(const std::function<void(std::string_view, std::span<const uint8_t>)>&) const override {}
  std::vector<std::string> digests_for_page(std::string_view) const override { return {}; }
};

void answer_100k(const SchemeRequest&, const std::string&, SchemeResponder r) {
  r.respond(SchemeResponse::text(200, BODY_100K, "application/octet-stream"));
}

// A call with another name is declined before its responder is touched. The answer is JSON text,
// hence the quotes inside the string.
bool ping(Invocation&& inv) {
  if (inv.name != "ping") return false;
  inv.responder.resolve("\"pong\"");
  return true;
}

struct WebKitFigures {
  double call_ms = 0;
  double fetch_ms = 0;
  bool ok = false;
};

// The web view run happens once, on the first call, and both benchmarks read the same stored
// figures. Any early return leaves ok false, which the callers turn into a skipped benchmark.
const WebKitFigures& webkit_figures() {
  static WebKitFigures figures = [] {
    WebKitFigures f;
    static auto x = vantora::e2e::XDisplay::start();
    if (!x) return f;
    // This must come before the backend is made, because GTK takes its display from the
    // environment when it opens it.
    setenv("DISPLAY", x->name().c_str(), 1);
    auto backend = gtk::make_gtk_backend();
    if (!backend) return f;
    Builder b;
    // The handler writes into f by reference; that holds because run() is called further down in
    // the same function, while f is still alive.
    b.invoke_handler([&f](Invocation&& inv) {
      // The page sends "result" once, after its last fetch. It is answered first and then ends the
      // application, which lets run() return with the figures filled in.
      if (inv.name == "result") {
        const Json& j = std::get<Json>(inv.payload);
        f.call_ms = j.value("call_ms", 0.0);
        f.fetch_ms = j.value("fetch_ms", 0.0);
        f.ok = true;
        inv.responder.resolve("null");
        inv.app->exit(0);
        return true;
      }
      return ping(std::move(inv));
    });
    b.register_uri_scheme("capframe", answer_100k);
    b.setup([](AppHandle& app) -> FwResult<void> {
      WindowConfig w;
      w.label = "main";
      return app.create_window(w);
    });
    auto app = b.build(vantora::context::generate_context(std::make_shared<PageAssets>()),
                       std::move(*backend));
    if (app) (void)(*app)->run({});
    return f;
  }();
  return figures;
}

// The same page, ping handler and scheme answer as the web view run, so the two sides differ in
// the backend.
struct HeadlessRig {
  std::unique_ptr<App> app;
  headless::HeadlessBackend* hb = nullptr;
  HeadlessRig() {
    auto backend = std::make_unique<headless::HeadlessBackend>();
    // The plain pointer is taken before ownership moves into the build; use it only while app
    // lives.
    hb = backend.get();
    Builder b;
    b.invoke_handler(ping);
    b.register_uri_scheme("capframe", answer_100k);
    app = std::move(*b.build(vantora::context::generate_context(std::make_shared<PageAssets>()),
                             std::move(backend)));
    (void)app->start({});
    WindowConfig w;
    w.label = "main";
    (void)app->handle().create_window(w);
    hb->pump();
  }
};

// Times each call by itself and takes the element at n / 2 after sorting, the same choice the page
// makes: for 1000 calls that is index 500, the upper of the middle two. It needs n of at least 1.
template <class F>
double median_ms(int n, F&& once) {
  std::vector<double> xs;
  for (int i = 0; i < n; ++i) {
    auto t = std::chrono::steady_clock::now();
    once();
    xs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count());
  }
  std::sort(xs.begin(), xs.end());
  return xs[xs.size() / 2];
}

// One iteration already holds all the calls, so the benchmark is fixed at one. The web view run
// starts after the loop and so stays out of the time Google Benchmark reports; the counters carry
// the comparison.
void BM_BridgeRoundTrip(benchmark::State& state) {
  HeadlessRig rig;
  double headless = 0;
  for (auto _ : state) {
    headless = median_ms(CALLS, [&] { benchmark::DoNotOptimize(rig.hb->call("main", "ping")); });
  }
  const auto& w = webkit_figures();
  if (!w.ok) return state.SkipWithError("no WebKit figures (X server or web view failed)");
  state.counters["webkit_median_us"] = w.call_ms * 1000;
  state.counters["headless_median_us"] = headless * 1000;
  // The floor of 1e-6 ms keeps the division defined if the headless median comes out as zero.
  state.counters["ratio"] = w.call_ms / std::max(headless, 1e-6);
}
BENCHMARK(BM_BridgeRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);

// Built like the round trip benchmark, with whole 100 KB answers in place of pings; the web view
// is not run again if its figures are already there.
void BM_Scheme100KB(benchmark::State& state) {
  HeadlessRig rig;
  double headless = 0;
  for (auto _ : state) {
    headless = median_ms(FETCHES, [&] {
      benchmark::DoNotOptimize(rig.hb->request("main", "capframe://localhost/100k"));
    });
  }
  const auto& w = webkit_figures();
  if (!w.ok) return state.SkipWithError("no WebKit figures (X server or web view failed)");
  state.counters["webkit_median_us"] = w.fetch_ms * 1000;
  state.counters["headless_median_us"] = headless * 1000;
  state.counters["ratio"] = w.fetch_ms / std::max(headless, 1e-6);
}
BENCHMARK(BM_Scheme100KB)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
