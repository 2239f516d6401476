/*
 * Runs the listing against a real database and checks how entries follow the presentations.
 * Presentations are written straight into their table, so the entries seen afterwards come from
 * the sync inside library_list. The count of changed rows, taken before and after a listing, shows
 * whether it wrote anything.
 */
#include "app/library/presentation_items.h"

#include <gtest/gtest.h>

#include "app/library/test_fixture.h"
#include "app/shell/log.h"

namespace vantora::library {
namespace {

class PresentationItems : public test::LibraryFixture {
 protected:
  // Creates a presentation or overwrites the one with that id. created_at is fixed and left out of
  // the update, which lets the tests expect one known added_at. The placeholders are numbered, so
  // ?4 stands before ?3 in the SQL while the values keep the order of the arguments.
  void save(const std::string& id, const std::string& name, const std::optional<std::string>& thumb,
            const std::string& updated = "2026-05-01T10:00:00.000Z") {
    ASSERT_TRUE(db->execute(
        "INSERT INTO presentations (id, name, created_at, updated_at, slide_count, thumb, deck_json) "
        "VALUES (?1, ?2, '2026-04-01T09:00:00.000Z', ?4, 3, ?3, '{}') "
        "ON CONFLICT(id) DO UPDATE SET name = excluded.name, thumb = excluded.thumb, updated_at = excluded.updated_at",
        {id, name, thumb, updated}));
  }
  std::vector<LibraryItemView> listing() {
    auto r = library_list(ports);
    // The streamed message is evaluated only on failure, so error() is not touched on a good
    // result.
    EXPECT_TRUE(r) << fmt_app_error(r.error());
    return r ? *r : std::vector<LibraryItemView>{};
  }
};

TEST_F(PresentationItems, KeptInStepAtListingAndASecondListingWritesNothing) {
  save("deck-1", "Sunday", "data:image/png;base64,AA==");
  save("deck-2", "Evening", std::nullopt);
  auto first = listing();
  ASSERT_EQ(first.size(), 2u);
  for (const auto& v : first) {
    EXPECT_EQ(v.kind, "presentation");
    EXPECT_EQ(v.origin, "presentation");
    EXPECT_TRUE(v.exists);
    EXPECT_FALSE(v.owned);
    EXPECT_EQ(v.added_at, "2026-04-01T09:00:00.000Z");
    // 32 hex digits and 4 dashes.
    EXPECT_EQ(v.id.size(), 36u);
  }
  auto by_path = [](const std::vector<LibraryItemView>& vs, const std::string& path) {
    for (const auto& v : vs)
      if (v.path == path) return v;
    return LibraryItemView{};
  };
  EXPECT_EQ(by_path(first, "presentation:deck-1").thumb_data, "data:image/png;base64,AA==");
  EXPECT_EQ(by_path(first, "presentation:deck-2").thumb_data, std::nullopt);

  const int64_t before = total_changes();
  auto second = listing();
  EXPECT_EQ(total_changes(), before);
  ASSERT_EQ(second.size(), 2u);
  // Equal ids are part of this comparison, so entries deleted and made anew would not pass.
  EXPECT_EQ(records::to_json(second), records::to_json(first));

  // Renamed, deleted, and a stray entry for no presentation: all mended at the next listing.
  save("deck-1", "Sunday Morning", std::nullopt, "2026-05-02T10:00:00.000Z");
  ASSERT_TRUE(db->execute("DELETE FROM presentations WHERE id = 'deck-2'"));
  LibraryItem stray;
  stray.id = "stray";
  stray.name = "Stray";
  stray.kind = "presentation";
  stray.path = "presentation:gone";
  stray.added_at = "2026-01-01T00:00:00Z";
  // The origin differs from that of a synced entry on purpose: the path prefix alone decides that
  // this one is removed.
  stray.origin = "library";
  ASSERT_TRUE(insert_library_item(*db, stray));
  auto third = listing();
  ASSERT_EQ(third.size(), 1u);
  EXPECT_EQ(third[0].name, "Sunday Morning");
  // The same id proves a rename in place, not a removal followed by an addition.
  EXPECT_EQ(third[0].id, by_path(first, "presentation:deck-1").id);
  EXPECT_EQ(third[0].thumb_data, std::nullopt);
}

TEST_F(PresentationItems, OtherEntriesAreNeverTouched) {
  test::write_file(root / "a.png", "a");
  ASSERT_TRUE(library_add(ports, {(root / "a.png").string(), (root / "gone.png").string()}, {}, false, ""));
  LibraryItem missing;
  missing.id = "m";
  missing.name = "Folder";
  missing.kind = "image";
  missing.path = root.string();  // a folder counts as missing
  // The old date puts this entry last, as the listing runs from newest to oldest; the checks by
  // index below rely on that.
  missing.added_at = "2020-01-01T00:00:00Z";
  missing.origin = "library";
  ASSERT_TRUE(insert_library_item(*db, missing));
  const int64_t before = total_changes();
  auto listed = listing();
  EXPECT_EQ(total_changes(), before);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_TRUE(listed[0].exists);
  EXPECT_FALSE(listed[1].exists);
  for (const auto& v : listed) EXPECT_EQ(v.thumb_data, std::nullopt);
}

TEST_F(PresentationItems, AFailedSyncIsLoggedAndTheListingStillAnswers) {
  save("deck-a", "A", std::nullopt);
  // deck-b has to be added before deck-a: the sync stops at its first failure, so the other order
  // would leave no entry at all.
  save("deck-b", "B", std::nullopt, "2026-05-03T10:00:00.000Z");
  // The second insert fails; the first stays and is listed.
  ASSERT_TRUE(db->execute_batch(
      "CREATE TRIGGER refuse_a BEFORE INSERT ON library_items WHEN NEW.path = 'presentation:deck-a' "
      "BEGIN SELECT RAISE(ABORT, 'disk is full'); END;"));
  auto listed = listing();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].path, "presentation:deck-b");
  auto lines = recent_diag_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().msg, "presentations not brought in step: database error: disk is full");
  EXPECT_EQ(lines.back().level, "warn");
}

}  // namespace
}  // namespace vantora::library
