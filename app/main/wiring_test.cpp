// The assembly's joins between feature modules: live detection shows and
// reads verses through the real display and sends its events to the windows;
// the web overlay's /state reads what the display shows.
#include "app/main/wiring.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <optional>

#include "app/broadcast/outputs/monitor_watch.h"
#include "app/capture/browser/browser.h"
#include "app/display/display.h"
#include "app/display/test_fixture.h"
#include "app/overlay/overlay.h"
#include "app/records/json.h"
#include "app/display/frames.h"
#include "app/scripture/live/feed.h"
#include "app/scripture/live/follow.h"
#include "app/scripture/live/live_state.h"
#include "app/scripture/live/voice_switch.h"
#include "app/transcription/publish.h"
#include "app/transcription/services.h"

namespace vantora::app_main {
namespace {

using Events = std::vector<std::string>;

// Each test calls the installers it needs in its own body, so a join under test is made there and
// not in the set-up.
class LiveDetectionWiring : public display::testing::DisplayFixture {};

TEST_F(LiveDetectionWiring, ShowsThroughTheDisplaySendsEventsAndHearsManualActions) {
  install_live_detection(app(), state_);
  auto& live = scripture::live_state(state_);
  // The verse is shown through this port and then looked for in the display's own snapshot, which
  // passes only if both reach the same display state.
  auto port = live.display();
  ASSERT_TRUE(port);
  auto shown = port->show(verse("KJV"), scripture::ShowCondition::Always);
  // The result has two layers: the outer check says the call succeeded, the inner one that the
  // verse really went up.
  ASSERT_TRUE(shown);
  EXPECT_TRUE(*shown);
  EXPECT_EQ(snapshot().verse->id, "id-KJV-16");
  ASSERT_TRUE(port->verse());
  EXPECT_EQ(port->verse()->id, "id-KJV-16");

  // Showing the verse above may already have sent events. The mark leaves them out, because the
  // list below is compared as a whole.
  mark();
  live.emit("scripture_detected", R"({"n":1})");
  live.emit("scripture_detected", "{not json");  // dropped, not sent half-made
  // A single entry proves two things: the well-formed event was sent once, and the broken one left
  // no trace.
  EXPECT_EQ(events(), (Events{R"(scripture_detected {"n":1})"}));

  // A verse put up by hand now reaches live detection instead of the
  // fixture's own hook: spoken navigation heard so far is blocked.
  if (auto g = live.navigation_words.lock()) (*g)->heard_words = 5;
  // The guard taken above ends with its if statement, so navigation_words is unlocked again by the
  // time this call sets the blocked count.
  ASSERT_TRUE(display::scripture_display(app(), state_, verse("WEB", 17)));
  // Zero means the installed hook took the place of the fixture's hook and does not run beside it.
  EXPECT_EQ(manual_notes_, 0);
  // The block covers the words heard up to the manual action: 5 heard, so 5 blocked.
  EXPECT_EQ((*live.navigation_words.lock())->blocked_words, 5u);
}

// Every event a record rides on reaches the page exactly as the records
// writer answers that record: keys in declared order, text in UTF-8 as it
// is, floats with their ".0". Each case makes its event the way the program
// does, then compares the bytes sent with the golden text and with
// {"event":..,"payload":<the answer writer's text of the record>}.
TEST_F(LiveDetectionWiring, EveryRecordEventIsWrittenAsItsAnswer) {
  install_live_detection(app(), state_);
  auto& live = scripture::live_state(state_);
  // The accented letters are escapes here but plain characters in the golden texts. A writer that
  // sent an escape sequence in place of the character would fail the comparison.
  const std::string text = "Car Dieu a tant aim\u00e9 le monde \u2014 \u201cso\u201d";

  scripture::VerseResult heard;
  heard.id = "det_1_1800000000000";
  heard.reference.book = "John";
  heard.reference.chapter = 3;
  heard.reference.verseStart = 16;
  // A whole number on purpose: the golden text wants 1.0, so a writer that shortens it to 1 is
  // caught. The note's sizeScale of 2.0 does the same further down.
  heard.reference.confidence = 1.0;
  heard.reference.raw = "Jean 3:16";
  heard.text = text;
  heard.translation = "KJV";
  heard.timestamp = 1800000000000;

  scripture::FollowPassage passage;
  passage.label = "John 3:16-17";
  passage.book = "John";
  passage.chapter = 3;
  passage.verses = {16, 17};
  // Index 0 points at verse 16 in verses, and the queue carries the verse after it, 17. shownBy is
  // left unset and is expected as null.
  passage.index = 0;
  passage.queue = {{17, text}};
  passage.translation = "KJV";
  passage.following = true;

  const scripture::InvalidReference invalid{"John 3:40", "John 3 only has 36 verses", "John 3:36"};
  // The empty second member must still appear, as "show":null.
  const scripture::TranslationSwitch voice_switch{"WEB", std::nullopt};

  display::LyricFrame lyric;
  lyric.songId = 7;
  lyric.source = "local";
  lyric.title = "\u00c9l es el Se\u00f1or";
  // The tab is a real control character here. The golden text is a raw string, so it expects the
  // two characters backslash and t, as JSON requires.
  lyric.lines = {"line\tone"};

  display::NoteFrame note;
  note.text = text;
  // The two flags of the run are italic and underline in that order, and the empty last member of
  // the block becomes "ordinal":null.
  note.blocks = {{"p", {{text, true, false}}, std::nullopt}};
  note.pageIndex = 0;
  note.pageTotal = 1;
  note.sizeScale = 2.0;

  const broadcast_outputs::OutputMonitorLost lost{"Projector", true};
  // Needed before the stt_status case, which sends through the transcription ports that this call
  // joins to the windows.
  install_transcription(app(), state_);
  // The empty fourth member is expected to vanish from the payload altogether, unlike the voice
  // switch's empty member, which is written as null.
  const transcription::SttStatus status{"cloud", "deepgram", "Connexion \u00e9tablie", std::nullopt};

  struct Case {
    const char* event;
    // Both functions capture the records above by reference and run later, in the loop, so those
    // records must live until the end of the test.
    std::function<void()> make;
    std::function<std::string()> answer;  // the answer writer's text of the payload
    std::string golden;
  };
  // The order matters because the cases share one display. The highlight case takes its verse id
  // from the snapshot, so it must follow scripture_display and come before the lyrics, which take
  // the verse down.
  const Case cases[] = {
      {"scripture_detected", [&] { live.emit("scripture_detected", records::to_json(heard)); },
       [&] { return records::to_json(heard); },
       R"({"event":"scripture_detected","payload":{"id":"det_1_1800000000000","reference":{"book":"John",)"
       R"("chapter":3,"verseStart":16,"confidence":1.0,"raw":"Jean 3:16"},)"
       R"("text":"Car Dieu a tant aimé le monde — “so”","translation":"KJV","timestamp":1800000000000}})"},
      {"follow_passage", [&] { scripture::emit_follow_passage(state_, passage); },
       [&] { return records::to_json(passage); },
       R"({"event":"follow_passage","payload":{"label":"John 3:16-17","book":"John","chapter":3,"verses":[16,)"
       R"(17],"index":0,"queue":[{"verse":17,"text":"Car Dieu a tant aimé le monde — “so”"}],)"
       R"("translation":"KJV","shownBy":null,"following":true}})"},
      {"invalid_reference", [&] { live.emit("invalid_reference", records::to_json(invalid)); },
       [&] { return records::to_json(invalid); },
       R"({"event":"invalid_reference","payload":{"reference":"John 3:40",)"
       R"("reason":"John 3 only has 36 verses","suggestion":"John 3:36"}})"},
      {"translation_auto_detected",
       [&] { live.emit("translation_auto_detected", records::to_json(voice_switch)); },
       [&] { return records::to_json(voice_switch); },
       R"({"event":"translation_auto_detected","payload":{"to":"WEB","show":null}})"},
      {"scripture_display", [&] { ASSERT_TRUE(display::scripture_display(app(), state_, heard)); },
       [&] { return records::to_json(*snapshot().verse); },
       R"({"event":"scripture_display","payload":{"id":"det_1_1800000000000","reference":{"book":"John",)"
       R"("chapter":3,"verseStart":16,"confidence":1.0,"raw":"Jean 3:16"},)"
       R"("text":"Car Dieu a tant aimé le monde — “so”","translation":"KJV","timestamp":1800000000000}})"},
      {"scripture_highlight", [&] { ASSERT_TRUE(display::scripture_set_highlights(app(), state_, {{0, 2}}, false)); },
       [&] {
         // The false passed to scripture_set_highlights selects the primary text, so the range 0
         // to 2 belongs in the first list and the secondary list stays empty.
         return records::to_json(display::ScriptureHighlightPayload{snapshot().verse->id, {{0, 2}}, {}});
       },
       R"({"event":"scripture_highlight","payload":{"verseId":"det_1_1800000000000","ranges":[[0,2]],)"
       R"("secondaryRanges":[]}})"},
      {"lyrics_display", [&] { ASSERT_TRUE(display::lyrics_display(app(), state_, lyric)); },
       [&] { return records::to_json(lyric); },
       R"({"event":"lyrics_display","payload":{"songId":7,"source":"local","title":"Él es el Señor",)"
       R"("section":null,"lines":["line\tone"]}})"},
      {"note_display", [&] { ASSERT_TRUE(display::note_display(app(), state_, note)); },
       [&] { return records::to_json(note); },
       R"({"event":"note_display","payload":{"text":"Car Dieu a tant aimé le monde — “so”","title":null,)"
       R"("blocks":[{"kind":"p","runs":[{"text":"Car Dieu a tant aimé le monde — “so”","italic":true,)"
       R"("underline":false}],"ordinal":null}],"noteId":null,"pageIndex":0,"pageTotal":1,"sizeScale":2.0}})"},
      {"stt_status", [&] { transcription::emit_stt_status(transcription::ports(state_), status); },
       [&] { return records::to_json(status); },
       R"({"event":"stt_status","payload":{"mode":"cloud","engine":"deepgram",)"
       R"("message":"Connexion établie"}})"},
      {"output_monitor_lost", [&] { broadcast_outputs::announce_monitor_lost(app(), lost); },
       [&] { return records::to_json(lost); },
       R"({"event":"output_monitor_lost","payload":{"what":"Projector","stuck":true}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event);
    // The log keeps growing over all cases, so each one looks only at entries from this position
    // on.
    const size_t before = hb_->emitted_log().size();
    // A failed ASSERT inside make returns from that lambda only; the loop still goes on to the
    // checks below.
    c.make();
    // The log is read only after the pump, so that events still queued are counted too.
    hb_->pump();
    auto log = hb_->emitted_log();
    std::optional<std::string> sent;
    // One action may send several events, or the same event with a null payload; both are passed
    // over. If more than one entry fits, the last one is kept.
    for (size_t i = before; i < log.size(); ++i)
      if (log[i].message["event"] == c.event && !log[i].message["payload"].is_null()) sent = log[i].text;
    ASSERT_TRUE(sent);
    // This catches a sender that writes the record differently from the answer writer. It would
    // miss a change that alters both alike, which is why the golden text is compared as well.
    // answer runs after make, so it may read what make put on the display.
    EXPECT_EQ(*sent, std::string("{\"event\":\"") + c.event + "\",\"payload\":" + c.answer() + "}");
    EXPECT_EQ(*sent, c.golden);
  }
}

// What the speech side sends to the page: the transcript in its own key
// order (text, timestamp, isFinal), and the silence countdown.
TEST_F(LiveDetectionWiring, TranscriptAndSilenceEventsKeepTheirKeyOrder) {
  install_live_detection(app(), state_);
  install_transcription(app(), state_);
  // The item is published with the session counter as it stands now, so it belongs to the current
  // session when live detection compares the two.
  const uint64_t generation = scripture::live_state(state_).session_generation.load();
  const size_t before = hb_->emitted_log().size();
  transcription::ProviderItem item;
  item.text = "Turn to Isa\u00efah \u201cforty\u201d";
  item.is_final = false;
  transcription::publish_transcript_item(state_, item, generation, transcription::ItemTiming{});
  transcription::ports(state_).emit("transcription_silence", R"({"secondsLeft":60})");
  hb_->pump();
  std::vector<std::string> sent;
  auto log = hb_->emitted_log();
  for (size_t i = before; i < log.size(); ++i) sent.push_back(log[i].text);
  // Nothing is filtered by name here, so any extra event sent along the way fails the test, as
  // does a change in the order of the two.
  ASSERT_EQ(sent.size(), 2u);
  // The timestamp differs from run to run, so the text is checked up to its value and again from
  // the key after it. Together the two checks still fix the key order.
  const std::string prefix = R"({"event":"transcript_update","payload":{"text":"Turn to Isaïah “forty”","timestamp":)";
  EXPECT_TRUE(sent[0].starts_with(prefix)) << sent[0];
  EXPECT_TRUE(sent[0].ends_with(R"(,"isFinal":false}})")) << sent[0];
  EXPECT_EQ(sent[1], R"({"event":"transcription_silence","payload":{"secondsLeft":60}})");
  // The item went on to the detection thread; it is done with this state
  // before the state goes. Its first reading opens and checks the shipped
  // bible.db, which a busy machine draws out to many seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (!scripture::pipeline_caught_up(state_) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  // The loop above also ends when the 90 seconds are over; this check tells that case from a
  // pipeline that really caught up.
  EXPECT_TRUE(scripture::pipeline_caught_up(state_));
}

// The overlay's sources are process-wide: other tests here run the set-up
// hook, which points them at a state that is gone by now.
class BrowserSelectionWiring : public display::testing::DisplayFixture {
 protected:
  void TearDown() override {
    // The handler was installed with this fixture's state and is kept outside the fixture, so it
    // is removed before the base class tears that state down.
    browser::set_selection_display(nullptr);
    display::testing::DisplayFixture::TearDown();
  }
};

TEST_F(BrowserSelectionWiring, TheFirstReferenceOfASelectionGoesUpInTheCurrentTranslation) {
  install_browser_selection(state_);
  mark();
  // A selection without a reference must answer with a toast and not end in silence.
  browser::display_browser_selection(app(), "nothing to see here");
  browser::display_browser_selection(app(), "  see John 3:16 and Romans 8:28 ");

  auto sent = events();
  // Searched for anywhere in the list, since other events may surround it. The next check wants
  // its toast to be the very last event, which also shows that Romans 8:28 brought no toast after
  // John 3:16.
  EXPECT_NE(std::find(sent.begin(), sent.end(), R"(browser_toast "No scripture found in the selection")"), sent.end());
  EXPECT_EQ(sent.back(), R"(browser_toast "Displaying John 3:16")");
  auto shown = snapshot().verse;
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->reference.book, "John");
  EXPECT_EQ(shown->reference.verseStart, 16);
  // Only the presence of the text is checked, so the test does not depend on the wording of the
  // current translation.
  EXPECT_FALSE(shown->text.empty());
}

// The sources are cleared on both sides of each test: before it, because an earlier test may have
// left its own, and after it, because the one connected here reads a state about to go.
class OverlayDisplaySource : public display::testing::DisplayFixture {
 protected:
  void SetUp() override {
    DisplayFixture::SetUp();
    clear_overlay_sources();
  }
  void TearDown() override {
    clear_overlay_sources();
    DisplayFixture::TearDown();
  }
  // The stored snapshot is reset along with the two sources, so no test reads a display picture
  // left by another.
  static void clear_overlay_sources() {
    overlay::overlay_set_display_source(nullptr);
    overlay::overlay_set_theme_source(nullptr);
    overlay::overlay_set_display_snapshot(overlay::OverlayDisplaySnapshot{});
  }
};

TEST_F(OverlayDisplaySource, TheWebOverlayReadsTheDisplay) {
  // Connected once, before anything is shown. The three documents read below follow the display
  // without a second call, which shows that the source is asked anew each time.
  connect_overlay_display_source(state_);
  ASSERT_TRUE(display::scripture_display(app(), state_, verse("KJV")));
  ASSERT_TRUE(display::scripture_set_highlights(app(), state_, {{0, 4}}, false));
  // The secondary range differs from the primary one, so a mix-up of the two would show in the
  // highlights below.
  ASSERT_TRUE(display::scripture_set_highlights(app(), state_, {{9, 9}}, true));
  auto doc = records::Json::parse(overlay::overlay_state_document());
  EXPECT_EQ(doc["mode"], "windowed");
  EXPECT_EQ(doc["verse"]["text"], "text of 16");
  EXPECT_EQ(doc["verse"]["reference"]["book"], "John");
  // Only the key is checked, as the test sets no label of its own.
  EXPECT_TRUE(doc["verse"].contains("translationLabel"));
  EXPECT_EQ(doc["highlights"], records::Json::parse("[[0,4]]"));  // the primary text's only
  EXPECT_TRUE(doc["lyric"].is_null());

  ASSERT_TRUE(display::lyrics_display(app(), state_, lyric("Hymn")));
  // The earlier document is a parsed copy and does not change, so it has to be fetched again.
  // Showing the lyric also took the verse down.
  doc = records::Json::parse(overlay::overlay_state_document());
  EXPECT_TRUE(doc["verse"].is_null());
  EXPECT_EQ(doc["lyric"]["title"], "Hymn");
  EXPECT_EQ(doc["lyric"]["section"], nullptr);

  // Comes last, since the display gives nothing from here on. The null mode shows that the lyric
  // read a moment ago is not served again as a stale answer.
  poison_display();
  doc = records::Json::parse(overlay::overlay_state_document());
  EXPECT_TRUE(doc["mode"].is_null());
}

}  // namespace
}  // namespace vantora::app_main
