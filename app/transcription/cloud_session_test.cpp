/*
 * Runs whole cloud sessions against a scripted WebSocket server on a real socket, while back-offs
 * and idle turns move a virtual clock, so that long outages pass quickly. The fixture wires clock,
 * waits, events, credentials and provider hosts into the state's ports; inputs() then makes a new
 * audio pipe, and run() blocks until the session's thread has ended. A test therefore acts on a
 * running session from elsewhere: the server's script, the back-off hook, the idle hook or a
 * helper thread. What the session did is read back afterwards from events, opened log lines,
 * published items, credential requests and received frames.
 */
#include "app/transcription/cloud_session.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/net/ws_fake_server.h"
#include "app/transcription/test_fixture.h"

namespace vantora::transcription {
namespace {

using net::testing::FakePeer;
using net::testing::FakeWsServer;
using net::testing::PeerFrame;
using net::testing::TestCa;

// Made once at first use and shared by the tests; the server gets its certificates from it and the
// client is given its PEM, so the TLS handshake between them succeeds.
const TestCa& ca() {
  static const TestCa c = TestCa::make();
  return c;
}

// Every sealed line of the session's targets, opened, with the virtual time
// it was written at.
class SessionLog {
 public:
  // The sink keeps a bare `this` and is called from the session's thread as well, hence the mutex
  // around the lines and the removal of the sink in the destructor.
  explicit SessionLog(std::shared_ptr<base::ManualClock> clock) : clock_(std::move(clock)) {
    set_diag_event_sink([this](const DiagLine& l) {
      std::lock_guard g(m_);
      // Stored as tag, level and opened message joined by spaces, so a search by part can match
      // any of the three.
      lines_.push_back({clock_->monotonic_ms(), l.tag + " " + l.level + " " + opener_.open(l.msg)});
    });
  }
  ~SessionLog() { set_diag_event_sink({}); }
  std::vector<std::string> containing(const std::string& part) {
    std::lock_guard g(m_);
    std::vector<std::string> out;
    for (const auto& [t, l] : lines_)
      if (l.find(part) != std::string::npos) out.push_back(l);
    return out;
  }
  // Gives the time of the first matching line only; nullopt means that no line matched.
  std::optional<int64_t> time_of(const std::string& part) {
    std::lock_guard g(m_);
    for (const auto& [t, l] : lines_)
      if (l.find(part) != std::string::npos) return t;
    return std::nullopt;
  }
  std::vector<std::string> all() {
    std::lock_guard g(m_);
    std::vector<std::string> out;
    for (const auto& [t, l] : lines_) out.push_back(l);
    return out;
  }

 private:
  testing::SealOpener opener_;
  std::shared_ptr<base::ManualClock> clock_;
  std::mutex m_;
  std::vector<std::pair<int64_t, std::string>> lines_;
};

// The cloud service: every renewal answers the next credential of the
// list (the last one again when it runs out) and records its flags.
class ScriptedCloud final : public CloudAccess {
 public:
  std::vector<std::expected<SttCredential, CredentialFailure>> answers;
  bool reachable = true;
  std::vector<std::pair<bool, bool>> requests;  // {renew, avoid}
  bool probe_backend(uint32_t) override { return reachable; }
  std::expected<SttCredential, CredentialFailure> fetch_stt_credential(bool renew, bool avoid) override {
    std::lock_guard l(m_);
    requests.emplace_back(renew, avoid);
    // The request was recorded just above, so its index is size - 1: with one answer, three
    // requests read 0, 0 and 0. An empty list makes answers.size() - 1 wrap to the largest value,
    // and at(0) then throws, so a test that expects a renewal has to fill the list first.
    const size_t i = std::min(requests.size() - 1, answers.size() - 1);
    return answers.at(i);
  }

 private:
  std::mutex m_;
};

// Back-off steps move the virtual clock; the test can push audio at each.
class StepWaits final : public Waits {
 public:
  explicit StepWaits(std::shared_ptr<base::ManualClock> clock) : clock_(std::move(clock)) {}
  std::function<void()> each;
  // Returns without really waiting and ignores the stop signal. The clock moves before the hook
  // runs, so audio pushed by the hook belongs to the time after the step. A back-off of 500 ms in
  // steps of 100 ms counts as 5.
  void wait_ms(int64_t ms, StopSignal*) override {
    steps_.fetch_add(1);
    clock_->advance_ms(ms);
    if (each) each();
  }
  int steps() const { return steps_.load(); }

 private:
  std::shared_ptr<base::ManualClock> clock_;
  std::atomic<int> steps_{0};
};

SttCredential dg(std::string token = "dg-token") { return {SttCredential::Provider::Deepgram, std::move(token), false}; }
SttCredential aai(std::string token = "aai-token") { return {SttCredential::Provider::AssemblyAI, std::move(token), false}; }

// The text is pasted into the JSON unescaped, so it must hold no quotes or backslashes; the same
// goes for the AssemblyAI frame below.
std::string final_frame(const std::string& text) {
  return R"({"is_final":true,"channel":{"alternatives":[{"transcript":")" + text +
         R"(","words":[{"word":"x","start":0.0,"end":0.1}]}]}})";
}
std::string aai_final(uint64_t order, const std::string& text) {
  return R"({"type":"Turn","turn_order":)" + std::to_string(order) + R"(,"transcript":")" + text +
         R"(","end_of_turn":true,"turn_is_formatted":true,"words":[]})";
}

class CloudSession : public testing::TranscriptionBench {
 protected:
  // Can be called again within one test: the ports are then set anew, because they carry the host
  // of the server just made. Call it before run(), which takes its ports from the state.
  void start_server(FakeWsServer::Script script) {
    server_ = std::make_unique<FakeWsServer>(ca(), std::move(script));
    TranscriptionPorts p;
    p.clock = clock_;
    p.waits = waits_;
    p.emit = [log = log_](const std::string& n, const std::string& payload) { log->add(n, payload); };
    p.cloud = cloud_;
    // Called on the session's side while the test may look at the list, so both take `m_`.
    p.publish = [this](PublishedItem i) {
      std::lock_guard l(m_);
      published_.push_back(std::move(i));
    };
    p.ws_client = net::beast_ws_client(net::WsTlsOptions{ca().ca_pem});
    // Both providers lead to the same server. A switch from AssemblyAI to Deepgram thus shows up
    // as the next connection index of the same script.
    p.provider_hosts = ProviderHosts{server_->host(), server_->host()};
    // Nothing ready: give the socket a moment of real time, then move the
    // virtual clock by what the session meant to wait.
    p.stream_idle = [this](net::WsConnection& c, int64_t ms) {
      // The real wait lets the server's threads get their bytes across; without it the virtual
      // clock could race through a timeout before an answer had a chance to arrive. The hook comes
      // last and sees the time already moved.
      c.wait_event(1);
      clock_->advance_ms(ms);
      if (on_idle_) on_idle_();
    };
    set_transcription_ports(state_, std::move(p));
  }

  void TearDown() override {
    // Goes before the base class's teardown, since scripts running on the server use fixture
    // members such as `running_` and `clock_`.
    if (server_) server_->stop();
    TranscriptionBench::TearDown();
  }

  // Replaces `sender_`, so audio meant for this session must be sent after this call; sent
  // earlier, it would go to the previous pipe or, with no sender yet, nowhere.
  CloudSessionInputs inputs(SttCredential credential, uint32_t rate = 16000) {
    auto pipe = make_audio_pipe();
    sender_ = pipe.sender;
    CloudSessionInputs in;
    in.state = &state_;
    in.credential = std::move(credential);
    in.audio = std::move(pipe.receiver);
    in.paused = paused_;
    in.running = running_;
    in.input_rate = rate;
    // Lets the first connection use the credential passed in. The tests that count renewals rely
    // on this: four connections make three requests.
    in.fresh_credential = true;
    return in;
  }
  // Runs the session to its end on a thread of its own.
  CloudSessionResult run(CloudSessionInputs in) {
    CloudSessionResult r;
    // The result is written on the thread and read only after the join, so it needs no lock.
    std::thread t([&] { r = run_cloud_session(std::move(in)); });
    t.join();
    return r;
  }
  std::vector<std::string> statuses() {
    std::vector<std::string> out;
    for (const auto& e : log_->all())
      if (e.name == "stt_status" || e.name == "transcription_status") out.push_back(e.payload);
    return out;
  }
  std::vector<std::string> status_messages() {
    std::vector<std::string> out;
    for (const auto& e : log_->named("stt_status")) out.push_back(records::Json::parse(e.payload)["message"]);
    return out;
  }
  // Letting go of the sender closes the audio channel, which ends the session in an orderly way.
  // Later send_audio calls find no sender and do nothing.
  void end_audio() {
    std::lock_guard l(m_);
    sender_.reset();
  }
  void send_audio(AudioChunk c) {
    std::lock_guard l(m_);
    if (sender_) sender_->send(std::move(c));
  }

  std::unique_ptr<FakeWsServer> server_;
  // Shares the bench's clock, so back-offs and idle turns add up on one time line.
  std::shared_ptr<StepWaits> waits_ = std::make_shared<StepWaits>(clock_);
  std::shared_ptr<ScriptedCloud> cloud_ = std::make_shared<ScriptedCloud>();
  std::shared_ptr<std::atomic<bool>> paused_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<AudioSender> sender_;
  // Guards `sender_` and `published_`, which the test, its helper threads and the session's hooks
  // reach from different threads.
  std::mutex m_;
  std::vector<PublishedItem> published_;
  std::function<void()> on_idle_;  // on the session's thread, when nothing was ready
};

// A connection that opens, takes `frames` frames and goes without a word.
void accept_then_drop(FakePeer& p, int frames) {
  if (!p.read_request() || !p.accept()) return;
  // With `frames` = 1 no audio is needed: the KeepAlive sent right after the handshake is enough
  // to get to the drop.
  for (int i = 0; i < frames && p.read(); ++i) {
  }
  p.drop();
}

// A connection that opened starts the attempt count again. Were it to go on climbing, the three
// waits would be 500, 1000 and 2000 ms, which is 35 steps instead of 15.
TEST_F(CloudSession, DeepgramDropsReconnectAfterTheFirstBackOffEachTime) {
  SessionLog log(clock_);
  start_server([&](FakePeer& p, int index) {
    if (index < 3) return accept_then_drop(p, 1);
    if (!p.read_request() || !p.accept()) return;
    p.send_text(final_frame("In the beginning"));
    while (p.read()) {
    }
  });
  // run() blocks the test's own thread, so the audio has to be ended from here, and only once the
  // fourth connection's result has come through.
  std::thread ender([&] {
    log_->wait_for("transcript_update", 1);
    end_audio();
  });
  cloud_->answers = {dg("renewed")};
  run(inputs(dg()));
  ender.join();
  EXPECT_EQ(status_messages(), (std::vector<std::string>{"Listening", "Reconnecting… (attempt 1)", "Listening",
                                                         "Reconnecting… (attempt 1)", "Listening",
                                                         "Reconnecting… (attempt 1)", "Listening"}));
  EXPECT_EQ(log.containing("Cloud STT dropped; reconnecting (attempt 1)").size(), 3u);
  EXPECT_EQ(waits_->steps(), 15);  // three back-offs of 500 ms
  EXPECT_EQ(cloud_->requests.size(), 3u);  // each reconnect renews first
  EXPECT_EQ(log_->named("transcription_status").back().payload, "\"stopped\"");
  EXPECT_EQ(server_->connections(), 4);
}

TEST_F(CloudSession, RefusedHandshakesBackOffInTheirSeriesAndLogTheFirstSix) {
  SessionLog log(clock_);
  start_server([&](FakePeer& p, int index) {
    // The ninth connection clears the flag while its handshake is still under way. Eight back-offs
    // have passed by then, and the failure of this attempt leads to the final error instead of a
    // ninth wait.
    if (index == 8) running_->store(false);
    p.drop();  // before TLS: a network error, no status
  });
  cloud_->answers = {dg()};
  run(inputs(dg()));
  std::vector<std::string> expected;
  for (int n = 1; n <= 6; ++n) expected.push_back("Reconnecting… (attempt " + std::to_string(n) + ")");
  expected.push_back("No connection. Transcription carries on by itself when it is back.");
  expected.push_back("No connection. Transcription carries on by itself when it is back.");
  expected.push_back("Couldn't reach the transcription service. Check your internet");
  EXPECT_EQ(status_messages(), expected);
  // 500, 1000, 2000, 4000, 5000, 5000, 5000, 5000 ms in steps of 100 ms
  EXPECT_EQ(waits_->steps(), 275);
  // Nine handshakes fail, yet only six are logged, so a long outage does not fill the log; the
  // status text changes after the sixth attempt too.
  EXPECT_EQ(log.containing("Cloud STT connect failed (Deepgram)").size(), 6u);
  EXPECT_EQ(log_->named("transcription_status").back().payload, "\"error\"");
}

// The same 401 has two outcomes. Without a fallback the session ends at once and clears the run's
// flag; with one it tries again first, then returns the audio and leaves the flag set, because the
// run goes on.
TEST_F(CloudSession, AnExpiredSessionStopsWithoutAFallbackAndHandsOverWithOne) {
  start_server([&](FakePeer& p, int) {
    if (p.read_request()) p.refuse(401);
  });
  cloud_->answers = {dg("renewed")};
  run(inputs(dg()));
  EXPECT_EQ(status_messages(), std::vector<std::string>{"Transcription session expired. Sign in and try again"});
  EXPECT_FALSE(running_->load());

  // With an on-device engine that has proven itself and audio waiting, the
  // 401 is retried; the cloud service does not answer, so the run goes to
  // this computer with its audio.
  log_->clear();
  // The first half ended with the flag cleared, and a session started with it that way would count
  // as stopped.
  running_->store(true);
  speech_flags(state_).local_engine_proven.store(true);
  cloud_->reachable = false;
  auto in = inputs(dg());
  in.fallback = LocalParams{"/models/speech-en-1.bin", 1};
  in.audio_since = clock_->monotonic_ms();
  // 1600 samples are 100 ms at 16000 Hz. The value 7 marks the block, so that the check below can
  // tell it came through the hand-over untouched.
  send_audio(AudioChunk(1600, 7));
  auto r = run(std::move(in));
  // An assertion that ends the test here, since the lines below read through the hand-over.
  ASSERT_TRUE(r.hand_over);
  ASSERT_TRUE(r.audio);
  ASSERT_EQ(r.hand_over->audio.size(), 1u);
  EXPECT_EQ(r.hand_over->audio[0][0], 7);
  EXPECT_EQ(status_messages(), std::vector<std::string>{"Reconnecting… (attempt 1)"});
  EXPECT_TRUE(running_->load());
}

TEST_F(CloudSession, AssemblyAiFailureSwitchesToDeepgramAndRenewalsAvoidIt) {
  SessionLog log(clock_);
  std::string auth, target;
  start_server([&](FakePeer& p, int index) {
    if (!p.read_request()) return;
    if (index == 0) return p.refuse(503);
    auth = p.header("Authorization");
    target = p.target();
    p.accept();
    // In Deepgram's format on purpose: the helper thread waits for this result, so the test only
    // finishes if the session reads the second connection as Deepgram.
    p.send_text(final_frame("For God so loved"));
    while (p.read()) {
    }
  });
  std::thread ender([&] {
    log_->wait_for("transcript_update", 1);
    end_audio();
  });
  cloud_->answers = {dg("dg-renewed")};
  run(inputs(aai("aai-secret")));
  ender.join();
  ASSERT_EQ(cloud_->requests.size(), 1u);
  // In the order {renew, avoid}: a new credential is asked for, and AssemblyAI is to be left out.
  EXPECT_EQ(cloud_->requests[0], std::make_pair(true, true));
  EXPECT_EQ(log.containing("AssemblyAI unavailable (the server answered HTTP 503); continuing this session with Deepgram").size(), 1u);
  EXPECT_EQ(waits_->steps(), 0);  // no back-off before Deepgram
  EXPECT_EQ(auth, "Bearer dg-renewed");
  EXPECT_TRUE(target.starts_with("/v1/listen?model=nova-3&encoding=linear16&sample_rate=16000"));
  // Checks the opened lines, where a token would be readable, including the line that reports the
  // switch.
  for (const auto& l : log.all()) EXPECT_EQ(l.find("aai-secret"), std::string::npos) << l;
  EXPECT_EQ(status_messages(), std::vector<std::string>{"Listening"});
}

TEST_F(CloudSession, Close1008EndsAssemblyAiAndThenTheSession) {
  SessionLog log(clock_);
  start_server([&](FakePeer& p, int index) {
    if (!p.read_request() || !p.accept()) return;
    p.send_text(aai_final(1, "Turn one."));
    p.read();
    // The two reasons differ so that the log shows which close led to what: "policy" to the
    // switch, "policy again" to the end of the session.
    p.close(1008, index == 0 ? "policy" : "policy again");
  });
  // The service hands out AssemblyAI again although asked to avoid it.
  cloud_->answers = {aai("second")};
  run(inputs(aai("first")));
  EXPECT_EQ(log.containing("AssemblyAI unavailable (AssemblyAI: policy (1008)); continuing this session with Deepgram").size(), 1u);
  EXPECT_EQ(log.containing("Cloud STT stopped: AssemblyAI: policy again (1008)").size(), 1u);
  EXPECT_EQ(status_messages(), (std::vector<std::string>{"Listening", "Listening",
                                                         "The transcription service ended the session. Start again in a moment"}));
  EXPECT_FALSE(running_->load());
  // The second 1008 ends the session without another renewal, even though the credential in use
  // was AssemblyAI's again.
  ASSERT_EQ(cloud_->requests.size(), 1u);
  EXPECT_TRUE(cloud_->requests[0].second);
}

TEST_F(CloudSession, AProviderThatStopsAnsweringPingsIsDroppedWithinTheWindow) {
  SessionLog log(clock_);
  start_server([&](FakePeer& p, int index) {
    // The dropped session connects again; clearing the flag here keeps it from doing so for ever.
    if (index > 0) {
      running_->store(false);
      return p.drop();
    }
    if (!p.read_request() || !p.accept()) return;
    // Keeps the connection healthy until a ping has been counted, as the test needs the session to
    // note that pings are answered before the silence begins.
    while (p.pings() == 0 && p.read()) {
    }
    p.stall();
  });
  cloud_->answers = {dg()};
  run(inputs(dg()));
  const auto answered = log.time_of("Deepgram answers pings");
  const auto dropped = log.time_of("The transcription service has stopped answering");
  ASSERT_TRUE(answered);
  ASSERT_TRUE(dropped);
  EXPECT_GE(*dropped - *answered, 15'000);
  // The lower bound is SILENT_PROVIDER_MS; the upper one adds a TICK_MS of 5000 and 100 ms of
  // slack. Both are virtual time.
  EXPECT_LE(*dropped - *answered, 20'100);
}

// `block` is in samples, 10 ms at each input rate; the frame limits are in bytes of 16-bit audio.
struct FramingCase {
  uint32_t input_rate;
  size_t block;
  size_t frame_min, frame_max;
};

TEST_F(CloudSession, AudioGoesOutInFramesOfAbout100msAtTheSessionRateAndNotWhilePaused) {
  // 100 ms at 16000 Hz are 1600 samples, or 3200 bytes; 8000 Hz stays at its own rate and gives
  // 1600. Input at 48000 Hz goes out at 16000, where a block of 480 samples becomes about 160, or
  // 320 bytes. A frame may overshoot by less than one block, hence 3200 + 319 = 3519.
  const FramingCase cases[] = {{16000, 160, 3200, 3200}, {8000, 80, 1600, 1600}, {48000, 480, 3200, 3519}};
  for (const FramingCase& c : cases) {
    log_->clear();
    std::mutex fm;
    std::vector<PeerFrame> frames;
    std::vector<int64_t> keepalive_at;
    start_server([&](FakePeer& p, int) {
      if (!p.read_request() || !p.accept()) return;
      while (auto f = p.read()) {
        std::lock_guard l(fm);
        if (f->text && f->data == R"({"type":"KeepAlive"})") keepalive_at.push_back(clock_->monotonic_ms());
        frames.push_back(*f);
      }
    });
    running_->store(true);
    auto in = inputs(dg(), c.input_rate);
    const int64_t started = clock_->monotonic_ms();
    // One block per idle turn: 30 streamed, 30 while paused, then about
    // eleven seconds of nothing before the audio ends.
    int turn = 0;
    // Holds the event count at the pause first, and from turn 61 on the number of events added
    // since.
    size_t levels_while_paused = 0;
    on_idle_ = [&] {
      ++turn;
      if (turn <= 30) send_audio(AudioChunk(c.block, static_cast<int16_t>(turn)));
      if (turn == 31) {
        paused_->store(true);
        levels_while_paused = log_->named("audio_level").size();
      }
      if (turn > 30 && turn <= 60) send_audio(AudioChunk(c.block, 5000));
      if (turn == 61) {
        levels_while_paused = log_->named("audio_level").size() - levels_while_paused;
        paused_->store(false);
      }
      // The quiet stretch has to last beyond ten seconds, because the third KeepAlive is due about
      // 10000 ms after the first.
      if (turn == 1200) end_audio();
    };
    run(std::move(in));
    // The hook refers to locals of this round, which are gone in the next one.
    on_idle_ = nullptr;
    // Stopped before the frames are judged, so that the script has finished adding to them.
    server_->stop();
    std::lock_guard l(fm);
    size_t binary = 0;
    for (const auto& f : frames)
      if (!f.text) {
        EXPECT_GE(f.data.size(), c.frame_min) << c.input_rate;
        EXPECT_LE(f.data.size(), c.frame_max) << c.input_rate;
        ++binary;
      }
    EXPECT_GE(binary, 2u) << c.input_rate;  // 300 ms streamed; nothing of the paused blocks
    // Had the paused blocks been streamed as well, 600 ms of audio would have made about six
    // frames.
    EXPECT_LE(binary, 3u) << c.input_rate;
    // The level display stays alive during a pause, although the audio itself is not sent.
    EXPECT_GE(levels_while_paused, 5u) << c.input_rate;
    ASSERT_GE(keepalive_at.size(), 3u);
    EXPECT_LE(keepalive_at[0] - started, 100);  // right after the handshake (read late by the server)
    EXPECT_GE(keepalive_at[1] - keepalive_at[0], 4900);
    EXPECT_LE(keepalive_at[1] - keepalive_at[0], 5100);
    EXPECT_EQ(frames.back().data, R"({"type":"CloseStream"})");
  }
}

TEST_F(CloudSession, AFourSecondOutageIsReplayedInFullOnTheNextConnection) {
  SessionLog log(clock_);
  std::string replayed;
  // The idle hook runs on the session's thread and must not touch the string the server's thread
  // is filling, so it reads this count instead.
  std::atomic<size_t> replayed_bytes{0};
  start_server([&](FakePeer& p, int index) {
    if (index == 0) return accept_then_drop(p, 1);
    if (!p.read_request()) return;
    // A 503 from Deepgram is retried with growing back-offs, unlike AssemblyAI's, which brings the
    // switch. The drop and two refusals give waits of 500, 1000 and 2000 ms.
    if (index < 3) return p.refuse(503);
    p.accept();
    while (auto f = p.read())
      if (!f->text) {
        replayed += f->data;
        replayed_bytes.store(replayed.size());
      }
  });
  // The capture goes on while the connection is down: 100 ms of audio per
  // 100 ms of back-off, each block marked with its number.
  int16_t n = 0;
  waits_->each = [&] { send_audio(AudioChunk(1600, n++)); };
  cloud_->answers = {dg()};
  on_idle_ = [&] {
    // Ends the audio only after all 35 blocks, 112000 bytes, have reached the server; ending it
    // sooner could cut the replay short.
    if (n >= 35 && replayed_bytes.load() >= 35u * 3200) end_audio();
  };
  run(inputs(dg()));
  server_->stop();
  ASSERT_EQ(n, 35);  // 500 + 1000 + 2000 ms of back-off
  ASSERT_EQ(replayed.size(), 35u * 3200);
  // Block i starts at byte i * 3200, and its first byte is the low byte of a sample of value i:
  // block 34 starts at 108800 with 34. A lost, doubled or reordered block would shift the marks.
  for (int16_t i = 0; i < 35; ++i) EXPECT_EQ(replayed[static_cast<size_t>(i) * 3200], static_cast<char>(i)) << i;
  EXPECT_TRUE(log.containing("reconnected:").empty());
}

// A Stop while the provider still works on the last words: the closing
// message goes out first, the provider's answer to it is read and
// published with the stopped run's generation, and only then does the
// connection close.
TEST_F(CloudSession, AnOrderlyStopReadsTheProvidersLastFinalBeforeClosing) {
  struct Case {
    SttCredential credential;
    std::string closing;
    std::vector<std::string> answer;  // sent once the closing message came
  };
  const Case cases[] = {
      {dg(), R"({"type":"CloseStream"})", {final_frame("and the last words.")}},
      {aai(), R"({"type":"Terminate"})", {aai_final(3, "and the last words."), R"({"type":"Termination"})"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    std::mutex gm;
    start_server([&](FakePeer& p, int) {
      if (!p.read_request() || !p.accept()) return;
      while (auto f = p.read()) {
        std::lock_guard l(gm);
        got.push_back(f->text ? f->data : "binary");
        if (f->text && f->data == c.closing) {
          for (const auto& a : c.answer) p.send_text(a);
          p.close(1000, "");
          return;
        }
      }
    });
    {
      std::lock_guard l(m_);
      // Items of the previous case would otherwise break the check for exactly one.
      published_.clear();
    }
    running_->store(true);
    std::atomic<uint64_t> generation{5};
    auto in = inputs(c.credential);
    in.session_generation = &generation;
    in.generation = 5;
    int turn = 0;
    on_idle_ = [&] {
      // Three blocks of 100 ms make three frames, and the turns up to the sixth give them time to
      // go out before the Stop.
      if (++turn <= 3) send_audio(AudioChunk(1600, 100));
      if (turn == 6) {
        // What the Stop does: the run's flag, then the counter.
        running_->store(false);
        generation.store(6);
      }
    };
    run(std::move(in));
    on_idle_ = nullptr;
    server_->stop();
    std::lock_guard l(m_);
    ASSERT_EQ(published_.size(), 1u) << c.closing;
    EXPECT_EQ(published_[0].text, "and the last words.");
    EXPECT_TRUE(published_[0].is_final);
    // The counter already stands at 6 when the last result arrives, so the item must carry the
    // generation given at the start and not the counter's current value.
    EXPECT_EQ(published_[0].generation, 5u) << "the stopped run's, never the next one's";
    std::lock_guard g(gm);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), c.closing);
    // The server reads nothing after the closing message, so a count of three also shows that the
    // audio went out ahead of it.
    EXPECT_EQ(std::count(got.begin(), got.end(), "binary"), 3) << "the audio before the Stop, all of it";
  }
}

}  // namespace
}  // namespace vantora::transcription
