/*
 * Keeps presentations as rows of one table, with the deck stored as compact JSON text beside the
 * columns the listing needs. The functions taking a db::Connection do the checks and the SQL; the
 * songs_db_ functions wrap them in with_songs_db and run them on its user connection. A save goes
 * through the id check, the size limit, the name and thumb rules, then one upsert and a read of
 * the creation time. Time stamps are stored as text of one fixed form, which lets the listing sort
 * them as strings.
 */
#include "app/presentations/store.h"

#include <fmt/format.h>

#include "app/base/clock.h"
#include "app/base/utf8.h"
#include "app/shell/size_text.h"
#include "app/shell/text.h"
#include "app/shell/time_text.h"
#include "app/user_db/user_db.h"

namespace vantora::presentations {

using records::field;

// The strings are the JSON keys, in camel case unlike the members. A test compares the written
// JSON as text, so both the spelling and the order of this list matter.
VANTORA_RECORD(PresentationSummary) {
  static const records::RecordDesc<PresentationSummary> d("PresentationSummary", {
      field<&PresentationSummary::id>("id"),
      field<&PresentationSummary::name>("name"),
      field<&PresentationSummary::created_at>("createdAt"),
      field<&PresentationSummary::updated_at>("updatedAt"),
      field<&PresentationSummary::slide_count>("slideCount"),
      field<&PresentationSummary::thumb>("thumb"),
  });
  return d;
}

VANTORA_RECORD(PresentationRecord) {
  static const records::RecordDesc<PresentationRecord> d("PresentationRecord", {
      field<&PresentationRecord::id>("id"),
      field<&PresentationRecord::name>("name"),
      field<&PresentationRecord::created_at>("createdAt"),
      field<&PresentationRecord::updated_at>("updatedAt"),
      field<&PresentationRecord::slide_count>("slideCount"),
      field<&PresentationRecord::thumb>("thumb"),
      field<&PresentationRecord::deck>("deck"),
  });
  return d;
}

// Takes no times and no slide count from the editor: save_presentation works those out itself.
VANTORA_RECORD(PresentationSave) {
  static const records::RecordDesc<PresentationSave> d("PresentationSave", {
      field<&PresentationSave::id>("id"),
      field<&PresentationSave::name>("name"),
      field<&PresentationSave::thumb>("thumb"),
      field<&PresentationSave::deck>("deck"),
  });
  return d;
}

// Counts bytes, not characters. The empty check comes first because the loop would accept an empty
// id.
bool is_presentation_id(std::string_view id) {
  if (id.empty() || id.size() > MAX_ID_BYTES) return false;
  for (char c : id) {
    // Explicit ASCII ranges keep the answer independent of the locale; the bytes of a multi-byte
    // UTF-8 character fall outside them and fail.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Walks the name once, code point by code point. A run of white space is only remembered, and
// written as one space when another character follows, so a trailing run leaves nothing behind: "
// Deck  " becomes "Deck".
std::string clean_presentation_name(std::string_view name) {
  std::string out;
  size_t chars = 0;
  bool pending_space = false;
  size_t i = 0;
  while (i < name.size() && chars < MAX_NAME_CHARS) {
    const size_t start = i;
    const char32_t c = utf8_next(name, i);
    if (is_unicode_space(c)) {
      // White space before the first kept character sets nothing, which trims the front.
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) {
      out += ' ';
      ++chars;
      pending_space = false;
      // The space counts towards the limit too. After 119 letters, a run of spaces and "y", the
      // space is the 120th character and "y" is left out, so such a name ends in a space.
      if (chars == MAX_NAME_CHARS) break;
    }
    // utf8_next has moved i past the character, so this copies its bytes from the input unchanged.
    out.append(name.substr(start, i - start));
    ++chars;
  }
  if (out.empty()) return UNTITLED;
  return out;
}

// Milliseconds are scaled to nanoseconds in 64 bits, so unix_ms must stay within about 9.2 * 10^12
// either way.
std::string presentation_time_text(int64_t unix_ms) {
  return format_rfc3339_opts(utc_from_unix_ns(unix_ms * 1'000'000), SecondsFormat::Millis, true);
}

namespace {

// summary_of reads these by position, 0 to 5, and get_presentation appends deck_json as column 6.
// Change the order or number here and both readers must follow.
constexpr const char* SUMMARY_COLUMNS = "id, name, created_at, updated_at, slide_count, thumb";

Result<PresentationSummary> summary_of(const db::Row& r) {
  PresentationSummary p;
  p.id = TRY(r.get<std::string>(0));
  p.name = TRY(r.get<std::string>(1));
  p.created_at = TRY(r.get<std::string>(2));
  p.updated_at = TRY(r.get<std::string>(3));
  p.slide_count = TRY(r.get<int64_t>(4));
  p.thumb = TRY(r.get<std::optional<std::string>>(5));
  return p;
}

}  // namespace

// The fixed-width stamps make the text order the time order; the name decides between equal
// stamps.
Result<std::vector<PresentationSummary>> list_presentations(db::Connection& db) {
  return db.query_map(fmt::format("SELECT {} FROM presentations ORDER BY updated_at DESC, name ASC", SUMMARY_COLUMNS),
                      {}, summary_of);
}

// An unknown id is a success with an empty optional, not an error.
Result<std::optional<PresentationRecord>> get_presentation(db::Connection& db, std::string_view id) {
  return db.query_optional(
      fmt::format("SELECT {}, deck_json FROM presentations WHERE id = ?1", SUMMARY_COLUMNS), {id},
      [](const db::Row& r) -> Result<PresentationRecord> {
        PresentationSummary s = TRY(summary_of(r));
        // Filled by position, so the values must keep the order of the struct's members; the deck
        // starts as null.
        PresentationRecord p{std::move(s.id), std::move(s.name), std::move(s.created_at), std::move(s.updated_at),
                             s.slide_count, std::move(s.thumb), nullptr};
        const std::string deck = TRY(r.get<std::string>(6));
        // Text that does not parse leaves the deck null, and the rest of the record is still
        // returned.
        if (auto parsed = records::parse_json(deck)) p.deck = std::move(*parsed);
        return p;
      });
}

// Everything that can refuse the save is checked before the database is touched. The returned
// summary holds the cleaned values, which may differ from what was passed in.
Result<PresentationSummary> save_presentation(db::Connection& db, const PresentationSave& save, const std::string& now) {
  if (!is_presentation_id(save.id)) return fail(AppError::invalid_input("not a presentation id"));
  std::string deck_text;
  try {
    deck_text = records::write_json(save.deck);
  } catch (const std::exception& e) {
    return fail(AppError::msg(e.what()));
  }
  // Measures the compact text that would be stored; a deck of exactly MAX_DECK_BYTES passes.
  if (deck_text.size() > MAX_DECK_BYTES) {
    return fail(AppError::invalid_input(fmt::format(
        "This presentation comes to {}; a presentation can hold at most {}. Nothing was saved: split it into two.",
        size_text(deck_text.size()), size_text(MAX_DECK_BYTES))));
  }
  PresentationSummary out;
  out.id = save.id;
  out.name = clean_presentation_name(save.name);
  // An unsuitable thumb is dropped and the save goes on. As the upsert writes the thumb as well,
  // saving without one clears the thumb stored earlier.
  if (save.thumb && save.thumb->starts_with("data:image/") && save.thumb->size() <= MAX_THUMB_BYTES) out.thumb = save.thumb;
  // A deck that is not an object, or whose "slides" is not an array, is stored with a slide count
  // of 0.
  if (save.deck.is_object()) {
    auto it = save.deck.find("slides");
    if (it != save.deck.end() && it->is_array()) out.slide_count = static_cast<int64_t>(it->size());
  }
  out.updated_at = now;
  // ?3 fills both stamps of a new row. The conflict branch leaves created_at out, so a later save
  // keeps the first creation time.
  TRY(db.execute(
      "INSERT INTO presentations (id, name, created_at, updated_at, slide_count, thumb, deck_json) "
      "VALUES (?1, ?2, ?3, ?3, ?4, ?5, ?6) "
      "ON CONFLICT(id) DO UPDATE SET name = excluded.name, updated_at = excluded.updated_at, "
      "slide_count = excluded.slide_count, thumb = excluded.thumb, deck_json = excluded.deck_json",
      {out.id, out.name, now, out.slide_count, out.thumb, deck_text}));
  // The row may have existed before, so its creation time has to come from the table and not from
  // now.
  auto created = TRY(db.query_optional("SELECT created_at FROM presentations WHERE id = ?1", {out.id},
                                       [](const db::Row& r) { return r.get<std::string>(0); }));
  if (!created) return fail(AppError::database("the saved presentation could not be read back"));
  out.created_at = std::move(*created);
  return out;
}

// Applies the same name rule as a save, so a blank name becomes the untitled one. The new
// updated_at moves the row up the listing, and an unknown id gives 0.
Result<int64_t> rename_presentation(db::Connection& db, std::string_view id, std::string_view name,
                                    const std::string& now) {
  return db.execute("UPDATE presentations SET name = ?2, updated_at = ?3 WHERE id = ?1",
                    {id, clean_presentation_name(name), now});
}

Result<int64_t> delete_presentation(db::Connection& db, std::string_view id) {
  return db.execute("DELETE FROM presentations WHERE id = ?1", {id});
}


Result<std::vector<PresentationSummary>> songs_db_presentations_list(state::AppState& state) {
  return user_db::with_songs_db(state, [](user_db::SongsDb& db) { return list_presentations(db.user); });
}

Result<std::optional<PresentationRecord>> songs_db_presentation_get(state::AppState& state, std::string_view id) {
  return user_db::with_songs_db(state, [&](user_db::SongsDb& db) { return get_presentation(db.user, id); });
}

Result<PresentationSummary> songs_db_presentation_save(state::AppState& state, const PresentationSave& save,
                                                       const base::Clock& clock) {
  // The clock is read inside the callback, after the slot is held, so waiting for the slot cannot
  // leave a save with an earlier stamp than the one that went before it.
  return user_db::with_songs_db(state, [&](user_db::SongsDb& db) {
    return save_presentation(db.user, save, presentation_time_text(clock.unix_ms()));
  });
}

Result<int64_t> songs_db_presentation_rename(state::AppState& state, std::string_view id, std::string_view name,
                                             const base::Clock& clock) {
  return user_db::with_songs_db(state, [&](user_db::SongsDb& db) {
    return rename_presentation(db.user, id, name, presentation_time_text(clock.unix_ms()));
  });
}

Result<int64_t> songs_db_presentation_delete(state::AppState& state, std::string_view id) {
  return user_db::with_songs_db(state, [&](user_db::SongsDb& db) { return delete_presentation(db.user, id); });
}

}  // namespace vantora::presentations
