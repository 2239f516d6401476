// adb as the phone camera drives it: the listing and forward outputs it
// reads, the environment it hands on, the time limit, the candidates, the
// server stop, and the loopback self-heal's log lines. A small script stands
// in for adb where a phone would be needed; Debian's adb shows the listing
// of a machine without phones.
#include "app/phone/adb.h"
#include "app/phone/child_process.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include "app/phone/fake_adb.h"
#include "app/phone/loopback_heal.h"
#include "app/shell/log.h"
#include "app/shell/test_folder.h"

namespace vantora::phone {
namespace {

namespace fs = std::filesystem;

TEST(AdbParse, DevicesListing) {
  const std::string out =
      "List of devices attached\r\n"
      "R58M123ABC       device usb:1-1 product:a51 model:SM_A515F device:a51 transport_id:3\r\n"
      "emulator-5554    device product:sdk model:Android_SDK transport_id:1\n"
      "192.168.0.5:5555 device product:x model:Net transport_id:4\n"
      "adb-X1._adb-tls-connect._tcp device model:Wireless\n"
      "OFFLINE1         offline usb:1-2\n"
      "UNAUTH9          unauthorized usb:1-3 transport_id:5\n"
      "R58M123ABC       device usb:1-4 model:Second\n"
      "* daemon started successfully\n"
      ":5555            device model:Colon\n"
      "\n";
  EXPECT_EQ(parse_adb_devices(out), (std::vector<AdbDevice>{
                                         {":5555", "Colon", false},
                                         {"R58M123ABC", "SM_A515F", false},
                                         {"UNAUTH9", "", true},
                                     }));
  // A header with no phones below it gives an empty list.
  EXPECT_TRUE(parse_adb_devices("List of devices attached\n\n").empty());
}

// The first line with text decides and has to be one whole number from 1 to 65535 once trimmed. So
// "+5037" and "65535\r\n" pass, while "0", "65536", "-5" and "12 34" name no port.
TEST(AdbParse, ForwardPort) {
  struct Case {
    const char* text;
    std::optional<uint16_t> port;
  } cases[] = {
      {"+5037\n", 5037}, {"41234", 41234}, {"\n  38000 \nsomething else\n", 38000}, {"0\n", std::nullopt},
      {"65536\n", std::nullopt}, {"abc\n", std::nullopt}, {"", std::nullopt}, {"-5\n", std::nullopt},
      {"12 34\n", std::nullopt}, {"65535\r\n", 65535},
  };
  // The streamed text shows which row of the table failed.
  for (const auto& c : cases) EXPECT_EQ(parse_forward_port(c.text), c.port) << c.text;
}

TEST(AdbParse, ErrorDetailHidesTheSerial) {
  // The serial is cut to an ellipsis and its last four characters, R58M123ABC to 3ABC, which is
  // enough to tell two phones apart without putting the full serial in a message.
  EXPECT_EQ(adb_error_detail("error: device 'R58M123ABC' not found\n", "R58M123ABC"),
            "error: device '\u20263ABC' not found");
  // Output of blanks alone gets a fixed sentence, so an error message never ends in nothing after
  // its prefix.
  EXPECT_EQ(adb_error_detail("  \n", "R58M123ABC"), "no detail from adb");
  // A serial shorter than four characters is kept whole behind the ellipsis.
  EXPECT_EQ(adb_error_detail("error: device 'XYZ' not found", "XYZ"), "error: device '\u2026XYZ' not found");
  // A byte that is not valid UTF-8 turns into U+FFFD, and an empty serial replaces nothing.
  EXPECT_EQ(adb_error_detail("bad \xff byte", ""), "bad \uFFFD byte");
}

TEST(AdbAddress, AdbPrefix) {
  // Blanks go at both ends and also after the colon; the prefix matches in any letter case, while
  // the serial keeps its own.
  EXPECT_EQ(adb_serial_of_address(" ADB: R58 "), "R58");
  // A prefix with no serial behind it counts as no adb address.
  EXPECT_EQ(adb_serial_of_address("adb:"), std::nullopt);
  EXPECT_EQ(adb_serial_of_address("usb:R58"), std::nullopt);
}

TEST(AdbEnvironment, SecretsStayBehind) {
  // The filter looks for its words anywhere in the name, in any letter case, so KEYBOARD goes
  // because it contains KEY. ADB_KEY_PATH contains it too and stays, since the ADB_ prefix wins.
  std::vector<std::string> vars = {"PATH=/usr/bin", "MY_TOKEN=1", "my_token_x=2", "ADB_KEY_PATH=/k", "API_KEY=3",
                                   "Signing_Id=4", "DB_PASSWORD=5", "HOME=/root", "X_CREDENTIALS=6",
                                   "CLIENT_SECRET=7", "KEYBOARD=8", "\xff\xfeKEY=9"};
  // These pointers lead into the strings of vars, which must neither change nor move until
  // adb_environment has returned.
  std::vector<char*> env;
  for (auto& v : vars) env.push_back(v.data());
  // An environment block has no length; the null pointer marks its end.
  env.push_back(nullptr);
  EXPECT_EQ(adb_environment(env.data()),
            (std::vector<std::string>{"PATH=/usr/bin", "ADB_KEY_PATH=/k", "HOME=/root", "\xff\xfeKEY=9"}));
}

// A script standing in for adb: records its arguments and environment, and
// answers with the files beside it (out, err, code, sleep).
class FakeAdb : public ::testing::Test {
 protected:
  // The environment belongs to the whole process, so everything is saved first and only then
  // changed. A test that sets a further variable has to add its name to this list, or the value
  // leaks into later tests.
  void SetUp() override {
    for (const char* v : {"ANDROID_HOME", "ANDROID_SDK_ROOT", "HOME", "PATH", "MY_TOKEN", "my_token_x", "ADB_KEY_PATH",
                          "TMPDIR", "ADB_SERVER_SOCKET"}) {
      const char* old = std::getenv(v);
      // An empty optional stands for a variable that was not set, which TearDown must unset again
      // instead of setting it to an empty string.
      saved_.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
    }
    ::unsetenv("ANDROID_SDK_ROOT");
    ::setenv("HOME", (dir_ / "home").c_str(), 1);
    // No adb on the search path unless a test puts one there.
    ::setenv("PATH", (dir_ / "empty-bin").c_str(), 1);
    sdk_ = dir_ / "sdk";
    fs::create_directories(sdk_ / "platform-tools");
    fs::create_directories(dir_ / "empty-bin");
    fs::create_directories(dir_ / "home");
    write_script(sdk_ / "platform-tools" / "adb");
    ::setenv("ANDROID_HOME", sdk_.c_str(), 1);
    // This folder is never created, so the resource folder offers no candidate until a test names
    // a real one.
    set_adb_resource_folder(dir_ / "no-resources");
    // What the self-heal has already reported outlives a test, and a warning written once per run
    // would otherwise be missing from the next one.
    reset_loopback_heal_reports();
  }
  void TearDown() override {
    for (auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
    set_adb_resource_folder({});
    adb_kill_server();  // clears the mark for the next test
  }
  static void write_script(const fs::path& at) { testing::write_fake_adb(at); }
  fs::path tools() const { return sdk_ / "platform-tools"; }
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // next run of the script. Writing the same file again replaces the earlier answer.
  void answer(const std::string& file, const std::string& text) { std::ofstream(tools() / file) << text; }
  // A file that does not exist reads as an empty string; the waiting loops and process_gone count
  // on that.
  std::string read(const fs::path& p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Runs the task on the fixture's runtime and blocks the test's thread until it ends. A task that
  // ends without a result makes value() throw, which fails the test.
  template <class T>
  T run(base::Task<T> task) {
    auto h = rt_.spawn(std::move(task));
    return h.join().value();
  }
  // The log is shared by all tests of the process, so a caller notes the number of lines first and
  // looks only at those added after it. Each entry reads as the level, a space and the message.
  std::vector<std::string> broadcast_lines() {
    std::vector<std::string> out;
    for (const auto& l : recent_diag_lines())
      if (l.tag == "broadcast" && l.msg.starts_with("usb: ")) out.push_back(l.level + " " + l.msg);
    return out;
  }

  vantora::testing::TempFolder dir_{"adb"};
  fs::path sdk_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  // Time stands still unless a test advances this clock, so a slow machine cannot trip adb's run
  // limit by accident.
  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>();
  // Declared last and therefore destroyed first, while the folder and the clock its tasks use
  // still exist.
  base::Runtime rt_{base::RuntimeOptions{"adb-test", 2, 8, clock_}};
};

TEST_F(FakeAdb, ListsAndForwardsThroughTheFirstCandidate) {
  AdbListingCache cache;
  answer("out", "List of devices attached\nR58M123ABC device model:Pixel_7\n");
  auto list = run(adb_list_devices(rt_, cache));
  ASSERT_TRUE(list.has_value()) << list.error().message();
  EXPECT_EQ(*list, (std::vector<AdbDevice>{{"R58M123ABC", "Pixel_7", false}}));
  {
    // The slot is empty until a first listing has been made, so a value here shows that the result
    // was stored for later calls.
    auto g = cache.slot.lock();
    ASSERT_TRUE(g && (**g).has_value());
  }
  answer("out", "+5037\n");
  auto forward = run(adb_forward_any(rt_, "R58M123ABC"));
  ASSERT_TRUE(forward.has_value()) << forward.error().message();
  EXPECT_EQ(forward->port(), 5037);
  // The script still exits with success here; a forward whose port cannot be read has to become an
  // error, not a forward to port 0.
  answer("out", "abc\n");
  auto bad = run(adb_forward_any(rt_, "R58M123ABC"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "adb: the forward named no port");
  // Dropped here, outside the runtime: removed before the drop returns.
  *forward = AdbForward();
  // Local port tcp:0 lets adb choose a free one, and its answer, 5037, is the port removed at the
  // end. The second forward gave no AdbForward object, so no removal follows for it.
  EXPECT_EQ(read(tools() / "calls"),
            "devices -l\n-s R58M123ABC forward tcp:0 tcp:17998\n-s R58M123ABC forward tcp:0 tcp:17998\n"
            "-s R58M123ABC forward --remove tcp:5037\n");
}

TEST_F(FakeAdb, FailuresShowAdbsErrorWithoutTheSerial) {
  // The script exits with this code, which makes adb's error output, not its standard output, the
  // source of the message.
  answer("code", "1");
  answer("err", "error: device 'R58M123ABC' not found\n");
  auto r = run(adb_forward_any(rt_, "R58M123ABC"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "adb: error: device '\u20263ABC' not found");
  // Without this file the script fails silently, and the fixed sentence has to fill the gap.
  fs::remove(tools() / "err");
  AdbListingCache cache;
  auto list = run(adb_list_devices(rt_, cache));
  EXPECT_EQ(list.error().message(), "adb: no detail from adb");
}

TEST_F(FakeAdb, TheChildGetsNoSecrets) {
  ::setenv("MY_TOKEN", "t1", 1);
  ::setenv("my_token_x", "t2", 1);
  ::setenv("ADB_KEY_PATH", "/keys", 1);
  (void)run(run_adb_at(rt_, tools() / "adb", {"version"}));
  // The script wrote down the environment it was really given, so this checks the started process
  // and not just the filter. ANDROID_HOME shows that ordinary variables still arrive.
  const std::string env = read(tools() / "env");
  EXPECT_EQ(env.find("MY_TOKEN="), std::string::npos);
  EXPECT_EQ(env.find("my_token_x="), std::string::npos);
  EXPECT_NE(env.find("ADB_KEY_PATH=/keys"), std::string::npos);
  EXPECT_NE(env.find("ANDROID_HOME="), std::string::npos);
}

// Takes the text of a pid file; stoi stops at a trailing newline. Empty text counts as not gone,
// so a script that never wrote its number cannot pass as a killed one.
bool process_gone(const std::string& pid_text) {
  if (pid_text.empty()) return false;
  const pid_t pid = std::stoi(pid_text);
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  // A zombie waits for its reaper (the init of this machine), but runs no more.
  const size_t close = line.rfind(')');
  // The state letter stands two places after the ')' that closes the program's name. In "42 (adb)
  // Z 1" that ')' is at 7 and the Z at 9. The last ')' is searched for because the name may
  // contain one itself.
  return close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z';
}

TEST_F(FakeAdb, AHangingAdbIsKilledAtThreeSeconds) {
  answer("sleep", "5");
  auto h = rt_.spawn(run_adb(rt_, {"devices", "-l"}));
  // The script is running once it has written its sleeper's number.
  while (!fs::exists(tools() / "sleep_pid") || read(tools() / "sleep_pid").empty()) rt_.wait_for_timers(1);
  // The limit's timer is set only after the program has been started, so the script can write its
  // number first. A clock advanced before the timer exists would leave the full 3000 ms still to
  // run.
  rt_.wait_for_timers(1);
  // One millisecond short of ADB_RUN_LIMIT_MS the run must still be going; the single millisecond
  // below completes the 3000.
  clock_->advance_ms(2999);
  EXPECT_FALSE(h.join_for(std::chrono::milliseconds(50)).has_value());
  clock_->advance_ms(1);
  auto r = h.join().value();
  // A timeout is an output of kind Failed and not an AdbError, so the outer result still holds a
  // value.
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->output.kind, AdbOutput::Kind::Failed);
  EXPECT_EQ(r->output.bytes, "no answer within 3 s");
  // This needs no waiting loop: the script itself was reaped before its result was handed back,
  // unlike the sleeper it started.
  EXPECT_TRUE(process_gone(read(tools() / "pid")));
  std::string sleeper = read(tools() / "sleep_pid");
  while (!sleeper.empty() && sleeper.back() == '\n') sleeper.pop_back();
  // The group was sent SIGKILL; the grandchild dies once the kernel next
  // runs it, which on a busy machine is a moment after the call returned.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!process_gone(sleeper) && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  EXPECT_TRUE(process_gone(sleeper));
}

// The program exits while adb hangs, before the 3 s limit: the helper and
// the child it started end with the program instead of running on.
TEST_F(FakeAdb, AHangingAdbEndsWithTheProgram) {
  // The sleeper would live for 30 s, longer than the 20 s this test waits, so finding it gone
  // means it was killed. The clock is never advanced, which rules out the run limit as the cause.
  answer("sleep", "30");
  auto h = rt_.spawn(run_adb(rt_, {"devices", "-l"}));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((!fs::exists(tools() / "sleep_pid") || read(tools() / "sleep_pid").empty()) &&
         std::chrono::steady_clock::now() < until)
    rt_.wait_for_timers(1);
  ASSERT_FALSE(read(tools() / "sleep_pid").empty()) << "the fake adb never started";
  std::string sleeper = read(tools() / "sleep_pid");
  while (!sleeper.empty() && sleeper.back() == '\n') sleeper.pop_back();
  end_child_processes();  // what the exit does
  // The join can finish because the kill ends the script, and the run then completes as it would
  // after any other exit.
  auto r = h.join().value();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->output.kind, AdbOutput::Kind::Failed);
  EXPECT_TRUE(process_gone(read(tools() / "pid")));
  while (!process_gone(sleeper) && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  EXPECT_TRUE(process_gone(sleeper)) << "the hung adb's child outlived the program";
}

TEST_F(FakeAdb, NoAdbAnywhereOrOneThatCannotStart) {
  ::unsetenv("ANDROID_HOME");
  // No source offers a file now: HOME has no Android/Sdk below it, the search path leads to an
  // empty folder and the resource folder does not exist.
  auto none = run(run_adb(rt_, {"devices"}));
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "adb was not found on this computer");

  // A relative or empty variable is no candidate.
  ::setenv("ANDROID_HOME", "", 1);
  EXPECT_TRUE(adb_path().empty());
  ::setenv("ANDROID_HOME", "sdk", 1);
  EXPECT_TRUE(adb_path().empty());

  ::setenv("ANDROID_HOME", sdk_.c_str(), 1);
  // The file still exists and so remains a candidate; only starting it fails, and the system's
  // text reaches the message.
  fs::permissions(tools() / "adb", fs::perms::owner_read | fs::perms::owner_write);
  auto denied = run(run_adb(rt_, {"devices"}));
  ASSERT_FALSE(denied.has_value());
  EXPECT_EQ(denied.error().message(), "adb: Permission denied");
}

TEST_F(FakeAdb, ServerStopOnlyAfterOurOwnAdbRanAndOnce) {
  // The user's own adb ran: its server is left alone.
  (void)run(run_adb(rt_, {"devices"}));
  fs::path ours = dir_ / "resources";
  fs::create_directories(ours);
  write_script(ours / "adb");
  set_adb_resource_folder(ours);
  adb_kill_server();
  // The script writes this file on every run, so its absence shows that our adb was not started
  // even for the stop.
  EXPECT_FALSE(fs::exists(ours / "calls"));

  ::unsetenv("ANDROID_HOME");
  // With ANDROID_HOME gone, the resource folder's adb is the only candidate left, and the next run
  // marks it as used.
  EXPECT_EQ(adb_path(), (std::vector<fs::path>{ours / "adb"}));
  (void)run(run_adb(rt_, {"devices"}));
  adb_kill_server();
  adb_kill_server();
  // Two stops leave one kill-server line: the first one uses up the mark.
  EXPECT_EQ(read(ours / "calls"), "devices\nkill-server\n");
}

TEST_F(FakeAdb, SelfHealLogsOncePerChangeOfState) {
  const size_t before = broadcast_lines().size();
  answer("code", "1");
  answer("err", "error: no devices/emulators found\n");
  // Five runs give four lines. The first failure warns and its repeat is silent; the first success
  // informs and its repeat is silent. The last failure follows a success, so it writes both the
  // reason and the line about the lost forward.
  run(heal_loopback_forward(rt_, 17998));
  run(heal_loopback_forward(rt_, 17998));
  answer("code", "0");
  run(heal_loopback_forward(rt_, 17998));
  run(heal_loopback_forward(rt_, 17998));
  answer("code", "1");
  run(heal_loopback_forward(rt_, 17998));
  auto lines = broadcast_lines();
  lines.erase(lines.begin(), lines.begin() + static_cast<long>(before));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "warn usb: adb could not establish the forward (error: no devices/emulators found)",
                       "info usb: adb forward tcp:17998 \u2192 phone:17998 established",
                       "warn usb: adb could not establish the forward (error: no devices/emulators found)",
                       "warn usb: adb forward tcp:17998 lost and could not be re-established (cable unplugged?)",
                   }));
  // The fixed forward uses the same port on the computer and on the phone.
  EXPECT_NE(read(tools() / "calls").find("forward tcp:17998 tcp:17998\n"), std::string::npos);

  // Without any adb the warning is written once per run.
  ::unsetenv("ANDROID_HOME");
  const size_t mid = broadcast_lines().size();
  // The second call finds the same lack of adb and adds no line.
  run(heal_loopback_forward(rt_, 9000));
  run(heal_loopback_forward(rt_, 9000));
  lines = broadcast_lines();
  lines.erase(lines.begin(), lines.begin() + static_cast<long>(mid));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "warn usb: phone address is loopback but adb was not found \u2014 the forward cannot "
                       "self-heal (install platform-tools, or connect via USB tethering instead)"}));
}

// A loopback port that was free a moment ago.
uint16_t free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  uint16_t port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  if (fd >= 0) ::close(fd);
  return port;
}

TEST_F(FakeAdb, DebiansAdbWithoutPhonesListsNone) {
  // A server of our own on a free port, its log in the test's folder, stopped
  // again at the end.
  ::setenv("PATH", "/usr/bin:/bin", 1);
  ::unsetenv("ANDROID_HOME");
  const uint16_t port = free_loopback_port();
  ASSERT_NE(port, 0);
  ::setenv("ADB_SERVER_SOCKET", ("tcp:localhost:" + std::to_string(port)).c_str(), 1);
  fs::create_directories(dir_ / "tmp");
  ::setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);
  // Runs its function when the test's body is left, also by a failed ASSERT. That is before
  // TearDown restores the environment, so kill-server still reaches the server on the port chosen
  // above.
  struct AtExit {
    std::function<void()> f;
    ~AtExit() { f(); }
  } stop{[this] { (void)run(run_adb_at(rt_, "/usr/bin/adb", {"kill-server"})); }};
  AdbListingCache cache;
  // The manual clock is not advanced, so the 3 s limit cannot cut off the slow first start; the
  // two real minutes below are the only bound.
  auto h = rt_.spawn(adb_list_devices(rt_, cache));
  // The first call starts adb's server, which takes real time.
  auto r = h.join_for(std::chrono::seconds(120));
  ASSERT_TRUE(r) << "adb did not list its devices in two minutes";
  auto list = r->value();
  ASSERT_TRUE(list.has_value()) << list.error().message();
  EXPECT_TRUE(list->empty());
}

}  // namespace
}  // namespace vantora::phone
