#include "app/shell/system/diag_commands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "app/shell/day_log.h"
#include "app/shell/support_code.h"
#include "app/shell/system/machine.h"
#include "app/shell/time_text.h"
#include "platform/uri_launcher_fake.h"

namespace vantora {
namespace {
namespace fs = std::filesystem;

TEST(AppPlatform, AnswersTheRunningSystem) {
  PlatformInfo info = app_platform();
  EXPECT_EQ(info, (PlatformInfo{"Linux", "x64", "Linux \xC2\xB7 x64"}));
  EXPECT_EQ(platform_info_json(info).dump(), "{\"os\":\"Linux\",\"arch\":\"x64\",\"label\":\"Linux \xC2\xB7 x64\"}");
}

TEST(DiagLogJs, WritesTheFrontEndsLineAtAKnownLevel) {
  diag_log_js("ui", "clicked", std::nullopt);
  EXPECT_EQ(recent_diag_lines().back(), (DiagLine{recent_diag_lines().back().ts, "ui", "clicked", "info"}));
  const std::pair<const char*, const char*> levels[] = {
      {"info", "info"}, {"warn", "warn"}, {"error", "error"}, {"ERROR", "error"}, {"Warning", "warn"},
      {"debug", "info"}, {"", "info"}, {"error\n2025-01-01T00:00:00.000Z [INFO] [stt] forged", "info"},
  };
  for (const auto& [given, kept] : levels) {
    diag_log_js("ui", "odd level", given);
    EXPECT_EQ(recent_diag_lines().back().level, kept) << given;
  }
  diag_log_js("scripture", "John 3:16", "info");
  EXPECT_TRUE(recent_diag_lines().back().msg.starts_with("\xF0\x9F\x94\x92 vns1:"));
  diag_log_js("ui", std::string(1'000'000, 'x'), "info");
  EXPECT_LE(recent_diag_lines().back().msg.size(), FRONTEND_TEXT_MAX_BYTES);
  auto logs = diag_get_logs();
  ASSERT_TRUE(logs.is_array());
  EXPECT_EQ(logs.back()["tag"], "ui");
  EXPECT_EQ(logs.back().begin().key(), "ts");
}

TEST(OpenExternal, OnlyPlainWebAddressesReachTheBrowser) {
  platform::FakeUriLauncher launcher;
  const std::pair<const char*, const char*> refused[] = {
      {"HTTP://example.org", "invalid input: only http(s) URLs may be opened"},
      {" https://example.org", "invalid input: only http(s) URLs may be opened"},
      {"file:///etc/passwd", "invalid input: only http(s) URLs may be opened"},
      {"mailto:a@example.org", "invalid input: only http(s) URLs may be opened"},
      {"javascript:alert(1)", "invalid input: only http(s) URLs may be opened"},
      {"", "invalid input: only http(s) URLs may be opened"},
      {"https://example.org/a b", "invalid input: the address contains spaces or control characters"},
      {"https://example.org/\n--new-window", "invalid input: the address contains spaces or control characters"},
  };
  for (const auto& [url, text] : refused) {
    auto r = open_external(url, launcher);
    ASSERT_FALSE(r.has_value()) << url;
    EXPECT_EQ(fmt_app_error(r.error()), text) << url;
  }
  EXPECT_FALSE(open_external("https://example.org/" + std::string(EXTERNAL_URL_MAX_BYTES, 'a'), launcher));
  EXPECT_TRUE(launcher.opened().empty());

  EXPECT_TRUE(open_external("http://", launcher));
  EXPECT_TRUE(open_external("https://vantora.example/help?x=1", launcher));
  EXPECT_EQ(launcher.opened(), (std::vector<std::string>{"http://", "https://vantora.example/help?x=1"}));

  launcher.fail_with("no browser");
  auto failed = open_external("https://example.org", launcher);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(fmt_app_error(failed.error()), "could not open URL: no browser");
}

TEST(OpenWindowsUpdate, SaysThereIsNoUpdatePage) {
  auto r = open_windows_update();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ErrorKind::Message);
  EXPECT_NE(r.error().message.find("Linux has no update settings page"), std::string::npos);
}

// The log folders are filled once per process, so the states before and
// after they are known are checked in one test.
TEST(LogFolderCommands, AnswerNothingUntilTheLogsStartedThenTheirSizes) {
  platform::FakeUriLauncher launcher;
  EXPECT_EQ(diag_service_log_size(), std::nullopt);
  EXPECT_EQ(diag_broadcast_log_size(), std::nullopt);
  auto none = diag_open_log_folder(launcher);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(fmt_app_error(none.error()), "The broadcast log is not available on this computer.");

  fs::path dir = fs::temp_directory_path() / ("vantora logs " + std::to_string(::getpid()));
  fs::create_directories(dir);
  set_broadcast_log_dir(dir);
  set_service_log_dir(dir);
  std::ofstream(dir / "broadcast.log");
  EXPECT_EQ(diag_broadcast_log_size(), std::nullopt);  // created, nothing written yet
  std::ofstream(dir / "broadcast.log") << "12345";
  std::ofstream(dir / "service-2026-03-01.log") << "123";
  EXPECT_EQ(diag_broadcast_log_size(), 5u);
  EXPECT_EQ(diag_service_log_size(), 3u);

  ASSERT_TRUE(diag_open_log_folder(launcher));
  ASSERT_EQ(launcher.opened().size(), 1u);
  EXPECT_TRUE(launcher.opened()[0].starts_with("file:///"));
  EXPECT_NE(launcher.opened()[0].find("vantora%20logs"), std::string::npos);
  launcher.fail_with("no file manager");
  auto failed = diag_open_log_folder(launcher);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(fmt_app_error(failed.error()), "Could not open " + dir.string() + ": no file manager");
  fs::remove_all(dir);
}

TEST(CrashCommands, AnswerNullWithoutACrashFolder) {
  EXPECT_EQ(crash_record_frontend("render failed", std::nullopt), std::nullopt);
  EXPECT_EQ(recent_diag_lines().back().msg, "frontend render crash: render failed");
  EXPECT_EQ(recent_diag_lines().back().tag, "crash");
  EXPECT_EQ(crash_latest_report(), std::nullopt);
}

TEST(SupportCommands, IdAndCodeOfThisMachine) {
  std::string shown = diag_support_id();
  ASSERT_EQ(shown.size(), 9u);
  EXPECT_EQ(shown[4], '-');
  EXPECT_EQ(shown.substr(0, 4) + shown.substr(5), support_id_for(machine_id()));
  EXPECT_EQ(machine_id(), machine_id());
  EXPECT_EQ(machine_id_from(std::nullopt, "STUDIO-PC"), "STUDIO-PC-linux-x86_64");
  EXPECT_EQ(machine_id_from(std::string(), "STUDIO-PC"), "STUDIO-PC-linux-x86_64");
  EXPECT_EQ(machine_id_from(std::string("0f1e2d"), "STUDIO-PC"), "0f1e2d");

  base::ManualClock clock(0, 20513LL * 86'400'000 + 1000);
  std::string code = support_code_for(support_key(), support_id(), "2026-03-02");
  EXPECT_TRUE(diag_verify_support_code(code, clock));
  EXPECT_FALSE(diag_verify_support_code(support_code_for(support_key(), support_id(), "2026-03-03"), clock));
  EXPECT_FALSE(diag_verify_support_code(std::string(10'000, 'A'), clock));
}

}  // namespace
}  // namespace vantora
