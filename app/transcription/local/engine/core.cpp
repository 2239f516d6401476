// The engine library proper: registers back-end modules from folders, lists
// the devices, and routes models, sessions and streams to the module that
// serves them. Results are copied here so the C interface owns every text
// it hands out.
#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/transcription/local/engine/backend.h"
#include "app/transcription/local/engine/transcribe.h"
#include "app/transcription/local/engine/whisper/model_convert.h"

using namespace vantora::transcribe_engine;

struct transcribe_device {
  DeviceDesc desc;
  Backend* backend = nullptr;  // null: the processor
  int backend_index = -1;      // the module's own number of the device
};

struct transcribe_model {
  std::unique_ptr<ModelImpl> impl;
  std::string backend_text;
  transcribe_device* device = nullptr;
  int n_threads = 0;
  std::atomic<bool> streaming{false};
};

struct transcribe_session {
  transcribe_model* model = nullptr;
  std::unique_ptr<SessionImpl> impl;
  transcribe_abort_fn abort_fn = nullptr;
  void* abort_user = nullptr;
  Results results;
  AbortCheck abort_check() const {
    auto fn = abort_fn;
    auto user = abort_user;
    return [fn, user] { return fn != nullptr && fn(user) != 0; };
  }
};

struct transcribe_stream {
  transcribe_session* session = nullptr;
  std::unique_ptr<StreamImpl> impl;
  StreamTexts texts;
  int32_t state = TRANSCRIBE_STREAM_RUNNING;
};

namespace {

struct Module {
  void* handle = nullptr;
  Backend* backend = nullptr;
  std::string folder;
};

struct Registry {
  std::mutex lock;
  std::vector<Module> modules;
  std::vector<std::unique_ptr<transcribe_device>> devices;
  transcribe_log_fn log_fn = nullptr;
  void* log_user = nullptr;
};

Registry& registry() {
  static Registry* r = new Registry;  // lives as long as the process
  return *r;
}

std::string processor_description() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("model name", 0) == 0) {
      auto colon = line.find(':');
      if (colon != std::string::npos) {
        std::string v = line.substr(colon + 1);
        v.erase(0, v.find_first_not_of(" \t"));
        return v;
      }
    }
  }
  return "processor";
}

uint64_t memory_bytes(const char* key) {
  std::ifstream in("/proc/meminfo");
  std::string name;
  uint64_t kib = 0;
  std::string unit;
  while (in >> name >> kib >> unit) {
    if (name == key) return kib * 1024;
  }
  return 0;
}

// The processor is one device whatever modules serve it.
void ensure_processor_device(Registry& r) {
  for (auto& d : r.devices) {
    if (d->backend == nullptr) return;
  }
  auto d = std::make_unique<transcribe_device>();
  d->desc.name = "CPU";
  d->desc.description = processor_description();
  d->desc.backend = "cpu";
  d->desc.memory = memory_bytes("MemAvailable:");
  d->desc.memory_2 = memory_bytes("MemTotal:");
  d->desc.type = 0;
  r.devices.insert(r.devices.begin(), std::move(d));
}

LogFn module_log(Registry& r) {
  auto fn = r.log_fn;
  auto user = r.log_user;
  return [fn, user](int level, const std::string& text) {
    if (fn) fn(level, text.c_str(), user);
  };
}

bool is_folder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

const char* copy_out(const std::string& s) { return s.c_str(); }

}  // namespace

extern "C" {

void transcribe_log_set(transcribe_log_fn fn, void* user) {
  auto& r = registry();
  std::lock_guard g(r.lock);
  r.log_fn = fn;
  r.log_user = user;
}

transcribe_status transcribe_init_backends(const char* folder) {
  if (folder == nullptr) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  std::string dir = folder;
  if (!is_folder(dir)) return TRANSCRIBE_ERR_FOLDER;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return TRANSCRIBE_ERR_FOLDER;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n.rfind("vantora-transcribe-", 0) == 0 && n.size() > 3 && n.ends_with(".so")) names.push_back(n);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());

  auto& r = registry();
  std::lock_guard g(r.lock);
  transcribe_status result = TRANSCRIBE_OK;
  for (const auto& n : names) {
    std::string path = dir + "/" + n;
    void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
      module_log(r)(2, std::string("module ") + n + " not loaded: " + ::dlerror());
      result = TRANSCRIBE_ERR_MODULE;
      continue;
    }
    auto entry = reinterpret_cast<vantora_transcribe_backend_fn>(::dlsym(h, "vantora_transcribe_backend_v1"));
    Backend* b = entry ? entry() : nullptr;
    if (b == nullptr) {
      ::dlclose(h);
      result = TRANSCRIBE_ERR_MODULE;
      continue;
    }
    bool known = std::any_of(r.modules.begin(), r.modules.end(), [&](const Module& m) { return m.backend == b; });
    if (known) continue;  // the same module from a second registration
    Status s = b->init(dir, module_log(r));
    if (s != TRANSCRIBE_OK) {
      result = s;
      continue;  // the module stays loaded: its code may still be running threads
    }
    r.modules.push_back({h, b, dir});
    bool processor_module = b->name().rfind("cpu", 0) == 0;
    if (processor_module) ensure_processor_device(r);
    auto own = b->devices();
    for (size_t i = 0; i < own.size(); ++i) {
      auto dev = std::make_unique<transcribe_device>();
      dev->desc = own[i];
      dev->backend = b;
      dev->backend_index = static_cast<int>(i);
      r.devices.push_back(std::move(dev));
    }
  }
  return result;
}

transcribe_status transcribe_init_backends_default(void) {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&transcribe_init_backends_default), &info) == 0 || info.dli_fname == nullptr) {
    return TRANSCRIBE_ERR_FOLDER;
  }
  std::string self = info.dli_fname;
  auto slash = self.rfind('/');
  return transcribe_init_backends(slash == std::string::npos ? "." : self.substr(0, slash).c_str());
}

int32_t transcribe_device_count(void) {
  auto& r = registry();
  std::lock_guard g(r.lock);
  return static_cast<int32_t>(r.devices.size());
}

transcribe_status transcribe_device_get(int32_t index, transcribe_device** out) {
  if (out == nullptr) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  auto& r = registry();
  std::lock_guard g(r.lock);
  if (index < 0 || static_cast<size_t>(index) >= r.devices.size()) return TRANSCRIBE_ERR_NO_SUCH_ITEM;
  *out = r.devices[static_cast<size_t>(index)].get();
  return TRANSCRIBE_OK;
}

void transcribe_device_info_init(transcribe_device_info* info) {
  if (info) *info = transcribe_device_info{sizeof(transcribe_device_info), "", "", "", nullptr, 0, 0, 0};
}

transcribe_status transcribe_device_get_info(transcribe_device* device, transcribe_device_info* info) {
  if (device == nullptr || info == nullptr) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  const DeviceDesc& d = device->desc;
  info->name = copy_out(d.name);
  info->description = copy_out(d.description);
  info->backend = copy_out(d.backend);
  info->id = d.id.empty() ? nullptr : d.id.c_str();
  info->memory = d.memory;
  info->memory_2 = d.memory_2;
  info->type = d.type;
  return TRANSCRIBE_OK;
}

const char* transcribe_version(void) { return VANTORA_TRANSCRIBE_VERSION; }

const char* transcribe_status_string(transcribe_status s) {
  switch (s) {
    case TRANSCRIBE_OK: return "success";
    case TRANSCRIBE_ERR_INVALID_ARGUMENT: return "invalid argument";
    case TRANSCRIBE_ERR_FOLDER: return "the back-end folder cannot be read";
    case TRANSCRIBE_ERR_MODULE: return "a back-end module cannot be loaded";
    case TRANSCRIBE_ERR_BACKEND_INIT: return "a back-end failed to start";
    case TRANSCRIBE_ERR_NO_BACKEND: return "no back-end can use this model";
    case TRANSCRIBE_ERR_MODEL_READ: return "the model file cannot be read";
    case TRANSCRIBE_ERR_MODEL_DAMAGED: return "the model file is damaged or not a speech model";
    case TRANSCRIBE_ERR_OUT_OF_MEMORY: return "out of memory";
    case TRANSCRIBE_ERR_STREAM_BUSY: return "the model already has a stream";
    case TRANSCRIBE_ERR_STREAM_ENDED: return "the stream has ended";
    case TRANSCRIBE_ERR_UNSUPPORTED: return "not supported by this back-end";
    case TRANSCRIBE_ERR_COMPUTE: return "the computation failed";
    case TRANSCRIBE_ABORTED: return "aborted";
    case TRANSCRIBE_ERR_DEVICE: return "the device cannot be used";
    case TRANSCRIBE_ERR_NO_SUCH_ITEM: return "no such item";
    case TRANSCRIBE_ERR_INTERNAL: return "internal error";
    case TRANSCRIBE_ERR_TOO_MUCH_AUDIO: return "too much audio in one call";
    case TRANSCRIBE_CUT_SHORT: return "audio past the model's window was left out";
    case TRANSCRIBE_DECODE_STOPPED: return "decoding stopped early";
    case TRANSCRIBE_ERR_WRITE: return "the file cannot be written";
    default: return "unknown status";
  }
}

void transcribe_model_load_params_init(transcribe_model_load_params* p) {
  if (p) *p = transcribe_model_load_params{sizeof(transcribe_model_load_params), TRANSCRIBE_BACKEND_PROCESSOR, nullptr, 0};
}

transcribe_status transcribe_model_load_file(const char* path, const transcribe_model_load_params* p,
                                             transcribe_model** out) {
  if (path == nullptr || p == nullptr || out == nullptr) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  *out = nullptr;
  bool graphics = p->backend == TRANSCRIBE_BACKEND_GRAPHICS;
  if (!graphics && p->backend != TRANSCRIBE_BACKEND_PROCESSOR) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  if (graphics && (p->device == nullptr || p->device->backend == nullptr)) return TRANSCRIBE_ERR_DEVICE;
  {
    struct stat st {};
    std::ifstream probe(path, std::ios::binary);
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode) || !probe) return TRANSCRIBE_ERR_MODEL_READ;
  }
  auto& r = registry();
  std::vector<Backend*> candidates;
  transcribe_device* processor = nullptr;
  {
    std::lock_guard g(r.lock);
    for (auto& d : r.devices) {
      if (d->backend == nullptr) processor = d.get();
    }
    if (graphics) {
      candidates.push_back(p->device->backend);
    } else {
      for (auto& m : r.modules) {
        if (m.backend->name().rfind("cpu", 0) == 0) candidates.push_back(m.backend);
      }
    }
  }
  if (candidates.empty()) return TRANSCRIBE_ERR_NO_BACKEND;
  int device = graphics ? p->device->backend_index : -1;
  Backend* chosen = nullptr;
  for (Backend* b : candidates) {
    if (b->accepts(path, device)) {
      chosen = b;
      break;
    }
  }
  if (chosen == nullptr) return TRANSCRIBE_ERR_MODEL_DAMAGED;
  // 0 leaves the choice to the back-end, which knows how its work divides.
  const int threads = std::max(0, p->n_threads);
  auto model = std::make_unique<transcribe_model>();
  Status s = TRANSCRIBE_OK;
  try {
    s = chosen->load(path, device, threads, model->impl);
  } catch (const std::bad_alloc&) {
    s = TRANSCRIBE_ERR_OUT_OF_MEMORY;
  } catch (...) {
    s = TRANSCRIBE_ERR_MODEL_DAMAGED;
  }
  if (s != TRANSCRIBE_OK) return s;
  if (!model->impl) return TRANSCRIBE_ERR_INTERNAL;
  model->backend_text = model->impl->backend_name();
  model->device = graphics ? p->device : processor;
  model->n_threads = threads;
  *out = model.release();
  return TRANSCRIBE_OK;
}

const char* transcribe_model_backend(const transcribe_model* model) {
  return model ? model->backend_text.c_str() : "";
}

transcribe_device* transcribe_model_device(const transcribe_model* model) { return model ? model->device : nullptr; }

void transcribe_capabilities_init(transcribe_capabilities* c) {
  if (c) *c = transcribe_capabilities{sizeof(transcribe_capabilities), 0, 16000};
}

transcribe_status transcribe_model_get_capabilities(const transcribe_model* model, transcribe_capabilities* c) {
  if (model == nullptr || c == nullptr) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  c->can_stream = model->impl->can_stream() ? 1 : 0;
  c->sample_rate = 16000;
  return TRANSCRIBE_OK;
}

void transcribe_model_free(transcribe_model* model) { delete model; }

void transcribe_session_params_init(transcribe_session_params* p) {
  if (p) *p = transcribe_session_params{sizeof(transcribe_session_params), 0};
}

transcribe_status transcribe_session_init(transcribe_model* model, const transcribe_session_params* p,
                                          transcribe_session** out) {
  if (model == nullptr || out == nullptr) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  auto s = std::make_unique<transcribe_session>();
  s->model = model;
  int threads = p && p->n_threads > 0 ? p->n_threads : model->n_threads;
  Status st = TRANSCRIBE_OK;
  try {
    st = model->impl->session(threads, s->impl);
  } catch (const std::bad_alloc&) {
    st = TRANSCRIBE_ERR_OUT_OF_MEMORY;
  } catch (...) {
    st = TRANSCRIBE_ERR_INTERNAL;
  }
  if (st != TRANSCRIBE_OK) return st;
  *out = s.release();
  return TRANSCRIBE_OK;
}

void transcribe_set_abort_callback(transcribe_session* session, transcribe_abort_fn fn, void* user) {
  if (session == nullptr) return;
  session->abort_fn = fn;
  session->abort_user = user;
}

void transcribe_session_free(transcribe_session* session) { delete session; }

void transcribe_run_params_init(transcribe_run_params* p) {
  if (p) *p = transcribe_run_params{sizeof(transcribe_run_params), 1, 0};
}

void transcribe_stream_params_init(transcribe_stream_params* p) {
  if (p) *p = transcribe_stream_params{sizeof(transcribe_stream_params), 100, 0};
}

void transcribe_parakeet_buffered_stream_ext_init(transcribe_stream_params* p, int32_t preset,
                                                  int32_t right_context_ms) {
  if (p == nullptr) return;
  transcribe_stream_params_init(p);
  p->chunk_ms = preset <= 0 ? 80 : preset == 1 ? 160 : 320;
  p->right_context_ms = std::max(0, right_context_ms);
}

transcribe_status transcribe_stream_begin(transcribe_session* session, const transcribe_run_params* run,
                                          const transcribe_stream_params* p, transcribe_stream** out) {
  if (session == nullptr || out == nullptr) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  bool expected = false;
  if (!session->model->streaming.compare_exchange_strong(expected, true)) return TRANSCRIBE_ERR_STREAM_BUSY;
  RunOptions o;
  if (run) {
    o.word_timings = run->word_timings != 0;
    o.max_tokens = run->max_tokens;
  }
  if (p) {
    o.chunk_ms = std::clamp(p->chunk_ms, 10, 2000);
    o.right_context_ms = std::max(0, p->right_context_ms);
  }
  auto st = std::make_unique<transcribe_stream>();
  st->session = session;
  Status s = TRANSCRIBE_OK;
  try {
    s = session->impl->stream_begin(o, st->impl);
  } catch (...) {
    s = TRANSCRIBE_ERR_INTERNAL;
  }
  if (s != TRANSCRIBE_OK) {
    session->model->streaming = false;
    return s;
  }
  session->results = {};
  *out = st.release();
  return TRANSCRIBE_OK;
}

void transcribe_stream_update_init(transcribe_stream_update* u) {
  if (u) *u = transcribe_stream_update{sizeof(transcribe_stream_update), 0, 0, 0};
}

transcribe_status transcribe_stream_feed(transcribe_stream* stream, const float* samples, int64_t count,
                                         transcribe_stream_update* out) {
  if (stream == nullptr || (samples == nullptr && count > 0) || count < 0) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  if (count >= (int64_t{1} << 31)) return TRANSCRIBE_ERR_TOO_MUCH_AUDIO;
  if (stream->state == TRANSCRIBE_STREAM_ENDED) return TRANSCRIBE_ERR_STREAM_ENDED;
  bool changed = false, settled = false;
  Status s = TRANSCRIBE_OK;
  try {
    s = stream->impl->feed(samples, static_cast<size_t>(count), stream->session->abort_check(), changed, settled);
  } catch (const std::bad_alloc&) {
    s = TRANSCRIBE_ERR_OUT_OF_MEMORY;
  } catch (...) {
    s = TRANSCRIBE_ERR_COMPUTE;
  }
  // Words of what settled mid-stream are the session's at once, so a final
  // published before the stream ends carries its times.
  if (s == TRANSCRIBE_OK && settled) {
    if (const Results* r = stream->impl->settled_results()) stream->session->results = *r;
  }
  if (out) {
    out->text_changed = changed ? 1 : 0;
    out->settled_changed = settled ? 1 : 0;
    // A caller built before the field has a smaller struct.
    if (out->size >= offsetof(transcribe_stream_update, quiet_ms) + sizeof(out->quiet_ms))
      out->quiet_ms = s == TRANSCRIBE_OK ? static_cast<int32_t>(std::min<int64_t>(stream->impl->speaker_quiet_ms(), INT32_MAX)) : 0;
  }
  return s;
}

transcribe_status transcribe_stream_get_state(const transcribe_stream* stream, int32_t* state) {
  if (stream == nullptr || state == nullptr) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  *state = stream->state;
  return TRANSCRIBE_OK;
}

void transcribe_stream_text_init(transcribe_stream_text* t) {
  if (t) *t = transcribe_stream_text{sizeof(transcribe_stream_text), "", "", ""};
}

transcribe_status transcribe_stream_get_text(transcribe_stream* stream, transcribe_stream_text* t) {
  if (stream == nullptr || t == nullptr) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  stream->texts = stream->impl->texts();
  t->settled = stream->texts.settled.c_str();
  t->text = stream->texts.text.c_str();
  t->tail = stream->texts.tail.c_str();
  return TRANSCRIBE_OK;
}

transcribe_status transcribe_stream_finalize(transcribe_stream* stream) {
  if (stream == nullptr) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  if (stream->state == TRANSCRIBE_STREAM_ENDED) return TRANSCRIBE_ERR_STREAM_ENDED;
  Results r;
  Status s = TRANSCRIBE_OK;
  try {
    s = stream->impl->finalize(stream->session->abort_check(), r);
  } catch (...) {
    s = TRANSCRIBE_ERR_COMPUTE;
  }
  stream->session->results = std::move(r);
  stream->state = TRANSCRIBE_STREAM_ENDED;
  return s;
}

transcribe_status transcribe_stream_reset(transcribe_stream* stream) {
  if (stream == nullptr) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  stream->session->model->streaming = false;
  delete stream;
  return TRANSCRIBE_OK;
}

transcribe_status transcribe_run(transcribe_session* session, const float* samples, int64_t count,
                                 const transcribe_run_params* p) {
  if (session == nullptr || (samples == nullptr && count > 0) || count < 0) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  if (count >= (int64_t{1} << 31)) return TRANSCRIBE_ERR_TOO_MUCH_AUDIO;
  RunOptions o;
  if (p) {
    o.word_timings = p->word_timings != 0;
    o.max_tokens = p->max_tokens;
  }
  Results r;
  Status s = TRANSCRIBE_OK;
  try {
    s = session->impl->run(samples, static_cast<size_t>(count), o, session->abort_check(), r);
  } catch (const std::bad_alloc&) {
    s = TRANSCRIBE_ERR_OUT_OF_MEMORY;
  } catch (...) {
    s = TRANSCRIBE_ERR_COMPUTE;
  }
  session->results = std::move(r);
  return s;
}

int32_t transcribe_n_tokens(const transcribe_session* session) {
  return session ? static_cast<int32_t>(session->results.tokens.size()) : 0;
}

void transcribe_token_init(transcribe_token* t) {
  if (t) *t = transcribe_token{sizeof(transcribe_token), "", 0, 0};
}

static transcribe_status get_item(const std::vector<TimedText>& items, int32_t index, transcribe_token* out) {
  if (out == nullptr) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  if (index < 0 || static_cast<size_t>(index) >= items.size()) return TRANSCRIBE_ERR_NO_SUCH_ITEM;
  const auto& it = items[static_cast<size_t>(index)];
  out->text = it.text.c_str();
  out->start_ms = it.start_ms;
  out->end_ms = it.end_ms;
  return TRANSCRIBE_OK;
}

transcribe_status transcribe_get_token(const transcribe_session* session, int32_t index, transcribe_token* out) {
  if (session == nullptr) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  return get_item(session->results.tokens, index, out);
}

int32_t transcribe_n_words(const transcribe_session* session) {
  return session ? static_cast<int32_t>(session->results.words.size()) : 0;
}

void transcribe_word_init(transcribe_word* w) { transcribe_token_init(w); }

transcribe_status transcribe_get_word(const transcribe_session* session, int32_t index, transcribe_word* out) {
  if (session == nullptr) return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  return get_item(session->results.words, index, out);
}

void transcribe_convert_params_init(transcribe_convert_params* p) {
  if (p) {
    *p = transcribe_convert_params{sizeof(transcribe_convert_params), TRANSCRIBE_QUANT_F16, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, 0};
  }
}

transcribe_status transcribe_convert_model(const char* checkpoint_folder, const char* dest,
                                           const transcribe_convert_params* p) {
  transcribe_convert_params defaults;
  transcribe_convert_params_init(&defaults);
  if (p == nullptr) p = &defaults;
  auto say = [p](const std::string& text) {
    if (p->error_text != nullptr && p->error_text_size > 0) {
      size_t n = std::min<size_t>(text.size(), p->error_text_size - 1);
      std::memcpy(p->error_text, text.data(), n);
      p->error_text[n] = '\0';
    }
  };
  say("");
  if (p->size < sizeof(transcribe_convert_params) || checkpoint_folder == nullptr || dest == nullptr ||
      (p->quant != TRANSCRIBE_QUANT_F16 && p->quant != TRANSCRIBE_QUANT_Q8_0)) {
    say("bad conversion arguments");
    return TRANSCRIBE_ERR_INVALID_ARGUMENT;
  }
  ConvertOptions o;
  o.quant = p->quant == TRANSCRIBE_QUANT_Q8_0 ? WhisperQuant::Q8_0 : WhisperQuant::F16;
  if (p->abort_fn) {
    auto fn = p->abort_fn;
    auto user = p->abort_user;
    o.abort = [fn, user] { return fn(user) != 0; };
  }
  if (p->progress_fn) {
    auto fn = p->progress_fn;
    auto user = p->progress_user;
    o.progress = [fn, user](uint64_t done, uint64_t total) { fn(done, total, user); };
  }
  std::string detail;
  transcribe_status s = TRANSCRIBE_OK;
  try {
    s = convert_whisper_checkpoint(checkpoint_folder, dest, o, detail);
  } catch (const std::bad_alloc&) {
    s = TRANSCRIBE_ERR_OUT_OF_MEMORY;
  } catch (...) {
    s = TRANSCRIBE_ERR_INTERNAL;
  }
  if (s != TRANSCRIBE_OK) {
    say(detail);
    auto& r = registry();
    LogFn log;
    {
      std::lock_guard g(r.lock);
      log = module_log(r);
    }
    log(2, "model conversion of " + std::string(checkpoint_folder) + ": " + detail);
  }
  return s;
}

}  // extern "C"
