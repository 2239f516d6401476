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
  ];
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

