/*
 * Keeps the translation in use in step with what is spoken. An interim switches at once and
 * records in pending what to return to; the final then confirms, replaces or undoes that switch.
 * Both return a code only when the caller has a change to apply, and each switch starts a quiet
 * period in the shared detector state.
 */
#include "app/scripture/live/translation_detector.h"

#include "app/scripture/unicode_text.h"

namespace vantora::scripture {
namespace {

bool is_space_char_at(std::string_view s, size_t i, size_t& next) {
  size_t len = 1;
  char32_t c = decode_utf8_at(s, i, &len);
  next = i + len;
  return is_unicode_space(c);
}

}  // namespace

std::optional<TranslationMention> best_translation_mention(const std::vector<TranslationMention>& mentions) {
  const TranslationMention* best = nullptr;
  for (const auto& m : mentions) {
    if (!best) {
      best = &m;
      continue;
    }
    // Later entries win complete ties, so compare with ">=" on the last key.
    if (m.strength != best->strength) {
      if (m.strength > best->strength) best = &m;
    } else if (m.end != best->end) {
      if (m.end > best->end) best = &m;
    } else if (m.start != best->start) {
      if (m.start < best->start) best = &m;
    } else {
      best = &m;
    }
  }
  if (!best) return std::nullopt;
  return *best;
}

// Replaces the whole matcher list, so the caller passes every imported translation each time.
void set_imported_translations(TranslationDetector& d, const std::vector<ImportedTranslationName>& translations) {
  d.matchers = build_translation_matchers(translations);
}

std::optional<std::string> detect_translation_switch_final(TranslationDetector& d, std::string_view text,
                                                           uint64_t now_ms) {
  d.show_translation.reset();
  // A moved-from optional still counts as set, so pending needs the explicit reset.
  std::optional<PendingTranslationSwitch> pending = std::move(d.pending);
  d.pending.reset();
  std::string_view trimmed = trim_unicode_space(text);
  // A final this short is no evidence either way: pending is dropped, but the interim's switch
  // stays in force.
  if (char_count(trimmed) < 3) return std::nullopt;
  std::vector<TranslationMention> mentions =
      find_translation_mentions(d.matchers, trimmed, true, 0).value_or(std::vector<TranslationMention>{});
  std::optional<TranslationMention> best = best_translation_mention(mentions);

  if (!pending) {
    if (best && now_ms >= d.quiet_until_ms) {
      d.current = best->code;
      d.quiet_until_ms = now_ms + TRANSLATION_QUIET_MS;
      return best->code;
    }
    return std::nullopt;
  }
  if (best) {
    bool stands = best->code == pending->target;
    // The interim's target also stands when a weaker mention of it ends no earlier than the best
    // one.
    for (const auto& m : mentions)
      if (m.code == pending->target && m.end >= best->end) stands = true;
    if (stands) return std::nullopt;
    // The quiet period is not checked here, since this corrects a switch from the same utterance.
    d.current = best->code;
    d.quiet_until_ms = now_ms + TRANSLATION_QUIET_MS;
    return best->code;
  }
  const bool nothing_to_take_back = pending->previous == pending->target &&
                                    (!pending->previous_shown || *pending->previous_shown == pending->target);
  // Only a switch that is still in force is undone; if current has changed since, it is left
  // alone.
  if (d.current == pending->target && !nothing_to_take_back) {
    if (pending->previous_shown && *pending->previous_shown != pending->previous)
      d.show_translation = pending->previous_shown;
    else
      d.show_translation.reset();
    d.current = pending->previous;
    d.quiet_until_ms = now_ms + TRANSLATION_QUIET_MS;
    return pending->previous;
  }
  return std::nullopt;
}

std::optional<std::string> detect_translation_switch_interim(TranslationDetector& d, std::string_view text,
                                                             uint64_t now_ms) {
  if (now_ms < d.quiet_until_ms) return std::nullopt;
  if (char_count(text) < 3) return std::nullopt;
  const size_t from_pending = d.pending ? d.pending->mention_end : 0;
  const size_t cut = text.size() > 240 ? text.size() - 240 : 0;
  size_t start = std::min(std::max(from_pending, cut), text.size());
  start = floor_char_boundary(text, start);
  // For 300 bytes with a pending mention ending at 25, cut is 60, so the search moves from there
  // to the next space. A start at the mention's end needs no such step.
  if (cut > from_pending) {
    // Start at a word edge so a name cut in half is not read as another.
    size_t i = start;
    while (i < text.size()) {
      size_t next = i;
      if (is_space_char_at(text, i, next)) break;
      i = next;
    }
    start = i;
  }
  auto mentions = find_translation_mentions(d.matchers, text, false, start);
  if (!mentions || mentions->empty()) return std::nullopt;
  TranslationMention best = *best_translation_mention(*mentions);
  d.show_translation.reset();
  PendingTranslationSwitch next;
  // A second interim switch keeps the first one's way back, so undoing it returns to the
  // translation used before the utterance.
  if (d.pending) {
    next.previous = d.pending->previous;
    next.previous_shown = d.pending->previous_shown;
  } else {
    next.previous = d.current;
    // Stored only when the display differs from current, as the undo then has two translations to
    // restore.
    if (d.shown_translation && *d.shown_translation != next.previous) next.previous_shown = d.shown_translation;
  }
  next.target = best.code;
  next.mention_end = best.end;
  d.pending = std::move(next);
  d.current = best.code;
  d.quiet_until_ms = now_ms + TRANSLATION_QUIET_MS;
  return best.code;
}

void clear_translation_pending(TranslationDetector& d) { d.pending.reset(); }

}  // namespace vantora::scripture
