// The engine library through its layer, with its real back-ends: pocketsphinx
// on Festival's speech, whisper.cpp on a weightless model, and the scripted
// card back-end for the error texts.
#include "app/transcription/local/engine_api.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <chrono>

#include "app/transcription/local/backends.h"
#include "app/transcription/local/engine/ggml_check.h"
#include "app/transcription/local/stream.h"
#include "app/transcription/local/test_speech.h"

namespace vantora::transcription_local {
namespace {

namespace fs = std::filesystem;

const fs::path SPHINX_MANIFEST = fs::path(VANTORA_ENGINE_DIR) / "sphinx" / "en-us-bible.manifest";

class EngineLayer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(engine().has_value()) << engine().error();
    // The processor modules; the scripted card is registered per test.
    ASSERT_EQ(init_backends(VANTORA_ENGINE_TEST_DIR), std::nullopt);
  }
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vantora-engine-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    unsetenv("VANTORA_FAKE_ENGINE");
    fs::remove_all(dir_);
  }
  void script(const std::string& text) {
    std::ofstream(dir_ / "fake.conf") << text;
    setenv("VANTORA_FAKE_ENGINE", (dir_ / "fake.conf").c_str(), 1);
  }
  // Festival's sermon sentences, and a session on the shipped pocketsphinx model.
  std::unique_ptr<Session> sphinx_session(std::vector<testing::SpokenSentence>& sentences) {
    std::string error;
    sentences = testing::spoken_sermon_sentences(fs::path(VANTORA_TESTDATA_DIR) / "sermon_sentences.txt",
                                                 fs::path(VANTORA_BINARY_DIR) / "test-speech", error);
    EXPECT_FALSE(sentences.empty()) << error;
    if (sentences.empty()) return nullptr;
    auto model = load_model(SPHINX_MANIFEST);
    EXPECT_TRUE(model) << model.error();
    if (!model) return nullptr;
    auto session = open_session(*model);
    EXPECT_TRUE(session) << session.error();
    return session ? std::move(*session) : nullptr;
  }
  // A session on a weightless tiny whisper model, and two seconds of a tone
  // for it to decode into placeholder tokens.
  std::unique_ptr<Session> whisper_session() {
    fs::path file = dir_ / "tiny.bin";
    EXPECT_TRUE(transcribe_engine::write_weightless_whisper_model(file.string(), transcribe_engine::WhisperSize::Tiny));
    auto model = load_model(file, nullptr, 2);
    EXPECT_TRUE(model) << model.error();
    if (!model) return nullptr;
    auto session = open_session(*model);
    EXPECT_TRUE(session) << session.error();
    return session ? std::move(*session) : nullptr;
  }
  static std::vector<float> tone() {
    std::vector<float> audio(16000 * 2);
    for (size_t i = 0; i < audio.size(); ++i) audio[i] = 0.1f * std::sin(static_cast<float>(i) * 0.05f);
    return audio;
  }
  fs::path dir_;
};

TEST_F(EngineLayer, PocketsphinxTranscribesSermonSentencesWithTheirReferences) {
  std::string error;
  auto sentences = testing::spoken_sermon_sentences(fs::path(VANTORA_TESTDATA_DIR) / "sermon_sentences.txt",
                                                    fs::path(VANTORA_BINARY_DIR) / "test-speech", error);
  ASSERT_EQ(sentences.size(), 20u) << error;
  auto model = load_model(SPHINX_MANIFEST);
  ASSERT_TRUE(model) << model.error();
  EXPECT_EQ(*model_backend(**model), "cpu-sphinx");
  EXPECT_TRUE(*model_can_stream(**model));
  auto session = open_session(*model);
  ASSERT_TRUE(session) << session.error();

  size_t errors = 0, words = 0, refs_right = 0;
  for (const auto& s : sentences) {
    auto stream = Stream::begin(**session);
    ASSERT_TRUE(stream) << stream.error();
    // Fed in 200 ms pieces, as the capture hands them over.
    for (size_t at = 0; at < s.samples.size(); at += 3200) {
      ASSERT_TRUE((*stream)->feed(s.samples.data() + at, std::min<size_t>(3200, s.samples.size() - at)));
    }
    ASSERT_TRUE((*stream)->finalize());
    auto text = (*stream)->texts();
    ASSERT_TRUE(text);
    auto hyp = testing::split_words(text->settled);
    auto ref = testing::split_words(s.words);
    errors += testing::word_errors(ref, hyp);
    words += ref.size();
    bool right = testing::contains_words(hyp, testing::split_words(s.reference));
    refs_right += right ? 1 : 0;
    if (!right) std::printf("  heard: %s\n  said:  %s\n", text->settled.c_str(), s.words.c_str());

    // Word times: in order, inside the audio, and each word has its text.
    auto timed = session_words(**session);
    ASSERT_EQ(timed.size(), hyp.size()) << text->settled;
    int64_t audio_ms = static_cast<int64_t>(s.samples.size() / 16);
    for (size_t i = 0; i < timed.size(); ++i) {
      EXPECT_LT(timed[i].start_ms, timed[i].end_ms);
      EXPECT_LE(timed[i].end_ms, audio_ms + 10);
      if (i) {
        EXPECT_GE(timed[i].start_ms, timed[i - 1].end_ms - 10);
      }
    }
  }
  double wer = static_cast<double>(errors) / static_cast<double>(words);
  std::printf("word errors %.1f %%, references right %zu of %zu\n", wer * 100, refs_right, sentences.size());
  EXPECT_LE(wer, 0.15);
  EXPECT_GE(refs_right * 5, sentences.size() * 4);
}

// A reference the open model mishears, heard again while the speaker reads
// on: the interim shows the reference model's words before the utterance
// ends, not only the final.
TEST_F(EngineLayer, AStretchHeardAgainShowsInTheInterimWhileTheSpeakerGoesOn) {
  std::string error;
  const auto passages = testing::spoken_sermon_sentences(fs::path(VANTORA_TESTDATA_DIR) / "misheard_references.txt",
                                                         fs::path(VANTORA_BINARY_DIR) / "test-speech", error);
  ASSERT_FALSE(passages.empty()) << error;
  // A fresh model for each hearing, with the second listen or without (it
  // is read when a model loads): the decoder's mean follows what it heard
  // before, so each passage starts from the same.
  auto session_with = [&](bool second_listen) -> std::unique_ptr<Session> {
    if (!second_listen) setenv("VANTORA_SECOND_LISTEN", "off", 1);
    auto model = load_model(SPHINX_MANIFEST);
    unsetenv("VANTORA_SECOND_LISTEN");
    EXPECT_TRUE(model) << model.error();
    if (!model) return nullptr;
    auto session = open_session(*model);
    EXPECT_TRUE(session) << session.error();
    return session ? std::move(*session) : nullptr;
  };
  // Everything but the passage's last second: the speaker is still reading.
  auto interim = [&](const testing::SpokenSentence& p, Session& session, bool second_listen) -> std::string {
    auto stream = Stream::begin(session);
    EXPECT_TRUE(stream) << stream.error();
    if (!stream) return {};
    const size_t upto = p.samples.size() - 16000;
    for (size_t at = 0; at < upto; at += 3200)
      EXPECT_TRUE((*stream)->feed(p.samples.data() + at, std::min<size_t>(3200, upto - at)));
    const auto reference = testing::split_words(p.reference);
    auto shown = [&] {
      auto t = (*stream)->texts();
      return t ? t->text : std::string();
    };
    // The second listen answers on its own thread: a sample at a time, up
    // to 250 ms (short of the pause after which the words at the end are
    // heard again too), until its words show or the deadline passes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (size_t at = upto; second_listen && at < upto + 4000 &&
                           !testing::contains_words(testing::split_words(shown()), reference) &&
                           std::chrono::steady_clock::now() < deadline;
         ++at) {
      EXPECT_TRUE((*stream)->feed(p.samples.data() + at, 1));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return shown();
  };
  for (const auto& p : passages) {
    const auto first_pass = session_with(false), with_second_listen = session_with(true);
    ASSERT_TRUE(first_pass && with_second_listen);
    const std::string first = interim(p, *first_pass, false);
    const std::string again = interim(p, *with_second_listen, true);
    std::printf("  first pass: %s\n  heard again: %s\n", first.c_str(), again.c_str());
    EXPECT_FALSE(testing::contains_words(testing::split_words(first), testing::split_words(p.reference))) << first;
    EXPECT_TRUE(testing::contains_words(testing::split_words(again), testing::split_words(p.reference))) << again;
  }
}

// The threads that hear stretches again, by their kernel ids.
std::vector<std::string> second_listen_threads() {
  std::vector<std::string> out;
  for (const auto& t : fs::directory_iterator("/proc/self/task")) {
    std::string name;
    std::getline(std::ifstream(t.path() / "comm"), name);
    if (name == "second listen") out.push_back(t.path().filename().string());
  }
  return out;
}

// Making the second listen's decoder costs seconds of processor time, and
// the program loads the model again and again (its trial at start-up, the
// speed test, each Start): a model loaded after one was let go takes over
// its decoder and thread, even one still being made, instead of making
// another beside it on the processors the first words of a service need.
TEST_F(EngineLayer, AModelLoadedAgainTakesOverTheSecondListenOfTheOneLetGo) {
  // A decoder let go of beside another one kept (an earlier test's) ends
  // once it is made: on a busy machine that takes a while.
  auto one_thread = [](const std::string& when) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (second_listen_threads().size() != 1 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto threads = second_listen_threads();
    EXPECT_EQ(threads.size(), 1u) << when;
    return threads.empty() ? std::string() : threads.front();
  };
  std::string first;
  {
    auto model = load_model(SPHINX_MANIFEST);
    ASSERT_TRUE(model) << model.error();
    first = one_thread("with the first model");
  }
  // Let go of at once, its decoder still being made; and again.
  for (int again = 0; again < 2; ++again) {
    auto model = load_model(SPHINX_MANIFEST);
    ASSERT_TRUE(model) << model.error();
    EXPECT_EQ(one_thread("with the model loaded again"), first);
  }
}

// In a hall's steady noise the decoder still hears where speech ends: its
// text stops changing soon after the last word, so the listening loop's
// quiet rule ends the utterance; noise heard as words would keep it open.
TEST_F(EngineLayer, InSteadyNoiseThePocketsphinxTextSettlesAfterTheLastWord) {
  std::vector<testing::SpokenSentence> sentences;
  auto session = sphinx_session(sentences);
  ASSERT_TRUE(session);

  for (size_t which : {size_t{0}, size_t{1}, size_t{2}}) {
    const auto& speech = sentences[which].samples;
    double sum = 0;
    for (float v : speech) sum += static_cast<double>(v) * v;
    const double speech_rms = std::sqrt(sum / static_cast<double>(speech.size()));
    // A second of the room, the sentence, then four seconds of the room;
    // pink noise 20 dB under the voice throughout.
    const size_t lead = 16000, tail = 4 * 16000;
    const auto hum = testing::steady_noise(lead + speech.size() + tail, true, speech_rms / 10.0, 3 + which);
    std::vector<float> audio(hum.begin(), hum.end());
    for (size_t i = 0; i < speech.size(); ++i) audio[lead + i] += speech[i];

    auto stream = Stream::begin(*session);
    ASSERT_TRUE(stream) << stream.error();
    size_t last_change = 0;
    for (size_t at = 0; at < audio.size(); at += 1600) {
      auto changed = (*stream)->feed(audio.data() + at, std::min<size_t>(1600, audio.size() - at));
      ASSERT_TRUE(changed) << changed.error();
      if (*changed) last_change = at + 1600;
    }
    auto text = (*stream)->texts();
    ASSERT_TRUE(text);
    EXPECT_FALSE(text->text.empty()) << "nothing heard of: " << sentences[which].words;
    const double after_s = (static_cast<double>(last_change) - static_cast<double>(lead + speech.size())) / 16000.0;
    EXPECT_LT(after_s, 1.0) << "the text still changed " << after_s << " s after the last word of \""
                            << sentences[which].words << "\"; heard: " << text->text;
    ASSERT_TRUE((*stream)->finalize());
  }
}

// The first sentence after the model loads, in a hall: its noise puts the
// sound far from the cepstral mean the model ships with, and the decoder
// keeps that mean for its first eight seconds unless it follows the room
// at once. Each sentence is the first a freshly loaded model hears, with
// the mean left as shipped and with it following the room.
TEST_F(EngineLayer, TheFirstSentenceAfterALoadIsHeardInAHallsNoise) {
  std::string error;
  auto sentences = testing::spoken_sermon_sentences(fs::path(VANTORA_TESTDATA_DIR) / "sermon_sentences.txt",
                                                    fs::path(VANTORA_BINARY_DIR) / "test-speech", error);
  ASSERT_EQ(sentences.size(), 20u) << error;
  struct Heard {
    size_t references = 0, errors = 0, words = 0;
  };
  // The first pass alone: the second listen's answer depends on how soon
  // its thread gets to the stretch, and the mean is the first pass's.
  setenv("VANTORA_SECOND_LISTEN", "off", 1);
  auto hear_first_sentences = [&](bool shipped_mean) {
    if (shipped_mean) setenv("VANTORA_SPHINX_MENDS", "shipped-mean", 1);
    Heard h;
    for (size_t which : {size_t{0}, size_t{8}, size_t{14}}) {
      const auto& speech = sentences[which].samples;
      double sum = 0;
      for (float v : speech) sum += static_cast<double>(v) * v;
      const double speech_rms = std::sqrt(sum / static_cast<double>(speech.size()));
      const size_t lead = 16000, tail = 16000;
      const auto hum = testing::steady_noise(lead + speech.size() + tail, true, speech_rms / 10.0, 11 + which);
      std::vector<float> audio(hum.begin(), hum.end());
      for (size_t i = 0; i < speech.size(); ++i) audio[lead + i] += speech[i];
      auto model = load_model(SPHINX_MANIFEST);
      EXPECT_TRUE(model) << model.error();
      if (!model) break;
      auto session = open_session(*model);
      EXPECT_TRUE(session) << session.error();
      if (!session) break;
      auto stream = Stream::begin(**session);
      EXPECT_TRUE(stream) << stream.error();
      if (!stream) break;
      for (size_t at = 0; at < audio.size(); at += 3200)
        EXPECT_TRUE((*stream)->feed(audio.data() + at, std::min<size_t>(3200, audio.size() - at)));
      EXPECT_TRUE((*stream)->finalize());
      auto text = (*stream)->texts();
      EXPECT_TRUE(text);
      if (!text) break;
      const auto hyp = testing::split_words(text->settled);
      const auto ref = testing::split_words(sentences[which].words);
      h.errors += testing::word_errors(ref, hyp);
      h.words += ref.size();
      if (testing::contains_words(hyp, testing::split_words(sentences[which].reference))) ++h.references;
      std::printf("  %s heard: %s\n", shipped_mean ? "shipped" : "room", text->settled.c_str());
    }
    unsetenv("VANTORA_SPHINX_MENDS");
    return h;
  };
  const Heard shipped = hear_first_sentences(true);
  const Heard room = hear_first_sentences(false);
  unsetenv("VANTORA_SECOND_LISTEN");
  std::printf("references heard: %zu with the shipped mean, %zu with the room's; word errors %zu and %zu of %zu\n",
              shipped.references, room.references, shipped.errors, room.errors, room.words);
  EXPECT_GE(room.references, shipped.references);
  EXPECT_LT(room.errors * 2, shipped.errors) << "following the room should halve the words heard wrong";
}

// The abort flag stops a long feed at its next check: at most one piece of
// 100 ms of audio is decoded after it is raised.
TEST_F(EngineLayer, AbortStopsAPocketsphinxFeedWithinOnePiece) {
  auto model = load_model(SPHINX_MANIFEST);
  ASSERT_TRUE(model) << model.error();
  auto session = open_session(*model);
  ASSERT_TRUE(session);
  auto flag = std::make_shared<std::atomic<bool>>(false);
  set_abort_flag(**session, flag);
  auto stream = Stream::begin(**session, 0);
  ASSERT_TRUE(stream);
  std::vector<float> noise(16000 * 60);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = 0.1f * std::sin(static_cast<float>(i) * 0.05f);
  ASSERT_TRUE((*stream)->feed(noise.data(), 1600));
  flag->store(true);
  auto r = (*stream)->feed(noise.data(), noise.size());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "stream_feed: aborted (status 13)");
}

TEST_F(EngineLayer, WhisperLoadsAWeightlessModelAndTheVersionNamesBothEngines) {
  fs::path file = dir_ / "tiny.bin";
  ASSERT_TRUE(transcribe_engine::write_weightless_whisper_model(file.string(), transcribe_engine::WhisperSize::Tiny));
  auto model = load_model(file, nullptr, 2);
  ASSERT_TRUE(model) << model.error();
  EXPECT_EQ(*model_backend(**model), "cpu-whisper");
  EXPECT_TRUE(*model_can_stream(**model));
  auto session = open_session(*model);
  ASSERT_TRUE(session) << session.error();
  auto version = engine_version();
  ASSERT_TRUE(version);
  EXPECT_NE(version->find("whisper.cpp "), std::string::npos) << *version;
  EXPECT_NE(version->find("pocketsphinx "), std::string::npos) << *version;
}

// A steady tone is no speech: the stream takes it without a decode (the
// live decode on real speech is in engine/whisper/backend_hub_test.cpp); a
// raised flag then stops the next feed.
TEST_F(EngineLayer, WhisperTakesAFeedAndAborts) {
  auto session = whisper_session();
  ASSERT_TRUE(session);
  const auto audio = tone();
  auto stream = Stream::begin(*session);
  ASSERT_TRUE(stream);
  auto fed = (*stream)->feed(audio.data(), audio.size());
  EXPECT_TRUE(fed) << fed.error();
  auto flag = std::make_shared<std::atomic<bool>>(true);
  set_abort_flag(*session, flag);
  auto r = (*stream)->feed(audio.data(), audio.size());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "stream_feed: aborted (status 13)");
}

// whisper.cpp on its own asks for an abort only between its passes, seconds
// apart on a large model; the processor back-end is asked after every node
// of every graph, so one window's decode asks many times.
TEST_F(EngineLayer, WhisperAsksForAnAbortInsideEachPass) {
  auto session = whisper_session();
  ASSERT_TRUE(session);
  std::atomic<int> asked{0};
  (*engine())->transcribe_set_abort_callback(
      session->handle, [](void* user) -> int32_t { return static_cast<std::atomic<int>*>(user)->fetch_add(1) < 0; },
      &asked);
  const auto audio = tone();
  ASSERT_TRUE(run_once(*session, audio.data(), audio.size()));
  EXPECT_GT(asked.load(), 100);
}

TEST_F(EngineLayer, DamagedModelFilesGetTheEngineErrorText) {
  fs::path good = dir_ / "good.bin";
  ASSERT_TRUE(transcribe_engine::write_weightless_whisper_model(good.string(), transcribe_engine::WhisperSize::Tiny));
  std::string bytes;
  {
    std::ifstream in(good, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  auto write = [&](const std::string& name, const std::string& content) {
    std::ofstream(dir_ / name, std::ios::binary) << content;
    return dir_ / name;
  };
  std::string huge_filters = bytes;
  int32_t big = 1 << 20;
  std::memcpy(huge_filters.data() + 4 + 11 * 4, &big, 4);
  const std::string damaged = "model_load_file: the model file is damaged or not a speech model (status 7)";
  struct Case {
    fs::path path;
    std::string error;
  } cases[] = {
      {write("cut.bin", bytes.substr(0, 40)), damaged},
      {write("cut-filters.bin", bytes.substr(0, bytes.size() / 2)), damaged},
      {write("huge-filters.bin", huge_filters), damaged},
      {write("text.bin", "not a model at all"), damaged},
      {write("empty.bin", ""), damaged},
      {dir_ / "missing.bin", "model_load_file: the model file cannot be read (status 6)"},
      {dir_, "model_load_file: the model file cannot be read (status 6)"},
  };
  for (const auto& c : cases) {
    auto m = load_model(c.path);
    ASSERT_FALSE(m) << c.path;
    EXPECT_EQ(m.error(), c.error) << c.path;
  }
}

TEST_F(EngineLayer, TheScriptedCardDrivesTheErrorTexts) {
  fs::path model_file = dir_ / "card.model";
  std::ofstream(model_file) << "vantora-fake-model\n";
  script("init=status:4\n");
  EXPECT_EQ(init_backends(fs::path(VANTORA_ENGINE_TEST_DIR) / "vulkan"),
            "init_backends: a back-end failed to start (status 4)");
  script("device=Card A|Fast card|1|8000000000\ndevice=Card B|Small card|2|1000\n");
  ASSERT_EQ(init_backends(fs::path(VANTORA_ENGINE_TEST_DIR) / "vulkan"), std::nullopt);
  std::vector<ComputeDevice> cards;
  for (auto& d : list_devices()) {
    if (d.backend == "vulkan") cards.push_back(d);
  }
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(device_label_marked(cards[0]), "Card A (Fast card) [dedicated]");
  EXPECT_EQ(device_label_marked(cards[1]), "Card B (Small card)");
  EXPECT_EQ(cards[0].memory, 8000000000u);

  struct Case {
    std::string script;
    std::string error;
  } cases[] = {
      {"load=status:7\n", "model_load_file: the model file is damaged or not a speech model (status 7)"},
      {"load=status:8\n", "model_load_file: out of memory (status 8)"},
      {"session=status:14\n", "session_init: the device cannot be used (status 14)"},
      {"feed=status:12\n", "stream_feed: the computation failed (status 12)"},
      {"feed=status:99\n", "stream_feed: unknown status (status 99)"},
  };
  std::vector<float> audio(1600, 0.0f);
  for (const auto& c : cases) {
    script(c.script);
    std::string got;
    auto m = load_model(model_file, cards[0].handle);
    if (!m) {
      got = m.error();
    } else if (auto s = open_session(*m); !s) {
      got = s.error();
    } else if (auto st = Stream::begin(**s); !st) {
      got = st.error();
    } else if (auto f = (*st)->feed(audio.data(), audio.size()); !f) {
      got = f.error();
    }
    EXPECT_EQ(got, c.error) << c.script;
  }
  // And a clean script gives words with their times.
  script("text=john three sixteen\n");
  auto m = load_model(model_file, cards[0].handle);
  ASSERT_TRUE(m);
  EXPECT_EQ(*model_backend(**m), "vulkan");
  auto s = open_session(*m);
  ASSERT_TRUE(s);
  ASSERT_TRUE(run_once(**s, audio.data(), audio.size()));
  EXPECT_EQ(session_words(**s), (std::vector<TimedWord>{{"john", 0, 250}, {"three", 300, 550}, {"sixteen", 600, 850}}));
}

TEST_F(EngineLayer, OneStreamPerModelAtATime) {
  auto model = load_model(SPHINX_MANIFEST);
  ASSERT_TRUE(model);
  auto a = open_session(*model);
  auto b = open_session(*model);
  ASSERT_TRUE(a && b);
  auto first = Stream::begin(**a);
  ASSERT_TRUE(first);
  auto second = Stream::begin(**b);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "stream_begin: the model already has a stream (status 9)");
  first->reset();
  EXPECT_TRUE(Stream::begin(**b));
}

// The stream adapter reads pocketsphinx's timed tokens as one word each, so
// a final sentence carries its words with the times they were said (the
// history, exports and subtitles take them from there).
TEST_F(EngineLayer, APocketsphinxStreamGivesEachWordItsOwnTimes) {
  std::vector<testing::SpokenSentence> sentences;
  auto session = sphinx_session(sentences);
  ASSERT_TRUE(session);
  LocalRunOptions options;
  options.session = std::make_shared<SharedSession>();
  options.session->session = std::move(session);
  auto stream = open_local_stream(options);
  ASSERT_TRUE(stream) << stream.error();
  const auto& said = sentences.front();
  ASSERT_TRUE((*stream)->feed(said.samples.data(), said.samples.size()));
  ASSERT_TRUE((*stream)->finalize());
  const auto heard = testing::split_words((*stream)->text().main);
  const auto words = (*stream)->words();
  ASSERT_GE(heard.size(), 3u);
  ASSERT_EQ(words.size(), heard.size());
  for (size_t i = 0; i < words.size(); ++i) {
    EXPECT_EQ(words[i].text, heard[i]);
    EXPECT_LT(words[i].start_ms, words[i].end_ms);
    if (i) {
      EXPECT_GE(words[i].start_ms, words[i - 1].end_ms - 10) << "in the order they were said";
    }
  }
  EXPECT_LE(words.back().end_ms, static_cast<int64_t>(said.samples.size() / 16) + 10);
}

}  // namespace
}  // namespace vantora::transcription_local
