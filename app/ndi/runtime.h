#pragma once
// Finding and opening the NDI runtime, which the user installs apart from the
// program. It is opened at most once per process and then kept: every NDI
// feature asks here and words a missing runtime in its own terms.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/base/clock.h"
#include "app/ndi/sdk.h"

namespace vantora::ndi {

struct NdiRuntime {
  void* module = nullptr;  // the opened library, never closed
  const sdk::Table* table = nullptr;
  std::string path;
};

struct LoaderDeps {
  // The environment; null: the process's.
  std::function<std::optional<std::string>(const char* name)> env;
  // Where an installed runtime lives, in the order searched.
  std::vector<std::string> install_folders = {"/usr/lib", "/usr/local/lib", "/opt/ndi/lib"};
  // The system's own library folder, searched last by absolute path (never
  // through the loader's search, which would also take the current folder).
  std::string system_folder = "/usr/lib/x86_64-linux-gnu";
  std::shared_ptr<base::Clock> clock;  // null: the system clock
};

// The runtime's file names, newest first.
inline constexpr const char* RUNTIME_FILE_NAMES[] = {"libndi.so.6", "libndi.so.5"};

class NdiLoader {
 public:
  explicit NdiLoader(LoaderDeps deps = {});
  NdiLoader(const NdiLoader&) = delete;
  NdiLoader& operator=(const NdiLoader&) = delete;

  // The loaded runtime, opening it first when needed; null when none could be
  // used. Unforced calls within 10 s of a failed attempt try nothing.
  const NdiRuntime* load(bool force);

  // The absolute paths tried, in order.
  std::vector<std::string> candidates() const;

 private:
  std::optional<std::string> env(const char* name) const;

  LoaderDeps deps_;
  std::shared_ptr<base::Clock> clock_;
  std::atomic<const NdiRuntime*> loaded_{nullptr};
  std::mutex load_m_;
  std::optional<int64_t> last_failed_ms_;  // monotonic, under load_m_
};

// The process's loader.
NdiLoader& ndi_loader();
inline const NdiRuntime* load_ndi_runtime(bool force) { return ndi_loader().load(force); }

// "NDI runtime loaded" or not, trying again at once: `ndi_available`.
bool ndi_available();

}  // namespace vantora::ndi
