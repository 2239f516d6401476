// The hub's whisper-tiny.en, converted through the engine's C interface in
// both kinds, decodes a spoken sentence with a Bible reference in it. Needs
// the hub (or the fixture's cache): without it the test fails, saying why.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/transcription/local/backends.h"
#include "app/transcription/local/engine/ggml_check.h"
#include "app/transcription/local/engine/whisper/hub_fixture.h"
#include "app/transcription/local/engine_api.h"
#include "app/transcription/local/test_speech.h"

namespace vantora::transcription_local {
namespace {

namespace fs = std::filesystem;
using transcribe_engine::testing::hub_checkpoint_folder;

// Converts each requested checkpoint to f16 and then to q8_0, and judges every result by its
// structure, its exact byte count and the words the loaded model hears. The sentence is spoken
// once and its samples serve every conversion, so a difference between two transcripts comes from
// the model and not from the audio. The backends are set up once for the suite, before a model is
// loaded. The scratch folder carries the process id and is emptied before and after the test.
class HubConversion : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(engine().has_value()) << engine().error();
    ASSERT_EQ(init_backends(VANTORA_ENGINE_TEST_DIR), std::nullopt);
  }
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vantora-hub-convert-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// Hands the speech helper a list of one sentence and returns the first entry's samples. An empty
// vector means no speech came back, and the caller then prints `error`.
std::vector<float> spoken(const std::string& sentence, std::string& error) {
  fs::path list = fs::temp_directory_path() / ("vantora-hub-sentence-" + std::to_string(getpid()) + ".txt");
  // The stream is a temporary, so the list is flushed and closed at the end of this statement,
  // before the helper reads it.
  std::ofstream(list) << sentence << " | \n";
  auto s = testing::spoken_sermon_sentences(list, fs::path(VANTORA_BINARY_DIR) / "test-speech", error);
  fs::remove(list);
  if (s.empty()) return {};
  return s[0].samples;
}

// The converted sizes, the same as whisper.cpp's own files of these models.
uint64_t expected_size(const std::string& model, WhisperQuant quant) {
  const bool q8 = quant == WhisperQuant::Q8_0;
  if (model == "tiny.en") return q8 ? 43550795u : 77704715u;
  if (model == "base.en") return q8 ? 81781811u : 147964211u;
  if (model == "small.en") return q8 ? 264477561u : 487614201u;
  // No converted file is 0 bytes, so a model without sizes here fails the size check.
  return 0;
}

// tiny.en, and the models VANTORA_HUB_TEST_MODELS lists (comma-separated:
// base.en, small.en) for measuring.
std::vector<std::string> models_to_test() {
  std::vector<std::string> out = {"tiny.en"};
  const char* env = std::getenv("VANTORA_HUB_TEST_MODELS");
  std::string list = env ? env : "";
  // Empty parts are skipped and spaces are kept: "base.en,,small.en" gives base.en from 0, nothing
  // from 8 and small.en from 9.
  for (size_t at = 0; at < list.size();) {
    size_t comma = list.find(',', at);
    std::string m = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    if (!m.empty() && m != "tiny.en") out.push_back(m);
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return out;
}

TEST_F(HubConversion, EachKindOfTheHubsModelsHearsTheReferenceInASpokenSentence) {
  std::string error;
  const auto audio = spoken("Please turn with me to John chapter three verse sixteen", error);
  ASSERT_FALSE(audio.empty()) << error;
  for (const auto& name : models_to_test()) {
    auto folder = hub_checkpoint_folder(name);
    ASSERT_TRUE(folder) << folder.error();
    for (auto quant : {WhisperQuant::F16, WhisperQuant::Q8_0}) {
      const std::string label = name + (quant == WhisperQuant::F16 ? " f16" : " q8_0");
      SCOPED_TRACE(label);
      // Both kinds use this path, so the second conversion also has to replace an existing file.
      const fs::path out = dir_ / "model.bin";
      uint64_t last = 0, total = 0;
      WhisperConvertOptions o;
      o.quant = quant;
      o.progress = [&](uint64_t done, uint64_t of) {
        EXPECT_GE(done, last);
        last = done;
        total = of;
      };
      auto converted = convert_whisper_model(*folder, out, o);
      ASSERT_TRUE(converted) << converted.error();
      // If progress were never reported, `last` and `total` would both be 0 and the equality below
      // would hold for nothing.
      EXPECT_GT(total, 0u);
      EXPECT_EQ(last, total);
      EXPECT_FALSE(fs::exists(out.string() + ".tmp"));
      EXPECT_EQ(transcribe_engine::check_ggml_whisper_file_whole(out.string()), transcribe_engine::GgmlCheck::Ok);
      EXPECT_EQ(fs::file_size(out), expected_size(name, quant));

      auto model = load_model(out, nullptr, 4);
      ASSERT_TRUE(model) << model.error();
      EXPECT_EQ(*model_backend(**model), "cpu-whisper");
      auto session = open_session(*model);
      ASSERT_TRUE(session) << session.error();
      ASSERT_TRUE(run_once(**session, audio.data(), audio.size()));
      std::string text;
      for (const auto& w : session_words(**session)) text += w.text + " ";
      auto words = testing::split_words(text);
      EXPECT_TRUE(testing::contains_words(words, {"john"})) << text;
      // The model may write the number as a word or in digits.
      EXPECT_TRUE(testing::contains_words(words, {"sixteen"}) || testing::contains_words(words, {"16"})) << text;
      EXPECT_TRUE(testing::contains_words(words, {"turn", "with", "me"})) << text;
      if (std::getenv("VANTORA_HUB_TEST_MODELS")) std::printf("%s heard: %s\n", label.c_str(), text.c_str());
    }
  }
}

}  // namespace
}  // namespace vantora::transcription_local
