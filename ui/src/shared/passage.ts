// Passages on the operator's page: the run of verses the display steps
// through, and where the next or previous verse is.
import { referenceLabel, type RangeVerse, type ScriptureReference, type VerseResult } from "./records";

// The verses the display steps through: a passage that was shown, or the
// one live detection follows.
export interface Passage {
  label: string;
  book: string;
  chapter: number;
  verses: number[];
  // "shown": put up by the operator; "following" / "queued": the core's.
  source: "shown" | "following" | "queued";
  // The translation an announced passage was heard in; "" for the one in use.
  translation?: string;
}

// The verses of a passage that can be stepped through: two or more.
export function passageVerses(v: VerseResult): RangeVerse[] {
  return Array.isArray(v.rangeVerses) && v.rangeVerses.length >= 2 ? v.rangeVerses : [];
}

// `label` names it otherwise than by its reference ("Psalms 23" for the
// whole chapter).
export function passageOf(v: VerseResult, label?: string): Passage | null {
  const verses = passageVerses(v)
    .map((rv) => rv.verse)
    .filter((n) => Number.isInteger(n));
  if (verses.length < 2) return null;
  return { label: label || referenceLabel(v.reference), book: v.reference.book, chapter: v.reference.chapter, verses, source: "shown" };
}

// Whether the query named a chapter and no verse ("Psalm 23", "john 3"),
// which the core answers with the chapter's first verse. A book of one
// chapter reads its number as a verse ("Jude 5" is Jude 1:5): not a chapter.
export function chapterAsked(query: string, found: ScriptureReference): boolean {
  const m = /^(.*\D)\s*(\d{1,3})\s*$/.exec(query.trim());
  if (!m || /[:.]/.test(query) || !/[a-z]/i.test(m[1])) return false;
  const endsAt = found.verseEnd ?? found.verseStart;
  return Number(m[2]) === found.chapter && found.verseStart === 1 && endsAt === 1;
}

function sameBook(a: string, b: string): boolean {
  return a.toLowerCase() === b.toLowerCase();
}

// Where the verse stands in the passage, or -1.
export function positionIn(p: Passage | null, r: ScriptureReference | null | undefined): number {
  if (!p || !r || !sameBook(p.book, r.book) || p.chapter !== r.chapter) return -1;
  return p.verses.indexOf(r.verseStart);
}

export type Step =
  // `last`: what to say when the chapter has no such verse.
  | { kind: "verse"; book: string; chapter: number; verse: number; translation?: string; last?: string }
  | { kind: "nothing-shown" }
  | { kind: "passage-end"; first: boolean; passage: Passage; at: string }
  | { kind: "chapter-start"; at: string };

// The verse a step of `delta` goes to from the verse on the display: the
// passage's next one while the display is in the passage, else the
// chapter's neighbour (past a range, from its far end).
export function stepFrom(onAir: VerseResult | null, passage: Passage | null, delta: 1 | -1): Step {
  if (!onAir) return { kind: "nothing-shown" };
  const r = onAir.reference;
  const at = referenceLabel(r);
  const i = positionIn(passage, r);
  if (passage && i >= 0) {
    const j = i + delta;
    if (j < 0 || j >= passage.verses.length) return { kind: "passage-end", first: delta < 0, passage, at };
    return { kind: "verse", book: passage.book, chapter: passage.chapter, verse: passage.verses[j], translation: passage.translation };
  }
  const end = r.verseEnd !== undefined && r.verseEnd !== null && r.verseEnd > r.verseStart ? r.verseEnd : r.verseStart;
  const next = delta > 0 ? end + 1 : r.verseStart - 1;
  if (next < 1) return { kind: "chapter-start", at };
  return { kind: "verse", book: r.book, chapter: r.chapter, verse: next, last: `${referenceLabel({ ...r, verseStart: end, verseEnd: undefined })} is the last verse of the chapter.` };
}

export function stepText(s: Step): string {
  switch (s.kind) {
    case "nothing-shown":
      return "Nothing is on the display to step from: show a verse first.";
    case "passage-end":
      return `${s.at} is the ${s.first ? "first" : "last"} verse of ${s.passage.label}.`;
    case "chapter-start":
      return `${s.at} is the first verse of the chapter.`;
    case "verse":
      return `${s.book} ${s.chapter}:${s.verse}`;
  }
}

const MAX_PARTS = 12;

// The further references of a list such as "John 3:16, 18; 4:1" after its
// first one, written out whole from the reference the core found first:
// "John 3:18", "John 4:1". A part naming its own book stays as it is.
export function furtherReferences(query: string, first: ScriptureReference): string[] {
  const parts = query.split(/[,;]/).map((p) => p.trim());
  if (parts.length < 2) return [];
  let chapter = first.chapter;
  const out: string[] = [];
  for (const part of parts.slice(1, MAX_PARTS)) {
    if (/^\d+\s*[-–]\s*\d+$/.test(part) || /^\d+$/.test(part)) {
      out.push(`${first.book} ${chapter}:${part.replace(/\s+/g, "")}`);
    } else if (/^\d+\s*:\s*\d+(\s*[-–]\s*\d+)?$/.test(part)) {
      chapter = Number(part.split(":")[0]);
      out.push(`${first.book} ${part.replace(/\s+/g, "")}`);
    } else if (part.length > 0) {
      out.push(part);
    }
  }
  return out;
}
