#include "app/media/media_sound.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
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
// A clip made ready that no page has named for this long: the page that
// asked went away.
constexpr auto PREPARED_FOR = std::chrono::seconds(90);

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

std::string tempo_filters(double speed) {
  std::string out;
  const auto add = [&](double f) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%satempo=%.6g", out.empty() ? "" : ",", f);
    out += buf;
  };
  for (; speed > 2.0 + 1e-9; speed /= 2) add(2);
  for (; speed < 0.5 - 1e-9; speed /= 0.5) add(0.5);
  if (std::fabs(speed - 1) > 1e-9) add(speed);
  return out;
}

std::vector<std::string> media_sound_arguments(const fs::path& converter, const fs::path& path, double from_secs,
                                               bool mono, double speed) {
  // The seek before the input is exact: what is decoded before the position
  // is dropped, so the first sample is the one at `from_secs`.
  std::vector<std::string> argv = {converter.string(), "-nostdin", "-hide_banner", "-v", "error", "-ss",
                                   seconds_text(from_secs), "-i", path.string(), "-map", "0:a:0", "-vn", "-sn", "-dn"};
  std::string filters = mono ? "pan=stereo|c0=c0|c1=c0" : "";
  if (const std::string tempo = tempo_filters(speed); !tempo.empty()) filters += (filters.empty() ? "" : ",") + tempo;
  if (!filters.empty()) argv.insert(argv.end(), {"-af", filters});
  argv.insert(argv.end(), {"-ac", std::to_string(MEDIA_SOUND_CHANNELS), "-ar", std::to_string(MEDIA_SOUND_RATE),
                           "-c:a", "pcm_f32le", "-f", "f32le", "pipe:1"});
  return argv;
}

namespace {

// How one run of the converter (a pass through the clip) ended.
enum class Pass { Whole, Failed, Stopped };

}  // namespace

struct MediaSounds::Decoder {
  std::mutex m;
  std::condition_variable cv;
  std::vector<float> ready;  // for the page, in order
  bool ended = false;
  bool no_sound = false;
  bool stopping = false;
  std::optional<std::string> failure;
  std::shared_ptr<ChildProcess> process;
  base::JoinHandle reader;
  std::chrono::steady_clock::time_point taken = std::chrono::steady_clock::now();
  // How the page plays it: known from the start, or (a prepared one) once
  // a page takes it; until then it decodes the clip once, from its start.
  bool told = true;
  MediaSoundPlay play;
  // The frame of the clip's sound the first pass began at, the pass under
  // way, the frames the converter gave in it, and those still to be dropped
  // before the first the page wants.
  uint64_t start_frame = 0;
  uint64_t pass = 0;
  uint64_t pass_frames = 0;
  uint64_t skip = 0;
  // A prepared one: the file's time when it began, and when a page last
  // named it.
  fs::file_time_type modified{};
  std::chrono::steady_clock::time_point named = std::chrono::steady_clock::now();

  bool forgotten(std::chrono::steady_clock::time_point now) {
    std::lock_guard l(m);
    return now - taken > FORGOTTEN_AFTER;
  }
  bool running() {
    std::lock_guard l(m);
    return !ended;
  }
  // Frames this pass may still bring (under the lock): a looping clip's
  // pass is as long as the page's length of it.
  uint64_t room() const {
    if (!told || play.loop_frames == 0) return UINT64_MAX;
    const uint64_t target =
        pass > 0 ? play.loop_frames : (play.loop_frames > start_frame ? play.loop_frames - start_frame : 0);
    return target > pass_frames ? target - pass_frames : 0;
  }
  // Whole frames from the converter (under the lock).
  void deliver(const float* samples, size_t frames) {
    pass_frames += frames;
    const size_t dropped = std::min<uint64_t>(skip, frames);
    skip -= dropped;
    ready.insert(ready.end(), samples + dropped * MEDIA_SOUND_CHANNELS, samples + frames * MEDIA_SOUND_CHANNELS);
  }
  bool full() const { return ready.size() >= MEDIA_SOUND_AHEAD_FRAMES * MEDIA_SOUND_CHANNELS; }

  // A page takes a prepared decoder: from `from_frame` of the clip, played
  // as `how`.
  void adopt(uint64_t from_frame, MediaSoundPlay how) {
    {
      std::lock_guard l(m);
      play = how;
      taken = std::chrono::steady_clock::now();
      skip = from_frame;
      const size_t dropped = std::min<size_t>(skip, ready.size() / MEDIA_SOUND_CHANNELS);
      ready.erase(ready.begin(), ready.begin() + static_cast<std::ptrdiff_t>(dropped * MEDIA_SOUND_CHANNELS));
      skip -= dropped;
      if (!how.length_later) told_length(how.loop_frames);
    }
    cv.notify_all();
  }
  // How long a pass is, told (under the lock).
  void told_length(uint64_t loop_frames) {
    told = true;
    play.loop_frames = loop_frames;
    play.length_later = false;
    // A short clip decoded past the page's length of it.
    if (loop_frames && pass == 0 && start_frame + pass_frames > loop_frames) {
      const uint64_t over = start_frame + pass_frames - loop_frames;
      const size_t cut = std::min<size_t>(over, ready.size() / MEDIA_SOUND_CHANNELS);
      ready.resize(ready.size() - cut * MEDIA_SOUND_CHANNELS);
      pass_frames -= std::min(pass_frames, over);
    }
    if (loop_frames && room() == 0 && process) process->terminate();
    cv.notify_all();
  }
  void run(const fs::path& converter, const fs::path& path, double from_secs, const std::shared_ptr<Probes>& probes);
  Pass read(int out_fd, int err_fd, const std::string& name, ChildProcess& child);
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
    {
      std::lock_guard l(m);
      stopping = true;
      if (process) process->terminate();
    }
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

// Pass after pass while the clip loops: each begun as the one before ends,
// while the page still has seconds of it, so a restart has no gap.
void MediaSounds::Decoder::run(const fs::path& converter, const fs::path& path, double from_secs,
                               const std::shared_ptr<Probes>& probes) {
  const auto probed = probe_sound(converter, path, *probes);
  if (!probed) return finish(false, MEDIA_SOUND_UNREADABLE);
  if (!probed->sound) return finish(true, std::nullopt);
  const std::string name = path.filename().string();
  for (double from = from_secs;; from = 0) {
    double speed = 1;
    {
      std::lock_guard l(m);
      if (stopping) break;
      speed = play.speed;
    }
    auto started = start_child(media_sound_arguments(converter, path, from, probed->mono, speed), ChildOutput::Pipe,
                               ChildOutput::Pipe, 0);
    if (!started) {
      log("the video converter did not start for a clip's sound: " + started.error());
      return finish(false, MEDIA_SOUND_NOT_STARTED);
    }
    auto child = std::make_shared<ChildProcess>(started->pid);
    {
      std::lock_guard l(m);
      process = child;
      if (stopping || room() == 0) child->terminate();
    }
    if (read(started->out_fd, started->err_fd, name, *child) != Pass::Whole) break;
    // The pass is over: the clip starts again, or its sound has ended.
    std::unique_lock l(m);
    cv.wait(l, [&] { return stopping || told; });
    if (stopping || play.loop_frames == 0) break;
    // Sound shorter than the picture: silence until the picture starts over.
    static const std::vector<float> quiet(MEDIA_SOUND_RATE / 10 * MEDIA_SOUND_CHANNELS, 0.f);
    while (room() > 0) {
      cv.wait(l, [&] { return stopping || !full(); });
      if (stopping) break;
      deliver(quiet.data(), std::min<uint64_t>(room(), quiet.size() / MEDIA_SOUND_CHANNELS));
    }
    ++pass;
    pass_frames = 0;
  }
  std::lock_guard l(m);
  ended = true;
  cv.notify_all();
}

// The converter's output into `ready` as whole frames, its error output
// kept for the log. Past the most the page may be ahead, it waits: the
// converter then waits on its full pipe. A looping clip's pass ends at the
// page's length of the clip.
Pass MediaSounds::Decoder::read(int out_fd, int err_fd, const std::string& name, ChildProcess& child) {
  std::string errors;
  std::vector<char> partial;
  partial.reserve(64 * 1024 + FRAME_BYTES);
  char buf[64 * 1024];
  bool any = false;
  bool cut = false;
  while (out_fd >= 0 || err_fd >= 0) {
    {
      std::unique_lock l(m);
      cv.wait(l, [&] { return stopping || out_fd < 0 || !full(); });
      if (stopping) break;
      if (out_fd >= 0 && room() == 0) {
        cut = true;
        break;
      }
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
        const size_t frames = std::min<uint64_t>(whole / FRAME_BYTES, room());
        std::vector<float> samples(frames * MEDIA_SOUND_CHANNELS);
        std::memcpy(samples.data(), partial.data(), frames * FRAME_BYTES);
        deliver(samples.data(), frames);
      }
      partial.erase(partial.begin(), partial.begin() + static_cast<std::ptrdiff_t>(whole));
    }
  }
  // Told meanwhile that the pass is already whole (a clip's length told
  // once the page knew it): its converter was stopped for that.
  {
    std::lock_guard l(m);
    if (!stopping && room() == 0) cut = true;
  }
  // Closed before the wait: a converter stopped on its full pipe then ends.
  if (cut) child.terminate();
  if (out_fd >= 0) ::close(out_fd);
  if (err_fd >= 0) ::close(err_fd);
  const std::optional<int> code = child.wait();
  std::lock_guard l(m);
  if (stopping) return Pass::Stopped;
  if (cut) return Pass::Whole;
  const std::string said = utf8_lossy(errors);
  Pass ended_as = Pass::Whole;
  if (code != 0 && !any && converter_found_no_sound(said)) {
    no_sound = true;
    ended_as = Pass::Failed;
  } else if (code != 0 && !any) {
    failure = MEDIA_SOUND_UNREADABLE;
    ended_as = Pass::Failed;
    log("the converter could not read the sound of " + name + ": " +
        std::string(last_line(said).value_or("no report")));
  } else if (code != 0) {
    // Broken off part way: a loop would repeat the fault at every pass.
    ended_as = Pass::Failed;
    log("the converter stopped before the end of the sound of " + name + ": " +
        std::string(last_line(said).value_or("no report")));
  }
  return ended_as;
}

MediaSounds::MediaSounds() = default;
MediaSounds::~MediaSounds() { stop_all(); }

std::shared_ptr<MediaSounds::Decoder> MediaSounds::begin(const fs::path& converter, const fs::path& path,
                                                         double from_secs, MediaSoundPlay play, bool told) {
  auto d = std::make_shared<Decoder>();
  d->told = told && !play.length_later;
  d->play = play;
  d->start_frame = static_cast<uint64_t>(std::llround(from_secs / play.speed * MEDIA_SOUND_RATE));
  std::error_code ec;
  d->modified = fs::last_write_time(path, ec);
  auto reader = base::spawn_named_thread("media-sound", [d, converter, path, from_secs, probes = probes_] {
    d->run(converter, path, from_secs, probes);
  });
  if (!reader) return nullptr;
  d->reader = std::move(*reader);
  return d;
}

Result<void> MediaSounds::open(const std::optional<fs::path>& converter, const std::string& path,
                               const AssetScopeCheck& scope, const std::string& id, double from_secs,
                               MediaSoundPlay play) {
  if (id.empty() || id.size() > MEDIA_SOUND_MAX_ID) return fail(AppError::invalid_input("the clip's sound has no usable name"));
  if (!(from_secs >= 0) || from_secs > 1e7) return fail(AppError::invalid_input("the clip's position is not a time"));
  if (!(play.speed >= MEDIA_SOUND_SLOWEST && play.speed <= MEDIA_SOUND_FASTEST))
    return fail(AppError::invalid_input("the clip's speed is not one its sound can be played at"));
  if (play.loop_frames > static_cast<uint64_t>(1e7) * MEDIA_SOUND_RATE)
    return fail(AppError::invalid_input("the clip's length is not a time"));
  auto canonical = readable_media_file(fs::path(path), scope);
  if (!canonical) {
    if (canonical.error() == 404) return fail(AppError::not_found("no media file at " + path));
    return fail(AppError::invalid_input("this page may not play " + path));
  }
  if (!converter) return fail(AppError::msg(MEDIA_SOUND_NO_CONVERTER));
  stop(id);
  std::vector<std::shared_ptr<Decoder>> gone;
  std::shared_ptr<Decoder> d;
  bool too_many = false;
  const uint64_t from_frame = static_cast<uint64_t>(std::llround(from_secs / play.speed * MEDIA_SOUND_RATE));
  {
    std::lock_guard l(m_);
    const auto now = std::chrono::steady_clock::now();
    size_t live = 0;
    for (auto it = decoders_.begin(); it != decoders_.end();) {
      if (it->second->forgotten(now)) {
        gone.push_back(std::move(it->second));
        it = decoders_.erase(it);
      } else {
        live += it->second->running() ? 1 : 0;
        ++it;
      }
    }
    for (auto it = prepared_.begin(); it != prepared_.end();) {
      if (now - it->second->named > PREPARED_FOR) {
        gone.push_back(std::move(it->second));
        it = prepared_.erase(it);
      } else {
        ++it;
      }
    }
    // Its first seconds, already decoded at the clip's own speed from its
    // start, if nothing has changed the file since.
    if (auto it = prepared_.find(canonical->string());
        it != prepared_.end() && play.speed == 1 && from_frame < MEDIA_SOUND_AHEAD_FRAMES) {
      std::error_code ec;
      if (fs::last_write_time(*canonical, ec) == it->second->modified && !ec) d = std::move(it->second);
      else gone.push_back(std::move(it->second));
      prepared_.erase(it);
    }
    // Clips made ready make way for one put on air.
    while (!d && live + prepared_.size() >= MEDIA_SOUND_MOST && !prepared_.empty()) {
      auto oldest = prepared_.begin();
      for (auto it = prepared_.begin(); it != prepared_.end(); ++it)
        if (it->second->named < oldest->second->named) oldest = it;
      gone.push_back(std::move(oldest->second));
      prepared_.erase(oldest);
    }
    too_many = !d && live >= MEDIA_SOUND_MOST;
  }
  for (auto& g : gone) g->stop();
  if (too_many) return fail(AppError::msg(MEDIA_SOUND_TOO_MANY));
  if (d) {
    d->adopt(from_frame, play);
  } else {
    d = begin(*converter, *canonical, from_secs, play, true);
    if (!d) return fail(AppError::msg(MEDIA_SOUND_NOT_STARTED));
  }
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

size_t MediaSounds::prepare(const std::optional<fs::path>& converter, const std::vector<std::string>& paths,
                            const AssetScopeCheck& scope) {
  std::vector<fs::path> wanted;
  for (const std::string& p : paths) {
    if (wanted.size() >= MEDIA_SOUND_PREPARED_MOST) break;
    auto canonical = readable_media_file(fs::path(p), scope);
    if (canonical && std::find(wanted.begin(), wanted.end(), *canonical) == wanted.end()) wanted.push_back(*canonical);
  }
  std::vector<std::shared_ptr<Decoder>> gone;
  std::vector<fs::path> missing;
  {
    std::lock_guard l(m_);
    const auto now = std::chrono::steady_clock::now();
    for (auto it = prepared_.begin(); it != prepared_.end();) {
      std::error_code ec;
      const bool named = std::find(wanted.begin(), wanted.end(), fs::path(it->first)) != wanted.end();
      const bool changed = fs::last_write_time(it->first, ec) != it->second->modified || ec;
      if (!named || changed) {
        gone.push_back(std::move(it->second));
        it = prepared_.erase(it);
      } else {
        it->second->named = now;
        ++it;
      }
    }
    if (converter)
      for (const fs::path& p : wanted)
        if (!prepared_.contains(p.string())) missing.push_back(p);
  }
  for (auto& g : gone) g->stop();
  for (const fs::path& p : missing) {
    {
      std::lock_guard l(m_);
      size_t live = 0;
      for (auto& [k, v] : decoders_) live += v->running() ? 1 : 0;
      if (live + prepared_.size() + MEDIA_SOUND_KEPT_FOR_AIR >= MEDIA_SOUND_MOST) break;
    }
    auto d = begin(*converter, p, 0, {}, false);
    if (!d) break;
    std::shared_ptr<Decoder> raced;
    {
      std::lock_guard l(m_);
      raced = std::exchange(prepared_[p.string()], d);
    }
    if (raced) raced->stop();
  }
  return prepared();
}

bool MediaSounds::tell_length(const std::string& id, uint64_t loop_frames) {
  std::shared_ptr<Decoder> d;
  {
    std::lock_guard l(m_);
    if (auto it = decoders_.find(id); it != decoders_.end()) d = it->second;
  }
  if (!d) return false;
  std::lock_guard l(d->m);
  d->told_length(loop_frames);
  return true;
}

size_t MediaSounds::prepared() {
  std::lock_guard l(m_);
  return prepared_.size();
}

size_t MediaSounds::prepared_held(const std::string& path) {
  std::shared_ptr<Decoder> d;
  {
    std::lock_guard l(m_);
    std::error_code ec;
    if (auto it = prepared_.find(fs::weakly_canonical(path, ec).string()); it != prepared_.end()) d = it->second;
  }
  if (!d) return 0;
  std::lock_guard l(d->m);
  return d->ready.size() / MEDIA_SOUND_CHANNELS;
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
  std::map<std::string, std::shared_ptr<Decoder>> all, ready;
  {
    std::lock_guard l(m_);
    all.swap(decoders_);
    ready.swap(prepared_);
  }
  for (auto& [id, d] : all) d->stop();
  for (auto& [path, d] : ready) d->stop();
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
