// vantora-invoke --app-data <folder> [--window <label>] [--virtual-time]
//                [--reasons] [script.jsonl]
// Drives the core without a display: reads JSON lines (a file, or standard
// input), prints each answer and every emitted event as a JSON line;
// --reasons prints live detection's reason lines to standard error.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "app/main/entry.h"
#include "tools/vantora_invoke/script.h"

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
