// The editor's state and its quit guard in virtual time: a close of the
// operator window is held while the editor has unsaved changes and has not
// answered, for at most three seconds unless it shows its prompt.
#include "app/presentations/editor.h"

#include <gtest/gtest.h>

#include "app/presentations/test_fixture.h"

namespace vantora::presentations {
namespace {

class Editor : public ::testing::Test {
 protected:
  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>();
  // Shares the manual clock, so time in the guard moves only when a test advances it.
  EditorState editor_{clock_};
  test::FakeEditorWindows w_;
};

TEST_F(Editor, OpenTargetsAndRetargets) {
  EXPECT_EQ(editor_.target(), std::nullopt);
  auto bad = editor_.open(w_, "no spaces");
  ASSERT_FALSE(bad);
  EXPECT_EQ(fmt_app_error(bad.error()), "invalid input: not a presentation id");
  // A refused id must leave the target untouched, since the check comes before the store.
  EXPECT_EQ(editor_.target(), std::nullopt);

  EXPECT_EQ(editor_.open(w_, "first").value(), false);
  // A new window is not sent the target event; only an existing one is, as the second open shows.
  EXPECT_EQ(w_.take(), (std::vector<std::string>{"create"}));
  EXPECT_EQ(editor_.open(w_, "second").value(), true);
  EXPECT_EQ(w_.take(), (std::vector<std::string>{"front", "emit presentation_editor_target second"}));
  editor_.close(w_);
  EXPECT_EQ(editor_.target(), "second");  // kept after the editor closed
}

TEST_F(Editor, ShowingCountsOnlyWhileTheWindowExists) {
  editor_.set_showing("deck");
  EXPECT_TRUE(editor_.is_open_in_editor(true, "deck"));
  EXPECT_FALSE(editor_.is_open_in_editor(true, "deck2"));
  EXPECT_FALSE(editor_.is_open_in_editor(false, "deck"));
  editor_.set_showing(std::nullopt);
  EXPECT_FALSE(editor_.is_open_in_editor(true, "deck"));
  editor_.set_showing("deck");
  w_.exists = true;
  editor_.close(w_);
  EXPECT_FALSE(editor_.is_open_in_editor(true, "deck"));
  EXPECT_FALSE(editor_.holds_unsaved(true));
}

// One step of the guard table: what happens, then whether the close is held
// and what the windows were asked.
struct Step {
  // Counted from the start of the scenario, not from the clock's zero; steps must be in ascending
  // order.
  int64_t at_ms;
  std::string action;  // "close", "shown", "answered", "clean", "gone", "quit"
  // Compared only for "close"; other actions leave it at its default.
  bool held = false;
  // Compared after every action, so an empty list asserts that the windows were not called at all.
  std::vector<std::string> steps = {};
};

TEST_F(Editor, QuitGuardTable) {
  struct Scenario {
    std::string name;
    bool window, dirty;
    std::vector<Step> steps;
  };
  const std::string ASK = "emit presentation_editor_quit_requested";
  // In the prompt row, the question of 0 ms is shown at 500, so the close at 10000 asks again
  // instead of being let go. That second question is never shown, so its wait runs out at 10000 +
  // 3000 = 13000. In the row before it, the close at 1000 only brings the editor forward and does
  // not restart the wait, which is why 3000 lets go.
  const std::vector<Scenario> table = {
      {"no editor", false, true, {{0, "close", false}}},
      {"saved", true, false, {{0, "close", false}}},
      {"held, then held again without the prompt, then let go at 3 s",
       true,
       true,
       {{0, "close", true, {"front", ASK}}, {1000, "close", true, {"front"}}, {3000, "close", false}}},
      {"2999 ms is still held", true, true, {{0, "close", true, {"front", ASK}}, {2999, "close", true, {"front"}}}},
      {"after the prompt every close asks again and restarts the timer",
       true,
       true,
       {{0, "close", true, {"front", ASK}},
        {500, "shown"},
        {10000, "close", true, {"front", ASK}},
        {13000, "close", false}}},
      {"answered: the next close asks anew",
       true,
       true,
       {{0, "close", true, {"front", ASK}}, {100, "answered"}, {200, "close", true, {"front", ASK}}}},
      {"changes saved meanwhile", true, true, {{0, "close", true, {"front", ASK}}, {100, "clean"}, {200, "close", false}}},
      {"window gone meanwhile", true, true, {{0, "close", true, {"front", ASK}}, {100, "gone"}, {200, "close", false}}},
      {"quit destroys the editor and closes the operator window",
       true,
       true,
       {{0, "close", true, {"front", ASK}}, {100, "quit", false, {"destroy", "close main"}}, {200, "close", false}}},
  };
  for (const auto& s : table) {
    SCOPED_TRACE(s.name);
    base::ManualClock* clock = clock_.get();
    // The clock is shared by all rows and keeps the time earlier rows added, so each row measures
    // from here, with a fresh state and fresh windows.
    const int64_t start = clock->monotonic_ms();
    EditorState editor(clock_);
    test::FakeEditorWindows w;
    w.exists = s.window;
    editor.set_dirty(s.dirty);
    for (const auto& step : s.steps) {
      // Turns the row's time into a distance from now: going from step 1000 to step 3000 advances
      // 2000 ms.
      clock->advance_ms(start + step.at_ms - clock->monotonic_ms());
      if (step.action == "close") {
        EXPECT_EQ(editor.on_close_requested(w), step.held) << "at " << step.at_ms;
      } else if (step.action == "shown") {
        editor.quit_shown();
      } else if (step.action == "answered") {
        editor.quit_answered();
      } else if (step.action == "clean") {
        editor.set_dirty(false);
      } else if (step.action == "gone") {
        // The unsaved flag stays set, so the following close is let go only because the window no
        // longer exists.
        w.exists = false;
      } else if (step.action == "quit") {
        // Clears the unsaved flag as well as the question, so the close at 200 passes even though
        // the row began dirty.
        editor.quit(w);
      }
      EXPECT_EQ(w.take(), step.steps) << step.action << " at " << step.at_ms;
    }
  }
}

TEST_F(Editor, QuitWithoutAnEditorStillClosesTheOperatorWindow) {
  editor_.quit(w_);
  // No "destroy" is expected, because quit checks that the editor exists first.
  EXPECT_EQ(w_.take(), (std::vector<std::string>{"close main"}));
}

}  // namespace
}  // namespace vantora::presentations
