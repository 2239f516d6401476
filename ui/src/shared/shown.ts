// A list whose items go on the display one at a time — a song's sections,
// a deck's slides, a note's pages — as the pane that put one up hands it to
// the operator page, so the service keys step through it as through verses.
import type { LyricFrame, NoteFrame } from "./records";

export type ShownKind = "section" | "slide" | "page";

export interface ShownList {
  kind: ShownKind;
  title: string;
  // Each item's short name, for the live bar.
  labels: string[];
  // The item on the display now.
  index: number;
  // Puts item `i` up; the pane lights it where it is listed and hands the
  // list on again.
  put(i: number): Promise<boolean>;
  // Whether the display's frame is still this list's.
  holds(lyric: LyricFrame | null, note: NoteFrame | null): boolean;
}

export type OnShown = (list: ShownList) => void;

const NOUN: Record<ShownKind, string> = { section: "part", slide: "slide", page: "page" };

export function shownNoun(kind: ShownKind): string {
  return NOUN[kind];
}

// The item a step of `delta` goes to, or the sentence that says why not.
export function shownStep(list: ShownList, delta: 1 | -1): { index: number } | { text: string } {
  const i = list.index + delta;
  if (i >= 0 && i < list.labels.length) return { index: i };
  const noun = NOUN[list.kind];
  const at = list.labels[list.index] ?? `${noun} ${list.index + 1}`;
  return { text: `${at} is the ${delta < 0 ? "first" : "last"} ${noun} of “${list.title}”.` };
}
