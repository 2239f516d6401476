// The start-up step (take-over of the earlier file name, the crash report of
// the previous run), the model status record, the recovery commands and the
// readiness checks, over a real models folder. Model files are sparse, so a
// file "of the model's size" costs no disk.
#include "app/transcription/local/model_status.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/shell/digest.h"
#include "app/state/app_state.h"
#include "app/transcription/local/card_guard.h"
#include "app/transcription/local/crash_guard.h"
#include "app/transcription/local/loading.h"
#include "app/transcription/local/model_download.h"
#include "app/transcription/local/model_files.h"
#include "app/transcription/local/model_record.h"
#include "app/transcription/local/model_test_files.h"
#include "app/transcription/local/readiness.h"

namespace vantora::transcription_local {
namespace {

namespace fs = std::filesystem;

// Each test gets a real data folder of its own, with a models folder inside, and app_ points at
// it. Tests with a table of cases call SetUp and TearDown themselves inside the loop, so both must
// stand being run more than once in one test.
class ModelStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep test programs running side by side out of each
    // other's files.
    dir_ = fs::temp_directory_path() / ("vantora-status-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The folder may already be there, from an ended run or because a case loop calls SetUp a
    // second time. Without the removal, files of the earlier round would count as models or notes
    // in the next.
    fs::remove_all(dir_);
    models_ = dir_ / "models";
    fs::create_directories(models_);
    **app_.data_dir.lock() = dir_;
    settings("{}");
    // The counter belongs to the whole process, not to app_, so a test that leaves it at 1 would
    // make the next one report a download. It is cleared here and again in TearDown.
    MODEL_DOWNLOAD_ACTIVE = 0;
  }
  void TearDown() override {
    MODEL_DOWNLOAD_ACTIVE = 0;
    // After a case loop that called TearDown itself this runs once more on a folder that is gone,
    // which remove_all accepts.
    fs::remove_all(dir_);
  }
  // The stream is a temporary, so the file is replaced, written and closed by the end of the
  // statement, and the code under test reads the full text.
  void settings(const std::string& json) { std::ofstream(dir_ / "settings.json") << json; }
  // A sparse file of `bytes`; its first byte tells files of one size apart.
  fs::path file(const std::string& name, uint64_t bytes, char first = 'a') {
    const fs::path p = models_ / name;
    // The byte goes in first and the file is stretched afterwards. The other way round, opening
    // the stream would cut the file back to one byte.
    std::ofstream(p) << first;
    fs::resize_file(p, bytes);
    return p;
  }
  std::string head_of(const fs::path& p) {
    std::ifstream in(p);
    // On a missing or empty file get() gives end-of-file, which becomes a character that no case
    // expects, so the comparison fails instead of the test stopping.
    return std::string(1, static_cast<char>(in.get()));
  }
  StartupDeps startup(const std::string& sha) {
    StartupDeps d;
    d.expected_sha256 = sha;
    // The lambda holds the fixture's address, so the returned deps must not outlive the test.
    // Lines are kept as "level: text", for example "warn: Could not ...".
    d.log = [this](const std::string& level, const std::string& text) { logs_.push_back(level + ": " + text); };
    return d;
  }

  fs::path dir_, models_;
  state::AppState app_;
  // SetUp does not empty this list, so a loop that counts log lines clears it for each case.
  std::vector<std::string> logs_;
};

// One byte over the minimum passes the size rule whether or not the limit itself counts.
constexpr uint64_t MODEL_SIZE = PRESENT_MIN_BYTES + 1;
// The cases need this to be below the minimum. Were it enough for a model, the partial current
// file starting with 'p' would stay instead of giving way to 'x'.
constexpr uint64_t PARTIAL_SIZE = 5'000'000;

// The digest settles the matter only between two files that both pass as models. With a partial
// current file 'p' and an earlier 'x', the earlier one is renamed over it although its digest is
// not the expected one. With 'y' against 'x', both models and neither matching, nothing moves and
// a warning is logged.
TEST_F(ModelStatusTest, TakeOverOfTheEarlierFileKeepsAModelWhateverIsThere) {
  const std::string good_sha = [&] {
    // The digest covers size and content, so a file of MODEL_SIZE that starts with 'g' matches it
    // and one that starts with 'x' or 'y' does not.
    auto p = file("probe", MODEL_SIZE, 'g');
    auto sha = *file_sha256_hex(p);
    fs::remove(p);
    return sha;
  }();
  // Files before the step: (size, first byte) of the earlier and the current
  // file (size 0: none); what stays under the current name afterwards, and
  // whether the earlier file is still there.
  struct Case {
    const char* what;
    uint64_t earlier_size;
    char earlier_first;
    uint64_t current_size;
    char current_first;
    char current_after;
    bool earlier_stays;
  } cases[] = {
      {"only the earlier file: renamed", MODEL_SIZE, 'g', 0, 0, 'g', false},
      {"a confirmed current file wins", MODEL_SIZE, 'x', MODEL_SIZE, 'g', 'g', false},
      {"a partial current file gives way", MODEL_SIZE, 'x', PARTIAL_SIZE, 'p', 'x', false},
      {"a current file with the wrong digest gives way to a good earlier one", MODEL_SIZE, 'g', MODEL_SIZE, 'x', 'g',
       false},
      {"neither confirmed: both stay", MODEL_SIZE, 'y', MODEL_SIZE, 'x', 'x', true},
      {"neither is a model: both stay", PARTIAL_SIZE, 'y', PARTIAL_SIZE, 'x', 'x', true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    logs_.clear();
    file(EARLIER_MODEL_FILE, c.earlier_size, c.earlier_first);
    // The unfinished download under the earlier name goes in all the cases, even where the earlier
    // file itself stays, because it is removed before the two files are compared.
    file(std::string(EARLIER_MODEL_FILE) + ".part", 10);
    if (c.current_size) file(DEFAULT_MODEL_FILE, c.current_size, c.current_first);
    // The note is moved to the default name before the step decides which file wins, so the check
    // below expects it there in every row, including those where both files stay.
    std::ofstream(crash_note_path(models_, EARLIER_MODEL_FILE)) << crash_note_text({"model", EARLIER_MODEL_FILE, ""});
    init_local_stt_at_startup(app_, startup(good_sha));
    EXPECT_EQ(head_of(models_ / DEFAULT_MODEL_FILE), std::string(1, c.current_after));
    EXPECT_EQ(fs::exists(models_ / EARLIER_MODEL_FILE), c.earlier_stays);
    EXPECT_FALSE(fs::exists(models_ / (std::string(EARLIER_MODEL_FILE) + ".part")));
    EXPECT_EQ(crash_note_stage_in(models_, DEFAULT_MODEL_FILE), "while it was loading the speech model")
        << "the earlier file's crash note now blocks the new name";
    // The only line expected is the take-over's own warning that it kept both files. A note
    // already stored under a model's name is not reported again as a crash of the last run.
    EXPECT_EQ(logs_.size(), c.earlier_stays ? 1u : 0u) << ::testing::PrintToString(logs_);
    TearDown();
  }
}

// What a conversion or a copy left when the program ended goes at the next
// start; the model in use, its record and the checked partial files stay.
TEST_F(ModelStatusTest, HalfMadeModelFilesGoAtStartAndTheRestStays) {
  ASSERT_GT(test_files::write_whole_whisper_file(models_ / DEFAULT_MODEL_FILE), 0u);
  // The writer gives back something that tests false when it succeeds, hence ASSERT_FALSE here and
  // in the later tests.
  ASSERT_FALSE(write_model_record(models_, test_files::tested_record("whisper-base.en", "usual", 4.0)));
  const fs::path partial = models_ / PARTIAL_FOLDER / "whisper-base.en@911407f4214e";
  // The file helper does not make folders, so the nested one must exist before the partial file is
  // written.
  fs::create_directories(partial);
  file(std::string(PARTIAL_FOLDER) + "/whisper-base.en@911407f4214e/model.safetensors", 1000);
  // The names are spelled out rather than built from the constants. If the start-up step cleaned
  // up under other names, these files would stay and the test would fail.
  for (const char* left : {"speech-en-1.bin.new", "speech-en-1.bin.new.tmp", "speech-en-1.json.new"}) file(left, 10);
  // There is no earlier file here, so the take-over returns before any digest is compared and the
  // value passed has no effect.
  init_local_stt_at_startup(app_, startup(std::string(64, '0')));
  for (const char* left : {"speech-en-1.bin.new", "speech-en-1.bin.new.tmp", "speech-en-1.json.new"})
    EXPECT_FALSE(fs::exists(models_ / left)) << left;
  EXPECT_TRUE(is_present_whisper_file(models_ / DEFAULT_MODEL_FILE));
  EXPECT_TRUE(read_model_record(models_));
  EXPECT_TRUE(fs::exists(partial / "model.safetensors"));
}

// The model is a .bin file, so the start-up step goes on from the warning to the card. A crash
// note for a .manifest model would end before that.
TEST_F(ModelStatusTest, ACrashLastTimeIsReportedAndTurnsTheCardOff) {
  struct Case {
    const char* what;
    std::optional<std::string> marker_before;
    std::string marker_after;
  } cases[] = {
      {"no marker yet", std::nullopt, "It closed Vantora as it started to listen"},
      {"an existing marker keeps its reason", "turned off by the operator", "turned off by the operator"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    logs_.clear();
    // This is the note of the run in progress, not one kept under a model's name. Finding it at
    // start means the last run ended inside the engine. Its third field, the devices, is empty,
    // which the log line words as "not yet found".
    std::ofstream(models_ / LOADING_NOTE) << crash_note_text({"listen", DEFAULT_MODEL_FILE, ""});
    // The start-up step writes its marker only when none is there, so the operator's own reason is
    // not replaced by the crash.
    if (c.marker_before) write_gpu_off_marker(models_, *c.marker_before);
    init_local_stt_at_startup(app_, startup(std::string(64, '0')));
    // A hard stop, because the next check reads logs_[0] and an empty list would be read out of
    // range.
    ASSERT_EQ(logs_.size(), 1u);
    EXPECT_EQ(logs_[0],
              "warn: On-device engine closed the app last time as it started to listen (model speech-en-1.bin, "
              "devices not yet found): paused until Try again");
    EXPECT_EQ(read_gpu_off_reason(models_), c.marker_after);
    // The running note has become one kept under the model's name, which is what pauses the model
    // until Try again.
    EXPECT_EQ(crash_note_stage_in(models_, DEFAULT_MODEL_FILE), "as it started to listen");
    TearDown();
  }
}

std::string status_text(state::AppState& app) { return local_stt_status(app).dump(); }

// The whole text is compared, so a key that is added, renamed or moved fails here even if its
// value is right.
TEST_F(ModelStatusTest, StatusRecordKeysInOrderWithAndWithoutAFolder) {
  const uint64_t size = test_files::write_whole_whisper_file(models_ / DEFAULT_MODEL_FILE);
  ASSERT_FALSE(write_model_record(models_, test_files::tested_record("whisper-base.en", "usual", 4.0)));
  // The card's choice changed after this run settled it (if it has).
  const auto verdict = card_trial_verdict_if_settled();
  // With no marker the card is wanted on, so a restart is needed only if this process has already
  // settled on leaving it off. An earlier test may or may not have settled it; with no verdict the
  // answer is "false".
  const std::string off_changed = verdict && !*verdict ? "true" : "false";
  // Dumping the path as JSON adds the quotes and escapes that the status text will have.
  const std::string folder = records::Json(models_.string()).dump();
  const std::string path = records::Json((models_ / DEFAULT_MODEL_FILE).string()).dump();
  // "downloadable" is false because nothing is on offer, while "downloadBytes" is still filled: it
  // is a constant of the chosen model and does not follow the offer. The pieces with a j delimiter
  // hold a bracket followed by a quote, as in "(English)", which would end a plain raw string.
  EXPECT_EQ(status_text(app_), R"({"model":"parakeet","present":true,"downloadable":false,"folder":)" + folder +
                                   R"(,"file":"speech-en-1.bin","source":"vantora","path":)" + path +
                                   R"(,"bytes":)" + std::to_string(size) +
                                   R"(,"downloadBytes":731357568,"downloading":false,)"
                                   R"("crashedWhile":null,"unsupported":null,)"
                                   R"("gpu":{"on":true,"offBecause":null,"restartNeeded":)" + off_changed +
                                   R"(,"testFailed":false},"engine":"whisper","engineModel":"whisper-base.en",)"
                                   R"j("engineLabel":"Whisper base (English)","engineReason":")j" +
                                   REASON_WHISPER_LISTENS + R"(","offer":null,"hereWithoutAccount":false})");
  // A crash note, the card turned off and a download under way: the
  // whisper file waits for Try again and the shipped engine (none in this
  // test's engine folder) would listen.
  std::ofstream(crash_note_path(models_, DEFAULT_MODEL_FILE)) << crash_note_text({"backends", DEFAULT_MODEL_FILE, ""});
  write_gpu_off_marker(models_, "It hung");
  write_gpu_strikes(models_, 1);
  MODEL_DOWNLOAD_ACTIVE = 1;
  auto s = local_stt_status(app_);
  EXPECT_EQ(s["downloading"], true);
  EXPECT_EQ(s["crashedWhile"], "while it was getting the engine ready (processor and graphics card)");
  // The reverse of the case above: the marker now wants the card off, so a restart is needed only
  // if this process settled on using it.
  const std::string changed = verdict && *verdict ? "true" : "false";
  EXPECT_EQ(s["gpu"].dump(), R"({"on":false,"offBecause":"It hung","restartNeeded":)" + changed + R"(,"testFailed":true})");
  EXPECT_EQ(s["engine"], "pocketsphinx");
  // The record still carries the verdict "usual". The crash note is looked at before the verdict;
  // otherwise this would fall through to the too-slow reason.
  EXPECT_EQ(s["engineReason"], REASON_CLOSED_APP);

  **app_.data_dir.lock() = std::nullopt;
  const auto& base = *catalogue_model("whisper-base.en");
  // The marker, the strikes, the crash note and the record all live in the folder, so without one
  // they read as unset and the base model is offered as on a first install. "downloading" stays
  // true because its counter is not kept in the folder.
  EXPECT_EQ(status_text(app_),
            R"({"model":"parakeet","present":false,"downloadable":true,"folder":null,"file":"speech-en-1.bin",)"
            R"("source":null,"path":null,"bytes":0,"downloadBytes":731357568,"downloading":true,)"
            R"("crashedWhile":null,"unsupported":null,)"
            R"("gpu":{"on":true,"offBecause":null,"restartNeeded":)" + off_changed +
                R"(,"testFailed":false},"engine":"pocketsphinx","engineModel":"","engineLabel":"the built-in engine",)"
                R"("engineReason":"The better speech model has not been downloaded yet.",)"
                R"j("offer":{"model":"whisper-base.en","label":"Whisper base (English)","bytes":)j" +
                std::to_string(base.download_bytes()) + R"j(,"text":"Download the better speech model (291 MB)"},"hereWithoutAccount":false})j");
}

// Which engine listens and what is offered next, from what the speed test
// said of the whisper file here.
TEST_F(ModelStatusTest, TheEngineThatListensAndTheOfferFollowTheSpeedTest) {
  // The offer's wording follows catalogue order, which runs from the more accurate models to the
  // lighter ones. From base, tiny comes later and is called "lighter", small comes earlier and is
  // called "more accurate", and base itself keeps "better". Two rows share the verdict "usual":
  // 4.0 brings no offer, 9.0 brings small.
  struct Case {
    const char* what;
    std::optional<ModelRecord> record;  // none: no whisper file
    const char* engine;
    const char* reason;
    const char* offer;  // none: null
    const char* text;
  } cases[] = {
      {"a first install", std::nullopt, "pocketsphinx", REASON_NOT_DOWNLOADED, "whisper-base.en",
       "Download the better speech model (291 MB)"},
      {"base not yet tested", record_of(*catalogue_model("whisper-base.en"), "hub"), "pocketsphinx", REASON_UNTESTED,
       nullptr, nullptr},
      {"base too slow", test_files::tested_record("whisper-base.en", "tooslow", 0.9), "pocketsphinx", REASON_TOO_SLOW,
       "whisper-tiny.en", "Download a lighter speech model (152 MB)"},
      {"base could not load", test_files::tested_record("whisper-base.en", "unloadable", 0), "pocketsphinx",
       REASON_UNLOADABLE, "whisper-base.en", "Download the better speech model (291 MB)"},
      {"base just keeps up", test_files::tested_record("whisper-base.en", "usual", 4.0), "whisper",
       REASON_WHISPER_LISTENS, nullptr, nullptr},
      {"base with a wide margin", test_files::tested_record("whisper-base.en", "usual", 9.0), "whisper",
       REASON_WHISPER_LISTENS, "whisper-small.en", "Download a more accurate speech model (968 MB)"},
      {"tiny too slow: the shipped engine is the last resort", test_files::tested_record("whisper-tiny.en", "tooslow", 0.5),
       "pocketsphinx", REASON_TOO_SLOW, nullptr, nullptr},
      {"small keeps up: nothing more accurate", test_files::tested_record("whisper-small.en", "usual", 30.0), "whisper",
       REASON_WHISPER_LISTENS, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // This loop does not rebuild the folder, so the last case's file and record must go first. The
    // first install row depends on finding neither.
    fs::remove(models_ / DEFAULT_MODEL_FILE);
    remove_model_record(models_);
    if (c.record) {
      ASSERT_GT(test_files::write_whole_whisper_file(models_ / DEFAULT_MODEL_FILE), 0u);
      ASSERT_FALSE(write_model_record(models_, *c.record));
    }
    auto s = local_stt_status(app_);
    EXPECT_EQ(s["engine"], c.engine);
    EXPECT_EQ(s["engineReason"], c.reason);
    // Both sides would be char pointers without the std::string, and == would compare addresses.
    if (std::string(c.engine) == "whisper") {
      EXPECT_EQ(s["engineModel"], c.record->id);
      EXPECT_EQ(s["engineLabel"], c.record->label);
    } else {
      // The model and label stay those of the built-in engine even when a record of a whisper file
      // is there, so the page does not name a model that is not listening.
      EXPECT_EQ(s["engineModel"], "");
      EXPECT_EQ(s["engineLabel"], BUILT_IN_ENGINE_LABEL);
    }
    if (c.offer) {
      EXPECT_EQ(s["offer"]["model"], c.offer);
      EXPECT_EQ(s["offer"]["text"], c.text);
      EXPECT_EQ(s["offer"]["bytes"], catalogue_model(c.offer)->download_bytes());
    } else {
      EXPECT_TRUE(s["offer"].is_null()) << s["offer"].dump();
    }
    // No separate download address is set up here, so this flag and the offer both come from the
    // same choice of model and have to agree.
    EXPECT_EQ(s["downloadable"], c.offer != nullptr);
  }
}

TEST_F(ModelStatusTest, StatusOfTheSonelChoice) {
  struct Case {
    const char* setting;
    const char* model;
    bool downloadable;
    uint64_t download_bytes;
  } cases[] = {
      {"sonel-2", "sonel-2", false, 475'266'816},
      {"Sonel-2", "parakeet", true, 731'357'568},  // the choice is exact
  };
  // Set for both rows, so that the difference in "downloading" can come only from the chosen
  // model.
  MODEL_DOWNLOAD_ACTIVE = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    settings(std::string(R"({"local_stt_model":")") + c.setting + "\"}");
    auto s = local_stt_status(app_);
    EXPECT_EQ(s["model"], c.model);
    EXPECT_EQ(s["present"], false);
    EXPECT_EQ(s["downloadable"], c.downloadable);
    EXPECT_EQ(s["downloadBytes"], c.download_bytes);
    // The downloadable column serves for both values: in these rows each is true exactly when the
    // choice is not Sonel.
    EXPECT_EQ(s["downloading"], c.downloadable) << "a Sonel choice never shows the default's download";
  }
}

TEST_F(ModelStatusTest, TryAgainLiftsOnlyTheChosenModelsNote) {
  settings(R"({"local_stt_model":"sonel-2"})");
  std::ofstream(crash_note_path(models_, SONEL_MODEL_FILE)) << crash_note_text({"model", SONEL_MODEL_FILE, ""});
  // A note for the model that is not chosen. Try again clears the names of the model in use and of
  // the chosen file, so this one has to survive.
  std::ofstream(crash_note_path(models_, DEFAULT_MODEL_FILE)) << crash_note_text({"model", DEFAULT_MODEL_FILE, ""});
  std::vector<std::string> logs;
  local_stt_try_again(app_, [&](const std::string& l, const std::string& t) { logs.push_back(l + ": " + t); });
  EXPECT_FALSE(crash_note_stage_in(models_, SONEL_MODEL_FILE));
  EXPECT_TRUE(crash_note_stage_in(models_, DEFAULT_MODEL_FILE));
  EXPECT_EQ(logs, std::vector<std::string>{"info: On-device model: trying again after it closed the app"});
}

// The model that comes with the program is the one in use on a fresh
// install: its crash is noticed, reported by its own name, blocks it without
// touching the card, and Try again lifts it.
TEST_F(ModelStatusTest, ACrashOfTheShippedModelBlocksItUntilTryAgain) {
  fs::remove_all(models_);  // a fresh install: nothing has made the folder
  set_shipped_manifest_for_tests(fs::path(VANTORA_ENGINE_DIR) / SHIPPED_MANIFEST);
  // The override is process-wide. A destructor lifts it even when an ASSERT leaves the test early,
  // so later tests do not inherit it.
  struct Forget {
    ~Forget() { set_shipped_manifest_for_tests(std::nullopt); }
  } forget;
  const auto shipped = present_model_file(app_, false);
  ASSERT_TRUE(shipped && shipped->extension() == ".manifest") << "the shipped model is the one in use";
  const std::string name = shipped->filename().string();
  EXPECT_EQ(model_in_use_name(app_, false), name);
  {
    auto guard = open_crash_guard(app_, *shipped);  // a run that is killed while it listens
    ASSERT_TRUE(guard);
    set_crash_stage(*guard, "listen");
    ASSERT_TRUE(fs::exists(models_ / LOADING_NOTE)) << "the folder is made for the note";
    // The note is saved while the guard is alive, because an orderly end of the guard takes it
    // away. Copying it back afterwards gives the state of a killed run, and copy_file would fail
    // if the note were still there.
    fs::copy_file(models_ / LOADING_NOTE, dir_ / "left-behind");
  }
  fs::copy_file(dir_ / "left-behind", models_ / LOADING_NOTE);  // as a kill leaves it
  // The guard also keeps state in memory, which a new process would not have.
  reset_crash_guard_state_for_tests();

  init_local_stt_at_startup(app_, startup(std::string(64, '0')));
  EXPECT_FALSE(gpu_off_present(models_)) << "the processor's model leaves the card alone";
  EXPECT_EQ(local_stt_status(app_)["crashedWhile"], "as it started to listen");
  EXPECT_FALSE(speed_test_due(app_)) << "a crashed model is not tested";
  EXPECT_FALSE(local_stt_usable_now(app_));

  LIVE_RUN_STARTED_MS = 1;  // keeps Try again's preload from loading the real model here
  local_stt_try_again(app_, [](const std::string&, const std::string&) {});
  // Put back at once, as the value is global. Only non-stopping checks stand around it, so this
  // line is reached.
  LIVE_RUN_STARTED_MS = 0;
  EXPECT_TRUE(local_stt_status(app_)["crashedWhile"].is_null());
  EXPECT_FALSE(crash_note_stage(app_, name));
}

// ---- readiness ----

constexpr int64_t NOW = 1'800'000'000'000;
// In milliseconds, the unit of the clock in the facts.
constexpr int64_t MINUTE = 60'000;

// Due and usable are separate answers. An engine tested in an earlier version is due again but not
// usable until then, while a failure time alone delays the test and leaves the engine usable.
TEST_F(ModelStatusTest, SpeedTestDueAndUsableNow) {
  set_shipped_manifest_for_tests(fs::path(VANTORA_ENGINE_DIR) / SHIPPED_MANIFEST);
  struct Forget {
    ~Forget() { set_shipped_manifest_for_tests(std::nullopt); }
  } forget;
  const std::string shipped_name = fs::path(SHIPPED_MANIFEST).filename().string();
  ReadinessFacts facts;
  facts.now_unix_ms = [] { return NOW; };
  facts.engine_version = [] { return std::string("engine-2"); };
  bool service = false;
  // Captured by reference, so changing the local variable later changes what the same facts
  // answer.
  facts.service_running = [&] { return service; };
  auto failed_at = [](int64_t t) { return R"("local_stt_failed_at":)" + std::to_string(t); };
  struct Case {
    const char* what;
    std::string settings;  // the settings object's members
    bool due, usable;
  } cases[] = {
      {"nothing tested yet", "", true, true},
      {"failed 19 minutes ago", R"("local_stt_failed_engine":"engine-1",)" + failed_at(NOW - 19 * MINUTE), false, false},
      {"failed 21 minutes ago", R"("local_stt_failed_engine":"engine-1",)" + failed_at(NOW - 21 * MINUTE), true, false},
      {"a failure time 25 minutes ahead", failed_at(NOW + 25 * MINUTE), true, true},
      {"a failure time 19 minutes ahead", failed_at(NOW + 19 * MINUTE), false, true},
      {"tested with this engine", R"("local_stt_tested_engine":"engine-2")", false, false},
      {"tested with an earlier engine", R"("local_stt_tested_engine":"engine-1")", true, false},
      {"this engine was refused", R"("local_stt_refused_engine":"engine-2")", false, false},
      {"an earlier engine was refused", R"("local_stt_refused_engine":"engine-1")", true, true},
      {"the Sonel model chosen", R"("local_stt_model":"sonel-2")", false, false},
      // A value of the wrong type goes back to its default alone.
      {"a model that is not a name", R"("local_stt_model":5)", true, true},
  };
  // The rows place the wait after a failure between 19 and 21 minutes. A failure time ahead of the
  // clock still holds the test back at 19 minutes but no longer at 25, so a clock that was set
  // back cannot block it for long.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    settings("{" + c.settings + "}");
    // With the file in place, the two false answers come from the choice of model and not from a
    // missing file. The row is found by its text, so the two strings must stay the same.
    if (std::string(c.what) == "the Sonel model chosen") file(SONEL_MODEL_FILE, MODEL_SIZE);
    EXPECT_EQ(speed_test_due(app_, facts), c.due);
    EXPECT_EQ(local_stt_usable_now(app_, facts), c.usable);
  }
  settings("{}");
  service = true;
  EXPECT_FALSE(speed_test_due(app_, facts)) << "not while a service runs";
  service = false;
  std::ofstream(crash_note_path(models_, shipped_name)) << crash_note_text({"model", shipped_name, ""});
  EXPECT_FALSE(speed_test_due(app_, facts));
  EXPECT_FALSE(local_stt_usable_now(app_, facts));
  // Removed so that the whisper checks below are not decided by this note.
  fs::remove(crash_note_path(models_, shipped_name));

  // A whisper file is tested whatever the shipped engine's verdict, until
  // its own verdict with this engine is in.
  settings(R"({"local_stt_tested_engine":"engine-2"})");
  ASSERT_GT(test_files::write_whole_whisper_file(models_ / DEFAULT_MODEL_FILE), 0u);
  EXPECT_TRUE(speed_test_due(app_, facts)) << "a whisper file of unknown origin";
  ASSERT_FALSE(write_model_record(models_, record_of(*catalogue_model("whisper-tiny.en"), "hub")));
  EXPECT_TRUE(speed_test_due(app_, facts)) << "an untested whisper file";
  ASSERT_FALSE(write_model_record(models_, test_files::tested_record("whisper-tiny.en", "tooslow", 0.5, "engine-1")));
  EXPECT_TRUE(speed_test_due(app_, facts)) << "judged with an earlier engine";
  ASSERT_FALSE(write_model_record(models_, test_files::tested_record("whisper-tiny.en", "tooslow", 0.5)));
  EXPECT_FALSE(speed_test_due(app_, facts)) << "judged with this engine";
  // Without a record the file would be due again, as shown above, so the next false answer can
  // come only from the crash note.
  remove_model_record(models_);
  std::ofstream(crash_note_path(models_, DEFAULT_MODEL_FILE)) << crash_note_text({"model", DEFAULT_MODEL_FILE, ""});
  EXPECT_FALSE(speed_test_due(app_, facts)) << "a whisper file that closed the program";
  fs::remove(crash_note_path(models_, DEFAULT_MODEL_FILE));
  // The whisper file has to go as well, or it would still be a model to test once the shipped
  // manifest is absent.
  fs::remove(models_ / DEFAULT_MODEL_FILE);

  set_shipped_manifest_for_tests(dir_ / "absent.manifest");
  settings("{}");
  EXPECT_FALSE(speed_test_due(app_, facts)) << "no model to test";
  EXPECT_FALSE(local_stt_usable_now(app_, facts));
}

}  // namespace
}  // namespace vantora::transcription_local
