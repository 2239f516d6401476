// The program as it ships, with its updater pointed at a stand-in update
// server on this computer: VANTORA_E2E_UPDATE_ENDPOINT is the endpoint (with
// the updater's {{target}}, {{arch}} and {{current_version}}) and
// VANTORA_E2E_UPDATE_PUBKEY the Base64 of the minisign public-key file its
// packages are signed with. Built with the tests only; the program itself
// has no such switch.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/base/heap.h"
#include "app/main/assembly.h"
#include "app/main/entry.h"

int main(int argc, char** argv) {
  using namespace vantora;
  base::keep_freed_heap();
  const char* endpoint = std::getenv("VANTORA_E2E_UPDATE_ENDPOINT");
  const char* pubkey = std::getenv("VANTORA_E2E_UPDATE_PUBKEY");
  if (!endpoint || !pubkey) {
    std::fprintf(stderr, "VANTORA_E2E_UPDATE_ENDPOINT and VANTORA_E2E_UPDATE_PUBKEY are needed\n");
    return 2;
  }
  if (!app_main::disable_implicit_vulkan_layers()) return app_main::STARTUP_FAILURE_CODE;
  app_main::install_virtual_camera_platform();
  app_main::RunOptions options;
  options.argv.assign(argv, argv + argc);
  options.start_workers = true;
  options.announce_diag_lines = true;
  options.adjust_context = [e = std::string(endpoint), k = std::string(pubkey)](framework::Context& c) {
    c.config.plugins["updater"]["endpoints"] = framework::Json::array({e});
    c.config.plugins["updater"]["pubkey"] = k;
  };
  return app_main::run(options);
}
