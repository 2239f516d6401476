// The model download against servers on loopback: the hub's files fetched,
// resumed after a cut, refused when damaged, stopped and resumed, sent on by
// a redirect, then converted (a stand-in converter that writes a whisper
// file); the ready file of another address against nginx (real 206 and 416
// answers) and a scripted server for what nginx never does: a range ignored,
// no length, an early close, a stall, refusals. Every download that gets
// past its guards sends exactly one last event, and the flag is clear again
// however it ends. And a model file chosen from a folder.
#include "app/transcription/local/model_download.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "app/base/clock.h"
#include "app/net/http_client.h"
#include "app/shell/digest.h"
#include "app/state/app_state.h"
#include "app/transcription/local/model_files.h"
#include "app/transcription/local/model_record.h"
#include "app/transcription/local/model_test_files.h"
#include "tests/fake_cloud/fake_cloud.h"
#include "tests/fake_cloud/nginx_files.h"

namespace vantora::transcription_local {
namespace {

namespace fs = std::filesystem;
using testing::CloudAnswer;
using testing::FakeCloud;
using testing::Gate;
using testing::NginxFiles;

constexpr uint64_t ANY_TOTAL = DEFAULT_MODEL_DOWNLOAD_BYTES;

}  // namespace

void PrintTo(const ModelProgress& p, std::ostream* os) {
  *os << model_progress_json(p);
}

namespace {

std::string read_file(const fs::path& p);

std::string whisper_bytes(const fs::path& scratch) {
  test_files::write_whole_whisper_file(scratch);
  return read_file(scratch);
}


std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class ModelDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vantora-download-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "data");
    **app_.data_dir.lock() = dir_ / "data";
    models_ = dir_ / "data" / "models";
    MODEL_DOWNLOAD_ACTIVE = 0;
  }
  void TearDown() override { fs::remove_all(dir_); }

  ModelDownloadDeps deps(const std::string& base_url, const std::string& sha) {
    ModelDownloadDeps d;
    d.http = http_;
    d.clock = clock_;
    d.source = ModelSource{base_url, sha};
    d.emit = [this](const ModelProgress& p) {
      std::lock_guard g(m_);
      events_.push_back(p);
    };
    d.log = [this](const std::string& level, const std::string& text) {
      std::lock_guard g(m_);
      logs_.push_back(level + ": " + text);
    };
    d.cancel = &cancel_;
    return d;
  }

  // The events end with exactly one `done`, and the flag is clear.
  ModelProgress last_event() {
    EXPECT_EQ(MODEL_DOWNLOAD_ACTIVE.load(), 0);
    std::lock_guard g(m_);
    size_t done = 0;
    for (const auto& e : events_) done += e.done ? 1 : 0;
    EXPECT_EQ(done, 1u);
    if (events_.empty()) return {};
    EXPECT_TRUE(events_.back().done);
    return events_.back();
  }
  fs::path target() const { return models_ / DEFAULT_MODEL_FILE; }
  fs::path part() const { return models_ / (std::string(DEFAULT_MODEL_FILE) + ".part"); }

  fs::path dir_, models_;
  state::AppState app_;
  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>();
  std::shared_ptr<net::HttpClient> http_ = std::make_shared<net::HttpClient>();
  std::atomic<bool> cancel_{false};
  std::mutex m_;
  std::vector<ModelProgress> events_;
  std::vector<std::string> logs_;

  // The ready file another address serves is a whole whisper file.
  const std::string body_ = whisper_bytes(fs::temp_directory_path() / ("vantora-download-body-" + std::to_string(getpid())));
  const std::string sha_ = sha256_hex(body_);
};

TEST_F(ModelDownloadTest, AgainstNginxFreshResumedAndAlreadyComplete) {
  NginxFiles nginx(dir_ / "nginx");
  ASSERT_TRUE(nginx.started());
  nginx.serve(MODEL_DOWNLOAD_PATH, body_);
  struct Case {
    const char* name;
    size_t kept;      // bytes of a partial file left by an earlier attempt
    std::string log;  // nginx's status and the Range asked for
    ModelProgress last;
  };
  const uint64_t n = body_.size();
  const Case cases[] = {
      {"fresh", 0, "200 -", {n, n, true, std::nullopt}},
      {"resumed", 120'000, "206 bytes=120000-", {n, n, true, std::nullopt}},
      {"complete partial", body_.size(), "416 bytes=" + std::to_string(n) + "-", {n, n, true, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(models_);
    events_.clear();
    fs::create_directories(models_);
    if (c.kept) write_file(part(), std::string_view(body_).substr(0, c.kept));
    const size_t before = nginx.log().size();
    auto r = download_local_model(app_, false, deps(nginx.base_url(), sha_));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(last_event(), c.last);
    EXPECT_EQ(read_file(target()), body_);
    EXPECT_FALSE(fs::exists(part()));
    auto log = nginx.log(before + 1);
    ASSERT_EQ(log.size(), before + 1);
    EXPECT_EQ(log.back(), c.log);
  }
}

TEST_F(ModelDownloadTest, ADamagedBodyOrPartialIsDeletedAndNothingIsMovedIntoPlace) {
  NginxFiles nginx(dir_ / "nginx");
  ASSERT_TRUE(nginx.started());
  nginx.serve(MODEL_DOWNLOAD_PATH, body_);
  struct Case {
    const char* name;
    std::string kept;
    std::string expected_sha;
    const char* error;
    uint64_t total;  // in the last event: what the answer announced, else the model's usual size
  };
  std::string wrong_tail = body_;
  wrong_tail[wrong_tail.size() - 1] ^= 1;
  const Case cases[] = {
      {"body with another digest", "", sha256_hex("something else"), "The download was damaged. Try again",
       body_.size()},
      {"complete partial that is wrong", wrong_tail, sha_, "The download has to start again", ANY_TOTAL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(models_);
    events_.clear();
    fs::create_directories(models_);
    if (!c.kept.empty()) write_file(part(), c.kept);
    auto r = download_local_model(app_, false, deps(nginx.base_url(), c.expected_sha));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(last_event(), (ModelProgress{0, c.total, true, c.error}));
    EXPECT_FALSE(fs::exists(part()));
    EXPECT_FALSE(fs::exists(target()));
    EXPECT_EQ(logs_.back(), std::string("error: On-device model download failed: ") + c.error);
  }
}

TEST_F(ModelDownloadTest, ServersThatMisbehave) {
  FakeCloud server;
  const std::string path = MODEL_DOWNLOAD_PATH;
  const std::string kept = "stale bytes of another file";
  auto announced = [&](size_t sent, size_t length) {
    CloudAnswer a = CloudAnswer::text(200, "application/octet-stream", body_.substr(0, sent));
    a.unsized = true;
    return a.with_header("Content-Length", std::to_string(length));
  };
  CloudAnswer unsized = CloudAnswer::text(200, "application/octet-stream", body_);
  unsized.unsized = true;
  struct Case {
    const char* name;
    CloudAnswer answer;
    std::optional<std::string> error;
    std::string part_after;  // the partial file's bytes afterwards ("-": none)
  };
  const Case cases[] = {
      {"200 that ignores the range", CloudAnswer::text(200, "application/octet-stream", body_), std::nullopt, "-"},
      {"no length", unsized, std::nullopt, "-"},
      {"early close", announced(100'000, body_.size()), "The download ended early", body_.substr(0, 100'000)},
      {"404", CloudAnswer::text(404, "text/html", "<h1>gone</h1>"), "The download was refused (HTTP 404)", kept},
      {"500", CloudAnswer::text(500, "text/html", "oops"), "The download was refused (HTTP 500)", kept},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(models_);
    events_.clear();
    fs::create_directories(models_);
    write_file(part(), kept);
    // Time moves 300 ms a piece, so progress events are due every piece.
    auto d = deps(server.base_url(), sha_);
    d.on_written = [this](uint64_t) { clock_->advance_ms(300); };
    const size_t before = server.count(path);
    server.on("GET", path, c.answer);
    auto r = download_local_model(app_, false, d);
    ASSERT_EQ(server.count(path), before + 1);
    EXPECT_EQ(server.requests_to(path).back().header("Range"), "bytes=" + std::to_string(kept.size()) + "-");
    const ModelProgress last = last_event();
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *c.error);
      const uint64_t total = c.answer.status == 200 ? body_.size() : ANY_TOTAL;
      EXPECT_EQ(last, (ModelProgress{0, total, true, c.error}));
    } else {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(read_file(target()), body_);
      EXPECT_EQ(last, (ModelProgress{body_.size(), body_.size(), true, std::nullopt}));
      std::lock_guard g(m_);
      ASSERT_GT(events_.size(), 1u) << "progress while it came";
      // Without a length the model's usual size stands in until the end.
      const uint64_t total = c.answer.unsized ? ANY_TOTAL : body_.size();
      for (size_t i = 0; i + 1 < events_.size(); ++i) EXPECT_EQ(events_[i].total, total);
    }
    if (c.part_after == "-") {
      EXPECT_FALSE(fs::exists(part()));
    } else {
      EXPECT_EQ(read_file(part()), c.part_after);
    }
  }

  // The next attempt after the early close asks for the rest.
  server.on("GET", path, CloudAnswer::text(206, "application/octet-stream", body_.substr(100'000)));
  fs::remove_all(models_);
  fs::create_directories(models_);
  write_file(part(), body_.substr(0, 100'000));
  events_.clear();
  ASSERT_TRUE(download_local_model(app_, false, deps(server.base_url(), sha_)));
  EXPECT_EQ(server.requests_to(path).back().header("Range"), "bytes=100000-");
  EXPECT_EQ(last_event(), (ModelProgress{body_.size(), body_.size(), true, std::nullopt}));
  EXPECT_EQ(read_file(target()), body_);
}

TEST_F(ModelDownloadTest, DeadlinesRunOnTheInjectedClock) {
  FakeCloud server;
  const std::string path = MODEL_DOWNLOAD_PATH;
  // A body that stops after 50,000 bytes: 61 s later by the clock it has stalled.
  auto hold = std::make_shared<Gate>();
  CloudAnswer paused = CloudAnswer::text(200, "application/octet-stream", body_);
  paused.mid_body = hold;
  paused.hold_at = 50'000;
  server.on("GET", path, paused);
  auto d = deps(server.base_url(), sha_);
  d.on_written = [this](uint64_t received) {
    if (received == 50'000) clock_->advance_ms(61'000);
  };
  auto r = download_local_model(app_, false, d);
  hold->open();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The download stalled");
  EXPECT_EQ(last_event().error, "The download stalled");
  EXPECT_EQ(read_file(part()), body_.substr(0, 50'000)) << "what came stays for the next attempt";

  // No head 31 s after the request went out.
  events_.clear();
  auto never = std::make_shared<Gate>();
  server.on("GET", path, [this, never](const testing::CloudRequest&) {
    clock_->advance_ms(31'000);
    CloudAnswer a = CloudAnswer::text(200, "application/octet-stream", "late");
    a.before_head = never;
    return a;
  });
  r = download_local_model(app_, false, deps(server.base_url(), sha_));
  never->open();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The download did not answer");
  EXPECT_EQ(last_event().error, "The download did not answer");
  EXPECT_EQ(read_file(part()), body_.substr(0, 50'000));
}

TEST_F(ModelDownloadTest, GuardsFolderAndFileAlreadyInPlace) {
  // The Sonel model and a second download are refused without event or flag change.
  auto r = download_local_model(app_, true, deps("http://127.0.0.1:9", sha_));
  EXPECT_EQ(r.error(), "Sonel-2 cannot be downloaded yet: put sonel-2-q4_0x.gguf in the models folder");
  MODEL_DOWNLOAD_ACTIVE = 1;
  r = download_local_model(app_, false, deps("http://127.0.0.1:9", sha_));
  EXPECT_EQ(r.error(), "Already downloading");
  EXPECT_EQ(MODEL_DOWNLOAD_ACTIVE.load(), 1) << "the running download keeps it";
  MODEL_DOWNLOAD_ACTIVE = 0;
  EXPECT_TRUE(events_.empty());

  // Nothing listens: a sentence for the operator, never the client's own
  // words (they go to the log).
  r = download_local_model(app_, false, deps("http://127.0.0.1:9", sha_));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The download service could not be reached. Check the internet connection and try again");
  EXPECT_EQ(last_event().error, r.error());

  // A build with the placeholder digest offers nothing to download: nothing
  // could be checked, so nothing is fetched and no progress is told.
  const size_t told = events_.size();
  r = download_local_model(app_, false, deps("http://127.0.0.1:9", std::string(64, '0')));
  EXPECT_EQ(r.error(), NO_DOWNLOAD_HERE);
  EXPECT_EQ(events_.size(), told);

  // A whisper file already in place: checked, not fetched again.
  FakeCloud server;
  server.on("GET", MODEL_DOWNLOAD_PATH, CloudAnswer::text(200, "application/octet-stream", body_));
  fs::create_directories(models_);
  ASSERT_GT(test_files::write_whole_whisper_file(target()), 0u);
  std::ofstream(target(), std::ios::app).close();
  {
    // Another whole file than the body: one tensor byte changed.
    std::fstream f(target(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(-1, std::ios::end);
    f.put('\x02');
  }
  const std::string big_sha = *file_sha256_hex(target());
  events_.clear();
  ASSERT_TRUE(download_local_model(app_, false, deps(server.base_url(), big_sha)));
  EXPECT_EQ(server.count(MODEL_DOWNLOAD_PATH), 0u);
  EXPECT_EQ(last_event(), (ModelProgress{ANY_TOTAL, ANY_TOTAL, true, std::nullopt}));

  // The same file with the wrong digest is replaced by a good download.
  events_.clear();
  ASSERT_TRUE(download_local_model(app_, false, deps(server.base_url(), sha_)));
  EXPECT_EQ(server.count(MODEL_DOWNLOAD_PATH), 1u);
  EXPECT_EQ(events_.front(), (ModelProgress{0, ANY_TOTAL, false, std::nullopt}));
  EXPECT_EQ(last_event(), (ModelProgress{body_.size(), body_.size(), true, std::nullopt}));
  EXPECT_EQ(read_file(target()), body_);

  // Without a data folder there is nowhere to keep it.
  **app_.data_dir.lock() = std::nullopt;
  events_.clear();
  r = download_local_model(app_, false, deps(server.base_url(), sha_));
  EXPECT_EQ(r.error(), "No folder to keep it in");
  EXPECT_EQ(last_event(), (ModelProgress{0, ANY_TOTAL, true, "No folder to keep it in"}));
}

TEST_F(ModelDownloadTest, OneDownloadAtATimeAndCancelledSendsNoLastEvent) {
  FakeCloud server;
  auto hold = std::make_shared<Gate>();
  CloudAnswer paused = CloudAnswer::text(200, "application/octet-stream", body_);
  paused.mid_body = hold;
  paused.hold_at = 10'000;
  server.on("GET", MODEL_DOWNLOAD_PATH, paused);
  Gate first_piece;
  auto d = deps(server.base_url(), sha_);
  d.on_written = [&](uint64_t) { first_piece.open(); };
  std::expected<void, std::string> first;
  std::thread t([&] { first = download_local_model(app_, false, d); });
  first_piece.wait();
  auto second = download_local_model(app_, false, deps(server.base_url(), sha_));
  EXPECT_EQ(second.error(), "Already downloading");
  EXPECT_EQ(MODEL_DOWNLOAD_ACTIVE.load(), 1);
  // The program quits while the first one waits for its next piece.
  cancel_ = true;
  t.join();
  hold->open();
  EXPECT_EQ(first.error(), DOWNLOAD_CANCELLED);
  EXPECT_EQ(MODEL_DOWNLOAD_ACTIVE.load(), 0);
  EXPECT_TRUE(std::none_of(events_.begin(), events_.end(), [](const ModelProgress& p) { return p.done; }));
  EXPECT_EQ(read_file(part()), body_.substr(0, 10'000));
}

TEST(ModelProgressJson, KeysInOrder) {
  EXPECT_EQ(model_progress_json({5, 10, false, std::nullopt}),
            R"({"received":5,"total":10,"done":false,"error":null,"stage":"downloading"})");
  EXPECT_EQ(model_progress_json({0, 731357568, true, "The download stalled", "converting"}),
            R"({"received":0,"total":731357568,"done":true,"error":"The download stalled","stage":"converting"})");
}

}  // namespace
}  // namespace vantora::transcription_local

namespace vantora::transcription_local {
namespace {

// ---- from the hub ----

std::string random_text(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>('a' + gen() % 26);
  return s;
}

// A server's answer to a file it has whole: the part a Range asks for as
// 206, else the whole as 200.
CloudAnswer ranged(const testing::CloudRequest& req, const std::string& body) {
  auto range = req.header("Range");
  if (range && range->starts_with("bytes=")) {
    const size_t from = std::stoul(range->substr(6));
    if (from >= body.size()) return CloudAnswer::text(416, "text/plain", "");
    return CloudAnswer::text(206, "application/octet-stream", body.substr(from))
        .with_header("Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(body.size() - 1) + "/" +
                                          std::to_string(body.size()));
  }
  return CloudAnswer::text(200, "application/octet-stream", body);
}

class HubDownloadTest : public ModelDownloadTest {
 protected:
  void SetUp() override {
    ModelDownloadTest::SetUp();
    const char* names[] = {"config.json", "vocab.json", "preprocessor_config.json", "model.safetensors"};
    const size_t sizes[] = {1'900, 60'000, 9'000, 200'000};
    for (size_t i = 0; i < 4; ++i) {
      bodies_[i] = random_text(sizes[i], static_cast<uint32_t>(i + 11));
      shas_[i] = sha256_hex(bodies_[i]);
      files_[i] = HubFile{names[i], bodies_[i].size(), shas_[i]};
    }
    model_.id = "whisper-test.en";
    model_.label = "Whisper test (English)";
    model_.repo = "openai/whisper-test.en";
    model_.revision = "0123456789abcdef0123456789abcdef01234567";
    model_.quant = 1;
    model_.files = files_;
    converted_ = std::make_shared<std::vector<fs::path>>();
  }
  std::string hub_path(const std::string& name) const {
    return "/" + std::string(model_.repo) + "/resolve/" + std::string(model_.revision) + "/" + name;
  }
  // Every file served whole, resumably.
  void serve_all(FakeCloud& server) {
    for (size_t i = 0; i < 4; ++i)
      server.on("GET", hub_path(std::string(files_[i].name)),
                [body = bodies_[i]](const testing::CloudRequest& r) { return ranged(r, body); });
  }
  // A stand-in for the engine's converter: checks that it was handed the
  // checked files, then writes a whole whisper file.
  ModelDownloadDeps hub_deps(const FakeCloud& server) {
    ModelDownloadDeps d = deps("", "");
    d.source.reset();
    d.hub_url = server.base_url();
    d.model = &model_;
    d.convert = [this, converted = converted_](const fs::path& folder, const fs::path& dest, int quant,
                                               const std::function<bool()>&) -> std::expected<void, std::string> {
      converted->push_back(folder);
      EXPECT_EQ(quant, 1);
      for (size_t i = 0; i < 4; ++i)
        EXPECT_TRUE(read_file(folder / std::string(files_[i].name)) == bodies_[i]) << files_[i].name;
      if (convert_fails_) return std::unexpected(std::string("convert_model: bad tensor (status 9)"));
      if (test_files::write_whole_whisper_file(dest) == 0) return std::unexpected(std::string("not written"));
      return {};
    };
    d.on_written = [this](uint64_t) { clock_->advance_ms(300); };
    return d;
  }
  fs::path partial() const { return partial_folder_of(models_, model_); }
  // A model that listens now, which must stay until a new one is whole.
  std::string place_old_model() {
    fs::create_directories(models_);
    test_files::write_whole_whisper_file(target());
    std::fstream f(target(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(-1, std::ios::end);
    f.put('\x07');
    f.close();
    return read_file(target());
  }

  std::array<std::string, 4> bodies_, shas_;
  std::array<HubFile, 4> files_;
  CatalogueModel model_;
  std::shared_ptr<std::vector<fs::path>> converted_;
  bool convert_fails_ = false;
};

// The body of the large file is cut mid-way; the next attempt asks only for
// the rest (at the content network the hub sends it on to), the files that
// came whole are not fetched again, and only then is the model made and put
// in place, its record beside it.
TEST_F(HubDownloadTest, ACutDownloadResumesWhereItStoppedAndIsConverted) {
  FakeCloud server;
  serve_all(server);
  const std::string big = bodies_[3];
  server.on("GET", hub_path("model.safetensors"), [](const testing::CloudRequest&) {
    return CloudAnswer::text(302, "text/plain", "").with_header("Location", "/cdn/model.safetensors");
  });
  auto cdn_calls = std::make_shared<int>(0);
  server.on("GET", "/cdn/model.safetensors", [big, cdn_calls](const testing::CloudRequest& r) {
    if ((*cdn_calls)++ == 0) {
      CloudAnswer cut = CloudAnswer::text(200, "application/octet-stream", big.substr(0, 80'000));
      cut.unsized = true;
      return cut.with_header("Content-Length", std::to_string(big.size()));
    }
    return ranged(r, big);
  });
  const std::string old_model = place_old_model();
  const uint64_t total = model_.download_bytes();

  auto r = download_local_model(app_, false, hub_deps(server));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The download ended early");
  EXPECT_EQ(last_event(), (ModelProgress{0, total, true, "The download ended early"}));
  for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(read_file(partial() / std::string(files_[i].name)) == bodies_[i]);
  EXPECT_TRUE(read_file(partial() / "model.safetensors") == big.substr(0, 80'000)) << "what came stays";
  EXPECT_TRUE(converted_->empty());
  EXPECT_TRUE(read_file(target()) == old_model) << "the model in use stays";

  events_.clear();
  r = download_local_model(app_, false, hub_deps(server));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(server.requests_to("/cdn/model.safetensors").back().header("Range"), "bytes=80000-");
  EXPECT_EQ(server.requests_to(hub_path("model.safetensors")).back().header("Range"), "bytes=80000-")
      << "the hub is asked for the rest too, and sends it on";
  EXPECT_EQ(server.count(hub_path("config.json")), 1u) << "a whole file is not fetched again";
  ASSERT_EQ(converted_->size(), 1u);
  EXPECT_TRUE(is_present_whisper_file(target()));
  EXPECT_FALSE(read_file(target()) == old_model);
  EXPECT_FALSE(fs::exists(models_ / PARTIAL_FOLDER)) << "the partial files go once the model is made";
  EXPECT_FALSE(fs::exists(models_ / (std::string(DEFAULT_MODEL_FILE) + ".new")));
  auto record = read_model_record(models_);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->id, "whisper-test.en");
  EXPECT_EQ(record->revision, model_.revision);
  EXPECT_EQ(record->quant, "q8_0");
  EXPECT_EQ(record->source, "hub");
  EXPECT_FALSE(record->verdict) << "not yet tested";

  const ModelProgress last = last_event();
  EXPECT_EQ(last, (ModelProgress{total, total, true, std::nullopt, "downloading"}));
  std::lock_guard g(m_);
  ASSERT_GE(events_.size(), 3u);
  EXPECT_EQ(events_[events_.size() - 2], (ModelProgress{total, total, false, std::nullopt, "converting"}));
  uint64_t before = 0;
  for (size_t i = 0; i + 2 < events_.size(); ++i) {
    EXPECT_EQ(events_[i].stage, "downloading");
    EXPECT_EQ(events_[i].total, total) << "one total for every file";
    EXPECT_GE(events_[i].received, before) << "the count counts what came before";
    before = events_[i].received;
  }
  EXPECT_GT(before, 80'000u + 60'000u) << "the resumed file counts from where it stopped";
}

// A file that is not what the catalogue pins is deleted and said; nothing
// after it is fetched, nothing is converted, and the model in use stays.
TEST_F(HubDownloadTest, ADamagedFileIsDeletedAndNothingMovesIntoPlace) {
  FakeCloud server;
  serve_all(server);
  std::string wrong = bodies_[1];
  wrong[100] = wrong[100] == 'a' ? 'b' : 'a';
  server.on("GET", hub_path("vocab.json"), CloudAnswer::text(200, "application/json", wrong));
  const std::string old_model = place_old_model();
  auto r = download_local_model(app_, false, hub_deps(server));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The download was damaged. Try again");
  EXPECT_EQ(last_event().error, r.error());
  EXPECT_EQ(logs_.back(), "error: On-device model download failed: The download was damaged. Try again");
  EXPECT_FALSE(fs::exists(partial() / "vocab.json"));
  EXPECT_TRUE(read_file(partial() / "config.json") == bodies_[0]) << "the good file stays for the next attempt";
  EXPECT_EQ(server.count(hub_path("model.safetensors")), 0u);
  EXPECT_TRUE(converted_->empty());
  EXPECT_TRUE(read_file(target()) == old_model);

  // A partial copy longer than the file it is part of starts over.
  serve_all(server);
  write_file(partial() / "vocab.json", bodies_[1] + "tail");
  events_.clear();
  ASSERT_TRUE(download_local_model(app_, false, hub_deps(server)));
  EXPECT_FALSE(server.requests_to(hub_path("vocab.json")).back().header("Range"));

  // A redirect that never ends is given up after a few, in words.
  server.on("GET", hub_path("config.json"), [this](const testing::CloudRequest&) {
    return CloudAnswer::text(302, "text/plain", "").with_header("Location", hub_path("config.json"));
  });
  fs::remove(models_ / MODEL_RECORD_FILE);  // so the model is fetched again
  fs::remove_all(partial());
  events_.clear();
  r = download_local_model(app_, false, hub_deps(server));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The download was sent to an address it cannot use");
  EXPECT_EQ(server.count(hub_path("config.json")), 5u + 1u) << "one earlier download, then five tries";
  serve_all(server);

  // No network: said in words, and the model in use stays.
  events_.clear();
  auto d = hub_deps(server);
  d.hub_url = "http://127.0.0.1:9";
  const std::string in_place = read_file(target());
  fs::remove(models_ / MODEL_RECORD_FILE);  // so the model is fetched again
  r = download_local_model(app_, false, d);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The download service could not be reached. Check the internet connection and try again");
  EXPECT_TRUE(read_file(target()) == in_place);
}

// The operator's Cancel stops the download at its next look, says so in the
// last event, and keeps what came: the next download asks for the rest.
TEST_F(HubDownloadTest, CancelKeepsThePartialFilesForTheNextDownload) {
  FakeCloud server;
  serve_all(server);
  auto hold = std::make_shared<Gate>();
  CloudAnswer paused = CloudAnswer::text(200, "application/octet-stream", bodies_[3]);
  paused.mid_body = hold;
  paused.hold_at = 50'000;
  server.script("GET", hub_path("model.safetensors"), {paused});
  std::atomic<bool> stop{false};
  auto d = hub_deps(server);
  d.stop = &stop;
  d.on_written = [&](uint64_t received) {
    // Cancel while the rest of the large file is awaited.
    if (server.count(hub_path("model.safetensors")) > 0 && received >= 50'000) stop = true;
  };
  auto r = download_local_model(app_, false, d);
  hold->open();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), DOWNLOAD_STOPPED);
  EXPECT_EQ(last_event(), (ModelProgress{0, model_.download_bytes(), true, std::string(DOWNLOAD_STOPPED)}));
  EXPECT_TRUE(read_file(partial() / "model.safetensors") == bodies_[3].substr(0, 50'000));
  EXPECT_TRUE(converted_->empty());

  server.on("GET", hub_path("model.safetensors"),
            [body = bodies_[3]](const testing::CloudRequest& req) { return ranged(req, body); });
  events_.clear();
  ASSERT_TRUE(download_local_model(app_, false, hub_deps(server)));
  EXPECT_EQ(server.requests_to(hub_path("model.safetensors")).back().header("Range"), "bytes=50000-");
  EXPECT_TRUE(is_present_whisper_file(target()));
  EXPECT_FALSE(stop.load() && MODEL_DOWNLOAD_STOP.load()) << "a new download starts unstopped";

  // Cancel while converting: the converter is told, the checked files stay
  // and nothing takes the model's place.
  fs::remove(target());
  remove_model_record(models_);
  std::atomic<bool> stop_converting{false};
  d = hub_deps(server);
  d.stop = &stop_converting;
  d.convert = [&](const fs::path&, const fs::path& dest, int, const std::function<bool()>& cancelled)
      -> std::expected<void, std::string> {
    std::ofstream(dest) << "half a model";
    stop_converting = true;
    EXPECT_TRUE(cancelled());
    return std::unexpected(std::string("convert_model: cancelled (status 13)"));
  };
  events_.clear();
  r = download_local_model(app_, false, d);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), DOWNLOAD_STOPPED);
  EXPECT_EQ(last_event().error, DOWNLOAD_STOPPED);
  for (const auto& f : files_) EXPECT_TRUE(fs::exists(partial() / std::string(f.name))) << f.name;
  EXPECT_FALSE(fs::exists(target()));
  EXPECT_FALSE(fs::exists(models_ / (std::string(DEFAULT_MODEL_FILE) + ".new")));
}

// A conversion that fails says so in words (its own text to the log) and
// keeps the checked files, so the next attempt only converts again.
TEST_F(HubDownloadTest, AFailedConversionKeepsTheCheckedFiles) {
  FakeCloud server;
  serve_all(server);
  convert_fails_ = true;
  auto r = download_local_model(app_, false, hub_deps(server));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The speech model could not be prepared on this computer. Try again");
  EXPECT_NE(std::find(logs_.begin(), logs_.end(),
                      "error: On-device model conversion failed: convert_model: bad tensor (status 9)"),
            logs_.end());
  EXPECT_FALSE(fs::exists(target()));
  EXPECT_FALSE(fs::exists(models_ / (std::string(DEFAULT_MODEL_FILE) + ".new")));
  convert_fails_ = false;
  const size_t asked = server.requests().size();
  events_.clear();
  ASSERT_TRUE(download_local_model(app_, false, hub_deps(server)));
  EXPECT_EQ(server.requests().size(), asked) << "nothing fetched again";
  EXPECT_EQ(converted_->size(), 2u);

  // The same model in place: nothing fetched, nothing converted.
  events_.clear();
  ASSERT_TRUE(download_local_model(app_, false, hub_deps(server)));
  EXPECT_EQ(server.requests().size(), asked);
  EXPECT_EQ(converted_->size(), 2u);

  // Unless the engine could not load it: then it is fetched and made again.
  ModelRecord record = *read_model_record(models_);
  record.tested_engine = "engine-2";
  record.verdict = "unloadable";
  ASSERT_FALSE(write_model_record(models_, record));
  events_.clear();
  ASSERT_TRUE(download_local_model(app_, false, hub_deps(server)));
  EXPECT_GT(server.requests().size(), asked);
  EXPECT_EQ(converted_->size(), 3u);
  EXPECT_FALSE(read_model_record(models_)->verdict) << "a new file, not yet tested";
}

// A ready ggml file is asked for first when the catalogue pins one: taken
// as it is when it comes, the checkpoint converted when it is refused.
TEST_F(HubDownloadTest, AReadyFileIsAskedForFirst) {
  const std::string ready = whisper_bytes(dir_ / "ready.bin");
  const std::string ready_sha = sha256_hex(ready);
  model_.ggml_repo = "ggerganov/whisper.cpp";
  model_.ggml_revision = "fedcba9876543210fedcba9876543210fedcba98";
  model_.ggml = HubFile{"ggml-test.en.bin", ready.size(), ready_sha};
  const std::string ready_path = "/ggerganov/whisper.cpp/resolve/fedcba9876543210fedcba9876543210fedcba98/ggml-test.en.bin";
  struct Case {
    const char* what;
    CloudAnswer answer;
    bool converted;
  } cases[] = {
      {"refused", CloudAnswer::text(403, "text/plain", "Forbidden"), true},
      {"served", CloudAnswer::text(200, "application/octet-stream", ready), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(models_);
    converted_->clear();
    events_.clear();
    FakeCloud server;
    serve_all(server);
    server.on("GET", ready_path, c.answer);
    auto r = download_local_model(app_, false, hub_deps(server));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(server.count(ready_path), 1u);
    EXPECT_EQ(converted_->size(), c.converted ? 1u : 0u);
    EXPECT_EQ(server.count(hub_path("model.safetensors")), c.converted ? 1u : 0u);
    if (!c.converted) {
      EXPECT_TRUE(read_file(target()) == ready);
    }
    EXPECT_TRUE(is_present_whisper_file(target()));
    last_event();
  }
}

// ---- a model file chosen from a folder ----

TEST_F(ModelDownloadTest, AChosenFileIsCheckedAndCopiedOrRefusedWithTheOldModelKept) {
  fs::create_directories(models_);
  const fs::path old = models_ / DEFAULT_MODEL_FILE;
  ASSERT_GT(test_files::write_whole_whisper_file(old), 0u);
  const std::string old_bytes = read_file(old);
  const fs::path picks = dir_ / "picks";
  fs::create_directories(picks / "checkpoint");
  const fs::path good = picks / "ggml-base.en.bin";
  write_file(good, body_);
  write_file(picks / "notes.txt", "not a model");
  write_file(picks / "cut.bin", body_.substr(0, body_.size() - 5));
  for (const char* f : {"config.json", "vocab.json", "preprocessor_config.json", "model.safetensors"})
    write_file(picks / "checkpoint" / f, f);
  fs::create_directories(picks / "lonely");
  write_file(picks / "lonely" / "model.safetensors", "weights");

  bool loads = true;
  std::vector<fs::path> converted;
  UseModelFileDeps d;
  d.loads = [&](const fs::path&) -> std::expected<void, std::string> {
    if (loads) return {};
    return std::unexpected(std::string("load_model: not a model (status 4)"));
  };
  d.convert = [&](const fs::path& folder, const fs::path& dest, int, const std::function<bool()>&)
      -> std::expected<void, std::string> {
    converted.push_back(folder);
    test_files::write_whole_whisper_file(dest);
    return {};
  };
  d.emit = [this](const ModelProgress& p) { events_.push_back(p); };
  d.log = [this](const std::string& l, const std::string& t) { logs_.push_back(l + ": " + t); };

  struct Case {
    const char* what;
    fs::path path;
    bool engine_loads;
    std::optional<std::string> error;
  } cases[] = {
      {"nothing there", picks / "absent.bin", true, NOT_A_MODEL_FILE},
      {"a folder", picks, true, NOT_A_MODEL_FILE},
      {"not a model", picks / "notes.txt", true, NOT_A_MODEL_FILE},
      {"cut short", picks / "cut.bin", true, MODEL_FILE_NOT_WHOLE},
      {"weights without their other files", picks / "lonely" / "model.safetensors", true, NOT_A_MODEL_FILE},
      {"the engine cannot load it", good, false, MODEL_FILE_UNLOADABLE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    loads = c.engine_loads;
    auto r = use_model_file(app_, c.path.string(), d);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), *c.error);
    EXPECT_TRUE(read_file(old) == old_bytes) << "the model in use stays";
    EXPECT_FALSE(fs::exists(models_ / (std::string(DEFAULT_MODEL_FILE) + ".new")));
    EXPECT_EQ(MODEL_DOWNLOAD_ACTIVE.load(), 0);
  }
  EXPECT_TRUE(converted.empty());

  loads = true;
  ASSERT_TRUE(use_model_file(app_, good.string(), d));
  EXPECT_TRUE(read_file(old) == body_);
  auto record = read_model_record(models_);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->label, "ggml-base.en.bin");
  EXPECT_EQ(record->source, "folder");
  EXPECT_EQ(events_.back().stage, "testing");

  ASSERT_TRUE(use_model_file(app_, (picks / "checkpoint" / "model.safetensors").string(), d));
  EXPECT_EQ(converted, std::vector<fs::path>{fs::canonical(picks / "checkpoint")});
  EXPECT_TRUE(is_present_whisper_file(old));
  EXPECT_EQ(read_model_record(models_)->label, "checkpoint");
  EXPECT_EQ(use_model_file(app_, old.string(), d).error(), "That file is already the speech model here.");
}

}  // namespace
}  // namespace vantora::transcription_local
