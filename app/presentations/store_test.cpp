// The presentation store on a real user-songs.db: ids, names, thumbs, slide
// counts, the deck limit, creation times kept across saves and the order of
// the listing.
#include "app/presentations/store.h"

#include <gtest/gtest.h>

#include "app/presentations/test_fixture.h"
#include "app/shell/error.h"
#include "app/user_db/user_db.h"

namespace vantora::presentations {
namespace {

using records::Json;

// Builds a save with defaults, so a test names just the parts it is about. The default deck is an
// empty object, which counts as 0 slides.
PresentationSave deck(std::string id, Json d = Json::object(), std::string name = "Sunday",
                      std::optional<std::string> thumb = std::nullopt) {
  return PresentationSave{std::move(id), std::move(name), std::move(thumb), std::move(d)};
}

// Tests the two pure rules without a database, which is why it is a plain TEST and not one on the
// scratch state.
TEST(PresentationRules, IdsAndNames) {
  struct IdCase {
    std::string id;
    bool ok;
  };
  // Both sides of the length limit are here, 40 and 41 bytes. The last literal is split after \xa9
  // because a hex escape takes in every hex digit that follows, and the "c" of "ck" is one.
  for (const auto& c : std::vector<IdCase>{{std::string(40, 'a'), true},
                                           {"Deck_1-b", true},
                                           {"", false},
                                           {std::string(41, 'a'), false},
                                           {"a b", false},
                                           {"a.b", false},
                                           {"d\xc3\xa9" "ck", false}})
    EXPECT_EQ(is_presentation_id(c.id), c.ok) << c.id;

  struct NameCase {
    std::string in, out;
  };
  // The last row puts U+2003, a three-byte space, between two accented letters: it must come out
  // as one ASCII space.
  for (const auto& c : std::vector<NameCase>{{" \tGood\t  Friday \n", "Good Friday"},
                                             {"   ", "Untitled presentation"},
                                             {"", "Untitled presentation"},
                                             {std::string(200, 'x'), std::string(120, 'x')},
                                             // 119 letters and a run of spaces: the space is the 120th.
                                             {std::string(119, 'x') + "   y", std::string(119, 'x') + " "},
                                             {"\xc3\xa9\xe2\x80\x83\xc3\xa9", "\xc3\xa9 \xc3\xa9"}})
    EXPECT_EQ(clean_presentation_name(c.in), c.out) << c.in;
}

using Store = test::ScratchState;

// Saves through the songs_db_ functions with a hand-driven clock, so whole stamps can be compared.
// The expected times depend on the number of saves before them; adding a case to the table shifts
// them.
TEST_F(Store, SaveKeepsCreationTimeCountsSlidesAndFiltersThumbs) {
  // The prefix is 22 bytes long, so this thumb is exactly MAX_THUMB_BYTES and the "A" added in the
  // second case puts it one byte over.
  const std::string ok_thumb = "data:image/png;base64," + std::string(MAX_THUMB_BYTES - 22, 'A');
  struct Case {
    Json deck;
    std::optional<std::string> thumb;
    int64_t slides;
    bool thumb_kept;
  };
  // Covers slides that are an array, slides of the wrong type, no slides, and decks that are not
  // objects; the thumb is dropped once for its size and once for its form.
  const std::vector<Case> cases = {
      {Json{{"slides", Json::array({1, 2, 3})}}, ok_thumb, 3, true},
      {Json{{"slides", Json::object()}}, ok_thumb + "A", 0, false},
      {Json::object(), "https://example.org/a.png", 0, false},
      {Json::array({1, 2}), std::nullopt, 0, false},
      {nullptr, std::nullopt, 0, false},
  };
  // 2025-03-09T14:05:07.250Z, and on by one millisecond before every save:
  // the listing's order is the order of the saves.
  base::ManualClock clock(0, 1'741'529'107'250);
  // Advances before saving, so the first save is stamped .251 and the five table cases end at
  // .255.
  auto save = [&](const PresentationSave& s) {
    clock.advance_ms(1);
    return songs_db_presentation_save(state_, s, clock);
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "p" + std::to_string(n++);
    auto saved = save(deck(id, c.deck, "  Deck  ", c.thumb));
    ASSERT_TRUE(saved) << fmt_app_error(saved.error());
    EXPECT_EQ(saved->slide_count, c.slides) << id;
    EXPECT_EQ(saved->thumb.has_value(), c.thumb_kept) << id;
    EXPECT_EQ(saved->name, "Deck");
    auto got = songs_db_presentation_get(state_, id).value();
    ASSERT_TRUE(got);
    // The deck must come back whole, even where it counted as no slides; the null deck is stored
    // and read as JSON null.
    EXPECT_EQ(got->deck, c.deck);
    EXPECT_EQ(got->thumb, saved->thumb);
  }

  // The sixth and seventh saves share an id, which gives .256 and .257: the creation time stays
  // with the first and the update time follows the second.
  auto first = save(deck("again")).value();
  auto second = save(deck("again", Json{{"slides", Json::array({1})}})).value();
  EXPECT_EQ(first.updated_at, "2025-03-09T14:05:07.256Z");
  EXPECT_EQ(second.created_at, first.created_at);
  EXPECT_EQ(second.updated_at, "2025-03-09T14:05:07.257Z");
  EXPECT_EQ(songs_db_presentations_list(state_).value().front().id, "again");
  // Moves to .258, past the last save, so the renamed p0 has to overtake "again" at the front.
  clock.advance_ms(1);
  ASSERT_EQ(songs_db_presentation_rename(state_, "p0", "Renamed", clock).value(), 1);
  EXPECT_EQ(songs_db_presentations_list(state_).value().front().id, "p0") << "a rename is a change";

  // Unknown ids are not failures: get gives an empty optional, rename and delete give 0 rows.
  EXPECT_FALSE(songs_db_presentation_get(state_, "missing").value());
  EXPECT_EQ(songs_db_presentation_rename(state_, "missing", "x").value(), 0);
  EXPECT_EQ(songs_db_presentation_delete(state_, "missing").value(), 0);
  // A malformed id, in contrast, is an error with its own text.
  auto bad = songs_db_presentation_save(state_, deck("a b"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(fmt_app_error(bad.error()), "invalid input: not a presentation id");
}

// The saves use the system clock and may get different stamps, so the test overwrites them to
// force a tie.
TEST_F(Store, ListingOrdersByChangeThenNameInByteOrder) {
  auto& db = state_;
  (void)songs_db_presentations_list(db).value();  // opens the file
  for (const auto& [id, name] : std::vector<std::pair<std::string, std::string>>{{"b", "beta"}, {"a", "Alpha"}})
    ASSERT_TRUE(songs_db_presentation_save(db, deck(id, Json::object(), name)));
  // Same stamp for both, so the names decide.
  ASSERT_TRUE(user_db::with_songs_db(db, [](user_db::SongsDb& s) -> Result<int64_t> {
    // Has no WHERE clause on purpose: both rows get the same stamp.
    return s.user.execute("UPDATE presentations SET updated_at = '2026-01-01T00:00:00.000Z'");
  }));
  auto list = songs_db_presentations_list(db).value();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "Alpha");
  EXPECT_EQ(list[1].name, "beta");
  // Pins the JSON the page receives: key names, their order, and a missing thumb written as null
  // rather than left out. The creation time is taken from the row because it came from the real
  // clock.
  EXPECT_EQ(records::to_json(list[0]),
            R"({"id":"a","name":"Alpha","createdAt":")" + list[0].created_at +
                R"(","updatedAt":"2026-01-01T00:00:00.000Z","slideCount":0,"thumb":null})");
}

// Text slides come nowhere near the limit; a 20 MB deck is refused in words.
TEST_F(Store, DeckLimitIsExactly8MiB) {
  // {"pad":"<n>","slides":[]} is n + 22 bytes of compact text.
  Json big{{"pad", std::string(MAX_DECK_BYTES - 22, 'x')}, {"slides", Json::array()}};
  ASSERT_EQ(records::write_json(big).size(), MAX_DECK_BYTES);
  Json over = big;
  // One more character than in big gives MAX_DECK_BYTES + 1, the smallest deck that must be
  // refused.
  over["pad"] = std::string(MAX_DECK_BYTES - 21, 'x');

  ASSERT_FALSE(songs_db_presentation_save(state_, deck("big", over)));
  // 20 << 20 is 20 MiB of text; the few bytes of JSON around it do not show in the rounded "20.0
  // MB".
  Json huge{{"slides", Json::array({Json{{"text", std::string(20u << 20, 'x')}}})}};
  auto refused = songs_db_presentation_save(state_, deck("huge", huge));
  ASSERT_FALSE(refused);
  EXPECT_EQ(fmt_app_error(refused.error()),
            "invalid input: This presentation comes to 20.0 MB; a presentation can hold at most 8.0 MB. Nothing was "
            "saved: split it into two.");
  // Neither refusal may leave a row behind.
  EXPECT_TRUE(songs_db_presentations_list(state_).value().empty());

  // The deck at the exact limit is accepted, under the id that was refused a moment ago.
  auto saved = songs_db_presentation_save(state_, deck("big", big));
  ASSERT_TRUE(saved) << fmt_app_error(saved.error());
  EXPECT_EQ(songs_db_presentations_list(state_).value().size(), 1u);
}

}  // namespace
}  // namespace vantora::presentations
