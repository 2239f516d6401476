/*
 * Sends the program's pictures and sound as an NDI feed, one feed at a time, each on its own
 * thread. push_frame() and push_audio() leave data in the feed's State and wake send_loop(), which
 * hands it to the runtime and repeats the last picture when nothing new comes. outputs_m_ guards
 * the map of feeds and is taken before a State's own mutex; the send thread takes just the latter,
 * so it can be joined while outputs_m_ is held. Frames for "external" also go to the virtual
 * camera, whether or not a feed is on.
 */
#include "app/ndi/outputs.h"

#include <cstring>
#include <dlfcn.h>
#include <fmt/format.h>

#include "app/base/byte_pool.h"
#include "app/ndi/runtime.h"
#include "app/shell/log.h"
#include "app/shell/system/keep_awake.h"
#include "app/vcam/control.h"

namespace vantora::ndi {

SharedPixels pooled_pixels(const uint8_t* data, size_t size) {
  std::vector<uint8_t> buffer = base::reused_bytes(size);
  // An empty picture may come with a null pointer, which memcpy must not be given even for zero
  // bytes.
  if (size > 0) std::memcpy(buffer.data(), data, size);
  return base::shared_reused(std::move(buffer));
}

namespace {

constexpr const char* TARGET = "ndi-output";

std::optional<NdiSendFunctions> sends_of_runtime() {
  const NdiRuntime* runtime = load_ndi_runtime(false);
  if (runtime == nullptr) return std::nullopt;
  NdiSendFunctions f;
  f.create = reinterpret_cast<sdk::SendCreateFn>(::dlsym(runtime->module, "NDIlib_send_create"));
  f.destroy = reinterpret_cast<sdk::SendDestroyFn>(::dlsym(runtime->module, "NDIlib_send_destroy"));
  f.video = reinterpret_cast<sdk::SendVideoFn>(::dlsym(runtime->module, "NDIlib_send_send_video_v2"));
  f.audio = reinterpret_cast<sdk::SendAudioFn>(::dlsym(runtime->module, "NDIlib_send_send_audio_v2"));
  // Audio is not required: without it the feed still sends pictures, and send_loop() checks the
  // pointer before use.
  if (f.create == nullptr || f.destroy == nullptr || f.video == nullptr) return std::nullopt;
  return f;
}

}  // namespace

VANTORA_RECORD(NdiStartAnswer) {
  static const records::RecordDesc<NdiStartAnswer> d(
      "NdiStartAnswer", {records::field<&NdiStartAnswer::ok>("ok"), records::field<&NdiStartAnswer::reason>("reason"),
                         records::field<&NdiStartAnswer::other>("other")});
  return d;
}

// No id means "present". start() takes "present" as the rival of every other id, so ids from
// outside should pass through here first.
Result<std::string> read_output_id(const std::optional<std::string>& id) {
  if (!id) return std::string("present");
  if (*id == "present" || *id == "external") return *id;
  return fail(AppError::msg(fmt::format("unknown NDI output id '{}'", *id)));
}

OutputSettings resolve_output_settings(const std::optional<std::string>& name, const std::optional<uint64_t>& fps,
                                       const std::function<Result<OutputSettings>()>& from_settings) {
  OutputSettings stored{"Vantora", 30};
  // The settings are read just when a value is missing, and a failed read keeps the defaults. With
  // name "Hall", no rate and 25 stored, the result is "Hall" at 25. The range of the rate is
  // start()'s concern.
  if (!name || !fps) {
    if (auto s = from_settings()) stored = std::move(*s);
  }
  return {name ? *name : stored.name, fps ? *fps : stored.fps};
}

NdiOutputs::NdiOutputs(OutputDeps deps) : deps_(std::move(deps)) {}

// A std::thread destroyed while still joinable ends the program, so the feeds are stopped first.
NdiOutputs::~NdiOutputs() { stop_all(); }

std::optional<NdiSendFunctions> NdiOutputs::sends() {
  std::lock_guard l(sends_m_);
  // A found set is kept for good; an empty result is looked up again at the next call.
  if (!sends_) sends_ = deps_.find_sends ? deps_.find_sends() : sends_of_runtime();
  return sends_;
}

void NdiOutputs::keep_awake(bool on) {
  // start() and stop() call this with outputs_m_ held, so the given function must not call back
  // into methods that lock it.
  if (deps_.keep_awake) return deps_.keep_awake(on);
  set_keep_awake(KeepAwakeReason::NdiFeed, on);
}

void NdiOutputs::shutdown(Handle& h) {
  {
    std::lock_guard l(h.state->m);
    // Changed under the lock so that the thread cannot check it, miss the change and then sleep
    // through the notification.
    h.state->running = false;
  }
  h.state->cv.notify_all();
  // Waits for a send in progress to return and for the thread to destroy its sender.
  if (h.thread.joinable()) h.thread.join();
}

NdiStartAnswer NdiOutputs::start(const std::string& id, const std::string& name, uint64_t fps) {
  // Looked up before outputs_m_ is taken, so that loading a runtime does not hold up frames pushed
  // meanwhile.
  const auto fns = sends();
  std::lock_guard l(outputs_m_);
  if (!fns) {
    write_diag_log(TARGET, "NDI runtime not available — output disabled", "warn");
    return {false, "runtime_missing", std::nullopt};
  }
  const std::string other = id == "present" ? "external" : "present";
  if (outputs_.contains(other)) {
    write_diag_log(TARGET, fmt::format("'{}' refused: '{}' is on; one NDI feed at a time", id, other), "warn");
    return {false, "other_output_on", other};
  }
  if (auto it = outputs_.find(id); it != outputs_.end()) {
    // The old thread has destroyed its sender when this returns, so the old and the new one never
    // exist together.
    shutdown(it->second);
    outputs_.erase(it);
  }
  // 0 becomes 1 and 120 becomes 60; the bound also keeps the rate times 1000 within 32 bits.
  fps = std::clamp<uint64_t>(fps, 1, 60);
  // The sender is made before the answer, so "ok" means the feed is on the
  // network; a refused one leaves nothing registered.
  const bool nul_in_name = name.find('\0') != std::string::npos;
  // The runtime takes a C string, which would end at the NUL.
  const std::string sender_name = nul_in_name ? std::string("Vantora") : name;
  if (nul_in_name)
    write_diag_log(TARGET, fmt::format("NDI output '{}': the sender name held a NUL character; '{}' is used", id,
                                       sender_name), "warn");
  const sdk::SendCreate create{sender_name.c_str(), nullptr, false, false};
  sdk::Sender sender = fns->create(&create);
  if (sender == nullptr) {
    write_diag_log(TARGET, fmt::format("send_create failed ('{}')", id), "warn");
    return {false, "send_create_failed", std::nullopt};
  }
  write_diag_log(TARGET, fmt::format("NDI output '{}' started: '{}'", id, sender_name), "info");
  auto state = std::make_shared<State>();
  Handle h{state, {}};
  try {
    // The thread gets copies and a share of the state, nothing of this object. From here on it
    // owns the sender and destroys it.
    h.thread = std::thread(send_loop, id, *fns, sender, state, fps, deps_.idle_resend);
  } catch (const std::system_error&) {
    // No thread started, so nothing else would destroy the sender.
    fns->destroy(sender);
    return {false, "thread_failed", std::nullopt};
  }
  outputs_.emplace(id, std::move(h));
  if (id == "present") keep_awake(true);
  return {true, std::nullopt, std::nullopt};
}

// Each round waits for something to send, takes it under the lock and sends it with the lock
// released, sound before picture, so a slow send does not block the callers that push.
void NdiOutputs::send_loop(std::string id, NdiSendFunctions fns, sdk::Sender sender, std::shared_ptr<State> state,
                           uint64_t fps, std::chrono::milliseconds idle) {
  bool warned_no_audio = false;
  std::optional<std::chrono::steady_clock::time_point> last_malformed;
  for (;;) {
    std::vector<NdiAudioBlock> audio;
    SharedPixels frame;
    uint32_t width = 0, height = 0;
    {
      std::unique_lock l(state->m);
      if (!state->running) break;
      if (state->audio_queue.empty() && !state->fresh) {
        // There is no condition on this wait: a timeout or a stray wakeup just leads to the last
        // picture being sent again.
        state->cv.wait_for(l, idle);
        if (!state->running) break;
      }
      audio.assign(std::make_move_iterator(state->audio_queue.begin()),
                   std::make_move_iterator(state->audio_queue.end()));
      state->audio_queue.clear();
      // A round with sound but no new picture sends the sound alone. Before the first push the
      // frame is null, and nothing is sent.
      if (state->fresh || audio.empty()) {
        frame = state->frame;
        width = state->width;
        height = state->height;
      }
      state->fresh = false;
    }
    for (auto& block : audio) {
      if (fns.audio == nullptr) {
        if (!warned_no_audio) write_diag_log(TARGET, "this NDI runtime has no audio send; picture only", "warn");
        warned_no_audio = true;
        // Drops the rest of this round's sound; the picture is still sent.
        break;
      }
      sdk::AudioFrameV2 a{};
      a.sample_rate = static_cast<int32_t>(block.rate);
      a.no_channels = static_cast<int32_t>(block.channels);
      a.no_samples = static_cast<int32_t>(block.samples_per_channel);
      a.timecode = sdk::TIMECODE_SYNTHESIZE;
      a.p_data = block.samples.data();
      // The channels lie one after another as 4-byte samples, so 480 samples a channel give a
      // stride of 1920 bytes.
      a.channel_stride_in_bytes = a.no_samples * 4;
      fns.audio(sender, &a);
    }
    if (!frame) continue;
    const auto w = static_cast<int32_t>(width), h = static_cast<int32_t>(height);
    // A size too big for 32 signed bits turns negative and fails here too. A 4x2 picture needs 32
    // bytes. The bad frame stays in the state and returns when idle, hence the limit on the
    // warning.
    if (w <= 0 || h <= 0 || frame->size() < static_cast<size_t>(width) * height * 4) {
      const auto now = std::chrono::steady_clock::now();
      if (!last_malformed || now - *last_malformed >= std::chrono::seconds(1)) {
        write_diag_log(TARGET, fmt::format("dropping malformed output frame ({}x{}, buffer too small)", w, h), "warn");
        last_malformed = now;
      }
      continue;
    }
    sdk::VideoFrameV2 v{};
    v.xres = w;
    v.yres = h;
    v.FourCC = sdk::FOURCC_RGBA;
    v.frame_rate_N = static_cast<int32_t>(fps * 1000);
    v.frame_rate_D = 1000;
    v.picture_aspect_ratio = 0;
    v.frame_format_type = sdk::FRAME_FORMAT_PROGRESSIVE;
    v.timecode = sdk::TIMECODE_SYNTHESIZE;
    // The runtime only reads the pixels; it returns once it no longer needs them.
    v.p_data = const_cast<uint8_t*>(frame->data());
    v.line_stride_in_bytes = w * 4;
    fns.video(sender, &v);
  }
  // Both ways out of the loop end here, so the sender is destroyed after its last send, on the
  // same thread.
  fns.destroy(sender);
  write_diag_log(TARGET, fmt::format("NDI output '{}' stopped", id), "info");
}

void NdiOutputs::stop(const std::string& id) {
  std::lock_guard l(outputs_m_);
  auto it = outputs_.find(id);
  // A stop with no such feed returns before keep-awake is touched.
  if (it == outputs_.end()) return;
  shutdown(it->second);
  outputs_.erase(it);
  if (id == "present") keep_awake(false);
}

bool NdiOutputs::status(const std::string& id) {
  std::lock_guard l(outputs_m_);
  return outputs_.contains(id);
}

void NdiOutputs::push_frame(const std::string& id, SharedPixels rgba, uint32_t width, uint32_t height) {
  // Done before outputs_m_ is taken and before the feed is looked up.
  if (id == "external") {
    if (deps_.to_camera) {
      deps_.to_camera(rgba, width, height);
    } else {
      vcam::vcam_push_frame(rgba, width, height);
    }
  }
  std::lock_guard l(outputs_m_);
  auto it = outputs_.find(id);
  if (it == outputs_.end()) return;
  State& s = *it->second.state;
  {
    std::lock_guard sl(s.m);
    // The newest picture replaces one not yet sent, so of two pushes within one round just the
    // second goes out.
    s.frame = std::move(rgba);
    s.width = width;
    s.height = height;
    s.fresh = true;
  }
  s.cv.notify_one();
}

void NdiOutputs::push_audio(const std::string& id, NdiAudioBlock block) {
  // A block outside these ranges, or whose sample count is not channels times samples per channel,
  // is dropped without a word; two channels of 480 need 960 samples.
  if (block.rate < 8000 || block.rate > 192000 || block.channels < 1 || block.channels > 16 ||
      block.samples_per_channel < 1 || block.samples_per_channel > 48000 ||
      block.samples.size() != size_t{block.channels} * block.samples_per_channel)
    return;
  std::lock_guard l(outputs_m_);
  auto it = outputs_.find(id);
  if (it == outputs_.end()) return;
  State& s = *it->second.state;
  {
    std::lock_guard sl(s.m);
    // When the queue is full the oldest block gives way, which bounds both memory and delay.
    if (s.audio_queue.size() >= AUDIO_QUEUE_BLOCKS) s.audio_queue.pop_front();
    s.audio_queue.push_back(std::move(block));
  }
  s.cv.notify_one();
}

void NdiOutputs::stop_all() {
  std::map<std::string, Handle> all;
  {
    std::lock_guard l(outputs_m_);
    // The feeds are moved out first, so the joins below run without outputs_m_ and other calls
    // need not wait for them.
    all.swap(outputs_);
  }
  for (auto& [id, h] : all) {
    shutdown(h);
    if (id == "present") keep_awake(false);
  }
}

NdiOutputs& ndi_outputs() {
  // Made at the first call, with no replacements given, so it uses the real runtime, keep-awake
  // and camera. Its destructor stops the feeds at exit.
  static NdiOutputs outputs;
  return outputs;
}

void ndi_output_stop_all() { ndi_outputs().stop_all(); }

}  // namespace vantora::ndi
