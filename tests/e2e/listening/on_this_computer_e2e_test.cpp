// Listening on this computer out of the box, against a real sound server
// started by the test (PulseAudio with a private runtime folder): the
// microphone list shows the server's sources by their descriptions with its
// default first and the outputs' monitors apart; on a fresh data folder with
// no account a Start listens on this computer once the speed test has
// passed, and a sermon played into a null sink reaches live detection
// through that sink's monitor, chosen by its description. A run stopped by
// a signal in mid-sentence keeps the sentence. Then a listening run is
// killed (kill -9), and the next start-up refuses the crashed model with its
// reason until Try again, after which Start listens again.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/records/json.h"
#include "app/shell/test_process.h"
#include "tests/e2e/framework/child.h"
#include "tests/e2e/framework/sound_server.h"

namespace vantora::e2e {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using vantora::testing::run_process;

constexpr const char* SERMON =
    "Turn with me to John chapter three verse sixteen. For God so loved the world. "
    "Now open to Romans chapter eight verse twenty eight.";

class OnThisComputer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fs::path(fs::path(VANTORA_BINARY_DIR) / "test-scratch" / ("on-this-computer-" + std::to_string(getpid())));
    fs::remove_all(*dir_);
    // A pulpit microphone (silent) as the server's default, and the room's
    // output, whose monitor carries what the test plays into it.
    auto server = SoundServer::start(
        *dir_ / "sound", {"module-null-source source_name=pulpit description='Pulpit Microphone'",
                          "module-null-sink sink_name=room rate=48000 sink_properties=device.description=Room"});
    ASSERT_TRUE(server) << server.error();
    server_ = new SoundServer(std::move(*server));
    ASSERT_EQ(server_->run({"pactl", "set-default-source", "pulpit"}), 0);
    env_ = new std::map<std::string, std::string>(server_->env());
    // Nothing listens on a port found free a moment ago: no cloud here.
    (*env_)["VANTORA_API_URL"] = "http://127.0.0.1:" + std::to_string(free_loopback_port());
    (*env_)["HOME"] = dir_->string();

    // The sermon, spoken once for the suite.
    std::ofstream(*dir_ / "sermon.txt") << SERMON;
    auto spoken = run_process({"text2wave", (*dir_ / "sermon.txt").string(), "-o", (*dir_ / "voice.wav").string()});
    ASSERT_EQ(spoken.exit_code, 0) << "festival with festvox-us-slt-hts (scripts/debian-packages.txt) is needed";
    auto made = run_process({"sox", (*dir_ / "voice.wav").string(), "-r", "48000", "-c", "2", "-b", "16",
                             (*dir_ / "sermon.wav").string(), "pad", "1", "3"});
    ASSERT_EQ(made.exit_code, 0) << "sox (scripts/debian-packages.txt) is needed";
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
    delete env_;
    std::error_code ec;
    fs::remove_all(*dir_, ec);
    delete dir_;
  }

  void SetUp() override {
    data_ = *dir_ / ("data-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(data_);
    fs::create_directories(data_);
  }

  // vantora-invoke on the test's data folder with this script; its answers
  // and events arrive on output() as they come.
  Child invoke(const std::string& script) {
    const fs::path file = data_.parent_path() / (data_.filename().string() + ".script");
    std::ofstream(file) << script;
    auto c = Child::start({"sh", "-c", std::string("exec \"$0\" --app-data \"$1\" < \"$2\""), VANTORA_INVOKE,
                           data_.string(), file.string()},
                          *env_, true);
    EXPECT_TRUE(c) << c.error();
    return std::move(*c);
  }

  // The index of the device whose name is `name` in the list vantora-invoke
  // answered, or -1.
  static int index_of(const std::string& out, const std::string& name) {
    std::istringstream lines(out);
    for (std::string l; std::getline(lines, l);) {
      if (l.find("\"isDefault\"") == std::string::npos) continue;
      auto j = records::Json::parse(l, nullptr, false);
      if (j.is_discarded()) continue;
      const records::Json* list = nullptr;
      for (const char* key : {"value"})
        if (j.contains(key) && j[key].is_array()) list = &j[key];
      if (!list) continue;
      for (const auto& d : *list)
        if (d.value("name", "") == name) return d.value("index", -1);
    }
    return -1;
  }

  static fs::path* dir_;
  static std::map<std::string, std::string>* env_;
  static SoundServer* server_;
  fs::path data_;
};

fs::path* OnThisComputer::dir_ = nullptr;
std::map<std::string, std::string>* OnThisComputer::env_ = nullptr;
SoundServer* OnThisComputer::server_ = nullptr;

const char* const LISTENING_HERE = R"("message":"Listening: on this computer")";

TEST_F(OnThisComputer, TheSoundServersSourcesByDescriptionTheDefaultFirst) {
  Child c = invoke(R"({"cmd": "audio_devices_list"})" "\n");
  ASSERT_TRUE(c.wait(seconds(60)));
  const std::string& out = c.output();
  const auto pulpit = out.find(R"("name":"Pulpit Microphone","isDefault":true)");
  const auto monitor = out.find(R"("name":"Monitor of Room","isDefault":false)");
  ASSERT_NE(pulpit, std::string::npos) << out;
  ASSERT_NE(monitor, std::string::npos) << out;
  EXPECT_LT(pulpit, monitor) << "the default first, the monitors after the microphones";
  EXPECT_NE(out.find(R"("index":0,"name":"Pulpit Microphone")"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("id":"room.monitor","monitor":true)"), std::string::npos) << out;
  for (const char* plugin : {"JACK", "Open Sound System", "PulseAudio Sound Server"})
    EXPECT_EQ(out.find(plugin), std::string::npos) << plugin << " is no microphone: " << out;
}

// A fresh data folder, no account, the cloud closed: the speed test on the
// processor passes, and the Start listens here to the room's monitor.
TEST_F(OnThisComputer, AFreshInstallWithNoAccountListensHereAfterTheSpeedTest) {
  Child list = invoke(R"({"cmd": "audio_devices_list"})" "\n");
  ASSERT_TRUE(list.wait(seconds(60)));
  const int room = index_of(list.output(), "Monitor of Room");
  ASSERT_GE(room, 0) << list.output();

  Child c = invoke(std::string(R"({"cmd": "audio_device_select", "args": {"deviceIndex": )") +
                   std::to_string(room) + "}}\n" +
                   R"({"cmd": "local_stt_test_again", "timeout_ms": 300000})" "\n"
                   R"({"cmd": "transcription_start"})" "\n"
                   R"({"wait_ms": 60000})" "\n"
                   R"({"cmd": "transcription_stop"})" "\n"
                   R"({"wait_ms": 2500})" "\n");
  // On a busy computer the test may find the engine too slow; with no
  // account the Start listens here all the same, and no pass is recorded.
  ASSERT_TRUE(c.wait_for_line(R"("cmd":"local_stt_test_again","ok":true,"value":")", seconds(240))) << c.output();
  const bool passed = c.output().find(R"("cmd":"local_stt_test_again","ok":true,"value":"ready")") != std::string::npos;
  if (!passed) {
    ASSERT_NE(c.output().find(R"("cmd":"local_stt_test_again","ok":true,"value":"slow")"), std::string::npos)
        << c.output();
  }
  ASSERT_TRUE(c.wait_for_line(LISTENING_HERE, seconds(90))) << c.output();
  EXPECT_NE(c.output().find(R"("message":"No account: listening on this computer","source":"advice")"),
            std::string::npos)
      << c.output();
  // The room's output plays the sermon; its monitor is the microphone.
  ASSERT_EQ(server_->run({"paplay", "-d", "room", (*dir_ / "sermon.wav").string()}, seconds(120)), 0)
      << "paplay (pulseaudio-utils) must be installed";
  ASSERT_TRUE(c.wait_for_line(R"("book":"John","chapter":3,"verseStart":16)", seconds(60))) << c.output();
  ASSERT_TRUE(c.wait_for_line(R"("book":"Romans","chapter":8,"verseStart":28)", seconds(60))) << c.output();
  EXPECT_EQ(c.terminate(seconds(30)), 0) << "a stop signal ends the run the orderly way: " << c.output();
  EXPECT_EQ(c.output().find("Reconnecting"), std::string::npos) << c.output();
  // The on-device run kept the engine's own word times with its segments.
  std::vector<fs::path> dbs;
  for (const auto& e : fs::recursive_directory_iterator(data_))
    if (e.path().filename() == "transcriptions.db") dbs.push_back(e.path());
  ASSERT_EQ(dbs.size(), 1u) << "one transcript history is written; found " << dbs.size()
                            << (dbs.empty() ? std::string() : ", the first " + dbs.front().string());
  const fs::path db = dbs.front();
  auto words = run_process({"sqlite3", db.string(),
                            "SELECT count(*), min(start_ms) >= 0, sum(end_ms >= start_ms) = count(*), "
                            "(SELECT count(*) FROM segments) FROM segment_words"});
  ASSERT_EQ(words.exit_code, 0) << "sqlite3 (scripts/debian-packages.txt) is needed: " << words.out;
  EXPECT_NE(words.out.rfind("0|", 0), 0u) << "segment_words is empty: " << words.out << c.output();
  EXPECT_NE(words.out.find("|1|1"), std::string::npos) << words.out;

  std::ifstream saved(data_ / "settings.json");
  const auto settings = records::Json::parse(saved, nullptr, false);
  EXPECT_EQ(settings.value("mic_device_id", ""), "room.monitor") << settings.dump();
  if (passed) {
    EXPECT_FALSE(settings.value("local_stt_tested_engine", "").empty()) << "the pass is recorded: " << settings.dump();
  }
}

// Stopped from outside while the preacher is in mid-sentence (the program's
// end, a stop signal): the words heard so far become the run's last final
// and are in the session's history with their times.
TEST_F(OnThisComputer, AStopSignalInMidSentenceKeepsTheSentenceInTheHistory) {
  std::ofstream(data_ / "settings.json")
      << R"({"stt_provider": "local-parakeet", "local_stt_testing": true, "mic_device_index": 0})";
  // One long sentence with no pause in it, and no quiet after it: no final
  // is due before the clip ends.
  std::ofstream(data_ / "long.txt")
      << "Turn with me to John chapter three verse sixteen for God so loved the world that he gave his only "
         "begotten son that whosoever believeth in him should not perish but have everlasting life";
  ASSERT_EQ(run_process({"text2wave", (data_ / "long.txt").string(), "-o", (data_ / "long-voice.wav").string()}).exit_code, 0);
  ASSERT_EQ(run_process({"sox", (data_ / "long-voice.wav").string(), "-r", "48000", "-c", "1", "-b", "16",
                         (data_ / "long.wav").string(), "pad", "1", "0"})
                .exit_code,
            0);
  Child c = invoke(std::string(R"({"audio": ")") + (data_ / "long.wav").string() + R"(", "speed": 1})" "\n"
                   R"({"cmd": "transcription_start"})" "\n"
                   R"({"wait_ms": 120000})" "\n");
  ASSERT_TRUE(c.wait_for_line("chapter three", seconds(120))) << c.output();
  ASSERT_EQ(c.terminate(seconds(30)), 0) << c.output();
  std::vector<fs::path> dbs;
  for (const auto& e : fs::recursive_directory_iterator(data_))
    if (e.path().filename() == "transcriptions.db") dbs.push_back(e.path());
  ASSERT_EQ(dbs.size(), 1u) << c.output();
  auto kept = run_process({"sqlite3", dbs.front().string(),
                           "SELECT count(*) FROM segments WHERE text LIKE '%chapter%' AND "
                           "id IN (SELECT segment_id FROM segment_words)"});
  ASSERT_EQ(kept.exit_code, 0) << kept.out;
  EXPECT_NE(kept.out.rfind("0", 0), 0u) << "the words heard before the signal are in the history: " << c.output();
  auto ended = run_process({"sqlite3", dbs.front().string(), "SELECT count(*) FROM sessions WHERE ended_at IS NULL"});
  EXPECT_EQ(ended.out, "0\n") << "the session is ended";
}

// A run killed while it listens leaves its note; the next start-up blocks the
// model with its reason, Try again lifts it, and Start listens again.
TEST_F(OnThisComputer, AKilledRunIsRefusedAfterRestartUntilTryAgain) {
  {
    Child c = invoke(R"({"cmd": "local_stt_test_again", "timeout_ms": 300000})" "\n"
                     R"({"cmd": "transcription_start"})" "\n"
                     R"({"wait_ms": 120000})" "\n");
    ASSERT_TRUE(c.wait_for_line(LISTENING_HERE, seconds(180))) << c.output();
    c.signal(SIGKILL);
    ASSERT_TRUE(c.wait(seconds(30)));
  }
  ASSERT_TRUE(fs::exists(data_ / "models" / ".loading")) << "the killed run's note is left";

  {
    Child c = invoke(R"({"cmd": "local_stt_status"})" "\n"
                     R"({"cmd": "transcription_start"})" "\n"
                     R"({"wait_ms": 3000})" "\n");
    ASSERT_TRUE(c.wait_for_line("closed Vantora the last time it started", seconds(90))) << c.output();
    ASSERT_TRUE(c.wait(seconds(60)));
    const std::string& out = c.output();
    EXPECT_NE(out.find(R"("crashedWhile":"as it started to listen")"), std::string::npos) << out;
    EXPECT_NE(out.find(R"("mode":"stopped","engine":"local","message":"Transcribing on this computer closed Vantora)"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("Reconnecting"), std::string::npos) << out;
    EXPECT_EQ(out.find(LISTENING_HERE), std::string::npos) << out;
  }

  {
    Child c = invoke(R"({"cmd": "local_stt_try_again"})" "\n"
                     R"({"cmd": "local_stt_status"})" "\n"
                     R"({"cmd": "transcription_start"})" "\n"
                     R"({"wait_ms": 120000})" "\n");
    ASSERT_TRUE(c.wait_for_line(R"("crashedWhile":null)", seconds(60))) << c.output();
    ASSERT_TRUE(c.wait_for_line(LISTENING_HERE, seconds(180))) << c.output();
    c.signal(SIGTERM);
    (void)c.wait(seconds(30));
  }
}

// A verse put up from interim words belongs to the session's record even
// when no final repeats it (the session ends first).
TEST_F(OnThisComputer, AVerseShownFromInterimWordsIsKeptInTheSessionsHistory) {
  Child c = invoke(R"({"session": "start"})" "\n"
                   R"({"transcript": {"text": "turn with me to john chapter three verse sixteen for god so loved", "isFinal": false}})" "\n"
                   R"({"session": "end"})" "\n"
                   R"({"cmd": "transcription_get_sessions"})" "\n");
  ASSERT_TRUE(c.wait(seconds(90)));
  const std::string& out = c.output();
  ASSERT_NE(out.find(R"("book":"John","chapter":3,"verseStart":16)"), std::string::npos) << "shown: " << out;
  EXPECT_NE(out.find(R"("scripture_count":1)"), std::string::npos) << out;
}

}  // namespace
}  // namespace vantora::e2e
