#include "app/transcription/local/backends.h"

#include <chrono>
#include <mutex>

#include "app/shell/log.h"
#include "app/transcription/local/engine_api.h"

namespace vantora::transcription_local {

std::atomic<bool> CARD_BACKEND_ALLOWED{false};

LogSink sidecar_log() {
  return [](const std::string& level, const std::string& message) { write_diag_log("sidecar", message, level); };
}

std::string device_label(const ComputeDevice& d) { return d.name + " (" + d.description + ")"; }

std::string device_label_marked(const ComputeDevice& d) {
  return d.kind == 1 ? device_label(d) + " [dedicated]" : device_label(d);
}

std::vector<ComputeDevice> list_devices() {
  std::vector<ComputeDevice> out;
  const auto& e = engine();
  if (!e) return out;
  int32_t n = (*e)->transcribe_device_count();
  for (int32_t i = 0; i < n; ++i) {
    transcribe_device* dev = nullptr;
    if ((*e)->transcribe_device_get(i, &dev) != TRANSCRIBE_OK || dev == nullptr) continue;
    transcribe_device_info info;
    (*e)->transcribe_device_info_init(&info);
    if ((*e)->transcribe_device_get_info(dev, &info) != TRANSCRIBE_OK) continue;
    ComputeDevice d;
    d.index = static_cast<uint32_t>(i);
    d.name = info.name ? info.name : "";
    d.description = info.description ? info.description : "";
    d.backend = info.backend ? info.backend : "";
    if (info.id && *info.id) d.id = info.id;
    d.memory = info.memory;
    d.memory_2 = info.memory_2;
    d.handle = dev;
    d.kind = info.type <= 3 ? static_cast<uint8_t>(info.type) : 4;
    out.push_back(std::move(d));
  }
  return out;
}

void LoadStage::set(std::string text) {
  auto g = text_.lock();
  if (g) **g = std::move(text);
}

std::string LoadStage::current() const {
  auto g = text_.lock();
  return g ? **g : std::string("loading");
}

void set_load_stage(LoadStage& stage, std::string text) { stage.set(std::move(text)); }
std::string current_load_stage(const LoadStage& stage) { return stage.current(); }

std::optional<std::string> init_backends(const std::filesystem::path& folder) {
  const auto& e = engine();
  if (!e) return "init_backends: " + e.error();
  const std::string& text = folder.native();
  // The library takes NUL-terminated UTF-8.
  if (text.find('\0') != std::string::npos) return std::string("init_backends: the folder name holds a NUL character");
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = len > 0 && i + len <= text.size();
    for (size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(text[i + k]) & 0xc0) == 0x80;
    if (!ok) return std::string("init_backends: the folder name is not UTF-8");
    i += len;
  }
  transcribe_status s = (*e)->transcribe_init_backends(text.c_str());
  if (s != TRANSCRIBE_OK) return status_error(**e, "init_backends", s);
  return std::nullopt;
}

std::optional<std::string> init_backends_with_card(LoadStage& stage, bool card_allowed,
                                                   const std::optional<std::filesystem::path>& program_folder,
                                                   const LogSink& log) {
  if (!program_folder) {
    CARD_BACKEND_ALLOWED.exchange(true);
    const auto& e = engine();
    if (!e) return "init_backends_default: " + e.error();
    transcribe_status s = (*e)->transcribe_init_backends_default();
    if (s != TRANSCRIBE_OK) return status_error(**e, "init_backends_default", s);
    return std::nullopt;
  }
  if (auto err = init_backends(*program_folder)) return err;
  std::filesystem::path card_folder = *program_folder / "vulkan";
  if (!card_allowed) {
    CARD_BACKEND_ALLOWED.exchange(false);
    return std::nullopt;
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(card_folder, ec)) {
    CARD_BACKEND_ALLOWED.exchange(true);
    return std::nullopt;
  }
  stage.set("starting the graphics card");
  log("info", "On-device STT: starting the graphics card");
  if (auto err = init_backends(card_folder)) return err;
  CARD_BACKEND_ALLOWED.exchange(true);
  return std::nullopt;
}

std::string register_local_backends(LoadStage& stage, bool card_allowed,
                                    const std::optional<std::filesystem::path>& program_folder, const LogSink& log) {
  auto start = std::chrono::steady_clock::now();
  auto ms = [&] {
    return std::to_string(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  };
  stage.set("getting the engine ready");
  log("info", "On-device STT: getting the engine ready");
  if (const auto& e = engine()) (*e)->transcribe_log_set(nullptr, nullptr);
  if (auto err = init_backends_with_card(stage, card_allowed, program_folder, log)) {
    log("error", "On-device STT: the compute backends could not be registered: " + *err);
  }
  stage.set("finding the processor and graphics card");
  log("info", "On-device STT: backends registered in " + ms() + " ms; finding the devices");
  std::string devices;
  for (const auto& d : list_devices()) devices += (devices.empty() ? "" : ", ") + device_label(d);
  if (devices.empty()) devices = "nothing";
  log("info", "On-device STT can run on: " + devices + " (ready in " + ms() + " ms)");
  return devices;
}

namespace {
std::once_flag registered_once;
std::atomic<bool> registered{false};
std::string devices_text;
}  // namespace

std::string backends_ready(LoadStage& stage, bool card_allowed, const LogSink& log) {
  std::call_once(registered_once, [&] {
    devices_text = register_local_backends(stage, card_allowed, engine_folder(), log);
    registered.store(true);
  });
  return devices_text;
}

bool backends_registered() { return registered.load(); }

}  // namespace vantora::transcription_local
