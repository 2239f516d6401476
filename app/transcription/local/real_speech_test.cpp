// The program's pocketsphinx model on real human speech: the LibriVox clips
// of Debian's pocketsphinx-testdata, against stock pocketsphinx (its own
// en-us model and language model) on the same clips. The Bible-reference
// model and the second listen must cost ordinary speech nothing.
#include <gtest/gtest.h>
#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/transcription/local/backends.h"
#include "app/transcription/local/engine_api.h"
#include "app/transcription/local/test_speech.h"

namespace vantora::transcription_local {
namespace {

namespace fs = std::filesystem;

const fs::path LIBRIVOX = "/usr/share/pocketsphinx/test/data/librivox";
const fs::path STOCK_MODEL = "/usr/share/pocketsphinx/model/en-us";
const fs::path SPHINX_MANIFEST = fs::path(VANTORA_ENGINE_DIR) / "sphinx" / "en-us-bible.manifest";

struct Clip {
  std::string id, words;
  std::vector<int16_t> pcm;  // 16 kHz mono
};

// The samples of a 16-bit PCM WAV file (its "data" chunk); empty when it is not one.
std::vector<int16_t> read_wav(const fs::path& p) {
  // Walks the RIFF chunks until it meets "data". The format chunk is stepped over unread, so the
  // caller has to name 16-bit, 16 kHz mono clips.
  std::ifstream in(p, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return {};
  size_t at = 12;
  while (at + 8 <= bytes.size()) {
    uint32_t size = 0;
    std::memcpy(&size, bytes.data() + at + 4, 4);
    if (bytes.compare(at, 4, "data") == 0) {
      // The size in the header is cut to the bytes that are there, so a truncated file gives fewer
      // samples instead of a read past the end. Halving turns bytes into samples and drops an odd
      // last byte.
      const size_t n = std::min<size_t>(size, bytes.size() - at - 8) / 2;
      std::vector<int16_t> out(n);
      std::memcpy(out.data(), bytes.data() + at + 8, n * 2);
      return out;
    }
    // RIFF chunks start on even offsets, so an odd size has a pad byte after it: a 5-byte chunk at
    // 12 puts the next one at 12 + 8 + 5 + 1 = 26.
    at += 8 + size + (size & 1);
  }
  return {};
}

// The clips with the words said in them ("<s> ... </s> (id)" lines).
std::vector<Clip> librivox_clips(std::string& error) {
  std::ifstream t(LIBRIVOX / "transcription");
  if (!t) {
    error = "no " + (LIBRIVOX / "transcription").string() + " (the package pocketsphinx-testdata)";
    return {};
  }
  std::vector<Clip> out;
  for (std::string line; std::getline(t, line);) {
    // Searching from the right takes the last bracket pair as the id; a line without such a pair
    // is skipped.
    const auto open = line.rfind('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    Clip c;
    c.id = line.substr(open + 1, close - open - 1);
    std::istringstream words(line.substr(0, open));
    for (std::string w; words >> w;) {
      if (w != "<s>" && w != "</s>") c.words += (c.words.empty() ? "" : " ") + w;
    }
    c.pcm = read_wav(LIBRIVOX / (c.id + ".wav"));
    // One unreadable clip fails the whole set, so the engines are not compared on a shorter list
    // than the transcription names.
    if (c.pcm.empty()) {
      error = "cannot read " + (LIBRIVOX / (c.id + ".wav")).string();
      return {};
    }
    out.push_back(std::move(c));
  }
  if (out.empty()) error = "no clips listed in " + (LIBRIVOX / "transcription").string();
  return out;
}

struct Score {
  size_t errors = 0, words = 0;
  // With no words scored the rate is 1.0, so a run that got to no clip prints as all wrong rather
  // than perfect, and there is no division by zero.
  double rate() const { return words ? static_cast<double>(errors) / static_cast<double>(words) : 1.0; }
};

void add(Score& s, const Clip& c, const std::string& heard) {
  auto ref = testing::split_words(c.words);
  s.errors += testing::word_errors(ref, testing::split_words(heard));
  s.words += ref.size();
  std::printf("  %s\n    said:  %s\n    heard: %s\n", c.id.c_str(), c.words.c_str(), heard.c_str());
}

// Stock pocketsphinx, fed as the program feeds its own engine.
Score stock_pocketsphinx(const std::vector<Clip>& clips) {
  err_set_logfp(nullptr);
  cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", (STOCK_MODEL / "en-us").c_str(), "-lm",
                                 (STOCK_MODEL / "en-us.lm.bin").c_str(), "-dict",
                                 (STOCK_MODEL / "cmudict-en-us.dict").c_str(), "-logfn", "/dev/null", nullptr);
  ps_decoder_t* ps = config ? ps_init(config) : nullptr;
  Score s;
  EXPECT_NE(ps, nullptr) << "stock pocketsphinx did not start";
  if (ps == nullptr) return s;
  for (const auto& c : clips) {
    ps_start_utt(ps);
    // 3200 samples are 200 ms at 16 kHz. The last FALSE in the call says the block is not a whole
    // utterance, so the decoder works on the audio as it arrives.
    for (size_t at = 0; at < c.pcm.size(); at += 3200) {
      ps_process_raw(ps, c.pcm.data() + at, std::min<size_t>(3200, c.pcm.size() - at), FALSE, FALSE);
    }
    ps_end_utt(ps);
    const char* hyp = ps_get_hyp(ps, nullptr);
    // The hypothesis is null when nothing was recognized, which counts as empty text. The string
    // belongs to the decoder, so it is used before the next utterance starts.
    add(s, c, hyp ? hyp : "");
  }
  ps_free(ps);
  cmd_ln_free_r(config);
  return s;
}

// The program's model through the engine library, in 200 ms pieces as the
// capture hands them over.
Score program_engine(const std::vector<Clip>& clips) {
  Score s;
  auto model = load_model(SPHINX_MANIFEST);
  EXPECT_TRUE(model) << model.error();
  if (!model) return s;
  auto session = open_session(*model);
  EXPECT_TRUE(session) << session.error();
  if (!session) return s;
  for (const auto& c : clips) {
    std::vector<float> samples(c.pcm.size());
    // Maps 16-bit samples to the range from -1.0 to just below 1.0: -32768 becomes -1.0 and 16384
    // becomes 0.5.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(c.pcm[i]) / 32768.0f;
    // Each clip gets a stream of its own on the shared session, so the text of one clip is not
    // scored against the next.
    auto stream = Stream::begin(**session);
    EXPECT_TRUE(stream) << stream.error();
    if (!stream) return s;
    for (size_t at = 0; at < samples.size(); at += 3200) {
      EXPECT_TRUE((*stream)->feed(samples.data() + at, std::min<size_t>(3200, samples.size() - at)));
    }
    EXPECT_TRUE((*stream)->finalize());
    auto text = (*stream)->texts();
    EXPECT_TRUE(text);
    add(s, c, text ? text->settled : "");
  }
  return s;
}

TEST(RealSpeech, TheProgramsModelHearsLibriVoxNoWorseThanStockPocketsphinx) {
  ASSERT_TRUE(engine().has_value()) << engine().error();
  ASSERT_EQ(init_backends(VANTORA_ENGINE_TEST_DIR), std::nullopt);
  std::string error;
  const auto clips = librivox_clips(error);
  ASSERT_FALSE(clips.empty()) << error;

  std::printf("stock pocketsphinx:\n");
  const Score stock = stock_pocketsphinx(clips);
  std::printf("the program, second listen on:\n");
  const Score on = program_engine(clips);
  // The second listen is read when a model is loaded.
  setenv("VANTORA_SECOND_LISTEN", "off", 1);
  std::printf("the program, second listen off:\n");
  // program_engine loads the model again on each call, which is what lets the changed variable
  // take effect here.
  const Score off = program_engine(clips);
  unsetenv("VANTORA_SECOND_LISTEN");

  std::printf("word error rate over %zu words: stock %.1f %%, program %.1f %% (second listen off %.1f %%)\n",
              stock.words, stock.rate() * 100, on.rate() * 100, off.rate() * 100);
  // Stops the test when stock pocketsphinx did not start or the clips hold too little speech; zero
  // errors over zero words would make the comparisons below meaningless. They use raw error
  // counts, as the runs score the same clips.
  ASSERT_GT(stock.words, 50u);
  EXPECT_LE(on.errors, stock.errors) << "the program hears real speech worse than stock pocketsphinx";
  EXPECT_LE(on.errors, off.errors) << "the second listen makes real speech worse";
}

}  // namespace
}  // namespace vantora::transcription_local
