#include "platform/process_sound.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/pulse_connection.h"

namespace vantora::platform {

namespace {

// How often new streams of the process are looked for: a page starts a new
// one for every video or sound it plays.
constexpr auto SWEEP_EVERY = std::chrono::milliseconds(250);

std::string server_error(int code) { return std::string("the sound server: ") + pulse_error_text(code); }

// Only letters, digits and '_' in a sink's name; the description is quoted
// for the module's arguments, so quotes and backslashes are left out.
std::string sink_name_of(const std::string& tag) {
  std::string out = "vantora_page_";
  for (char c : tag) out += (std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
  return out.substr(0, 100);
}
std::string quoted_safe(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != '\'' && c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20) out += c;
  return out.substr(0, 120);
}

class PulseProcessSound final : public ProcessSound {
 public:
  PulseProcessSound(std::function<pid_t()> pid, std::string sink) : pid_(std::move(pid)), sink_(std::move(sink)) {}

  ~PulseProcessSound() override {
    {
      std::lock_guard l(m_);
      stop_ = true;
    }
    cv_.notify_all();
    if (sweeper_.joinable()) sweeper_.join();
    if (module_ == PA_INVALID_INDEX) return;
    // Unloading the sink moves its streams back to the server's default.
    c_.lock();
    c_.finish_locked(pulse().context_unload_module(
        c_.context(), module_, [](pa_context*, int, void* u) { pulse().threaded_mainloop_signal(static_cast<PulseConnection*>(u)->loop(), 0); },
        &c_));
    c_.unlock();
  }

  std::expected<void, std::string> open(const std::string& description) {
    if (auto opened = c_.open("Vantora page sound"); !opened) return std::unexpected(server_error(opened.error()));
    struct Loaded {
      PulseConnection* c;
      uint32_t index = PA_INVALID_INDEX;
    } loaded{&c_, PA_INVALID_INDEX};
    const std::string args = "sink_name=" + sink_ + " rate=48000 channels=2 sink_properties=\"device.description='" +
                             quoted_safe(description) + "'\"";
    const bool ok = c_.finish_locked(pulse().context_load_module(
        c_.context(), "module-null-sink", args.c_str(),
        [](pa_context*, uint32_t index, void* u) {
          auto* l = static_cast<Loaded*>(u);
          l->index = index;
          pulse().threaded_mainloop_signal(l->c->loop(), 0);
        },
        &loaded));
    const int code = pulse().context_errno(c_.context());
    c_.unlock();
    if (!ok || loaded.index == PA_INVALID_INDEX) return std::unexpected(server_error(code ? code : PA_ERR_UNKNOWN));
    module_ = loaded.index;
    sweep();
    sweeper_ = std::thread([this] {
      std::unique_lock l(m_);
      while (!cv_.wait_for(l, SWEEP_EVERY, [&] { return stop_; })) {
        l.unlock();
        sweep();
        l.lock();
      }
    });
    return {};
  }

  std::string monitor_id() const override { return sink_ + ".monitor"; }
  int streams_taken() const override { return taken_.load(); }

 private:
  // Moves the process's streams that are elsewhere into the sink.
  void sweep() {
    const pid_t pid = pid_();
    if (pid <= 0) return;
    struct Found {
      PulseConnection* c;
      pid_t pid;
      uint32_t own_sink = PA_INVALID_INDEX;
      std::vector<std::pair<uint32_t, uint32_t>> streams;  // stream, its sink
    } found{&c_, pid, PA_INVALID_INDEX, {}};
    c_.lock();
    c_.finish_locked(pulse().context_get_sink_info_by_name(
        c_.context(), sink_.c_str(),
        [](pa_context*, const pa_sink_info* i, int eol, void* u) {
          auto* f = static_cast<Found*>(u);
          if (eol == 0 && i) f->own_sink = i->index;
          pulse().threaded_mainloop_signal(f->c->loop(), 0);
        },
        &found));
    c_.finish_locked(pulse().context_get_sink_input_info_list(
        c_.context(),
        [](pa_context*, const pa_sink_input_info* i, int eol, void* u) {
          auto* f = static_cast<Found*>(u);
          if (eol == 0 && i && i->proplist) {
            const char* p = pulse().proplist_gets(i->proplist, PA_PROP_APPLICATION_PROCESS_ID);
            if (p && std::to_string(f->pid) == p) f->streams.emplace_back(i->index, i->sink);
          }
          pulse().threaded_mainloop_signal(f->c->loop(), 0);
        },
        &found));
    for (const auto& [stream, sink] : found.streams) {
      if (found.own_sink == PA_INVALID_INDEX || sink == found.own_sink) continue;
      const bool moved = c_.finish_locked(pulse().context_move_sink_input_by_index(
          c_.context(), stream, found.own_sink,
          [](pa_context*, int, void* u) { pulse().threaded_mainloop_signal(static_cast<PulseConnection*>(u)->loop(), 0); },
          &c_));
      if (moved) ++taken_;
    }
    c_.unlock();
  }

  const std::function<pid_t()> pid_;
  const std::string sink_;
  PulseConnection c_;
  uint32_t module_ = PA_INVALID_INDEX;
  std::atomic<int> taken_{0};
  std::mutex m_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread sweeper_;
};

}  // namespace

std::expected<std::unique_ptr<ProcessSound>, std::string> take_process_sound(std::function<pid_t()> pid,
                                                                             const std::string& tag,
                                                                             const std::string& description) {
  if (!pid) return std::unexpected(std::string("no process to take the sound of"));
  auto s = std::make_unique<PulseProcessSound>(std::move(pid), sink_name_of(tag));
  if (auto opened = s->open(description); !opened) return std::unexpected(opened.error());
  return s;
}

}  // namespace vantora::platform
