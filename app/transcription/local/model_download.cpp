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
#include "app/transcription/local/model_files.h"
#include "app/transcription/services.h"

#ifndef VANTORA_MODEL_DOWNLOAD_URL
#define VANTORA_MODEL_DOWNLOAD_URL "https://models.vantora.app"
#endif
#ifndef VANTORA_MODEL_SHA256
#define VANTORA_MODEL_SHA256 "0000000000000000000000000000000000000000000000000000000000000000"
#endif

namespace vantora::transcription_local {

namespace fs = std::filesystem;

std::atomic<uint8_t> MODEL_DOWNLOAD_ACTIVE{0};

namespace {

constexpr int64_t HEAD_LIMIT_MS = 30'000;
constexpr int64_t PIECE_LIMIT_MS = 60'000;
constexpr int64_t PROGRESS_EVERY_MS = 250;
constexpr auto CONNECT_LIMIT = std::chrono::seconds(20);
// Our own piece limit runs on the injected clock; curl's stall limit stays
// behind it only as a backstop.
constexpr auto CURL_STALL_BACKSTOP = std::chrono::seconds(120);

std::string os_error(int err) { return std::error_code(err, std::generic_category()).message(); }

// The partial file, written with plain system calls so each piece goes to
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
  bool is_open() const { return fd_ >= 0; }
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

std::optional<std::string> move_into_place(const fs::path& part, const fs::path& target) {
  std::error_code ec;
  fs::rename(part, target, ec);  // replaces a file of that name in one step
  if (ec) return ec.message();
  sync_folder(target.parent_path());
  return std::nullopt;
}

}  // namespace

std::string built_in_model_sha256() { return VANTORA_MODEL_SHA256; }
std::string built_in_model_url() { return VANTORA_MODEL_DOWNLOAD_URL; }

ModelSource model_download_source(state::AppState& app) {
  std::optional<fs::path> dir;
  if (auto g = app.data_dir.lock(); g && **g) dir = ***g;
  ModelSource s{built_in_model_url(), built_in_model_sha256()};
  // Only the address can be changed: whatever it serves must still hash to
  // the built-in digest.
  if (auto url = api::read_env_api_url(dir, MODEL_URL_KEY)) s.base_url = *url;
  return s;
}

std::string model_progress_json(const ModelProgress& p) {
  records::OrderedJson j;
  j["received"] = p.received;
  j["total"] = p.total;
  j["done"] = p.done;
  j["error"] = p.error ? records::OrderedJson(*p.error) : records::OrderedJson(nullptr);
  return j.dump();
}

void emit_model_progress(state::AppState& app, uint64_t received, uint64_t total, bool done,
                         std::optional<std::string> error) {
  auto p = transcription::ports(app);
  if (p.emit) p.emit(MODEL_PROGRESS_EVENT, model_progress_json({received, total, done, std::move(error)}));
}

bool model_download_configured(const ModelSource& source) {
  return !source.base_url.empty() && source.sha256.find_first_not_of('0') != std::string::npos;
}

std::string sonel_download_refusal() {
  return std::string(SONEL_DISPLAY_NAME) + " cannot be downloaded yet: put " + SONEL_MODEL_FILE +
         " in the models folder";
}

std::expected<void, std::string> download_local_model(state::AppState& app, bool sonel,
                                                      const ModelDownloadDeps& deps) {
  if (sonel) return std::unexpected(sonel_download_refusal());
  uint8_t idle = 0;
  if (!MODEL_DOWNLOAD_ACTIVE.compare_exchange_strong(idle, 1)) return std::unexpected(std::string(ALREADY_DOWNLOADING));
  struct Release {
    ~Release() { MODEL_DOWNLOAD_ACTIVE.store(0); }
  } release;

  const auto clock = deps.clock ? deps.clock : base::system_clock();
  const LogSink log = deps.log ? deps.log : sidecar_log();
  const std::atomic<bool>& cancel = deps.cancel ? *deps.cancel : APP_QUITTING;
  auto emit = [&](ModelProgress p) {
    if (deps.emit) {
      deps.emit(p);
    } else {
      emit_model_progress(app, p.received, p.total, p.done, std::move(p.error));
    }
  };
  auto fail = [&](std::string text) -> std::expected<void, std::string> {
    log("error", "On-device model download failed: " + text);
    emit({0, DEFAULT_MODEL_DOWNLOAD_BYTES, true, text});
    return std::unexpected(std::move(text));
  };
  auto cancelled = [] { return std::unexpected(std::string(DOWNLOAD_CANCELLED)); };

  std::string folder_error;
  auto folder = ensure_models_folder(app, folder_error);
  if (!folder) return fail(folder_error);
  const ModelSource source = deps.source ? *deps.source : model_download_source(app);
  if (!model_download_configured(source)) return std::unexpected(std::string(NO_DOWNLOAD_HERE));
  const fs::path target = *folder / DEFAULT_MODEL_FILE;
  const fs::path part = *folder / (std::string(DEFAULT_MODEL_FILE) + ".part");

  if (is_present_model_file(target)) {
    auto digest = file_sha256_hex(target);
    if (!digest) return fail("The file could not be checked. Try again");
    if (*digest == source.sha256) {
      emit({DEFAULT_MODEL_DOWNLOAD_BYTES, DEFAULT_MODEL_DOWNLOAD_BYTES, true, std::nullopt});
      return {};
    }
    // A damaged copy stays until a good one replaces it.
    emit({0, DEFAULT_MODEL_DOWNLOAD_BYTES, false, std::nullopt});
  }
  if (cancel.load()) return cancelled();

  uint64_t offset = 0;
  {
    std::error_code ec;
    const auto size = fs::file_size(part, ec);
    if (!ec) offset = size;
  }

  // What the transfer found, filled in on the sending thread.
  struct Progress {
    uint16_t status = 0;
    bool head_seen = false;
    uint64_t base = 0;
    std::optional<uint64_t> length;
    uint64_t total = DEFAULT_MODEL_DOWNLOAD_BYTES;
    uint64_t received = 0;
    int64_t progress_at = 0;
    int64_t last_piece_at = 0;
    std::optional<std::string> file_error;
    PartFile file;
  } t;

  // The head of a 2xx answer: where the count starts and how the partial
  // file is opened.
  auto take_head = [&](const net::ClientResponse& head) {
    t.head_seen = true;
    t.status = head.status;
    if (t.status < 200 || t.status > 299) return;
    t.base = t.status == 206 ? offset : 0;  // a server that ignores the range starts over
    t.length = head.content_length();
    t.total = t.length ? t.base + *t.length : DEFAULT_MODEL_DOWNLOAD_BYTES;
    t.file_error = t.file.open(part, t.base > 0);
    t.received = t.base;
    t.progress_at = clock->monotonic_ms();
    t.last_piece_at = t.progress_at;
  };

  net::ClientRequest req;
  req.url = source.base_url;
  while (!req.url.empty() && req.url.back() == '/') req.url.pop_back();
  req.url += MODEL_DOWNLOAD_PATH;
  if (offset > 0) req.headers.push_back({"Range", "bytes=" + std::to_string(offset) + "-"});
  req.connect_timeout = CONNECT_LIMIT;
  req.stall_limit = CURL_STALL_BACKSTOP;
  const int64_t sent_at = clock->monotonic_ms();
  bool head_late = false;
  req.head_overdue = [&] {
    head_late = clock->monotonic_ms() - sent_at >= HEAD_LIMIT_MS;
    return head_late || cancel.load();
  };
  req.body_overdue = [&] { return cancel.load() || clock->monotonic_ms() - t.last_piece_at >= PIECE_LIMIT_MS; };
  req.body_sink = [&](std::string_view piece, const net::ClientResponse& head) {
    if (!t.head_seen) take_head(head);
    if (piece.empty()) return t.status >= 200 && t.status <= 299 && !t.file_error;
    // Anything but a 2xx body (a 416's or an error page) is not read.
    if (t.status < 200 || t.status > 299 || t.file_error) return false;
    if (auto e = t.file.write(piece)) {
      t.file_error = std::move(e);
      return false;
    }
    t.received += piece.size();
    const int64_t now = clock->monotonic_ms();
    t.last_piece_at = now;
    if (deps.on_written) deps.on_written(t.received);
    if (now - t.progress_at >= PROGRESS_EVERY_MS) {
      emit({t.received, t.total, false, std::nullopt});
      t.progress_at = now;
    }
    return true;
  };

  const auto http = deps.http ? deps.http : api::shared_http_client();
  auto answer = http->send(req);
  if (answer && !t.head_seen) take_head(*answer);
  const bool quitting = cancel.load();
  if (t.file_error) return fail(*t.file_error);
  if (quitting) return cancelled();

  if (!answer && !t.head_seen) {
    if (head_late) return fail("The download did not answer");
    // The client's own words go to the log; the operator gets a sentence.
    log("warn", "On-device model download: " + answer.error().message);
    return fail(answer.error().kind == net::HttpFailureKind::Tls
                    ? "The download service could not prove who it is, so nothing was downloaded"
                    : "The download service could not be reached. Check the internet connection and try again");
  }
  if (t.status == 416) {
    t.file.close();
    auto digest = file_sha256_hex(part);
    if (!digest || *digest != source.sha256) {
      std::error_code ignored;
      fs::remove(part, ignored);
      return fail("The download has to start again");
    }
    if (auto e = move_into_place(part, target)) return fail(*e);
    emit({offset, offset, true, std::nullopt});
    return {};
  }
  if (t.status < 200 || t.status > 299) return fail("The download was refused (HTTP " + std::to_string(t.status) + ")");
  if (!answer) {
    t.file.close();  // what came stays for the next attempt
    switch (answer.error().kind) {
      case net::HttpFailureKind::Stalled: return fail("The download stalled");
      case net::HttpFailureKind::Truncated: return fail("The download ended early");
      default:
        log("warn", "On-device model download: " + answer.error().message);
        return fail("The download was interrupted. Try again: it goes on from where it stopped");
    }
  }
  if (auto e = t.file.flush_and_close()) return fail(*e);
  if (t.length && t.received < t.base + *t.length) return fail("The download ended early");

  auto digest = file_sha256_hex(part);
  if (!digest) return fail("The download could not be checked. Try again");
  if (*digest != source.sha256) {
    std::error_code ignored;
    fs::remove(part, ignored);
    return fail("The download was damaged. Try again");
  }
  if (auto e = move_into_place(part, target)) return fail(*e);
  emit({t.received, t.total, true, std::nullopt});
  return {};
}

}  // namespace vantora::transcription_local
