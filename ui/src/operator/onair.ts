// What the operator is told about the audience display: whether it is live
// (its window open), black, and what it holds.
import { referenceLabel, translationLabel, type VerseResult } from "../shared/records";

export interface OnAirView {
  badge: string;
  tone: "live" | "black" | "off";
  // The verse's reference and translation, when one is held.
  verse: string | null;
  note: string;
}

// `other` names what the display holds when it is no verse (a song's part).
export function onAirView(live: boolean, black: boolean, verse: VerseResult | null, other: string | null = null): OnAirView {
  const ref = verse ? `${referenceLabel(verse.reference)} ${translationLabel(verse)}` : other;
  if (!live) {
    return {
      badge: "Not live",
      tone: "off",
      verse: ref,
      note: ref ? "shows when you go live (F5)" : "Nothing on the display",
    };
  }
  if (black) return { badge: "Black", tone: "black", verse: ref, note: "the audience sees black (B brings it back)" };
  if (!ref) return { badge: "Live", tone: "live", verse: null, note: "Nothing on the display" };
  return { badge: "On display", tone: "live", verse: ref, note: "" };
}
