// The recording family's marker command: its argument keys, and that a
// marker lands only on the current recording.
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <vector>

#include "app/broadcast/container.h"
#include "app/commands/registry.h"
#include "app/commands/test_call.h"
#include "app/data_home/data_home.h"
#include "app/recordings/current.h"
#include "app/records/json.h"
#include "app/shell/test_folder.h"
#include "app/state/app_state.h"

namespace vantora::commands {
namespace {

namespace fs = std::filesystem;

// The marker is sent once before any recording is registered and once while one is, and the
// database is then read directly to see which of them left a row.
TEST(RecordingCommands, AMarkerGoesToTheCurrentRecordingOnly) {
  // The process id keeps test processes running at the same time out of each other's folder, and
  // the removal that follows clears what an earlier run with the same id left.
  const fs::path home = fs::temp_directory_path() / ("vantora-recording-cmd-" + std::to_string(::getpid()));
  fs::remove_all(home);
  fs::create_directories(home);
  data_home::set_plain_data_folder(home);
  Registry registry;
  register_recording_commands(registry);
  Services services;
  auto call = [&](const char* body) { return testing::call_in_place(registry, services, "recording_marker", body); };

  // With nothing recording, a well-formed marker still answers success with null, so the caller
  // can't tell from the answer that nothing was stored. A missing tsMs is refused whether or not a
  // recording runs.
  const struct {
    const char* body;
    bool ok;
    std::string answer;
  } cases[] = {
      {R"({"tsMs":1000,"label":"none running"})", true, "null"},
      {R"({"label":"x"})", false,
       R"("invalid args `tsMs` for command `recording_marker`: command recording_marker missing required key tsMs")"},
  };
  for (const auto& c : cases) {
    auto a = call(c.body);
    EXPECT_EQ(a.ok, c.ok) << c.body;
    EXPECT_EQ(a.json, c.answer) << c.body;
  }

  const fs::path media = home / "Vantora 2025-03-09 10.30.05.mp4";
  std::ofstream(media) << "media";
  recordings::register_current_recording(media);
  EXPECT_EQ(call(R"({"tsMs":65000,"label":"sermon"})").json, "null");
  recordings::clear_current_recording();

  auto conn = db::Connection::open(home / recordings::RECORDINGS_DB_FILE);
  ASSERT_TRUE(conn);
  // Label and time are joined into one text so that a single comparison covers both columns; the
  // marker sent above reads back as sermon@65000.
  auto labels = conn->query_map("SELECT label || '@' || ts_ms FROM recording_points", {},
                                [](const db::Row& r) { return r.get<std::string>(0).value_or(""); });
  ASSERT_TRUE(labels);
  // Comparing the whole list also proves the row count: had the earlier marker at 1000 been
  // stored, it would show up here as a second entry.
  EXPECT_EQ(*labels, std::vector<std::string>{"sermon@65000"});
  fs::remove_all(home);
}

// The container recording commands as the operator page calls them: a
// chosen folder, a start, raw blocks with their id header, the finish.
class ContainerRecordingCommands : public ::testing::Test {
 protected:
  // The registry is filled before it is moved into the dispatcher, which is why the dispatcher is
  // an optional built here and not a plain member. The services carry the state but no application
  // handle.
  void SetUp() override {
    data_home::set_plain_data_folder(root_ / "home");
    fs::create_directories(root_ / "app data");
    **state_.data_dir.lock() = root_ / "app data";
    Registry registry;
    register_recording_commands(registry);
    dispatcher_.emplace(Services{nullptr, &state_}, pool_, std::move(registry));
  }
  // Open recordings and the current recording are held outside the fixture, so whatever a test
  // leaves behind, for instance after a failed assertion, would otherwise carry over into the next
  // one.
  void TearDown() override {
    (void)broadcast::finish_all_container_recordings();
    recordings::clear_current_recording();
  }
  Answer call(const std::string& name, const std::string& body) {
    return testing::call_and_wait(*dispatcher_, name, body.c_str());
  }
  // Without an id no header is added at all, which differs from sending an empty one. The body's
  // type, JSON or raw bytes, is what the command's own check sees.
  Answer append(std::optional<std::string> id, std::variant<Json, RawBody> body,
               const char* command = "recording_append") {
    InvokeRequest request;
    request.command = command;
    request.body = std::move(body);
    if (id) request.headers.add("X-Recording-Id", *id);
    return testing::call_request_and_wait(*dispatcher_, std::move(request));
  }
  // Commands answer paths as JSON strings, so the expected text needs the same quoting and
  // escaping.
  static std::string quoted(const fs::path& p) { return records::Json(p.string()).dump(); }

  // Members are destroyed in reverse order: the dispatcher goes before the pool and the state it
  // uses, and the folder goes last.
  vantora::testing::TempFolder root_{"recording-commands"};
  state::AppState state_;
  WorkerPool pool_{2, "recording-test"};
  std::optional<Dispatcher> dispatcher_;
};

TEST_F(ContainerRecordingCommands, ABlockReachesItsRecordingOnlyWithAProperIdHeader) {
  const fs::path folder = root_ / "Sunday recordings";
  // The path is sent with a space on both sides and must come back trimmed, both in this answer
  // and when the folder is asked for again.
  const Answer set = call("recordings_set_folder", records::Json{{"path", " " + folder.string() + " "}}.dump());
  EXPECT_EQ(set.json, quoted(folder));
  EXPECT_EQ(call("recordings_folder", "{}").json, quoted(folder));
  const Answer free = call("recording_free_bytes", "{}");
  ASSERT_TRUE(free.ok) << free.json;
  EXPECT_GT(records::parse_json(free.json)->get<uint64_t>(), 0u);

  const Answer started = call("recording_start", R"({"ext":"webm"})");
  ASSERT_TRUE(started.ok) << started.json;
  const records::Json answer = *records::parse_json(started.json);
  const std::string id = answer["id"];
  const fs::path path = answer["path"].get<std::string>();
  EXPECT_EQ(path.parent_path(), folder);
  EXPECT_EQ(path.extension(), ".webm");

  // The rows pin the order of the checks: header, then body type, then whether the recording is
  // active. An id followed by a non-ASCII character or the DEL control byte counts as no header,
  // even though it begins with the real id.
  const struct {
    std::optional<std::string> id;
    bool raw;
    const char* error;
  } refused[] = {
      {std::nullopt, true, R"("missing x-recording-id header")"},
      {std::nullopt, false, R"("missing x-recording-id header")"},  // the header is looked at first
      {id + "\xc3\xa9", true, R"("missing x-recording-id header")"},
      {id + "\x7f", true, R"("missing x-recording-id header")"},
      {id, false, R"("expected raw body")"},
      {"rec_1", true, R"("not found: recording not active")"},
  };
  for (const auto& r : refused) {
    const Answer a = r.raw ? append(r.id, RawBody{1, 2, 3}) : append(r.id, records::Json::object());
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.json, r.error) << r.id.value_or("(none)");
  }
  // The encoded recordings' batches come the same way.
  const struct {
    // A batch is decoded before its recording is looked up. Three stray bytes for the unknown
    // enc_1 therefore answer a bad batch, while an empty body passes as a batch of nothing and
    // fails only at the lookup.
    std::optional<std::string> id;
    bool raw;
    RawBody body;
    const char* error;
  } batches[] = {
      {std::nullopt, false, {}, R"("missing x-recording-id header")"},
      {"enc_1", false, {}, R"("expected raw body")"},
      {"enc_1", true, {1, 2, 3}, R"("bad chunk batch")"},
      {"enc_1", true, {}, R"("not found: recording not active")"},
  };
  for (const auto& b : batches) {
    const Answer a = b.raw ? append(b.id, b.body, "encoded_recording_send")
                           : append(b.id, records::Json::object(), "encoded_recording_send");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.json, b.error);
  }

  EXPECT_EQ(append(id, RawBody{'E', 'B', 'M', 'L'}).json, "null");
  // An empty block is accepted and adds nothing, so the file read below must hold exactly the four
  // bytes sent before it.
  EXPECT_EQ(append(id, RawBody{}).json, "null");
  EXPECT_EQ(call("recording_finish", records::Json{{"id", id}}.dump()).json, quoted(path));
  // Finishing ends the id's life, so a second finish is answered like one for an id that never
  // existed.
  EXPECT_EQ(call("recording_finish", records::Json{{"id", id}}.dump()).json, R"("not found: recording not active")");
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "EBML");
}

// A block that fits the recording's buffer is taken and answered at once; one
// that needs the file written goes to a worker. Either way the file holds the
// blocks in the order sent, also when the page sends the next block before
// the last one is answered (one worker, so the workers' own order is fixed).
TEST_F(ContainerRecordingCommands, BlocksReachTheFileInTheOrderSentWhicheverWayTheyGo) {
  ASSERT_TRUE(call("recordings_set_folder", records::Json{{"path", (root_ / "out").string()}}.dump()).ok);
  Registry registry;
  register_recording_commands(registry);
  // Declared before the dispatcher so that it outlives it.
  WorkerPool one_worker{1, "recording-order"};
  Dispatcher dispatcher{Services{nullptr, &state_}, one_worker, std::move(registry)};

  // The first 100 bytes and 63 blocks of 16384 make 1032292, which still fits in 1048576; the 64th
  // such block brings the sum to 1048676 and no longer does.
  std::vector<size_t> sizes{100};
  sizes.insert(sizes.end(), 70, 16384);  // past the 1 MiB buffer
  // The first size is larger than the whole buffer by itself, and the two of 600000 fit singly but
  // not together. The tiny and empty ones after them are the blocks that could overtake a pending
  // write.
  for (size_t n : {size_t{(1 << 20) + 5}, size_t{3}, size_t{600000}, size_t{600000}, size_t{0}, size_t{7}})
    sizes.push_back(n);
  sizes.insert(sizes.end(), 10, 16384);

  for (const bool wait_each : {true, false}) {
    const Answer started = testing::call_and_wait(dispatcher, "recording_start", R"({"ext":"webm"})");
    ASSERT_TRUE(started.ok) << started.json;
    const records::Json answer = *records::parse_json(started.json);
    const std::string id = answer["id"];
    std::string expected;
    std::mutex m;
    std::condition_variable cv;
    std::vector<Answer> answers;
    // Sent without waiting, the blocks for the worker queue up behind a held
    // one, so a later block that fits would surely pass them if it could.
    std::promise<void> gate;
    // The worker must be held before the first block is sent, and the start call must already be
    // answered, since waiting on anything that needs this worker would now never end.
    if (!wait_each) one_worker.spawn([opened = gate.get_future()] { opened.wait(); });
    for (size_t k = 0; k < sizes.size(); ++k) {
      RawBody block(sizes[k]);
      // Block k starts at byte k * 31 modulo 256, so block 2 starts with 62 and block 3 with 93.
      // No two of the 87 blocks share a start value, and a swap shows in the content.
      for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(k * 31 + i);
      expected.append(block.begin(), block.end());
      Invocation inv;
      inv.request.command = "recording_append";
      inv.request.body = std::move(block);
      inv.request.headers.add("x-recording-id", id);
      // The answer may arrive on the worker's thread, hence the lock. The responder refers to
      // locals of this round, so the round must not end before all answers are in.
      inv.responder = Responder([&](Answer a) {
        std::lock_guard<std::mutex> l(m);
        answers.push_back(std::move(a));
        cv.notify_all();
      });
      ASSERT_TRUE(dispatcher.invoke_handler(std::move(inv)));
      std::unique_lock<std::mutex> l(m);
      // Checked without waiting: the answer has to be there when the invoke returns, and in the
      // second round the held worker could not have given it.
      if (k == 0) {
        EXPECT_EQ(answers.size(), 1u) << "a block that fits is answered at once";
      }
      if (wait_each) cv.wait(l, [&] { return answers.size() == k + 1; });
    }
    if (!wait_each) gate.set_value();
    {
      std::unique_lock<std::mutex> l(m);
      // The finish is sent only after the last block is answered, so it can't cut off blocks still
      // queued.
      cv.wait(l, [&] { return answers.size() == sizes.size(); });
      for (const Answer& a : answers) EXPECT_EQ(a, (Answer{true, "null"}));
    }
    const Answer finished = testing::call_and_wait(dispatcher, "recording_finish", records::Json{{"id", id}}.dump().c_str());
    ASSERT_TRUE(finished.ok) << finished.json;
    std::ifstream in(records::parse_json(finished.json)->get<std::string>(), std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got.size(), expected.size()) << (wait_each ? "answered one by one" : "sent without waiting");
    // Compared as a plain truth value, so a mismatch doesn't print some 3.5 million bytes; the
    // size check above gives the first hint.
    EXPECT_TRUE(got == expected) << (wait_each ? "answered one by one" : "sent without waiting");
  }
}

}  // namespace
}  // namespace vantora::commands
