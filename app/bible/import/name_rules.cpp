/*
 * Settles the name and abbreviation an imported Bible is stored under and judges whether they are
 * acceptable. Resolution produces the final pair, the screen compares a pair with a fixed table,
 * and the clash check compares it with a list gathered from the shipped and imported databases.
 * Validation chains these as gather, resolve, compare, so a failure to read the imported list is
 * reported before an empty name is. Nothing here writes to a database, and the screen only
 * reports: its caller decides whether a warning stops an import.
 */
#include "app/bible/import/name_rules.h"

#include "app/bible/queries.h"
#include "app/bible/text_case.h"
#include "app/shell/text.h"
#include "app/state/app_state.h"
#include "app/state/imported_slot.h"

namespace vantora::bible {

namespace {

// The keys are compared whole with an abbreviation reduced to a-z and 0-9, while the phrases are
// searched for anywhere in the lowercased name. Both must be written in lower case, and keys
// without spaces or punctuation, or they can never match.
struct CopyrightedTranslation {
  const char* display;
  std::vector<const char*> keys;
  std::vector<const char*> phrases;
};

const std::vector<CopyrightedTranslation>& copyrighted_translations() {
  // Row order matters because the first hit wins. "New Revised Standard Version" also contains the
  // RSV phrase, so the NRSV row has to stay above the RSV row.
  static const std::vector<CopyrightedTranslation> table = {
      {"NIV", {"niv"}, {"new international version"}},
      {"NKJV", {"nkjv"}, {"new king james"}},
      {"NLT", {"nlt"}, {"new living translation"}},
      {"AMP", {"amp", "ampc"}, {"amplified"}},
      {"GNT", {"gnt", "gnb"}, {"good news"}},
      {"CSB", {"csb", "hcsb"}, {"christian standard", "holman christian"}},
      {"ESV", {"esv"}, {"english standard version"}},
      {"NASB", {"nasb", "nasb95", "nasb20"}, {"new american standard"}},
      {"The Message", {"msg"}, {"the message"}},
      {"NRSV", {"nrsv", "nrsvue"}, {"new revised standard"}},
      {"RSV", {"rsv"}, {"revised standard version"}},
      {"TPT", {"tpt"}, {"passion translation"}},
      {"CEV", {"cev"}, {"contemporary english version"}},
      {"GOD'S WORD", {"gw", "gwt"}, {"god's word"}},
      {"NCV", {"ncv"}, {"new century version"}},
      {"TLB", {"tlb"}, {"living bible"}},
      {"NET", {"net"}, {"new english translation"}},
      {"NIrV", {"nirv"}, {"new international reader"}},
  };
  return table;
}

std::string trimmed(std::string_view s) { return std::string(trim_unicode(s)); }

}  // namespace

Result<ResolvedNames> resolve_import_names(const ParsedBible& bible, const CommitOptions& opts) {
  // One option is enough to leave this shortcut: the other name then falls back to the file's, and
  // both must be non-empty. A user who gives only a name for a file without an abbreviation gets
  // the abbreviation error.
  if (!opts.full_name && !opts.abbreviation) return ResolvedNames{bible.full_name, bible.abbreviation};
  std::string name = trimmed(opts.full_name ? *opts.full_name : bible.full_name);
  std::string abbreviation =
      trimmed(opts.abbreviation ? *opts.abbreviation : bible.abbreviation.value_or(std::string()));
  if (name.empty()) return fail(AppError::invalid_input("Name cannot be empty."));
  if (abbreviation.empty()) return fail(AppError::invalid_input("Abbreviation cannot be empty."));
  return ResolvedNames{std::move(name), std::move(abbreviation)};
}

TranslationNameScreen screen_translation_name(std::string_view name, std::optional<std::string_view> abbreviation) {
  // Dropping everything but ASCII letters and digits makes "N.I.V." and "niv" the same key. The
  // key stays empty when there is no abbreviation or nothing in it survives.
  std::string key;
  if (abbreviation) {
    for (char c : to_lower_full(*abbreviation))
      if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) key += c;
  }
  const std::string lowered = to_lower_full(name);
  for (const CopyrightedTranslation& entry : copyrighted_translations()) {
    bool hit = false;
    for (const char* k : entry.keys) hit = hit || (!key.empty() && key == k);
    for (const char* p : entry.phrases) hit = hit || lowered.find(p) != std::string::npos;
    if (!hit) continue;
    TranslationNameScreen screen;
    screen.level = "warn";
    screen.reason = "copyright";
    screen.matched = entry.display;
    screen.message = std::string("This looks like ") + entry.display +
                     ", a copyrighted translation. You may only import it if you personally hold a valid license "
                     "to use and display it. Vantora does not provide it.";
    return screen;
  }
  return TranslationNameScreen{};
}

Result<void> check_translation_name_clash(const std::vector<TranslationNameEntry>& entries, std::string_view name,
                                          std::string_view abbreviation) {
  const std::string tag = trimmed(abbreviation);
  const std::string n = to_lower_full(trim_unicode(name));
  const std::string a = to_lower_full(tag);
  for (const TranslationNameEntry& e : entries) {
    const std::string full = to_lower_full(e.full_name);
    const std::string code = to_lower_full(e.code);
    const std::string abbr = to_lower_full(e.abbreviation);
    // Names are also compared with codes, and abbreviations with full names, so one translation's
    // name cannot pass as another's code. With a stored code "KJV", the name " kjv " is refused.
    // An empty stored abbreviation means none and is skipped.
    if (n == full || n == code || (!abbr.empty() && n == abbr))
      return fail(AppError::invalid_input("A translation named \"" + e.full_name +
                                          "\" already exists. Choose a different name."));
    if (a == code || a == full || (!abbr.empty() && a == abbr))
      return fail(AppError::invalid_input("The abbreviation \"" + tag + "\" is already used by " + e.full_name +
                                          ". Choose a different one."));
  }
  return {};
}

Result<std::vector<TranslationNameEntry>> list_all_translation_names(state::AppState& state,
                                                                     std::optional<std::string_view> leave_out) {
  std::vector<TranslationNameEntry> entries;
  auto shipped = state::with_bible_db(state, [](BibleDb& db) { return list_translations(db); });
  if (shipped) {
    for (const TranslationInfo& t : *shipped)
      entries.push_back({t.code, t.full_name, t.abbreviation.value_or(std::string())});
  }
  auto imported = TRY(state::imported_db_list(state));
  for (const ImportedTranslation& t : imported)
    entries.push_back({t.code, t.full_name, t.abbreviation.value_or(std::string())});
  // The code is matched exactly, after both lists are joined. A rename passes its own code here,
  // so a Bible does not clash with the name it already has.
  if (leave_out) std::erase_if(entries, [&](const TranslationNameEntry& e) { return e.code == *leave_out; });
  return entries;
}

Result<void> validate_import_names(state::AppState& state, const ParsedBible& bible, const CommitOptions& opts) {
  if (!opts.full_name && !opts.abbreviation) return {};
  auto entries = TRY(list_all_translation_names(state, std::nullopt));
  auto names = TRY(resolve_import_names(bible, opts));
  return check_translation_name_clash(entries, names.full_name, names.abbreviation.value_or(std::string()));
}

}  // namespace vantora::bible
