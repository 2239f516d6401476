/*
 * Captures displays and other programs' windows as JPEG pictures, one thread per capture id. A
 * start looks the target up, registers the id and hands a job to the thread, which searches again,
 * builds a capturer and reads frames until a stop, the end of the stream or a long pause of a
 * window. After such a pause it goes back to the search, so a window reopened under a new id can
 * be followed. The job's handle joins both sides: its flag stops the thread and its slot holds the
 * latest picture.
 */
#include "app/capture/screen.h"

#include <utility>

#include "app/capture/producer_threads.h"
#include "app/shell/log.h"
#include "app/shell/text.h"
#include "pixel-fast/jpeg.h"

namespace vantora::capture {

namespace {

using platform::CaptureTargetKind;
using platform::FrameWait;

// The encoder takes its sides as 16-bit numbers; without this limit a width of 70000 would be cut
// to 4464.
constexpr uint32_t MAX_SIDE = 65535;
constexpr const char* TARGET_GONE = "Capture target gone (window closed?)";
constexpr const char* STOPPED = "Screen capture stopped";

// What the operator is told when the captured window or screen went away.
std::string gone_text(const ScreenCaptureJob& job) {
  // A missing or blank title is left out, giving "The window was closed."; otherwise the trimmed
  // title stands in quotes.
  const std::string name = job.title && !trim_unicode(*job.title).empty()
                               ? " \u201c" + std::string(trim_unicode(*job.title)) + "\u201d"
                               : "";
  if (job.kind == "window") return "The window" + name + " was closed.";
  return "The screen" + name + " is no longer connected.";
}

void log_line(const std::string& text, std::string_view level) { write_diag_log_cloned("broadcast", text, level); }

// A clock set before 1970 reads as 0; cast directly, a negative time would become a huge one.
uint64_t wall_ms(const base::Clock& clock) { return static_cast<uint64_t>(std::max<int64_t>(clock.unix_ms(), 0)); }

// Restart sends run_screen_capture back to its search; the other two end it, and Ended also gives
// the operator a reason.
enum class FrameLoopEnd { Stopped, Ended, Restart };

// Stores one delivered BGRA frame when somebody watches and it is sound.
void store_frame(const ScreenCaptureJob& job, const ScreenEnv& env, const platform::ScreenFrame& f) {
  // Asked first, so a capture nobody reads costs no encoding.
  if (!job.handle.watched(wall_ms(*env.clock))) return;
  if (f.width <= 0 || f.height <= 0 || uint32_t(f.width) > MAX_SIDE || uint32_t(f.height) > MAX_SIDE) return;
  const size_t bytes = size_t(f.width) * size_t(f.height) * 4;
  // A short buffer would be read past its end: 64 x 48 needs 12288 bytes. Of a longer one just the
  // needed part is encoded.
  if (f.bytes.size() < bytes) return;
  auto jpeg = pixel_fast::encode_rgba_jpeg(std::span(f.bytes.data(), bytes), static_cast<uint16_t>(f.width),
                                           static_cast<uint16_t>(f.height), true, SCREEN_JPEG_QUALITY);
  if (!jpeg) return;
  put_frame(*job.handle.slot, std::move(*jpeg));
}

// The stop flag is looked at once per wait, so a stop is seen when next_frame() returns, be it
// with a frame or idle. Each way out stops the capturer first.
FrameLoopEnd frame_loop(ScreenCaptureJob& job, const ScreenEnv& env, platform::ScreenCapturer& capturer) {
  double last_frame_ms = static_cast<double>(env.clock->monotonic_ms());
  for (;;) {
    if (job.handle.stop_requested()) {
      capturer.stop();
      return FrameLoopEnd::Stopped;
    }
    FrameWait wait = capturer.next_frame();
    if (wait.kind == FrameWait::Kind::Ended) {
      capturer.stop();
      return FrameLoopEnd::Ended;
    }
    // Idle waits and frames of other formats leave last_frame_ms alone, so they count as part of a
    // pause.
    if (wait.kind != FrameWait::Kind::Frame || wait.frame.format != platform::ScreenPixelFormat::Bgra) continue;
    const double now = static_cast<double>(env.clock->monotonic_ms());
    // A window that delivered nothing for a while was hidden or minimised;
    // its old capturer may not follow it any more, so start afresh.
    if (job.kind == "window" && now - last_frame_ms > double(WINDOW_PAUSE_RESTART_MS)) {
      log_line("Window came back after a pause \u2014 restarting capture", "info");
      capturer.stop();
      return FrameLoopEnd::Restart;
    }
    // Set even if store_frame then drops the picture: a window nobody watches is not paused.
    last_frame_ms = now;
    store_frame(job, env, wait.frame);
  }
}

// Not deleted at exit, so no static destructor takes it away under a running thread;
// stop_screen_captures ends the threads.
ProducerThreads& screen_threads() {
  static auto* threads = new ProducerThreads("screen captures");
  return *threads;
}

}  // namespace

ScreenEnv default_screen_env() {
  static auto layer = platform::x11_screen_capture();
  return {layer, base::system_clock(), real_sleeper(), {}};
}

Result<std::vector<ScreenTarget>> screen_targets(platform::ScreenCaptureLayer& layer) {
  if (!layer.supported()) return std::unexpected(AppError::msg(SCREEN_UNSUPPORTED_TEXT));
  std::vector<ScreenTarget> out;
  // One listing read in two passes puts displays first and keeps the layer's order within each
  // group.
  std::vector<platform::CaptureTarget> targets = layer.list_targets();
  for (const auto& t : targets) {
    if (t.kind != CaptureTargetKind::Display) continue;
    out.push_back({t.id, "display", t.title.empty() ? "Display " + std::to_string(t.id) : t.title});
  }
  for (const auto& t : targets) {
    if (t.kind != CaptureTargetKind::Window) continue;
    // Trimming serves the check alone; the title is listed as it is, and find_capture_target trims
    // both sides when it compares.
    if (trim_unicode(t.title).empty()) continue;
    // The program's own web-page source and lyrics-search windows.
    if (t.title.find("Vantora Web Page") != std::string::npos ||
        t.title.find("Vantora Find the words") != std::string::npos)
      continue;
    out.push_back({t.id, "window", t.title});
  }
  return out;
}

std::optional<FoundTarget> find_capture_target(platform::ScreenCaptureLayer& layer, std::string_view kind,
                                               uint32_t target_id, const std::optional<std::string>& title) {
  std::vector<platform::CaptureTarget> targets = layer.list_targets();
  // Stays empty for an unknown kind such as "Window", which then matches neither by id nor by
  // title.
  std::optional<CaptureTargetKind> wanted;
  if (kind == "window") wanted = CaptureTargetKind::Window;
  if (kind == "display") wanted = CaptureTargetKind::Display;
  if (wanted) {
    for (const auto& t : targets)
      if (t.kind == *wanted && t.id == target_id) return FoundTarget{t, t.id};
  }
  if (!title || kind != "window") return std::nullopt;
  const std::string_view asked = trim_unicode(*title);
  if (asked.empty()) return std::nullopt;
  // Points into targets, so that list must not change until the match is copied into the result.
  const platform::CaptureTarget* match = nullptr;
  for (const auto& t : targets) {
    if (t.kind != CaptureTargetKind::Window || trim_unicode(t.title) != asked) continue;
    if (match) return std::nullopt;  // two windows of that title: neither is known to be it
    match = &t;
  }
  if (!match) return std::nullopt;
  log_line("Capture target " + std::to_string(target_id) + " is stale \u2014 matched '" + std::string(asked) +
               "' at id " + std::to_string(match->id),
           "info");
  return FoundTarget{*match, match->id};
}

void run_screen_capture(ScreenCaptureJob& job, const ScreenEnv& env) {
  log_line("Screen capture started", "info");
  // Each end that is not a stop replaces this with its own reason.
  std::string last_line = STOPPED;
  for (bool again = true; again && !job.handle.stop_requested();) {
    again = false;
    const int64_t search_start = env.clock->monotonic_ms();
    std::optional<FoundTarget> found;
    for (;;) {
      if (job.handle.stop_requested()) {
        log_line(TARGET_GONE, "warn");
        break;
      }
      found = find_capture_target(*env.layer, job.kind, job.target_id, job.title);
      if (found) break;
      // Whole seconds are compared, so the search gives up once 10000 ms have passed; 9999 ms
      // still count as 9.
      if ((env.clock->monotonic_ms() - search_start) / 1000 > 9) {
        log_line(TARGET_GONE, "warn");
        last_line = gone_text(job);
        break;
      }
      env.search_sleeper->sleep_ms(SCREEN_SEARCH_STEP_MS);
    }
    if (!found) break;
    // Kept in the job, so a search after a restart begins with the id that worked last.
    job.target_id = found->id;

    platform::ScreenCaptureOptions options;
    options.fps = job.fps;
    options.target = found->target;
    // Asked of the layer; the X11 layer delivers the target's own size.
    options.tier = output_tier_for_height(job.height);
    auto built = env.layer->build(options);
    // The empty result is a placeholder for a failed build; the test below looks at built before
    // either error is read.
    Result<void> started = built ? (*built)->start() : Result<void>{};
    if (!built || !started) {
      last_line = "Screen capture failed to start: " + (built ? started.error().message : built.error().message);
      log_line(last_line, "error");
      break;
    }
    const FrameLoopEnd end = frame_loop(job, env, **built);
    again = end == FrameLoopEnd::Restart;
    if (end == FrameLoopEnd::Ended) last_line = gone_text(job);
  }
  log_line(STOPPED, "info");
  // A stop was asked for, so it leaves the slot alone and is not reported. Otherwise the slot is
  // emptied before the listener hears of it.
  if (!job.handle.stop_requested()) {
    // Its last picture is not served on as if it were live.
    job.handle.slot->clear();
    if (env.on_ended) env.on_ended(job.capture_id, last_line);
  }
}

Result<std::string> screen_capture_start(std::string capture_id, std::string kind, uint32_t target_id, uint32_t fps,
                                         uint32_t height, std::optional<std::string> title, ScreenEnv env) {
  if (!env.layer->supported()) return std::unexpected(AppError::msg(SCREEN_UNSUPPORTED_TEXT));
  // Looked up before the id is registered, because registering ends an older capture of that id
  // and a refusal must leave it running.
  auto found = find_capture_target(*env.layer, kind, target_id, title);
  if (!found) {
    if (kind == "window" && title && title->find("Vantora \u2014 Browser") != std::string::npos)
      return std::unexpected(AppError::not_found(
          "the in-app Browser is disabled \u2014 remove this source from the scene, or re-point it at another window"));
    return std::unexpected(
        AppError::not_found("capture target " + kind + ":" + std::to_string(target_id) + " (was the window closed?)"));
  }
  ScreenCaptureJob job;
  job.capture_id = capture_id;
  job.handle = register_capture(capture_id);
  job.kind = std::move(kind);
  job.title = std::move(title);
  job.target_id = found->id;
  job.fps = screen_job_fps(fps);
  job.height = height;
  // Copied out first: the job is moved into the thread's function within the same call, where the
  // order of the arguments is not fixed.
  auto stop = job.handle.stop;
  auto started = screen_threads().start("screen-capture", std::move(stop),
                                        [job = std::move(job), env = std::move(env)]() mutable { run_screen_capture(job, env); });
  if (!started) log_line("Screen capture could not start: " + started.error().message, "error");
  return capture_id;
}

void stop_screen_captures() { screen_threads().stop_all(); }

}  // namespace vantora::capture
