/*
 * Drives the service and broadcast log writers, the routing into their queues and the gzip bundle
 * against real files in temporary folders. Time never comes from the system clock in the rotation
 * and day-change cases: a scripted list of dates, or a manual clock, decides when midnight or a
 * retry falls. Most writer cases prepare files, pass elements straight to a writer object and
 * compare the bytes on disk, so no thread takes part. The stalled-disk case is the exception and
 * runs the broadcast loop on a thread of its own. The routing cases swap the process-wide handoffs
 * behind write_diag_log and have to put them back.
 */
#include "app/logs/day_logs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "app/base/clock.h"
#include "app/logs/line_format.h"
#include "app/shell/day_log.h"
#include "app/shell/log.h"
#include "app/shell/test_folder.h"
#include "app/shell/seal.h"
#include "app/shell/test_process.h"

namespace vantora::logs {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

constexpr const char* kLabel = "Vantora 1.2.3 (linux x86_64) started";
// Month and day both have one digit, so the names expected below, such as service-2025-03-09.log,
// also pin the zero padding.
constexpr year_month_day kDay{year(2025), month(3), day(9)};

using vantora::testing::TempFolder;

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison and not as an exception.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& content) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
}

// The arithmetic goes through sys_days so that it crosses month ends: 9 March 2025 less 30 days is
// 7 February. A negative n moves forward, which is how the midnight case gets 10 March.
year_month_day days_before(year_month_day d, int n) { return year_month_day{sys_days(d) - days(n)}; }

// The stamp is fixed at 2025-03-09T10:00:00.000Z whatever day the writer is told it is, so which
// file a line lands in depends on the writer's date and not on the line's own time.
std::string line(const std::string& msg) { return format_log_line({1'741'514'400'000, "pipeline", msg, "info"}); }

// A today that answers the given dates in turn (the last one from then on):
// the writer asks once at its start and once per element.
LocalToday scripted_days(std::vector<year_month_day> dates) {
  // The dates and the counter sit behind shared pointers because std::function may be copied on
  // its way into the writer. Copies then advance one common counter instead of each starting again
  // at the first date.
  auto shared = std::make_shared<std::vector<year_month_day>>(std::move(dates));
  auto calls = std::make_shared<size_t>(0);
  // The index stops at the last entry, so {d1, d2} answers d1, d2, d2 and so on. The list needs at
  // least one date, since size() - 1 wraps round on an empty one.
  return [shared, calls] { return (*shared)[std::min((*calls)++, shared->size() - 1)]; };
}

// ---- routing --------------------------------------------------------------

class Routing : public ::testing::Test {
 protected:
  void SetUp() override {
    set_service_log_handoff([this](const DiagLine& l) { service_.enqueue(l); });
    set_broadcast_log_handoff([this](const DiagLine& l) { broadcast_.enqueue(l); });
  }
  void TearDown() override {
    // The handoffs are process-wide and capture this fixture, so they are cleared before its
    // channels are destroyed. A line logged later would otherwise reach a dead object.
    set_service_log_handoff(nullptr);
    set_broadcast_log_handoff(nullptr);
  }
  static std::vector<std::string> drain(LogChannel& ch) {
    std::vector<std::string> out;
    while (auto e = ch.queue().try_pop()) out.push_back(*e);
    return out;
  }
  LogChannel service_;
  LogChannel broadcast_;
};

TEST_F(Routing, EachTargetReachesItsOwnLogOnly) {
  struct Case {
    const char* target;
    bool service;
    bool broadcast;
  };
  // "NDI" and "stt " with a trailing space reach neither log, which pins the match as exact in
  // case and length. "app" is a target without a file of its own.
  const Case cases[] = {
      {"stt", true, false},       {"token", true, false},      {"sidecar", true, false},
      {"pipeline", true, false},  {"scripture", true, false},  {"broadcast", false, true},
      {"output", false, true},    {"ndi", false, true},        {"ndi-output", false, true},
      {"ndi-ext", false, true},   {"vcam", false, true},       {"audio", false, true},
      {"room-sound", false, true}, {"perf", false, true},      {"app", false, false},
      {"NDI", false, false},      {"stt ", false, false},      {"", false, false},
  };
  for (const auto& c : cases) {
    write_diag_log(c.target, "John 3:16 for the record", "info");
    auto s = drain(service_);
    auto b = drain(broadcast_);
    EXPECT_EQ(s.size(), c.service ? 1u : 0u) << c.target;
    EXPECT_EQ(b.size(), c.broadcast ? 1u : 0u) << c.target;
    for (const auto& text : s) {
      // The file holds what the ring holds: sealed for sealed targets.
      const bool sealed = is_sealed_target(c.target);
      // Both sides are booleans: the verse has to be absent from the text exactly when the target
      // is sealed, so a seal too many fails just as a missing one does.
      EXPECT_EQ(text.find("John 3:16") == std::string::npos, sealed) << c.target << ": " << text;
      if (sealed) {
        EXPECT_NE(text.find(std::string("] ") + std::string(SEAL_PREFIX)), std::string::npos) << text;
      }
      EXPECT_EQ(text.substr(text.size() - 1), "\n");
    }
  }
}

TEST_F(Routing, AFullQueueCountsEveryDroppedLineAndReportsThemWithTheNextOne) {
  LogChannel small(4);
  set_broadcast_log_handoff([&](const DiagLine& l) { small.enqueue(l); });
  for (int i = 0; i < 10; ++i) write_diag_log("perf", "line " + std::to_string(i), "info");
  EXPECT_EQ(small.dropped(), 6u);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(small.queue().try_pop());
  write_diag_log("perf", "after", "info");
  auto next = small.queue().try_pop();
  ASSERT_TRUE(next);
  EXPECT_TRUE(next->starts_with("(6 lines not written: the disk was not keeping up)\n")) << *next;
  EXPECT_TRUE(next->ends_with("] [perf] after\n"));
  EXPECT_EQ(small.dropped(), 0u);

  // A closed queue (no writer) lets the line go without counting it.
  small.queue().close();
  write_diag_log("perf", "gone", "info");
  EXPECT_EQ(small.dropped(), 0u);
}

// ---- the service day files ---------------------------------------------------

TEST(ServiceLog, RunHeadersOpenEachDayAndMidnightNamesTheFileBefore) {
  TempFolder dir;
  const auto d1 = kDay;
  const auto d2 = days_before(kDay, -1);
  // Text from an earlier run shows that the day file is appended to. The run header starts with a
  // line feed, hence the empty line between the two in the expected content.
  write_file(dir / service_day_file_name(d1), "earlier run\n");
  {
    // The constructor uses up the first date for pruning, and the four writes take d1, d1, d2 and
    // d2. The inner scope destroys the writer before its files are read.
    ServiceLogWriter w(dir.path(), kLabel, scripted_days({d1, d1, d1, d2, d2}));
    w.write(line("one"));
    w.write(line("two"));
    w.write(line("after midnight"));
    w.write(line("later"));
  }
  EXPECT_EQ(read_file(dir / service_day_file_name(d1)),
            "earlier run\n\n--- " + std::string(kLabel) + " ---\n" + line("one") + line("two"));
  EXPECT_EQ(read_file(dir / "service-2025-03-10.log"),
            "\n--- the same run goes on from service-2025-03-09.log (" + std::string(kLabel) + ") ---\n" +
                line("after midnight") + line("later"));
}

TEST(ServiceLog, ALineAfterLocalMidnightEastOfUtcLandsInTheNewDaysFile) {
  const char* old_tz = std::getenv("TZ");
  // The value is copied at once because a later setenv may invalidate the pointer getenv returned.
  const std::string saved = old_tz ? old_tz : "";
  ::setenv("TZ", "JST-9", 1);  // nine hours east, no summer time
  ::tzset();
  TempFolder dir;
  base::ManualClock clock(0, 1'741'447'800'000);  // 2025-03-08T15:30Z = 00:30 on the 9th in the east
  {
    ServiceLogWriter w(dir.path(), kLabel, [&] { return local_date_at(clock.unix_ms()); });
    // The stamp stays in UTC while the file is chosen by local date, so the file of the 9th holds
    // a line stamped on the 8th.
    w.write(format_log_line({clock.unix_ms(), "stt", "m", "info"}));
  }
  // A zone that was not set is removed again and not set to an empty string, because an empty TZ
  // means UTC while a missing one means the system's default.
  old_tz ? ::setenv("TZ", saved.c_str(), 1) : ::unsetenv("TZ");
  ::tzset();
  const std::string text = read_file(dir / "service-2025-03-09.log");
  EXPECT_NE(text.find("\n2025-03-08T15:30:00.000Z [INFO] [stt] m\n"), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(dir / "service-2025-03-08.log"));
}

TEST(ServiceLog, ADayFileStopsAtFiveMebibytesWithOneFullLinePerOpening) {
  TempFolder dir;
  const fs::path file = dir / service_day_file_name(kDay);
  const std::string header = run_start_header(kLabel);
  const std::string l = line("x");
  // Room for the header and exactly one line.
  const uint64_t start = SERVICE_DAY_FILE_MAX_BYTES - header.size() - l.size();
  write_file(file, std::string(start, '.'));
  {
    ServiceLogWriter w(dir.path(), kLabel, scripted_days({kDay}));
    w.write(l);  // fills the file to the byte
    w.write(l);  // would pass the cap: the full line instead
    w.write(l);  // dropped
  }
  EXPECT_EQ(DAY_FILE_FULL_LINE.size(), 62u);
  // The full line itself is written past the cap, so the file ends 62 bytes over it. Each further
  // opening that day can add another 62, as the second run shows.
  EXPECT_EQ(read_file(file), std::string(start, '.') + header + l + std::string(DAY_FILE_FULL_LINE));
  {
    // A later run that day: no room for its header, one more full line.
    ServiceLogWriter w(dir.path(), kLabel, scripted_days({kDay}));
    w.write(l);
    w.write(l);
  }
  EXPECT_EQ(read_file(file),
            std::string(start, '.') + header + l + std::string(DAY_FILE_FULL_LINE) + std::string(DAY_FILE_FULL_LINE));
}

TEST(ServiceLog, PruningKeepsTwentyNineDaysBackAndLeavesOtherNamesAlone) {
  TempFolder dir;
  struct Case {
    std::string name;
    bool kept;
  };
  // Against 9 March 2025 the 29-day file is dated 8 February and stays, and the 30-day one is
  // dated 7 February and goes. The misspelt names would all be old enough to delete, so only their
  // form keeps them.
  const Case cases[] = {
      {service_day_file_name(kDay), true},
      {service_day_file_name(days_before(kDay, 29)), true},
      {service_day_file_name(days_before(kDay, 30)), false},
      {service_day_file_name(days_before(kDay, 400)), false},
      {"service-2024-3-09.log", true},      // one-digit month
      {"service-2024-03-9.log", true},      // one-digit day
      {"service-2024-02-30.log", true},     // no such date
      {"service-2024-01-01.log.1", true},   // a further extension
      {"broadcast.log", true},
  };
  for (const auto& c : cases) write_file(dir / c.name, "x\n");
  ServiceLogWriter w(dir.path(), kLabel, scripted_days({kDay}));
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.name), c.kept) << c.name;

  // The others are never counted either.
  write_file(dir / service_day_file_name(kDay), "12345\n");
  // Six bytes are today's rewritten file and two are the "x\n" in the file from 29 days back. The
  // other five files left in the folder add nothing.
  EXPECT_EQ(service_log_total_size(dir.path()).value_or(0), 6u + 2u);
}

TEST(ServiceLog, AFailedOpenLosesTheElementAndTheNextOneTriesAgain) {
  TempFolder dir;
  const fs::path blocker = dir / service_day_file_name(kDay);
  fs::create_directory(blocker);  // a folder where the day file should be
  ServiceLogWriter w(dir.path(), kLabel, scripted_days({kDay}));
  w.write(line("lost"));
  fs::remove(blocker);
  w.write(line("kept"));
  // The failed open must not count as the run's first file: the header still comes out with the
  // next element, and in its run-start form, since no earlier file was opened.
  EXPECT_EQ(read_file(blocker), run_start_header(kLabel) + line("kept"));
}

// ---- the broadcast log -----------------------------------------------------

struct RotationCase {
  const char* name;
  uint64_t current_bytes;
  std::vector<int> older;  // which of broadcast.1..4.log exist before
  bool rotates;
  std::vector<std::pair<std::string, std::string>> after;  // file → first bytes afterwards
};

// The first byte tells where a file ended up: 'C' is the old current file, a digit is the older
// file of that number and 'L' is the new element. The check comes before the write: 2'097'052 +
// 100 is exactly the cap and stays, 2'097'100 + 100 passes it and rotates.
TEST(BroadcastLog, RotatesPastTwoMebibytesIntoTheFirstGap) {
  const std::string l(100, 'L');
  const RotationCase cases[] = {
      {"just under the cap", 2'097'052, {}, false, {{"broadcast.log", "C"}}},
      {"one byte over", 2'097'100, {}, true, {{"broadcast.log", "L"}, {"broadcast.1.log", "C"}}},
      {"empty file never rotates", 0, {1}, false, {{"broadcast.log", "L"}, {"broadcast.1.log", "1"}}},
      {"all four present", 2'097'100, {1, 2, 3, 4}, true,
       {{"broadcast.log", "L"}, {"broadcast.1.log", "C"}, {"broadcast.2.log", "1"}, {"broadcast.3.log", "2"},
        {"broadcast.4.log", "3"}}},
      {"a gap stops the shift", 2'097'100, {1, 3}, true,
       {{"broadcast.log", "L"}, {"broadcast.1.log", "C"}, {"broadcast.2.log", "1"}, {"broadcast.3.log", "3"}}},
  };
  for (const auto& c : cases) {
    TempFolder dir;
    // Zero bytes means that no file is prepared, and the writer creates it.
    if (c.current_bytes) write_file(dir / "broadcast.log", std::string(c.current_bytes, 'C'));
    for (int n : c.older) write_file(dir / ("broadcast." + std::to_string(n) + ".log"), std::to_string(n));
    base::ManualClock clock;
    BroadcastLogWriter w(dir.path(), clock);
    // The empty-file case writes 3'000'000 bytes, more than the cap, because rotating an empty
    // file would only push an empty one into the numbered set. The name is compared as a
    // std::string, as two char pointers would compare addresses.
    w.write(c.name == std::string("empty file never rotates") ? std::string(3'000'000, 'L') : l);
    for (const auto& [file, first] : c.after) {
      std::string text = read_file(dir / file);
      EXPECT_EQ(text.substr(0, 1), first) << c.name << ": " << file;
    }
    if (!c.rotates) {
      // This looks for the next free number, broadcast.1.log or broadcast.2.log here. It works
      // because the cases that do not rotate list their older files without a gap.
      EXPECT_FALSE(fs::exists(dir / ("broadcast." + std::to_string(c.older.size() + 1) + ".log"))) << c.name;
    }
    EXPECT_FALSE(fs::exists(dir / "broadcast.rotating")) << c.name;
  }
}

TEST(BroadcastLog, AFailedRotationKeepsWritingAndWaitsAMinuteBeforeTheNextTry) {
  TempFolder dir;
  write_file(dir / "broadcast.log", std::string(2'097'100, 'C'));
  for (int n = 1; n <= 3; ++n) write_file(dir / ("broadcast." + std::to_string(n) + ".log"), std::to_string(n));
  // broadcast.4.log cannot be deleted: a folder with something in it.
  fs::create_directories(dir / "broadcast.4.log" / "inside");
  base::ManualClock clock;
  BroadcastLogWriter w(dir.path(), clock);
  const std::string big(2'097'152, 'B');
  w.write(std::string(100, 'L'));
  // The old file waits as broadcast.rotating; writing goes on.
  EXPECT_TRUE(fs::exists(dir / "broadcast.rotating"));
  EXPECT_EQ(read_file(dir / "broadcast.log"), std::string(100, 'L'));

  fs::remove_all(dir / "broadcast.4.log");
  write_file(dir / "broadcast.4.log", "4");
  // The failure happened at clock time 0, so 59'999 ms is the last moment at which no rotation is
  // tried.
  clock.advance_ms(ROTATION_RETRY_MS - 1);
  w.write(big);  // within the minute: no rotation check, the file grows past the cap
  EXPECT_EQ(fs::file_size(dir / "broadcast.log"), 100u + big.size());

  clock.advance_ms(1);
  // Two rotations run in this one write. Finishing the leftover drops "4" and gives C, 1, 2, 3.
  // The grown current file then goes the same way, drops "3" and leaves L, C, 1, 2.
  w.write("N\n");  // the leftover rotation finishes, then this one
  EXPECT_EQ(read_file(dir / "broadcast.log"), "N\n");
  EXPECT_EQ(read_file(dir / "broadcast.1.log").substr(0, 1), "L");
  EXPECT_EQ(read_file(dir / "broadcast.2.log").substr(0, 1), "C");
  EXPECT_EQ(read_file(dir / "broadcast.3.log"), "1");
  EXPECT_EQ(read_file(dir / "broadcast.4.log"), "2");
  EXPECT_FALSE(fs::exists(dir / "broadcast.rotating"));
}

// A named pipe as broadcast.log, with nobody reading: the writer stays stuck
// in its first open while the caller keeps logging.
TEST(BroadcastLog, AStalledWriterNeverBlocksTheCallerAndTheDropCountIsExact) {
  TempFolder dir;
  const fs::path fifo = dir / "broadcast.log";
  // Opening a named pipe for writing blocks until someone opens it for reading. The writer opens
  // its file before it takes anything from the queue, so no slot is freed while the lines are
  // enqueued, and the drop count is exact.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  LogChannel channel;
  channel.enqueue_text(run_start_header(kLabel));  // as the start call does
  std::thread writer([&] {
    base::ManualClock clock;
    write_broadcast_log(channel.queue(), dir.path(), clock);
  });

  constexpr int kLines = 10'000;
  for (int i = 0; i < kLines; ++i) channel.enqueue({1'741'514'400'000, "broadcast", "line " + std::to_string(i), "info"});
  // The header and 4095 lines fit; the rest was counted, none waited.
  const uint64_t dropped = kLines - (LOG_QUEUE_LINES - 1);
  EXPECT_EQ(channel.dropped(), dropped);

  // Unstick the writer and read until the last queued line has come out.
  const int rd = ::open(fifo.c_str(), O_RDONLY);
  ASSERT_GE(rd, 0);
  std::string got;
  const std::string last_queued = "] [broadcast] line " + std::to_string(LOG_QUEUE_LINES - 2) + "\n";
  auto read_until = [&](const std::string& needle) {
    char buf[65536];
    while (got.find(needle) == std::string::npos) {
      ssize_t n = ::read(rd, buf, sizeof buf);
      // End of stream or an error ends the wait with false, so a writer that stops early fails the
      // test instead of looping for good.
      if (n <= 0) return false;
      got.append(buf, static_cast<size_t>(n));
    }
    return true;
  };
  ASSERT_TRUE(read_until(last_queued));
  EXPECT_TRUE(got.starts_with(run_start_header(kLabel)));

  // The last queued line has been read by now, so the queue has room and this line carries the
  // notice. Closing afterwards still lets it through, because the loop drains the queue before it
  // ends.
  channel.enqueue({1'741'514'400'000, "broadcast", "back", "info"});
  channel.queue().close();
  ASSERT_TRUE(read_until("] [broadcast] back\n"));
  EXPECT_NE(got.find("\n(" + std::to_string(dropped) + " lines not written: the disk was not keeping up)\n"
                     "2025-03-09T10:00:00.000Z [INFO] [broadcast] back\n"),
            std::string::npos);
  writer.join();
  ::close(rd);
}

// ---- start and the bundle of what the writers wrote -------------------------

TEST(DayLogStart, AFolderThatCannotBeMadeLeavesTheLogOff) {
  TempFolder dir;
  // A regular file where a parent folder is needed makes creating the folder fail, whatever rights
  // the test runs with.
  write_file(dir / "file", "x");
  start_service_log(dir / "file" / "logs", kLabel);
  const auto lines = recent_diag_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().tag, "app");
  EXPECT_EQ(lines.back().level, "warn");
  EXPECT_TRUE(lines.back().msg.starts_with("service log unavailable: cannot create " + (dir / "file" / "logs").string() +
                                           ": "))
      << lines.back().msg;
  EXPECT_FALSE(service_log_dir());
}

// Checks the archive with gzip -t before unpacking it to standard output, so a damaged stream is
// reported under the bundle's name. The gzip program has to be on the path.
std::string gunzip(const fs::path& dir, const LogBundle& bundle) {
  const fs::path gz = dir / bundle.file_name;
  write_file(gz, bundle.bytes);
  EXPECT_EQ(testing::run_process({"gzip", "-t", gz.string()}).exit_code, 0) << bundle.file_name;
  return testing::run_process({"gzip", "-dc", gz.string()}).out;
}

std::string random_text(size_t bytes, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(bytes, ' ');
  // Ninety equally likely characters carry about 6.5 bits each, so 12 MiB of them cannot shrink
  // below roughly 9.7 MiB, which is over the 9 MiB limit. The fixed seed gives the same text at
  // every run.
  for (auto& c : s) c = static_cast<char>('!' + rng() % 90);
  return s;
}

TEST(LogBundle, TakesTheLargestSelectionThatCompressesToNineMebibytes) {
  TempFolder logs;
  TempFolder out;
  {
    ServiceLogWriter w(logs.path(), kLabel, scripted_days({days_before(kDay, 1), days_before(kDay, 1), kDay}));
    w.write(line("yesterday"));
    w.write(line("today"));
  }
  {
    base::ManualClock clock;
    BroadcastLogWriter w(logs.path(), clock);
    // The writer adds no header of its own, so the test puts it in front of the text within one
    // element.
    w.write(run_start_header(kLabel) + "stream went live\n");
  }

  struct Case {
    const char* name;
    bool service;
    bool broadcast;
    const char* file_name;
    std::vector<std::string> sections;
  };
  const Case cases[] = {
      {"both", true, true, "vantora-logs.log.gz",
       {"service-2025-03-08.log", "service-2025-03-09.log", "broadcast.log"}},
      {"service alone", true, false, "service-log.log.gz", {"service-2025-03-08.log", "service-2025-03-09.log"}},
      {"broadcast alone", false, true, "broadcast-log.log.gz", {"broadcast.log"}},
  };
  for (const auto& c : cases) {
    auto bundle = export_log_bundle(c.service ? std::optional(logs.path()) : std::nullopt,
                                    c.broadcast ? std::optional(logs.path()) : std::nullopt);
    ASSERT_TRUE(bundle) << c.name;
    EXPECT_EQ(bundle->file_name, c.file_name);
    const std::string text = gunzip(out.path(), *bundle);
    size_t at = 0;
    for (const auto& s : c.sections) {
      // The search resumes at the section found before, so a section that is present but out of
      // order fails too.
      size_t found = text.find("===== " + s + " =====\n", at);
      ASSERT_NE(found, std::string::npos) << c.name << ": " << s << " in order";
      at = found;
    }
  }
  EXPECT_FALSE(export_log_bundle(std::nullopt, std::nullopt));

  // An older broadcast file that cannot be squeezed under 9 MiB is left out
  // first; the days and the current broadcast file still go.
  write_file(logs / "broadcast.1.log", random_text(12u << 20, 7));
  auto bundle = export_log_bundle(logs.path(), logs.path());
  ASSERT_TRUE(bundle);
  EXPECT_LE(bundle->bytes.size(), 9u << 20);
  EXPECT_EQ(bundle->file_name, "vantora-logs.log.gz");
  const std::string text = gunzip(out.path(), *bundle);
  EXPECT_EQ(text.find("===== broadcast.1.log ====="), std::string::npos);
  EXPECT_NE(text.find("===== broadcast.log =====\n"), std::string::npos);
  EXPECT_NE(text.find("===== service-2025-03-09.log =====\n"), std::string::npos);

  // Nothing small enough at all: no bundle rather than a broken one.
  fs::remove(logs / "broadcast.1.log");
  fs::remove(logs / "service-2025-03-08.log");
  write_file(logs / "broadcast.log", random_text(12u << 20, 8));
  write_file(logs / "service-2025-03-09.log", random_text(12u << 20, 9));
  // Both files left are random and each is over the limit even alone, so no smaller selection can
  // help.
  EXPECT_FALSE(export_log_bundle(logs.path(), logs.path()));
}

}  // namespace
}  // namespace vantora::logs
