// A verse as the operator's cards show it: the reference line and the
// text, a passage with its verse numbers.
import { el } from "./dom";
import { passageVerses } from "./passage";
import { referenceLabel, translationLabel, type InvalidReference, type VerseResult } from "./records";

// A verse card's reference line and text; `label` names it otherwise than
// by its reference.
export function cardBody(v: VerseResult, badge: HTMLElement | null = null, label?: string): HTMLElement[] {
  return [
    el(
      "div",
      { class: "card-head" },
      el("strong", { class: "card-ref" }, label || referenceLabel(v.reference)),
      " ",
      el("span", { class: "card-translation" }, translationLabel(v)),
      badge,
    ),
    cardText(v),
    missingNote(v),
  ].filter((e): e is HTMLElement => e !== null);
}

// "Verses 17 and 19 are not in this Bible; the others are shown."
export function missingVersesText(v: VerseResult): string {
  const list = Array.isArray(v.missingVerses) ? v.missingVerses.filter((n) => Number.isInteger(n)) : [];
  if (list.length === 0) return "";
  const words = list.length === 1 ? String(list[0]) : `${list.slice(0, -1).join(", ")} and ${list[list.length - 1]}`;
  return `${list.length === 1 ? "Verse" : "Verses"} ${words} ${list.length === 1 ? "is" : "are"} not in this Bible; the others are shown.`;
}

function missingNote(v: VerseResult): HTMLElement | null {
  const text = missingVersesText(v);
  return text ? el("p", { class: "card-missing", attrs: { "data-testid": "missing-verses" } }, text) : null;
}

// "John 30:1: John only has 21 chapters. Try John 21:1."
export function invalidText(r: InvalidReference): string {
  const reason = String(r.reason ?? "").trim();
  const closed = reason === "" || /[.!?]$/.test(reason) ? reason : `${reason}.`;
  return `${r.reference}: ${closed}${r.suggestion ? ` Try ${r.suggestion}.` : ""}`;
}

// A passage shows every verse with its number; the display shows the
// passage a verse at a time.
function cardText(v: VerseResult): HTMLElement {
  const verses = passageVerses(v);
  if (verses.length === 0) return el("p", { class: "card-text" }, v.text);
  const p = el("p", { class: "card-text passage-text" });
  verses.forEach((rv, i) => {
    if (i > 0) p.append(" ");
    p.append(el("sup", { class: "verse-number" }, String(rv.verse)), rv.text);
  });
  return p;
}

