// The audio and transcription commands through the command interface, on
// the scripted audio host.
#include <gtest/gtest.h>

#include <mutex>

#include "app/commands/dispatcher.h"
#include "app/commands/test_call.h"
#include "app/records/json.h"
#include "app/state/app_state.h"
#include "app/transcription/engine.h"
#include "app/transcription/services.h"
#include "platform/audio_input_fake.h"

namespace vantora::commands {
namespace {

// Gives each test its own state, a scripted audio host and a list of the events sent out. The
// dispatcher gets no app, so events are seen only through the emit port set here.
class AudioCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two devices share one name, so the list must number them. The second is made the default to
    // show that the default is not simply the first entry.
    host->plug(platform::FakeDeviceScript::named("mic-a", "Desk Microphone"));
    host->plug(platform::FakeDeviceScript::named("mic-b", "Desk Microphone"));
    host->set_default("mic-b");
    transcription::TranscriptionPorts p;
    p.audio_host = host;
    p.emit = [this](const std::string& event, const std::string& payload) {
      // A command can send events from a pool thread, so the list is written under the lock, and
      // the tests take the same lock to read it.
      std::lock_guard l(m);
      events.push_back(event + " " + payload);
    };
    p.keep_awake = [](bool) {};
    transcription::set_transcription_ports(state, std::move(p));
  }
  Answer call(const std::string& name, const char* body = "{}") {
    return testing::call_and_wait(dispatcher, name, body);
  }
  // The lock is held only until this function returns. Use the reference after call() has come
  // back, when its command has finished with the engine.
  transcription::TranscriptionEngine& engine() {
    return *state.sub_state<transcription::TranscriptionEngine>().lock_ignoring_poison();
  }

  state::AppState state;
  std::shared_ptr<platform::FakeAudioHost> host = platform::FakeAudioHost::make();
  std::mutex m;
  std::vector<std::string> events;
  WorkerPool pool{2};
  // Built last because it takes the state and the pool, and destroyed first for the same reason.
  Dispatcher dispatcher{Services{nullptr, &state}, pool};
};

TEST_F(AudioCommandsTest, DeviceListsAnswerTheirRecords) {
  // The second device gets " (2)" after its name, while both ids stay as the host gave them.
  EXPECT_EQ(call("audio_devices_list"),
            (Answer{true, R"j([{"index":0,"name":"Desk Microphone","isDefault":false,"id":"mic-a","monitor":false},)j"
                          R"j({"index":1,"name":"Desk Microphone (2)","isDefault":true,"id":"mic-b","monitor":false}])j"}));
  EXPECT_EQ(call("audio_input_channels"), (Answer{true, "[]"})) << "the fake devices list no configurations";
}

TEST_F(AudioCommandsTest, DeviceAndVolumeReachTheEngine) {
  EXPECT_EQ(call("audio_device_select", R"({"deviceIndex":-3})"), (Answer{true, "null"}));
  EXPECT_EQ(engine().device_index, -3) << "kept as given";
  EXPECT_FALSE(call("audio_device_select", R"({"deviceIndex":1.5})").ok);
  EXPECT_FALSE(call("audio_device_select", R"({"deviceIndex":null})").ok);
  // This number is 2 to the power of 63, one more than the largest signed 64-bit value.
  EXPECT_FALSE(call("audio_device_select", R"({"deviceIndex":9223372036854775808})").ok);
  EXPECT_EQ(engine().device_index, -3) << "refused before the body ran";
  EXPECT_EQ(call("audio_volume_change", R"({"volume":150})"), (Answer{true, "null"}));
  // 150 divided by 100 is 1.5, which a float holds exactly, so comparing for equality works here.
  EXPECT_EQ(engine().gain->get(), 1.5f);
}

TEST_F(AudioCommandsTest, ThePoisonedEngineLockIsTheAnswer) {
  try {
    // The exception unwinds past the guard while it holds the lock, and that poisons the lock. The
    // commands below must then answer with the error, where lock_ignoring_poison would carry on.
    auto g = state.sub_state<transcription::TranscriptionEngine>().lock();
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  for (const char* name : {"transcription_start", "transcription_stop"})
    EXPECT_EQ(call(name), (Answer{false, "\"transcription engine lock poisoned\""})) << name;
  EXPECT_EQ(call("audio_volume_change", R"({"volume":50})"),
            (Answer{false, "\"transcription engine lock poisoned\""}));
}

TEST_F(AudioCommandsTest, StopWithNothingRunningAnswersNullAndAnnouncesTheStop) {
  EXPECT_EQ(call("transcription_stop"), (Answer{true, "null"}));
  std::lock_guard l(m);
  // The stop is announced even with no run to end: first the status, then a null countdown that
  // clears any silence warning.
  EXPECT_EQ(events, (std::vector<std::string>{"transcription_status \"stopped\"",
                                              R"(transcription_silence {"secondsLeft":null})"}));
}

TEST_F(AudioCommandsTest, AStartWithoutTheCloudServiceSaysSo) {
  // The command itself succeeds. The page learns of the failed start only from the two events, so
  // it cannot rely on the answer.
  EXPECT_EQ(call("transcription_start"), (Answer{true, "null"}));
  std::lock_guard l(m);
  EXPECT_EQ(events, (std::vector<std::string>{
                        "transcription_status \"error\"",
                        R"(stt_status {"mode":"stopped","engine":"cloud","message":"Transcription through the cloud is not part of this version of Vantora"})"}));
}

TEST_F(AudioCommandsTest, PauseAndResumeSetTheRunsFlagsAndLeaveTheOperatorsRelatedSwitch) {
  // Two separate flags can pause the related feature. This one belongs to the operator and is set
  // first, so that the resume below has something it must leave alone.
  state.related_off_by_operator.store(true);
  EXPECT_EQ(call("transcription_pause"), (Answer{true, "null"}));
  EXPECT_TRUE(engine().paused->load());
  EXPECT_TRUE(state.related_paused_by_run.load());
  EXPECT_EQ(call("transcription_pause"), (Answer{true, "null"})) << "twice changes nothing";
  // A single resume undoes two pauses, so pausing is a flag and not a count.
  EXPECT_EQ(call("transcription_resume"), (Answer{true, "null"}));
  EXPECT_FALSE(engine().paused->load());
  EXPECT_FALSE(state.related_paused_by_run.load());
  EXPECT_TRUE(state.related_paused()) << "the operator's switch stays off";
}

TEST_F(AudioCommandsTest, ModeAndSourceTakeOnlyWordsTheProgramKnows) {
  // The word is accepted, yet the status expected at the end of this test still names the enhanced
  // mode and the cloud engine.
  EXPECT_EQ(call("stt_mode_change", R"({"mode":"offline"})"), (Answer{true, "null"}));
  EXPECT_EQ(call("stt_mode_change", R"({"mode":"file"})"),
            (Answer{false, R"("invalid input: unknown speech mode \"file\": expected one of \"enhanced\", \"offline\"")"}));
  EXPECT_EQ(call("audio_source_change", R"({"source":"microphone"})"), (Answer{true, "null"}));
  EXPECT_EQ(call("audio_source_change", R"({"source":"line-in"})"),
            (Answer{false, R"("invalid input: unknown audio source \"line-in\": expected one of \"microphone\"")"}));
  EXPECT_EQ(engine().audio_source, "microphone");
  std::lock_guard l(m);
  // Of the four calls only the first sends an event. The accepted source change sends none, and
  // neither do the two refused words.
  EXPECT_EQ(events, std::vector<std::string>{
                        R"(stt_status {"mode":"enhanced","engine":"cloud","message":"Cloud transcription","source":"manual"})"})
      << "one status, for the word that was taken";
}

TEST_F(AudioCommandsTest, WithoutADataFolderTheOnDeviceCommandsSaySo) {
  // The fixture sets no data folder. The folder query has its own message for that, while setting
  // the mode and testing again report a configuration error.
  EXPECT_EQ(call("local_stt_models_folder"), (Answer{false, "\"No folder to keep it in\""}));
  EXPECT_EQ(call("local_stt_set_mode", R"({"mode":"offline"})"),
            (Answer{false, "\"configuration error: app data dir not resolved\""}));
  EXPECT_EQ(call("local_stt_test_again"), (Answer{false, "\"configuration error: app data dir not resolved\""}));
  EXPECT_EQ(call("local_stt_download"),
            (Answer{false, "\"Transcription on this computer is not part of this version of Vantora\""}));
  // Succeeds with no run active, and sends the null countdown that is the only event of this test.
  EXPECT_EQ(call("transcription_keep_listening"), (Answer{true, "null"}));
  std::lock_guard l(m);
  EXPECT_EQ(events, std::vector<std::string>{R"(transcription_silence {"secondsLeft":null})"});
}

}  // namespace
}  // namespace vantora::commands
