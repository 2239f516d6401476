/*
 * Writes the broadcast and service logs from background threads, so that logging a line only
 * queues it. start_day_log makes a channel, hands it to the diagnostic log and starts a detached
 * thread, which passes queued elements to a writer. The service writer keeps one file per local
 * day, limited in size and pruned by age; the broadcast writer keeps one current file and rotates
 * it through four numbered ones. The channels and the count of running writers share one mutex,
 * and close_day_logs closes the queues and waits on that count.
 */
#include "app/logs/day_logs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "app/base/thread.h"
#include "app/logs/line_format.h"
#include "app/shell/day_log.h"

namespace vantora::logs {

namespace fs = std::filesystem;
using std::chrono::year_month_day;

namespace {

// An open log file, appended to with one write per element and no buffer
// of ours, so a crash loses only what is still queued.
class AppendFile {
 public:
  AppendFile() = default;
  // O_APPEND puts each write at the file's current end, and mode 0600 limits a new file to its
  // owner. A failed open leaves a negative descriptor, which is_open() reports.
  explicit AppendFile(const fs::path& path)
      : fd_(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600)) {}
  AppendFile(AppendFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  AppendFile& operator=(AppendFile&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~AppendFile() { reset(); }
  bool is_open() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  uint64_t length() const {
    struct stat st {};
    return fd_ >= 0 && ::fstat(fd_, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  }
  // A short write goes on with the rest and an interrupted one is repeated. On false, part of the
  // text may already be in the file, so the writers close it and take its length afresh on
  // reopening.
  bool write(std::string_view text) {
    while (!text.empty()) {
      const ssize_t n = ::write(fd_, text.data(), text.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

 private:
  int fd_ = -1;
};

// Errs towards "there": an error other than a missing path counts as existing, since rename()
// would silently replace a file at the target. Links are not followed, so a dangling link counts
// as well.
bool exists_or_unknown(const fs::path& p) {
  std::error_code ec;
  auto st = fs::symlink_status(p, ec);
  if (ec) return ec != std::errc::no_such_file_or_directory;
  return st.type() != fs::file_type::not_found;
}

bool renamed(const fs::path& from, const fs::path& to) { return ::rename(from.c_str(), to.c_str()) == 0; }

fs::path broadcast_numbered(const fs::path& folder, int n) {
  return folder / ("broadcast." + std::to_string(n) + ".log");
}

}  // namespace

year_month_day local_date_at(int64_t unix_ms) {
  // Rounds down, where plain division would round times before 1970 up: -1 ms gives (-1 - 999) /
  // 1000 = -1 second, not 0.
  const time_t secs = static_cast<time_t>(unix_ms >= 0 ? unix_ms / 1000 : (unix_ms - 999) / 1000);
  struct tm tm {};
  if (::localtime_r(&secs, &tm) == nullptr) {
    return year_month_day{std::chrono::floor<std::chrono::days>(
        std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(unix_ms)))};
  }
  return year_month_day{std::chrono::year(tm.tm_year + 1900), std::chrono::month(static_cast<unsigned>(tm.tm_mon + 1)),
                        std::chrono::day(static_cast<unsigned>(tm.tm_mday))};
}

year_month_day local_today() { return local_date_at(base::system_clock()->unix_ms()); }

std::string run_start_header(const std::string& run_label) { return "\n--- " + run_label + " ---\n"; }

std::string run_goes_on_header(const std::string& previous_file, const std::string& run_label) {
  return "\n--- the same run goes on from " + previous_file + " (" + run_label + ") ---\n";
}

void LogChannel::enqueue(const DiagLine& line) {
  // A stalled writer: the line would only be formatted to be let go, so it
  // is counted at once and the caller goes on.
  if (queue_.looks_full() && !queue_.closed()) {
    dropped_.fetch_add(1);
    return;
  }
  enqueue_text(format_log_line(line));
}

void LogChannel::enqueue_text(std::string text) {
  // Takes the count in one step, so two callers cannot report the same loss. The notice joins the
  // line's own element, so both are queued or neither is.
  const uint64_t taken = dropped_.exchange(0);
  if (taken > 0) text.insert(0, dropped_lines_notice(taken));
  switch (queue_.try_push(text)) {
    case LogQueue::Push::Queued:
      return;
    // With 4 lines lost before, the count returns to 4 + 1 = 5. It is added rather than stored
    // because other callers may have counted losses meanwhile.
    case LogQueue::Push::Full:
      // The notice is not lost, and this line counts too.
      dropped_.fetch_add(taken + 1);
      return;
    case LogQueue::Push::Closed:
      return;  // the writer has gone
  }
}

void prune_service_log_days(const fs::path& folder, year_month_day today) {
  // Today is one of the days kept: were the limit 3 days and today the 10th, the 7th and older
  // would go and the 8th to 10th stay.
  const auto limit = std::chrono::sys_days(today) - std::chrono::days(SERVICE_LOG_KEEP_DAYS);
  for (const auto& f : list_service_log_days(folder)) {
    if (std::chrono::sys_days(f.date) <= limit) {
      std::error_code ec;
      fs::remove(f.path, ec);
    }
  }
}

struct ServiceLogWriter::Impl {
  fs::path folder;
  std::string run_label;
  LocalToday today;
  AppendFile file;
  year_month_day file_date{};
  uint64_t size = 0;
  bool full = false;
  // Survives a failed write, unlike the open file, so reopening the same day's file adds no second
  // header.
  std::optional<year_month_day> last_opened;

  // Opens today's file when none is open or the local date moved on; false
  // when it cannot be opened (the element is lost, the next one tries again).
  bool open_for(year_month_day now) {
    if (file.is_open() && file_date == now) return true;
    prune_service_log_days(folder, now);
    std::error_code ec;
    fs::create_directories(folder, ec);
    AppendFile opened(folder / service_day_file_name(now));
    if (!opened.is_open()) {
      // Closes the earlier day's file too, so the new day's text cannot land in it.
      file.reset();
      return false;
    }
    file = std::move(opened);
    file_date = now;
    // Text from an earlier run today counts towards the limit.
    size = file.length();
    full = false;
    if (last_opened != now) {
      const std::string header = last_opened ? run_goes_on_header(service_day_file_name(*last_opened), run_label)
                                             : run_start_header(run_label);
      if (size + header.size() <= SERVICE_DAY_FILE_MAX_BYTES && file.write(header)) size += header.size();
      last_opened = now;
    }
    return true;
  }
};

ServiceLogWriter::ServiceLogWriter(fs::path folder, std::string run_label, LocalToday today)
    : impl_(std::make_unique<Impl>()) {
  impl_->folder = std::move(folder);
  impl_->run_label = std::move(run_label);
  impl_->today = std::move(today);
  prune_service_log_days(impl_->folder, impl_->today());
}
ServiceLogWriter::~ServiceLogWriter() = default;

void ServiceLogWriter::write(const std::string& element) {
  Impl& w = *impl_;
  // open_for comes first because a new date clears full; tested the other way round, one full day
  // would silence the log for the rest of the run.
  if (!w.open_for(w.today()) || w.full) return;
  if (w.size + element.size() > SERVICE_DAY_FILE_MAX_BYTES) {
    // From here on even a short element that would fit is let go until the date changes. The
    // notice itself is not checked against the limit.
    w.full = true;
    (void)w.file.write(DAY_FILE_FULL_LINE);
    return;
  }
  if (w.file.write(element)) {
    w.size += element.size();
  } else {
    w.file.reset();  // reopened by the next element, without a header
  }
}

void write_service_log_days(LogQueue& queue, const fs::path& folder, const std::string& run_label,
                            const LocalToday& today) {
  ServiceLogWriter writer(folder, run_label, today);
  while (auto element = queue.pop()) writer.write(*element);
}

// Shifts the numbered files up into the lowest free number, then moves broadcast.rotating to 1.
// With 3 free: 2 to 3, 1 to 2, rotating to 1. It can resume after stopping part-way: if 1 had
// already moved to 2, the gap is 1, nothing shifts and only the last rename is left.
bool finish_broadcast_rotation(const fs::path& folder) {
  int gap = 0;
  for (int n = 1; n <= 4 && gap == 0; ++n)
    if (!exists_or_unknown(broadcast_numbered(folder, n))) gap = n;
  if (gap == 0) {
    std::error_code ec;
    if (!fs::remove(broadcast_numbered(folder, 4), ec) || ec) return false;
    gap = 4;
  }
  // Goes from the top down, so each rename lands on a number that is free and overwrites no log.
  for (int t = gap; t >= 2; --t)
    if (!renamed(broadcast_numbered(folder, t - 1), broadcast_numbered(folder, t))) return false;
  return renamed(folder / "broadcast.rotating", broadcast_numbered(folder, 1));
}

struct BroadcastLogWriter::Impl {
  fs::path folder;
  const base::Clock* clock = nullptr;
  AppendFile file;
  uint64_t size = 0;
  std::optional<int64_t> retry_at;

  bool reopen() {
    file = AppendFile(folder / "broadcast.log");
    size = file.length();
    return file.is_open();
  }
  void append(const std::string& element) {
    if (file.write(element)) {
      size += element.size();
    } else {
      file.reset();  // reopened by the next element
    }
  }
  // While broadcast.rotating exists, a rotation is unfinished. Renaming the log onto that name
  // would replace the text it holds.
  bool rotate() {
    const fs::path rotating = folder / "broadcast.rotating";
    // A rotation that stopped half-way is finished first.
    if (exists_or_unknown(rotating) && !finish_broadcast_rotation(folder)) return false;
    return renamed(folder / "broadcast.log", rotating) && finish_broadcast_rotation(folder);
  }
};

BroadcastLogWriter::BroadcastLogWriter(fs::path folder, const base::Clock& clock) : impl_(std::make_unique<Impl>()) {
  impl_->folder = std::move(folder);
  // Only the address is kept, so the clock must outlive the writer.
  impl_->clock = &clock;
  impl_->reopen();
}
BroadcastLogWriter::~BroadcastLogWriter() = default;

void BroadcastLogWriter::write(const std::string& element) {
  Impl& w = *impl_;
  // During the wait after a failed rotation the file grows past the limit rather than losing
  // lines.
  if (w.retry_at && w.file.is_open() && w.clock->monotonic_ms() < *w.retry_at) {
    w.append(element);
    return;
  }
  if (!w.file.is_open()) {
    if (w.reopen()) w.append(element);
    return;
  }
  // An element larger than the limit still goes into an empty file, since rotating would give it
  // no more room.
  if (w.size == 0 || w.size + element.size() <= BROADCAST_LOG_ROTATE_BYTES) {
    w.append(element);
    return;
  }
  // An open descriptor would follow the file to its new name, so the log is closed here and opened
  // again by name below, whether or not the rotation worked.
  w.file.reset();
  if (w.rotate()) {
    w.retry_at.reset();
  } else {
    // Writing goes on into broadcast.log; the next try waits a minute.
    w.retry_at = w.clock->monotonic_ms() + ROTATION_RETRY_MS;
  }
  if (w.reopen()) w.append(element);
}

void write_broadcast_log(LogQueue& queue, const fs::path& folder, const base::Clock& clock) {
  BroadcastLogWriter writer(folder, clock);
  while (auto element = queue.pop()) writer.write(*element);
}

namespace {

struct LogCells {
  std::mutex start;
  LogChannel* broadcast = nullptr;  // never freed: the writers run until the process ends
  LogChannel* service = nullptr;
  // Writers still running, for the wait at exit.
  std::condition_variable ended;
  int running = 0;
};
LogCells& cells() {
  // Allocated and not destroyed, so a detached writer can still use the mutex while static objects
  // are torn down at exit.
  static auto* c = new LogCells();
  return *c;
}

enum class Which { Broadcast, Service };

void start_day_log(Which which, const fs::path& folder, const std::string& run_label) {
  const bool broadcast = which == Which::Broadcast;
  const std::string name = broadcast ? "broadcast" : "service";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder)) {
    write_diag_log("app",
                   name + " log unavailable: cannot create " + folder.string() + ": " +
                       (ec ? ec.message() : std::string("not a folder")),
                   "warn");
    return;
  }
  broadcast ? set_broadcast_log_dir(folder) : set_service_log_dir(folder);

  std::lock_guard<std::mutex> lock(cells().start);
  LogChannel*& cell = broadcast ? cells().broadcast : cells().service;
  if (cell != nullptr) return;
  cell = new LogChannel();
  LogChannel* channel = cell;
  // Queued before the handoff is set, so it precedes the lines handed over. The service writer
  // adds its own header on opening a file.
  if (broadcast) channel->enqueue_text(run_start_header(run_label));
  auto handoff = [channel](const DiagLine& line) { channel->enqueue(line); };
  broadcast ? set_broadcast_log_handoff(handoff) : set_service_log_handoff(handoff);

  // The writer needs the mutex held here to count itself out, so it cannot do so before this
  // function returns.
  ++cells().running;
  // folder and run_label are captured by value because the thread outlives this call.
  auto thread = base::spawn_named_thread(broadcast ? "broadcast-log" : "service-log", [channel, folder, run_label,
                                                                                       broadcast] {
    if (broadcast) {
      write_broadcast_log(channel->queue(), folder, *base::system_clock());
    } else {
      write_service_log_days(channel->queue(), folder, run_label, local_today);
    }
    std::lock_guard<std::mutex> l(cells().start);
    --cells().running;
    cells().ended.notify_all();
  });
  if (!thread) {
    --cells().running;
    // Nobody will read the queue: its lines are let go without a count.
    channel->queue().close();
    write_diag_log("app", name + " log unavailable: " + thread.error().message, "warn");
    return;
  }
  thread->detach();
}

}  // namespace

void start_broadcast_log(const fs::path& folder, const std::string& run_label) {
  start_day_log(Which::Broadcast, folder, run_label);
}

void start_service_log(const fs::path& folder, const std::string& run_label) {
  start_day_log(Which::Service, folder, run_label);
}

void close_day_logs(std::chrono::milliseconds max_wait) {
  std::unique_lock<std::mutex> lock(cells().start);
  for (LogChannel* ch : {cells().broadcast, cells().service})
    if (ch != nullptr) ch->queue().close();
  // Waiting releases the mutex, which the writers need to count themselves out. After max_wait the
  // call returns even if a writer is still busy.
  cells().ended.wait_for(lock, max_wait, [] { return cells().running == 0; });
}

}  // namespace vantora::logs
