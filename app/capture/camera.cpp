/*
 * Keeps a camera's pictures flowing into a capture slot as JPEG and restarts the camera when they
 * stop. A supervisor thread starts an attempt thread and watches a shared frame counter; when the
 * counter stands still too long it retires that attempt by changing the run token and starts
 * another. An attempt opens the device and passes its frames through a converter that paces,
 * shrinks and encodes them. After too many attempts in a row without a frame, the supervisor joins
 * its attempts, reports a reason and ends.
 */
#include "app/capture/camera.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "app/base/mutex.h"
#include "app/capture/producer_threads.h"
#include "app/shell/log.h"
#include "pixel-fast/jpeg.h"
#include "pixel-fast/pixel.h"

namespace vantora::capture {

namespace {

constexpr int64_t WATCH_STEP_MS = 200;
constexpr int64_t STALL_MS = 3000;
constexpr int64_t RETRY_MS = 50;
constexpr uint32_t MAX_SIDE = 65535;
// Marks the last 4 of the 16 trailer bytes; width, height and stride come before it as
// little-endian 32-bit numbers.
constexpr char TRAILER_MAGIC[4] = {'V', 'N', 'f', 'g'};
constexpr size_t TRAILER_BYTES = 16;

uint32_t read_le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

struct FrameLayout {
  uint32_t width = 0;
  uint32_t height = 0;
  size_t stride = 0;
  size_t data_bytes = 0;
  bool stride_too_short = false;
};

// A device may append its real size to a YUYV frame; trust it only when it
// fits the bytes that came.
FrameLayout frame_layout(const platform::CameraFrame& f) {
  const size_t n = f.bytes.size();
  if (n >= TRAILER_BYTES && std::memcmp(f.bytes.data() + n - 4, TRAILER_MAGIC, 4) == 0) {
    const uint8_t* t = f.bytes.data() + n - TRAILER_BYTES;
    uint32_t w = read_le32(t), h = read_le32(t + 4), s = read_le32(t + 8);
    // The products are taken in 64 bits so that large claimed sizes cannot wrap round. A claim of
    // 640 by 480 with stride 1280 needs 614400 bytes before the trailer; if they are not there,
    // the device's stated size is used.
    if (w != 0 && h != 0 && uint64_t(s) >= 2 * uint64_t(w) && uint64_t(n - TRAILER_BYTES) >= uint64_t(s) * h)
      return {w, h, s, n - TRAILER_BYTES, false};
  }
  // The stride is worked out from the byte count: 1843200 bytes over 720 rows give 2560, just
  // enough for 1280 pixels of two bytes. The height must not be zero, which convert() checks
  // first.
  FrameLayout l{f.width, f.height, n / f.height, n, false};
  l.stride_too_short = l.stride < 2 * size_t(f.width);
  return l;
}

// What the supervisor shares with its attempts.
struct Shared {
  Shared(std::optional<std::string> id) : remembered_id("remembered camera id", std::move(id)) {}
  base::Mutex<std::optional<std::string>> remembered_id;
  // An attempt may go on only while this equals the token it was given.
  std::atomic<uint64_t> run_token{0};
  std::atomic<uint64_t> frames_received{0};
  // The newest attempt found no such camera.
  std::atomic<bool> missing{false};
};

struct Attempt {
  uint64_t token = 0;
  // How many attempts in a row brought no frame before this one; above zero, open and stream
  // failures are not logged again.
  int quiet = 0;
};

// Makes one attempt and simply returns on failure. The supervisor learns of it from the frame
// counter standing still, so the stall time also spaces out the retries.
void camera_capture_thread(const CameraJob& job, const CameraEnv& env, Shared& shared, Attempt attempt) {
  std::optional<std::string> id;
  if (auto g = shared.remembered_id.lock(); g) id = **g;
  if (id && id->empty()) id.reset();
  auto opened = env.library->open(id, job.device_index);
  shared.missing.store(!opened && opened.error().kind == ErrorKind::NotFound);
  if (!opened) {
    if (attempt.quiet == 0)
      write_diag_log("broadcast", "Camera open failed (" + fmt_app_error(opened.error()) + "); retrying\u2026", "warn");
    return;
  }
  std::unique_ptr<platform::CameraDevice> device = std::move(*opened);
  // When no id was asked for, the first camera opened leaves its own, so later attempts ask for
  // that camera even if the device indexes change.
  if (auto g = shared.remembered_id.lock(); g && !**g) {
    if (std::string own = device->id(); !own.empty()) **g = std::move(own);
  }
  if (auto r = device->open_stream(); !r) {
    if (attempt.quiet == 0)
      write_diag_log("broadcast", "Camera stream failed (" + fmt_app_error(r.error()) + "); retrying\u2026", "warn");
    return;
  }
  write_diag_log("broadcast", "Camera capture started", "info");
  CameraFrameConverter converter(job.width, job.fps);
  auto live = [&] {
    return !job.handle.stop_requested() && shared.run_token.load(std::memory_order_acquire) == attempt.token;
  };
  while (live()) {
    auto frame = device->next_frame();
    if (!frame) {
      // Checked again before the pause, so a stop or a newer attempt ends the loop without another
      // wait.
      if (!live()) break;
      env.retry_sleeper->sleep_ms(RETRY_MS);
      continue;
    }
    // Counted before conversion: frames that nobody watches or that cannot be decoded still prove
    // the camera alive and hold off a restart.
    shared.frames_received.fetch_add(1, std::memory_order_acq_rel);
    // Watching is judged by wall-clock time, pacing below by the monotonic clock. A negative time
    // is raised to 0, as the unsigned cast would turn it into a huge one.
    bool watched = job.handle.watched(static_cast<uint64_t>(std::max<int64_t>(env.clock->unix_ms(), 0)));
    auto jpeg = converter.convert(*frame, static_cast<double>(env.clock->monotonic_ms()), watched);
    if (!jpeg) continue;
    // A superseded attempt must not overwrite the picture of the next one.
    if (!live()) break;
    put_frame(*job.handle.slot, std::move(*jpeg));
  }
  device->stop_stream();
  write_diag_log("broadcast", "Camera capture stopped", "info");
}

struct AttemptThread {
  // Set as the attempt's last step, so joining a thread whose flag is set does not hold up the
  // supervisor.
  std::shared_ptr<std::atomic<bool>> done;
  base::JoinHandle thread;
};

void camera_supervisor_thread(CameraJob job, CameraEnv env) {
  auto shared = std::make_shared<Shared>(job.device_id && !job.device_id->empty() ? job.device_id : std::nullopt);
  std::vector<AttemptThread> attempts;
  auto reap = [&](bool all) {
    std::erase_if(attempts, [&](AttemptThread& a) {
      if (!all && !a.done->load()) return false;
      a.thread.join();
      return true;
    });
  };
  int fruitless = 0;
  while (!job.handle.stop_requested()) {
    uint64_t token = shared->run_token.fetch_add(1) + 1;
    uint64_t f0 = shared->frames_received.load();
    // Joins only finished attempts; one still stuck in a device call stays in the list and does
    // not delay the new attempt.
    reap(false);
    auto done = std::make_shared<std::atomic<bool>>(false);
    // `job` and `env` are captured by reference, which holds because all attempts are joined
    // before the supervisor returns. The token and the count are copied, as they change with each
    // round.
    auto spawned = base::spawn_named_thread("camera-capture", [&job, &env, shared, done, token, fruitless] {
      camera_capture_thread(job, env, *shared, Attempt{token, fruitless});
      done->store(true);
    });
    // If the thread could not be started, the watch below still runs its course and the round
    // counts as fruitless.
    if (spawned) attempts.push_back({done, std::move(*spawned)});

    uint64_t g = shared->frames_received.load();
    int64_t t0 = env.clock->monotonic_ms();
    bool stopped = false;
    for (;;) {
      if (job.handle.stop_requested()) {
        stopped = true;
        break;
      }
      env.watch_sleeper->sleep_ms(WATCH_STEP_MS);
      if (uint64_t now = shared->frames_received.load(); now != g) {
        g = now;
        t0 = env.clock->monotonic_ms();
      } else if (env.clock->monotonic_ms() - t0 > STALL_MS) {
        break;
      }
    }
    // Retires the attempt at once: the first one holds token 1, this makes it 2, and the next
    // attempt gets 3.
    shared->run_token.fetch_add(1);
    if (stopped) break;
    // A single frame in the round clears the count, so a camera that worked and then stalled gets
    // the full number of attempts again.
    if (shared->frames_received.load() != f0) {
      fruitless = 0;
      continue;
    }
    if (++fruitless >= CAMERA_GIVE_UP_ATTEMPTS) {
      write_diag_log("broadcast",
                     "Camera gave up after " + std::to_string(fruitless) +
                         " attempts. Use Reconnect on the source to try again.",
                     "warn");
      // The capture stays registered with its last picture; the user
      // interface is told so that picture is not shown as live.
      // Every attempt has ended first, so the newest one's finding counts.
      reap(true);
      // The frame count covers the whole life of the supervisor, so a camera that ever delivered
      // is reported as having given up, even if it is missing now.
      const char* why = shared->frames_received.load() > 0 ? CAMERA_ENDED_GAVE_UP
                        : shared->missing.load()             ? CAMERA_ENDED_MISSING
                                                             : CAMERA_ENDED_NEVER_STARTED;
      if (env.on_gave_up) env.on_gave_up(job.capture_id, why);
      break;
    }
  }
  reap(true);
}

ProducerThreads& supervisors() {
  // Allocated once and not deleted, so no destructor runs on it at program exit.
  static auto* threads = new ProducerThreads("camera supervisors");
  return *threads;
}

}  // namespace

CameraEnv default_camera_env() {
  static auto library = platform::v4l2_camera_library();
  return {library, base::system_clock(), real_sleeper(), real_sleeper(), {}};
}

CameraFrameConverter::CameraFrameConverter(uint32_t width, uint32_t fps)
    : width_(width), half_threshold_(width + width / 2) {
  if (fps > 0) interval_ms_ = 1000.0 / std::min(fps, CAMERA_MAX_FPS);
}

bool CameraFrameConverter::due(double now) {
  if (interval_ms_ <= 0) return true;
  // Up to 30 % of an interval early is accepted, so a camera a little faster
  // than the asked rate is not halved.
  if (due_ms_ > now + 0.3 * interval_ms_) return false;
  // At 25 frames a second the interval is 40 ms. With 100 due, a frame at 90 is taken and the next
  // is due at 140, not 130, so early frames do not raise the rate. After a gap, at 200, the next
  // is due at 240 and no burst follows.
  due_ms_ = now - due_ms_ > interval_ms_ ? now + interval_ms_ : due_ms_ + interval_ms_;
  return true;
}

std::optional<Bytes> CameraFrameConverter::convert(const platform::CameraFrame& frame, double now_ms, bool watched) {
  if (frame.width == 0 || frame.height == 0) return std::nullopt;
  // Comes before due(), so an unwatched frame does not use up a turn in the pacing.
  if (!watched) return std::nullopt;
  if (!due(now_ms)) return std::nullopt;

  uint32_t w = 0, h = 0;
  Bytes pixels;
  pixel_fast::ThreeByteLayout layout = pixel_fast::ThreeByteLayout::Rgb;
  FrameLayout l = frame.format == platform::CameraPixelFormat::Yuyv ? frame_layout(frame) : FrameLayout{};
  if (frame.format == platform::CameraPixelFormat::Yuyv && !l.stride_too_short) {
    std::span<const uint8_t> data(frame.bytes.data(), l.data_bytes);
    // YUYV pixels come in pairs that share their colour values, so an odd last column is dropped:
    // 641 becomes 640.
    uint32_t even = l.width & ~1u;
    if (l.width < half_threshold_) {
      pixels = pixel_fast::yuyv_to_ycbcr(data, l.stride, even, l.height);
      w = even;
      h = l.height;
    } else {
      auto half = pixel_fast::yuyv_to_ycbcr_half(data, l.stride, even, l.height);
      w = half.width;
      h = half.height;
      pixels = std::move(half.bytes);
    }
    layout = pixel_fast::ThreeByteLayout::YCbCr;
  } else {
    // Also takes YUYV frames whose rows are too short. The decoded size is checked before
    // resizing, which relies on three bytes for each pixel.
    auto rgb = platform::decode_camera_frame_rgb(frame);
    if (!rgb || rgb->size() < size_t(frame.width) * frame.height * 3) return std::nullopt;
    auto resized = pixel_fast::resize_nearest_rgb24(*rgb, frame.width, frame.height, width_);
    w = resized.width;
    h = resized.height;
    pixels = std::move(resized.bytes);
  }
  // The sides are cast to 16 bits below and must fit. Zero can arise here too: a width of 1 is
  // rounded down to 0.
  if (w == 0 || h == 0 || w > MAX_SIDE || h > MAX_SIDE) return std::nullopt;
  auto jpeg = pixel_fast::encode_rgb24_jpeg(pixels, static_cast<uint16_t>(w), static_cast<uint16_t>(h), layout,
                                            CAMERA_JPEG_QUALITY);
  if (!jpeg) return std::nullopt;
  return std::move(*jpeg);
}

// Hands the thread to the caller, who must set the stop flag and join it; stop_camera_captures
// does not reach it.
std::expected<base::JoinHandle, base::SpawnError> start_camera_supervisor(CameraJob job, CameraEnv env) {
  return base::spawn_named_thread("camera-supervisor",
                                  [job = std::move(job), env = std::move(env)]() mutable {
                                    camera_supervisor_thread(std::move(job), std::move(env));
                                  });
}

std::string camera_capture_start(std::string capture_id, std::optional<std::string> device_id,
                                 uint32_t device_index, uint32_t fps, uint32_t width, CameraEnv env) {
  CameraJob job;
  job.handle = register_capture(capture_id);
  job.capture_id = capture_id;
  job.device_id = std::move(device_id);
  job.device_index = device_index;
  job.width = camera_job_width(width);
  job.fps = fps;
  // Copied out first, because `job` is moved into the lambda within the same call and the order of
  // its arguments is not fixed.
  auto stop = job.handle.stop;
  auto started = supervisors().start("camera-supervisor", std::move(stop),
                                     [job = std::move(job), env = std::move(env)]() mutable {
                                       camera_supervisor_thread(std::move(job), std::move(env));
                                     });
  if (!started) write_diag_log("broadcast", "Camera capture could not start: " + started.error().message, "error");
  // The id is returned even if the thread did not start; that failure goes to the log.
  return capture_id;
}

void stop_camera_captures() { supervisors().stop_all(); }

}  // namespace vantora::capture
