// Program entry: the process environment, the one-shot switches, then the
// desktop application.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "app/base/heap.h"
#include "app/main/assembly.h"
#include "app/main/entry.h"
#include "app/vcam/setup.h"

int main(int argc, char** argv) {
  using namespace vantora::app_main;
  vantora::base::keep_freed_heap();
  if (!disable_implicit_vulkan_layers()) {
    std::fprintf(stderr, "failed to set VK_LOADER_LAYERS_DISABLE to ~implicit~: %s\n",
                 std::strerror(errno));
    return STARTUP_FAILURE_CODE;
  }
  std::vector<std::string> args = arguments_as_text(argc, argv);
  // A verdict that does not go on carries the exit code, so a handled switch ends the process
  // here, before the virtual camera platform is installed and before run() is reached.
  if (auto v = check_card_test_switch(args); !v.go_on()) return *v.exit_code;
  std::error_code ec;
  std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  // The error_code overload reports failure through ec and gives back an empty path instead of
  // throwing, so the fallback must replace it before the switch below gets it.
  if (ec) tmp = "/tmp";
  install_virtual_camera_platform();
  if (auto v = check_virtual_camera_switch(args, vantora::vcam::virtual_camera_mode, tmp,
                                           unix_seconds_now(), std::cout);
      !v.go_on()) {
    return *v.exit_code;
  }
  RunOptions options;
  options.argv.assign(argv, argv + argc);
  options.start_workers = true;
  options.announce_diag_lines = true;
  return run(options);
}
