// The account and the program itself in the real program under a private
// X server, from the keyboard, against the stand-in cloud service started
// here: a new church signs in through the browser, sets itself up with its
// logo and is named on the Account section at once; feedback goes with a
// screenshot, the crash report and the logs, and the rating card is
// answered; an update downloads with its progress, waits while the service
// is live and the restart is refused; a forced update fills the screen;
// what is new shows once; a blocked account and a wrong clock are said over
// the page. The sign-in lives in a private
// keyring. Screenshots go to <build>/ui/screenshots as account-*.png.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "app/api/test_signer.h"
#include "app/shell/build_info.h"
#include "app/shell/test_process.h"
#include "platform/keyring_test_session.h"
#include "tests/e2e/framework/child.h"
#include "tests/e2e/framework/program_page.h"
#include "tests/e2e/framework/x_session.h"
#include "tests/fake_cloud/fake_cloud.h"

namespace vantora::e2e {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using testing::CloudAnswer;
using testing::CloudRequest;

// A 24×24 gold square.
const std::string PNG(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52"
    "\x00\x00\x00\x18\x00\x00\x00\x18\x08\x02\x00\x00\x00\x6f\x15\xaa"
    "\xaf\x00\x00\x00\x1f\x49\x44\x41\x54\x78\xda\x63\x38\x31\x4d\x83"
    "\x2a\x88\x61\xd4\xa0\x51\x83\x46\x0d\x1a\x35\x68\xd4\xa0\x51\x83"
    "\x06\xde\x20\x00\xd0\xdc\x6d\xae\x0a\x79\xee\xac\x00\x00\x00\x00"
    "\x49\x45\x4e\x44\xae\x42\x60\x82",
    88);
const std::string DATA_KEY(64, 'c');
const std::string ME_WITH_CHURCH =
    R"({"user":{"id":"u1","name":"Ruth Ade","email":"ruth@grace.example","onboarded":true},"church":{"id":"c1","name":"Grace Chapel"}})";

std::string http_date(std::time_t t) {
  char buf[64];
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

const testing::ReadPart* part(const std::vector<testing::ReadPart>& parts, const std::string& name) {
  for (const auto& p : parts)
    if (p.name == name) return &p;
  return nullptr;
}

class AccountFlows : public ::testing::Test {
 protected:
  // One keyring for the run: the Secret Service connection of a process
  // outlives the bus it was made on.
  static void SetUpTestSuite() {
    keyring_ = new platform::testing::PrivateKeyring("vantora-account-e2e");
    if (!keyring_->start()) why_ = keyring_->why();
  }
  static void TearDownTestSuite() {
    delete keyring_;
    keyring_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(why_.empty()) << why_;
    home_ = fs::path(::testing::TempDir()) / ("account-e2e-" + std::to_string(::getpid()));
    fs::remove_all(home_);
    fs::create_directories(data_dir());
    // Only what a test asks for: no update, the service's word on this
    // version is nothing, the service is up with the right time.
    cloud_.on("GET", update_path(), CloudAnswer::text(204, "application/json", ""));
    cloud_.on("GET", "/health", [](const CloudRequest&) {
      return CloudAnswer::json(200, R"({"status":"ok"})").with_header("Date", http_date(std::time(nullptr)));
    });
    cloud_.on("GET", "/api/v1/account/data-key", CloudAnswer::json(200, R"({"key":")" + DATA_KEY + R"(","version":1})"));
    cloud_.on("GET", "/api/v1/auth/me", CloudAnswer::json(200, ME_WITH_CHURCH));
    cloud_.on("POST", "/api/v1/auth/logout", CloudAnswer::json(200, "{}"));
  }

  void TearDown() override {
    if (child_) {
      const fs::path log = shots_dir() / ("account-" + name() + ".log");
      std::ofstream(log) << child_->output();
      EXPECT_EQ(child_->terminate(seconds(30)), 0) << "see " << log;
    }
    child_.reset();
    xs_.reset();
    x_.reset();
    ::unsetenv("VANTORA_API_URL");
    ::unsetenv("VANTORA_E2E_UPDATE_ENDPOINT");
    ::unsetenv("VANTORA_E2E_UPDATE_PUBKEY");
    store_sign_in(std::nullopt);
    std::error_code ec;
    fs::remove_all(home_, ec);
  }

  static std::string name() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }
  static fs::path shots_dir() {
    fs::path dir = fs::path(VANTORA_BINARY_DIR) / "ui" / "screenshots";
    fs::create_directories(dir);
    return dir;
  }
  fs::path data_dir() const { return home_ / "data" / "app.vantora.desktop"; }
  static std::string update_path() {
    return "/update/" + std::string(OS_WORD) + "/" + std::string(ARCH_WORD) + "/" + std::string(APP_VERSION);
  }

  // The sign-in as the program keeps it, or none.
  static void store_sign_in(const std::optional<std::string>& user) {
    if (!user) {
      (void)vantora::testing::run_process({"secret-tool", "clear", "service", "Vantora.auth", "account", "session"});
      return;
    }
    auto r = vantora::testing::run_process(
        {"secret-tool", "store", "--label=Vantora", "service", "Vantora.auth", "account", "session"},
        R"({"access_token":"acc-1","refresh_token":"ref-1","user_id":")" + *user + R"("})");
    ASSERT_EQ(r.exit_code, 0) << r.out;
  }

  void write_settings(const std::string& json) { std::ofstream(data_dir() / "settings.json") << json; }

  // The program, its operator window found and given the keyboard.
  void start() {
    ::setenv("VANTORA_API_URL", cloud_.base_url().c_str(), 1);
    ::setenv("VANTORA_E2E_UPDATE_ENDPOINT",
             (cloud_.base_url() + "/update/{{target}}/{{arch}}/{{current_version}}").c_str(), 1);
    ::setenv("VANTORA_E2E_UPDATE_PUBKEY", signer_.public_key_file_b64().c_str(), 1);
    auto x = XDisplay::start("1600x1000x24");
    ASSERT_TRUE(x) << x.error();
    x_.emplace(std::move(*x));
    auto c = start_program(std::string(VANTORA_BINARY_DIR) + "/app/main/vantora-update-e2e", home_.string(), x_->name());
    ASSERT_TRUE(c) << c.error();
    child_.emplace(std::move(*c));
    ASSERT_TRUE(child_->wait_for_line("vantora: operator page ready", seconds(120))) << child_->output();
    auto xs = XSession::open(x_->name());
    ASSERT_TRUE(xs) << "no XTEST on " << x_->name();
    xs_.emplace(std::move(*xs));
    auto main = xs_->find_window("Vantora", seconds(30));
    ASSERT_TRUE(main);
    main_ = *main;
    ASSERT_TRUE(xs_->activate(main_, seconds(20))) << "the operator window never got the keyboard";
  }

  // Waits for the page's console to say `text` (after what was read so far
  // when `fresh`).
  bool says(const std::string& text, int secs = 60) { return child_->wait_for_line("vantora: " + text, seconds(secs)); }
  bool says_next(size_t from, const std::string& text, int secs = 60) {
    return child_->wait_for_line_after(from, "vantora: " + text, seconds(secs));
  }
  // Waits until the Account section, as shown, holds `part`.
  bool account_page_holds(const std::string& part, int secs = 30) {
    const auto end = std::chrono::steady_clock::now() + seconds(secs);
    while (latest_said(child_->output(), "account page says ").find(part) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) {
        ADD_FAILURE() << "the Account section says \"" << latest_said(child_->output(), "account page says ")
                      << "\", without \"" << part << "\"";
        return false;
      }
      child_->wait_for_line_after(child_->output().size(), "vantora: account page says ", std::chrono::milliseconds(300));
    }
    return true;
  }
  bool keys(const std::string& combo, int times = 1) {
    for (int i = 0; i < times; ++i)
      if (!xs_->key(combo)) return false;
    return true;
  }
  // Opens Settings at the section `downs` below Listening (its first open).
  void settings_at(const std::string& id, int downs) {
    const size_t from = child_->output().size();
    ASSERT_TRUE(keys("alt+e"));
    ASSERT_TRUE(says_next(from, "settings show ", 30)) << child_->output();
    const size_t shown = child_->output().size();
    ASSERT_TRUE(keys("Down", downs));
    ASSERT_TRUE(says_next(shown, "settings show " + id, 30)) << child_->output();
  }

  // Answers the system's file dialog that the page just opened with `path`:
  // once the dialog has the keyboard, the location typed and taken.
  void answer_file_dialog(const fs::path& path) {
    bool left = false;
    for (int i = 0; i < 200 && !left; ++i) {
      left = !xs_->has_focus(main_);
      if (!left) usleep(100 * 1000);
    }
    ASSERT_TRUE(left) << "the file dialog never took the keyboard";
    // The dialog's location field, whatever it shows first. A dialog just
    // mapped may not take keys yet: what it lost is typed again until it
    // closes.
    for (int attempt = 0; attempt < 10 && !xs_->has_focus(main_); ++attempt) {
      ASSERT_TRUE(keys("ctrl+l") && keys("ctrl+a") && xs_->type(path.string()) && keys("Return"));
      for (int i = 0; i < 30 && !xs_->has_focus(main_); ++i) usleep(100 * 1000);
    }
    if (!xs_->has_focus(main_)) {
      if (auto screen = xs_->capture_screen()) screen->write_png((shots_dir() / "account-dialog-stuck.png").string());
    }
    ASSERT_TRUE(xs_->has_focus(main_)) << "the keyboard did not come back from the file dialog (see account-dialog-stuck.png)";
  }

  // The window's picture once it has stayed the same for a moment.
  void shoot(const std::string& shot) {
    std::optional<Picture> last;
    int same = 0;
    for (int i = 0; i < 100 && same < 4; ++i) {
      usleep(150 * 1000);
      auto now = xs_->capture(main_);
      same = now && last && now->pixels == last->pixels ? same + 1 : 0;
      last = std::move(now);
    }
    ASSERT_TRUE(last) << "cannot read the window for " << shot;
    EXPECT_TRUE(last->write_png((shots_dir() / ("account-" + shot + ".png")).string())) << shot;
    EXPECT_GE(last->ink(), 0.005) << shot << " looks blank";
  }

  static inline platform::testing::PrivateKeyring* keyring_ = nullptr;
  static inline std::string why_;
  fs::path home_;
  testing::FakeCloud cloud_;
  api::TestSigner signer_;
  std::optional<XDisplay> x_;
  std::optional<Child> child_;
  std::optional<XSession> xs_;
  unsigned long main_ = 0;
};

// A browser of the test's own, as the system's handler for web addresses:
// curl follows the service's sign-in page to the program's callback and
// keeps the page it gets.
void install_browser(const fs::path& home, const fs::path& page) {
  const fs::path script = home / "browser.sh";
  std::ofstream(script) << "#!/bin/sh\nexec curl -s -L --noproxy '*' --max-time 60 -o '" << page.string() << "' \"$1\"\n";
  fs::permissions(script, fs::perms::owner_all);
  fs::create_directories(home / "data" / "applications");
  std::ofstream(home / "data" / "applications" / "vantora-test-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" << script.string()
      << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n";
  fs::create_directories(home / "config");
  std::ofstream(home / "config" / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/http=vantora-test-browser.desktop\n"
         "x-scheme-handler/https=vantora-test-browser.desktop\n";
}

TEST_F(AccountFlows, ANewChurchSignsInThroughTheBrowserAndSetsItselfUpWithItsLogo) {
  const fs::path page = home_ / "browser-page.html";
  install_browser(home_, page);
  const fs::path logo = home_ / "Pictures" / "grace-logo.png";
  fs::create_directories(logo.parent_path());
  std::ofstream(logo, std::ios::binary) << PNG;
  // The sign-in page goes straight back to the program with the tokens.
  cloud_.on("GET", "/api/v1/auth/google", [](const CloudRequest& r) {
    auto q = r.query;
    auto value = [&](const std::string& key) {
      auto at = ("&" + q).find("&" + key + "=");
      if (at == std::string::npos) return std::string();
      auto v = q.substr(at + key.size() + 1);
      return v.substr(0, v.find('&'));
    };
    return CloudAnswer::text(302, "text/plain", "")
        .with_header("Location", "http://127.0.0.1:" + value("port") + "/callback?token=acc-1&refresh=ref-1&state=" +
                                     value("state"));
  });
  const std::string new_account =
      R"({"user":{"id":"u1","name":"Ruth Ade","email":"ruth@grace.example","onboarded":false},"church":null})";
  cloud_.on("GET", "/api/v1/auth/me", CloudAnswer::json(200, new_account));
  cloud_.on("POST", "/api/v1/auth/onboard", [this](const CloudRequest&) {
    cloud_.on("GET", "/api/v1/auth/me", CloudAnswer::json(200, ME_WITH_CHURCH));
    return CloudAnswer::json(200, R"({"user":{"id":"u1","onboarded":true},"church":{"id":"c1","name":"Grace Chapel"}})");
  });
  write_settings(R"({"auto_update_check": false})");
  ASSERT_NO_FATAL_FAILURE(start());

  // Settings (Alt+E), Account, its first control: Sign in with the browser.
  ASSERT_NO_FATAL_FAILURE(settings_at("account", 4));
  ASSERT_TRUE(keys("Tab") && keys("Return"));
  ASSERT_TRUE(says("onboarding asks for the church", 90)) << child_->output();
  // The browser was told the truth of it.
  for (int i = 0; i < 100 && file_text(page).find("</html>") == std::string::npos; ++i) usleep(100 * 1000);
  EXPECT_NE(file_text(page).find("Signed in to Vantora"), std::string::npos) << file_text(page);

  // The name and email come from the account; the role has the keyboard.
  ASSERT_TRUE(xs_->type("Media team lead") && keys("Tab") && xs_->type("Grace Chapel") && keys("Tab") &&
              xs_->type("GC") && keys("Tab") && xs_->type("Accra Central") && keys("Tab", 2) && xs_->type("Ghana") &&
              keys("Tab", 2) && keys("Return"));
  ASSERT_NO_FATAL_FAILURE(answer_file_dialog(logo));
  ASSERT_TRUE(says("onboarding logo grace-logo.png", 30)) << child_->output();
  ASSERT_NO_FATAL_FAILURE(shoot("onboarding"));
  // From the logo button: Later, then Set up my church.
  ASSERT_TRUE(keys("Tab", 2) && keys("Return"));
  ASSERT_TRUE(says("church set up: Grace Chapel", 60)) << child_->output();
  // The Account section under it has the church at once, not after a restart.
  ASSERT_TRUE(account_page_holds("Church Grace Chapel")) << child_->output();
  EXPECT_EQ(latest_said(child_->output(), "account page says ").find("no church yet"), std::string::npos)
      << latest_said(child_->output(), "account page says ");

  auto sent = cloud_.requests_to("/api/v1/auth/onboard");
  ASSERT_EQ(sent.size(), 1u);
  auto parts = testing::read_multipart(sent[0]);
  ASSERT_TRUE(part(parts, "logo")) << sent[0].body;
  EXPECT_EQ(part(parts, "logo")->bytes, PNG);
  EXPECT_EQ(part(parts, "logo")->file_name, "grace-logo.png");
  EXPECT_EQ(part(parts, "logo")->content_type, "image/png");
  for (auto [name, value] : {std::pair{"churchName", "Grace Chapel"}, {"titleRole", "Media team lead"},
                             {"fullName", "Ruth Ade"}, {"churchEmail", "ruth@grace.example"}, {"country", "Ghana"},
                             {"branchName", "Accra Central"}, {"abbreviation", "GC"}}) {
    ASSERT_TRUE(part(parts, name)) << name;
    EXPECT_EQ(part(parts, name)->bytes, value) << name;
  }
  // The church's details are in the settings, the logo among them.
  const std::string settings = file_text(data_dir() / "settings.json");
  EXPECT_NE(settings.find(R"("church_name": "Grace Chapel")"), std::string::npos) << settings;
  EXPECT_NE(settings.find(logo.string()), std::string::npos) << settings;
  ASSERT_NO_FATAL_FAILURE(shoot("signed-in"));
}

TEST_F(AccountFlows, FeedbackGoesWithAScreenshotTheCrashReportAndTheLogsAndTheRatingCardIsAnswered) {
  store_sign_in("u1");
  const fs::path shot = home_ / "Pictures" / "frozen-display.png";
  fs::create_directories(shot.parent_path());
  std::ofstream(shot, std::ios::binary) << PNG;
  fs::create_directories(data_dir() / "crashes");
  std::ofstream(data_dir() / "crashes" / "crash-1765000000000-panic.log")
      << "Vantora crash report\nkind: panic\n\npanic: the display lost its picture\n";
  cloud_.on("POST", "/api/v1/ratings", CloudAnswer::json(200, R"({"rating":{"rating":4}})"));
  cloud_.on("GET", "/api/v1/ratings/me", CloudAnswer::json(404, R"({"error":"No rating yet"})"));
  cloud_.on("POST", "/api/v1/feedback", CloudAnswer::json(200, R"({"crashReport":true})"));
  // Three services done: the card asks once the account is read.
  write_settings(R"({"auto_update_check": false, "rate_prompt": {"sessions_completed": 3}})");
  ASSERT_NO_FATAL_FAILURE(start());

  ASSERT_TRUE(says("the rating card asks", 60)) << child_->output();
  ASSERT_NO_FATAL_FAILURE(shoot("rating-card"));
  // 4 stars from the keyboard; past the fifth star to the review; then the
  // share box, Don't ask again, Not now and Send rating.
  ASSERT_TRUE(keys("4") && keys("Tab", 2) && xs_->type("It works every Sunday") && keys("Tab", 4) && keys("Return"));
  ASSERT_TRUE(says("rating 4 saved", 30)) << child_->output();
  auto rated = cloud_.requests_to("/api/v1/ratings");
  ASSERT_EQ(rated.size(), 1u);
  EXPECT_NE(rated[0].body.find(R"("rating":4)"), std::string::npos) << rated[0].body;
  EXPECT_NE(rated[0].body.find(R"("review":"It works every Sunday")"), std::string::npos) << rated[0].body;

  // Settings, Help and feedback: the kind, the subject, what happened, the
  // email (from the account), then the screenshot.
  ASSERT_NO_FATAL_FAILURE(settings_at("support", 6));
  ASSERT_TRUE(keys("Tab", 2) && xs_->type("The display froze") && keys("Tab") &&
              xs_->type("During the second song the words stopped.") && keys("Tab", 2) && keys("Return"));
  ASSERT_NO_FATAL_FAILURE(answer_file_dialog(shot));
  ASSERT_TRUE(says("feedback picture frozen-display.png", 30)) << child_->output();
  // Past Remove to the logs box (ticked), the crash report (ticked) and Send.
  ASSERT_TRUE(keys("Tab", 2) && keys("space") && keys("Tab", 2));
  ASSERT_NO_FATAL_FAILURE(shoot("feedback"));
  ASSERT_TRUE(keys("Return"));
  ASSERT_TRUE(says("feedback sent", 60)) << child_->output();

  auto sent = cloud_.requests_to("/api/v1/feedback");
  ASSERT_EQ(sent.size(), 1u);
  auto parts = testing::read_multipart(sent[0]);
  ASSERT_TRUE(part(parts, "attachment")) << sent[0].body.substr(0, 2000);
  EXPECT_EQ(part(parts, "attachment")->bytes, PNG);
  EXPECT_EQ(part(parts, "attachment")->file_name, "frozen-display.png");
  ASSERT_TRUE(part(parts, "crashReport"));
  EXPECT_NE(part(parts, "crashReport")->bytes.find("the display lost its picture"), std::string::npos);
  ASSERT_TRUE(part(parts, "broadcastLog")) << "the logs were asked for";
  EXPECT_EQ(part(parts, "broadcastLog")->content_type, "application/gzip");
  EXPECT_EQ(part(parts, "subject")->bytes, "The display froze");
  EXPECT_EQ(part(parts, "category")->bytes, "bug");
  // The service kept the crash report: it is gone from the disk.
  EXPECT_FALSE(fs::exists(data_dir() / "crashes" / "crash-1765000000000-panic.log"));
  ASSERT_NO_FATAL_FAILURE(shoot("feedback-sent"));
}

TEST_F(AccountFlows, AnUpdateDownloadsWithItsProgressWaitsWhileLiveAndTheRestartIsRefused) {
  std::string package(2'000'000, '\0');
  for (size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>((i * 2654435761u) >> 13);
  cloud_.on("GET", update_path(),
            CloudAnswer::json(200, R"({"version":"9.9.9","notes":"Verses show faster.\nSongs import from folders.",)"
                                   R"("url":")" + cloud_.base_url() + R"(/pkg/vantora-9.9.9.zip","signature":")" +
                                       signer_.signature_b64(package) + R"("})"));
  // The first download holds half way, so its progress can be seen.
  auto half = std::make_shared<testing::Gate>();
  CloudAnswer held = CloudAnswer::text(200, "application/zip", package);
  held.mid_body = half;
  held.hold_at = package.size() / 2;
  cloud_.script("GET", "/pkg/vantora-9.9.9.zip", {held, CloudAnswer::text(200, "application/zip", package)});
  write_settings(R"({"output_mode": "windowed"})");
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(says("update 9.9.9 offered", 60)) << child_->output();

  // Live: F5 opens the display.
  ASSERT_TRUE(keys("F5"));
  ASSERT_TRUE(xs_->find_window("Vantora \u2014 Display", seconds(30))) << child_->output();
  ASSERT_TRUE(xs_->activate(main_, seconds(20)));
  // Settings, Updates: past the automatic check to Install and restart.
  ASSERT_NO_FATAL_FAILURE(settings_at("updates", 5));
  ASSERT_TRUE(keys("Tab", 2) && keys("Return"));
  ASSERT_TRUE(says("Downloading the update: ", 60)) << child_->output();
  // The status bar's notice shows how far it is.
  ASSERT_TRUE(keys("Escape"));
  ASSERT_NO_FATAL_FAILURE(shoot("update-progress"));
  half->open();
  ASSERT_TRUE(says("update waits: Downloaded, and waiting: Vantora restarts to install it, so not while you are live.",
                   60))
      << child_->output();
  ASSERT_NO_FATAL_FAILURE(shoot("update-held"));

  // Restart Vantora while live: refused, in words.
  const size_t from = child_->output().size();
  ASSERT_TRUE(keys("alt+e"));
  ASSERT_TRUE(says_next(from, "settings show updates", 30)) << child_->output();
  ASSERT_TRUE(keys("Tab", 4) && keys("Return"));
  ASSERT_TRUE(says("restart refused: Not while you are live. Stop the stream, recording, transcription and display first, "
                   "then restart.",
                   30))
      << child_->output();
  ASSERT_NO_FATAL_FAILURE(shoot("restart-refused"));

  // Not live any more: Install again takes the package already downloaded
  // (this build is not in a folder of its own, so it cannot be installed).
  ASSERT_TRUE(keys("Escape") && keys("F5"));
  ASSERT_TRUE(xs_->wait_gone("Vantora \u2014 Display", seconds(30))) << child_->output();
  ASSERT_TRUE(xs_->activate(main_, seconds(20)));
  const size_t again = child_->output().size();
  ASSERT_TRUE(keys("alt+e"));
  ASSERT_TRUE(says_next(again, "settings show updates", 30)) << child_->output();
  ASSERT_TRUE(keys("Tab", 2) && keys("Return"));
  ASSERT_TRUE(says_next(again, "Downloading the update: 100% (2.0 of 2.0 MB)", 30)) << child_->output();
  ASSERT_TRUE(says_next(again, "update failed: The update was downloaded but could not be installed", 60))
      << child_->output();
  EXPECT_EQ(cloud_.count("/pkg/vantora-9.9.9.zip"), 1u) << "the held package is taken again, not fetched again";
}

TEST_F(AccountFlows, AForcedUpdateFillsTheScreenAndInstallsFromIt) {
  const std::string package(300'000, 'p');
  cloud_.on("GET", "/api/v1/app/update-metadata/" + std::string(OS_WORD) + "/" + std::string(APP_VERSION),
            CloudAnswer::json(200, R"({"forceUpdate":true,"minVersion":"9.9.9","latestVersion":"9.9.9",)"
                                   R"("releaseNotes":"This version fixes sign-in for every church."})"));
  cloud_.on("GET", update_path(),
            CloudAnswer::json(200, R"({"version":"9.9.9","url":")" + cloud_.base_url() +
                                       R"(/pkg/vantora-9.9.9.zip","signature":")" + signer_.signature_b64(package) +
                                       R"("})"));
  cloud_.on("GET", "/pkg/vantora-9.9.9.zip", CloudAnswer::text(200, "application/zip", package));
  std::ofstream(data_dir() / "whats-new.json") << R"({"lastSeen":"0.0.1","pending":null})";
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(says("forced update to 9.9.9", 60)) << child_->output();
  ASSERT_NO_FATAL_FAILURE(shoot("forced-update"));
  // The screen's one button has the keyboard; the service keys rest.
  ASSERT_TRUE(keys("Return"));
  ASSERT_TRUE(says("Downloading the update: 100%", 60)) << child_->output();
  ASSERT_TRUE(says("update failed: The update was downloaded but could not be installed", 60)) << child_->output();
  ASSERT_NO_FATAL_FAILURE(shoot("forced-update-failed"));
  // What's new waits for a version that may run.
  EXPECT_EQ(child_->output().find("vantora: what's new"), std::string::npos);
}

TEST_F(AccountFlows, WhatIsNewShowsOnceAndABlockedAccountAndAWrongClockAreSaid) {
  store_sign_in("u1");
  std::ofstream(data_dir() / "whats-new.json")
      << R"({"lastSeen":"0.0.1","pending":{"version":")" << APP_VERSION
      << R"(","notes":"Verses show faster.\nSongs import from a folder."}})";
  // The account was suspended at the service; its clock is an hour ahead of ours.
  cloud_.on("GET", "/api/v1/auth/me",
            CloudAnswer::json(403, R"({"code":"ACCOUNT_BLOCKED","block":{"kind":"suspended","reason":"billing",)"
                                   R"("message":"Your subscription has ended.","since":"2026-03-12T10:00:00Z",)"
                                   R"("appealTo":"help@vantora.example"}})")
                .with_header("x-vantora-session", "revoked"));
  cloud_.on("GET", "/health", [](const CloudRequest&) {
    return CloudAnswer::json(200, "{}").with_header("Date", http_date(std::time(nullptr) + 3600));
  });
  write_settings(R"({"auto_update_check": false})");
  ASSERT_NO_FATAL_FAILURE(start());

  ASSERT_TRUE(says(std::string("what's new in ") + std::string(APP_VERSION), 60)) << child_->output();
  // Each is said in its own time, in any order.
  ASSERT_TRUE(says_next(0, "Your Vantora account is suspended since 12 March 2026, so Vantora signed out. Your "
                        "subscription has ended. To ask about it, write to help@vantora.example.",
                        60))
      << child_->output();
  ASSERT_TRUE(says_next(0, "This computer's clock is 1 hour behind the right time.", 60)) << child_->output();
  ASSERT_NO_FATAL_FAILURE(shoot("whats-new"));
  // Got it has the keyboard; the note is seen and kept so.
  ASSERT_TRUE(keys("Return"));
  for (int i = 0; i < 100 && file_text(data_dir() / "whats-new.json").find("\"pending\": null") == std::string::npos; ++i)
    usleep(100 * 1000);
  const std::string record = file_text(data_dir() / "whats-new.json");
  EXPECT_NE(record.find(std::string(R"("lastSeen": ")") + std::string(APP_VERSION) + "\""), std::string::npos) << record;
  EXPECT_NE(record.find("\"pending\": null"), std::string::npos) << record;
  ASSERT_NO_FATAL_FAILURE(shoot("notices"));
  // The same words in Settings, Account, where signing in again is.
  ASSERT_NO_FATAL_FAILURE(settings_at("account", 4));
  ASSERT_NO_FATAL_FAILURE(shoot("account-notices"));
}

}  // namespace
}  // namespace vantora::e2e
