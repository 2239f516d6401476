// What the operator page's panes ask of the page: the status line, the
// core's commands, and putting verses up, so each pane acts as the live bar
// does and the live bar keeps one account of what is on the display.
import type { Bridge } from "../shared/bridge";
import { button } from "../shared/dom";
import { passageOf, passageVerses } from "../shared/passage";
import { referenceLabel, type VerseResult } from "../shared/records";

export interface Service {
  readonly bridge: Bridge;
  say(text: string, isError?: boolean): void;
  // A command whose failure is said in the status line.
  run<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T | undefined>;
  // An operator's action: as run, and its success clears an earlier failure.
  act<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T | undefined>;
  // The translation verses are looked up and shown in.
  translation(): string;
  // `label` names a passage otherwise than by its reference.
  show(v: VerseResult, by: string, label?: string): Promise<boolean>;
  showVerseOf(book: string, chapter: number, verse: number, by: string, translation?: string): Promise<boolean>;
  follow(v: VerseResult, label?: string): Promise<void>;
  // Puts up one verse of a chapter, the chapter then being the passage the
  // keys step through.
  showInChapter(book: string, chapter: number, verses: number[], verse: number): Promise<boolean>;
}

// A verse card's Show: a passage goes up a verse at a time, from its first.
export function showButton(s: Service, v: VerseResult, testid: string, accessKey?: string, label?: string): HTMLButtonElement {
  const p = passageOf(v, label);
  const b = button("Show", "primary", () => void s.show(v, "operator", label), testid);
  b.title = p
    ? `Put up ${p.book} ${p.chapter}:${p.verses[0]}, then step through ${p.label} with → and ←`
    : `Put ${referenceLabel(v.reference)} on the display`;
  if (accessKey) {
    b.accessKey = accessKey;
    b.title += ` (Alt+${accessKey.toUpperCase()})`;
  }
  return b;
}

export function followButton(s: Service, v: VerseResult, label?: string): HTMLButtonElement | null {
  if (passageVerses(v).length === 0) return null;
  const b = button("Follow", "quiet", () => void s.follow(v, label), "follow");
  b.title = "Show the passage and have detection follow the reading through it (Follow Suggest or Smart)";
  return b;
}
