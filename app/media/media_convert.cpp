/*
 * Turns a QuickTime or MP4 video into a stored WebM copy by running an outside converter process.
 * A conversion hashes the video into the copy's name and answers at once if that copy exists;
 * otherwise it probes the video, runs the converter into a temporary file and renames the finished
 * file into place. The probe's text report goes through small parsers, whose answers choose the
 * encoder arguments and scale the progress. Other threads can cancel through two shared tables,
 * the cancelled ids and the running processes, each under its own mutex; the two mutexes are not
 * held together.
 */
#include "app/media/media_convert.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>

#include "app/base/file.h"
#include "app/base/panic.h"
#include "app/base/thread.h"
#include "app/library/media_kind.h"
#include "app/media/converter_process.h"
#include "app/media/number_text.h"
#include "app/shell/log.h"
#include "app/shell/text.h"

namespace vantora::media {

using records::field;

// The strings are the JSON keys, written out in this order. An optional field the probe gave no
// value for comes out as null rather than being left out.
VANTORA_RECORD(MediaConvertInfo) {
  static const records::RecordDesc<MediaConvertInfo> d("MediaConvertInfo", {
      field<&MediaConvertInfo::duration_secs>("durationSecs"),
      field<&MediaConvertInfo::width>("width"),
      field<&MediaConvertInfo::height>("height"),
      field<&MediaConvertInfo::threads>("threads"),
      field<&MediaConvertInfo::alpha>("alpha"),
  });
  return d;
}

VANTORA_RECORD(ConvertProgress) {
  static const records::RecordDesc<ConvertProgress> d("ConvertProgress", {
      field<&ConvertProgress::id>("id"),
      field<&ConvertProgress::fraction>("fraction"),
  });
  return d;
}

namespace {

// The probe's report is short; a file that makes it endless is cut here.
constexpr size_t PROBE_REPORT_BYTES = 1 << 20;
// A progress line is a few dozen bytes; longer ones are skipped, not kept.
constexpr size_t PROGRESS_LINE_BYTES = 64 * 1024;

// Splits at any one of the separator characters and drops empty pieces, so "a, b" cut at " ,"
// gives "a" and "b". The pieces are views into the line and live no longer than its text.
std::vector<std::string_view> tokens(std::string_view line, std::string_view separators) {
  std::vector<std::string_view> out;
  size_t at = 0;
  while (at < line.size()) {
    size_t end = line.find_first_of(separators, at);
    if (end == std::string_view::npos) end = line.size();
    if (end > at) out.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

std::string path_text(const fs::path& p) { return utf8_lossy(p.native()); }

// Takes the running hash as a parameter so that several buffers can be chained into one value; the
// caller passes the FNV offset basis first and the last result after that.
uint64_t fnv1a(uint64_t h, const void* data, size_t n) {
  const auto* b = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < n; ++i) {
    h ^= b[i];
    h *= 0x100000001b3ull;
  }
  return h;
}

// Takes the count back on every way out of a conversion.
struct ActiveCount {
  std::atomic<uint32_t>& n;
  explicit ActiveCount(std::atomic<uint32_t>& count) : n(count) { n.fetch_add(1); }
  ~ActiveCount() { n.fetch_sub(1); }
};

// The temporary file's process id: "<name>.webm.<pid>.<seq>.part".
std::optional<long> part_file_pid(std::string_view name) {
  if (!name.ends_with(".part")) return std::nullopt;
  name.remove_suffix(5);
  const size_t seq_dot = name.rfind('.');
  if (seq_dot == std::string_view::npos) return std::nullopt;
  name = name.substr(0, seq_dot);
  const size_t pid_dot = name.rfind('.');
  if (pid_dot == std::string_view::npos) return std::nullopt;
  long pid = 0;
  std::string_view digits = name.substr(pid_dot + 1);
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  // The digits must fill the whole piece: "42a" stops early and an empty piece is an error, and
  // both count as no process id.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return pid;
}

}  // namespace

std::optional<fs::path> converter_path(const std::optional<fs::path>& resource_dir) {
  if (!resource_dir) return std::nullopt;
  fs::path p = *resource_dir / "ffmpeg" / "ffmpeg";
  std::error_code ec;
  // The error code form answers false for a missing or unreachable file instead of throwing.
  if (!fs::is_regular_file(p, ec)) return std::nullopt;
  return p;
}

uint32_t thread_count_for(std::optional<uint32_t> processors) {
  if (!processors) return 1;
  // Halving rounds down, so 8 gives 4 and 3 gives 1; a single processor would give 0 and is raised
  // to 1.
  return std::max<uint32_t>(1, *processors / 2);
}

uint32_t converter_thread_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Process id 0 means the calling thread, so the answer can differ between threads with different
  // affinity. A failed call counts as an unknown number of processors and gives 1.
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return thread_count_for(std::nullopt);
  return thread_count_for(static_cast<uint32_t>(CPU_COUNT(&set)));
}

std::string run_converter_probe(const fs::path& converter, const fs::path& video) {
  // The converter would wait for ever on a named pipe, holding a worker;
  // anything but a regular file gets the report of one that is not there.
  std::error_code ec;
  if (!fs::is_regular_file(video, ec)) return {};
  // With an input and no output the converter prints what it knows of the file on its error output
  // and exits with a failure. That is why the error pipe is the one read and the exit code is
  // ignored.
  auto child = start_child({converter.string(), "-nostdin", "-hide_banner", "-i", video.string()},
                           ChildOutput::Discard, ChildOutput::Pipe);
  if (!child) return {};
  ChildProcess process(child->pid);
  // The pipe is read before the wait: a child that fills the pipe while nobody reads it would not
  // exit, and the wait would not return.
  std::string report = read_capped(child->err_fd, PROBE_REPORT_BYTES);
  (void)process.wait();
  return utf8_lossy(report);
}

std::optional<std::string_view> find_video_stream_line(std::string_view text) {
  return find_stream_line(text, "Video:");
}

// Both the "Stream #" mark and the kind must stand on the same line. The answer is a view into the
// text without its line end, so the text must outlive it; a last line without a newline is looked
// at too.
std::optional<std::string_view> find_stream_line(std::string_view text, std::string_view kind) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    std::string_view line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.find("Stream #") != std::string_view::npos && line.find(kind) != std::string_view::npos) return line;
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return std::nullopt;
}

std::optional<std::pair<uint32_t, uint32_t>> parse_probe_video(std::string_view text) {
  auto line = find_video_stream_line(text);
  if (!line) return std::nullopt;
  // Stream lines carry other tokens with an "x", such as the codec tag "0x68347061". That one
  // splits into 0 and 68347061, fails the range of 16 to 16384 on both sides, and the search goes
  // on to "1920x1080". The first token in range wins.
  for (std::string_view t : tokens(*line, " ,()[]")) {
    const size_t x = t.find('x');
    if (x == std::string_view::npos) continue;
    auto w = read_number<uint32_t>(t.substr(0, x));
    auto h = read_number<uint32_t>(t.substr(x + 1));
    if (w && h && *w >= 16 && *w <= 16384 && *h >= 16 && *h <= 16384) return std::pair{*w, *h};
  }
  return std::nullopt;
}

std::optional<double> parse_probe_duration(std::string_view text) {
  const size_t at = text.find("Duration: ");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(at + 10);
  // Without a comma find gives npos and the whole rest is kept, so a report that ends right after
  // the duration still parses.
  rest = trim_ascii(rest.substr(0, rest.find(',')));
  double parts[3];
  // Reads hours, minutes and seconds from left to right. "01:00:00.5" gives 1, 0 and 0.5, so
  // 3600.5 seconds; "00:30" runs out of colons at the second part and gives nothing, as does "N/A"
  // at the first.
  for (double& part : parts) {
    const size_t colon = rest.find(':');
    auto v = read_number<double>(rest.substr(0, colon));
    if (!v) return std::nullopt;
    part = *v;
    if (&part != &parts[2]) {
      if (colon == std::string_view::npos) return std::nullopt;
      rest = rest.substr(colon + 1);
    }
  }
  const double seconds = 3600 * parts[0] + 60 * parts[1] + parts[2];
  // A zero length counts as unknown, since the progress is divided by it. Written as a negation,
  // the test turns away a NaN as well.
  if (!(seconds > 0)) return std::nullopt;
  return seconds;
}

bool probe_has_alpha(std::string_view text) {
  auto line = find_video_stream_line(text);
  if (!line) return false;
  // Pixel formats are compared as whole tokens from their start and in lower case.
  // "yuva444p10le(tv" is cut at the bracket and matches "yuva", while "gbrp" and "gbra" do not
  // match "gbrap". The grey formats are compared in full.
  for (std::string_view t : tokens(*line, " ,()")) {
    for (std::string_view prefix : {"yuva", "gbrap", "rgba", "bgra", "argb", "abgr"})
      if (t.starts_with(prefix)) return true;
    if (t == "ya8" || t == "ya16le" || t == "ya16be") return true;
  }
  return false;
}

std::optional<std::string_view> last_line(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // Just one line end is taken off, so a text that ends in an empty line answers an empty view,
  // not nullopt.
  if (text.ends_with('\n')) text.remove_suffix(1);
  const size_t nl = text.rfind('\n');
  std::string_view line = nl == std::string_view::npos ? text : text.substr(nl + 1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

bool is_convertible_video_path(const std::string& path) {
  const fs::path p(path);
  if (!p.is_absolute()) return false;
  // Compares whole path components, so "/v/../clip.mov" is refused while a file name that merely
  // contains two dots passes.
  for (const auto& part : p)
    if (part == "..") return false;
  const std::string ext = library::file_extension(p);
  return ext == "mov" || ext == "mp4" || ext == "m4v";
}

Result<fs::path> converted_copy_path(const fs::path& app_data_dir, const fs::path& video) {
  // The size, the time and the samples all come from this one open file, so a video replaced under
  // the same path meanwhile cannot mix its data into the name.
  auto file = base::RegularFile::open(video);
  if (!file) return fail(AppError::msg(VIDEO_GONE));
  struct stat st{};
  if (::fstat(file->fd(), &st) != 0) return fail(AppError::msg(VIDEO_GONE));
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  const int64_t mtime_ns = int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
  // Version 2 takes the modification time too: two videos of one size that
  // agree where they are sampled no longer share a copy.
  const std::string head = "2|" + std::to_string(size) + "|" + std::to_string(mtime_ns) + "|";
  // The head is hashed before the samples. Any change to its text, the order or the piece size
  // gives every video a new name, and the copies already stored would no longer be found.
  uint64_t h = fnv1a(0xcbf29ce484222325ull, head.data(), head.size());
  const uint64_t n = std::min(size, FINGERPRINT_PIECE_BYTES);
  std::vector<uint8_t> piece(static_cast<size_t>(n));
  // Samples the start, the middle and the end. A video of at most 256 KiB has n equal to its size,
  // so all three offsets are 0 and the whole file is hashed three times; an empty one reads
  // nothing.
  for (uint64_t offset : {uint64_t{0}, (size - n) / 2, size - n}) {
    auto got = file->read_at(offset, piece.data(), piece.size());
    // A short read means the file shrank after its size was taken; the name would then describe no
    // real state of the video.
    if (!got || *got != piece.size()) return fail(AppError::msg(VIDEO_GONE));
    h = fnv1a(h, piece.data(), piece.size());
  }
  char name[32];
  std::snprintf(name, sizeof name, "%016llx.webm", static_cast<unsigned long long>(h));
  return app_data_dir / CONVERTED_FOLDER / name;
}

std::vector<std::string> converter_arguments(const fs::path& converter, const fs::path& video, const fs::path& output,
                                             bool alpha, uint32_t threads) {
  // The "?" makes the audio stream optional, so silent videos convert too. A video bit rate of 0
  // leaves the quality to "-crf" alone, and "-v error" keeps the error output down to real
  // messages, whose last line goes to the log.
  std::vector<std::string> a = {converter.string(), "-nostdin", "-hide_banner", "-v", "error", "-y",
                                "-i", video.string(), "-map", "0:v:0", "-map", "0:a:0?",
                                "-c:v", "libvpx-vp9", "-b:v", "0", "-row-mt", "1", "-cpu-used", "4"};
  // The VP9 encoder cannot combine transparency with alternate reference frames, so those are
  // turned off along with choosing a pixel format that has an alpha plane.
  if (alpha) a.insert(a.end(), {"-pix_fmt", "yuva420p", "-crf", "30", "-auto-alt-ref", "0"});
  else a.insert(a.end(), {"-pix_fmt", "yuv420p", "-crf", "28"});
  a.insert(a.end(), {"-threads", std::to_string(threads)});
  // The converter's built-in Vorbis encoder is marked experimental and takes two channels only,
  // hence "-strict -2" and "-ac 2".
  a.insert(a.end(), {"-c:a", "vorbis", "-ac", "2", "-ar", "48000", "-strict", "-2", "-q:a", "4"});
  // The format must be named because the output ends in ".part", from which the converter could
  // not tell it. Progress goes to standard output, which convert_media reads line by line.
  a.insert(a.end(), {"-f", "webm", "-progress", "pipe:1", "-nostats", output.string()});
  return a;
}

// ---------------------------------------------------------------- conversions

Conversions::Conversions() = default;
Conversions::~Conversions() = default;

void Conversions::log(const std::string& message) const {
  if (log_) log_(message);
  else write_diag_log("media", message, "warn");
}

// Takes cancelled_mutex_ itself, so it must not be called with that mutex held.
bool Conversions::is_cancelled(const std::string& id) {
  std::lock_guard l(cancelled_mutex_);
  return cancelled_.contains(id);
}

Result<MediaConvertInfo> Conversions::info(const std::optional<fs::path>& converter, const std::string& path) {
  if (!converter) return fail(AppError::not_found(NO_CONVERTER));
  if (!is_convertible_video_path(path)) return fail(AppError::invalid_input(NOT_CONVERTIBLE));
  try {
    // A path that is not a regular file gives an empty report, not an error: the answer then has
    // no duration or size, no alpha, and just the thread count.
    const std::string report = run_converter_probe(*converter, path);
    MediaConvertInfo info;
    info.duration_secs = parse_probe_duration(report);
    if (auto size = parse_probe_video(report)) {
      info.width = size->first;
      info.height = size->second;
    }
    info.threads = converter_thread_count();
    info.alpha = probe_has_alpha(report);
    return info;
  } catch (...) {
    auto e = std::current_exception();
    base::report_panic(e);
    return fail(AppError::msg("video info: " + base::panic_message(e)));
  }
}

Result<std::string> Conversions::convert(const std::optional<fs::path>& converter, const std::string& path,
                                         const std::string& id, const Result<fs::path>& app_data_dir,
                                         const ProgressSink& emit) {
  if (!is_convertible_video_path(path)) return fail(AppError::invalid_input(NOT_CONVERTIBLE));
  if (!converter) return fail(AppError::not_found(NO_CONVERTER));
  if (!app_data_dir) return fail(app_data_dir.error());
  // Only a starting value, as Result needs one; both the task and the catch block replace it.
  Result<std::string> result = fail(AppError::msg(CANCELLED));
  try {
    result = convert_to_webm_task(*converter, path, *app_data_dir, id, emit);
  } catch (...) {
    auto e = std::current_exception();
    base::report_panic(e);
    result = fail(AppError::msg("video conversion: " + base::panic_message(e)));
  }
  {
    std::lock_guard l(cancelled_mutex_);
    // Forgotten once the task is over, because convert_media still asks for the mark after the
    // converter has ended. Afterwards the same id can be used for a new conversion.
    cancelled_.erase(id);
  }
  return result;
}

std::optional<std::string> Conversions::converted_copy(const std::optional<fs::path>& app_data_dir,
                                                       const std::string& path) {
  if (!app_data_dir || !is_convertible_video_path(path)) return std::nullopt;
  // Hashes the video again on each call, so a video changed since its conversion gets another name
  // and its old copy is not answered.
  auto copy = converted_copy_path(*app_data_dir, path);
  std::error_code ec;
  if (!copy || !fs::is_regular_file(*copy, ec)) return std::nullopt;
  return path_text(*copy);
}

void Conversions::cancel(const std::string& id) {
  {
    std::lock_guard l(cancelled_mutex_);
    // The mark is set before the process is looked up, while convert_media registers its process
    // before it checks the mark. Whichever side comes first, the other sees it. A mark for an id
    // that is not running yet stays and cancels its next conversion.
    cancelled_.insert(id);
  }
  std::shared_ptr<ChildProcess> process;
  {
    std::lock_guard l(running_mutex_);
    if (auto it = running_.find(id); it != running_.end()) process = it->second;
  }
  // Terminated outside the lock; the shared pointer keeps the process object alive even if
  // convert_media removes it from the table meanwhile.
  if (process) process->terminate();
}

void Conversions::cancel_all() {
  // Set before the table is copied, for the same reason as the mark in cancel. The flag is not
  // cleared again, so it holds for the rest of this object's life.
  stop_all_.store(true);
  std::vector<std::shared_ptr<ChildProcess>> all;
  {
    std::lock_guard l(running_mutex_);
    for (const auto& [id, p] : running_) all.push_back(p);
  }
  for (const auto& p : all) p->terminate();
}

void Conversions::sweep_partial_conversions(const fs::path& folder) {
  // The caller has counted itself already, so 1 means it is alone; with a second conversion under
  // way the sweep is left to a later one.
  if (active_.load() > 1) return;
  // A ".part" of this process belongs to a conversion that is starting
  // beside this one; only files an earlier run left behind go.
  const long own = static_cast<long>(::getpid());
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!is_valid_utf8(name)) continue;
    auto pid = part_file_pid(name);
    // A ".part" name without a readable process id cannot be one made here, and it is removed as
    // well.
    if (!name.ends_with(".part") || (pid && *pid == own)) continue;
    std::error_code ignored;
    // Has its own error code: a file that cannot be removed must not end the loop, which stops on
    // ec.
    fs::remove(it->path(), ignored);
  }
}

Result<std::string> Conversions::convert_to_webm_task(const fs::path& converter, const fs::path& video,
                                                      const fs::path& app_data_dir, const std::string& id,
                                                      const ProgressSink& emit) {
  // Counted before the sweep, which relies on this conversion being part of the number.
  ActiveCount counted(active_);
  const fs::path copy = TRY(converted_copy_path(app_data_dir, video));
  std::error_code ec;
  fs::create_directories(copy.parent_path(), ec);
  if (ec) return fail(AppError::io(ec.message()));
  // Comes before the probe and its stop check, so an existing copy is answered even after
  // cancel_all.
  if (fs::is_regular_file(copy, ec)) return path_text(copy);
  sweep_partial_conversions(copy.parent_path());
  // The part file lies in the copy's own folder, so the rename stays within one file system and
  // readers see either no copy or a finished one. Process id and sequence number keep two
  // conversions of the same video apart.
  const fs::path part = copy.parent_path() / (copy.filename().string() + "." + std::to_string(::getpid()) + "." +
                                              std::to_string(sequence_.fetch_add(1)) + ".part");
  auto converted = convert_media(converter, video, part, id, emit);
  if (!converted) {
    fs::remove(part, ec);
    return fail(converted.error());
  }
  uint64_t size = 0;
  // If the size cannot be read it stays 0 and falls under the minimum, so a missing output is
  // handled like one that is too small.
  if (auto s = fs::file_size(part, ec); !ec) size = s;
  if (size < MIN_CONVERTED_BYTES) {
    log("the converter finished with only " + std::to_string(size) + " bytes");
    fs::remove(part, ec);
    return fail(AppError::msg(NO_VIDEO_MADE));
  }
  fs::rename(part, copy, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(part, ignored);
    return fail(AppError::io(ec.message()));
  }
  return path_text(copy);
}

Result<void> Conversions::convert_media(const fs::path& converter, const fs::path& video, const fs::path& output,
                                        const std::string& id, const ProgressSink& emit) {
  const std::string report = run_converter_probe(converter, video);
  // The probe's process is not in running_, so a cancel that arrives during the probe takes effect
  // here.
  if (is_cancelled(id) || stopping()) return fail(AppError::msg(CANCELLED));
  if (!find_video_stream_line(report)) {
    log("the converter could not read " + path_text(video) + ": " +
        std::string(last_line(report).value_or("no report")));
    return fail(AppError::msg(UNREADABLE_VIDEO));
  }
  const bool alpha = probe_has_alpha(report);
  const std::optional<double> duration = parse_probe_duration(report);
  const uint32_t threads = converter_thread_count();

  auto child = start_child(converter_arguments(converter, video, output, alpha, threads), ChildOutput::Pipe,
                           ChildOutput::Pipe);
  if (!child) return fail(AppError::msg(CONVERTER_NOT_STARTED + child.error()));
  auto process = std::make_shared<ChildProcess>(child->pid);
  {
    std::lock_guard l(running_mutex_);
    running_[id] = process;
  }
  // Catches a cancel that came between the check after the probe and the registration above, when
  // there was no process to terminate.
  if (is_cancelled(id) || stopping()) process->terminate();

  auto errors = std::make_shared<std::string>();
  const int err_fd = child->err_fd;
  // The error pipe needs a reader of its own: while this thread reads progress, a converter
  // blocked on a full error pipe would send none.
  auto error_thread = base::spawn_named_thread("media-convert-errors", [errors, err_fd] {
    *errors = utf8_lossy(read_capped(err_fd, CONVERTER_ERROR_BYTES));
  });
  // Without its reader the error pipe is closed: the converter then fails
  // on its first message instead of waiting on a full pipe.
  if (!error_thread) ::close(err_fd);

  const int out_fd = child->out_fd;
  std::string pending;
  bool skipping = false;
  // Answers whether to go on reading; text that is not UTF-8 ends it. Without a known duration or
  // a sink the lines are still read, so that the converter does not block on a full pipe.
  auto take_line = [&](std::string_view line) -> bool {
    if (!is_valid_utf8(line)) return false;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.starts_with("out_time_us=") || !duration || !emit) return true;
    auto us = read_number<double>(trim_ascii(line.substr(12)));
    if (!us) return true;
    // For a 90 second video 45000000 gives 45 / 90 = 0.5. The reported time can run past the
    // probed duration, and 200000000 is held at 1.
    emit(ConvertProgress{id, std::clamp(*us / 1'000'000.0 / *duration, 0.0, 1.0)});
    return true;
  };
  char buf[8192];
  for (bool reading = true; reading;) {
    ssize_t n = ::read(out_fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // Zero is the end of the pipe, and any error other than an interrupted call is treated the
    // same way.
    if (n <= 0) break;
    std::string_view chunk(buf, static_cast<size_t>(n));
    while (reading && !chunk.empty()) {
      const size_t nl = chunk.find('\n');
      if (nl == std::string_view::npos) {
        // A read can end in the middle of a line; the piece waits in pending until a later chunk
        // brings its newline.
        if (!skipping) pending.append(chunk);
        if (pending.size() > PROGRESS_LINE_BYTES) {
          pending.clear();
          skipping = true;
        }
        break;
      }
      if (!skipping) {
        pending.append(chunk.substr(0, nl));
        reading = take_line(pending);
      }
      pending.clear();
      // The newline ends an overlong line too, so the line after it is read normally again.
      skipping = false;
      chunk.remove_prefix(nl + 1);
    }
  }
  if (!pending.empty() && !skipping) (void)take_line(pending);
  ::close(out_fd);

  const std::optional<int> code = process->wait();
  {
    std::lock_guard l(running_mutex_);
    running_.erase(id);
  }
  // The thread fills *errors, so it must have ended before the text is read below.
  if (error_thread) error_thread->join();
  // Asked before the exit code: a terminated converter also fails, and that must be answered as
  // cancelled, without a log line. A cancel that arrives just after a successful end wins as well,
  // and the caller removes the part file.
  if (is_cancelled(id)) return fail(AppError::msg(CANCELLED));
  if (code == 0) return {};
  log("the converter stopped on " + path_text(video) + ": " +
      std::string(last_line(*errors).value_or("no message (it may have been stopped from outside)")));
  return fail(AppError::msg(CONVERTER_STOPPED));
}

Conversions& conversions() {
  // Created on first use, which the language makes safe for threads that arrive together.
  static Conversions c;
  return c;
}

void cancel_all_conversions() { conversions().cancel_all(); }
uint32_t active_conversions() { return conversions().active(); }

}  // namespace vantora::media
