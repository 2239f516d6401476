// Audio input through the sound server (PulseAudio, or PipeWire's PulseAudio
// service). Devices are sources, shown by their descriptions; a stream
// records 16-bit samples (the server converts) and hands each fragment to
// the data callback on the connection's own loop thread.
#include <algorithm>
#include <atomic>
#include <optional>

#include "platform/audio_input.h"
#include "platform/pulse_connection.h"

namespace vantora::platform {

// Three passes move matching sources to the output, so within each group the server's order is
// kept. Clearing a moved entry's name marks it as taken, and a source that arrives without a name
// is dropped by the same test. An empty or unknown default_source matches nothing, so the list
// then starts with the microphones.
std::vector<PulseSource> order_pulse_sources(std::vector<PulseSource> sources, const std::string& default_source) {
  std::vector<PulseSource> out;
  out.reserve(sources.size());
  auto take = [&](auto&& wanted) {
    // A taken entry keeps its monitor flag, so without the name test a later pass would match it
    // again and push an emptied source.
    for (auto& s : sources)
      if (!s.name.empty() && wanted(s)) out.push_back(std::move(s)), s.name.clear();
  };
  take([&](const PulseSource& s) { return s.name == default_source; });
  take([](const PulseSource& s) { return !s.monitor; });
  take([](const PulseSource& s) { return s.monitor; });
  return out;
}

namespace {

// The text the capture shows when the server takes the device away.
constexpr const char* SOURCE_GONE = "The microphone is no longer available.";
// Fragments of about 10 ms, as the ALSA side reads them.
constexpr pa_usec_t FRAGMENT_USEC = 10'000;

std::string server_error(int code) { return std::string("the sound server: ") + pulse_error_text(code); }

struct SourceListing {
  std::vector<PulseSource> sources;  // in the operator's order
  std::string default_source;
};

// Asks one connection of its own first for the server's default, then for the sources. A
// successful open() leaves the loop locked, which is why unlock() below has no lock() before it.
std::expected<SourceListing, std::string> list_sources() {
  PulseConnection c;
  if (auto opened = c.open("Vantora microphone list"); !opened) return std::unexpected(server_error(opened.error()));
  struct Acc {
    PulseConnection* c;
    SourceListing out;
  } acc{&c, {}};
  const bool info_ok = c.finish_locked(pulse().context_get_server_info(
      c.context(),
      [](pa_context*, const pa_server_info* i, void* u) {
        auto* a = static_cast<Acc*>(u);
        if (i && i->default_source_name) a->out.default_source = i->default_source_name;
        pulse().threaded_mainloop_signal(a->c->loop(), 0);
      },
      &acc));
  // A failed first request skips this one, so the error code read below is still that of the
  // request that failed.
  const bool list_ok = info_ok && c.finish_locked(pulse().context_get_source_info_list(
                                      c.context(),
                                      [](pa_context*, const pa_source_info* i, int eol, void* u) {
                                        auto* a = static_cast<Acc*>(u);
                                        // The callback runs once per source with eol at 0, and a
                                        // last time with a non-zero eol and no source. The strings
                                        // last only for the call, hence the copies.
                                        if (eol == 0 && i && i->name) {
                                          PulseSource s;
                                          s.name = i->name;
                                          s.description = i->description ? i->description : "";
                                          s.monitor = i->monitor_of_sink != PA_INVALID_INDEX;
                                          if (const char* p = i->proplist ? pulse().proplist_gets(i->proplist, "sysfs.path") : nullptr)
                                            s.device_path = p;
                                          s.channels = i->sample_spec.channels;
                                          s.rate = i->sample_spec.rate;
                                          a->out.sources.push_back(std::move(s));
                                        }
                                        pulse().threaded_mainloop_signal(a->c->loop(), 0);
                                      },
                                      &acc));
  const int code = pulse().context_errno(c.context());
  c.unlock();
  // Code 0 means that the wait ended without an error from the server, so it is told as a timeout.
  if (!list_ok) return std::unexpected(server_error(code ? code : PA_ERR_TIMEOUT));
  acc.out.sources = order_pulse_sources(std::move(acc.out.sources), acc.out.default_source);
  return std::move(acc.out);
}

// One recording on a connection of its own. connect() sets the stream up corked, play() lets the
// samples flow, and destruction ends it. Failures before the stream is ready are returned by
// connect(); later ones go to on_error_ on the loop thread.
class PulseInputStream final : public InputStream {
 public:
  PulseInputStream(StreamConfig config, DataCallback on_data, ErrorCallback on_error)
      : config_(config), on_data_(std::move(on_data)), on_error_(std::move(on_error)) {}

  ~PulseInputStream() override {
    if (!stream_) return;
    // Under the loop's lock no callback runs; once the callbacks are gone
    // and the stream is disconnected, none runs again.
    conn_.lock();
    pulse().stream_set_read_callback(stream_, nullptr, nullptr);
    pulse().stream_set_state_callback(stream_, nullptr, nullptr);
    pulse().stream_disconnect(stream_);
    pulse().stream_unref(stream_);
    pulse().context_set_state_callback(conn_.context(), nullptr, nullptr);
    conn_.unlock();
  }

  // open() leaves the loop locked, so each return after it has to unlock first. A stream_ that
  // exists when a later step fails is left for the destructor to release.
  std::expected<void, std::string> connect(const std::string& source) {
    spec_.format = config_.format == SampleFormat::F32 ? PA_SAMPLE_FLOAT32LE : PA_SAMPLE_S16LE;
    if (config_.format != SampleFormat::F32 && config_.format != SampleFormat::I16)
      return std::unexpected(std::string("the sound server records 16-bit or float samples only"));
    spec_.rate = config_.sample_rate;
    spec_.channels = static_cast<uint8_t>(config_.channels);
    // The limit is tested on config_.channels, not on the narrowed copy: 258 channels would become
    // 2 in spec_ and pass for stereo.
    if (config_.channels == 0 || config_.channels > PA_CHANNELS_MAX || !pulse().sample_spec_valid(&spec_))
      return std::unexpected(server_error(PA_ERR_INVALID));
    if (auto opened = conn_.open("Vantora microphone"); !opened) return std::unexpected(server_error(opened.error()));
    pa_channel_map map;
    pulse().channel_map_init_extend(&map, spec_.channels, PA_CHANNEL_MAP_DEFAULT);
    stream_ = pulse().stream_new(conn_.context(), "Listening", &spec_, &map);
    if (!stream_) {
      const int code = pulse().context_errno(conn_.context());
      conn_.unlock();
      return std::unexpected(server_error(code));
    }
    pulse().stream_set_state_callback(stream_, &PulseInputStream::state_cb, this);
    pulse().stream_set_read_callback(stream_, &PulseInputStream::read_cb, this);
    pulse().context_set_state_callback(conn_.context(), &PulseInputStream::context_cb, this);
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(-1);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    // For 16-bit stereo at 48 kHz this gives 480 frames of 4 bytes, or 1920 bytes. The fields set
    // to -1 are left to the server.
    attr.fragsize = static_cast<uint32_t>(pulse().usec_to_bytes(FRAGMENT_USEC, &spec_));
    // DONT_MOVE: a microphone that goes away fails the stream, so the
    // capture reports it, instead of recording another room in silence.
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY);
    if (pulse().stream_connect_record(stream_, source.c_str(), &attr, flags) < 0) {
      const int code = pulse().context_errno(conn_.context());
      conn_.unlock();
      return std::unexpected(code == PA_ERR_NOENTITY ? std::string(SOURCE_GONE) : server_error(code));
    }
    conn_.wait_locked([&] {
      const auto s = pulse().stream_get_state(stream_);
      return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
    });
    const auto state = pulse().stream_get_state(stream_);
    const int code = pulse().context_errno(conn_.context());
    // From here on failures go through report(). The flag is set while the loop is still locked,
    // and the callbacks that read it run under the same lock.
    if (state == PA_STREAM_READY) ready_ = true;
    conn_.unlock();
    if (state == PA_STREAM_READY) return {};
    if (code == PA_ERR_NOENTITY) return std::unexpected(std::string(SOURCE_GONE));
    return std::unexpected(server_error(state == PA_STREAM_CREATING ? PA_ERR_TIMEOUT : code));
  }

  // Uncorks the stream and waits for the server's answer. That answer is delivered on the loop
  // thread, so a call from the data or error callback would be waiting for itself.
  std::expected<void, std::string> play() override {
    conn_.lock();
    const bool ok = conn_.finish_locked(pulse().stream_cork(
        stream_, 0,
        [](pa_stream*, int, void* u) { pulse().threaded_mainloop_signal(static_cast<PulseConnection*>(u)->loop(), 0); },
        &conn_));
    const int code = pulse().context_errno(conn_.context());
    conn_.unlock();
    if (!ok) return std::unexpected(server_error(code ? code : PA_ERR_TIMEOUT));
    return {};
  }

 private:
  // A lost connection can reach both state_cb and context_cb. The exchange lets the first text
  // through and drops the rest, so on_error_ runs at most once.
  void report(const std::string& text) {
    if (reported_.exchange(true)) return;
    if (on_error_) on_error_(text);
  }

  static void state_cb(pa_stream* s, void* u) {
    auto* self = static_cast<PulseInputStream*>(u);
    pulse().threaded_mainloop_signal(self->conn_.loop(), 0);
    // Without the test of ready_, a refused connection would be told twice: by connect()'s return
    // value and by on_error_.
    if (self->ready_ && pulse().stream_get_state(s) == PA_STREAM_FAILED) self->report(SOURCE_GONE);
  }

  static void context_cb(pa_context* c, void* u) {
    auto* self = static_cast<PulseInputStream*>(u);
    pulse().threaded_mainloop_signal(self->conn_.loop(), 0);
    if (self->ready_ && !PA_CONTEXT_IS_GOOD(pulse().context_get_state(c))) self->report(server_error(pulse().context_errno(c)));
  }

  // Empties the queue in one call: peek shows the oldest fragment, drop removes it, until nothing
  // is readable. The data pointer is valid only until the drop, so on_data_ has to copy what it
  // wants to keep.
  static void read_cb(pa_stream* s, size_t, void* u) {
    auto* self = static_cast<PulseInputStream*>(u);
    const size_t frame = pulse().frame_size(&self->spec_);
    const size_t sample = pulse().sample_size(&self->spec_);
    // An error comes back as (size_t)-1, which is also greater than zero; the peek that then fails
    // ends the loop.
    while (pulse().stream_readable_size(s) > 0) {
      const void* data = nullptr;
      size_t len = 0;
      if (pulse().stream_peek(s, &data, &len) < 0) return;
      // An empty queue has nothing to drop. A hole differs in having a length, and it does need
      // the drop below to move on.
      if (len == 0) return;
      // A hole (data null) is audio the server lost: nothing to hand on.
      if (data && self->on_data_) {
        // Only whole frames go on, so that the channels cannot slip. With 4-byte stereo frames,
        // 1920 bytes are handed over as 960 samples, all channels counted together.
        const size_t whole = len - len % frame;
        if (whole > 0) self->on_data_(InputBuffer{self->config_.format, data, whole / sample});
      }
      pulse().stream_drop(s);
    }
  }

  StreamConfig config_;
  DataCallback on_data_;
  ErrorCallback on_error_;
  PulseConnection conn_;
  pa_stream* stream_ = nullptr;
  pa_sample_spec spec_{};
  bool ready_ = false;  // written before the stream can call back with it
  std::atomic<bool> reported_{false};
};

// A snapshot from one listing, without a connection. The source may be gone by the time a stream
// is built, and connect() then says so.
class PulseInputDevice final : public InputDevice {
 public:
  explicit PulseInputDevice(PulseSource s) : s_(std::move(s)) {}
  std::string id() const override { return s_.name; }
  std::expected<std::string, std::string> name() const override {
    return s_.description.empty() ? s_.name : s_.description;
  }
  bool is_monitor() const override { return s_.monitor; }
  bool shared() const override { return true; }
  std::string device_path() const override { return s_.device_path; }
  std::expected<StreamConfig, std::string> default_input_config() const override {
    if (s_.rate == 0 || s_.channels == 0) return std::unexpected(std::string("the source has no sample format"));
    return StreamConfig{s_.channels, s_.rate, SampleFormat::I16};
  }
  std::expected<std::vector<SupportedInputConfig>, std::string> supported_input_configs() const override {
    // The server converts to what the stream asks for.
    std::vector<SupportedInputConfig> out;
    // A stereo source gives four entries: one and two channels in I16, then the same in F32. A
    // channel count of 0 still gives one mono entry per format.
    for (SampleFormat f : {SampleFormat::I16, SampleFormat::F32})
      for (uint16_t ch = 1; ch <= std::max<uint16_t>(1, s_.channels); ++ch) out.push_back({ch, 8000, 192000, f});
    return out;
  }
  std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream(const StreamConfig& config,
                                                                              DataCallback on_data,
                                                                              ErrorCallback on_error) override {
    auto stream = std::make_unique<PulseInputStream>(config, std::move(on_data), std::move(on_error));
    // On failure the unique_ptr destroys the half-built stream, whose destructor releases what
    // connect() had created. On success the stream is still corked and waits for play().
    if (auto connected = stream->connect(s_.name); !connected) return std::unexpected(connected.error());
    return stream;
  }

 private:
  PulseSource s_;
};

std::vector<std::shared_ptr<InputDevice>> devices_of(SourceListing& l) {
  std::vector<std::shared_ptr<InputDevice>> out;
  for (auto& s : l.sources) out.push_back(std::make_shared<PulseInputDevice>(std::move(s)));
  return out;
}

// The server's default source; without one, the first microphone listed.
std::shared_ptr<InputDevice> default_of(SourceListing& l) {
  // The listing holds no source without a name, so an empty default_source falls through to the
  // second loop. The default may be a monitor, the fallback may not; a server with monitors alone
  // and no default gives null.
  for (auto& s : l.sources)
    if (s.name == l.default_source) return std::make_shared<PulseInputDevice>(s);
  for (auto& s : l.sources)
    if (!s.monitor) return std::make_shared<PulseInputDevice>(s);
  return nullptr;
}

class PulseInputHost final : public AudioHost {
 public:
  std::expected<std::vector<std::shared_ptr<InputDevice>>, std::string> input_devices() override {
    auto l = list_sources();
    if (!l) return std::unexpected(l.error());
    return devices_of(*l);
  }
  std::shared_ptr<InputDevice> default_input_device() override {
    auto l = list_sources();
    return l ? default_of(*l) : nullptr;
  }
};

// ALSA is asked only when the listing fails. A server that answers with no sources gives an empty
// list and a null default, without a turn to ALSA.
class SystemInputHost final : public AudioHost {
 public:
  std::expected<std::vector<std::shared_ptr<InputDevice>>, std::string> input_devices() override {
    if (auto l = list_sources()) return devices_of(*l);
    return alsa_->input_devices();
  }
  std::shared_ptr<InputDevice> default_input_device() override {
    if (auto l = list_sources()) return default_of(*l);
    return alsa_->default_input_device();
  }

 private:
  std::shared_ptr<AudioHost> alsa_ = alsa_audio_host();
};

}  // namespace

std::shared_ptr<AudioHost> pulse_audio_input_host() { return std::make_shared<PulseInputHost>(); }
std::shared_ptr<AudioHost> system_audio_input_host() { return std::make_shared<SystemInputHost>(); }

}  // namespace vantora::platform
