#include "app/transcription/local/model_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "app/api/base_url.h"
#include "app/api/client.h"
#include "app/base/clock.h"
#include "app/net/http_client.h"
#include "app/records/json.h"
#include "app/shell/digest.h"
#include "app/state/app_state.h"
#include "app/transcription/local/crash_guard.h"
#include "app/transcription/local/engine/ggml_check.h"
#include "app/transcription/local/engine_api.h"
#include "app/transcription/local/loading.h"
#include "app/transcription/local/model_files.h"
#include "app/transcription/local/model_record.h"
#include "app/transcription/services.h"

#ifndef VANTORA_MODEL_HUB_URL
#define VANTORA_MODEL_HUB_URL "https://huggingface.co"
#endif
#ifndef VANTORA_MODEL_SHA256
#define VANTORA_MODEL_SHA256 "0000000000000000000000000000000000000000000000000000000000000000"
#endif

namespace vantora::transcription_local {

namespace fs = std::filesystem;

std::atomic<uint8_t> MODEL_DOWNLOAD_ACTIVE{0};
std::atomic<bool> MODEL_DOWNLOAD_STOP{false};
// The total the last download or chosen file was told with, so the last
// event after its speed test says the same.
std::atomic<uint64_t> LAST_MODEL_TOTAL{0};

void cancel_model_download() {
  if (MODEL_DOWNLOAD_ACTIVE.load() != 0) MODEL_DOWNLOAD_STOP.store(true);
}

namespace {

constexpr int64_t HEAD_LIMIT_MS = 30'000;
constexpr int64_t PIECE_LIMIT_MS = 60'000;
constexpr int64_t PROGRESS_EVERY_MS = 250;
constexpr auto CONNECT_LIMIT = std::chrono::seconds(20);
// Our own piece limit runs on the injected clock; curl's stall limit stays
// behind it only as a backstop.
constexpr auto CURL_STALL_BACKSTOP = std::chrono::seconds(120);
// The hub sends its large files on to a content network.
constexpr int MAX_REDIRECTS = 5;
// The ready file of another address has no catalogue entry to size it.
constexpr uint64_t ADDRESS_FILE_BYTES = DEFAULT_MODEL_DOWNLOAD_BYTES;
constexpr const char* ADDRESS_MODEL_LABEL = "The downloaded speech model";

std::string os_error(int err) { return std::error_code(err, std::generic_category()).message(); }

// A partial file, written with plain system calls so each piece goes to
// disk as it comes and nothing of the body stays in memory.
class PartFile {
 public:
  ~PartFile() { close(); }
  // Appends to an existing file (never creating it), or creates/truncates.
  std::optional<std::string> open(const fs::path& path, bool append) {
    const int flags = O_WRONLY | O_CLOEXEC | (append ? O_APPEND : (O_CREAT | O_TRUNC));
    fd_ = ::open(path.c_str(), flags, 0644);
    if (fd_ < 0) return os_error(errno);
    return std::nullopt;
  }
  std::optional<std::string> write(std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return os_error(errno);
      if (n == 0) return os_error(EIO);  // a write that takes nothing would loop for good
      data.remove_prefix(static_cast<size_t>(n));
    }
    return std::nullopt;
  }
  std::optional<std::string> flush_and_close() {
    if (fd_ < 0) return std::nullopt;
    const int rc = ::fsync(fd_);
    const int err = errno;
    close();
    if (rc != 0) return os_error(err);
    return std::nullopt;
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// The folder entry of a rename survives a power cut too.
void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

std::optional<std::string> move_into_place(const fs::path& from, const fs::path& target) {
  std::error_code ec;
  fs::rename(from, target, ec);  // replaces a file of that name in one step
  if (ec) return ec.message();
  sync_folder(target.parent_path());
  return std::nullopt;
}

uint64_t size_or_zero(const fs::path& p) {
  std::error_code ec;
  const auto size = fs::file_size(p, ec);
  return ec ? 0 : size;
}

void remove_quietly(const fs::path& p) {
  std::error_code ignored;
  fs::remove(p, ignored);
}

bool is_redirect(uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The next address of a redirect: absolute, or a path on the same origin.
// Never from https down to plain http.
std::optional<std::string> redirect_target(const std::string& from, std::string_view location) {
  auto scheme_of = [](std::string_view url) { return url.substr(0, url.find("://")); };
  if (location.starts_with("https://") || location.starts_with("http://")) {
    if (scheme_of(from) == "https" && scheme_of(location) != "https") return std::nullopt;
    return std::string(location);
  }
  if (!location.starts_with("/") || location.starts_with("//")) return std::nullopt;
  const size_t host_start = from.find("://");
  if (host_start == std::string::npos) return std::nullopt;
  const size_t path_start = from.find('/', host_start + 3);
  return from.substr(0, path_start) + std::string(location);
}

// One download's shared state: the sinks of its events and log, its clock,
// its stop flags and the progress across all its files.
struct Run {
  state::AppState& app;
  const ModelDownloadDeps& deps;
  std::shared_ptr<const base::Clock> clock;
  LogSink log;
  const std::atomic<bool>& quitting;
  std::atomic<bool>& stopped;
  std::shared_ptr<const net::HttpClient> http;
  uint64_t total = 0;          // the whole download, every file
  uint64_t done_before = 0;    // the bytes of the files already whole
  int64_t progress_at = 0;

  void emit(ModelProgress p) const {
    if (deps.emit) {
      deps.emit(p);
    } else {
      emit_model_progress(app, p);
    }
  }
  bool cancelled() const { return quitting.load() || stopped.load(); }
};

// Why a file did not come, and what the download says about it.
struct FetchFailure {
  enum class Kind { Failed, Refused, Quitting, Stopped } kind = Kind::Failed;
  std::string text;   // the sentence for the operator (Failed)
  uint16_t status = 0;  // Refused: the HTTP status
};
using FetchResult = std::expected<void, FetchFailure>;

FetchResult failed(std::string text) { return std::unexpected(FetchFailure{FetchFailure::Kind::Failed, std::move(text), 0}); }

// The system's words stay in brackets after a sentence of ours.
std::string not_saved(const std::string& why) {
  return "The speech model could not be saved on this computer (" + why + ")";
}

FetchResult cancelled_result(const Run& run) {
  using K = FetchFailure::Kind;
  return std::unexpected(FetchFailure{run.quitting.load() ? K::Quitting : K::Stopped, {}, 0});
}

// A file's whole bytes checked against its digest; a wrong one is deleted.
FetchResult check_digest(const fs::path& part, const std::string& sha256, const char* damaged_text) {
  auto digest = file_sha256_hex(part);
  if (!digest) return failed("The download could not be checked. Try again");
  if (*digest != sha256) {
    remove_quietly(part);
    return failed(damaged_text);
  }
  return {};
}

// One file into `part`: resumed with Range from what is there (a 206
// appended, a 200 started over, a 416 taken as whole), redirects followed,
// and its digest checked once whole. `expected_bytes` 0: the answer's length.
FetchResult fetch_file(Run& run, const std::string& url, const fs::path& part, uint64_t expected_bytes,
                       const std::string& sha256) {
  uint64_t offset = size_or_zero(part);
  if (expected_bytes > 0 && offset > expected_bytes) {
    remove_quietly(part);  // longer than the file it is part of: nothing in it can be trusted
    offset = 0;
  }
  if (expected_bytes > 0 && offset == expected_bytes) {
    return check_digest(part, sha256, "The download was damaged. Try again");
  }
  if (run.cancelled()) return cancelled_result(run);

  struct Transfer {
    uint16_t status = 0;
    bool head_seen = false;
    uint64_t base = 0;
    std::optional<uint64_t> length;
    uint64_t received = 0;
    int64_t last_piece_at = 0;
    std::string location;
    std::optional<std::string> file_error;
    PartFile file;
  };

  std::string at = url;
  for (int hop = 0;; ++hop) {
    Transfer t;
    auto take_head = [&](const net::ClientResponse& head) {
      t.head_seen = true;
      t.status = head.status;
      if (is_redirect(t.status)) t.location = std::string(head.header("Location").value_or(""));
      if (t.status < 200 || t.status > 299) return;
      t.base = t.status == 206 ? offset : 0;  // a server that ignores the range starts over
      t.length = head.content_length();
      if (expected_bytes == 0) run.total = t.length ? t.base + *t.length : ADDRESS_FILE_BYTES;
      t.file_error = t.file.open(part, t.base > 0);
      t.received = t.base;
      t.last_piece_at = run.clock->monotonic_ms();
    };

    net::ClientRequest req;
    req.url = at;
    if (offset > 0) req.headers.push_back({"Range", "bytes=" + std::to_string(offset) + "-"});
    req.connect_timeout = CONNECT_LIMIT;
    req.stall_limit = CURL_STALL_BACKSTOP;
    const int64_t sent_at = run.clock->monotonic_ms();
    bool head_late = false;
    req.head_overdue = [&] {
      head_late = run.clock->monotonic_ms() - sent_at >= HEAD_LIMIT_MS;
      return head_late || run.cancelled();
    };
    req.body_overdue = [&] {
      return run.cancelled() || run.clock->monotonic_ms() - t.last_piece_at >= PIECE_LIMIT_MS;
    };
    req.body_sink = [&](std::string_view piece, const net::ClientResponse& head) {
      if (!t.head_seen) take_head(head);
      if (piece.empty()) return t.status >= 200 && t.status <= 299 && !t.file_error;
      // Anything but a 2xx body (a 416's, a redirect's or an error page) is not read.
      if (t.status < 200 || t.status > 299 || t.file_error) return false;
      if (auto e = t.file.write(piece)) {
        t.file_error = std::move(e);
        return false;
      }
      t.received += piece.size();
      const int64_t now = run.clock->monotonic_ms();
      t.last_piece_at = now;
      if (run.deps.on_written) run.deps.on_written(t.received);
      if (now - run.progress_at >= PROGRESS_EVERY_MS) {
        run.emit({run.done_before + t.received, run.total, false, std::nullopt, "downloading"});
        run.progress_at = now;
      }
      return true;
    };

    auto answer = run.http->send(req);
    if (answer && !t.head_seen) take_head(*answer);
    if (t.file_error) return failed(not_saved(*t.file_error));
    if (run.cancelled()) return cancelled_result(run);

    if (!answer && !t.head_seen) {
      if (head_late) return failed("The download did not answer");
      // The client's own words go to the log; the operator gets a sentence.
      run.log("warn", "On-device model download: " + answer.error().message);
      return failed(answer.error().kind == net::HttpFailureKind::Tls
                        ? "The download service could not prove who it is, so nothing was downloaded"
                        : "The download service could not be reached. Check the internet connection and try again");
    }
    if (is_redirect(t.status)) {
      auto next = redirect_target(at, t.location);
      if (!next || hop + 1 >= MAX_REDIRECTS) return failed("The download was sent to an address it cannot use");
      at = *next;
      continue;
    }
    if (t.status == 416) {
      t.file.close();
      auto digest = file_sha256_hex(part);
      if (!digest || *digest != sha256) {
        remove_quietly(part);
        return failed("The download has to start again");
      }
      return {};
    }
    if (t.status < 200 || t.status > 299) {
      return std::unexpected(FetchFailure{FetchFailure::Kind::Refused,
                                          "The download was refused (HTTP " + std::to_string(t.status) + ")", t.status});
    }
    if (!answer) {
      t.file.close();  // what came stays for the next attempt
      switch (answer.error().kind) {
        case net::HttpFailureKind::Stalled: return failed("The download stalled");
        case net::HttpFailureKind::Truncated: return failed("The download ended early");
        default:
          run.log("warn", "On-device model download: " + answer.error().message);
          return failed("The download was interrupted. Try again: it goes on from where it stopped");
      }
    }
    if (auto e = t.file.flush_and_close()) return failed(not_saved(*e));
    if (t.length && t.received < t.base + *t.length) return failed("The download ended early");
    if (expected_bytes > 0 && t.received < expected_bytes) return failed("The download ended early");
    return check_digest(part, sha256, "The download was damaged. Try again");
  }
}

std::string hub_file_url(const std::string& hub, std::string_view repo, std::string_view revision,
                         std::string_view name) {
  std::string base = hub;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/" + std::string(repo) + "/resolve/" + std::string(revision) + "/" + std::string(name);
}

// Only the newest model's partial files are kept: another model's would
// never be finished.
void remove_other_partials(const fs::path& models, const fs::path& keep) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(models / PARTIAL_FOLDER, ec)) {
    if (e.path() != keep) fs::remove_all(e.path(), ec);
  }
}

// The new model file takes the old one's place only once whole; a model
// that closed the program before does not block the new one.
std::optional<std::string> put_model_in_place(const fs::path& models, const fs::path& made, const ModelRecord& record) {
  if (!is_present_whisper_file(made)) {
    remove_quietly(made);
    return std::string("The speech model that was made is not whole. Try again");
  }
  const fs::path target = models / DEFAULT_MODEL_FILE;
  if (auto e = move_into_place(made, target)) return not_saved(*e);
  (void)write_model_record(models, record);
  clear_crash_notes(models, DEFAULT_MODEL_FILE);
  forget_preloaded_model();
  return std::nullopt;
}

ConvertModel engine_converter() {
  return [](const fs::path& checkpoint, const fs::path& dest, int quant,
            const std::function<bool()>& cancelled) -> std::expected<void, std::string> {
    // The converter asks its flag between pieces and tells its progress
    // there too: that is where the download's own stop is looked at.
    std::atomic<bool> stop{false};
    WhisperConvertOptions o;
    o.quant = quant == 1 ? WhisperQuant::Q8_0 : WhisperQuant::F16;
    o.cancel = &stop;
    o.progress = [&](uint64_t, uint64_t) {
      if (cancelled()) stop.store(true);
    };
    return convert_whisper_model(checkpoint, dest, o);
  };
}

}  // namespace

std::string built_in_model_sha256() { return VANTORA_MODEL_SHA256; }
std::string built_in_hub_url() { return VANTORA_MODEL_HUB_URL; }

namespace {
std::optional<fs::path> data_dir_of(state::AppState& app) {
  if (auto g = app.data_dir.lock(); g && **g) return ***g;
  return std::nullopt;
}
}  // namespace

std::optional<ModelSource> model_download_source(state::AppState& app) {
  // Only the address can be changed: whatever it serves must still hash to
  // the built-in digest.
  auto url = api::read_env_api_url(data_dir_of(app), MODEL_URL_KEY);
  if (!url) return std::nullopt;
  return ModelSource{*url, built_in_model_sha256()};
}

std::string model_hub_url(state::AppState& app) {
  return api::read_env_api_url(data_dir_of(app), MODEL_HUB_URL_KEY).value_or(built_in_hub_url());
}

fs::path partial_folder_of(const fs::path& models, const CatalogueModel& m) {
  return models / PARTIAL_FOLDER / (std::string(m.id) + "@" + std::string(m.revision.substr(0, 12)));
}

std::string model_progress_json(const ModelProgress& p) {
  records::OrderedJson j;
  j["received"] = p.received;
  j["total"] = p.total;
  j["done"] = p.done;
  j["error"] = p.error ? records::OrderedJson(*p.error) : records::OrderedJson(nullptr);
  j["stage"] = p.stage;
  return j.dump();
}

void emit_model_progress(state::AppState& app, const ModelProgress& p) {
  auto ports = transcription::ports(app);
  if (ports.emit) ports.emit(MODEL_PROGRESS_EVENT, model_progress_json(p));
}

void finish_model_progress(state::AppState& app, const std::optional<std::string>& error) {
  const uint64_t total = LAST_MODEL_TOTAL.load();
  emit_model_progress(app, {total, total, true, error, "testing"});
}

bool model_download_configured(const ModelSource& source) {
  return !source.base_url.empty() && source.sha256.find_first_not_of('0') != std::string::npos;
}

std::string sonel_download_refusal() {
  return std::string(SONEL_DISPLAY_NAME) + " cannot be downloaded yet: put " + SONEL_MODEL_FILE +
         " in the models folder";
}

namespace {

using Outcome = std::expected<void, std::string>;

// The ready file from another address, as the program fetched it before it
// knew the hub.
FetchResult download_from_address(Run& run, const fs::path& models, const ModelSource& source) {
  const fs::path target = models / DEFAULT_MODEL_FILE;
  const fs::path part = models / (std::string(DEFAULT_MODEL_FILE) + ".part");
  run.total = ADDRESS_FILE_BYTES;
  if (is_present_whisper_file(target)) {
    auto digest = file_sha256_hex(target);
    if (!digest) return failed("The file could not be checked. Try again");
    if (*digest == source.sha256) return {};
    // A damaged copy stays until a good one replaces it.
    run.emit({0, run.total, false, std::nullopt, "downloading"});
  }
  std::string url = source.base_url;
  while (!url.empty() && url.back() == '/') url.pop_back();
  auto fetched = fetch_file(run, url + MODEL_DOWNLOAD_PATH, part, 0, source.sha256);
  if (!fetched) {
    if (fetched.error().kind == FetchFailure::Kind::Refused) return failed(fetched.error().text);
    return fetched;
  }
  ModelRecord record;
  record.label = ADDRESS_MODEL_LABEL;
  record.source = "address";
  run.total = size_or_zero(part);
  if (auto e = put_model_in_place(models, part, record)) return failed(*e);
  return {};
}

// The offered model's files from the hub, then its conversion.
FetchResult download_from_hub(Run& run, const fs::path& models, const CatalogueModel& model, const std::string& hub) {
  const fs::path target = models / DEFAULT_MODEL_FILE;
  run.total = model.download_bytes();
  // This very model already in place: nothing to fetch.
  if (auto record = read_model_record(models); record && record->source == "hub" && record->id == model.id &&
                                               record->revision == model.revision &&
                                               record->quant == quant_name(model.quant) &&
                                               record->verdict != "unloadable" && is_present_whisper_file(target)) {
    return {};
  }
  const fs::path partial = partial_folder_of(models, model);
  std::error_code ec;
  fs::create_directories(partial, ec);
  if (ec) return failed(not_saved(ec.message()));
  remove_other_partials(models, partial);

  // A ready ggml file of the same model is asked for first, when this build
  // pins one; a refusal sends the download on to the checkpoint.
  if (model.ggml_pinned()) {
    const fs::path ready = partial / std::string(model.ggml.name);
    const uint64_t before = run.total;
    run.total = model.ggml.bytes;
    auto got = fetch_file(run, hub_file_url(hub, model.ggml_repo, model.ggml_revision, model.ggml.name), ready,
                          model.ggml.bytes, std::string(model.ggml.sha256));
    if (got) {
      if (auto e = put_model_in_place(models, ready, record_of(model, "hub"))) return failed(*e);
      fs::remove_all(partial, ec);
      return {};
    }
    if (got.error().kind != FetchFailure::Kind::Refused) return got;
    run.log("info", "On-device model download: no ready file (HTTP " + std::to_string(got.error().status) +
                        "); converting the checkpoint here");
    remove_quietly(ready);
    run.total = before;
  }

  run.done_before = 0;
  for (const auto& f : model.files) {
    const fs::path part = partial / std::string(f.name);
    auto got = fetch_file(run, hub_file_url(hub, model.repo, model.revision, f.name), part, f.bytes,
                          std::string(f.sha256));
    if (!got) {
      if (got.error().kind == FetchFailure::Kind::Refused) return failed(got.error().text);
      return got;
    }
    run.done_before += f.bytes;
  }

  run.emit({run.total, run.total, false, std::nullopt, "converting"});
  const fs::path made = models / (std::string(DEFAULT_MODEL_FILE) + ".new");
  const ConvertModel convert = run.deps.convert ? run.deps.convert : engine_converter();
  auto converted = convert(partial, made, model.quant, [&run] { return run.cancelled(); });
  if (run.cancelled()) {
    remove_quietly(made);
    return cancelled_result(run);
  }
  if (!converted) {
    remove_quietly(made);
    run.log("error", "On-device model conversion failed: " + converted.error());
    return failed("The speech model could not be prepared on this computer. Try again");
  }
  if (auto e = put_model_in_place(models, made, record_of(model, "hub"))) return failed(*e);
  fs::remove_all(partial, ec);
  if (fs::is_empty(models / PARTIAL_FOLDER, ec)) fs::remove(models / PARTIAL_FOLDER, ec);
  return {};
}

}  // namespace

std::expected<void, std::string> download_local_model(state::AppState& app, bool sonel,
                                                      const ModelDownloadDeps& deps) {
  if (sonel) return std::unexpected(sonel_download_refusal());
  uint8_t idle = 0;
  if (!MODEL_DOWNLOAD_ACTIVE.compare_exchange_strong(idle, 1)) return std::unexpected(std::string(ALREADY_DOWNLOADING));
  struct Release {
    ~Release() { MODEL_DOWNLOAD_ACTIVE.store(0); }
  } release;
  std::atomic<bool>& stopped = deps.stop ? *deps.stop : MODEL_DOWNLOAD_STOP;
  stopped.store(false);

  Run run{app,
          deps,
          deps.clock ? deps.clock : base::system_clock(),
          deps.log ? deps.log : sidecar_log(),
          deps.cancel ? *deps.cancel : APP_QUITTING,
          stopped,
          deps.http ? deps.http : api::shared_http_client()};
  run.progress_at = run.clock->monotonic_ms();
  auto fail = [&](std::string text) -> Outcome {
    run.log("error", "On-device model download failed: " + text);
    run.emit({0, run.total, true, text, "downloading"});
    return std::unexpected(std::move(text));
  };

  const std::optional<ModelSource> address = deps.source ? deps.source : model_download_source(app);
  const CatalogueModel* model = deps.model ? deps.model : offered_model(app);
  if (address && !model_download_configured(*address)) return std::unexpected(std::string(NO_DOWNLOAD_HERE));
  if (!address && !model) return std::unexpected(std::string(NOTHING_TO_OFFER));
  run.total = address ? ADDRESS_FILE_BYTES : model->download_bytes();

  std::string folder_error;
  auto folder = ensure_models_folder(app, folder_error);
  if (!folder) return fail(models_folder(app) ? not_saved(folder_error) : folder_error);

  auto got = address ? download_from_address(run, *folder, *address)
                     : download_from_hub(run, *folder, *model, deps.hub_url ? *deps.hub_url : model_hub_url(app));
  if (!got) {
    switch (got.error().kind) {
      case FetchFailure::Kind::Quitting: return std::unexpected(std::string(DOWNLOAD_CANCELLED));
      case FetchFailure::Kind::Stopped:
        run.log("info", "On-device model download stopped by the operator; the partial files stay");
        run.emit({0, run.total, true, std::string(DOWNLOAD_STOPPED), "downloading"});
        return std::unexpected(std::string(DOWNLOAD_STOPPED));
      case FetchFailure::Kind::Refused:
      case FetchFailure::Kind::Failed: return fail(got.error().text);
    }
  }
  LAST_MODEL_TOTAL.store(run.total);
  if (deps.test_follows) {
    run.emit({run.total, run.total, false, std::nullopt, "testing"});
  } else {
    run.emit({run.total, run.total, true, std::nullopt, "downloading"});
  }
  return {};
}

namespace {

constexpr uint64_t CHOSEN_FILE_MAX_BYTES = 8ull << 30;
// Checkpoints above this are made smaller (q8_0) as the hub's larger ones are.
constexpr uint64_t LARGE_CHECKPOINT_BYTES = 200'000'000;
constexpr const char* CHECKPOINT_FILES[] = {"config.json", "vocab.json", "preprocessor_config.json",
                                            "model.safetensors"};

// Loaded as a run would load it (the back-ends registered first), on the
// processor, and let go at once.
std::expected<void, std::string> engine_loads(const fs::path& path, const LogSink& log) {
  LoadStage stage;
  auto model = load_local_model(path, nullptr, stage, false, log);
  if (!model) return std::unexpected(model.error());
  return {};
}

std::optional<std::string> copy_whole(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) return ec.message();
  const int fd = ::open(to.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    (void)::fsync(fd);
    ::close(fd);
  }
  return std::nullopt;
}

}  // namespace

std::expected<void, std::string> use_model_file(state::AppState& app, const std::string& chosen,
                                                const UseModelFileDeps& deps) {
  const LogSink log = deps.log ? deps.log : sidecar_log();
  auto refuse = [&](const char* sentence, const std::string& why) -> std::expected<void, std::string> {
    log("warn", "Model file not used (" + why + "): " + chosen);
    return std::unexpected(std::string(sentence));
  };
  if (chosen.empty() || chosen.find('\0') != std::string::npos) return refuse(NOT_A_MODEL_FILE, "no path");
  std::error_code ec;
  const fs::path path = fs::canonical(fs::path(chosen), ec);
  if (ec || !fs::is_regular_file(path, ec)) return refuse(NOT_A_MODEL_FILE, "not a file");
  const uint64_t size = size_or_zero(path);
  if (size == 0 || size > CHOSEN_FILE_MAX_BYTES) return refuse(NOT_A_MODEL_FILE, "size");

  uint8_t idle = 0;
  if (!MODEL_DOWNLOAD_ACTIVE.compare_exchange_strong(idle, 1))
    return std::unexpected(std::string("A speech model is being downloaded. Wait for it, or cancel it first."));
  struct Release {
    ~Release() { MODEL_DOWNLOAD_ACTIVE.store(0); }
  } release;
  auto emit = [&](ModelProgress p) {
    if (deps.emit) {
      deps.emit(p);
    } else {
      emit_model_progress(app, p);
    }
  };

  std::string folder_error;
  auto models = ensure_models_folder(app, folder_error);
  if (!models) return std::unexpected(models_folder(app) ? not_saved(folder_error) : folder_error);
  const fs::path target = *models / DEFAULT_MODEL_FILE;
  if (fs::equivalent(path, target, ec)) return std::unexpected(std::string("That file is already the speech model here."));
  const fs::path made = *models / (std::string(DEFAULT_MODEL_FILE) + ".new");

  ModelRecord record;
  record.label = path.filename().string();
  record.source = "folder";
  if (path.filename() == "model.safetensors") {
    const fs::path checkpoint = path.parent_path();
    for (const char* f : CHECKPOINT_FILES)
      if (!fs::is_regular_file(checkpoint / f, ec)) return refuse(NOT_A_MODEL_FILE, std::string("no ") + f);
    int quant = size > LARGE_CHECKPOINT_BYTES ? 1 : 0;
    record.label = checkpoint.filename().string();
    // A checkpoint of the catalogue's, by its configuration and the size of
    // its weights, is known by its name and made as a download would be.
    const auto config_sha = file_sha256_hex(checkpoint / "config.json");
    auto file_of = [](const CatalogueModel& m, std::string_view name) -> const HubFile* {
      for (const auto& f : m.files)
        if (f.name == name) return &f;
      return nullptr;
    };
    for (const auto& m : model_catalogue()) {
      const HubFile* config = file_of(m, "config.json");
      const HubFile* weights = file_of(m, "model.safetensors");
      if (!config_sha || !config || !weights || config->sha256 != *config_sha || weights->bytes != size) continue;
      record = record_of(m, "folder");
      quant = m.quant;
    }
    record.quant = quant_name(quant);
    emit({0, size, false, std::nullopt, "converting"});
    const ConvertModel convert = deps.convert ? deps.convert : engine_converter();
    if (auto converted = convert(checkpoint, made, quant, [] { return APP_QUITTING.load(); }); !converted) {
      remove_quietly(made);
      log("warn", "Model conversion failed: " + converted.error());
      return std::unexpected(std::string(NOT_A_MODEL_FILE));
    }
  } else {
    switch (transcribe_engine::check_ggml_whisper_file_whole(path.string())) {
      case transcribe_engine::GgmlCheck::Ok: break;
      case transcribe_engine::GgmlCheck::Damaged: return refuse(MODEL_FILE_NOT_WHOLE, "cut short or damaged");
      default: return refuse(NOT_A_MODEL_FILE, "not a ggml whisper file");
    }
    emit({0, size, false, std::nullopt, "converting"});
    if (auto e = copy_whole(path, made)) {
      remove_quietly(made);
      log("warn", "Model file could not be copied: " + *e);
      return std::unexpected(not_saved(*e));
    }
  }
  if (!is_present_whisper_file(made)) {
    remove_quietly(made);
    return refuse(MODEL_FILE_NOT_WHOLE, "the copy is not whole");
  }
  // The copy is what will be used, so it is the one loaded.
  auto loads = deps.loads ? deps.loads(made) : engine_loads(made, log);
  if (!loads) {
    remove_quietly(made);
    log("warn", "Model file not used: the engine could not load it: " + loads.error());
    return std::unexpected(std::string(MODEL_FILE_UNLOADABLE));
  }
  if (auto e = put_model_in_place(*models, made, record)) return std::unexpected(*e);
  LAST_MODEL_TOTAL.store(size);
  emit({size, size, false, std::nullopt, "testing"});
  return {};
}

}  // namespace vantora::transcription_local
