// The command-line reader: the process arguments (the input split at NUL
// bytes, read as text and checked for the one-shot switches) and the
// command messages the pages send over the bridge.
#include <sstream>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/main/entry.h"
#include "framework/bridge.h"

namespace {
void check(bool holds) {
  if (!holds) std::abort();
}

bool valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    i += len;
  }
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantora;
  const std::string input(reinterpret_cast<const char*>(data), size);

  std::vector<std::string> parts{""};
  for (char c : input) {
    if (c == '\0') parts.emplace_back();
    else parts.back().push_back(c);
  }
  std::vector<char*> argv;
  for (auto& p : parts) argv.push_back(p.data());
  auto args = app_main::arguments_as_text(static_cast<int>(argv.size()), argv.data());
  check(args.size() == parts.size());
  for (const auto& a : args) check(valid_utf8(a));
  // The camera switches log into a folder that does not exist: nothing is
  // written anywhere.
  std::ostringstream report;
  auto verdict = app_main::check_virtual_camera_switch(
      args, [](bool) { return vcam::CameraModeOutcome{}; }, "/nonexistent/fuzz", 0, report);
  (void)verdict;

  auto message = framework::parse_bridge_message(input);
  if (message) {
    check(message->cmd.size() <= framework::MAX_COMMAND_NAME_BYTES);
    (void)framework::bridge_reply_text(framework::Reply{true, message->payload.dump()});
  }
  return 0;
}
