#pragma once
// The transcription tests' bench: an AppState over a data folder of its own,
// the scripted audio host, a manual clock, and ports that record every event,
// history call, keep-awake change and started run. The cloud answers when the
// test lets it, so a Start can be caught while its credential is on the way.
#include <gtest/gtest.h>

#include <atomic>
#include <openssl/evp.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/base/clock.h"
#include "app/shell/log.h"
#include "app/shell/seal.h"
#include "app/state/app_state.h"
#include "app/transcription/engine.h"
#include "app/transcription/services.h"
#include "platform/audio_input_fake.h"

namespace vantora::transcription::testing {

namespace fs = std::filesystem;

struct Event {
  std::string name;
  std::string payload;
  bool operator==(const Event&) const = default;
};
inline void PrintTo(const Event& e, std::ostream* os) { *os << e.name << " " << e.payload; }

class EventLog {
 public:
  void add(const std::string& name, const std::string& payload) {
    std::lock_guard l(m_);
    events_.push_back({name, payload});
    cv_.notify_all();
  }
  std::vector<Event> all() const {
    std::lock_guard l(m_);
    return events_;
  }
  std::vector<Event> named(const std::string& name) const {
    std::lock_guard l(m_);
    std::vector<Event> out;
    for (const auto& e : events_)
      if (e.name == name) out.push_back(e);
    return out;
  }
  // Waits (real time, bounded) until `n` events of that name were seen.
  bool wait_for(const std::string& name, size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, limit, [&] {
      size_t k = 0;
      for (const auto& e : events_) k += e.name == name;
      return k >= n;
    });
  }
  void clear() {
    std::lock_guard l(m_);
    events_.clear();
  }

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::vector<Event> events_;
};

// The cloud service: probes answer `reachable`; credential request n (from
// 1) waits until the test gives answer n (or answers at once when
// `answer_now` is set).
class FakeCloud final : public CloudAccess {
 public:
  bool reachable = true;
  bool account = true;
  std::optional<std::expected<SttCredential, CredentialFailure>> answer_now;

  bool signed_in() override { return account; }

  bool probe_backend(uint32_t tries) override {
    std::lock_guard l(m_);
    probes.push_back(tries);
    return reachable;
  }
  std::expected<SttCredential, CredentialFailure> fetch_stt_credential(bool, bool) override {
    std::unique_lock l(m_);
    const int n = ++requests_;
    cv_.notify_all();
    if (answer_now) return *answer_now;
    cv_.wait(l, [&] { return answers_.count(n) > 0; });
    return answers_.at(n);
  }
  // Waits until `n` requests have come in.
  bool wait_requests(int n) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, std::chrono::seconds(10), [&] { return requests_ >= n; });
  }
  void answer(int request, std::expected<SttCredential, CredentialFailure> a) {
    std::lock_guard l(m_);
    answers_.emplace(request, std::move(a));
    cv_.notify_all();
  }
  int requests() {
    std::lock_guard l(m_);
    return requests_;
  }
  std::vector<uint32_t> probes;

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::map<int, std::expected<SttCredential, CredentialFailure>> answers_;
  int requests_ = 0;
};

// The speech sessions: keeps every started run's inputs.
class FakeSessions final : public SpeechSessions {
 public:
  base::AbortHandle start_run(RunInputs run) override {
    std::lock_guard l(m_);
    runs.push_back(std::move(run));
    return {};
  }
  size_t count() {
    std::lock_guard l(m_);
    return runs.size();
  }
  RunInputs& at(size_t i) {
    std::lock_guard l(m_);
    return runs.at(i);
  }
  std::vector<RunInputs> runs;

 private:
  std::mutex m_;
};

class RecordingHistory final : public HistorySessions {
 public:
  void create_session(const std::optional<std::string>& stt_mode, uint64_t) override {
    std::lock_guard l(m_);
    calls.push_back("create " + stt_mode.value_or("none"));
  }
  void end_session() override {
    std::lock_guard l(m_);
    calls.push_back("end");
  }
  std::vector<std::string> get() {
    std::lock_guard l(m_);
    return calls;
  }
  std::vector<std::string> calls;

 private:
  std::mutex m_;
};

// Waits that move the manual clock by the time asked and let the test look
// in after each one. Runs on whichever thread waits.
// From wait `hold_from` on, a wait holds still (the clock too) until its
// stop is raised, so a thread can be looked at in a known state.
class ScriptedWaits final : public Waits {
 public:
  explicit ScriptedWaits(std::shared_ptr<base::ManualClock> clock) : clock_(std::move(clock)) {}
  std::function<void(size_t index, int64_t ms)> after_wait;
  size_t hold_from = SIZE_MAX;

  void wait_ms(int64_t ms, StopSignal* stop) override {
    size_t index;
    {
      std::lock_guard l(m_);
      index = waits_.size();
      if (index >= hold_from) {
        held_ = true;
        cv_.notify_all();
      } else {
        waits_.push_back(ms);
      }
    }
    if (index >= hold_from) {
      if (stop) stop->wait_ms(30'000);
      return;
    }
    clock_->advance_ms(ms);
    if (after_wait) after_wait(index, ms);
  }
  std::vector<int64_t> waits() {
    std::lock_guard l(m_);
    return waits_;
  }
  // Waits (real time, bounded) until a wait holds.
  bool wait_held() {
    std::unique_lock l(m_);
    return cv_.wait_for(l, std::chrono::seconds(10), [&] { return held_; });
  }

 private:
  std::shared_ptr<base::ManualClock> clock_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<int64_t> waits_;
  bool held_ = false;
};

// Opens the sealed lines of the transcription targets with a key pair of
// the test's own, set as the recipient while it lives.
class SealOpener {
 public:
  SealOpener() {
    EVP_PKEY* k = nullptr;
    EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr);
    EVP_PKEY_keygen_init(c);
    EVP_PKEY_keygen(c, &k);
    EVP_PKEY_CTX_free(c);
    size_t n = 32;
    EVP_PKEY_get_raw_private_key(k, priv_.data(), &n);
    n = 32;
    EVP_PKEY_get_raw_public_key(k, pub_.data(), &n);
    EVP_PKEY_free(k);
    set_seal_recipient_key(base64url_encode(pub_.data(), 32));
  }
  ~SealOpener() { set_seal_recipient_key(std::string(default_seal_recipient_key())); }
  std::string open(const std::string& line) const {
    if (!line.starts_with(SEAL_PREFIX)) return line;
    auto blob = base64url_decode(std::string_view(line).substr(SEAL_PREFIX.size()));
    if (!blob || blob->size() < 61) return line;
    std::array<uint8_t, 32> eph{};
    std::vector<uint8_t> salt(64);
    for (size_t i = 0; i < 32; ++i) {
      eph[i] = (*blob)[1 + i];
      salt[i] = eph[i];
      salt[32 + i] = pub_[i];
    }
    auto key = derive_seal_key(priv_, eph, salt);
    if (!key) return line;
    const size_t plain_len = blob->size() - 61;
    std::string plain(plain_len, '\0');
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0, fin = 0;
    EVP_DecryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, key->data(), blob->data() + 33);
    EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &len, blob->data() + 45,
                      static_cast<int>(plain_len));
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16, blob->data() + 45 + plain_len);
    const bool ok = EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + len, &fin) == 1;
    EVP_CIPHER_CTX_free(ctx);
    return ok ? plain : line;
  }

 private:
  std::array<uint8_t, 32> priv_{}, pub_{};
};

// The lines of one log target written while it lives, opened when sealed.
class LogLines {
 public:
  explicit LogLines(std::string tag) : tag_(std::move(tag)) {
    set_diag_event_sink([this](const DiagLine& l) {
      if (l.tag != tag_) return;
      std::lock_guard g(m_);
      lines_.push_back(l.level + " " + opener_.open(l.msg));
    });
  }
  ~LogLines() { set_diag_event_sink({}); }
  std::vector<std::string> lines() {
    std::lock_guard g(m_);
    return lines_;
  }

 private:
  SealOpener opener_;
  std::string tag_;
  std::mutex m_;
  std::vector<std::string> lines_;
};

// Waits that end only when the run's stop is raised (or after a long safety
// limit): a capture thread then sits still until its run ends.
class UntilStopped final : public Waits {
 public:
  void wait_ms(int64_t, StopSignal* stop) override {
    if (stop) stop->wait_ms(30'000);
  }
};

class TranscriptionBench : public ::testing::Test {
 protected:
  void SetUp() override {
    static int counter = 0;
    dir_ = fs::temp_directory_path() / ("vantora-transcription-" + std::to_string(::getpid()) + "-" +
                                        std::to_string(counter++));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    if (auto g = state_.data_dir.lock()) **g = dir_;
    host_->plug(platform::FakeDeviceScript::named("mic-1", "USB Microphone"));
    host_->set_default("mic-1");
    install();
  }
  void TearDown() override {
    // Every capture thread ends with its run.
    if (auto e = lock_transcription_engine(state_)) {
      if ((*e)->capture_stop) (*e)->capture_stop->raise();
      (*e)->running->store(false);
      if ((*e)->capture_thread) (*e)->capture_thread->join();
      (*e)->capture_thread.reset();
    }
    sessions_->runs.clear();
    fs::remove_all(dir_);
  }

  void install() {
    TranscriptionPorts p;
    p.clock = clock_;
    p.audio_host = host_;
    p.waits = waits_;
    p.emit = [log = log_](const std::string& n, const std::string& payload) { log->add(n, payload); };
    p.cloud = cloud_;
    p.sessions = sessions_;
    p.history = history_;
    p.mains_power = [this] { return mains_; };
    p.keep_awake = [log = log_](bool on) { log->add("keep_awake", on ? "on" : "off"); };
    p.trace = [log = log_](std::string_view t) { log->add("trace", std::string(t)); };
    // The test looks with the watchdog itself (silence_watchdog_turn).
    p.start_watchdog = [this](SharedVoiceActivity voice, uint64_t generation) {
      std::lock_guard l(watch_m_);
      watchdogs_.push_back({std::move(voice), generation});
    };
    p.sign_out_revoked_session = [log = log_] { log->add("sign_out", ""); };
    // Counted apart from the log, which the tests compare whole.
    p.run_ended = [this] { runs_ended_.fetch_add(1); };
    p.on_device = on_device_;
    set_transcription_ports(state_, std::move(p));
  }
  struct Watchdog {
    SharedVoiceActivity voice;
    uint64_t generation = 0;
  };
  std::vector<Watchdog> watchdogs() {
    std::lock_guard l(watch_m_);
    return watchdogs_;
  }

  void write_settings(const std::string& json) {
    std::ofstream(dir_ / "settings.json") << json;
  }
  // A model file that counts as present (sparse: no disk is used).
  void place_model(const std::string& file) {
    fs::create_directories(dir_ / "models");
    std::ofstream(dir_ / "models" / file).close();
    fs::resize_file(dir_ / "models" / file, 100'000'001);
  }

  TranscriptionEngine& engine_unlocked() { return *state_.sub_state<TranscriptionEngine>().lock_ignoring_poison(); }

  fs::path dir_;
  state::AppState state_;
  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>(5'000, 1'700'000'000'000);
  std::shared_ptr<platform::FakeAudioHost> host_ = platform::FakeAudioHost::make();
  std::shared_ptr<Waits> waits_ = std::make_shared<UntilStopped>();
  std::shared_ptr<EventLog> log_ = std::make_shared<EventLog>();
  std::shared_ptr<FakeCloud> cloud_ = std::make_shared<FakeCloud>();
  std::shared_ptr<FakeSessions> sessions_ = std::make_shared<FakeSessions>();
  std::shared_ptr<RecordingHistory> history_ = std::make_shared<RecordingHistory>();
  platform::MainsPower mains_ = platform::MainsPower::Online;
  std::shared_ptr<OnDeviceEngine> on_device_;  // none: not part of the build
  std::mutex watch_m_;
  std::vector<Watchdog> watchdogs_;
  std::atomic<int> runs_ended_{0};
};

inline SttCredential deepgram(std::string token = "tok") {
  return SttCredential{SttCredential::Provider::Deepgram, std::move(token), false};
}

}  // namespace vantora::transcription::testing
