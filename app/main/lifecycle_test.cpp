// The operator window's events and the end of the program on the headless
// backend: the presentation editor's hold, every window going with the
// operator window, and the stops at exit.
#include "app/main/lifecycle.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "app/base/panic.h"
#include "app/main/assembly.h"
#include "app/main/placement.h"
#include "app/main/setup.h"
#include "app/shell/log.h"
#include "framework/headless/headless.h"

namespace vantora::app_main {
namespace {

namespace fs = std::filesystem;

class ProgramEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / ("lifecycle-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Placement state lives outside this fixture, so it is reset before each test and again in
    // TearDown; otherwise one test's saved placement could satisfy the next test's check.
    reset_placement_state_for_tests();
    set_placement_folder(dir_);
    framework::Builder b;
    b.setup([](framework::AppHandle& app) -> framework::FwResult<void> {
      // "main" is the operator window and the other three must go with it. The size given here is
      // what the tests later expect in the saved placement.
      for (const char* label : {"main", "display", "stage-output", "web-page-7"}) {
        framework::WindowConfig w;
        w.label = label;
        w.width = 1000;
        w.height = 700;
        if (auto r = app.create_window(w); !r) return r;
      }
      return {};
    });
    b.on_window_event([this](framework::AppHandle& app, const framework::WindowEvent& e) {
      // Recorded before the handler runs, because the handler destroys the other windows when
      // "main" goes; this keeps "main" first in the list even if their events arrive during that
      // call.
      if (e.kind == framework::WindowEventKind::Destroyed) destroyed_.push_back(e.label);
      on_main_window_event(app, e);
    });
    auto ctx = build_context_on_own_thread();
    auto backend = std::make_unique<framework::headless::HeadlessBackend>();
    // The plain pointer is taken before ownership moves into build. It owns nothing and must not
    // be used once the backend is gone.
    hb_ = backend.get();
    app_ = std::move(*b.build(std::move(*ctx), std::move(backend)));
    std::vector<ExitStop> stops;
    for (const char* name : {"first", "second", "third"}) {
      stops.push_back({name, [this, n = std::string(name)] {
                         ran_.push_back(n);
                         // Panics after recording its name, so `ran_` shows both that this stop
                         // was reached and whether "third" still followed.
                         if (n == "second") base::panic("a stop that fails");
                       }});
    }
    // The stops are captured by value because the local vector ends with SetUp, while the callback
    // is used until the application finishes.
    ASSERT_TRUE(app_->start([this, stops](framework::AppHandle& app, const framework::RunEvent& e) {
      if (e.kind == framework::RunEventKind::ExitRequested) ++exit_requests_;
      handle_run_event(app, e, stops);
    }));
    hb_->pump();
  }
  void TearDown() override {
    // The editor test's check refers to that test's local variables, which are gone by now. It is
    // removed before finish, since an exit request would call it.
    set_presentation_editor_quit_check({});
    // These tests run their own stops, so the start's warm-up (which opens
    // databases in this state) is waited for here.
    finish_start_up_passes();
    // Tests that have already finished and reset the application leave this pointer null.
    if (app_) (void)app_->finish();
    reset_placement_state_for_tests();
    fs::remove_all(dir_);
  }
  std::vector<std::string> labels() { return app_->handle().window_labels(); }
  // Counts lines in a log shared by the whole process, so callers compare the count before and
  // after instead of using it alone. The text must match what on_main_window_event writes.
  int closing_lines() {
    int n = 0;
    for (const auto& l : recent_diag_lines()) {
      if (l.tag == "app" && l.msg.starts_with("operator window closing \u2014 closing '")) ++n;
    }
    return n;
  }

  fs::path dir_;
  std::unique_ptr<framework::App> app_;
  framework::headless::HeadlessBackend* hb_ = nullptr;
  std::vector<std::string> destroyed_;
  std::vector<std::string> ran_;
  int exit_requests_ = 0;
};

TEST_F(ProgramEnd, ClosingTheOperatorWindowTakesEveryOtherWindowAndRunsEachStop) {
  const int lines_before = closing_lines();
  hb_->press_close("main");
  hb_->pump();
  EXPECT_TRUE(labels().empty());
  ASSERT_EQ(destroyed_.size(), 4u);
  EXPECT_EQ(destroyed_.front(), "main");
  // One line for each window other than "main", which the handler skips: four windows give three
  // lines.
  EXPECT_EQ(closing_lines() - lines_before, 3);
  // The close saved the placement.
  EXPECT_EQ(load_window_placement(), (Placement{0, 0, 1000, 700, false}));
  EXPECT_GE(exit_requests_, 1);
  (void)app_->finish();
  // Resetting here also keeps TearDown from finishing the application a second time.
  app_.reset();
  // A stop that fails does not keep the later ones from running.
  EXPECT_EQ(ran_, (std::vector<std::string>{"first", "second", "third"}));
}

TEST_F(ProgramEnd, UnsavedEditorChangesHoldBackTheCloseTheExitAndTheRestart) {
  bool dirty = true;
  int asked = 0;
  // Captures by reference, so the test can count the questions and later change the answer without
  // registering a new check.
  set_presentation_editor_quit_check([&](framework::AppHandle&) {
    ++asked;
    return dirty;
  });
  hb_->press_close("main");
  hb_->pump();
  EXPECT_EQ(labels().size(), 4u);
  // This goes through handle_run_event, not the window handler: the check answers true to the exit
  // request, and prevent_exit holds it back.
  app_->handle().exit(0);
  hb_->pump();
  EXPECT_FALSE(hb_->quit_requested());
  app_->handle().restart();
  hb_->pump();
  EXPECT_FALSE(hb_->quit_requested());
  // One question each for the close, the exit and the restart; a count above 3 would mean that one
  // attempt asked twice.
  EXPECT_EQ(asked, 3);
  // The stops run on the Exit event alone, and a held-back request never gets that far.
  EXPECT_TRUE(ran_.empty());
  // Saved: the next close goes ahead.
  dirty = false;
  hb_->press_close("main");
  hb_->pump();
  EXPECT_TRUE(labels().empty());
}

TEST_F(ProgramEnd, AnExitAskedForInCodeSavesThePlacementFirst) {
  // No close is pressed, so the placement can be saved only by the exit request, while "main"
  // still exists.
  app_->handle().exit(3);
  hb_->pump();
  EXPECT_EQ(load_window_placement(), (Placement{0, 0, 1000, 700, false}));
  // The code passed to exit must come back unchanged from finish.
  EXPECT_EQ(app_->finish(), 3);
  app_.reset();
  EXPECT_EQ(ran_, (std::vector<std::string>{"first", "second", "third"}));
}

// Only the names are read and no stop is run, so the list can be built without a state. A stop
// added, renamed or moved in program_exit_stops has to be changed here as well.
TEST(ExitStops, TheProgramsStopsInTheirOrder) {
  std::vector<std::string> names;
  for (const auto& s : program_exit_stops(true)) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"stop_start_up_work", "stop_listening", "cancel_all_conversions", "stop_media_sounds", "release_keep_awake", "stop_streams",
                                             "finish_container_recordings", "finish_fmp4_recordings",
                                             "clear_current_recording", "note_model_in_use_at_exit",
                                             "ndi_output_stop_all", "stop_ndi_receivers", "vcam_stop",
                                             "stop_camera_captures", "stop_screen_captures", "stop_web_pages",
                                             "stop_room_sound", "end_phone_helpers", "adb_kill_server", "phone_pairing_stop",
                                             "stop_media_http", "finish_data_securing", "close_day_logs",
                                             "close_home_databases", "finish_start_up_passes",
                                             "finish_virtual_camera_check", "runtime_shutdown"}));
  // Without the process ending, "runtime_shutdown" is not appended, so the stop before it becomes
  // the last.
  EXPECT_EQ(program_exit_stops(false).back().name, "finish_virtual_camera_check");
}

}  // namespace
}  // namespace vantora::app_main
