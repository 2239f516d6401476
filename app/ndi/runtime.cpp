/*
 * Searches a list of absolute paths for the NDI library, opens the first one that yields a
 * function table and initialises, and publishes it through an atomic pointer. Later calls read
 * that pointer without a lock, while searches run one at a time under a mutex. A failed search is
 * remembered, which holds off unforced calls for a while.
 */
#include "app/ndi/runtime.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>

#include "app/shell/log.h"

namespace vantora::ndi {

namespace {

constexpr const char* TARGET = "ndi";
constexpr int64_t HOLD_OFF_MS = 10'000;
constexpr const char* ENV_FOLDERS[] = {"NDI_RUNTIME_DIR_V6", "NDI_RUNTIME_DIR_V5", "NDI_RUNTIME_DIR_V4"};
constexpr const char* LOAD_ENTRIES[] = {"NDIlib_v6_load", "NDIlib_v5_load", "NDIlib_v4_5_load", "NDIlib_v4_load"};

// An entry that is absent or answers null leads on to the next, so the newest interface the
// library offers wins.
const sdk::Table* table_of(void* module) {
  for (const char* entry : LOAD_ENTRIES) {
    auto load = reinterpret_cast<sdk::LoadEntry>(::dlsym(module, entry));
    if (load == nullptr) continue;
    if (const sdk::Table* table = load()) return table;
  }
  return nullptr;
}

}  // namespace

// `clock_` is set from `deps_`, which works because `deps_` is declared first and so is
// initialised first.
NdiLoader::NdiLoader(LoaderDeps deps)
    : deps_(std::move(deps)), clock_(deps_.clock ? deps_.clock : std::make_shared<base::SystemClock>()) {}

std::optional<std::string> NdiLoader::env(const char* name) const {
  if (deps_.env) return deps_.env(name);
  if (const char* v = std::getenv(name)) return std::string(v);
  return std::nullopt;
}

// The folder counts before the version: an older library in an earlier folder comes ahead of a
// newer one in a later folder.
std::vector<std::string> NdiLoader::candidates() const {
  std::vector<std::string> folders;
  for (const char* var : ENV_FOLDERS) {
    auto dir = env(var);
    // A relative folder would depend on where the program was started from.
    if (dir && std::filesystem::path(*dir).is_absolute()) folders.push_back(*dir);
  }
  folders.insert(folders.end(), deps_.install_folders.begin(), deps_.install_folders.end());
  folders.push_back(deps_.system_folder);
  std::vector<std::string> out;
  for (const auto& dir : folders) {
    for (const char* name : RUNTIME_FILE_NAMES) out.push_back((std::filesystem::path(dir) / name).string());
  }
  return out;
}

const NdiRuntime* NdiLoader::load(bool force) {
  if (const NdiRuntime* r = loaded_.load(std::memory_order_acquire)) return r;
  std::lock_guard l(load_m_);
  // Checked again because another thread may have finished loading while this one waited for the
  // lock.
  if (const NdiRuntime* r = loaded_.load(std::memory_order_acquire)) return r;
  if (!force && last_failed_ms_) {
    const int64_t since = clock_->monotonic_ms() - *last_failed_ms_;
    // After a failure at 50000, unforced calls answer null up to 59999 and search again from
    // 60000.
    if (since < HOLD_OFF_MS) return nullptr;
  }
  for (const auto& path : candidates()) {
    // RTLD_NOW makes a library with unresolved functions fail here, where the next path can be
    // tried, and not at some later call.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) continue;
    const sdk::Table* table = table_of(module);
    if (table == nullptr || table->initialize == nullptr || !table->initialize()) {
      ::dlclose(module);
      continue;
    }
    write_diag_log(TARGET, "NDI runtime loaded from " + path, "info");
    // Kept until the process ends, as the runtime stays initialised.
    auto* runtime = new NdiRuntime{module, table, path};
    // The release store comes after the struct is filled and pairs with the acquire loads above,
    // so a reader that sees the pointer also sees its fields.
    loaded_.store(runtime, std::memory_order_release);
    return runtime;
  }
  write_diag_log(TARGET, "NDI runtime not found — install the NDI runtime/Tools to enable NDI sources", "info");
  last_failed_ms_ = clock_->monotonic_ms();
  return nullptr;
}

NdiLoader& ndi_loader() {
  static NdiLoader loader;
  return loader;
}

bool ndi_available() { return load_ndi_runtime(true) != nullptr; }

}  // namespace vantora::ndi
