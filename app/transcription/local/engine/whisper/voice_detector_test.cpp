// Utterances found by the voice detector in Festival's sentences, clean and
// in a hall (reverberation, pink noise and babble under the speaker), and no
// speech in steady sounds at a speaker's level, also when they start.
#include "app/transcription/local/engine/whisper/voice_detector.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>

#include "app/transcription/local/test_speech.h"

namespace vantora::transcribe_engine {
namespace {

namespace fs = std::filesystem;
using transcription_local::testing::SpokenSentence;

constexpr int64_t RATE = 16000;

std::vector<SpeechEdge> edges_of(const std::vector<float>& audio) {
  VoiceDetector detector;
  Utterances u(detector);
  std::vector<SpeechEdge> out;
  // In the loop's pieces of 100 ms and a little more.
  for (size_t at = 0; at < audio.size(); at += 1700) {
    auto e = u.feed(audio.data() + at, std::min<size_t>(1700, audio.size() - at));
    out.insert(out.end(), e.begin(), e.end());
  }
  return out;
}

double rms(const std::vector<float>& a, size_t from, size_t to) {
  double sum = 0;
  for (size_t i = from; i < to && i < a.size(); ++i) sum += static_cast<double>(a[i]) * a[i];
  return std::sqrt(sum / static_cast<double>(std::max<size_t>(1, to - from)));
}

TEST(VoiceDetector, SteadySoundsAtASpeakersLevelHoldNoSpeech) {
  const size_t n = 20 * RATE;
  auto as_float = [](const std::vector<double>& d) { return std::vector<float>(d.begin(), d.end()); };
  auto hum = [n](double mains) {
    std::vector<float> out(n);
    for (size_t i = 0; i < n; ++i) {
      const double t = static_cast<double>(i) / RATE;
      double v = 0;
      for (int h = 1; h <= 9; ++h) v += std::sin(2 * M_PI * mains * h * t) / h;
      out[i] = static_cast<float>(0.08 * v);
    }
    return out;
  };
  // Five seconds of a quiet room before the sound.
  auto after_silence = [](std::vector<float> sound) {
    auto quiet = transcription_local::testing::steady_noise(5 * RATE, true, 0.0005, 9);
    sound.insert(sound.begin(), quiet.begin(), quiet.end());
    return sound;
  };
  struct Case {
    const char* what;
    std::vector<float> audio;
  } cases[] = {
      {"digital silence", std::vector<float>(n, 0.0f)},
      {"white noise", as_float(transcription_local::testing::steady_noise(n, false, 0.08, 1))},
      {"pink noise", as_float(transcription_local::testing::steady_noise(n, true, 0.08, 2))},
      {"quiet pink noise", as_float(transcription_local::testing::steady_noise(n, true, 0.002, 3))},
      {"a 50 Hz hum", hum(50)},
      {"a 60 Hz hum", hum(60)},
      {"a fan starting in a quiet room", after_silence(as_float(transcription_local::testing::steady_noise(n, true, 0.05, 4)))},
      {"a hum switched on", after_silence(hum(60))},
  };
  for (const auto& c : cases) {
    for (const auto& e : edges_of(c.audio)) {
      if (e.kind == SpeechEdge::Kind::End) {
        EXPECT_LT(e.speech_ms, Utterances::LEAST_SPEECH_MS) << c.what << ": speech heard up to " << e.sample;
      }
    }
  }
}

class SpokenUtterances : public ::testing::Test {
 protected:
  void SetUp() override {
    list_ = fs::temp_directory_path() / ("vantora-voice-" + std::to_string(getpid()) + ".txt");
    std::ofstream(list_) << "turn with me to the gospel of john chapter three verse sixteen | john chapter three verse sixteen\n"
                            "for god so loved the world that he gave his only son | god\n"
                            "the prophet habakkuk waited on his watchtower for an answer | habakkuk\n"
                            "and the preacher in ecclesiastes says there is a time for everything | ecclesiastes\n";
    std::string error;
    sentences_ = transcription_local::testing::spoken_sermon_sentences(list_, fs::path(VANTORA_BINARY_DIR) / "test-speech",
                                                                       error);
    ASSERT_EQ(sentences_.size(), 4u) << error;
  }
  void TearDown() override { fs::remove(list_); }

  // Where Festival's voice is, within its clip.
  static std::pair<size_t, size_t> voiced(const std::vector<float>& s) {
    size_t a = 0, b = s.size();
    while (a < b && std::abs(s[a]) < 0.01f) ++a;
    while (b > a && std::abs(s[b - 1]) < 0.01f) --b;
    return {a, b};
  }

  fs::path list_;
  std::vector<SpokenSentence> sentences_;
};

// A hall: late reflections as a sparse decaying echo (about 1 s to fall by
// 60 dB), air handling as pink noise 15 dB under the speaker, and the murmur
// of a congregation 20 dB under from other sentences.
std::vector<float> in_hall(const std::vector<float>& dry, const std::vector<SpokenSentence>& babble_from) {
  std::mt19937 gen(7);
  std::uniform_int_distribution<int> delay(RATE / 100, RATE);
  std::normal_distribution<double> gain(0.0, 1.0);
  std::vector<float> wet = dry;
  for (int tap = 0; tap < 120; ++tap) {
    const int d = delay(gen);
    const double g = 0.12 * gain(gen) * std::pow(10.0, -3.0 * d / RATE);
    for (size_t i = 0; i + static_cast<size_t>(d) < wet.size(); ++i) wet[i + static_cast<size_t>(d)] += static_cast<float>(g * dry[i]);
  }
  const double speech = rms(dry, 0, dry.size());
  auto noise = transcription_local::testing::steady_noise(wet.size(), true, speech * std::pow(10.0, -15.0 / 20), 11);
  std::vector<float> murmur(wet.size(), 0.0f);
  for (size_t k = 0; k < babble_from.size(); ++k) {
    const auto& s = babble_from[k].samples;
    for (size_t i = 0; i < murmur.size(); ++i) murmur[i] += s[(i + k * 7919) % s.size()];
  }
  const double m = rms(murmur, 0, murmur.size());
  for (size_t i = 0; i < wet.size(); ++i) {
    wet[i] += static_cast<float>(noise[i] + murmur[i] * speech * std::pow(10.0, -20.0 / 20) / std::max(m, 1e-9));
  }
  return wet;
}

TEST_F(SpokenUtterances, TwoSentencesWithAPauseAreTwoUtterancesCleanAndInAHall) {
  // A lead-in of the room, the first sentence, a breath of 1.2 s, the second.
  std::vector<float> clip(RATE / 2, 0.0f);
  std::vector<std::pair<size_t, size_t>> spoken;
  for (int i = 0; i < 2; ++i) {
    const auto& s = sentences_[static_cast<size_t>(i)].samples;
    auto [a, b] = voiced(s);
    spoken.push_back({clip.size() + a, clip.size() + b});
    clip.insert(clip.end(), s.begin(), s.end());
    clip.insert(clip.end(), static_cast<size_t>(RATE * 6 / 5), 0.0f);
  }
  struct Case {
    const char* what;
    std::vector<float> audio;
  } cases[] = {
      {"clean", clip},
      {"in a hall", in_hall(clip, {sentences_[2], sentences_[3]})},
  };
  for (const auto& c : cases) {
    auto edges = edges_of(c.audio);
    ASSERT_EQ(edges.size(), 4u) << c.what;
    for (size_t i = 0; i < 2; ++i) {
      const auto& begin = edges[2 * i];
      const auto& end = edges[2 * i + 1];
      EXPECT_EQ(begin.kind, SpeechEdge::Kind::Begin) << c.what;
      EXPECT_EQ(end.kind, SpeechEdge::Kind::End) << c.what;
      EXPECT_FALSE(end.cut) << c.what;
      // The onset and the last word inside, a pre-roll before.
      EXPECT_LE(begin.sample, static_cast<int64_t>(spoken[i].first)) << c.what << " sentence " << i;
      EXPECT_GE(end.sample, static_cast<int64_t>(spoken[i].second) - RATE / 10) << c.what << " sentence " << i;
      EXPECT_GT(end.speech_ms, 1000) << c.what;
    }
    EXPECT_LT(edges[1].sample, edges[2].sample) << c.what;
  }
}

TEST_F(SpokenUtterances, ASpeakerWhoNeverPausesIsCutBetweenWords) {
  // 50 s of sentences run together with 120 ms between them.
  std::vector<float> clip;
  while (clip.size() < static_cast<size_t>(50 * RATE)) {
    for (const auto& s : sentences_) {
      auto [a, b] = voiced(s.samples);
      clip.insert(clip.end(), s.samples.begin() + static_cast<ptrdiff_t>(a), s.samples.begin() + static_cast<ptrdiff_t>(b));
      clip.insert(clip.end(), static_cast<size_t>(RATE * 12 / 100), 0.0f);
    }
  }
  auto edges = edges_of(clip);
  ASSERT_GE(edges.size(), 6u);
  const double speech = rms(clip, 0, clip.size());
  int64_t begin = -1, heard_ms = 0;
  for (const auto& e : edges) {
    heard_ms += e.speech_ms;
    if (e.kind == SpeechEdge::Kind::Begin) {
      begin = e.sample;
      continue;
    }
    ASSERT_GE(begin, 0);
    EXPECT_LE(e.sample - begin, 25 * RATE) << "an utterance of more than 25 s";
    if (!e.cut) continue;
    EXPECT_GE(e.sample - begin, 10 * RATE - RATE / 50) << "a cut before 10 s";
    // Cut where the voice is quiet: a gap or a dip between words.
    const auto at = static_cast<size_t>(e.sample);
    EXPECT_LT(rms(clip, at - 160, at + 160), speech * 0.3) << "cut inside a word at " << e.sample;
  }
  // Fluent speech is never taken for steady noise.
  EXPECT_GT(heard_ms, static_cast<int64_t>(clip.size()) / 16 * 7 / 10);
}

}  // namespace
}  // namespace vantora::transcribe_engine
