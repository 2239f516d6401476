#include "app/shell/crash.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>
#include <fmt/format.h>

#include "app/base/thread.h"
#include "app/shell/build_info.h"
#include "app/shell/day_log.h"
#include "app/shell/text.h"

namespace vantora {
namespace {
namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class CrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("vantora-crash-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    clock_ = std::make_shared<base::ManualClock>(0, 1'700'000'000'000);
    reporter_ = std::make_unique<CrashReporter>(clock_);
    ASSERT_TRUE(reporter_->open_folder(dir_ / "crashes"));
    base::set_panic_hook([this](const base::PanicInfo& p) { reporter_->on_panic(p); });
  }
  void TearDown() override {
    base::set_panic_hook(nullptr);
    fs::remove_all(dir_);
  }
  fs::path crashes() const { return dir_ / "crashes"; }

  // Panics on a thread of the given name at one fixed place.
  static void panic_on(const std::string& thread, const std::string& message) {
    auto h = base::spawn_named_thread(thread, [message] { base::panic(message); });
    ASSERT_TRUE(h.has_value());
    h->join();
  }

  fs::path dir_;
  std::shared_ptr<base::ManualClock> clock_;
  std::unique_ptr<CrashReporter> reporter_;
};

TEST_F(CrashTest, APanicOnANamedThreadWritesTheFullReport) {
  write_diag_log("app", "the line before the panic", "info");
  panic_on("scripture-detection", "index out of range");
  auto names = names_in(crashes());
  ASSERT_EQ(names, std::vector<std::string>{"crash-1700000000000-panic.log"});
  std::string text = read_file(crashes() / names[0]);
  std::string head = fmt::format(
      "Vantora crash report\nkind: panic\napp: {} (linux x86_64)\nat: 1700000000000 (unix ms)\n\n"
      "panic: index out of range\nlocation: ",
      APP_VERSION);
  ASSERT_TRUE(text.starts_with(head)) << text.substr(0, 300);
  EXPECT_NE(text.find("crash_test.cpp:"), std::string::npos);
  EXPECT_NE(text.find("\nthread: scripture-detection\n\n--- last "), std::string::npos);
  EXPECT_TRUE(text.ends_with("[info][app] the line before the panic\n")) << text.substr(text.size() - 200);
  // The separator counts exactly the lines that follow it.
  size_t sep = text.find("--- last ");
  size_t count = std::stoul(text.substr(sep + 9));
  size_t following = std::count(text.begin() + static_cast<long>(sep), text.end(), '\n') - 1;
  EXPECT_EQ(count, following);
}

TEST_F(CrashTest, AReportWrittenWhileOthersLogStillCarriesTheLines) {
  write_diag_log("app", "before", "info");
  std::atomic<bool> stop{false};
  std::thread busy([&] {
    while (!stop) write_diag_log("app", "busy", "info");
  });
  for (int i = 0; i < 5; ++i) {
    clock_->advance_ms(1);
    panic_on("worker", "under load " + std::to_string(i));
  }
  stop = true;
  busy.join();
  for (const auto& name : names_in(crashes())) {
    EXPECT_EQ(read_file(crashes() / name).find("--- last 0 diagnostics"), std::string::npos) << name;
  }
}

TEST_F(CrashTest, ARepeatIsCountedAndPrintedInTheNextReport) {
  for (int i = 0; i < 3; ++i) panic_on("worker", "same failure");
  EXPECT_EQ(names_in(crashes()).size(), 1u);
  EXPECT_EQ(reporter_->repeat_count(), 2u);
  clock_->advance_ms(1);
  auto path = reporter_->record_frontend_crash("render failed", std::string_view("  \n\t"));
  ASSERT_TRUE(path.has_value());
  std::string text = read_file(*path);
  EXPECT_NE(text.find("repeats of the previous panic suppressed since its report: 2\n\nfrontend: render failed\n\n"),
            std::string::npos);
  EXPECT_EQ(reporter_->repeat_count(), 0u);

  // Once the report is removed, the same panic is written again.
  reporter_->remove_crash_report(crashes() / "crash-1700000000000-panic.log");
  clock_->advance_ms(1);
  panic_on("worker", "same failure");
  EXPECT_EQ(names_in(crashes()), (std::vector<std::string>{"crash-1700000000001-frontend.log",
                                                          "crash-1700000000002-panic.log"}));
}

TEST_F(CrashTest, TwoPanicsInOneMillisecondLeaveTwoReports) {
  panic_on("a", "first");
  panic_on("b", "second");
  EXPECT_EQ(names_in(crashes()),
            (std::vector<std::string>{"crash-1700000000000-panic-2.log", "crash-1700000000000-panic.log"}));
  EXPECT_NE(read_file(crashes() / "crash-1700000000000-panic.log").find("panic: first"), std::string::npos);
  EXPECT_NE(read_file(crashes() / "crash-1700000000000-panic-2.log").find("panic: second"), std::string::npos);
}

TEST_F(CrashTest, PruningKeepsTheFirstOfTheRunAndTheFiveNewest) {
  // An older report from a previous run is pruned like any other.
  ASSERT_TRUE(fs::exists(crashes()));
  std::ofstream(crashes() / "crash-0000000000001-panic.log") << "old";
  std::ofstream(crashes() / "notes.txt") << "not a report";
  for (int i = 0; i < 7; ++i) {
    ASSERT_TRUE(reporter_->write_report(crashes(), "panic", "r", 1'700'000'000'000 + i));
  }
  EXPECT_EQ(names_in(crashes()), (std::vector<std::string>{
                                     "crash-1700000000000-panic.log",  // the first of this run
                                     "crash-1700000000002-panic.log", "crash-1700000000003-panic.log",
                                     "crash-1700000000004-panic.log", "crash-1700000000005-panic.log",
                                     "crash-1700000000006-panic.log", "notes.txt"}));
  EXPECT_EQ(reporter_->latest_crash_report(), crashes() / "crash-1700000000006-panic.log");
}

TEST_F(CrashTest, RemovalRefusesAnythingButAReportInTheFolder) {
  panic_on("worker", "kept");
  fs::path report = crashes() / "crash-1700000000000-panic.log";
  fs::create_directories(dir_ / "other");
  std::ofstream(dir_ / "other" / "crash-1-panic.log") << "x";
  std::ofstream(crashes() / "notes.log") << "x";
  const fs::path refused[] = {
      dir_ / "other" / "crash-1-panic.log",
      crashes() / ".." / "crashes" / "crash-1700000000000-panic.log",
      crashes() / "notes.log",
      "crash-1700000000000-panic.log",
  };
  for (const auto& p : refused) reporter_->remove_crash_report(p);
  EXPECT_TRUE(fs::exists(report));
  EXPECT_TRUE(fs::exists(dir_ / "other" / "crash-1-panic.log"));
  EXPECT_TRUE(fs::exists(crashes() / "notes.log"));
  // The signature stayed: the same panic is still only counted.
  panic_on("worker", "kept");
  EXPECT_EQ(reporter_->repeat_count(), 1u);

  reporter_->remove_crash_report(crashes() / "." / "crash-1700000000000-panic.log");
  EXPECT_FALSE(fs::exists(report));
}

TEST_F(CrashTest, AFolderDeletedDuringTheRunIsCreatedAgain) {
  fs::remove_all(crashes());
  panic_on("worker", "after deletion");
  EXPECT_EQ(names_in(crashes()).size(), 1u);
}

TEST_F(CrashTest, ReportInfoReadsTheTimeFromTheName) {
  struct Case {
    const char* name;
    uint64_t at;
  };
  const Case cases[] = {{"crash-42-panic.log", 42},      {"crash-42.log", 0}, {"crash-abc-panic.log", 0},
                        {"crash-+17-frontend.log", 17}, {"crash--panic.log", 0},
                        {"crash-99999999999999999999-panic.log", 0}, {"other-5-panic.log", 0}};
  for (const auto& c : cases) EXPECT_EQ(crash_time_from_name(c.name), c.at) << c.name;

  fs::path big = crashes() / "crash-7-panic.log";
  std::ofstream(big) << std::string(2'000'000, 'x');
  auto info = crash_report_info(big);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(*info, (CrashReportInfo{big.string(), "crash-7-panic.log", 7, CRASH_REPORT_MAX_BYTES}));
  EXPECT_EQ(crash_report_info_json(*info).dump(),
            fmt::format(R"({{"path":"{}","name":"crash-7-panic.log","at":7,"bytes":524288}})", big.string()));
  EXPECT_EQ(crash_report_info(crashes() / "crash-8-panic.log")->bytes, 0u);
  EXPECT_FALSE(crash_report_info(fs::path("/tmp/bad\xFFname.log")).has_value());
}

TEST_F(CrashTest, ReportTextBoundsItsParts) {
  std::string body(16'001, 'b');
  std::vector<DiagLine> lines{{5, "t", std::string(2'001, 'm'), "info"}};
  std::string text = reporter_->report_text("panic", body, lines, 9);
  EXPECT_NE(text.find(std::string(16'000, 'b') + " \xE2\x80\xA6[truncated]\n\n--- last 1 diagnostics"), std::string::npos);
  EXPECT_TRUE(text.ends_with("5 [info][t] " + std::string(2'000, 'm') + " \xE2\x80\xA6[truncated]\n"));
  std::string empty = reporter_->report_text("frontend", "frontend: x", {}, 0);
  EXPECT_TRUE(empty.ends_with("frontend: x\n\n--- last 0 diagnostics, oldest first ---\n"));
  EXPECT_NE(empty.find("at: 0 (unix ms)\n"), std::string::npos);
  // A full ring of long two-byte messages overflows the cap: cut on a boundary.
  std::string accents;
  for (int i = 0; i < 2'500; ++i) accents += "\xC3\xA9";
  std::vector<DiagLine> full(300, DiagLine{1, "t", accents, "info"});
  std::string capped = reporter_->report_text("panic", "z", full, 1);
  EXPECT_LE(capped.size(), CRASH_REPORT_MAX_BYTES);
  EXPECT_TRUE(capped.ends_with("\n\xE2\x80\xA6[truncated]\n"));
  EXPECT_TRUE(is_valid_utf8(capped));
}

TEST(CrashStartup, AFolderThatCannotBeCreatedDisablesReports) {
  auto blocker = fs::temp_directory_path() / ("vantora-crash-blocker-" + std::to_string(::getpid()));
  std::ofstream(blocker) << "a file where the folder should be";
  CrashReporter reporter(std::make_shared<base::ManualClock>());
  EXPECT_FALSE(reporter.open_folder(blocker / "crashes"));
  EXPECT_TRUE(recent_diag_lines().back().msg.starts_with("crash reports unavailable: cannot create "));
  EXPECT_FALSE(reporter.folder().has_value());
  reporter.on_panic({"t", "m", "f:1:1"});
  EXPECT_FALSE(reporter.record_frontend_crash("x", std::nullopt).has_value());
  EXPECT_FALSE(reporter.latest_crash_report().has_value());
  fs::remove(blocker);
}

using CrashDeathTest = CrashTest;

TEST_F(CrashDeathTest, ATerminateLeavesAReportEvenInsideTheLog) {
  fs::path folder = dir_ / "terminate";
  EXPECT_DEATH(
      {
        check_previous_crash(folder);
        set_service_log_handoff([](const DiagLine&) { std::terminate(); });
        write_diag_log("stt", "dies in the hand-off", "info");
      },
      "");
  auto names = names_in(folder);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_NE(read_file(folder / names[0]).find("panic: terminate called without an active exception"),
            std::string::npos);

  // The hook installed before still sees every panic, repeats included.
  fs::path folder3 = dir_ / "previous";
  EXPECT_DEATH(
      {
        check_previous_crash(folder3, [](const base::PanicInfo& p) {
          std::fprintf(stderr, "previous hook saw '%s' on %s\n", p.message.c_str(), p.thread_name.c_str());
        });
        for (int i = 0; i < 2; ++i) {
          auto h = base::spawn_named_thread("related-verses", [] { base::panic("twice"); });
          h->join();
        }
        std::abort();
      },
      "previous hook saw 'twice' on related-verses\nprevious hook saw 'twice' on related-verses");
  EXPECT_EQ(names_in(folder3).size(), 1u);

  fs::path folder2 = dir_ / "escaped";
  EXPECT_DEATH(
      {
        check_previous_crash(folder2);
        std::function<void()> thrower = [] { throw std::runtime_error("escaped a noexcept body"); };
        auto fn = [&]() noexcept { thrower(); };
        fn();
      },
      "escaped a noexcept body");
  names = names_in(folder2);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_NE(read_file(folder2 / names[0]).find("panic: escaped a noexcept body\nlocation: unknown\nthread: unnamed"),
            std::string::npos);
}

TEST(CrashStartup, APreviousReportIsAnnounced) {
  auto dir = fs::temp_directory_path() / ("vantora-crash-prev-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "crash-1000000000000-panic.log") << "old";
  CrashReporter reporter(std::make_shared<base::ManualClock>());
  ASSERT_TRUE(reporter.open_folder(dir));
  EXPECT_EQ(reporter.latest_crash_report(), dir / "crash-1000000000000-panic.log");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vantora
