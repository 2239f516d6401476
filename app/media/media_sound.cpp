#include "app/media/media_sound.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>

#include "app/base/thread.h"
#include "app/media/converter_process.h"
#include "app/media/media_convert.h"
#include "app/shell/log.h"
#include "app/shell/text.h"

namespace vantora::media {

namespace fs = std::filesystem;

namespace {

constexpr size_t FRAME_BYTES = MEDIA_SOUND_CHANNELS * sizeof(float);
// The converter's error output kept, at most.
constexpr size_t ERROR_BYTES = 8192;
// How often the reader looks whether it is told to stop.
constexpr int POLL_MS = 250;
// A decoder no page has taken from for this long belongs to a page that
// went away (reloaded, closed): it makes way for new ones.
constexpr auto FORGOTTEN_AFTER = std::chrono::seconds(30);

void log(const std::string& message) { write_diag_log("media", message, "warn"); }

std::string seconds_text(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6f", s);
  return buf;
}

}  // namespace

bool converter_found_no_sound(std::string_view report) {
  // "Stream map '0:a:0' matches no streams." and, from older converters,
  // "Output file #0 does not contain any stream".
  return report.find("matches no streams") != std::string_view::npos ||
         report.find("does not contain any stream") != std::string_view::npos;
}

std::optional<std::string_view> find_sound_stream_line(std::string_view report) {
  return find_stream_line(report, "Audio:");
}

bool sound_line_is_mono(std::string_view line) {
  // "Audio: aac (LC) (mp4a / 0x6134706D), 48000 Hz, mono, fltp, 69 kb/s"
  return line.find(", mono,") != std::string_view::npos || line.ends_with(", mono");
}

std::vector<std::string> media_sound_arguments(const fs::path& converter, const fs::path& path, double from_secs,
                                               bool mono) {
  // The seek before the input is exact: what is decoded before the position
  // is dropped, so the first sample is the one at `from_secs`.
  std::vector<std::string> argv = {converter.string(), "-nostdin", "-hide_banner", "-v", "error", "-ss",
                                   seconds_text(from_secs), "-i", path.string(), "-map", "0:a:0", "-vn", "-sn", "-dn"};
  if (mono) argv.insert(argv.end(), {"-af", "pan=stereo|c0=c0|c1=c0"});
  argv.insert(argv.end(), {"-ac", std::to_string(MEDIA_SOUND_CHANNELS), "-ar", std::to_string(MEDIA_SOUND_RATE),
                           "-c:a", "pcm_f32le", "-f", "f32le", "pipe:1"});
  return argv;
}

struct MediaSounds::Decoder {
  std::mutex m;
  std::condition_variable cv;
  std::vector<float> ready;  // for the page, in order
  bool ended = false;
  bool no_sound = false;
  bool stopping = false;
  std::optional<std::string> failure;
  std::unique_ptr<ChildProcess> process;
  base::JoinHandle reader;
  std::chrono::steady_clock::time_point taken = std::chrono::steady_clock::now();

  bool forgotten(std::chrono::steady_clock::time_point now) {
    std::lock_guard l(m);
    return now - taken > FORGOTTEN_AFTER;
  }
  bool running() {
    std::lock_guard l(m);
    return !ended;
  }
  void run(const fs::path& converter, const fs::path& path, double from_secs, const std::shared_ptr<Probes>& probes);
  void read(int out_fd, int err_fd, const std::string& name);
  void finish(bool no_sound_found, std::optional<std::string> failed) {
    std::lock_guard l(m);
    ended = true;
    if (!stopping) {
      no_sound = no_sound_found;
      failure = std::move(failed);
    }
    cv.notify_all();
  }
  void stop() {
    ChildProcess* p = nullptr;
    {
      std::lock_guard l(m);
      stopping = true;
      p = process.get();
    }
    if (p) p->terminate();
    cv.notify_all();
    if (reader.joinable()) reader.join();
  }
};

// What the probe says of the file, from the cache while the file is unchanged;
// nothing when the converter could not read it at all.
std::optional<MediaSounds::Probed> probe_sound(const fs::path& converter, const fs::path& path,
                                               MediaSounds::Probes& probes) {
  std::error_code ec;
  const auto modified = fs::last_write_time(path, ec);
  {
    std::lock_guard l(probes.m);
    auto it = probes.by_path.find(path.string());
    if (!ec && it != probes.by_path.end() && it->second.modified == modified) return it->second;
  }
  const std::string report = run_converter_probe(converter, path);
  const auto line = find_sound_stream_line(report);
  if (!line && !find_video_stream_line(report)) {
    log("the converter could not read " + path.filename().string() + ": " +
        std::string(last_line(report).value_or("no report")));
    return std::nullopt;
  }
  MediaSounds::Probed p{modified, line.has_value(), line && sound_line_is_mono(*line)};
  std::lock_guard l(probes.m);
  if (probes.by_path.size() > 256) probes.by_path.clear();
  if (!ec) probes.by_path[path.string()] = p;
  return p;
}

void MediaSounds::Decoder::run(const fs::path& converter, const fs::path& path, double from_secs,
                               const std::shared_ptr<Probes>& probes) {
  const auto probed = probe_sound(converter, path, *probes);
  if (!probed) return finish(false, MEDIA_SOUND_UNREADABLE);
  if (!probed->sound) return finish(true, std::nullopt);
  {
    std::lock_guard l(m);
    if (stopping) {
      ended = true;
      return;
    }
  }
  auto child = start_child(media_sound_arguments(converter, path, from_secs, probed->mono), ChildOutput::Pipe,
                           ChildOutput::Pipe, 0);
  if (!child) {
    log("the video converter did not start for a clip's sound: " + child.error());
    return finish(false, MEDIA_SOUND_NOT_STARTED);
  }
  {
    std::lock_guard l(m);
    process = std::make_unique<ChildProcess>(child->pid);
    if (stopping) process->terminate();
  }
  read(child->out_fd, child->err_fd, path.filename().string());
}

// The converter's output into `ready` as whole frames, its error output
// kept for the log. Past the most the page may be ahead, it waits: the
// converter then waits on its full pipe.
void MediaSounds::Decoder::read(int out_fd, int err_fd, const std::string& name) {
  std::string errors;
  std::vector<char> partial;
  partial.reserve(64 * 1024 + FRAME_BYTES);
  char buf[64 * 1024];
  bool any = false;
  while (out_fd >= 0 || err_fd >= 0) {
    {
      std::unique_lock l(m);
      cv.wait(l, [&] { return stopping || out_fd < 0 || ready.size() < MEDIA_SOUND_AHEAD_FRAMES * MEDIA_SOUND_CHANNELS; });
      if (stopping) break;
    }
    pollfd fds[2];
    nfds_t n = 0;
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
    const int got = ::poll(fds, n, POLL_MS);
    if (got < 0 && errno != EINTR) break;
    if (got <= 0) continue;
    for (nfds_t i = 0; i < n; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
      if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      const bool is_out = fds[i].fd == out_fd;
      if (r <= 0) {
        ::close(fds[i].fd);
        (is_out ? out_fd : err_fd) = -1;
        continue;
      }
      if (!is_out) {
        errors.append(buf, std::min(static_cast<size_t>(r), ERROR_BYTES - std::min(ERROR_BYTES, errors.size())));
        continue;
      }
      partial.insert(partial.end(), buf, buf + r);
      const size_t whole = partial.size() / FRAME_BYTES * FRAME_BYTES;
      if (whole == 0) continue;
      any = true;
      {
        std::lock_guard l(m);
        const size_t at = ready.size();
        ready.resize(at + whole / sizeof(float));
        std::memcpy(ready.data() + at, partial.data(), whole);
      }
      partial.erase(partial.begin(), partial.begin() + static_cast<std::ptrdiff_t>(whole));
    }
  }
  // Closed before the wait: a converter stopped on its full pipe then ends.
  if (out_fd >= 0) ::close(out_fd);
  if (err_fd >= 0) ::close(err_fd);
  const std::optional<int> code = process->wait();
  std::lock_guard l(m);
  ended = true;
  if (stopping) return;
  const std::string said = utf8_lossy(errors);
  if (code != 0 && !any && converter_found_no_sound(said)) {
    no_sound = true;
  } else if (code != 0 && !any) {
    failure = MEDIA_SOUND_UNREADABLE;
    log("the converter could not read the sound of " + name + ": " +
        std::string(last_line(said).value_or("no report")));
  } else if (code != 0) {
    log("the converter stopped before the end of the sound of " + name + ": " +
        std::string(last_line(said).value_or("no report")));
  }
  cv.notify_all();
}

MediaSounds::MediaSounds() = default;
MediaSounds::~MediaSounds() { stop_all(); }

Result<void> MediaSounds::open(const std::optional<fs::path>& converter, const std::string& path,
                               const AssetScopeCheck& scope, const std::string& id, double from_secs) {
  if (id.empty() || id.size() > MEDIA_SOUND_MAX_ID) return fail(AppError::invalid_input("the clip's sound has no usable name"));
  if (!(from_secs >= 0) || from_secs > 1e7) return fail(AppError::invalid_input("the clip's position is not a time"));
  auto canonical = readable_media_file(fs::path(path), scope);
  if (!canonical) {
    if (canonical.error() == 404) return fail(AppError::not_found("no media file at " + path));
    return fail(AppError::invalid_input("this page may not play " + path));
  }
  if (!converter) return fail(AppError::msg(MEDIA_SOUND_NO_CONVERTER));
  stop(id);
  std::vector<std::shared_ptr<Decoder>> gone;
  size_t live = 0;
  {
    std::lock_guard l(m_);
    const auto now = std::chrono::steady_clock::now();
    for (auto it = decoders_.begin(); it != decoders_.end();) {
      if (it->second->forgotten(now)) {
        gone.push_back(std::move(it->second));
        it = decoders_.erase(it);
      } else {
        live += it->second->running() ? 1 : 0;
        ++it;
      }
    }
  }
  for (auto& d : gone) d->stop();
  if (live >= MEDIA_SOUND_MOST) return fail(AppError::msg(MEDIA_SOUND_TOO_MANY));
  auto d = std::make_shared<Decoder>();
  auto reader = base::spawn_named_thread(
      "media-sound", [d, converter = *converter, path = *canonical, from_secs, probes = probes_] {
        d->run(converter, path, from_secs, probes);
      });
  if (!reader) return fail(AppError::msg(MEDIA_SOUND_NOT_STARTED));
  d->reader = std::move(*reader);
  std::shared_ptr<Decoder> replaced;
  {
    std::lock_guard l(m_);
    auto& slot = decoders_[id];
    replaced = std::exchange(slot, d);
  }
  // Another open of the same id that raced this one.
  if (replaced) replaced->stop();
  return {};
}

MediaSoundTake MediaSounds::take(const std::string& id, size_t max_frames) {
  std::shared_ptr<Decoder> d;
  {
    std::lock_guard l(m_);
    if (auto it = decoders_.find(id); it != decoders_.end()) d = it->second;
  }
  MediaSoundTake out;
  if (!d) {
    out.ended = true;
    return out;
  }
  {
    std::lock_guard l(d->m);
    d->taken = std::chrono::steady_clock::now();
    const size_t n = std::min(d->ready.size(), max_frames * MEDIA_SOUND_CHANNELS);
    out.samples.assign(d->ready.begin(), d->ready.begin() + static_cast<std::ptrdiff_t>(n));
    d->ready.erase(d->ready.begin(), d->ready.begin() + static_cast<std::ptrdiff_t>(n));
    out.ended = d->ended && d->ready.empty();
    out.no_sound = d->no_sound;
    out.failure = d->failure;
  }
  d->cv.notify_all();
  return out;
}

size_t MediaSounds::held(const std::string& id) {
  std::shared_ptr<Decoder> d;
  {
    std::lock_guard l(m_);
    if (auto it = decoders_.find(id); it != decoders_.end()) d = it->second;
  }
  if (!d) return 0;
  std::lock_guard l(d->m);
  return d->ready.size() / MEDIA_SOUND_CHANNELS;
}

void MediaSounds::stop(const std::string& id) {
  std::shared_ptr<Decoder> d;
  {
    std::lock_guard l(m_);
    if (auto it = decoders_.find(id); it != decoders_.end()) {
      d = std::move(it->second);
      decoders_.erase(it);
    }
  }
  if (d) d->stop();
}

void MediaSounds::stop_all() {
  std::map<std::string, std::shared_ptr<Decoder>> all;
  {
    std::lock_guard l(m_);
    all.swap(decoders_);
  }
  for (auto& [id, d] : all) d->stop();
}

size_t MediaSounds::running() {
  std::lock_guard l(m_);
  return decoders_.size();
}

MediaSounds& media_sounds() {
  static MediaSounds* sounds = new MediaSounds();
  return *sounds;
}

}  // namespace vantora::media
