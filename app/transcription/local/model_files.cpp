#include "app/transcription/local/model_files.h"

#include "app/settings/store.h"
#include "app/state/app_state.h"
#include "app/transcription/local/engine/sphinx_manifest.h"
#include "app/transcription/local/engine_api.h"

#include <map>
#include <mutex>

namespace vantora::transcription_local {

namespace fs = std::filesystem;

bool is_present_model_file(const fs::path& path) {
  std::error_code ec;
  fs::file_status st = fs::status(path, ec);  // follows links
  if (ec || !fs::is_regular_file(st)) return false;
  uintmax_t size = fs::file_size(path, ec);
  return !ec && size > PRESENT_MIN_BYTES;
}

namespace {

// Size and change time of a file, or "-" when it cannot be examined.
std::string file_signature(const fs::path& p) {
  std::error_code ec;
  auto size = fs::file_size(p, ec);
  if (ec) return "-";
  auto time = fs::last_write_time(p, ec);
  if (ec) return "-";
  return std::to_string(size) + "@" + std::to_string(time.time_since_epoch().count());
}

}  // namespace

bool is_present_sphinx_model(const fs::path& manifest) {
  auto m = transcribe_engine::read_sphinx_manifest(manifest.string());
  if (!m) return false;
  // Hashing tens of megabytes at every Start and status would be felt: the
  // verdict is kept while no listed file changes size or time.
  std::string signature = file_signature(manifest);
  for (const auto& f : m->files) signature += "|" + file_signature(f.path);
  static std::mutex lock;
  static std::map<std::string, std::pair<std::string, bool>> verdicts;
  {
    std::lock_guard g(lock);
    auto it = verdicts.find(manifest.string());
    if (it != verdicts.end() && it->second.first == signature) return it->second.second;
  }
  const bool intact = transcribe_engine::sphinx_manifest_files_intact(*m);
  std::lock_guard g(lock);
  verdicts[manifest.string()] = {signature, intact};
  return intact;
}

namespace {
std::mutex shipped_for_tests_lock;
std::optional<fs::path> shipped_for_tests;
}  // namespace

void set_shipped_manifest_for_tests(std::optional<fs::path> manifest) {
  std::lock_guard g(shipped_for_tests_lock);
  shipped_for_tests = std::move(manifest);
}

std::optional<fs::path> shipped_model_manifest() {
  {
    std::lock_guard g(shipped_for_tests_lock);
    if (shipped_for_tests) return shipped_for_tests;
  }
  auto folder = engine_folder();
  if (!folder) return std::nullopt;
  return *folder / SHIPPED_MANIFEST;
}

fs::path models_folder_in(const fs::path& app_data_dir) { return app_data_dir / "models"; }

std::optional<fs::path> models_folder(state::AppState& app) {
  auto g = app.data_dir.lock();
  if (!g || !**g) return std::nullopt;
  return models_folder_in(***g);
}

std::optional<fs::path> present_model_file_in(const std::optional<fs::path>& models, bool sonel,
                                              const std::optional<fs::path>& shipped) {
  if (models) {
    fs::path p = *models / (sonel ? SONEL_MODEL_FILE : DEFAULT_MODEL_FILE);
    if (is_present_model_file(p)) return p;
  }
  if (!sonel && shipped && is_present_sphinx_model(*shipped)) return shipped;
  return std::nullopt;
}

std::optional<fs::path> present_model_file(state::AppState& app, bool sonel) {
  auto folder = models_folder(app);
  return present_model_file_in(folder, sonel, sonel ? std::nullopt : shipped_model_manifest());
}

namespace {
std::optional<settings::AppSettings> read_settings(state::AppState& app) {
  auto path = state::settings_path(app);
  if (!path) return std::nullopt;
  auto s = settings::load_settings(*path);
  if (!s) return std::nullopt;
  return *s;
}
}  // namespace

bool sonel_model_chosen(state::AppState& app) {
  auto s = read_settings(app);
  return s && s->local_stt_model == "sonel-2";
}

std::string model_in_use_name(state::AppState& app, bool sonel) {
  if (auto p = present_model_file(app, sonel); p && p->has_filename()) return p->filename().string();
  return sonel ? SONEL_MODEL_FILE : DEFAULT_MODEL_FILE;
}

bool chosen_model_available(state::AppState& app) {
  auto s = read_settings(app);
  if (!s) return false;
  return present_model_file(app, s->local_stt_model == "sonel-2").has_value();
}

std::optional<fs::path> ensure_models_folder(state::AppState& app, std::string& error) {
  auto folder = models_folder(app);
  if (!folder) {
    error = "No folder to keep it in";
    return std::nullopt;
  }
  std::error_code ec;
  fs::create_directories(*folder, ec);
  if (ec) {
    error = ec.message();
    return std::nullopt;
  }
  return folder;
}

}  // namespace vantora::transcription_local
