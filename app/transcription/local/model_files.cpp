#include "app/transcription/local/model_files.h"

#include "app/settings/store.h"
#include "app/state/app_state.h"
#include "app/transcription/local/engine/sphinx_manifest.h"

namespace vantora::transcription_local {

namespace fs = std::filesystem;

bool is_present_model_file(const fs::path& path) {
  std::error_code ec;
  fs::file_status st = fs::status(path, ec);  // follows links
  if (ec || !fs::is_regular_file(st)) return false;
  uintmax_t size = fs::file_size(path, ec);
  return !ec && size > PRESENT_MIN_BYTES;
}

bool is_present_sphinx_model(const fs::path& manifest) {
  auto m = transcribe_engine::read_sphinx_manifest(manifest.string());
  return m && transcribe_engine::sphinx_manifest_files_intact(*m);
}

fs::path models_folder_in(const fs::path& app_data_dir) { return app_data_dir / "models"; }

std::optional<fs::path> models_folder(state::AppState& app) {
  auto g = app.data_dir.lock();
  if (!g || !**g) return std::nullopt;
  return models_folder_in(***g);
}

std::optional<fs::path> present_model_file(state::AppState& app, bool sonel) {
  auto folder = models_folder(app);
  if (!folder) return std::nullopt;
  fs::path p = *folder / (sonel ? SONEL_MODEL_FILE : DEFAULT_MODEL_FILE);
  if (!is_present_model_file(p)) return std::nullopt;
  return p;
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
