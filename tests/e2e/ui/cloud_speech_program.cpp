// The program as it ships, with its cloud speech sessions pointed at a
// stand-in provider on this computer: VANTORA_E2E_SPEECH_HOST is the
// "host:port" both providers are reached at, and VANTORA_E2E_SPEECH_CA the
// PEM file of the only authority trusted there. Built with the tests only;
// the program itself has no such switch.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "app/base/heap.h"
#include "app/main/assembly.h"
#include "app/main/entry.h"
#include "app/net/websocket.h"
#include "app/transcription/services.h"

int main(int argc, char** argv) {
  using namespace vantora;
  base::keep_freed_heap();
  const char* host = std::getenv("VANTORA_E2E_SPEECH_HOST");
  const char* ca_file = std::getenv("VANTORA_E2E_SPEECH_CA");
  if (!host || !ca_file) {
    std::fprintf(stderr, "VANTORA_E2E_SPEECH_HOST and VANTORA_E2E_SPEECH_CA are needed\n");
    return 2;
  }
  std::ostringstream pem;
  pem << std::ifstream(ca_file).rdbuf();
  if (pem.str().empty()) {
    std::fprintf(stderr, "no authority in %s\n", ca_file);
    return 2;
  }
  if (!app_main::disable_implicit_vulkan_layers()) return app_main::STARTUP_FAILURE_CODE;
  app_main::install_virtual_camera_platform();
  app_main::RunOptions options;
  options.argv.assign(argv, argv + argc);
  options.start_workers = true;
  options.announce_diag_lines = true;
  options.adjust_services = [hosts = std::string(host), ca = pem.str()](state::AppState& state) {
    transcription::set_cloud_speech_endpoints(state, transcription::ProviderHosts{hosts, hosts},
                                              net::beast_ws_client(net::WsTlsOptions{ca}));
  };
  return app_main::run(options);
}
