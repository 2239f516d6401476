// The related-verses family through its wrappers: argument keys, answers and
// the list each command sends.
#include <gtest/gtest.h>

#include "app/commands/registry.h"
#include "app/commands/test_call.h"
#include "app/display/test_fixture.h"
#include "app/related/engine.h"

namespace vantora::commands {
namespace {

class RelatedCommands : public display::testing::DisplayFixture {
 protected:
  // The base runs first because the application and the state used here are its own. Without the
  // application handle the commands would answer the same but send no list.
  void SetUp() override {
    DisplayFixture::SetUp();
    register_related_commands(registry_);
    services_.app = &app();
    services_.state = &state_;
  }
  Answer call(const std::string& name, const char* body) { return testing::call_in_place(registry_, services_, name, body); }
  Registry registry_;
  Services services_;
};

TEST_F(RelatedCommands, AnswersAndTheListsTheySend) {
  {
    // The engine lock lasts only for this block, so it is released before the commands below run.
    auto engine = related::lock_related_engine(state_);
    related::RelatedVerse v;
    v.id = "rv_1_1";
    v.reference = {"John", 3, 16, 0.7, "John 3:16"};
    (*engine)->verses = {v};
  }
  // The rows share one engine and depend on their order: the verse must still be there when it is
  // dismissed, and the second toggle undoes the first.
  struct Case {
    const char* name;
    const char* body;
    bool ok;
    std::string answer;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"related_verses_dismiss", R"({"id":"nope"})", true, "null", {}},
      {"related_verses_suppress", R"({"verseKey":"Acts:2:1"})", true, "null", {}},
      {"related_verses_suppress", "{}", false,
       R"("invalid args `verseKey` for command `related_verses_suppress`: command related_verses_suppress missing required key verseKey")",
       {}},
      {"related_verses_dismiss", R"({"id":"rv_1_1"})", true, "null", {"related_verses_update []"}},
      {"related_verses_toggle", "{}", true, "true", {}},
      {"related_verses_toggle", "{}", true, "false", {}},
      {"related_verses_clear", "{}", true, "null", {"related_verses_update []"}},
  };
  for (const auto& c : cases) {
    auto a = call(c.name, c.body);
    EXPECT_EQ(a.ok, c.ok) << c.name << " " << c.body;
    EXPECT_EQ(a.json, c.answer) << c.name << " " << c.body;
    // Read after every call, so that each row is judged by its own events alone.
    auto sent = events();
    if (!c.events.empty()) {
      EXPECT_EQ(sent, c.events) << c.name;
    } else if (c.ok) {
      // A successful row without listed events still sends exactly one, even when the id or key
      // matches nothing in the list; only the toggle sends none.
      EXPECT_EQ(sent.size(), c.name == std::string("related_verses_toggle") ? 0u : 1u) << c.name;
    }
  }
  // The two toggles cancel out, and clearing the list doesn't switch the feature off.
  EXPECT_FALSE(state_.related_off_by_operator.load());
}

}  // namespace
}  // namespace vantora::commands
