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
