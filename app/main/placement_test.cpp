// The operator window's placement: the file's form, the fitting to the
// monitors' work areas, and when a save writes.
#include "app/main/placement.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "app/main/assembly.h"
#include "app/main/setup.h"
#include "framework/headless/headless.h"

namespace vantora::app_main {
namespace {

namespace fs = std::filesystem;

// All four numbers are doubles, so the JSON writer gives 120 as 120.0; the second case covers
// negative and fractional values.
TEST(PlacementFile, WritesTheCompactFormWithWholeNumbersAsFractions) {
  EXPECT_EQ(encode_placement({120, 80, 1440, 900, false}),
            R"({"x":120.0,"y":80.0,"width":1440.0,"height":900.0,"maximized":false})");
  EXPECT_EQ(encode_placement({-1920.5, 0.1, 1000.25, 700, true}),
            R"({"x":-1920.5,"y":0.1,"width":1000.25,"height":700.0,"maximized":true})");
}

// The accepted cases differ in number form, key order, extra keys and the array form. The rejected
// ones include 0 where a boolean is needed, a number given as a string, and four array elements
// instead of five.
TEST(PlacementFile, ReadsWhatTheFormAllowsAndNothingElse) {
  const Placement p{0, 0, 800, 600, false};
  const std::pair<const char*, std::optional<Placement>> cases[] = {
      {R"({"x":0,"y":0,"width":800,"height":600,"maximized":false})", p},
      {R"({"x":0.0,"y":0.0,"width":800.0,"height":600.0,"maximized":false})", p},
      {R"( {"maximized":false,"height":600,"width":800,"y":0,"x":0} )", p},
      {R"({"x":0,"y":0,"width":800,"height":600,"maximized":false,"extra":[1,2]})", p},
      {R"([0,0,800,600,false])", p},
      {R"({"x":0,"y":0,"width":800,"height":600})", std::nullopt},                          // key missing
      {R"({"x":0,"x":5,"y":0,"width":800,"height":600,"maximized":false})", std::nullopt},  // key twice
      {R"({"x":0,"y":0,"width":800,"height":600,"maximized":false} trailing)", std::nullopt},
      {R"({"x":0,"y":0,"width":800,"height":600,"maximized":0})", std::nullopt},
      {R"({"x":"0","y":0,"width":800,"height":600,"maximized":false})", std::nullopt},
      {R"([0,0,800,600])", std::nullopt},
      {"", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(decode_placement(text), want) << text;
  // A nested key named like a field is not a second one.
  EXPECT_TRUE(decode_placement(R"({"x":0,"y":0,"width":800,"height":600,"maximized":false,"o":{"x":1}})"));
}

// Where no position is expected, monitor one gives the default size 0.9 x 1920 = 1728 by 0.9 x
// 1040 = 936. The overlap cases sit on both sides of each limit: x -1160 plus width 1200 leaves 40
// on screen and passes, -1160.1 leaves 39.9 and fails; y -20 plus the 40-pixel strip leaves 20 and
// passes, -21 leaves 19 and fails.
TEST(PlacementFitting, ClampTable) {
  const WorkAreas one{{{0, 0, 1920, 1040}}, Rect{0, 0, 1920, 1040}};
  // Areas side by side: x 2000 lies on the second, which starts at 1920, so the same saved
  // placement is kept here and dropped with monitor one alone.
  const WorkAreas two{{{0, 0, 1920, 1040}, {1920, 0, 1280, 1024}}, Rect{0, 0, 1920, 1040}};
  // Smaller than the 480 x 360 minimum in both directions, so the fitted size must be the area
  // itself.
  const WorkAreas narrow{{{0, 0, 400, 300}}, std::nullopt};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  using Pos = std::optional<std::pair<double, double>>;
  // The rows are aggregate-initialised, so the order of the fields here must match the order of
  // the values in every row.
  struct Case {
    const char* name;
    std::optional<Placement> saved;
    WorkAreas work;
    Pos pos;
    double w, h;
    bool max;
  };
  const Case cases[] = {
      {"inside", Placement{100, 100, 1200, 800, false}, one, Pos{{100, 100}}, 1200, 800, false},
      {"horizontal overlap exactly 40", Placement{-1160, 100, 1200, 800, false}, one, Pos{{-1160, 100}}, 1200, 800, false},
      {"horizontal overlap 39.9", Placement{-1160.1, 100, 1200, 800, false}, one, std::nullopt, 1728, 936, false},
      {"title strip overlap exactly 20", Placement{100, -20, 1200, 800, false}, one, Pos{{100, -20}}, 1200, 800, false},
      {"title strip above the desktop", Placement{100, -21, 1200, 800, true}, one, std::nullopt, 1728, 936, true},
      {"second monitor", Placement{2000, 50, 1000, 700, false}, two, Pos{{2000, 50}}, 1000, 700, false},
      {"monitor removed", Placement{2000, 50, 1000, 700, false}, one, std::nullopt, 1728, 936, false},
      {"width 200 grows to 480", Placement{0, 0, 200, 100, false}, one, Pos{{0, 0}}, 480, 360, false},
      {"width 3000 shrinks to the area", Placement{0, 0, 3000, 2000, false}, one, Pos{{0, 0}}, 1920, 1040, false},
      {"area narrower than the minimum", Placement{0, 0, 1000, 1000, false}, narrow, Pos{{0, 0}}, 400, 300, false},
      {"zero width keeps maximized", Placement{0, 0, 0, 600, true}, one, std::nullopt, 1728, 936, true},
      {"not a number", Placement{0, 0, nan, 600, false}, one, std::nullopt, 1728, 936, false},
      {"nothing saved, 1100 x 750", std::nullopt, WorkAreas{{{0, 0, 1100, 750}}, std::nullopt}, std::nullopt, 1024, 700, false},
      {"nothing saved, 800 x 600", std::nullopt, WorkAreas{{{0, 0, 800, 600}}, Rect{0, 0, 800, 600}}, std::nullopt, 800, 600, false},
      {"no monitors", Placement{0, 0, 800, 600, false}, WorkAreas{}, std::nullopt, 1024, 700, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartPlacement s = clamp_to_monitors(c.saved, c.work);
    EXPECT_EQ(s.position, c.pos);
    EXPECT_DOUBLE_EQ(s.width, c.w);
    EXPECT_DOUBLE_EQ(s.height, c.h);
    EXPECT_EQ(s.maximized, c.max);
  }
}

TEST(PlacementFitting, WorkAreasAreInLogicalPixelsOfEachMonitor) {
  // Monitor a: 2880 / 1.5 = 1920 and 1620 / 1.5 = 1080. It is listed first but not primary, so the
  // last check shows that the flag decides, not the order.
  auto w = work_areas_of({{"a", 0, 0, 2880, 1620, 1.5, false}, {"b", 2880, 0, 1920, 1080, 0.0, true}});
  ASSERT_EQ(w.areas.size(), 2u);
  EXPECT_EQ(w.areas[0], (Rect{0, 0, 1920, 1080}));
  EXPECT_EQ(w.areas[1], (Rect{28800, 0, 19200, 10800}));  // a scale of 0 is floored at 0.1
  EXPECT_EQ(w.primary, w.areas[1]);
}

TEST(PlacementFitting, CentresWithoutAPositionAndPlacesWithOne) {
  framework::WindowConfig c;
  // Set beforehand so the test can see that centring clears an earlier position.
  c.x = 5;
  apply_start_placement(c, StartPlacement{std::nullopt, 1000, 700, false});
  EXPECT_TRUE(c.center);
  EXPECT_FALSE(c.x);
  apply_start_placement(c, StartPlacement{std::make_pair(10.0, 20.0), 900, 600, false});
  EXPECT_FALSE(c.center);
  EXPECT_EQ(c.x, 10);
  EXPECT_EQ(c.y, 20);
  EXPECT_EQ(c.width, 900);
}

// A headless operator window and the app-data folder of one run.
class PlacementSaving : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folder.
    dir_ = fs::path(::testing::TempDir()) / ("placement-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Comes before the folder is handed over, since the reset clears the folder too; in the other
    // order nothing would be read or written.
    reset_placement_state_for_tests();
    set_placement_folder(dir_);
    framework::Builder b;
    b.setup([](framework::AppHandle& app) -> framework::FwResult<void> {
      framework::WindowConfig w;
      w.label = "main";
      w.x = 150;
      w.y = 90;
      w.width = 1200;
      w.height = 800;
      return app.create_window(w);
    });
    auto ctx = build_context_on_own_thread();
    auto backend = std::make_unique<framework::headless::HeadlessBackend>();
    // Taken before the unique_ptr is moved into build; from then on the pointer is only borrowed
    // and does not keep the backend alive.
    hb_ = backend.get();
    app_ = std::move(*b.build(std::move(*ctx), std::move(backend)));
    ASSERT_TRUE(app_->start([](framework::AppHandle&, const framework::RunEvent&) {}));
    hb_->pump();
  }
  void TearDown() override {
    finish_start_up_passes();  // the start's warm-up uses this test's state
    (void)app_->finish();
    reset_placement_state_for_tests();
    fs::remove_all(dir_);
  }
  // Raw text, so tests can compare the exact form; a file that cannot be opened gives an empty
  // string.
  std::string file_text() {
    std::ifstream in(dir_ / PLACEMENT_FILE_NAME);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  framework::AppHandle& app() { return app_->handle(); }

  fs::path dir_;
  std::unique_ptr<framework::App> app_;
  framework::headless::HeadlessBackend* hb_ = nullptr;
};

TEST_F(PlacementSaving, TheFirstSaveWritesAndAnUnchangedOneDoesNot) {
  // The file already holds this placement (in whole numbers): the first
  // save of a run writes all the same.
  std::ofstream(dir_ / PLACEMENT_FILE_NAME) << R"({"x":150,"y":90,"width":1200,"height":800,"maximized":false})";
  // last_saved is still empty after the reset, so the comparison with it cannot stop this write.
  save_window_placement(app(), "main");
  EXPECT_EQ(file_text(), R"({"x":150.0,"y":90.0,"width":1200.0,"height":800.0,"maximized":false})");
  // A second focus loss without a move: the file is not written again.
  std::ofstream(dir_ / PLACEMENT_FILE_NAME) << "sentinel";
  // The placement equals last_saved, so the save returns before touching the file and the sentinel
  // stays.
  save_window_placement(app(), "main");
  EXPECT_EQ(file_text(), "sentinel");
  EXPECT_FALSE(fs::exists(dir_ / "main-window.json.tmp"));
  EXPECT_EQ(load_window_placement(), std::nullopt);  // the sentinel is no placement
}

TEST_F(PlacementSaving, AMaximizedWindowNeverInTheNormalStateWritesNothing) {
  framework::WindowOp op;
  op.kind = framework::WindowOp::Maximize;
  ASSERT_TRUE(app().window_op("main", op));
  hb_->pump();
  // No normal rectangle was ever remembered, so the save returns before writing, though its
  // remember step has already set the maximized flag.
  save_window_placement(app(), "main");
  EXPECT_FALSE(fs::exists(dir_ / PLACEMENT_FILE_NAME));
  EXPECT_TRUE(window_maximized());
}

TEST_F(PlacementSaving, MaximizingKeepsTheLastNormalRectangle) {
  // Captures the rectangle while the window is normal; the later save finds it maximized and
  // changes only the flag, so both end up in the file.
  remember_window_placement(app(), "main");
  framework::WindowOp op;
  op.kind = framework::WindowOp::Maximize;
  ASSERT_TRUE(app().window_op("main", op));
  hb_->pump();
  save_window_placement(app(), "main");
  EXPECT_EQ(load_window_placement(), (Placement{150, 90, 1200, 800, true}));
}

TEST_F(PlacementSaving, AFailedWriteIsTriedAgainAtTheNextSave) {
  fs::remove_all(dir_);
  // A plain file at the folder's path makes the first save fail before it records last_saved. Had
  // it been recorded, the second save would see no change and skip the write, and the load would
  // find nothing.
  std::ofstream(dir_) << "a file where the folder should be";
  save_window_placement(app(), "main");
  fs::remove(dir_);
  save_window_placement(app(), "main");
  EXPECT_EQ(load_window_placement(), (Placement{150, 90, 1200, 800, false}));
}

}  // namespace
}  // namespace vantora::app_main
