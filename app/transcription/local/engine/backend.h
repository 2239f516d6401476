#pragma once
// What a compute back-end module offers the engine library. Modules are
// built in the same tree with the same compiler, so this is a C++ interface;
// each module exports vantora_transcribe_backend_v1() and nothing else.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/transcription/local/engine/transcribe.h"

namespace vantora::transcribe_engine {

using Status = transcribe_status;
// True once the caller wants the work to stop.
using AbortCheck = std::function<bool()>;
using LogFn = std::function<void(int level, const std::string& text)>;

struct DeviceDesc {
  std::string name;
  std::string description;
  std::string backend;
  std::string id;
  uint64_t memory = 0;
  uint64_t memory_2 = 0;
  uint32_t type = 0;
};

struct TimedText {
  std::string text;
  int64_t start_ms = 0;
  int64_t end_ms = 0;
};

struct Results {
  std::vector<TimedText> tokens;
  std::vector<TimedText> words;
};

struct StreamTexts {
  std::string settled;
  std::string text;
  std::string tail;
};

struct RunOptions {
  bool word_timings = true;
  int max_tokens = 0;
  int chunk_ms = 100;
  int right_context_ms = 0;
};

class StreamImpl {
 public:
  virtual ~StreamImpl() = default;
  virtual Status feed(const float* samples, size_t count, const AbortCheck& abort, bool& text_changed,
                      bool& settled_changed) = 0;
  virtual StreamTexts texts() = 0;
  virtual Status finalize(const AbortCheck& abort, Results& out) = 0;
  // For a stream that settles text before it ends: the tokens and words of
  // what is settled so far, which the session's results follow after each
  // feed that settled more. Null for a stream that settles only at its end.
  virtual const Results* settled_results() const { return nullptr; }
  // See transcribe_stream_update's quiet_ms; 0 for a stream that does not tell.
  virtual int64_t speaker_quiet_ms() const { return 0; }
};

class SessionImpl {
 public:
  virtual ~SessionImpl() = default;
  virtual Status run(const float* samples, size_t count, const RunOptions& options, const AbortCheck& abort,
                     Results& out) = 0;
  virtual Status stream_begin(const RunOptions& options, std::unique_ptr<StreamImpl>& out) = 0;
};

class ModelImpl {
 public:
  virtual ~ModelImpl() = default;
  virtual std::string backend_name() const = 0;  // "cpu…" for the processor
  virtual bool can_stream() const = 0;
  // `n_threads` 0: the back-end's choice.
  virtual Status session(int n_threads, std::unique_ptr<SessionImpl>& out) = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual std::string name() const = 0;
  // Called once per registration of the module's folder.
  virtual Status init(const std::string& folder, const LogFn& log) = 0;
  // Devices of its own (graphics cards); the processor device is the engine's.
  virtual std::vector<DeviceDesc> devices() = 0;
  // Whether the file at `path` is a model of this back-end (a cheap look at
  // its first bytes); on the processor when `device` is -1.
  virtual bool accepts(const std::string& path, int device) = 0;
  virtual Status load(const std::string& path, int device, int n_threads, std::unique_ptr<ModelImpl>& out) = 0;
};

}  // namespace vantora::transcribe_engine

extern "C" {
using vantora_transcribe_backend_fn = vantora::transcribe_engine::Backend* (*)();
}
