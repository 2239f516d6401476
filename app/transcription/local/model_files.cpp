/*
 * Works out which speech model file on disk listens, which one a speed test measures and which one
 * is worth downloading. Functions taking an AppState look up the models folder, the shipped
 * manifest or the settings, then hand over to rules such as present_model_file_in that work on
 * plain paths. For the default choice a downloaded whisper file must be whole and have a passed
 * record beside it, or the shipped pocketsphinx model takes over. The whisper and sphinx checks
 * remember their verdicts for the life of the process, so status can ask often.
 */
#include "app/transcription/local/model_files.h"

#include "app/settings/store.h"
#include "app/state/app_state.h"
#include "app/transcription/local/crash_guard.h"
#include "app/transcription/local/engine/ggml_check.h"
#include "app/transcription/local/engine/sphinx_manifest.h"
#include "app/transcription/local/engine_api.h"
#include "app/transcription/local/model_record.h"
#include "app/transcription/local/speed_test.h"

#include <map>
#include <mutex>

namespace vantora::transcription_local {

namespace fs = std::filesystem;

bool is_present_model_file(const fs::path& path) {
  std::error_code ec;
  // The error_code overloads report failure through ec instead of throwing, so a path that cannot
  // be read ends as absent.
  fs::file_status st = fs::status(path, ec);  // follows links
  if (ec || !fs::is_regular_file(st)) return false;
  uintmax_t size = fs::file_size(path, ec);
  // The limit itself is excluded: 100,000,000 bytes is absent, 100,000,001 is present.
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
  // A five-byte file gives "5@" and a tick count. Signatures are only compared for equality, so
  // the clock's unit does not matter.
  return std::to_string(size) + "@" + std::to_string(time.time_since_epoch().count());
}

}  // namespace

bool is_present_whisper_file(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::status(path, ec)) || ec) return false;
  // Walking a few hundred tensor heads at every status is cheap, but it is
  // asked often: the verdict is kept while the file keeps its size and time.
  const std::string signature = file_signature(path);
  static std::mutex lock;
  // One entry per path, holding the signature the verdict was reached under. A changed file
  // overwrites its entry, so the map grows with the number of paths and not with the number of
  // changes.
  static std::map<std::string, std::pair<std::string, bool>> verdicts;
  {
    std::lock_guard g(lock);
    auto it = verdicts.find(path.string());
    if (it != verdicts.end() && it->second.first == signature) return it->second.second;
  }
  // The check runs outside the lock so that a slow read does not hold up other callers; two
  // threads may then both do it, and the later one stores its result. The signature was taken
  // before the check, so a file that changes meanwhile no longer matches and is checked again next
  // time.
  const bool whole =
      transcribe_engine::check_ggml_whisper_file_whole(path.string()) == transcribe_engine::GgmlCheck::Ok;
  std::lock_guard g(lock);
  verdicts[path.string()] = {signature, whole};
  return whole;
}

bool is_present_sphinx_model(const fs::path& manifest) {
  // The manifest is read on each call, even when the verdict is already known, because its file
  // list is needed to build the signature.
  auto m = transcribe_engine::read_sphinx_manifest(manifest.string());
  if (!m) return false;
  // Hashing tens of megabytes at every Start and status would be felt: the
  // verdict is kept while no listed file changes size or time.
  std::string signature = file_signature(manifest);
  // A listed file that is missing adds "|-", so its later arrival changes the signature and the
  // old verdict is dropped.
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
    // The path set by a test is returned as it is; whether it exists is left to
    // is_present_sphinx_model.
    if (shipped_for_tests) return shipped_for_tests;
  }
  auto folder = engine_folder();
  if (!folder) return std::nullopt;
  return *folder / SHIPPED_MANIFEST;
}

fs::path models_folder_in(const fs::path& app_data_dir) { return app_data_dir / "models"; }

std::optional<fs::path> models_folder(state::AppState& app) {
  // Three layers are unwrapped here: the result of locking, the guard inside it and the optional
  // path it protects. The new path is built while the guard is still held.
  auto g = app.data_dir.lock();
  if (!g || !**g) return std::nullopt;
  return models_folder_in(***g);
}

std::optional<fs::path> present_model_file_in(const std::optional<fs::path>& models, bool sonel,
                                              const std::optional<fs::path>& shipped) {
  if (sonel) {
    // The Sonel choice has no fallback: without its own file nothing listens, even if the shipped
    // model is there.
    if (!models) return std::nullopt;
    fs::path p = *models / SONEL_MODEL_FILE;
    if (is_present_model_file(p)) return p;
    return std::nullopt;
  }
  if (models) {
    fs::path p = *models / DEFAULT_MODEL_FILE;
    if (is_present_whisper_file(p)) {
      // A whole file with no record, no verdict or a failed one falls through to the shipped model
      // below.
      auto record = read_model_record(*models);
      if (record && record->passed()) return p;
    }
  }
  if (shipped && is_present_sphinx_model(*shipped)) return shipped;
  return std::nullopt;
}

std::optional<fs::path> present_model_file(state::AppState& app, bool sonel) {
  auto folder = models_folder(app);
  auto shipped = sonel ? std::nullopt : shipped_model_manifest();
  // The choice made here ignores crash notes; they are applied afterwards, and only when the
  // whisper file was the one picked.
  auto file = present_model_file_in(folder, sonel, shipped);
  // A whisper file that closed the program waits for Try again; meanwhile
  // the shipped engine listens.
  if (!sonel && file && folder && *file == *folder / DEFAULT_MODEL_FILE && crash_note_stage_in(*folder, DEFAULT_MODEL_FILE))
    return shipped && is_present_sphinx_model(*shipped) ? shipped : std::nullopt;
  return file;
}

// Asks only whether the file is whole; the speed record and crash notes play no part.
std::optional<fs::path> whisper_model_file(state::AppState& app) {
  auto folder = models_folder(app);
  if (!folder) return std::nullopt;
  fs::path p = *folder / DEFAULT_MODEL_FILE;
  if (!is_present_whisper_file(p)) return std::nullopt;
  return p;
}

std::optional<fs::path> model_to_test_in(const std::optional<fs::path>& models, bool sonel,
                                         const std::optional<fs::path>& shipped, const std::string& engine_version) {
  if (!sonel && models) {
    fs::path p = *models / DEFAULT_MODEL_FILE;
    if (is_present_whisper_file(p)) {
      auto record = read_model_record(*models);
      // A verdict of an earlier engine version is measured again: the
      // engine may have become faster or slower.
      if (!record || !record->verdict || record->tested_engine != engine_version) return p;
    }
  }
  return present_model_file_in(models, sonel, shipped);
}

// Crash notes are not consulted, so a whisper file that present_model_file holds back can still be
// returned here.
std::optional<fs::path> model_to_test(state::AppState& app, bool sonel) {
  return model_to_test_in(models_folder(app), sonel, sonel ? std::nullopt : shipped_model_manifest(),
                          engine_version().value_or(""));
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

const CatalogueModel* offered_model(state::AppState& app) {
  auto folder = models_folder(app);
  std::optional<InstalledModel> installed;
  if (folder && is_present_whisper_file(*folder / DEFAULT_MODEL_FILE)) {
    auto record = read_model_record(*folder);
    // A whole file without a record still counts as installed, with default details; installed
    // stays empty only when there is no whole file.
    installed = record ? installed_model(*record) : InstalledModel{};
  }
  return model_to_offer(installed, PROCESSOR_USUAL_MIN_X);
}

bool sonel_model_chosen(state::AppState& app) {
  auto s = read_settings(app);
  // The comparison is exact, so "Sonel-2" or " sonel-2" means the default choice, as do settings
  // that cannot be loaded.
  return s && s->local_stt_model == "sonel-2";
}

std::string model_in_use_name(state::AppState& app, bool sonel) {
  // For the shipped model this is the manifest's own name without its folder,
  // "en-us-bible.manifest".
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
  // Parent folders are made as well, and a folder that already exists is no error. The error text
  // is written only on failure.
  fs::create_directories(*folder, ec);
  if (ec) {
    error = ec.message();
    return std::nullopt;
  }
  return folder;
}

}  // namespace vantora::transcription_local
