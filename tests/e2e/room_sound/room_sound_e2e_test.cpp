// Room sound on a real PulseAudio server that the test starts with its own
// runtime folder: two null sinks, "Room" (float, 48 kHz) and "Wide" (32-bit
// integers). A tone pushed through the room-sound commands is recorded from
// Room's monitor with parec, the pushes paced by the recording itself (the
// sink's clock), and sox finds where the tone begins. Unloading the sink
// while it plays must end the player with the "lost" event.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <sstream>
#include <poll.h>

#include "app/capture/room_sound/player.h"
#include "app/commands/registry.h"
#include "app/commands/room_sound.h"
#include "app/commands/test_call.h"
#include "app/records/json.h"
#include "app/shell/log.h"
#include "app/shell/test_process.h"
#include "framework/headless/test_app.h"

// Runs the room-sound commands against a private sound server and judges them by the audio that
// comes out. The suite setup points the environment at its own folder before the server starts, so
// the server and later clients inherit it; folder and server are shared by the tests, while
// registry, app and services are new for each one. A test starts the player through a command,
// then pushes blocks into the player's sink while a recorder child reads back the monitor, and the
// position of the tone in that recording gives the latency.
extern char** environ;

namespace vantora::room_sound {
namespace {

namespace fs = std::filesystem;
using framework::headless::HeadlessBackend;

constexpr uint32_t RATE = 48000;
constexpr uint32_t BLOCK = 480;  // 10 ms

// A child started from an argument vector, its standard output readable
// when asked for; stopped by its PID.
struct Child {
  // -1 means no child, and stop() then signals nothing. There is no destructor, so whoever starts
  // a child has to call stop().
  pid_t pid = -1;
  // Read end of the child's output pipe, closed by stop(); -1 when the output was not asked for.
  int out = -1;

  static Child start(const std::vector<std::string>& argv, bool capture_output) {
    Child c;
    int pipe_fds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (capture_output) {
      // Close-on-exec keeps both pipe ends out of the started program; the copy made onto
      // descriptor 1 below lacks the flag and survives as its standard output.
      if (pipe2(pipe_fds, O_CLOEXEC) != 0) return c;
      posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    } else {
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // A failed spawn leaves the pid unspecified, so it is set back to -1, which the callers test
    // with pid > 0. Passing environ hands on the variables set by the suite setup.
    if (posix_spawnp(&c.pid, args[0], &actions, nullptr, args.data(), environ) != 0) c.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (capture_output) {
      // The parent must drop its write end, or read() on the other end would block instead of
      // reporting the end once the child has gone.
      close(pipe_fds[1]);
      c.out = pipe_fds[0];
    }
    return c;
  }
  void stop() {
    if (out >= 0) close(out);
    out = -1;
    // The check matters: kill() with -1 would signal every process this user may signal.
    if (pid > 0) {
      kill(pid, SIGTERM);
      int status = 0;
      // Waiting reaps the child and makes sure it has ended before the caller goes on, for example
      // to delete the server's folder.
      waitpid(pid, &status, 0);
    }
    pid = -1;
  }
};

// A non-zero exit marks the test as failed but does not end it; the output is returned either way.
std::string run(const std::vector<std::string>& argv) {
  auto r = vantora::testing::run_process(argv);
  EXPECT_EQ(r.exit_code, 0) << argv[0] << ": " << r.out;
  return r.out;
}

class PulseRoom : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id in the path keeps test programs that run at the same time apart.
    dir_ = new fs::path(fs::path(VANTORA_BINARY_DIR) / "test-pulse" / std::to_string(::getpid()));
    fs::remove_all(*dir_);
    fs::create_directories(*dir_ / "runtime");
    // The server and every client of this test use only this folder.
    ::setenv("XDG_RUNTIME_DIR", (*dir_ / "runtime").c_str(), 1);
    ::setenv("PULSE_RUNTIME_PATH", (*dir_ / "runtime" / "pulse").c_str(), 1);
    ::setenv("PULSE_STATE_PATH", (*dir_ / "state").c_str(), 1);
    ::setenv("HOME", dir_->c_str(), 1);
    // Directly in the watched folder, not in runtime: inotify does not report what happens in
    // subfolders.
    const fs::path socket = *dir_ / "native";
    ::setenv("PULSE_SERVER", ("unix:" + socket.string()).c_str(), 1);

    // The socket appears once the sinks before it are loaded.
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // Watching begins before the server starts, so a socket created at once still leaves an event
    // to wake up on.
    ASSERT_GE(inotify_add_watch(watch, dir_->c_str(), IN_CREATE), 0);
    *server_ = Child::start({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                             "--realtime=no", "--high-priority=no", "-L", ROOM_MODULE, "-L", WIDE_MODULE, "-L",
                             "module-native-protocol-unix auth-anonymous=1 socket=" + socket.string()},
                            false);
    ASSERT_GT(server_->pid, 0) << "pulseaudio (scripts/debian-packages.txt) must be installed";
    bool up = false;
    // Other entries created in the folder wake the poll too, so each wake-up looks for the socket
    // again, up to 50 times. A wait of 10 s without an event fails the setup.
    for (int i = 0; i < 50 && !up; ++i) {
      if (fs::exists(socket)) break;
      pollfd p{watch, POLLIN, 0};
      ASSERT_GT(poll(&p, 1, 10000), 0) << "the sound server did not come up";
      // Reading takes the events off the queue; left there, they would make the next poll return
      // at once.
      char buf[4096];
      (void)!read(watch, buf, sizeof buf);
    }
    close(watch);
    // Bound and listening a moment apart: a few tries at most.
    for (int i = 0; i < 100 && !up; ++i) up = vantora::testing::run_process({"pactl", "info"}).exit_code == 0;
    ASSERT_TRUE(up) << "pactl cannot reach the test's server";
    run({"pactl", "set-default-sink", "wide"});
  }
  static void TearDownTestSuite() {
    // The player is stopped while its server still runs, and the folder goes last, when the server
    // has ended.
    stop_room_sound();
    server_->stop();
    fs::remove_all(*dir_);
    delete dir_;
  }

  void SetUp() override {
    register_room_sound_commands(registry_);
    app_ = framework::headless::start_test_app();
    ASSERT_TRUE(app_.error.empty()) << app_.error;
    hb_ = app_.backend;
    services_ = commands::Services{&app_.app->handle(), nullptr};
    commands::set_room_sound_sink(commands::room_sound_player_sink());
  }
  void TearDown() override {
    // Also covers a test that ended early on a failed assertion with the player still running; the
    // answer is not checked.
    call("room_sound_stop");
    commands::set_room_sound_sink({});
  }

  commands::Answer call(const std::string& name, const std::string& body = "{}") {
    return commands::testing::call_in_place(registry_, services_, name, body.c_str());
  }

  // Records Room's monitor while pushing `silent_blocks` blocks of silence
  // and then a 440 Hz tone, one 10 ms block for every 10 ms recorded, for
  // `total_ms`. Answers the recording from the first tone push on.
  std::vector<float> play_and_record(uint32_t silent_blocks, uint32_t total_ms) {
    Child rec = Child::start({"parec", "--raw", "--format=float32le", "--rate=48000", "--channels=2",
                              "--latency-msec=10", "-d", "room.monitor"},
                             true);
    EXPECT_GT(rec.pid, 0) << "parec (pulseaudio-utils) must be installed";
    std::vector<float> recorded;
    std::vector<char> pending;
    // Counted in floats, two per frame: 1800 ms gives 1800 * 48000 / 1000 * 2 = 172800.
    const size_t wanted = size_t{total_ms} * RATE / 1000 * 2;
    size_t pushed = 0;
    // 0 can stand for "tone not pushed yet", because the first push needs at least 960 recorded
    // floats.
    size_t tone_from = 0;
    auto sink = commands::room_sound_player_sink();
    char buf[BLOCK * 8];  // about one 10 ms chunk at a time
    while (recorded.size() < wanted) {
      const ssize_t n = read(rec.out, buf, sizeof buf);
      if (n <= 0) break;
      pending.insert(pending.end(), buf, buf + n);
      // A read may end in the middle of a float. With 10 bytes pending, 8 become two floats and 2
      // wait for the next read.
      const size_t whole = pending.size() / 4 * 4;
      const size_t before = recorded.size();
      recorded.resize(before + whole / 4);
      std::memcpy(recorded.data() + before, pending.data(), whole);
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(whole));
      // Block n goes out once n * 960 floats are recorded, so 2000 floats allow two pushes in
      // total. A long read is caught up with several pushes in a row.
      while ((pushed + 1) * BLOCK * 2 <= recorded.size()) {
        commands::AudioBlock block;
        block.rate = RATE;
        block.channels = 2;
        block.samples = BLOCK;
        // Planar layout: all left samples, then all right ones. The zeros from the resize are the
        // silence.
        block.data.resize(2 * BLOCK);
        if (pushed == silent_blocks) tone_from = recorded.size();
        if (pushed >= silent_blocks) {
          for (uint32_t i = 0; i < BLOCK; ++i) {
            // Time counts from the first tone block, so the sine starts at zero and runs on
            // without a jump between blocks.
            const double t = static_cast<double>((pushed - silent_blocks) * BLOCK + i) / RATE;
            const float v = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440 * t));
            block.data[i] = v;          // left
            block.data[BLOCK + i] = v;  // right
          }
        }
        sink(std::move(block));
        ++pushed;
      }
    }
    rec.stop();
    if (tone_from == 0 || tone_from > recorded.size()) return {};
    return {recorded.begin() + static_cast<std::ptrdiff_t>(tone_from), recorded.end()};
  }

  // Milliseconds of the recording before the tone is heard, as sox's
  // silence effect finds it (the first 0.5 ms above 2 %).
  double onset_ms(const std::vector<float>& samples, const std::string& name) {
    const fs::path raw = *dir_ / (name + ".raw");
    // The temporary stream is closed at the end of this statement, so sox finds the whole file.
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 4));
    const fs::path trimmed = *dir_ / (name + "-trimmed.raw");
    run({"sox", "-t", "raw", "-r", "48000", "-e", "floating-point", "-b", "32", "-c", "2", raw.string(), "-t", "raw",
         trimmed.string(), "silence", "1", "0.0005", "2%"});
    // 8 bytes are one stereo float frame. With 96000 frames sent and 91200 kept, 4800 were cut,
    // which is 100 ms. If no tone is found, the result is the length of the whole recording.
    const auto kept = fs::file_size(trimmed) / 8;
    return static_cast<double>(samples.size() / 2 - kept) * 1000 / RATE;
  }

  std::vector<DiagLine> room_sound_lines() {
    std::vector<DiagLine> out;
    for (const DiagLine& l : recent_diag_lines())
      if (l.tag == "room-sound") out.push_back(l);
    return out;
  }

  // The commands know a sink by its description: "Room" starts, while the sink_name "room" is
  // refused as not connected.
  static constexpr const char* ROOM_MODULE =
      "module-null-sink sink_name=room format=float32le rate=48000 channels=2 sink_properties=device.description=Room";
  static constexpr const char* WIDE_MODULE =
      "module-null-sink sink_name=wide format=s32le rate=48000 channels=2 sink_properties=device.description=Wide";
  static fs::path* dir_;
  static Child* server_;

  commands::Registry registry_;
  HeadlessBackend* hb_ = nullptr;
  framework::headless::TestApp app_;
  commands::Services services_;
};

fs::path* PulseRoom::dir_ = nullptr;
// Exists before the setup runs, so stop() in the teardown is harmless when the server was not
// started.
Child* PulseRoom::server_ = new Child();

TEST_F(PulseRoom, ListsTheSinksAndRefusesWhatItCannotPlay) {
  EXPECT_EQ(call("room_sound_devices"),
            (commands::Answer{true, R"([{"name":"Wide","isDefault":true,"builtIn":false},)"
                                    R"({"name":"Room","isDefault":false,"builtIn":false}])"}));
  EXPECT_EQ(call("room_sound_start", R"({"device":"Wide"})"),
            (commands::Answer{true, R"({"ok":false,"reason":"its sample format (I32) is not one this can play"})"}));
  // The null delay is accepted as an argument; the refusal is about the device name, which must
  // match in case.
  EXPECT_EQ(call("room_sound_start", R"({"device":"room","delayMs":null})"),
            (commands::Answer{true, R"({"ok":false,"reason":"the device is not connected"})"}));
  EXPECT_FALSE(room_sound().running());
}

TEST_F(PulseRoom, TheToneIsHeardLaterByTheDelay) {
  // A loaded machine can make the sound server run dry, which only ever adds
  // latency to that one run; the earliest onset of each delay over a few
  // rounds is the true one, while a wrong delay misses in every round.
  std::map<uint32_t, double> onset;
  for (int round = 0; round < 3; ++round) {
    for (uint32_t delay : {0u, 500u}) {
      ASSERT_EQ(call("room_sound_start", R"({"device":"Room","delayMs":)" + std::to_string(delay) + "}"),
                (commands::Answer{true, R"({"ok":true,"reason":null})"}));
      auto lines = room_sound_lines();
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back().msg, "playing on \"Room\" (2 channel(s), 48000 Hz, F32)");
      // 30 silent blocks take 300 ms, then the delay and 1500 ms more leave room for the tone:
      // 2300 ms in all for a delay of 500.
      auto recorded = play_and_record(30, 300 + delay + 1500);
      ASSERT_FALSE(recorded.empty());
      const double ms = onset_ms(recorded, "delay-" + std::to_string(delay));
      onset[delay] = onset.contains(delay) ? std::min(onset[delay], ms) : ms;
      call("room_sound_stop");
      EXPECT_FALSE(room_sound().running());
    }
    if (std::fabs(onset[500] - onset[0] - 500.0) <= 20.0) break;
  }
  EXPECT_GT(onset[0], 90.0) << "the 100 ms margin is kept even without a delay";
  // Latency common to both runs cancels out in the difference, leaving the delay itself.
  EXPECT_NEAR(onset[500] - onset[0], 500.0, 20.0) << onset[0] << " ms and " << onset[500] << " ms";
}

TEST_F(PulseRoom, UnloadingThePlayingSinkEndsThePlayerAndANewStartPlays) {
  ASSERT_EQ(call("room_sound_start", R"({"device":"Room"})"), (commands::Answer{true, R"({"ok":true,"reason":null})"}));
  std::string module;
  {
    // Each line holds tab-separated fields with the module's index first, which is what
    // unload-module takes. The space after "room" in the search ends the name there, so a longer
    // name would not match.
    std::istringstream modules(run({"pactl", "list", "short", "modules"}));
    for (std::string line; std::getline(modules, line);)
      if (line.find("sink_name=room ") != std::string::npos) module = line.substr(0, line.find('\t'));
  }
  ASSERT_FALSE(module.empty());
  run({"pactl", "unload-module", module});

  const std::string gone = "The requested device is no longer available. For example, it has been unplugged.";
  auto lost = [&] {
    for (const auto& e : hb_->emitted_log())
      if (e.message["event"] == "room-sound") return true;
    return false;
  };
  ASSERT_TRUE(hb_->pump_until(lost, std::chrono::seconds(10)));
  // Every room-sound event so far must be this exact one, so an additional event with another
  // state or reason fails too.
  for (const auto& e : hb_->emitted_log()) {
    if (e.message["event"] != "room-sound") continue;
    EXPECT_EQ(e.payload_text(), R"({"state":"lost","device":"Room","reason":")" + gone + "\"}");
  }
  EXPECT_FALSE(room_sound().running()) << "the slot is empty";
  auto lines = room_sound_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().level, "warn");
  EXPECT_EQ(lines.back().msg, "\"Room\" stopped: " + gone);

  // Same description as before, so the start below finds the new sink by the old name.
  run({"pactl", "load-module", "module-null-sink", "sink_name=room", "format=float32le", "rate=48000", "channels=2",
       "sink_properties=device.description=Room"});
  ASSERT_EQ(call("room_sound_start", R"({"device":"Room"})"), (commands::Answer{true, R"({"ok":true,"reason":null})"}));
  // No silence first, and 600 ms is well beyond the 100 ms margin. The tone's amplitude is 0.5, so
  // a peak above 0.4 shows it arrived; an empty recording leaves the peak at 0 and fails.
  auto recorded = play_and_record(0, 600);
  float peak = 0;
  for (float s : recorded) peak = std::max(peak, std::fabs(s));
  EXPECT_GT(peak, 0.4f) << "the tone reaches the new sink";
}

}  // namespace
}  // namespace vantora::room_sound
