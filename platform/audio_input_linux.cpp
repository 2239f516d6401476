// Audio input over ALSA. Devices come from ALSA's device hints; each stream
// reads on a thread of its own, one period at a time, and hands the buffer
// to the data callback.
#include <alsa/asoundlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/audio_input.h"

namespace vantora::platform {

namespace {

// Text made up of blanks alone gives an empty string, which alsa_display_name() takes as having no
// description.
std::string trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(first, last - first + 1));
}

// "CARD=<id>" of a hint name, or nothing.
std::optional<std::string> card_of(std::string_view name) {
  const auto at = name.find("CARD=");
  if (at == std::string_view::npos) return std::nullopt;
  // Skips the five characters of "CARD=". "hw:CARD=Device,DEV=0" leaves "Device,DEV=0", cut at the
  // comma to "Device"; with no comma, find() gives npos and the whole rest is the id.
  auto rest = name.substr(at + 5);
  return std::string(rest.substr(0, rest.find(',')));
}

// "plughw:CARD=Device,DEV=0" gives "plughw"; a name without a colon comes back whole.
std::string_view prefix_of(std::string_view name) { return name.substr(0, name.find(':')); }

// Lower is better: "sysdefault" is 0, "hw" is 4, and a prefix not in the list gets 6, so it loses
// to every listed one.
int card_preference(std::string_view prefix) {
  static constexpr std::array<std::string_view, 6> ORDER = {"sysdefault", "default", "plughw", "dsnoop", "hw", "front"};
  for (size_t i = 0; i < ORDER.size(); ++i)
    if (ORDER[i] == prefix) return static_cast<int>(i);
  return static_cast<int>(ORDER.size());
}

}  // namespace

// The alsa-plugins package's converters and channel mixers: they list
// themselves with no direction, but they are ways of reaching a device,
// never a microphone of their own.
bool is_converter_plugin(std::string_view name) {
  static constexpr std::string_view CONVERTERS[] = {"lavrate", "samplerate", "speexrate", "speex", "upmix", "vdownmix"};
  // Matches the bare name or the name followed by arguments, as in "speex:...". Requiring the
  // colon keeps a PCM that merely begins with the same letters, and the length is checked before
  // that character is read.
  for (std::string_view c : CONVERTERS)
    if (name == c || (name.starts_with(c) && name.size() > c.size() && name[c.size()] == ':')) return true;
  return false;
}

// PCMs that reach a sound server rather than a card: without the server
// they capture nothing (or start one behind the operator's back).
bool is_sound_server_pcm(const AlsaHint& h) {
  static constexpr std::string_view SERVERS[] = {"pulse", "jack", "oss", "pipewire"};
  for (std::string_view s : SERVERS)
    if (h.name == s) return true;
  // Only the bare names are judged by their description. "sysdefault:CARD=Device" names a card and
  // passes, whatever its description says.
  if (h.name != "default" && h.name != "sysdefault") return false;
  static constexpr std::string_view SERVER_WORDS[] = {"PulseAudio", "PipeWire", "JACK", "Open Sound System"};
  for (std::string_view w : SERVER_WORDS)
    if (h.description.find(w) != std::string::npos) return true;
  return false;
}

std::vector<AlsaHint> choose_input_hints(const std::vector<AlsaHint>& hints) {
  // One entry of the result. The order of the picks is the order of the output, so a better hint
  // for a card replaces the old one in place instead of being appended.
  struct Pick {
    size_t place;  // where the entry stands: the first hint of its card
    size_t hint;
    int preference;
  };
  std::vector<Pick> picks;
  std::map<std::string, size_t> card_pick;  // card id -> index into picks
  for (size_t i = 0; i < hints.size(); ++i) {
    const AlsaHint& h = hints[i];
    // An empty ioid means both directions, so just an explicit "Output" is turned away here.
    if (h.ioid == "Output" || h.name.empty() || h.name == "null" || is_converter_plugin(h.name) ||
        is_sound_server_pcm(h))
      continue;
    auto card = card_of(h.name);
    if (!card) {
      // A PCM without a card is not entered in card_pick, so nothing later competes with it or
      // replaces it.
      picks.push_back({i, i, 0});
      continue;
    }
    const int pref = card_preference(prefix_of(h.name));
    // picks.size() is the index the new pick will have if the card is new; for a known card the
    // map stays as it is. Indices are stored because picks may reallocate as it grows.
    auto [it, fresh] = card_pick.try_emplace(*card, picks.size());
    if (fresh) {
      picks.push_back({i, i, pref});
    } else if (pref < picks[it->second].preference) {
      picks[it->second].hint = i;
      picks[it->second].preference = pref;
    }
  }
  std::vector<AlsaHint> out;
  out.reserve(picks.size());
  for (const Pick& p : picks) out.push_back(hints[p.hint]);
  return out;
}

std::string alsa_display_name(const AlsaHint& hint) {
  // "USB Audio\nFront" gives "USB Audio". Only the first line counts: if it is blank, the PCM name
  // is used even when later lines hold text.
  std::string first = trim(std::string_view(hint.description).substr(0, hint.description.find('\n')));
  return first.empty() ? hint.name : first;
}

namespace {

extern "C" void ignore_alsa_error(const char*, int, const char*, int, const char*, ...) {}

// The handler applies to the whole process. Both open_capture() and read_hints() call this, since
// either may be the first to reach ALSA, and call_once lets them do so from several threads.
void quiet_alsa_errors() {
  static std::once_flag once;
  // ALSA prints its own complaints to stderr; ours go through the callers.
  std::call_once(once, [] { snd_lib_error_set_handler(ignore_alsa_error); });
}

std::string alsa_error(int err) { return snd_strerror(err); }

// The 16-bit and wider constants are those of the machine's own byte order, so samples can be read
// directly as native types. I64 and U64 have no counterpart here, and build_input_stream() refuses
// them.
std::optional<snd_pcm_format_t> alsa_format(SampleFormat f) {
  switch (f) {
    case SampleFormat::I8: return SND_PCM_FORMAT_S8;
    case SampleFormat::I16: return SND_PCM_FORMAT_S16;
    case SampleFormat::I32: return SND_PCM_FORMAT_S32;
    case SampleFormat::U8: return SND_PCM_FORMAT_U8;
    case SampleFormat::U16: return SND_PCM_FORMAT_U16;
    case SampleFormat::U32: return SND_PCM_FORMAT_U32;
    case SampleFormat::F32: return SND_PCM_FORMAT_FLOAT;
    case SampleFormat::F64: return SND_PCM_FORMAT_FLOAT64;
    case SampleFormat::I64:
    case SampleFormat::U64: return std::nullopt;
  }
  return std::nullopt;
}

// Our formats in the order a default configuration prefers them.
constexpr std::array<SampleFormat, 8> FORMAT_PREFERENCE = {SampleFormat::I16, SampleFormat::F32, SampleFormat::U16,
                                                           SampleFormat::I32, SampleFormat::U8,  SampleFormat::I8,
                                                           SampleFormat::U32, SampleFormat::F64};

// Plug-in devices claim any channel count up to thousands; nobody records
// from more than this many.
constexpr unsigned MAX_LISTED_CHANNELS = 32;


// Owns an open PCM and closes it on every way out of a scope. It cannot be copied, as two owners
// would close the same handle twice.
struct Pcm {
  snd_pcm_t* handle = nullptr;
  Pcm() = default;
  Pcm(const Pcm&) = delete;
  Pcm& operator=(const Pcm&) = delete;
  ~Pcm() {
    if (handle) snd_pcm_close(handle);
  }
};

struct HwParams {
  snd_pcm_hw_params_t* p = nullptr;
  HwParams() { snd_pcm_hw_params_malloc(&p); }
  HwParams(const HwParams&) = delete;
  HwParams& operator=(const HwParams&) = delete;
  ~HwParams() {
    if (p) snd_pcm_hw_params_free(p);
  }
};

// Opens without waiting for a device another program holds.
std::expected<void, std::string> open_capture(Pcm& pcm, const std::string& name) {
  quiet_alsa_errors();
  // Non-blocking mode stays in force after the open, which is why read_loop() waits with
  // snd_pcm_wait() and expects -EAGAIN from a read.
  const int err = snd_pcm_open(&pcm.handle, name.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
  if (err < 0) {
    // Keeps the Pcm destructor from closing a handle that was never opened.
    pcm.handle = nullptr;
    return std::unexpected(alsa_error(err));
  }
  return {};
}

// Owns an open, configured PCM and the thread that reads it. Both callbacks run on that thread,
// which play() starts and the destructor joins.
class AlsaStream final : public InputStream {
 public:
  AlsaStream(std::unique_ptr<Pcm> pcm, StreamConfig config, snd_pcm_uframes_t period, DataCallback on_data,
             ErrorCallback on_error)
      : pcm_(std::move(pcm)),
        config_(config),
        period_(period),
        on_data_(std::move(on_data)),
        on_error_(std::move(on_error)) {}

  ~AlsaStream() override {
    // The flag is set before the join so that the reader leaves its loop, at the latest after one
    // 100 ms wait and any callback under way. pcm_ is closed after that, when no read can be using
    // it. This must run on another thread than the reader, which cannot join itself.
    stop_.store(true);
    if (reader_.joinable()) reader_.join();
  }

  std::expected<void, std::string> play() override {
    // A second play() changes nothing. The thread stays joinable after its loop has ended on an
    // error, so a failed stream is not restarted this way; a new one has to be built.
    if (reader_.joinable()) return {};
    snd_pcm_t* h = pcm_->handle;
    if (int err = snd_pcm_prepare(h); err < 0) return std::unexpected(alsa_error(err));
    // Started explicitly, because read_loop() waits for data before its first read and so cannot
    // rely on a read to set the capture going.
    if (int err = snd_pcm_start(h); err < 0) return std::unexpected(alsa_error(err));
    try {
      reader_ = std::thread([this] { read_loop(); });
    } catch (const std::system_error& e) {
      return std::unexpected(std::string("could not start the capture thread: ") + e.what());
    }
    return {};
  }

 private:
  void read_loop() {
    snd_pcm_t* h = pcm_->handle;
    // A frame is one sample for each channel: I16 in stereo takes 2 * 2 = 4 bytes, so a period of
    // 480 frames needs a buffer of 1920 bytes.
    const size_t frame_bytes = sample_format_bytes(config_.format) * config_.channels;
    std::vector<unsigned char> buffer(period_ * frame_bytes);
    while (!stop_.load()) {
      // Bounded waits, so a release never waits on a silent device.
      int ready = snd_pcm_wait(h, 100);
      // Looked at again because the stop may have come during the wait; no new read is then begun.
      if (stop_.load()) break;
      if (ready == 0) continue;
      if (ready < 0) {
        if (!recover(ready)) return;
        continue;
      }
      snd_pcm_sframes_t n = snd_pcm_readi(h, buffer.data(), period_);
      // Nothing to read after all, which is normal for a non-blocking PCM, so it must not reach
      // recover() as a failure.
      if (n == -EAGAIN) continue;
      if (n < 0) {
        if (!recover(static_cast<int>(n))) return;
        continue;
      }
      // ALSA counts frames while InputBuffer counts samples: 480 stereo frames become 960 samples,
      // and a read may return fewer frames than a period. The buffer is overwritten by the next
      // read, so the callback must copy whatever it wants to keep.
      InputBuffer b{config_.format, buffer.data(), static_cast<size_t>(n) * config_.channels};
      on_data_(b);
    }
  }

  // Overruns and suspends are mended in place; anything else ends the stream.
  bool recover(int err) {
    if (snd_pcm_recover(pcm_->handle, err, 1) == 0) {
      // A recovered capture is prepared but not running; without this start the loop would go on
      // waiting for data.
      snd_pcm_start(pcm_->handle);
      return true;
    }
    // Nothing is reported while the stream is being stopped. The read loop returns right after
    // this, so the error callback runs at most once for a stream.
    if (!stop_.load()) on_error_(alsa_error(err));
    return false;
  }

  std::unique_ptr<Pcm> pcm_;
  StreamConfig config_;
  snd_pcm_uframes_t period_;
  DataCallback on_data_;
  ErrorCallback on_error_;
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

// Keeps just the PCM's name and its display name. Each query opens the PCM for itself and closes
// it on return, so it can fail while another program holds the device.
class AlsaDevice final : public InputDevice {
 public:
  AlsaDevice(std::string pcm, std::string name) : pcm_(std::move(pcm)), name_(std::move(name)) {}

  std::string id() const override { return pcm_; }
  std::expected<std::string, std::string> name() const override { return name_; }

  std::expected<StreamConfig, std::string> default_input_config() const override {
    Pcm pcm;
    if (auto opened = open_capture(pcm, pcm_); !opened) return std::unexpected(opened.error());
    HwParams hw;
    if (int err = snd_pcm_hw_params_any(pcm.handle, hw.p); err < 0) return std::unexpected(alsa_error(err));
    StreamConfig c;
    bool found = false;
    for (SampleFormat f : FORMAT_PREFERENCE) {
      // The dereference relies on FORMAT_PREFERENCE leaving out I64 and U64, the formats for which
      // alsa_format() has no value. A result of 0 means the format is possible.
      if (snd_pcm_hw_params_test_format(pcm.handle, hw.p, *alsa_format(f)) == 0) {
        c.format = f;
        found = true;
        break;
      }
    }
    if (!found) return std::unexpected(std::string("the device offers no sample format this program reads"));
    unsigned ch_min = 0, ch_max = 0;
    snd_pcm_hw_params_get_channels_min(hw.p, &ch_min);
    snd_pcm_hw_params_get_channels_max(hw.p, &ch_max);
    // Stereo if the range allows it, else the fewest channels, and at least one: 1 to 8 gives 2, 1
    // to 1 gives 1, and 4 to 8 gives 4.
    c.channels = static_cast<uint16_t>(ch_min <= 2 && ch_max >= 2 ? 2 : std::max(1u, ch_min));
    if (snd_pcm_hw_params_test_rate(pcm.handle, hw.p, 48000, 0) == 0) {
      c.sample_rate = 48000;
    } else if (snd_pcm_hw_params_test_rate(pcm.handle, hw.p, 44100, 0) == 0) {
      c.sample_rate = 44100;
    } else {
      unsigned rate = 48000;
      int dir = 0;
      // ALSA writes the rate it settled on back into rate, so a device fixed at 16000 Hz yields
      // 16000.
      if (int err = snd_pcm_hw_params_set_rate_near(pcm.handle, hw.p, &rate, &dir); err < 0)
        return std::unexpected(alsa_error(err));
      c.sample_rate = rate;
    }
    return c;
  }

  std::expected<std::vector<SupportedInputConfig>, std::string> supported_input_configs() const override {
    Pcm pcm;
    if (auto opened = open_capture(pcm, pcm_); !opened) return std::unexpected(opened.error());
    HwParams hw;
    if (int err = snd_pcm_hw_params_any(pcm.handle, hw.p); err < 0) return std::unexpected(alsa_error(err));
    unsigned ch_min = 0, ch_max = 0, rate_min = 0, rate_max = 0;
    int dir = 0;
    snd_pcm_hw_params_get_channels_min(hw.p, &ch_min);
    snd_pcm_hw_params_get_channels_max(hw.p, &ch_max);
    snd_pcm_hw_params_get_rate_min(hw.p, &rate_min, &dir);
    snd_pcm_hw_params_get_rate_max(hw.p, &rate_max, &dir);
    // Clipped before the loop below, which adds one entry per format and channel count. A device
    // with 1 to 2 channels that takes I16 and F32 gives four entries, the two for I16 first.
    ch_max = std::min(ch_max, MAX_LISTED_CHANNELS);
    std::vector<SupportedInputConfig> out;
    for (SampleFormat f : FORMAT_PREFERENCE) {
      if (snd_pcm_hw_params_test_format(pcm.handle, hw.p, *alsa_format(f)) != 0) continue;
      for (unsigned ch = std::max(1u, ch_min); ch <= ch_max; ++ch)
        out.push_back({static_cast<uint16_t>(ch), rate_min, rate_max, f});
    }
    return out;
  }

  std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream(const StreamConfig& config,
                                                                              DataCallback on_data,
                                                                              ErrorCallback on_error) override {
    auto format = alsa_format(config.format);
    // Refused before the device is opened. A zero channel count or rate is what a StreamConfig
    // holds until it is filled in.
    if (!format || config.channels == 0 || config.sample_rate == 0)
      return std::unexpected(std::string("the stream configuration is not valid"));
    auto pcm = std::make_unique<Pcm>();
    if (auto opened = open_capture(*pcm, pcm_); !opened) return std::unexpected(opened.error());
    snd_pcm_t* h = pcm->handle;
    HwParams hw;
    auto check = [](int err) -> std::expected<void, std::string> {
      if (err < 0) return std::unexpected(alsa_error(err));
      return {};
    };
    // Starts from everything the device can do; each call below narrows what the earlier ones
    // left. Access, format, channels and rate must be met exactly, so a device that cannot run at
    // the requested rate gives an error and not a neighbouring rate.
    if (auto r = check(snd_pcm_hw_params_any(h, hw.p)); !r) return std::unexpected(r.error());
    if (auto r = check(snd_pcm_hw_params_set_access(h, hw.p, SND_PCM_ACCESS_RW_INTERLEAVED)); !r)
      return std::unexpected(r.error());
    if (auto r = check(snd_pcm_hw_params_set_format(h, hw.p, *format)); !r) return std::unexpected(r.error());
    if (auto r = check(snd_pcm_hw_params_set_channels(h, hw.p, config.channels)); !r)
      return std::unexpected(r.error());
    if (auto r = check(snd_pcm_hw_params_set_rate(h, hw.p, config.sample_rate, 0)); !r)
      return std::unexpected(r.error());
    // Periods of about 10 ms in a buffer of about 100 ms.
    unsigned period_us = 10000, buffer_us = 100000;
    int dir = 0;
    // The two times are wishes, so their results are not checked. The period comes first and the
    // buffer is fitted to it; at 48000 Hz the wish amounts to periods of 480 frames.
    snd_pcm_hw_params_set_period_time_near(h, hw.p, &period_us, &dir);
    snd_pcm_hw_params_set_buffer_time_near(h, hw.p, &buffer_us, &dir);
    // Installs the chosen configuration on the PCM. The period is read back afterwards because the
    // device may have settled on another size than the one asked for.
    if (auto r = check(snd_pcm_hw_params(h, hw.p)); !r) return std::unexpected(r.error());
    snd_pcm_uframes_t period = 0;
    snd_pcm_hw_params_get_period_size(hw.p, &period, &dir);
    // Falls back to 10 ms worth of frames, 441 at 44100 Hz, since the period sets the size of the
    // read buffer.
    if (period == 0) period = config.sample_rate / 100;
    // The stream takes over the open PCM. On the earlier error returns the unique_ptr closes it
    // instead.
    return std::make_unique<AlsaStream>(std::move(pcm), config, period, std::move(on_data), std::move(on_error));
  }

 private:
  std::string pcm_;
  std::string name_;
};

std::vector<AlsaHint> read_hints() {
  quiet_alsa_errors();
  std::vector<AlsaHint> out;
  void** hints = nullptr;
  // A failure gives an empty list, so the host reports no devices rather than an error.
  if (snd_device_name_hint(-1, "pcm", &hints) < 0 || hints == nullptr) return out;
  auto take = [](void* hint, const char* id) {
    // ALSA returns a string the caller must free, or null when the hint lacks that field. Null
    // becomes an empty string, which for "IOID" means both directions, and free() accepts null.
    char* v = snd_device_name_get_hint(hint, id);
    std::string s = v ? v : "";
    free(v);
    return s;
  };
  for (void** h = hints; *h != nullptr; ++h) out.push_back({take(*h, "NAME"), take(*h, "DESC"), take(*h, "IOID")});
  // Released after the loop, which has copied every string it needs; the array it walks ends with
  // a null pointer.
  snd_device_name_free_hint(hints);
  return out;
}

// Holds no state: each call reads the hints again, and the listing and the default go through the
// same choose_input_hints().
class AlsaHost final : public AudioHost {
 public:
  std::expected<std::vector<std::shared_ptr<InputDevice>>, std::string> input_devices() override {
    std::vector<std::shared_ptr<InputDevice>> out;
    for (const AlsaHint& h : choose_input_hints(read_hints()))
      out.push_back(std::make_shared<AlsaDevice>(h.name, alsa_display_name(h)));
    return out;
  }

  // ALSA's own "default" when it is listed, else the first device listed:
  // the one a bare Start records from is always one the operator can see.
  std::shared_ptr<InputDevice> default_input_device() override {
    auto chosen = choose_input_hints(read_hints());
    if (chosen.empty()) return nullptr;
    // Points into chosen, which has to stay alive and unchanged until the device has been made.
    // The device's id is the PCM name, so it equals the id of the same entry in input_devices().
    const AlsaHint* pick = &chosen.front();
    for (const AlsaHint& h : chosen)
      if (h.name == "default") pick = &h;
    return std::make_shared<AlsaDevice>(pick->name, alsa_display_name(*pick));
  }
};

}  // namespace

std::shared_ptr<AudioHost> alsa_audio_host() { return std::make_shared<AlsaHost>(); }

}  // namespace vantora::platform
