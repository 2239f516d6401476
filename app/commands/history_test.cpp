// The history and studio-content commands through the dispatcher, over a
// transcriptions.db in a data home of the test's own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "app/bible/test_fixture.h"
#include "app/commands/dispatcher.h"
#include "app/commands/registry.h"
#include "app/commands/test_call.h"
#include "app/data_home/data_home.h"
#include "app/history/access.h"
#include "app/state/app_state.h"

namespace vantora::history {
namespace {

using commands::Answer;

// Each test gets a folder, an application state and a dispatcher of its own. The history slot, the
// plain data folder and the stored data home are reached through free functions instead of
// members, so what one test leaves there would be seen by the next; that is why SetUp resets them
// before it builds the dispatcher.
class HistoryCommands : public ::testing::Test {
 protected:
  // The expected titles and times are written for UTC, so the zone is fixed first; tzset makes the
  // C library take up the changed variable.
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    history_slot().forget();
    history_slot().set_clock(clock_);
    data_home::set_plain_data_folder(dir_.path());
    data_home::store_data_home(std::nullopt);
    commands::Registry registry;
    commands::register_history_commands(registry);
    // The registry is filled first and then moved into the dispatcher, so commands can't be added
    // to it afterwards. The null handle means these commands run without an application.
    dispatcher_.emplace(commands::Services{nullptr, &state_}, pool_, std::move(registry));
  }
  void TearDown() override {
    // The slot outlives the fixture, so both the open history and this test's clock are taken out
    // of it again.
    history_slot().forget();
    history_slot().set_clock(nullptr);
  }
  Answer call(const std::string& name, const char* body) { return commands::testing::call_and_wait(*dispatcher_, name, body); }

  bible::testing::TempDir dir_{"history-commands"};
  // The wall time 1741514400000 ms is 2025-03-09 10:00:00 UTC, the start that the session's title
  // and `started_at` repeat below.
  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>(0, 1'741'514'400'000);
  state::AppState state_;
  commands::WorkerPool pool_{2, "history-test"};
  // Declared last, so it is destroyed first, ahead of the pool and the state it was given.
  std::optional<commands::Dispatcher> dispatcher_;
};

TEST_F(HistoryCommands, AnswersAndRejections) {
  // The session is started directly, not by a command, and stays live for the whole table:
  // `ended_at` is null and deleting or merging is refused.
  auto live = history_create_session("enhanced");
  ASSERT_TRUE(live);
  // The segment is given in wall time but answered relative to the session's start: 1741514401500
  // - 1741514400000 = 1500.0 ms.
  ASSERT_TRUE(history_add_segment({"grace and peace", {}, "cloud", 1'741'514'401'500, true, {}}));
  const std::string id = *live;
  const std::string get = R"({"id":")" + id + R"("})";
  // The same fields in the same order open the answers of the list, the single session and the
  // session search, so they are written once, without the closing brace, and the single session
  // can add its segments.
  const std::string session_keys =
      R"("id":")" + id + R"(","title":"Sunday, Mar 9, 2025 at 10:00 AM","started_at":"2025-03-09T10:00:00+00:00",)"
      R"("ended_at":null,"duration_ms":null,"stt_mode":"enhanced","notes":null,"segment_count":1,"scripture_count":0)";
  const std::string refusal = "That session is still being transcribed. Stop transcription first, then ";
  // The rows run from top to bottom against one database, so their order matters: the summary is
  // null before `studio_save_content` stores it, and `studio_get_all_content` then finds it with
  // id 1.
  struct Case {
    std::string name, body;
    bool ok;
    std::string json;
  } cases[] = {
      {"transcription_get_sessions", "{}", true, "[{" + session_keys + "}]"},
      {"transcription_get_sessions", R"({"limit":0})", true, "[]"},
      {"transcription_get_sessions", R"({"limit":null,"offset":1})", true, "[]"},
      {"transcription_get_sessions", R"({"limit":2.5})", false,
       R"("invalid args `limit` for command `transcription_get_sessions`: invalid type: floating point `2.5`, expected i64")"},
      {"transcription_get_session", get, true,
       "{" + session_keys + R"(,"segments":[{"id":1,"session_id":")" + id +
           R"(","text":"grace and peace","timestamp":1500.0,"is_final":1,"speaker":null,"confidence":null}],"scriptures":[]})"},
      {"transcription_get_session", R"({"id":"nope"})", true, "null"},
      {"transcription_search", R"({"query":"peace"})", true,
       R"([{"session_id":")" + id + R"(","session_title":"Sunday, Mar 9, 2025 at 10:00 AM","text":"grace and peace","timestamp":1500.0}])"},
      {"transcription_search", R"({"query":"\"peace AND","limit":"20"})", false,
       R"("invalid args `limit` for command `transcription_search`: invalid type: string \"20\", expected i64")"},
      {"transcription_search", R"({"query":"\"peace OR (","limit":null})", true, "[]"},
      {"transcription_search_sessions", R"({"query":"2025-03"})", true, "[{" + session_keys + "}]"},
      {"transcription_search_sessions", "{}", false,
       R"("invalid args `query` for command `transcription_search_sessions`: command transcription_search_sessions missing required key query")"},
      {"transcription_delete_session", get, false, "\"" + refusal + "delete it.\""},
      {"transcription_merge_sessions", R"({"targetId":")" + id + R"(","sourceId":"other"})", false,
       "\"" + refusal + "merge it.\""},
      {"transcription_rename_session", R"({"id":"nope","title":"x"})", true, "null"},
      {"transcription_export", R"({"id":"nope","format":"html"})", true, R"("<html><body>Session not found</body></html>")"},
      {"studio_get_content", R"({"sessionId":")" + id + R"(","contentType":"summary"})", true, "null"},
      {"studio_save_content", R"({"sessionId":")" + id + R"(","contentType":"summary","content":"Grace."})", true, "null"},
      {"studio_get_all_content", R"({"sessionId":")" + id + R"("})", true,
       R"([{"id":1,"session_id":")" + id + R"(","content_type":"summary","content":"Grace.","generated_at":1741514400000,"updated_at":null}])"},
  };
  for (const Case& c : cases) {
    Answer a = call(c.name, c.body.c_str());
    EXPECT_EQ(a.ok, c.ok) << c.name << " " << c.body << " → " << a.json;
    EXPECT_EQ(a.json, c.json) << c.name << " " << c.body;
  }
  // Ending the session lifts the refusal, so the delete that failed in the table succeeds below
  // with the same body.
  ASSERT_TRUE(history_end_session());
  EXPECT_EQ(call("transcription_rename_session", (R"({"id":")" + id + R"(","title":"Morning"})").c_str()),
            (Answer{true, "null"}));
  // The cue starts at the segment's offset of 1500 ms, 00:00:01,500, and for this lone segment
  // ends five seconds later, at 00:00:06,500.
  EXPECT_EQ(call("transcription_export", (R"({"id":")" + id + R"(","format":"srt"})").c_str()),
            (Answer{true, R"("1\n00:00:01,500 --> 00:00:06,500\ngrace and peace\n")"}));
  EXPECT_EQ(call("transcription_delete_session", get.c_str()), (Answer{true, "null"}));
  // Here null means that no such session was found, while the null of the delete above only says
  // that it has no value to return.
  EXPECT_EQ(call("transcription_get_session", get.c_str()), (Answer{true, "null"}));
}

TEST_F(HistoryCommands, AHomeThatCannotBeOpenedIsReportedAndLeftBehind) {
  // The data home names a path that holds an ordinary file, so no database can be opened beneath
  // it.
  data_home::store_data_home(data_home::DataHome{dir_.path() / "file", false, std::nullopt});
  { std::ofstream(dir_.path() / "file") << "not a folder"; }
  Answer a = call("transcription_get_sessions", "{}");
  EXPECT_FALSE(a.ok);
  // The 16 characters compared are the opening quote of the JSON string and the 15 of `database
  // error:`; the detail after them is left open.
  EXPECT_EQ(a.json.substr(0, 16), "\"database error:") << a.json;
  // With the stored home cleared, the same command works at once, which shows that the failed
  // opening isn't remembered.
  data_home::store_data_home(std::nullopt);
  EXPECT_EQ(call("transcription_get_sessions", "{}"), (Answer{true, "[]"}));
}

}  // namespace
}  // namespace vantora::history
