import type { VerseResult } from "../src/shared/records";

export function verse(over: Partial<VerseResult> = {}): VerseResult {
  return {
    id: "det_1_1700000000000",
    reference: { book: "John", chapter: 3, verseStart: 16, confidence: 0.93, raw: "john three sixteen" },
    text: "For God so loved the world, that he gave his only begotten Son",
    translation: "KJV",
    timestamp: 1700000000000,
    ...over,
  };
}
