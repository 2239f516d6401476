/*
 * Connects to NDI sources and turns what they send into captures. Starting a source registers a
 * capture, connects a receiver and hands both to a thread, which passes sound on to the sound
 * captures and pictures to a ReceiverCore. The core puts JPEGs into the capture's slot. The stop
 * flag is shared between the capture handle, the thread and a mutex-guarded list of running
 * threads, so a receiver can be ended through its capture or at exit. The thread destroys its own
 * receiver once it sees the flag.
 */
#include "app/ndi/receiver.h"

#include "app/capture/sound_input.h"

#include <fmt/format.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "app/shell/log.h"
#include "app/shell/text.h"

namespace vantora::ndi {

namespace {

constexpr const char* TARGET = "ndi";
constexpr double INTERVAL_MS = 1000.0 / 30.0;
// The stop flag is read between captures, so this bounds how long a silent source can delay a
// stop.
constexpr uint32_t CAPTURE_TIMEOUT_MS = 100;
constexpr uint8_t JPEG_QUALITY = 70;

std::string text_of(const char* s) { return s == nullptr ? std::string() : utf8_lossy(s); }

// `stop` is the capture handle's own flag and `done` is set by the thread as its last act. The
// thread must be joined before an entry is destroyed, since destroying a joinable std::thread ends
// the program.
struct Running {
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<std::atomic<bool>> done;
  std::thread thread;
};

std::mutex& receivers_m() {
  static std::mutex m;
  return m;
}
// Read or changed only with receivers_m() held.
std::vector<Running>& receivers() {
  static std::vector<Running> r;
  return r;
}

// Adds a receiver and, on the way, reaps those that have ended, so the list does not grow with
// each start and stop.
void keep(Running r) {
  std::vector<Running> finished;
  {
    std::lock_guard l(receivers_m());
    auto& all = receivers();
    for (auto it = all.begin(); it != all.end();) {
      if (it->done->load()) {
        finished.push_back(std::move(*it));
        it = all.erase(it);
      } else {
        ++it;
      }
    }
    all.push_back(std::move(r));
  }
  // Joined after the lock is released. These threads have already set `done`, so the wait is
  // brief.
  for (auto& f : finished) f.thread.join();
}

// Takes over `receiver` and destroys it at the end. The runtime may be held as a plain pointer
// because a loaded one is kept until the process ends.
void receiver_thread(const NdiRuntime* runtime, sdk::Receiver receiver, std::string name, std::string capture_id,
                     capture::CaptureHandle handle, std::shared_ptr<std::atomic<bool>> done) {
  const sdk::Table& t = *runtime->table;
  write_diag_log(TARGET, "NDI receiver connected to '" + name + "'", "info");
  ReceiverCore core(name, handle, std::make_shared<base::SystemClock>());
  while (!handle.stop_requested()) {
    sdk::VideoFrameV2 video{};
    sdk::AudioFrameV2 audio{};
    switch (t.recv_capture_v2(receiver, &video, &audio, nullptr, CAPTURE_TIMEOUT_MS)) {
      case sdk::FRAME_TYPE_AUDIO:
        // Its sound goes to whichever sound source takes it, if any does.
        if (audio.no_channels > 0 && audio.no_samples > 0 && audio.channel_stride_in_bytes > 0)
          capture::sound_captures().feed(capture_id, audio.p_data, static_cast<uint16_t>(std::min(audio.no_channels, 2)),
                                         static_cast<size_t>(audio.no_samples),
                                         static_cast<size_t>(audio.channel_stride_in_bytes) / sizeof(float),
                                         static_cast<uint32_t>(std::max(audio.sample_rate, 0)));
        // The samples belong to the runtime, so they are given back only after feed has returned,
        // and also when the block was skipped. The stride goes to feed in floats: 1920 bytes are
        // 480 samples a channel.
        t.recv_free_audio_v2(receiver, &audio);
        break;
      case sdk::FRAME_TYPE_ERROR:
        core.on_receive_error();
        break;
      case sdk::FRAME_TYPE_VIDEO:
        core.on_video(video);
        t.recv_free_video_v2(receiver, &video);
        break;
      default:
        break;
    }
  }
  t.recv_destroy(receiver);
  write_diag_log(TARGET, "NDI receiver stopped ('" + name + "')", "info");
  // Set last, after the receiver is gone, because keep() takes it to mean that a join will hardly
  // wait.
  done->store(true);
}

}  // namespace

VANTORA_RECORD(NdiSource) {
  static const records::RecordDesc<NdiSource> d(
      "NdiSource", {records::field<&NdiSource::name>("name"), records::field<&NdiSource::url>("url")});
  return d;
}

std::string ndi_fourcc_format(uint32_t code) {
  for (uint32_t known : {sdk::FOURCC_RGBA, sdk::FOURCC_BGRA, sdk::FOURCC_UYVA, sdk::FOURCC_RGBX, sdk::FOURCC_BGRX,
                         sdk::FOURCC_UYVY}) {
    // Only listed codes are spelled out, as the bytes of others may not be printable. The lowest
    // byte comes first: 0x41424752 gives 0x52 'R', 0x47 'G', 0x42 'B', 0x41 'A'.
    if (code == known) {
      std::string s(4, ' ');
      for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((code >> (8 * i)) & 0xFF);
      return s;
    }
  }
  return fmt::format("0x{:08x}", code);
}

// Asks for the runtime unforced, so soon after a failed load it answers "not installed" without
// searching again.
Result<std::vector<NdiSource>> discover_ndi_sources(uint32_t timeout_ms) {
  const NdiRuntime* runtime = load_ndi_runtime(false);
  if (runtime == nullptr) return fail(AppError::msg("NDI runtime not installed"));
  const sdk::Table& t = *runtime->table;
  const sdk::FindCreate create{true, nullptr, nullptr};
  sdk::Finder finder = t.find_create_v2(&create);
  if (finder == nullptr) return fail(AppError::msg("failed to create NDI finder"));
  (void)t.find_wait_for_sources(finder, timeout_ms);
  uint32_t count = 0;
  const sdk::Source* sources = t.find_get_current_sources(finder, &count);
  std::vector<NdiSource> out;
  for (uint32_t i = 0; sources != nullptr && i < count; ++i) {
    const char* name = sources[i].p_ndi_name;
    if (name == nullptr || *name == '\0') continue;
    // Copied as strings because the list belongs to the finder and ends with find_destroy below. A
    // null address becomes an empty string.
    out.push_back({text_of(name), text_of(sources[i].p_url_address)});
  }
  t.find_destroy(finder);
  return out;
}

Result<std::string> ndi_source_start(const std::string& source_id, const std::string& source_name) {
  const NdiRuntime* runtime = load_ndi_runtime(false);
  if (runtime == nullptr) return fail(AppError::msg("NDI runtime not installed"));
  // Refused before anything is registered, so no empty capture is left behind.
  if (source_name.find('\0') != std::string::npos) return fail(AppError::msg("source name contains a NUL byte"));
  const std::string capture_id = "ndi-" + source_id;
  capture::CaptureHandle handle = capture::register_capture(capture_id);
  // Connected here rather than on the thread, so a refusal is answered and the
  // page is not left polling a capture that will never have a frame.
  const sdk::RecvCreateV3 create{{source_name.c_str(), nullptr},
                                 sdk::RECV_COLOR_FORMAT_RGBX_RGBA,
                                 sdk::RECV_BANDWIDTH_HIGHEST,
                                 false,
                                 nullptr};
  sdk::Receiver receiver = runtime->table->recv_create_v3(&create);
  if (receiver == nullptr) {
    const std::string text = "failed to create NDI receiver for '" + source_name + "'";
    write_diag_log(TARGET, text, "error");
    // The capture is already registered here, so each failure path from now on has to end it
    // before answering.
    capture::stop_capture(capture_id);
    return fail(AppError::msg(text));
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  Running r{handle.stop, done, {}};
  try {
    r.thread = std::thread(receiver_thread, runtime, receiver, source_name, capture_id, handle, done);
  } catch (const std::system_error& e) {
    // No thread exists to own the receiver when std::thread throws, so it is destroyed here.
    runtime->table->recv_destroy(receiver);
    capture::stop_capture(capture_id);
    return fail(AppError::msg(std::string("the NDI receiver could not be started: ") + e.what()));
  }
  keep(std::move(r));
  return capture_id;
}

// The list is swapped out so that no lock is held while joining. All flags are set before the
// first join, so the threads wind down side by side: ten idle receivers take about one capture
// timeout, not ten.
void stop_ndi_receivers() {
  std::vector<Running> all;
  {
    std::lock_guard l(receivers_m());
    all.swap(receivers());
  }
  for (auto& r : all) r.stop->store(true, std::memory_order_release);
  for (auto& r : all) r.thread.join();
}

ReceiverCore::ReceiverCore(std::string name, capture::CaptureHandle handle, std::shared_ptr<base::Clock> clock)
    : name_(std::move(name)), handle_(std::move(handle)), clock_(std::move(clock)) {}

// Each kind of warning passes its own `last_ms`, so one cannot silence the other. After a warning
// at 5000, a call at 5999 is dropped and one at 6000 is logged.
void ReceiverCore::warn_at_most_each_second(int64_t& last_ms, const std::string& text) {
  const int64_t now = clock_->unix_ms();
  if (now - last_ms < 1000) return;
  last_ms = now;
  write_diag_log(TARGET, text, "warn");
}

void ReceiverCore::on_receive_error() {
  warn_at_most_each_second(last_error_warn_ms_,
                           "NDI receive error on '" + name_ + "' (source may have dropped off the network)");
}

void ReceiverCore::on_video(const sdk::VideoFrameV2& f) {
  // Comes before the watched check, so a new size or format is logged even while nobody reads the
  // capture.
  if (!format_logged_ || f.xres != last_w_ || f.yres != last_h_ || f.FourCC != last_fourcc_) {
    // A denominator below 1 gives 0 instead of a division by zero; 60000/1000 gives 60.
    const double fps = f.frame_rate_D < 1 ? 0.0 : static_cast<double>(f.frame_rate_N) / f.frame_rate_D;
    write_diag_log(TARGET,
                   fmt::format("NDI source '{}': {}x{} @{:.0f}fps {}", name_, f.xres, f.yres, fps,
                               ndi_fourcc_format(f.FourCC)),
                   "info");
    format_logged_ = true;
    last_w_ = f.xres;
    last_h_ = f.yres;
    last_fourcc_ = f.FourCC;
  }
  const int64_t wall = clock_->unix_ms();
  if (!handle_.watched(static_cast<uint64_t>(std::max<int64_t>(wall, 0)))) return;
  const double now = static_cast<double>(clock_->monotonic_ms());
  // Frames up to 10 ms early are taken, so small jitter does not cost a whole frame. With 1033
  // due, one at 1025 passes and one at 1020 is dropped.
  if (next_due_ > now + 10) return;

  bool rendered = false;
  const bool geometry = f.xres > 0 && f.yres > 0 && f.xres < 65536 && f.yres < 65536 && f.p_data != nullptr &&
                        (f.FourCC == sdk::FOURCC_RGBX || f.FourCC == sdk::FOURCC_RGBA);
  if (geometry) {
    const size_t row = static_cast<size_t>(f.xres) * 4;
    // A stride of zero or less is read as tightly packed rows: 1920 pixels make 7680 bytes.
    const size_t stride = f.line_stride_in_bytes > 0 ? static_cast<size_t>(f.line_stride_in_bytes) : row;
    // A stride shorter than a row would make rows overlap, so such a frame counts as not
    // renderable.
    if (stride >= row) {
      auto out = capture::encode_frame_jpeg(std::span<const uint8_t>(f.p_data, stride * static_cast<size_t>(f.yres)),
                                            stride, static_cast<uint32_t>(f.xres), static_cast<uint32_t>(f.yres),
                                            false, JPEG_QUALITY, previous_);
      if (out.kind == capture::EncodeOutcome::Kind::Encoded) capture::put_frame(*handle_.slot, std::move(out.jpeg));
      // An outcome that is neither Encoded nor Invalid leaves the slot as it was and still counts
      // as rendered, so it causes no warning.
      rendered = out.kind != capture::EncodeOutcome::Kind::Invalid;
    }
  }
  if (!rendered) {
    warn_at_most_each_second(last_unrenderable_warn_ms_,
                             fmt::format("NDI source '{}': frame not renderable ({}x{} {})", name_, f.xres, f.yres,
                                         ndi_fourcc_format(f.FourCC)));
  }
  // Adding to the due time keeps the average rate despite jitter: due 1000, frame at 1005, next
  // due 1033.3. When more than one interval behind, the schedule restarts from now, so a pause is
  // not followed by a burst.
  if (now - next_due_ > INTERVAL_MS) {
    next_due_ = now + INTERVAL_MS;
  } else {
    next_due_ += INTERVAL_MS;
  }
}

}  // namespace vantora::ndi
