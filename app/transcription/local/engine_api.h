#pragma once
// The speech engine library, loaded by name once per process, and thin
// wrappers over its calls: each failure becomes the text
// "<operation>: <status text> (status <code>)".
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/transcription/local/engine/transcribe.h"

namespace vantora::transcription_local {

inline constexpr const char* ENGINE_LIBRARY_NAME = "libvantora_transcribe.so";

// Every call of the library, resolved once.
struct EngineCalls {
#define VANTORA_ENGINE_CALL(name) decltype(&::name) name = nullptr;
#include "app/transcription/local/engine_calls.inc"
#undef VANTORA_ENGINE_CALL
};

// The library, or the loader's error text. Loaded on first use and kept for
// the life of the process (its back-end modules may own threads).
const std::expected<const EngineCalls*, std::string>& engine();

// The folder the library was loaded from: on this platform the program's
// folder, beside which the back-end modules live.
std::optional<std::filesystem::path> engine_folder();

// "<operation>: <status text> (status <code>)"
std::string status_error(const EngineCalls& e, const std::string& operation, transcribe_status status);

template <class T>
using EngineResult = std::expected<T, std::string>;

// The library's version text, stable per build.
EngineResult<std::string> engine_version();

struct Model {
  transcribe_model* handle = nullptr;
  ~Model();
};
struct Session {
  transcribe_session* handle = nullptr;
  // The engine's session points at its model and at the abort flag: both are
  // held here, so neither can go before the session does.
  std::shared_ptr<Model> model;
  std::shared_ptr<std::atomic<bool>> abort_flag;
  ~Session();
};

// Loads on the processor, or on `device` (a handle from the device listing).
EngineResult<std::shared_ptr<Model>> load_model(const std::filesystem::path& path, transcribe_device* device = nullptr,
                                                int n_threads = 0);
EngineResult<std::string> model_backend(const Model& model);
EngineResult<bool> model_can_stream(const Model& model);
EngineResult<std::unique_ptr<Session>> open_session(const std::shared_ptr<Model>& model, int n_threads = 0);

struct TimedWord {
  std::string text;
  int64_t start_ms = 0;
  int64_t end_ms = 0;
  bool operator==(const TimedWord&) const = default;
};

// One stream of a session; reset when dropped.
class Stream {
 public:
  static EngineResult<std::unique_ptr<Stream>> begin(Session& session, int preset = 1);
  ~Stream();
  // True when the running text changed.
  EngineResult<bool> feed(const float* samples, size_t count);
  struct Texts {
    std::string settled, text, tail;
  };
  EngineResult<Texts> texts();
  EngineResult<void> finalize();

 private:
  Stream() = default;
  transcribe_stream* handle_ = nullptr;
};

// The session's words of its last run or finalized stream.
std::vector<TimedWord> session_words(const Session& session);

// One-shot recognition; partial results count as success.
EngineResult<void> run_once(Session& session, const float* samples, size_t count);

// Installs `flag` as the session's abort callback: the engine stops its work
// once the flag is set.
void set_abort_flag(Session& session, const std::shared_ptr<std::atomic<bool>>& flag);

// A Whisper checkpoint from the Hugging Face hub (a folder holding
// config.json, vocab.json, preprocessor_config.json and model.safetensors)
// made into the ggml file at `dest` that load_model takes. Blocking, seconds
// to a minute for the English models; `dest` changes only on success (the
// file is written as "<dest>.tmp" and renamed). The error is
// "convert_model: <status text> (status <code>): <what in which file>".
enum class WhisperQuant { F16 = 0, Q8_0 = 1 };
struct WhisperConvertOptions {
  WhisperQuant quant = WhisperQuant::F16;
  const std::atomic<bool>* cancel = nullptr;  // set: stops between tensors (status 13)
  std::function<void(uint64_t done, uint64_t total)> progress;  // weight bytes read
};
EngineResult<void> convert_whisper_model(const std::filesystem::path& checkpoint, const std::filesystem::path& dest,
                                         const WhisperConvertOptions& options = {});

}  // namespace vantora::transcription_local
