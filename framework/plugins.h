#pragma once
// The plugins the program adds: the process plugin ("exit", "restart") and the
// updater plugin (signed update packages; configuration only here).
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.h"

namespace vantora::framework {

class ProcessPlugin final : public Plugin {
 public:
  std::string name() const override { return "process"; }
  void invoke(std::string_view operation, Invocation&& inv) override;
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // with {{target}}, {{arch}}, {{current_version}}
  std::string pubkey;                  // base64 of a minisign public-key file
};

// An https address, or plain http to this computer's loopback host (a test's
// own update server); the authority is parsed, so a user name before an "@"
// cannot pass another host off as the loopback one.
bool updater_endpoint_acceptable(std::string_view url);

class UpdaterPlugin final : public Plugin {
 public:
  std::string name() const override { return "updater"; }
  // Reads "endpoints" (https addresses) and "pubkey" (152 base64 characters
  // of a 114-byte key file); refuses anything else.
  FwResult<void> initialize(AppHandle& app, const Json& config) override;
  void invoke(std::string_view operation, Invocation&& inv) override;

  const UpdaterSettings& settings() const { return settings_; }
  // An endpoint with its placeholders filled in.
  static std::string endpoint_for(std::string_view endpoint, std::string_view target,
                                  std::string_view arch, std::string_view current_version);

 private:
  UpdaterSettings settings_;
};

}  // namespace vantora::framework
