// The presentations, notes and service-plan families through their wrappers,
// with a headless application that records windows and events: the editor's
// window and the refusal to delete what it shows, the events of saves and
// deletes, argument refusals, and the help window that runs no command.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "app/commands/dispatcher.h"
#include "app/commands/registry.h"
#include "app/commands/test_call.h"
#include "app/data_home/data_home.h"
#include "app/display/test_fixture.h"
#include "app/presentations/editor.h"
#include "app/presentations/windows.h"
#include "app/records/json.h"
#include "app/state/app_state.h"
#include "framework/headless/headless.h"

namespace vantora::commands {
namespace {

namespace fs = std::filesystem;
using framework::headless::HeadlessBackend;

// Registers three command families on a headless application that records windows and events. The
// data lies in a scratch folder of its own, and the state and the data home both point there.
class SideCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test processes that run at the same time out of each
    // other's folders. What an earlier run left under the same name is removed first.
    dir_ = fs::path(VANTORA_BINARY_DIR) / "test-scratch" / ("side-commands-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "data");
    **state_.data_dir.lock() = dir_ / "data";
    data_home::set_plain_data_folder(dir_ / "data");
    data_home::store_data_home(std::nullopt);
    register_presentations_commands(registry_);
    register_notes_commands(registry_);
    register_service_plans_commands(registry_);
    auto backend = std::make_unique<HeadlessBackend>();
    // The plain pointer is taken before the backend moves into the application, which owns it from
    // then on. It stays valid as long as app_ lives.
    hb_ = backend.get();
    framework::Context context;
    context.config.product_name = "Vantora";
    context.config.identifier = "test.side";
    context.assets = std::make_shared<display::testing::PageAssets>();
    auto built = framework::Builder().build(context, std::move(backend));
    ASSERT_TRUE(built) << built.error().message;
    app_ = std::move(*built);
    ASSERT_TRUE(app_->start([](framework::AppHandle&, const framework::RunEvent&) {}));
    services_ = Services{&app_->handle(), &state_};
  }
  void TearDown() override {
    // The editor state is shared by the whole process, so an editor left open would show up in the
    // next test. The close needs the application and therefore runs before the members are
    // destroyed.
    presentations::editor_state().close(*presentations::app_editor_windows(app_->handle()));
    fs::remove_all(dir_);
  }

  Answer call(const std::string& name, const std::string& body) {
    Answer a = testing::call_in_place(registry_, services_, name, body.c_str());
    // Pumping handles what the command queued in the backend, so a test can look at windows and
    // events right after the call.
    hb_->pump();
    return a;
  }
  // Payloads are compared as JSON text, so a string payload keeps its quotes: the id d1 appears as
  // "d1" with them.
  std::vector<std::string> events(const std::string& name) {
    std::vector<std::string> out;
    for (const auto& e : hb_->emitted_log())
      if (e.message["event"] == name) out.push_back(e.message["payload"].dump());
    return out;
  }
  bool editor_open() { return app_->handle().window_info("presentation-editor").has_value(); }

  fs::path dir_;
  state::AppState state_;
  Registry registry_;
  HeadlessBackend* hb_ = nullptr;
  std::unique_ptr<framework::App> app_;
  Services services_;
};

TEST_F(SideCommands, TheEditorGuardsThePresentationItShows) {
  // The presentation arrives as an array, by position. The store trims the name and joins its
  // inner spaces, giving First deck, and counts the two slides.
  Answer saved = call("presentation_save", R"({"presentation":["d1","  First  deck ",null,{"slides":[1,2]}]})");
  ASSERT_TRUE(saved.ok) << saved.json;
  EXPECT_NE(saved.json.find(R"("name":"First deck")"), std::string::npos);
  EXPECT_NE(saved.json.find(R"("slideCount":2,"thumb":null})"), std::string::npos);
  EXPECT_EQ(events("presentation_changed"), (std::vector<std::string>{"\"d1\""}));

  EXPECT_EQ(call("presentation_editor_target", "{}").json, "null");
  // The first open creates the window and answers false. The second finds it there and answers
  // true.
  EXPECT_EQ(call("presentation_editor_open", R"({"id":"d1"})").json, "false");
  EXPECT_TRUE(editor_open());
  EXPECT_EQ(call("presentation_editor_open", R"({"id":"d1"})").json, "true");
  EXPECT_EQ(call("presentation_editor_target", "{}").json, "\"d1\"");
  ASSERT_TRUE(call("presentation_editor_showing", R"({"id":"d1"})").ok);
  ASSERT_TRUE(call("presentation_editor_dirty", R"({"dirty":true})").ok);
  EXPECT_TRUE(presentations::editor_state().holds_unsaved(editor_open()));

  Answer refused = call("presentation_delete", R"({"id":"d1"})");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json,
            R"("invalid input: It is open in the presentation editor. Close it there first, then delete it.")");
  // Renaming an unknown id succeeds without an event, so the count stays at the one event of the
  // save.
  EXPECT_EQ(call("presentation_rename", R"({"id":"nope","name":"x"})").json, "null");
  EXPECT_EQ(events("presentation_changed").size(), 1u);

  ASSERT_TRUE(call("presentation_editor_close", "{}").ok);
  EXPECT_FALSE(editor_open());
  // Passing true claims that the window is still there, so the false answer shows that the close
  // itself cleared the unsaved mark.
  EXPECT_FALSE(presentations::editor_state().holds_unsaved(true));
  EXPECT_TRUE(call("presentation_delete", R"({"id":"d1"})").ok);
  EXPECT_EQ(events("presentation_changed"), (std::vector<std::string>{"\"d1\"", "\"d1\""}));
  EXPECT_EQ(call("presentation_get", R"({"id":"d1"})").json, "null");

  EXPECT_EQ(call("presentation_editor_open", R"({"id":"a b"})").json, R"("invalid input: not a presentation id")");
  EXPECT_FALSE(call("presentation_editor_dirty", "{}").ok);
}

TEST_F(SideCommands, NotesAndSessionsThroughTheirWrappers) {
  // Without an id the store makes a new note, and the event must carry the id that the answer
  // reports.
  Answer saved = call("notes_save", R"({"title":"T","content":"# x","displayTitle":null})");
  ASSERT_TRUE(saved.ok) << saved.json;
  const auto note = records::parse_json(saved.json).value();
  EXPECT_EQ(events("notes_updated"), (std::vector<std::string>{records::Json(note["id"]).dump()}));
  EXPECT_EQ(call("notes_get", R"({"id":"missing"})").json, "null");
  // The preview leaves out the heading mark: # x gives x.
  EXPECT_NE(call("notes_list", "{}").json.find(R"("preview":"x")"), std::string::npos);
  EXPECT_EQ(call("notes_delete", R"({"id":"missing"})").json, "null");
  // Deleting a missing note still sends an event, unlike the presentations, so the save and this
  // delete make two.
  EXPECT_EQ(events("notes_updated").size(), 2u);

  // A negative number, a fraction and a number in quotes are refused. The largest unsigned 64-bit
  // value below is accepted and removes nothing, so its answer is 0.
  for (const char* keep : {R"({"keep":-1})", R"({"keep":1.5})", R"({"keep":"2"})"})
    EXPECT_FALSE(call("service_sessions_prune_beyond", keep).ok) << keep;
  EXPECT_EQ(call("service_sessions_prune_beyond", R"({"keep":18446744073709551615})").json, "0");
  // The row lacks one field, and the refusal names both the argument row and the field snapshot
  // within it.
  Answer no_snapshot = call("service_session_save",
                            R"({"row":{"id":"s","name":"n","createdAt":"c","savedAt":"s","songs":1,"readings":2,)"
                            R"("overlays":3}})");
  EXPECT_EQ(no_snapshot.json, R"("invalid args `row` for command `service_session_save`: missing field `snapshot`")");
  EXPECT_EQ(call("local_service_plan_delete", R"({"uuid":"abc"})").json,
            R"("invalid input: not a service planned here")");
}

TEST_F(SideCommands, TheHelpWindowRunsNoCommand) {
  // The registry moves into the dispatcher, so the fixture's call helper cannot be used after this
  // in the test.
  WorkerPool pool{1, "side-test"};
  Dispatcher dispatcher(services_, pool, std::move(registry_));
  Answer got;
  Invocation inv{InvokeRequest{}, Responder([&](Answer a) { got = std::move(a); })};
  inv.request.command = "notes_list";
  // The label of the calling window decides the refusal: notes_list is a registered command. The
  // handler returns true all the same, because it has answered the call.
  inv.request.window_label = "docs";
  inv.request.body = records::Json::object();
  EXPECT_TRUE(dispatcher.invoke_handler(std::move(inv)));
  EXPECT_FALSE(got.ok);
  EXPECT_EQ(got.json, R"("The help window cannot run commands.")");
}

}  // namespace
}  // namespace vantora::commands
