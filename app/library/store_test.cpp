/*
 * Runs the store's queries against a real user database, opened afresh for each Store test by
 * LibraryFixture, and compares what comes back with the expected records. Rows go in through the
 * store's own functions; raw SQL on the same connection then checks the stored text or plants odd
 * values. Steps within a test build on each other, so their order matters. The last two tests, on
 * ids and on JSON output, need no database.
 */
#include "app/library/store.h"

#include <gtest/gtest.h>

#include <regex>

#include "app/library/test_fixture.h"

namespace vantora::library {
namespace {

class Store : public test::LibraryFixture {
 protected:
  // The path is derived from the id ("a" gives /media/a.png), so entries with different ids do not
  // clash on the path. Optional fields stay empty and owned stays false.
  LibraryItem item(const std::string& id, const std::string& name, const std::string& added) {
    LibraryItem i;
    i.id = id;
    i.name = name;
    i.kind = "image";
    i.path = "/media/" + id + ".png";
    i.added_at = added;
    i.origin = "library";
    return i;
  }
};

TEST_F(Store, ListedNewestFirstThenByName) {
  // Zion goes in before Abide with the same time, so neither insertion order nor id order gives
  // the expected list; only the name settles the tie.
  for (auto& i : {item("a", "Zion", "2026-01-02T00:00:00Z"), item("b", "Abide", "2026-01-02T00:00:00Z"),
                  item("c", "Older", "2026-01-01T00:00:00Z")}) {
    ASSERT_TRUE(insert_library_item(*db, i));
  }
  auto listed = list_library_items(*db);
  ASSERT_TRUE(listed);
  std::vector<std::string> names;
  for (auto& i : *listed) names.push_back(i.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Abide", "Zion", "Older"}));
  // A second entry on a held path is refused by the table.
  auto again = item("d", "Dup", "2026-01-03T00:00:00Z");
  // The id is new, so the path held by "a" is what the table has to refuse.
  again.path = "/media/a.png";
  auto refused = insert_library_item(*db, again);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::Database);
}

TEST_F(Store, RowsRoundTripAndBadTagsReadAsNone) {
  LibraryItem full = item("x", "Full", "2026-02-01T10:00:00Z");
  full.size_bytes = 123;
  full.duration_ms = 4500;
  full.collection = "Easter";
  full.tags = {"sunrise", "hymn"};
  full.thumb_path = "/thumbs/x.jpg";
  full.last_used_at = "2026-02-02T10:00:00Z";
  full.use_count = 3;
  full.owned = true;
  ASSERT_TRUE(insert_library_item(*db, full));
  // The defaulted == compares every field, so a column that is not stored or not read back fails
  // here.
  EXPECT_EQ(*get_library_item(*db, "x"), full);
  EXPECT_EQ(*db->query_value<std::string>("SELECT tags_json FROM library_items WHERE id = 'x'"),
            R"(["sunrise","hymn"])");
  EXPECT_EQ(*find_library_item_by_path(*db, "/media/x.png"), full);
  // Differs only in case, so the lookup must not fold it.
  EXPECT_EQ(*find_library_item_by_path(*db, "/media/X.png"), std::nullopt);

  // Not JSON, not an array, an array of numbers, and a mixed array: one element that is not a
  // string drops all the tags, yet the row itself still reads.
  for (const char* bad : {"hymn", "{\"a\":1}", "[1,2]", "[\"a\", 2]"}) {
    ASSERT_TRUE(db->execute("UPDATE library_items SET tags_json = ?1 WHERE id = 'x'", {bad}));
    EXPECT_TRUE((*get_library_item(*db, "x"))->tags.empty()) << bad;
  }
  // A reader that tested for exactly 1 would take this entry as not owned.
  ASSERT_TRUE(db->execute("UPDATE library_items SET owned = 7 WHERE id = 'x'"));
  EXPECT_TRUE((*get_library_item(*db, "x"))->owned);
}

TEST_F(Store, PatchesApplyOnlyWhatTheyCarry) {
  LibraryItem base = item("p", "Original", "2026-01-01T00:00:00Z");
  base.collection = "Lent";
  base.tags = {"keep"};
  ASSERT_TRUE(insert_library_item(*db, base));
  // The cases run in order on one row, so each expected state starts from the one before: after
  // "trimmed name" the name stays Welcome to the end. A field left unset, or a blank name or
  // collection, keeps the old value, while an empty tag list clears the tags.
  struct Case {
    const char* what;
    LibraryPatch patch;
    std::string name;
    std::optional<std::string> collection;
    std::vector<std::string> tags;
    std::optional<int64_t> duration;
  } cases[] = {
      {"blank name", {.name = "   "}, "Original", "Lent", {"keep"}, {}},
      {"trimmed name", {.name = "  Welcome "}, "Welcome", "Lent", {"keep"}, {}},
      {"clear wins", {.collection = "Easter", .clear_collection = true}, "Welcome", std::nullopt, {"keep"}, {}},
      {"trimmed collection", {.collection = " Easter "}, "Welcome", "Easter", {"keep"}, {}},
      {"blank collection", {.collection = " "}, "Welcome", "Easter", {"keep"}, {}},
      {"tags cleaned", {.tags = std::vector<std::string>{" a ", "", "b", "  "}}, "Welcome", "Easter", {"a", "b"}, {}},
      {"duration", {.duration_ms = 90000}, "Welcome", "Easter", {"a", "b"}, 90000},
      {"tags emptied", {.tags = std::vector<std::string>{}}, "Welcome", "Easter", {}, 90000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(patch_library_item(*db, "p", c.patch));
    auto got = **get_library_item(*db, "p");
    EXPECT_EQ(got.name, c.name);
    EXPECT_EQ(got.collection, c.collection);
    EXPECT_EQ(got.tags, c.tags);
    EXPECT_EQ(got.duration_ms, c.duration);
  }
  EXPECT_EQ(*db->query_value<std::string>("SELECT tags_json FROM library_items WHERE id = 'p'"), "[]");
  // The count goes up by one for each field carried, here name, collection and duration; an
  // unknown id gives 0 and no error.
  EXPECT_EQ(*patch_library_item(*db, "p", {.name = "N", .collection = "C", .duration_ms = 1}), 3);
  EXPECT_EQ(*patch_library_item(*db, "nobody", {.name = "N"}), 0);
}

TEST_F(Store, DeleteMarkAndThumb) {
  ASSERT_TRUE(insert_library_item(*db, item("one", "One", "2026-01-01T00:00:00Z")));
  ASSERT_TRUE(insert_library_item(*db, item("two", "Two", "2026-01-01T00:00:00Z")));
  // "one" is listed twice and counts twice, in the result and in use_count; the unknown id adds
  // nothing.
  EXPECT_EQ(*mark_library_items_used(*db, {"one", "one", "ghost"}, "2026-03-01T09:00:00Z"), 2);
  auto one = **get_library_item(*db, "one");
  EXPECT_EQ(one.use_count, 2);
  EXPECT_EQ(one.last_used_at, "2026-03-01T09:00:00Z");
  // Both changes come before the delete to show that it hands back the entry as it last stood, not
  // as it was inserted.
  ASSERT_TRUE(set_library_item_thumb(*db, "two", "/thumbs/two.jpg"));
  ASSERT_TRUE(set_library_item_file(*db, "two", "/elsewhere/two.png", 99, true));
  auto removed = delete_library_item(*db, {"ghost", "two"});
  ASSERT_TRUE(removed);
  ASSERT_EQ(removed->size(), 1u);
  EXPECT_EQ((*removed)[0].thumb_path, "/thumbs/two.jpg");
  EXPECT_EQ((*removed)[0].path, "/elsewhere/two.png");
  EXPECT_EQ((*removed)[0].size_bytes, 99);
  EXPECT_TRUE((*removed)[0].owned);
  EXPECT_EQ(*get_library_item(*db, "two"), std::nullopt);
}

TEST_F(Store, Collections) {
  ASSERT_TRUE(save_library_collection(*db, "Easter", 2));
  ASSERT_TRUE(save_library_collection(*db, "Advent", 2));
  ASSERT_TRUE(save_library_collection(*db, "Lent", 1));
  ASSERT_TRUE(save_library_collection(*db, "Easter", 0));  // a known name only moves
  EXPECT_EQ(*list_library_collections(*db),
            (std::vector<LibraryCollection>{{"Easter", 0}, {"Lent", 1}, {"Advent", 2}}));

  LibraryItem in_lent = item("l", "L", "2026-01-01T00:00:00Z");
  in_lent.collection = "Lent";
  ASSERT_TRUE(insert_library_item(*db, in_lent));
  auto clash = rename_library_collection(*db, "Lent", "Easter");
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().kind, ErrorKind::Database);
  // The refused rename must leave the entries alone too: the collection's name and its entries
  // change together or not at all.
  EXPECT_EQ((*get_library_item(*db, "l"))->collection, "Lent");
  ASSERT_TRUE(rename_library_collection(*db, "Lent", "Holy Week"));
  EXPECT_EQ((*get_library_item(*db, "l"))->collection, "Holy Week");
  // Deleting a collection keeps its entries and only empties their collection field.
  ASSERT_TRUE(delete_library_collection(*db, "Holy Week"));
  EXPECT_EQ((*get_library_item(*db, "l"))->collection, std::nullopt);
  EXPECT_EQ(list_library_collections(*db)->size(), 2u);
}

TEST(ItemIds, AreRandomVersion4Uuids) {
  // The third group starts with the version digit 4, the fourth with 8, 9, a or b, whose top two
  // bits are the variant 10.
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string id = new_item_id();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(ItemViews, WrittenWithEveryKeyInOrder) {
  LibraryItemView v;
  v.id = "i";
  v.name = "N";
  v.kind = "pdf";
  v.path = "/p.pdf";
  v.tags = {"t"};
  v.added_at = "2026-01-01T00:00:00Z";
  v.origin = "library";
  // Compared as text because key order counts. Empty optionals are written as null, except
  // thumbData, which is left out until it is set and then comes last.
  EXPECT_EQ(records::to_json(v),
            R"({"id":"i","name":"N","kind":"pdf","path":"/p.pdf","sizeBytes":null,"durationMs":null,)"
            R"("collection":null,"tags":["t"],"thumbPath":null,"addedAt":"2026-01-01T00:00:00Z","lastUsedAt":null,)"
            R"("useCount":0,"origin":"library","owned":false,"exists":false})");
  v.thumb_data = "data:image/png;base64,AA==";
  EXPECT_TRUE(records::to_json(v).ends_with(R"("exists":false,"thumbData":"data:image/png;base64,AA=="})"));
}

}  // namespace
}  // namespace vantora::library
