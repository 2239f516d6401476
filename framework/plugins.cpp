#include "framework/plugins.h"

#include <cstdint>

#include "app/base/base64.h"

namespace vantora::framework {

void ProcessPlugin::invoke(std::string_view operation, Invocation&& inv) {
  if (operation == "exit") {
    int code = 0;
    if (const Json* j = inv.json(); j && j->is_object() && j->contains("code")) {
      const Json& c = (*j)["code"];
      if (!c.is_number_integer() || c.get<int64_t>() < INT32_MIN || c.get<int64_t>() > INT32_MAX) {
        inv.responder.reject_text("invalid args `code` for command `exit`: expected i32");
        return;
      }
      code = static_cast<int>(c.get<int64_t>());
    }
    inv.responder.resolve("null");
    inv.app->exit(code);
  } else if (operation == "restart") {
    inv.responder.resolve("null");
    inv.app->restart();
  } else {
    inv.responder.reject_text("operation " + std::string(operation) + " of process is not available");
  }
}

FwResult<void> UpdaterPlugin::initialize(AppHandle&, const Json& config) {
  if (!config.is_object()) return fw_fail("the updater has no settings");
  for (auto& [key, _] : config.items()) {
    if (key != "endpoints" && key != "pubkey") return fw_fail("unknown updater setting " + key);
  }
  auto eps = config.find("endpoints");
  if (eps == config.end() || !eps->is_array() || eps->empty()) {
    return fw_fail("the updater needs at least one endpoint");
  }
  UpdaterSettings s;
  for (const auto& e : *eps) {
    if (!e.is_string() || !e.get<std::string>().starts_with("https://")) {
      return fw_fail("updater endpoints must be https addresses");
    }
    s.endpoints.push_back(e.get<std::string>());
  }
  auto key = config.find("pubkey");
  if (key == config.end() || !key->is_string()) return fw_fail("the updater needs a public key");
  s.pubkey = key->get<std::string>();
  auto file = base::base64_decode(s.pubkey);
  if (!file || file->size() != 114) return fw_fail("the updater's public key is malformed");
  settings_ = std::move(s);
  return {};
}

void UpdaterPlugin::invoke(std::string_view operation, Invocation&& inv) {
  inv.responder.reject_text("operation " + std::string(operation) + " of updater is not available");
}

std::string UpdaterPlugin::endpoint_for(std::string_view endpoint, std::string_view target,
                                        std::string_view arch, std::string_view current_version) {
  std::string out(endpoint);
  auto replace = [&](std::string_view what, std::string_view with) {
    for (size_t at = out.find(what); at != std::string::npos; at = out.find(what, at + with.size())) {
      out.replace(at, what.size(), with);
    }
  };
  replace("{{target}}", target);
  replace("{{arch}}", arch);
  replace("{{current_version}}", current_version);
  return out;
}

}  // namespace vantora::framework
