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

bool updater_endpoint_acceptable(std::string_view url) {
  if (url.starts_with("https://")) return url.size() > 8;
  if (!url.starts_with("http://")) return false;
  std::string_view rest = url.substr(7);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return false;
  size_t colon = authority.find(':');
  std::string_view host = authority.substr(0, colon);
  if (colon != std::string_view::npos) {
    std::string_view port = authority.substr(colon + 1);
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos) return false;
  }
  return host == "127.0.0.1" || host == "localhost";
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
    if (!e.is_string() || !updater_endpoint_acceptable(e.get<std::string>())) {
      return fw_fail("updater endpoints must be https addresses (or http on the loopback host)");
    }
    s.endpoints.push_back(e.get<std::string>());
  }
  auto key = config.find("pubkey");
  if (key == config.end() || !key->is_string()) return fw_fail("the updater needs a public key");
  s.pubkey = key->get<std::string>();
  auto file = base::base64_decode(s.pubkey);
  // Its form (comment line, key line) is the updater's to read; a comment
  // line may or may not carry a colon, so the length is not fixed.
  if (!file || file->empty() || file->size() > 1024) return fw_fail("the updater's public key is malformed");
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
