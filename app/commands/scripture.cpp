// Commands of live scripture detection.
#include <fmt/format.h>

#include "app/commands/checks.h"
#include "app/commands/registry.h"
#include "app/scripture/live/engine.h"
#include "app/scripture/live/follow.h"
#include "app/scripture/live/live_state.h"
#include "app/scripture/live/voice_switch.h"
#include "app/state/app_state.h"

namespace vantora::commands {

using scripture::InvalidReference;
using scripture::ScriptureEngine;
using scripture::VerseResult;

namespace {

Result<void> engine_lock_error() { return fail(AppError::msg("scripture engine lock poisoned")); }

struct LookupResult {
  std::vector<VerseResult> verses;  // every reference of the query, in order
  std::vector<InvalidReference> invalid;
};

// "verse" is the first of "verses", for the callers that show one.
std::string lookup_result_json(const LookupResult& r) {
  std::string out =
      "{\"verse\":" + (r.verses.empty() ? std::string("null") : records::to_json(r.verses.front())) + ",\"invalid\":[";
  for (size_t i = 0; i < r.invalid.size(); ++i) out += (i ? "," : "") + records::to_json(r.invalid[i]);
  out += "],\"verses\":[";
  for (size_t i = 0; i < r.verses.size(); ++i) out += (i ? "," : "") + records::to_json(r.verses[i]);
  return out + "]}";
}

Result<void> scripture_confirm(state::AppState& state, const VerseResult& verse, const std::optional<std::string>& by,
                               bool in_place) {
  auto& live = scripture::live_state(state);
  auto port = live.display();
  if (in_place) {
    if (!port) return {};
    auto shown = port->show(verse, scripture::ShowCondition::IfSameReference);
    if (!shown) return fail(shown.error());
    if (*shown) scripture::history_mark_scripture_displayed(state, verse, verse.translation);
    return {};
  }
  bool changed = false;
  {
    auto g = state.sub_state<ScriptureEngine>().lock();
    if (!g) return engine_lock_error();
    ScriptureEngine& e = **g;
    changed = !e.last_book || *e.last_book != verse.reference.book || e.last_chapter != verse.reference.chapter ||
              e.last_verse != verse.reference.verseStart;
    e.last_book = verse.reference.book;
    e.last_chapter = verse.reference.chapter;
    e.last_verse = verse.reference.verseStart;
  }
  if (changed && by.value_or("") != "auto") scripture::note_manual_display(state);
  scripture::history_mark_scripture_displayed(state, verse, verse.translation);
  if (port) (void)port->show(verse, scripture::ShowCondition::Always);  // its outcome is not the command's
  return {};
}

}  // namespace

void register_scripture_commands(Registry& r) {
  r.set("scripture_follow_mode", wrap([](Call& call, std::string mode, bool auto_display) {
          scripture::scripture_follow_mode(*call.state(), scripture::parse_follow_mode(mode), auto_display);
        },
        {"mode", "autoDisplay"}, Inject::State));
  r.set("scripture_follow_passage", wrap([](Call& call, std::string book, uint64_t chapter, std::vector<uint64_t> verses) {
          scripture::start_following_passage(*call.state(), std::move(book), chapter, std::move(verses));
        },
        {"book", "chapter", "verses"}, Inject::State));
  r.set("scripture_stop_passage",
        wrap([](Call& call) { scripture::scripture_stop_passage(*call.state()); }, {}, Inject::State));
  r.set("scripture_hold", wrap([](Call& call, uint32_t ms) { scripture::set_scripture_hold(*call.state(), ms); },
                               {"ms"}, Inject::State));
  r.set("scripture_dismiss", wrap([](Call& call, VerseResult verse) {
          auto& state = *call.state();
          (void)scripture::history_remove_scripture_mark(state, verse.id, verse);
          scripture::live_state(state).log(
              "scripture", fmt::format("removed from the list: {} {}:{} (its detection stays in the session's record)",
                                       verse.reference.book, verse.reference.chapter, verse.reference.verseStart));
        },
        {"verse"}, Inject::State));
  r.set("translation_change", wrap([](Call& call, std::string translation) -> Result<void> {
          auto& state = *call.state();
          // Live detection answers in it and the display shows it by name.
          if (!translation_known(state, translation))
            return fail(AppError::invalid_input("no translation " + records::describe_found(translation) +
                                                " is available"));
          return scripture::set_current_translation(state, translation);
        },
        {"translation"}, Inject::State));
  r.set("scripture_set_context", wrap([](Call& call, VerseResult verse) -> Result<void> {
          auto g = call.state()->sub_state<ScriptureEngine>().lock();
          if (!g) return engine_lock_error();
          (*g)->last_book = verse.reference.book;
          (*g)->last_chapter = verse.reference.chapter;
          (*g)->last_verse = verse.reference.verseStart;
          return {};
        },
        {"verse"}, Inject::State));
  r.set("scripture_reset_context", wrap([](Call& call) -> Result<void> {
          auto g = call.state()->sub_state<ScriptureEngine>().lock();
          if (!g) return engine_lock_error();
          (*g)->last_book.reset();
          (*g)->recent_texts.clear();
          (*g)->ended_on_reference = false;
          return {};
        },
        {}, Inject::State));
  r.set("scripture_confirm",
        wrap([](Call& call, VerseResult verse, std::optional<std::string> by, std::optional<bool> in_place) {
          return scripture_confirm(*call.state(), verse, by, in_place.value_or(false));
        },
        {"verse", "by", "inPlace"}, Inject::State));
  r.set("scripture_lookup", [](Call& call) {
    if (!call.inject_state()) return;
    std::string query, translation;
    if (!call.arg("query", query) || !call.arg("translation", translation)) return;
    auto& state = *call.state();
    auto found = state::with_bible_db(state, [&](bible::BibleDb& db) {
      ScriptureEngine fresh;
      fresh.translation = translation;
      LookupResult out;
      out.verses = scripture::lookup_references(fresh, db, query);
      out.invalid = std::move(fresh.invalid_references);
      return out;
    });
    if (!found) return call.reject(found.error());
    for (auto& v : found->verses) scripture::complete_verse_result(state, v);
    call.answer_json_text(lookup_result_json(*found));
  });
  r.set("scripture_search", wrap([](Call& call, std::string query) -> Result<std::optional<VerseResult>> {
          auto& state = *call.state();
          auto found = state::with_bible_db_and<ScriptureEngine>(state, [&](bible::BibleDb& db, ScriptureEngine& e) {
            return scripture::lookup_first_reference(e, db, query, true);
          });
          if (!found) return fail(found.error());
          std::vector<InvalidReference> invalid;
          if (auto g = state.sub_state<ScriptureEngine>().lock()) invalid = std::exchange((*g)->invalid_references, {});
          for (const auto& i : invalid) scripture::live_state(state).emit("invalid_reference", records::to_json(i));
          if (*found) scripture::complete_verse_result(state, **found);
          return *found;
        },
        {"query"}, Inject::State));
}

}  // namespace vantora::commands
