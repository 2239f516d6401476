#include "app/transcription/local/model_status.h"

#include <filesystem>
#include <system_error>

#include "app/shell/digest.h"
#include "app/shell/text.h"
#include "app/transcription/local/card_guard.h"
#include "app/transcription/local/crash_guard.h"
#include "app/transcription/local/loading.h"
#include "app/transcription/local/model_download.h"
#include "app/transcription/local/model_catalogue.h"
#include "app/transcription/local/model_files.h"
#include "app/transcription/local/model_record.h"
#include "app/transcription/start.h"

namespace vantora::transcription_local {

namespace fs = std::filesystem;
using records::OrderedJson;

namespace {

bool anything_at(const fs::path& p) {
  std::error_code ec;
  auto st = fs::symlink_status(p, ec);
  return !ec && st.type() != fs::file_type::not_found;
}

bool has_digest(const fs::path& p, const std::string& expected) {
  auto d = file_sha256_hex(p);
  return d && *d == expected;
}

// The earlier file becomes the default model file, or goes when the default
// file is already the good one. An earlier file is deleted only when the file
// that stays is a model by the present rule with the expected digest; when the
// file there is no model, the earlier one takes its place.
void take_over_earlier_file(const fs::path& folder, const std::string& expected, const LogSink& log) {
  const fs::path earlier = folder / EARLIER_MODEL_FILE;
  std::error_code ec;
  if (!fs::is_regular_file(fs::status(earlier, ec))) return;
  move_crash_notes(folder, EARLIER_MODEL_FILE, DEFAULT_MODEL_FILE);
  const fs::path current = folder / DEFAULT_MODEL_FILE;
  auto warn = [&](const std::error_code& e) { log("warn", "Could not take over the earlier file: " + e.message()); };
  if (!anything_at(current)) {
    fs::rename(earlier, current, ec);
    if (ec) warn(ec);
    return;
  }
  const bool current_is_model = is_present_model_file(current);
  if (current_is_model && has_digest(current, expected)) {
    fs::remove(earlier, ec);
    if (ec) warn(ec);
    return;
  }
  const bool earlier_is_model = is_present_model_file(earlier);
  if (earlier_is_model && (!current_is_model || has_digest(earlier, expected))) {
    fs::rename(earlier, current, ec);
    if (ec) warn(ec);
    return;
  }
  // Neither can be told to be the good one: both stay, the default file in use.
  log("warn", "Kept the earlier model file beside " + std::string(DEFAULT_MODEL_FILE) +
                  ": neither could be confirmed as the downloaded model");
}

std::string path_text(const fs::path& p) { return utf8_lossy(p.string()); }

// What a download would bring: the hub model on offer, or the ready file of
// another address while no whisper file is here.
OrderedJson offer_json(state::AppState& app, bool whisper_here) {
  if (auto address = model_download_source(app)) {
    if (whisper_here || !model_download_configured(*address)) return nullptr;
    OrderedJson o;
    o["model"] = "";
    o["label"] = "The downloaded speech model";
    o["bytes"] = DEFAULT_MODEL_DOWNLOAD_BYTES;
    o["text"] = "Download the better speech model (" + megabytes_text(DEFAULT_MODEL_DOWNLOAD_BYTES) + ")";
    return o;
  }
  const CatalogueModel* m = offered_model(app);
  if (!m) return nullptr;
  std::string verb = "Download the better speech model";
  if (whisper_here) {
    auto folder = models_folder(app);
    auto record = folder ? read_model_record(*folder) : std::nullopt;
    const CatalogueModel* here = record ? catalogue_model(record->id) : nullptr;
    const auto order = [&](const CatalogueModel* c) { return c - model_catalogue().data(); };
    if (here && order(m) > order(here)) verb = "Download a lighter speech model";
    if (here && order(m) < order(here)) verb = "Download a more accurate speech model";
  }
  OrderedJson o;
  o["model"] = std::string(m->id);
  o["label"] = std::string(m->label);
  o["bytes"] = m->download_bytes();
  o["text"] = verb + " (" + megabytes_text(m->download_bytes()) + ")";
  return o;
}

}  // namespace

EngineChoice listening_engine(state::AppState& app) {
  const auto folder = models_folder(app);
  const auto listening = present_model_file(app, false);
  const auto record = folder ? read_model_record(*folder) : std::nullopt;
  if (listening && folder && *listening == *folder / DEFAULT_MODEL_FILE) {
    EngineChoice c{"whisper", record ? record->id : "", record ? record->label : "Whisper", REASON_WHISPER_LISTENS};
    return c;
  }
  EngineChoice c{"pocketsphinx", "", BUILT_IN_ENGINE_LABEL, REASON_NOT_DOWNLOADED};
  if (!whisper_model_file(app)) return c;
  if (folder && crash_note_stage_in(*folder, DEFAULT_MODEL_FILE)) {
    c.reason = REASON_CLOSED_APP;
  } else if (!record || !record->verdict) {
    c.reason = REASON_UNTESTED;
  } else if (*record->verdict == "unloadable") {
    c.reason = REASON_UNLOADABLE;
  } else {
    c.reason = REASON_TOO_SLOW;
  }
  return c;
}

void init_local_stt_at_startup(state::AppState& app, const StartupDeps& deps) {
  const LogSink log = deps.log ? deps.log : sidecar_log();
  if (auto folder = models_folder(app)) {
    std::error_code ignored;
    fs::remove(*folder / (std::string(EARLIER_MODEL_FILE) + ".part"), ignored);
    // A model being made or copied when the program last ended is not
    // whole; the checked files it was made from stay for the next attempt.
    for (const std::string& leftover : {std::string(DEFAULT_MODEL_FILE) + ".new",
                                       std::string(DEFAULT_MODEL_FILE) + ".new.tmp",
                                       std::string(MODEL_RECORD_FILE) + ".new"})
      fs::remove(*folder / leftover, ignored);
    take_over_earlier_file(*folder, deps.expected_sha256.value_or(built_in_model_sha256()), log);
  }
  auto folder = models_folder(app);
  if (!folder) return;
  auto note = convert_leftover_note(*folder, log);
  if (!note) return;
  const std::string phrase = stage_phrase(std::string(trim_unicode(note->stage)));
  const std::string devices = note->devices.empty() ? "not yet found" : note->devices;
  log("warn", "On-device engine closed the app last time " + phrase + " (model " + note->model + ", devices " +
                  devices + "): paused until Try again");
  // The shipped model never touches the card: the card stays as it was.
  if (fs::path(note->model).extension() == ".manifest") return;
  if (!gpu_off_present(*folder)) write_gpu_off_marker(*folder, "It closed Vantora " + phrase);
}

OrderedJson local_stt_status(state::AppState& app) {
  const bool sonel = sonel_model_chosen(app);
  const std::string file = sonel ? SONEL_MODEL_FILE : DEFAULT_MODEL_FILE;
  const auto folder = models_folder(app);
  const auto present = present_model_file(app, sonel);
  uint64_t bytes = 0;
  if (present) {
    std::error_code ec;
    const auto size = fs::file_size(*present, ec);
    if (!ec) bytes = size;
  }
  const auto crashed = crash_note_stage(app, present ? present->filename().string() : file);
  const LocalSttGpuStatus gpu = local_stt_gpu_status(app);
  auto text_or_null = [](const std::optional<std::string>& t) { return t ? OrderedJson(*t) : OrderedJson(nullptr); };

  OrderedJson j;
  j["model"] = sonel ? "sonel-2" : "parakeet";
  j["present"] = present.has_value();
  const auto address = model_download_source(app);
  j["downloadable"] = !sonel && (address ? model_download_configured(*address) : offered_model(app) != nullptr);
  j["folder"] = folder ? OrderedJson(path_text(*folder)) : OrderedJson(nullptr);
  j["file"] = file;
  j["source"] = present ? OrderedJson("vantora") : OrderedJson(nullptr);
  j["path"] = present ? OrderedJson(path_text(*present)) : OrderedJson(nullptr);
  j["bytes"] = bytes;
  j["downloadBytes"] = sonel ? SONEL_MODEL_DOWNLOAD_BYTES : DEFAULT_MODEL_DOWNLOAD_BYTES;
  j["downloading"] = !sonel && MODEL_DOWNLOAD_ACTIVE.load() != 0;
  j["crashedWhile"] = text_or_null(crashed);
  j["unsupported"] = nullptr;
  OrderedJson g;
  g["on"] = gpu.on;
  g["offBecause"] = text_or_null(gpu.off_because);
  g["restartNeeded"] = gpu.restart_needed;
  g["testFailed"] = gpu.test_failed;
  j["gpu"] = std::move(g);
  const EngineChoice engine = listening_engine(app);
  j["engine"] = engine.engine;
  j["engineModel"] = engine.model;
  j["engineLabel"] = engine.label;
  j["engineReason"] = engine.reason;
  j["offer"] = sonel ? OrderedJson(nullptr) : offer_json(app, whisper_model_file(app).has_value());
  // What a cloud Start does with no account signed in, so the page shows
  // the engine that will listen.
  j["hereWithoutAccount"] = transcription::on_device_without_account(app).has_value();
  return j;
}

void local_stt_try_again(state::AppState& app, const LogSink& log) {
  if (auto folder = models_folder(app)) {
    const bool sonel = sonel_model_chosen(app);
    clear_crash_notes(*folder, model_in_use_name(app, sonel));
    // A note kept under the downloadable name before the shipped model was in use.
    clear_crash_notes(*folder, sonel ? SONEL_MODEL_FILE : DEFAULT_MODEL_FILE);
  }
  log("info", "On-device model: trying again after it closed the app");
  preload_local_model(app);
}

void local_stt_mend(state::AppState& app) {
  local_stt_set_gpu(app, true);
  local_stt_try_again(app);
}

}  // namespace vantora::transcription_local
