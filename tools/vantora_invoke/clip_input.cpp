/*
 * Reads a WAV file whole into memory and plays it through the platform's audio input interfaces,
 * so that capture code takes it for a microphone. clip_audio_host checks the speed, parses the
 * file and returns a host whose single device holds the clip. Each stream built from that device
 * runs its own thread from play() until destruction and hands buffers to the data callback on that
 * thread. The decoded clip is shared by pointer between device and streams and is not changed
 * after parsing, so it needs no lock.
 */
#include "tools/vantora_invoke/clip_input.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

namespace vantora::tools {

namespace {

using namespace platform;

// A clip larger than this is not a sermon excerpt a script would play.
constexpr uintmax_t MAX_CLIP_BYTES = 512ull << 20;

struct Clip {
  uint16_t channels = 1;
  uint32_t rate = 16000;
  std::vector<int16_t> samples;  // interleaved
};

// Reads four little-endian bytes at any alignment. The step through uint8_t matters where char is
// signed: a byte of 0x80 would otherwise extend its sign over the higher bits. The bytes 80 3E 00
// 00 give 0x3E80, which is 16000.
uint32_t le32(const char* p) {
  return static_cast<uint32_t>(static_cast<uint8_t>(p[0])) | static_cast<uint32_t>(static_cast<uint8_t>(p[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(p[2])) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(p[3])) << 24;
}
uint16_t le16(const char* p) {
  return static_cast<uint16_t>(static_cast<uint8_t>(p[0]) | static_cast<uint8_t>(p[1]) << 8);
}

// Walks the RIFF chunks and returns at the first data chunk. Each failure sets `error` and returns
// null through the comma operator. The size is checked before the file is read, so an oversized
// file is refused without loading it.
std::shared_ptr<Clip> read_wav(const std::filesystem::path& path, std::string& error) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return error = "cannot read " + path.string() + ": " + ec.message(), nullptr;
  if (size > MAX_CLIP_BYTES) return error = "the clip is larger than 512 MiB", nullptr;
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
    return error = "not a WAV file", nullptr;
  auto clip = std::make_shared<Clip>();
  bool have_format = false;
  // Chunks start after the 12-byte RIFF header, each with a 4-byte id and a 4-byte length; fewer
  // than 8 bytes left ends the walk.
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id = bytes.substr(at, 4);
    const uint64_t len = le32(bytes.data() + at + 4);
    const size_t body = at + 8;
    // A chunk may declare more bytes than the file holds; only those present are used, so a
    // cut-off clip still plays as far as it goes.
    const size_t avail = static_cast<size_t>(std::min<uint64_t>(len, bytes.size() - body));
    if (id == "fmt ") {
      if (avail < 16) return error = "the WAV format chunk is short", nullptr;
      const uint16_t format = le16(bytes.data() + body);
      clip->channels = le16(bytes.data() + body + 2);
      clip->rate = le32(bytes.data() + body + 4);
      const uint16_t bits = le16(bytes.data() + body + 14);
      if ((format != 1 && format != 0xFFFE) || bits != 16)
        return error = "only 16-bit PCM WAV clips can be played", nullptr;
      if (clip->channels < 1 || clip->channels > 8 || clip->rate < 8000 || clip->rate > 192000)
        return error = "the clip has an unusual channel count or rate", nullptr;
      have_format = true;
    } else if (id == "data") {
      if (!have_format) return error = "the WAV data comes before its format", nullptr;
      clip->samples.resize(avail / 2);
      std::memcpy(clip->samples.data(), bytes.data() + body, clip->samples.size() * 2);
      return clip;
    }
    // Chunks are padded to an even length: a length of 5 moves on by 6 bytes. Chunks with other
    // ids are skipped this way too.
    at = body + static_cast<size_t>(len) + (len & 1);
  }
  error = "the WAV file has no data";
  return nullptr;
}

class ClipStream final : public InputStream {
 public:
  ClipStream(std::shared_ptr<Clip> clip, double speed, bool loop, DataCallback on_data,
             std::shared_ptr<std::atomic<int64_t>> started_ns)
      : clip_(std::move(clip)),
        speed_(speed),
        loop_(loop),
        on_data_(std::move(on_data)),
        started_ns_(std::move(started_ns)) {}
  // Returns only after the thread has ended, so the data callback cannot run afterwards. The flag
  // is looked at once per buffer, so the join may wait out the current callback and its sleep,
  // about 40 ms at speed 0.25. Destroying the stream from inside its own callback would make the
  // thread join itself.
  ~ClipStream() override {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  std::expected<void, std::string> play() override {
    // A second play() leaves the running thread as it is; assigning over a joinable std::thread
    // would end the program.
    if (thread_.joinable()) return {};
    thread_ = std::thread([this] { run(); });
    return {};
  }

 private:
  void run() {
    // 10 ms buffers, paced against the start so the rate does not drift.
    const size_t frame = static_cast<size_t>(clip_->rate / 100) * clip_->channels;
    const std::vector<int16_t> silence(frame, 0);
    const auto start = std::chrono::steady_clock::now();
    if (started_ns_)
      started_ns_->store(std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count());
    // Looped, each pass starts on a whole buffer of the clip.
    const uint64_t buffers = frame ? (clip_->samples.size() + frame - 1) / frame : 0;
    // With no samples `buffers` is 0; the test for it avoids a modulo by zero and the stream is
    // silence from the start.
    for (uint64_t n = 0; !stop_.load(); ++n) {
      const size_t at = static_cast<size_t>(loop_ && buffers ? n % buffers : n) * frame;
      const int16_t* data = silence.data();
      size_t count = frame;
      // The clip's last buffer may be short: 200 samples at 160 a buffer come as 160, then 40.
      // Past the end `data` stays on the silence buffer.
      if (at < clip_->samples.size()) {
        data = clip_->samples.data() + at;
        count = std::min(frame, clip_->samples.size() - at);
      }
      on_data_(InputBuffer{SampleFormat::I16, data, count});
      // Speed shortens the time between buffers, not their contents: at speed 4 the first wait
      // ends 2.5 ms after the start, the second at 5 ms. A late buffer is followed by shorter
      // waits until the schedule is met again.
      std::this_thread::sleep_until(start + std::chrono::microseconds(static_cast<int64_t>((n + 1) * 10'000 / speed_)));
    }
  }

  std::shared_ptr<Clip> clip_;
  double speed_;
  bool loop_;
  DataCallback on_data_;
  std::shared_ptr<std::atomic<int64_t>> started_ns_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class ClipDevice final : public InputDevice {
 public:
  ClipDevice(std::shared_ptr<Clip> clip, std::string name, double speed, bool loop,
             std::shared_ptr<std::atomic<int64_t>> started_ns)
      : clip_(std::move(clip)),
        name_(std::move(name)),
        speed_(speed),
        loop_(loop),
        started_ns_(std::move(started_ns)) {}
  std::string id() const override { return "clip"; }
  std::expected<std::string, std::string> name() const override { return name_; }
  std::expected<StreamConfig, std::string> default_input_config() const override {
    return StreamConfig{clip_->channels, clip_->rate, SampleFormat::I16};
  }
  std::expected<std::vector<SupportedInputConfig>, std::string> supported_input_configs() const override {
    return std::vector<SupportedInputConfig>{{clip_->channels, clip_->rate, clip_->rate, SampleFormat::I16}};
  }
  // Every stream begins at the clip's first sample, whatever an earlier one has played. If play()
  // runs on a second stream, it overwrites the shared start time.
  std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream(const StreamConfig& config,
                                                                              DataCallback on_data,
                                                                              ErrorCallback) override {
    // Samples are passed on as stored, with no resampling or channel mixing, so another
    // configuration is refused.
    if (config != *default_input_config()) return std::unexpected("the clip plays only at its own format");
    return std::make_unique<ClipStream>(clip_, speed_, loop_, std::move(on_data), started_ns_);
  }

 private:
  std::shared_ptr<Clip> clip_;
  std::string name_;
  double speed_;
  bool loop_;
  std::shared_ptr<std::atomic<int64_t>> started_ns_;
};

class ClipHost final : public AudioHost {
 public:
  explicit ClipHost(std::shared_ptr<InputDevice> device) : device_(std::move(device)) {}
  std::expected<std::vector<std::shared_ptr<InputDevice>>, std::string> input_devices() override {
    return std::vector<std::shared_ptr<InputDevice>>{device_};
  }
  std::shared_ptr<InputDevice> default_input_device() override { return device_; }

 private:
  std::shared_ptr<InputDevice> device_;
};

}  // namespace

std::shared_ptr<AudioHost> clip_audio_host(const std::filesystem::path& wav, double speed, std::string& error,
                                           std::shared_ptr<std::atomic<int64_t>> started_ns, bool loop) {
  // Written as a negated range so that NaN, which fails both comparisons, is refused as well. The
  // lower bound also keeps the division by speed in run() away from zero.
  if (!(speed >= 0.25 && speed <= 64)) {
    error = "\"speed\" must be between 0.25 and 64";
    return nullptr;
  }
  auto clip = read_wav(wav, error);
  if (!clip) return nullptr;
  return std::make_shared<ClipHost>(std::make_shared<ClipDevice>(clip, "Clip " + wav.filename().string(), speed,
                                                                 loop, std::move(started_ns)));
}

}  // namespace vantora::tools
