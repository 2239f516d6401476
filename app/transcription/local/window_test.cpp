// The windowed recognizer over a scripted one-shot runner: what it commits,
// what stays pending, how far the window is cut back, and what it carries.
#include "app/transcription/local/window.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vantora::transcription_local {
namespace {

// 16 kHz audio: a tone where `voiced` says so, silence elsewhere.
std::vector<float> audio_ms(int64_t ms, const std::vector<std::pair<int64_t, int64_t>>& voiced) {
  // 16 samples make one millisecond. The voiced ranges must end within `ms`, as the loop writes
  // without a bounds check. The tone's RMS of about 0.21 lies far above the recognizer's 0.004
  // minimum.
  std::vector<float> out(static_cast<size_t>(ms) * 16, 0.0f);
  for (auto [a, b] : voiced) {
    for (int64_t i = a * 16; i < b * 16; ++i) out[static_cast<size_t>(i)] = 0.3f * std::sin(static_cast<float>(i) * 0.07f);
  }
  return out;
}

// Stands in for the engine and ignores the audio it gets, so its word times do not move when the
// window is trimmed. `answers` must not be empty, and the Script has to outlive the recognizer,
// because the runner holds `this`.
struct Script {
  std::vector<std::vector<LocalWord>> answers;  // the last one repeats
  size_t calls = 0;
  WindowRunner runner() {
    return [this](const float*, size_t) -> EngineResult<std::vector<LocalWord>> {
      const auto& a = answers[std::min(calls, answers.size() - 1)];
      ++calls;
      return a;
    };
  }
};

// Each one-second feed is just enough for one run when no shorter feed is outstanding. A failed
// ASSERT here leaves this helper, not the calling test.
void feed_seconds(WindowRecognizer& w, const std::vector<float>& audio, size_t from_s, size_t to_s) {
  for (size_t s = from_s; s < to_s; ++s) ASSERT_TRUE(w.feed(audio.data() + s * 16000, 16000));
}

TEST(WindowRecognizer, TwoAgreeingRunsCommitASentenceBeforeAQuietPause) {
  Script script{{{{"For", 0, 300}, {"God", 300, 500}, {"so", 500, 700}, {"loved", 700, 1000}, {"the", 1000, 1200},
                  {"world.", 1200, 1800}, {"And", 2200, 2500}, {"then", 2500, 2800}}}};
  auto carry = std::make_shared<WindowCarry>();
  WindowRecognizer w(script.runner(), carry);
  auto audio = audio_ms(6000, {{0, 1800}, {2200, 2800}});
  // A feed below one second of new audio runs nothing.
  ASSERT_TRUE(w.feed(audio.data(), 800));
  EXPECT_EQ(script.calls, 0u);
  ASSERT_TRUE(w.feed(audio.data() + 800, 16000 - 800));
  EXPECT_EQ(script.calls, 1u);
  feed_seconds(w, audio, 1, 3);
  EXPECT_EQ(w.main_text(), "") << "the pause does not end 2 s before the buffer's end yet";
  // At 4 s the settled limit is 2000, past the end of "world." at 1800; at 3 s it was 1000. The
  // cut falls mid-pause at 2000, and "And then" stays pending.
  feed_seconds(w, audio, 3, 4);
  EXPECT_EQ(w.main_text(), "For God so loved the world. ");
  EXPECT_EQ(w.pending_text(), "And then");
  StreamTexts t = w.text();
  EXPECT_EQ(t.second, "And then");
  EXPECT_EQ(t.third, "For God so loved the world. And then");
  EXPECT_TRUE(w.words().empty());
}

TEST(WindowRecognizer, NeverCutsAPauseInsideASpokenReference) {
  // Quiet pauses after "chapter", "and", around numbers and after a
  // capitalised book name; only the one after "now" may be cut.
  Script script{{{{"turn", 0, 300},     {"now", 300, 600},     {"to", 1000, 1200},   {"Genesis", 1200, 1700},
                  {"chapter", 2100, 2500}, {"three", 2900, 3300}, {"and", 3700, 3900}, {"verse", 4300, 4600},
                  {"16", 5000, 5400},   {"please", 5800, 6200}}}};
  std::vector<std::pair<int64_t, int64_t>> voiced = {{0, 600},    {1000, 1700}, {2100, 2500}, {2900, 3300},
                                                     {3700, 3900}, {4300, 4600}, {5000, 5400}, {5800, 6200}};
  WindowRecognizer w(script.runner(), std::make_shared<WindowCarry>());
  auto audio = audio_ms(16000, voiced);
  // The words carry no sentence marks, so nothing is cut until the buffer reaches 15 s. The cut
  // then falls at 800, between "now" (600) and "to" (1000), and the run at 16 s finds no other
  // pause it may use.
  feed_seconds(w, audio, 0, 16);
  EXPECT_EQ(w.main_text(), "turn now ");
  EXPECT_EQ(w.pending_text(), "to Genesis chapter three and verse 16 please");
}

TEST(WindowRecognizer, ThirtySecondsWithoutAgreementDropsTheAudioBeforeTheFirstWord) {
  Script script;
  // Each run gives a different word, so agreement stays at 0. The tone before 5000 also counts as
  // missed speech ahead of the first word, which rules out a commit before the forced cut.
  for (int i = 0; i < 40; ++i) script.answers.push_back({{"w" + std::to_string(i), 5000, 5500}});
  WindowRecognizer w(script.runner(), std::make_shared<WindowCarry>());
  auto audio = audio_ms(30000, {{0, 30000}});
  feed_seconds(w, audio, 0, 29);
  EXPECT_EQ(w.buffer_samples(), 29u * 16000);
  feed_seconds(w, audio, 29, 30);
  EXPECT_EQ(w.main_text(), "");
  // The forced cut moves back from 28000 to the word's start at 5000, and as nothing was agreed,
  // the word itself stays pending.
  EXPECT_EQ(w.buffer_samples(), (30000u - 5000u) * 16);
  EXPECT_EQ(w.committed_until(), 0);
}

TEST(WindowRecognizer, AWindowWithoutWordsIsCutBackFromEightSecondsToFour) {
  Script script{{{}}};
  WindowRecognizer w(script.runner(), std::make_shared<WindowCarry>());
  // Silence and no words leave nothing pending, which is the condition for trimming the buffer at
  // 128000 samples.
  auto audio = audio_ms(8000, {});
  feed_seconds(w, audio, 0, 7);
  EXPECT_EQ(w.buffer_samples(), 7u * 16000);
  feed_seconds(w, audio, 7, 8);
  EXPECT_EQ(w.buffer_samples(), 64000u);
}

TEST(WindowRecognizer, FinalizeKeepsTheOlderHypothesisWhenTheLastRunLostWordsAndCarriesContext) {
  // "peace" ends 4300 ms after the end of "grace", far beyond the tolerance of 1000, so finalize
  // refuses the sixth answer.
  std::vector<LocalWord> full = {{"grace", 100, 600}, {"and", 700, 1000}, {"peace", 4400, 4900}};
  Script script{{full, full, full, full, full, {{"grace", 100, 600}}}};
  auto carry = std::make_shared<WindowCarry>();
  {
    WindowRecognizer w(script.runner(), carry);
    auto audio = audio_ms(5500, {});
    feed_seconds(w, audio, 0, 5);
    // Half a second is too short for a run in feed, so finalize makes the sixth call itself.
    ASSERT_TRUE(w.feed(audio.data() + 5 * 16000, 8000));
    ASSERT_TRUE(w.finalize());
    EXPECT_EQ(script.calls, 6u);
    EXPECT_EQ(w.pending_text(), "grace and peace");
    EXPECT_EQ(w.main_text(), "");
    EXPECT_EQ(w.text().third, "grace and peace");
  }
  // Kept from between "grace" and "and"; the cut after "peace" lies inside.
  EXPECT_EQ(carry->cut_ms, 4900 - 650);
  // The 600 ms of audio after "peace" is carried too, so the next stream hears whatever began
  // there.
  EXPECT_EQ(carry->audio.size(), (5500u - 650u) * 16);
  // The next stream starts from the carried audio.
  WindowRecognizer next(script.runner(), carry);
  EXPECT_EQ(next.buffer_samples(), (5500u - 650u) * 16);
  // The carried cut of 4900 - 650 becomes the new stream's committed_until_, so "grace and peace"
  // is not given out twice.
  EXPECT_EQ(next.committed_until(), 4250);
  EXPECT_TRUE(carry->audio.empty());
}

TEST(WindowRecognizer, ARunnerErrorIsTheFeedsError) {
  WindowRecognizer w([](const float*, size_t) -> EngineResult<std::vector<LocalWord>> {
    return std::unexpected(std::string("run: the computation failed (status 12)"));
  }, std::make_shared<WindowCarry>());
  // Exactly one second, the least that makes feed call the runner.
  auto audio = audio_ms(1000, {});
  auto r = w.feed(audio.data(), audio.size());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "run: the computation failed (status 12)");
}

}  // namespace
}  // namespace vantora::transcription_local
