// Audio output over PulseAudio. Every listing and every stream has its own
// threaded main loop and context; waits on the server are bounded, so a
// stuck server ends in an error rather than a thread that never returns.
// Devices are sinks, shown by their descriptions.

#include <atomic>
#include <cstring>
#include <optional>

#include "platform/audio_output.h"
#include "platform/pulse_connection.h"

namespace vantora::platform {

// The result is a format to ask for, not the sink's exact layout, so byte order is dropped and
// 24-bit forms are widened. A sink in S24BE gives I32, which stream_format() turns into S32LE, and
// the server converts.
std::expected<SampleFormat, std::string> pulse_sample_format(int pa_format) {
  switch (static_cast<pa_sample_format_t>(pa_format)) {
    case PA_SAMPLE_U8: return SampleFormat::U8;
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE: return SampleFormat::I16;
    case PA_SAMPLE_FLOAT32LE:
    case PA_SAMPLE_FLOAT32BE: return SampleFormat::F32;
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_S32BE:
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S24BE:
    case PA_SAMPLE_S24_32LE:
    case PA_SAMPLE_S24_32BE: return SampleFormat::I32;
    default: break;
  }
  // The library is needed for the error text alone. Where it is not available, or has no name for
  // the value, the text says "invalid".
  const auto& lib = pulse_library();
  const char* name = lib ? lib->sample_format_to_string(static_cast<pa_sample_format_t>(pa_format)) : nullptr;
  return std::unexpected(std::string("unsupported sample format: ") + (name ? name : "invalid"));
}

namespace {

// The stream's buffer: short, because the room-sound delay is kept by the
// caller and every millisecond here adds to it.
constexpr pa_usec_t TARGET_LATENCY_USEC = 30'000;
constexpr pa_usec_t REQUEST_USEC = 10'000;

std::string backend_error(int code) { return std::string(OUTPUT_BACKEND_ERROR_PREFIX) + pulse_error_text(code); }

// The other sample formats have no PulseAudio counterpart. They give none, and connect() turns
// that into an error before it opens a connection.
std::optional<pa_sample_format_t> stream_format(SampleFormat f) {
  switch (f) {
    case SampleFormat::F32: return PA_SAMPLE_FLOAT32LE;
    case SampleFormat::I16: return PA_SAMPLE_S16LE;
    case SampleFormat::I32: return PA_SAMPLE_S32LE;
    case SampleFormat::U8: return PA_SAMPLE_U8;
    default: return std::nullopt;
  }
}

struct SinkSnapshot {
  std::string sink;
  std::string description;
  pa_sample_spec spec{};
};

struct Listing {
  std::vector<SinkSnapshot> sinks;
  std::string default_sink;
};

// Makes two requests on one connection, first for the default sink's name, then for the sinks.
// open() returns with the loop locked; the lock is kept, apart from the waits, until the answers
// and the error code have been read.
std::expected<Listing, std::string> list_sinks() {
  PulseConnection c;
  if (auto opened = c.open("Vantora device list"); !opened) return std::unexpected(backend_error(opened.error()));
  struct Acc {
    PulseConnection* c;
    Listing out;
  } acc{&c, {}};
  const bool info_ok = c.finish_locked(pulse().context_get_server_info(
      c.context(),
      [](pa_context*, const pa_server_info* i, void* u) {
        auto* a = static_cast<Acc*>(u);
        if (i && i->default_sink_name) a->out.default_sink = i->default_sink_name;
        pulse().threaded_mainloop_signal(a->c->loop(), 0);
      },
      &acc));
  const bool list_ok = info_ok && c.finish_locked(pulse().context_get_sink_info_list(
                                      c.context(),
                                      [](pa_context*, const pa_sink_info* i, int eol, void* u) {
                                        auto* a = static_cast<Acc*>(u);
                                        // An entry comes with eol at 0; the call that ends the
                                        // list carries no sink. The strings belong to the library
                                        // and are copied before the callback returns.
                                        if (eol == 0 && i) {
                                          SinkSnapshot s;
                                          s.sink = i->name ? i->name : "";
                                          s.description = i->description ? i->description : "";
                                          s.spec = i->sample_spec;
                                          a->out.sinks.push_back(std::move(s));
                                        }
                                        pulse().threaded_mainloop_signal(a->c->loop(), 0);
                                      },
                                      &acc));
  const int code = pulse().context_errno(c.context());
  c.unlock();
  // If the first request fails the second is skipped, so the code is that of the failed one. Code
  // 0 stands for a wait that ended without an error and is told as a timeout.
  if (!list_ok) return std::unexpected(backend_error(code ? code : PA_ERR_TIMEOUT));
  return std::move(acc.out);
}

// Answers the server's requests from the moment it is connected: with silence until play(), with
// the caller's frames after it. ready_ divides the failures: those before it are returned by
// connect(), those after it go to on_error_.
class PulseStream final : public OutputStream {
 public:
  PulseStream(StreamConfig config, OutputDataCallback on_data, OutputErrorCallback on_error)
      : config_(config), on_data_(std::move(on_data)), on_error_(std::move(on_error)) {}

  ~PulseStream() override {
    if (stream_) {
      conn_.lock();
      // The callbacks are taken off before the disconnect, so the state change it causes cannot
      // reach an object that is being destroyed. The lock makes sure that none of them is running
      // meanwhile.
      pulse().stream_set_write_callback(stream_, nullptr, nullptr);
      pulse().stream_set_state_callback(stream_, nullptr, nullptr);
      pulse().stream_disconnect(stream_);
      pulse().stream_unref(stream_);
      pulse().context_set_state_callback(conn_.context(), nullptr, nullptr);
      conn_.unlock();
    }
  }

  // Once open() has succeeded the loop is locked, and each way out has to unlock it. After a
  // failure stream_ may already be set; the destructor then releases it.
  std::expected<void, std::string> connect(const std::string& sink) {
    const auto format = stream_format(config_.format);
    if (!format)
      return std::unexpected(std::string(OUTPUT_BACKEND_ERROR_PREFIX) + "the sound server cannot take " +
                             std::string(sample_format_name(config_.format)) + " samples");
    spec_.format = *format;
    spec_.rate = config_.sample_rate;
    spec_.channels = static_cast<uint8_t>(config_.channels);
    // The count is tested before narrowing: 257 channels would become 1 in spec_ and pass for
    // mono.
    if (config_.channels == 0 || config_.channels > PA_CHANNELS_MAX || !pulse().sample_spec_valid(&spec_))
      return std::unexpected(backend_error(PA_ERR_INVALID));
    // Unsigned 8-bit samples rest at 128, while signed and float samples are silent as zero bytes.
    // It is set before the stream exists, because write_cb may need it as soon as the stream
    // connects.
    silence_ = config_.format == SampleFormat::U8 ? 0x80 : 0;
    if (auto opened = conn_.open("Vantora room sound"); !opened) return std::unexpected(backend_error(opened.error()));
    pa_channel_map map;
    pulse().channel_map_init_extend(&map, spec_.channels, PA_CHANNEL_MAP_DEFAULT);
    stream_ = pulse().stream_new(conn_.context(), "Room sound", &spec_, &map);
    if (!stream_) {
      const int code = pulse().context_errno(conn_.context());
      conn_.unlock();
      return std::unexpected(backend_error(code));
    }
    // Set before the connection request, so that no change of state is missed; the wait below
    // relies on the signal from state_cb to look again.
    pulse().stream_set_state_callback(stream_, &PulseStream::state_cb, this);
    pulse().stream_set_write_callback(stream_, &PulseStream::write_cb, this);
    pulse().context_set_state_callback(conn_.context(), &PulseStream::context_cb, this);
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    // For F32 stereo at 48 kHz, 30 ms are 1440 frames of 8 bytes, so the buffer is 11520 bytes;
    // the 10 ms in minreq come to 3840 bytes.
    attr.tlength = static_cast<uint32_t>(pulse().usec_to_bytes(TARGET_LATENCY_USEC, &spec_));
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(pulse().usec_to_bytes(REQUEST_USEC, &spec_));
    attr.fragsize = static_cast<uint32_t>(-1);
    // DONT_MOVE: when the sink goes, the stream fails instead of playing on
    // in another room.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_DONT_MOVE |
                                                      PA_STREAM_ADJUST_LATENCY);
    if (pulse().stream_connect_playback(stream_, sink.c_str(), &attr, flags, nullptr, nullptr) < 0) {
      const int code = pulse().context_errno(conn_.context());
      conn_.unlock();
      return std::unexpected(code == PA_ERR_NOENTITY ? std::string(OUTPUT_DEVICE_GONE) : backend_error(code));
    }
    // CREATING still counts as good, so the wait goes on through it. A stream found in that state
    // afterwards means that time ran out, which the last return tells as a timeout.
    conn_.wait_locked([&] {
      const auto s = pulse().stream_get_state(stream_);
      return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
    });
    const auto state = pulse().stream_get_state(stream_);
    const int code = pulse().context_errno(conn_.context());
    // Set while the loop is still locked, so a failure that follows at once already finds the flag
    // and goes to on_error_.
    if (state == PA_STREAM_READY) ready_ = true;
    conn_.unlock();
    if (state == PA_STREAM_READY) return {};
    if (code == PA_ERR_NOENTITY) return std::unexpected(std::string(OUTPUT_DEVICE_GONE));
    return std::unexpected(backend_error(state == PA_STREAM_CREATING ? PA_ERR_TIMEOUT : code));
  }

  std::expected<void, std::string> play() override {
    // Set before uncorking: the server can ask for data while the answer is still awaited, and
    // those requests should get the caller's frames instead of silence.
    playing_.store(true);
    conn_.lock();
    const bool ok = conn_.finish_locked(pulse().stream_cork(
        stream_, 0, [](pa_stream*, int, void* u) { pulse().threaded_mainloop_signal(static_cast<PulseConnection*>(u)->loop(), 0); },
        &conn_));
    const int code = pulse().context_errno(conn_.context());
    conn_.unlock();
    if (!ok) {
      // Without this, a stream whose start has failed would go on asking the caller for data.
      playing_.store(false);
      return std::unexpected(backend_error(code ? code : PA_ERR_TIMEOUT));
    }
    return {};
  }

 private:
  // When the server goes away, the stream and the context can both report it. The first text wins
  // and later ones are dropped.
  void report(const std::string& text) {
    if (reported_.exchange(true)) return;
    if (on_error_) on_error_(text);
  }

  static void state_cb(pa_stream* s, void* u) {
    auto* self = static_cast<PulseStream*>(u);
    pulse().threaded_mainloop_signal(self->conn_.loop(), 0);
    // A stream that was playing and fails was killed by the server: its
    // sink went away (the stream may not move).
    if (self->ready_ && pulse().stream_get_state(s) == PA_STREAM_FAILED) self->report(OUTPUT_DEVICE_GONE);
  }

  static void context_cb(pa_context* c, void* u) {
    auto* self = static_cast<PulseStream*>(u);
    pulse().threaded_mainloop_signal(self->conn_.loop(), 0);
    if (self->ready_ && !PA_CONTEXT_IS_GOOD(pulse().context_get_state(c))) self->report(backend_error(pulse().context_errno(c)));
  }

  // Serves a request in as many rounds as it takes: begin_write lends a piece of the library's
  // memory, on_data_ or silence fills it, and stream_write hands it back. It runs on the loop
  // thread, so a slow on_data_ delays all else on this connection.
  static void write_cb(pa_stream* s, size_t nbytes, void* u) {
    auto* self = static_cast<PulseStream*>(u);
    const size_t frame = pulse().frame_size(&self->spec_);
    const size_t sample = pulse().sample_size(&self->spec_);
    while (nbytes >= frame) {
      void* data = nullptr;
      // Goes in as the size wanted and comes back as the size lent, which may be smaller; the loop
      // then asks for the rest.
      size_t len = nbytes;
      if (pulse().stream_begin_write(s, &data, &len) < 0 || !data) return;
      // With 8-byte frames, a loan of 4100 bytes is cut to 4096, which on_data_ sees as 1024
      // samples of 4 bytes.
      len -= len % frame;
      if (len == 0) {
        // A write that was begun but will not be carried out has to be cancelled.
        pulse().stream_cancel_write(s);
        return;
      }
      if (self->playing_.load(std::memory_order_relaxed) && self->on_data_) {
        self->on_data_(OutputBuffer{self->config_.format, data, len / sample});
      } else {
        std::memset(data, self->silence_, len);
      }
      if (pulse().stream_write(s, data, len, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
      // Less than one frame left over ends the loop, as it could not be filled with a whole frame.
      nbytes -= len;
    }
  }

  StreamConfig config_;
  OutputDataCallback on_data_;
  OutputErrorCallback on_error_;
  PulseConnection conn_;
  pa_stream* stream_ = nullptr;
  pa_sample_spec spec_{};
  int silence_ = 0;
  bool ready_ = false;  // written before the stream can call back with it
  std::atomic<bool> playing_{false};
  std::atomic<bool> reported_{false};
};

class PulseDevice final : public OutputDevice {
 public:
  explicit PulseDevice(SinkSnapshot s) : s_(std::move(s)) {}
  std::expected<std::string, std::string> name() const override {
    return s_.description.empty() ? s_.sink : s_.description;
  }
  // Gives the sink's own rate and channel count. A sink in a companded format has no counterpart,
  // and the error from pulse_sample_format() is passed on.
  std::expected<StreamConfig, std::string> default_output_config() const override {
    auto format = pulse_sample_format(s_.spec.format);
    if (!format) return std::unexpected(format.error());
    return StreamConfig{s_.spec.channels, s_.spec.rate, *format};
  }
  std::expected<std::unique_ptr<OutputStream>, std::string> build_output_stream(const StreamConfig& config,
                                                                                OutputDataCallback on_data,
                                                                                OutputErrorCallback on_error) override {
    auto stream = std::make_unique<PulseStream>(config, std::move(on_data), std::move(on_error));
    // If connecting fails, the stream is destroyed on return and its destructor undoes the part
    // that was set up.
    if (auto connected = stream->connect(s_.sink); !connected) return std::unexpected(connected.error());
    return stream;
  }

 private:
  SinkSnapshot s_;
};

class PulseHost final : public AudioOutputHost {
 public:
  std::expected<std::vector<std::shared_ptr<OutputDevice>>, std::string> output_devices() override {
    auto listing = list_sinks();
    if (!listing) return std::unexpected(listing.error());
    std::vector<std::shared_ptr<OutputDevice>> out;
    for (auto& s : listing->sinks) out.push_back(std::make_shared<PulseDevice>(std::move(s)));
    return out;
  }
  // Looks for the default by the sink's name, since descriptions need not be unique. A failed
  // listing and a default that is not among the sinks both give null; output_devices() returns the
  // error instead.
  std::shared_ptr<OutputDevice> default_output_device() override {
    auto listing = list_sinks();
    if (!listing) return nullptr;
    for (auto& s : listing->sinks)
      if (s.sink == listing->default_sink) return std::make_shared<PulseDevice>(std::move(s));
    return nullptr;
  }
};

}  // namespace

std::shared_ptr<AudioOutputHost> pulse_audio_output_host() { return std::make_shared<PulseHost>(); }

}  // namespace vantora::platform
