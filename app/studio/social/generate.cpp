/*
 * Builds a session's social export: text posts made from the corrected text, and picture cards for
 * its most frequent passages. social_export_correct gives the caller the session's text, and
 * social_export_generate takes a text back, summarises it, then has the export server draw the
 * cards or draws them locally when that request fails. The results go both into the JSON answer
 * and into the in-memory caches under the session id. In both functions the 100 percent report
 * comes only on success.
 */
#include "app/studio/social/generate.h"

#include <fmt/format.h>

#include <algorithm>

#include "app/api/client.h"
#include "app/api/requests.h"
#include "app/base/base64.h"
#include "app/bible/imported.h"
#include "app/display/verse_text.h"
#include "app/history/access.h"
#include "app/settings/store.h"
#include "app/shell/text.h"
#include "app/shell/trace.h"
#include "app/state/app_state.h"
#include "app/state/bible_slots.h"
#include "app/studio/cards/markup.h"
#include "app/studio/social/caches.h"
#include "app/studio/social/church.h"
#include "app/studio/social/post_cards.h"

namespace vantora::studio {

using records::Json;

namespace {

void report(const ProgressSink& progress, uint64_t percent, std::string_view stage) {
  if (progress) progress(Json{{"percent", percent}, {"stage", std::string(stage)}});
}

// Two failures stay apart: a load error is passed on as it is, while a load that finds no session
// becomes a not-found error.
Result<history::HistorySessionDetail> read_session(const std::string& id) {
  auto session = TRY(history::history_load_session(id));
  if (!session) return fail(AppError::not_found("Session not found"));
  return std::move(*session);
}

uint64_t non_negative(int64_t v) { return v > 0 ? static_cast<uint64_t>(v) : 0; }

struct CardInput {
  std::string reference, text, translation;
};

// Gathers what one card shows, asking for the verse in the imported translation first when the
// row's code names one. When the lookup falls back to KJV the label changes too, so that the card
// names the translation its text comes from.
CardInput card_input(state::AppState& state, const history::HistoryScripture& row) {
  CardInput in{card_reference_text(row), {}, row.translation};
  std::optional<std::string> imported;
  const bool is_imported = bible::is_imported_code(row.translation);
  if (is_imported) {
    scripture::VerseResult v;
    v.reference.book = row.book;
    v.reference.chapter = row.chapter;
    v.reference.verseStart = row.verse_start;
    v.reference.verseEnd = row.verse_end;
    v.reference.confidence = 1.0;
    v.reference.raw = in.reference;
    imported = display::verse_text_in_translation(state, v, row.translation);
  }
  const state::VerseCardRef ref{row.book, row.chapter, row.verse_start, row.verse_end, row.translation};
  if (auto text = state::bible_db_social_export_verses(state, ref, is_imported, imported)) {
    in.text = text->text;
    if (text->kjv_fallback) in.translation = "KJV";
  }
  // Text that is missing or only white space is replaced by the reference, so the card still has
  // something to show.
  if (trim_unicode(in.text).empty()) in.text = in.reference;
  return in;
}

struct Cards {
  std::vector<CachedCardImage> cache;
  Json answer = Json::array();
  bool offline = false;
};

// No "images" array gives an empty result, but a single image with bad base64 or without the PNG
// signature fails the whole answer. A missing or mistyped reference, style or variation keeps its
// empty or zero default. The cache gets the decoded bytes, the answer the base64 text as received.
Result<Cards> read_server_images(const Json& answer) {
  Cards out;
  const auto it = answer.is_object() ? answer.find("images") : answer.end();
  if (it == answer.end() || !it->is_array()) return out;
  for (const auto& el : *it) {
    std::string reference, style, png;
    uint64_t variation = 0;
    if (el.is_object()) {
      if (auto v = el.find("reference"); v != el.end() && v->is_string()) reference = v->get<std::string>();
      if (auto v = el.find("variation"); v != el.end() && v->is_number_unsigned()) variation = v->get<uint64_t>();
      if (auto v = el.find("style"); v != el.end() && v->is_string()) style = v->get<std::string>();
      if (auto v = el.find("png"); v != el.end() && v->is_string()) png = v->get<std::string>();
    }
    auto bytes = base::base64_decode_canonical(png);
    if (!bytes) return fail(AppError::msg("bad base64 from export server: " + bytes.error()));
    // An empty or foreign file would be saved as a card nobody can open.
    if (!bytes->starts_with(PNG_MAGIC)) return fail(AppError::msg("export server returned no png"));
    out.cache.push_back({reference, variation, std::move(*bytes)});
    out.answer.push_back(Json{{"dataUrl", "data:image/png;base64," + png},
                              {"reference", reference},
                              {"style", style},
                              {"variation", variation}});
  }
  return out;
}

}  // namespace

std::vector<std::string> split_default_hashtags(std::string_view value) {
  // Only an empty setting gets the default tag; one made of separators alone, such as ", ", gives
  // an empty list.
  if (value.empty()) return {"#SundaySermon"};
  std::vector<std::string> out;
  std::string piece;
  for (char c : value) {
    if (c == ',' || c == ' ') {
      // std::exchange hands the piece over and leaves an empty one for the next tag. The empty
      // test swallows repeated separators, so "#a, #b" gives two tags.
      if (!piece.empty()) out.push_back(std::exchange(piece, {}));
    } else {
      piece += c;
    }
  }
  if (!piece.empty()) out.push_back(std::move(piece));
  return out;
}

std::string card_reference_text(const history::HistoryScripture& row) {
  // An end equal to or before the start is ignored: verses 16 to 18 give "John 3:16-18", 16 to 16
  // gives "John 3:16".
  if (row.verse_end && *row.verse_end > row.verse_start) {
    return fmt::format("{} {}:{}-{}", row.book, row.chapter, row.verse_start, *row.verse_end);
  }
  return fmt::format("{} {}:{}", row.book, row.chapter, row.verse_start);
}

std::vector<history::HistoryScripture> top_session_references(const std::vector<history::HistoryScripture>& rows,
                                                              size_t keep) {
  // Points into the caller's rows, which don't change during the call, so the pointers stay valid
  // while the list grows.
  struct Passage {
    const history::HistoryScripture* first;
    size_t count;
  };
  std::vector<Passage> seen;
  for (const auto& row : rows) {
    // The translation isn't compared, so a passage shown in two translations is one passage with
    // count 2, represented by its first row.
    auto same = [&](const Passage& p) {
      return p.first->book == row.book && p.first->chapter == row.chapter &&
             p.first->verse_start == row.verse_start && p.first->verse_end == row.verse_end;
    };
    if (auto it = std::find_if(seen.begin(), seen.end(), same); it != seen.end()) {
      ++it->count;
    } else {
      seen.push_back({&row, 1});
    }
  }
  // The sort must be stable so that equal counts keep the order of first appearance: rows A, B, B,
  // C with keep 2 give B, then A.
  std::stable_sort(seen.begin(), seen.end(), [](const Passage& a, const Passage& b) { return a.count > b.count; });
  std::vector<history::HistoryScripture> out;
  for (size_t i = 0; i < seen.size() && i < keep; ++i) out.push_back(*seen[i].first);
  return out;
}

Result<std::string> social_export_correct(const std::string& session_id, const ProgressSink& progress) {
  report(progress, 10, "correcting");
  const auto session = TRY(read_session(session_id));
  std::string text;
  for (size_t i = 0; i < session.segments.size(); ++i) {
    if (i > 0) text += ' ';
    text += session.segments[i].text;
  }
  report(progress, 100, "done");
  return text;
}

Result<Json> social_export_generate(state::AppState& state, const std::string& session_id,
                                    const std::string& corrected_text, const ProgressSink& progress) {
  report(progress, 20, "generating");
  const auto session = TRY(read_session(session_id));
  const auto path = TRY(state::settings_path(state));
  // A settings failure ends the export here, whereas church_card_json further down reads the
  // settings itself and would go on with empty fields.
  const auto settings = TRY(settings::load_settings(path));
  const auto& profile = settings.church_profile;

  PostContext context;
  context.hashtags = split_default_hashtags(profile.default_hashtags);
  if (!profile.pastor_name.empty()) context.speaker = profile.pastor_name;
  if (!profile.church_name.empty()) context.place = profile.church_name;
  context.date = long_date_from_timestamp(session.session.started_at);
  std::vector<PostVerse> verses;
  for (const auto& row : session.scriptures) {
    std::optional<uint64_t> end;
    if (row.verse_end) end = non_negative(*row.verse_end);
    verses.push_back({row.book, non_negative(row.chapter), non_negative(row.verse_start), end, row.translation});
  }
  auto posts = summarize_extractive(corrected_text, verses, context);
  // Cached before any card is drawn, so the new posts can still be saved when drawing fails.
  cache_posts(session_id, posts);
  report(progress, 50, "rendering-images");

  std::vector<CardInput> inputs;
  for (const auto& row : top_session_references(session.scriptures)) inputs.push_back(card_input(state, row));

  Cards cards;
  if (!inputs.empty()) {
    Json verses_json = Json::array();
    for (const auto& in : inputs) {
      verses_json.push_back(Json{{"reference", in.reference}, {"text", in.text}, {"translation", in.translation}});
    }
    const Json body{{"branding", church_card_json(state, std::nullopt)}, {"verses", std::move(verses_json)}};
    auto answer = api::studio_render_request(api::api_client_from_state(state), "verse-cards", body);
    // Only a failed request leads to the offline renderer. An answer that arrives with unusable
    // images ends the export with an error instead.
    if (answer) {
      // An answer without images still keeps the text posts ("offline"
      // stays false: the server was reached).
      cards = TRY(read_server_images(*answer));
    } else {
      trace_event(TraceLevel::Warn, "studio export: server render failed for verse cards, using offline renderer: " +
                                        fmt_app_error(answer.error()));
      cards.offline = true;
      // The index serves as the variation, and the style name repeats every four cards: i = 4 gets
      // the same name as i = 0.
      for (size_t i = 0; i < inputs.size(); ++i) {
        auto png = TRY(verse_card_svg(inputs[i].text, inputs[i].reference, inputs[i].translation,
                                      profile.church_name, profile.pastor_name, i));
        cards.answer.push_back(Json{{"dataUrl", png_data_url(png)},
                                    {"reference", inputs[i].reference},
                                    {"style", std::string(card_theme_names()[i % 4])},
                                    {"variation", static_cast<uint64_t>(i)}});
        cards.cache.push_back({inputs[i].reference, i, std::move(png)});
      }
    }
  }
  // Also reached without verses, when the empty list replaces images from an earlier run. After an
  // error above, the earlier images stay cached.
  cache_images(session_id, std::move(cards.cache));
  report(progress, 100, "done");
  Json text_posts = Json::array();
  // The typed post becomes a Json value by way of text, and the dereference relies on to_json
  // writing text that parses.
  for (const auto& p : posts) text_posts.push_back(*records::parse_json(records::to_json(p)));
  return Json{{"images", std::move(cards.answer)}, {"offline", cards.offline}, {"textPosts", std::move(text_posts)}};
}

}  // namespace vantora::studio
