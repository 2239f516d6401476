// vantora-invoke --app-data <folder> [--window <label>] [--virtual-time]
//                [--reasons] [script.jsonl]
// Drives the core without a display: reads JSON lines (a file, or standard
// input), prints each answer and every emitted event as a JSON line;
// --reasons prints live detection's reason lines to standard error. SIGTERM
// or SIGINT ends the script where it is, with the exit its end would make.
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "app/main/entry.h"
#include "tools/vantora_invoke/script.h"

namespace {

std::atomic<bool> g_stop{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void on_stop_signal(int) { g_stop.store(true); }

// SIGTERM and SIGINT end the script the orderly way, so a run stopped from
// outside still ends its listening run and writes its history. Without
// SA_RESTART a read of the next line returns at once; a second signal ends
// the process as it would have.
void stop_on_signals() {
  struct sigaction sa {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  vantora::tools::ScriptOptions options;
  std::string script;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--app-data" && i + 1 < argc) {
      options.app_data_dir = argv[++i];
    } else if (a == "--window" && i + 1 < argc) {
      options.window = argv[++i];
    } else if (a == "--virtual-time") {
      options.virtual_time = true;
    } else if (a == "--reasons") {
      options.reasons = &std::cerr;
    } else if (a == "--help" || a == "-h") {
      std::puts("usage: vantora-invoke --app-data <folder> [--window <label>] [--virtual-time] [--reasons] "
                "[script.jsonl]");
      return 0;
    } else if (script.empty() && !a.starts_with("--")) {
      script = a;
    } else {
      std::fprintf(stderr, "vantora-invoke: unexpected argument %s\n", a.c_str());
      return 2;
    }
  }
  if (options.app_data_dir.empty()) {
    std::fprintf(stderr, "vantora-invoke: --app-data <folder> is required\n");
    return 2;
  }
  options.stop = &g_stop;
  stop_on_signals();
  // The camera commands reach the user's registry stand-in, as the program's do.
  vantora::app_main::install_virtual_camera_platform();
  if (script.empty()) return vantora::tools::run_script(std::cin, std::cout, options);
  std::ifstream in(script);
  if (!in) {
    std::fprintf(stderr, "vantora-invoke: cannot read %s\n", script.c_str());
    return 2;
  }
  return vantora::tools::run_script(in, std::cout, options);
}
