#include "app/shell/system/machine.h"

#include <mutex>
#include <optional>

#include "app/shell/build_info.h"
#include "app/shell/support_code.h"
#include "platform/system_info.h"

namespace vantora {

std::string machine_id() {
  static std::mutex m;
  static std::optional<std::string> kept;
  {
    std::lock_guard<std::mutex> l(m);
    if (kept) return *kept;
  }
  if (auto id = platform::read_machine_id()) {
    std::lock_guard<std::mutex> l(m);
    if (!kept) kept = *id;
    return *kept;
  }
  return machine_id_from(std::nullopt, platform::host_name());
}

std::string machine_id_from(const std::optional<std::string>& read_id, std::string_view host) {
  if (read_id && !read_id->empty()) return *read_id;
  return std::string(host) + "-" + std::string(OS_WORD) + "-" + std::string(ARCH_WORD);
}

std::string host_name() { return platform::host_name(); }

std::string support_id() { return support_id_for(machine_id()); }

std::string diag_support_id() { return display_support_id(support_id()); }

bool diag_verify_support_code(std::string_view code, const base::Clock& clock) {
  // Far longer than any typed code: refuse before hashing anything.
  if (code.size() > 256) return false;
  return verify_support_code(code, machine_id(), clock.unix_ms(), support_key());
}

}  // namespace vantora
