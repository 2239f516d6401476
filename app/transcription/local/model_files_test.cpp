/*
 * Checks the model file rules against real files in a temporary folder. Most tests run a table of
 * cases: each case puts the disk into one state, then the same path is asked about again. Because
 * paths are reused within one process, the tests also show that remembered verdicts give way when
 * a file changes. The shipped model comes from the engine folder named by VANTORA_ENGINE_DIR, so
 * the tests that compare against it need that folder in place.
 */
#include "app/transcription/local/model_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/state/app_state.h"
#include "app/transcription/local/engine/sphinx_manifest.h"
#include "app/transcription/local/model_record.h"
#include "app/transcription/local/model_test_files.h"

namespace vantora::transcription_local {
namespace {

namespace fs = std::filesystem;

// Gives each test an AppState whose data folder is a fresh temporary folder with an empty "models"
// folder inside.
class ModelFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side out of each other's folder; the
    // removal below clears what an earlier run with the same id left behind.
    dir_ = fs::temp_directory_path() / ("vantora-models-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "models");
    **state_.data_dir.lock() = dir_;
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Sparse: the size is what counts, not the bytes.
  void sized(const fs::path& p, uintmax_t size) {
    // resize_file needs an existing file, so an empty one is created first and then stretched.
    std::ofstream(p).close();
    fs::resize_file(p, size);
  }
  void settings(const std::string& model) {
    // The value goes into the JSON unescaped, so it must not hold quotes or backslashes.
    std::ofstream(dir_ / "settings.json") << R"({"local_stt_model": ")" << model << R"("})";
  }
  fs::path dir_;
  state::AppState state_;
};

TEST_F(ModelFiles, TheSonelFileIsPresentAboveAHundredMillionBytes) {
  fs::path m = dir_ / "models" / SONEL_MODEL_FILE;
  settings("sonel-2");
  struct Case {
    std::string what;
    std::function<void()> make;
    bool present;
  } cases[] = {
      {"100,000,000 bytes", [&] { sized(m, 100'000'000); }, false},
      {"100,000,001 bytes", [&] { sized(m, 100'000'001); }, true},
      {"a folder", [&] { fs::create_directory(m); }, false},
      {"a link to a large file", [&] {
         // The link itself is tiny; the case passes only if the size of its target is what counts.
         sized(dir_ / "big", 200'000'000);
         fs::create_symlink(dir_ / "big", m);
       }, true},
      {"a dangling link", [&] { fs::create_symlink(dir_ / "gone", m); }, false},
      {"nothing", [] {}, false},
  };
  for (const auto& c : cases) {
    // The path may hold a file, a folder or a link from the case before. Removing a link leaves
    // its target, so "big" is removed separately.
    fs::remove_all(m);
    fs::remove(dir_ / "big");
    c.make();
    EXPECT_EQ(is_present_model_file(m), c.present) << c.what;
    // For Sonel the size rule is the whole rule, so both calls must agree in each case.
    EXPECT_EQ(present_model_file(state_, true).has_value(), c.present) << c.what;
  }
}

// The default file counts by what it is, not by its size: a whole ggml
// whisper file of any size is present (tiny.en is some 75 MB), a copy cut
// short anywhere or anything else is not.
TEST_F(ModelFiles, TheDefaultFileIsPresentWhenItIsAWholeWhisperFile) {
  const fs::path m = dir_ / "models" / DEFAULT_MODEL_FILE;
  // The master copy lies outside "models", so damaging the file under test leaves it whole for the
  // next case.
  const fs::path whole = dir_ / "whole.bin";
  const uint64_t size = test_files::write_whole_whisper_file(whole);
  ASSERT_GT(size, 0u);
  auto cut_to = [&](uint64_t bytes) {
    // Starts from a full copy and shortens it, so the cut is the only difference from a valid
    // file.
    fs::copy_file(whole, m, fs::copy_options::overwrite_existing);
    fs::resize_file(m, bytes);
  };
  struct Case {
    std::string what;
    std::function<void()> make;
    bool present;
  } cases[] = {
      {"a whole file", [&] { fs::copy_file(whole, m); }, true},
      {"a link to a whole file", [&] { fs::create_symlink(whole, m); }, true},
      {"cut inside the last tensor", [&] { cut_to(size - 1); }, false},
      {"cut inside a tensor's head", [&] { cut_to(size - 8 * 34 - 10); }, false},
      {"cut inside the vocabulary", [&] { cut_to(size / 2); }, false},
      {"a byte too many", [&] {
         fs::copy_file(whole, m);
         // Appending one byte shows that the file must end exactly where its last tensor ends, not
         // merely reach that far.
         std::ofstream(m, std::ios::app) << 'x';
       }, false},
      {"another magic", [&] {
         fs::copy_file(whole, m);
         // Opening for both reading and writing keeps the contents; output mode alone would empty
         // the file. Only the first four bytes change, so the length stays right.
         std::fstream f(m, std::ios::in | std::ios::out | std::ios::binary);
         f.write("GGUF", 4);
       }, false},
      {"a large file of zeros", [&] { sized(m, 200'000'000); }, false},
      {"a folder", [&] { fs::create_directory(m); }, false},
      {"nothing", [] {}, false},
  };
  for (const auto& c : cases) {
    // Each case reuses this path, so a verdict remembered from the one before must not be given
    // for the new file.
    fs::remove_all(m);
    c.make();
    EXPECT_EQ(is_present_whisper_file(m), c.present) << c.what;
    EXPECT_EQ(whisper_model_file(state_).has_value(), c.present) << c.what;
  }
  std::error_code ec;
  // With its folder gone the file cannot be examined, which must read as absent and not raise an
  // error.
  fs::remove_all(dir_ / "models", ec);
  EXPECT_FALSE(whisper_model_file(state_)) << "no models folder";
}

// What listens and what the speed test measures: a whisper file listens
// once its test passed here; until then it is the one tested, and the
// shipped model listens (also after the whisper file was too slow).
TEST_F(ModelFiles, AWhisperFileListensOnceItsTestPassed) {
  const fs::path models = dir_ / "models";
  const fs::path whisper = models / DEFAULT_MODEL_FILE;
  ASSERT_GT(test_files::write_whole_whisper_file(whisper), 0u);
  const fs::path shipped = fs::path(VANTORA_ENGINE_DIR) / SHIPPED_MANIFEST;
  // Half the table expects the shipped model to listen, so without it those rows would fail for a
  // reason unrelated to the records.
  ASSERT_TRUE(is_present_sphinx_model(shipped));
  struct Case {
    const char* what;
    std::optional<ModelRecord> record;
    // The two columns differ while the whisper file awaits a verdict from the current engine and
    // has not passed: it is tested while the shipped model listens.
    fs::path listens, tested;
  } cases[] = {
      {"no record: of unknown origin, untested", std::nullopt, shipped, whisper},
      {"untested", record_of(*catalogue_model("whisper-base.en"), "hub"), shipped, whisper},
      {"passed", test_files::tested_record("whisper-base.en", "usual", 4.0), whisper, whisper},
      {"passed with the larger step", test_files::tested_record("whisper-base.en", "larger", 1.3), whisper, whisper},
      {"passed with an earlier engine", test_files::tested_record("whisper-base.en", "usual", 4.0, "engine-1"), whisper,
       whisper},
      {"too slow", test_files::tested_record("whisper-base.en", "tooslow", 0.6), shipped, shipped},
      {"too slow with an earlier engine", test_files::tested_record("whisper-base.en", "tooslow", 0.6, "engine-1"),
       shipped, whisper},
      {"could not be loaded", test_files::tested_record("whisper-base.en", "unloadable", 0), shipped, shipped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the record of the case before, so the row without a record really starts with none.
    remove_model_record(models);
    if (c.record) {
      // write_model_record returns an error text on failure, so an empty result means it was
      // written.
      ASSERT_FALSE(write_model_record(models, *c.record));
    }
    EXPECT_EQ(present_model_file_in(models, false, shipped), c.listens);
    // The current engine is "engine-2" here. A pass recorded under "engine-1" keeps the file
    // listening, though it is due to be measured again.
    EXPECT_EQ(model_to_test_in(models, false, shipped, "engine-2"), c.tested);
  }
}

TEST_F(ModelFiles, OnlyTheExactChoiceSelectsSonel) {
  set_shipped_manifest_for_tests(fs::path(VANTORA_ENGINE_DIR) / SHIPPED_MANIFEST);
  // The override is shared by the whole process, so the destructor takes it back even when a test
  // ends early; otherwise later tests would see this path.
  struct Forget {
    ~Forget() { set_shipped_manifest_for_tests(std::nullopt); }
  } forget;
  struct Case {
    std::string value;
    bool sonel;
  } cases[] = {{"sonel-2", true}, {"Sonel-2", false}, {" sonel-2", false}, {"parakeet", false}, {"", false}};
  for (const auto& c : cases) {
    settings(c.value);
    EXPECT_EQ(sonel_model_chosen(state_), c.sonel) << c.value;
    // With Sonel chosen only its own file counts.
    EXPECT_EQ(chosen_model_available(state_), !c.sonel) << c.value;
  }
  // A missing settings file must act as the default choice and not as a failure to read settings.
  fs::remove(dir_ / "settings.json");
  EXPECT_FALSE(sonel_model_chosen(state_));
  EXPECT_TRUE(chosen_model_available(state_));
}

TEST_F(ModelFiles, WithoutADataFolderThereIsNoModelsFolder) {
  // A newly made AppState has no data folder resolved, unlike the fixture's own.
  state::AppState none;
  std::string error;
  EXPECT_FALSE(models_folder(none));
  EXPECT_FALSE(present_model_file(none, false));
  EXPECT_FALSE(ensure_models_folder(none, error));
  EXPECT_EQ(error, "No folder to keep it in");
  // The fixture already made this folder; removing it makes the next call create it.
  fs::remove_all(dir_ / "models");
  auto made = ensure_models_folder(state_, error);
  ASSERT_TRUE(made);
  EXPECT_TRUE(fs::is_directory(*made));
}

TEST_F(ModelFiles, ThePocketsphinxModelIsPresentOnlyWithEveryListedFileIntact) {
  fs::path a = dir_ / "a.bin", b = dir_ / "b.bin";
  std::ofstream(a) << "first";
  std::ofstream(b) << "second";
  // SHA-256 of "first" and "second".
  const std::string sha_a = "a7937b64b8caa58f03721bb6bacf5c78cb235febe0e70b1b84cd99541461a08e";
  const std::string sha_b = "16367aacb67a4a017c8da8ab95682ccb390863780f7114dda0a0e0c55644c7c4";
  auto manifest = [&](const std::string& files) {
    // The same manifest file is rewritten on each call, so different contents are judged under one
    // path.
    std::ofstream(dir_ / "m.manifest") << "vantora-sphinx-model 1\nhmm=.\ndict=a.bin\nlm=b.bin\n" << files;
    return dir_ / "m.manifest";
  };
  // A file line holds the size in bytes, the digest and the name; "first" has five bytes and
  // "second" six.
  std::string both = "file=5 " + sha_a + " a.bin\nfile=6 " + sha_b + " b.bin\n";
  EXPECT_TRUE(is_present_sphinx_model(manifest(both)));
  // "second!" is caught by its size, but "secund" has the same six bytes as "second", so there the
  // digest has to tell.
  struct Case {
    std::string what;
    std::function<void()> spoil;
  } cases[] = {
      {"a file missing", [&] { fs::remove(b); }},
      {"a file of another size", [&] { std::ofstream(b) << "second!"; }},
      {"a file changed in place", [&] { std::ofstream(b) << "secund"; }},
      {"a listed folder", [&] {
         fs::remove(b);
         fs::create_directory(b);
       }},
  };
  for (const auto& c : cases) {
    std::ofstream(a) << "first";
    fs::remove_all(b);
    std::ofstream(b) << "second";
    // A good verdict is established just before the damage, so the refusal that follows proves the
    // remembered one was not reused.
    ASSERT_TRUE(is_present_sphinx_model(manifest(both))) << c.what;
    c.spoil();
    EXPECT_FALSE(is_present_sphinx_model(manifest(both))) << c.what;
  }
  // Both files are whole again, so the refusals below can come only from the manifest's text or
  // its absence.
  fs::remove_all(b);
  std::ofstream(b) << "second";
  EXPECT_FALSE(is_present_sphinx_model(manifest(""))) << "no files listed";
  EXPECT_FALSE(is_present_sphinx_model(manifest("file=5 nothex a.bin\n"))) << "a bad digest";
  EXPECT_FALSE(is_present_sphinx_model(manifest(both + "mix=b.bin\n"))) << "a mix without weight";
  EXPECT_FALSE(is_present_sphinx_model(dir_ / "absent.manifest"));
}

}  // namespace
}  // namespace vantora::transcription_local
