/*
 * Binds the speech engine's C functions into one table at run time and sends every wrapper's call
 * through it. Work goes from a Model to a Session opened on it, then to a Stream or a single run,
 * and session_words reads the words back from the session. Functions that can run before a model
 * exists check engine() for a load error; those that take a Model, Session or Stream dereference
 * it directly, because a handle can only have come from a loaded library. Parameter and result
 * structs go through the engine's own init call before use.
 */
#include "app/transcription/local/engine_api.h"

#include <dlfcn.h>

#include <atomic>

namespace vantora::transcription_local {
namespace {

std::expected<const EngineCalls*, std::string> load_library() {
  // RTLD_NOW resolves the library's functions here, so an unmet dependency is reported as a load
  // error and not at some later call. RTLD_LOCAL keeps its symbols out of the lookups of other
  // libraries.
  void* h = ::dlopen(ENGINE_LIBRARY_NAME, RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) {
    // dlerror clears its message when read, so it is called once and the pointer kept.
    const char* why = ::dlerror();
    return std::unexpected(std::string("the speech engine could not be loaded: ") + (why ? why : "unknown reason"));
  }
  auto* calls = new EngineCalls;  // kept for the life of the process
// Expanded once per entry of engine_calls.inc, the same list that declares the members of
// EngineCalls, so the table and the lookups can't drift apart. The first missing symbol ends the
// load, hence a table that is returned holds no null pointer.
#define VANTORA_ENGINE_CALL(name)                                                                   \
  calls->name = reinterpret_cast<decltype(&::name)>(::dlsym(h, #name));                            \
  if (calls->name == nullptr) {                                                                     \
    delete calls;                                                                                   \
    return std::unexpected(std::string("the speech engine lacks the call ") + #name);               \
  }
#include "app/transcription/local/engine_calls.inc"
#undef VANTORA_ENGINE_CALL
  return calls;
}

// `user` must point to a live std::atomic<bool>; sessions and conversions both use this callback.
// Relaxed order is enough, as the flag publishes no other data.
int32_t abort_when_set(void* user) {
  return static_cast<std::atomic<bool>*>(user)->load(std::memory_order_relaxed) ? 1 : 0;
}

}  // namespace

const std::expected<const EngineCalls*, std::string>& engine() {
  // Initialised once even when threads race to the first call. A failure is kept too: later calls
  // return the same error and don't try the load again.
  static const auto loaded = load_library();
  return loaded;
}

std::optional<std::filesystem::path> engine_folder() {
  const auto& e = engine();
  if (!e) return std::nullopt;
  Dl_info info{};
  // Asks which file holds one of the engine's functions, which gives the file really loaded,
  // wherever the loader found it. dladdr returns 0 on failure.
  if (::dladdr(reinterpret_cast<void*>((*e)->transcribe_version), &info) == 0 || info.dli_fname == nullptr) {
    return std::nullopt;
  }
  std::error_code ec;
  auto path = std::filesystem::absolute(info.dli_fname, ec);
  if (ec || !path.has_parent_path()) return std::nullopt;
  return path.parent_path();
}

std::string status_error(const EngineCalls& e, const std::string& operation, transcribe_status status) {
  const char* text = e.transcribe_status_string(status);
  // With status 3 and no text, "stream_feed" gives "stream_feed:  (status 3)".
  return operation + ": " + (text ? text : "") + " (status " + std::to_string(status) + ")";
}

EngineResult<std::string> engine_version() {
  const auto& e = engine();
  if (!e) return std::unexpected(e.error());
  const char* v = (*e)->transcribe_version();
  return std::string(v ? v : "");
}

Model::~Model() {
  if (handle) (*engine())->transcribe_model_free(handle);
}

Session::~Session() {
  // Runs before the members are destroyed, so the model and the abort flag still exist while the
  // engine frees its session.
  if (handle) (*engine())->transcribe_session_free(handle);
}

EngineResult<std::shared_ptr<Model>> load_model(const std::filesystem::path& path, transcribe_device* device,
                                                int n_threads) {
  const auto& e = engine();
  if (!e) return std::unexpected(e.error());
  transcribe_model_load_params p;
  (*e)->transcribe_model_load_params_init(&p);
  p.backend = device ? TRANSCRIBE_BACKEND_GRAPHICS : TRANSCRIBE_BACKEND_PROCESSOR;
  p.device = device;
  p.n_threads = n_threads;
  auto m = std::make_shared<Model>();
  transcribe_status s = (*e)->transcribe_model_load_file(path.c_str(), &p, &m->handle);
  if (s != TRANSCRIBE_OK) return std::unexpected(status_error(**e, "model_load_file", s));
  return m;
}

EngineResult<std::string> model_backend(const Model& model) {
  const char* b = (*engine())->transcribe_model_backend(model.handle);
  return std::string(b ? b : "");
}

EngineResult<bool> model_can_stream(const Model& model) {
  const auto& e = *engine();
  transcribe_capabilities c;
  e->transcribe_capabilities_init(&c);
  transcribe_status s = e->transcribe_model_get_capabilities(model.handle, &c);
  if (s != TRANSCRIBE_OK) return std::unexpected(status_error(*e, "model_get_capabilities", s));
  return c.can_stream != 0;
}

EngineResult<std::unique_ptr<Session>> open_session(const std::shared_ptr<Model>& model, int n_threads) {
  const auto& e = *engine();
  transcribe_session_params p;
  e->transcribe_session_params_init(&p);
  p.n_threads = n_threads;
  auto s = std::make_unique<Session>();
  transcribe_status st = e->transcribe_session_init(model->handle, &p, &s->handle);
  if (st != TRANSCRIBE_OK) return std::unexpected(status_error(*e, "session_init", st));
  // Shares ownership of the model, so the caller may drop its own pointer while the session lives.
  s->model = model;
  return s;
}

void set_abort_flag(Session& session, const std::shared_ptr<std::atomic<bool>>& flag) {
  (*engine())->transcribe_set_abort_callback(session.handle, abort_when_set, flag.get());
  // Replaces the old flag only after the engine has the new pointer; the other order could free a
  // flag the engine still reads. `flag` must not be null, since abort_when_set dereferences it.
  session.abort_flag = flag;
}

EngineResult<std::unique_ptr<Stream>> Stream::begin(Session& session, int preset) {
  const auto& e = *engine();
  transcribe_run_params run;
  e->transcribe_run_params_init(&run);
  transcribe_stream_params p;
  e->transcribe_stream_params_init(&p);
  e->transcribe_parakeet_buffered_stream_ext_init(&p, preset, 0);
  // The constructor is private, out of reach of std::make_unique.
  std::unique_ptr<Stream> s(new Stream);
  transcribe_status st = e->transcribe_stream_begin(session.handle, &run, &p, &s->handle_);
  if (st != TRANSCRIBE_OK) return std::unexpected(status_error(*e, "stream_begin", st));
  return s;
}

Stream::~Stream() {
  if (handle_) (*engine())->transcribe_stream_reset(handle_);
}

EngineResult<bool> Stream::feed(const float* samples, size_t count) {
  const auto& e = *engine();
  transcribe_stream_update u;
  e->transcribe_stream_update_init(&u);
  transcribe_status st = e->transcribe_stream_feed(handle_, samples, static_cast<int64_t>(count), &u);
  if (st != TRANSCRIBE_OK) return std::unexpected(status_error(*e, "stream_feed", st));
  return u.text_changed != 0;
}

EngineResult<Stream::Texts> Stream::texts() {
  const auto& e = *engine();
  transcribe_stream_text t;
  e->transcribe_stream_text_init(&t);
  transcribe_status st = e->transcribe_stream_get_text(handle_, &t);
  if (st != TRANSCRIBE_OK) return std::unexpected(status_error(*e, "stream_get_text", st));
  // Copies the text out of the engine's memory; null becomes an empty string.
  auto copy = [](const char* s) { return std::string(s ? s : ""); };
  return Texts{copy(t.settled), copy(t.text), copy(t.tail)};
}

EngineResult<void> Stream::finalize() {
  const auto& e = *engine();
  transcribe_status st = e->transcribe_stream_finalize(handle_);
  if (st != TRANSCRIBE_OK) return std::unexpected(status_error(*e, "stream_finalize", st));
  return {};
}

std::vector<TimedWord> session_words(const Session& session) {
  const auto& e = *engine();
  std::vector<TimedWord> out;
  int32_t n = e->transcribe_n_words(session.handle);
  for (int32_t i = 0; i < n; ++i) {
    transcribe_word w;
    e->transcribe_word_init(&w);
    // A word that can't be read is left out without an error, so the result may be shorter than n.
    if (e->transcribe_get_word(session.handle, i, &w) != TRANSCRIBE_OK) continue;
    out.push_back({w.text ? w.text : "", w.start_ms, w.end_ms});
  }
  return out;
}

EngineResult<void> run_once(Session& session, const float* samples, size_t count) {
  const auto& e = *engine();
  transcribe_run_params p;
  e->transcribe_run_params_init(&p);
  transcribe_status st = e->transcribe_run(session.handle, samples, static_cast<int64_t>(count), &p);
  // An aborted or shortened run returns success like a full one; a caller that must tell them
  // apart has to look at its own abort flag or the words.
  if (st != TRANSCRIBE_OK && st != TRANSCRIBE_ABORTED && st != TRANSCRIBE_CUT_SHORT && st != TRANSCRIBE_DECODE_STOPPED) {
    return std::unexpected(status_error(*e, "run", st));
  }
  return {};
}

EngineResult<void> convert_whisper_model(const std::filesystem::path& checkpoint, const std::filesystem::path& dest,
                                         const WhisperConvertOptions& options) {
  const auto& loaded = engine();
  if (!loaded) return std::unexpected(loaded.error());
  const auto& e = **loaded;
  transcribe_convert_params p;
  e.transcribe_convert_params_init(&p);
  p.quant = options.quant == WhisperQuant::Q8_0 ? TRANSCRIBE_QUANT_Q8_0 : TRANSCRIBE_QUANT_F16;
  if (options.cancel) {
    p.abort_fn = abort_when_set;
    // The cast only fits the C signature; abort_when_set just reads the flag.
    p.abort_user = const_cast<std::atomic<bool>*>(options.cancel);
  }
  if (options.progress) {
    // A lambda without captures converts to a C function pointer, so the std::function travels
    // through `user`. It stays in the caller's `options`, which outlives this blocking call.
    p.progress_fn = [](uint64_t done, uint64_t total, void* user) {
      (*static_cast<const std::function<void(uint64_t, uint64_t)>*>(user))(done, total);
    };
    p.progress_user = const_cast<std::function<void(uint64_t, uint64_t)>*>(&options.progress);
  }
  // Zeroed so that the check after a failure finds an empty string when the engine wrote no
  // detail.
  char detail[512] = {0};
  p.error_text = detail;
  p.error_text_size = sizeof detail;
  transcribe_status st = e.transcribe_convert_model(checkpoint.c_str(), dest.c_str(), &p);
  if (st != TRANSCRIBE_OK) {
    std::string error = status_error(e, "convert_model", st);
    if (detail[0] != '\0') error += std::string(": ") + detail;
    return std::unexpected(error);
  }
  return {};
}

}  // namespace vantora::transcription_local
