// The set-up hook alone: from a built application to the operator window
// created, on the headless backend with the program's services.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "app/main/assembly.h"
#include "app/main/placement.h"
#include "app/main/program_commands.h"
#include "app/main/setup.h"
#include "framework/headless/headless.h"

namespace {

using namespace vantora;

void BM_SetupApp(benchmark::State& s) {
  auto dir = std::filesystem::temp_directory_path() / ("setup-bench-" + std::to_string(getpid()));
  auto context = app_main::build_context_on_own_thread();
  for (auto _ : s) {
    s.PauseTiming();
    app_main::reset_placement_state_for_tests();
    framework::Builder b;
    app_main::add_program_state(b);
    b.setup([&dir](framework::AppHandle& app) -> framework::FwResult<void> {
      app_main::ProgramServices services(app, app_main::ProgramOptions{dir, true, false, false});
      return app_main::setup_app(app, services);
    });
    auto app = b.build(*context, std::make_unique<framework::headless::HeadlessBackend>());
    s.ResumeTiming();
    auto started = (*app)->start([](framework::AppHandle&, const framework::RunEvent&) {});
    benchmark::DoNotOptimize(started);
    s.PauseTiming();
    (void)(*app)->finish();
    app->reset();
    s.ResumeTiming();
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SetupApp)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
