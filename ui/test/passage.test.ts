import { describe, expect, it } from "vitest";
import { chapterAsked, furtherReferences, passageOf, stepFrom, stepText, type Passage } from "../src/shared/passage";
import { cardBody, missingVersesText } from "../src/shared/verse_card";
import { verse } from "./fixtures";

const at = (verseStart: number, verseEnd?: number, book = "Psalms", chapter = 23) =>
  verse({ reference: { book, chapter, verseStart, verseEnd, confidence: 1, raw: "" } });
const psalm: Passage = { label: "Psalms 23:1-6", book: "Psalms", chapter: 23, verses: [1, 2, 3, 4, 5, 6], source: "shown" };
const list: Passage = { label: "John 3:16, 18", book: "John", chapter: 3, verses: [16, 18], source: "following", translation: "WEB" };

describe("stepping through verses", () => {
  it.each([
    ["inside the passage", at(2), psalm, 1, "Psalms 23:3"],
    ["back inside the passage", at(2), psalm, -1, "Psalms 23:1"],
    ["past its last verse", at(6), psalm, 1, "Psalms 23:6 is the last verse of Psalms 23:1-6."],
    ["before its first verse", at(1), psalm, -1, "Psalms 23:1 is the first verse of Psalms 23:1-6."],
    ["over a gap in a list", verse({ reference: { book: "john", chapter: 3, verseStart: 16, confidence: 1, raw: "" } }), list, 1, "John 3:18"],
    ["a verse outside the passage: the chapter's next", at(9, undefined, "Romans", 8), psalm, 1, "Romans 8:10"],
    ["a range on display: past its far end", at(16, 18, "John", 3), null, 1, "John 3:19"],
    ["a range on display: before its first", at(16, 18, "John", 3), null, -1, "John 3:15"],
    ["the chapter's first verse", at(1, undefined, "John", 3), null, -1, "John 3:1 is the first verse of the chapter."],
    ["nothing on the display", null, psalm, 1, "Nothing is on the display to step from: show a verse first."],
  ])("%s", (_name, onAir, passage, delta, said) => {
    expect(stepText(stepFrom(onAir, passage, delta as 1 | -1))).toBe(said);
  });

  it("a followed passage steps in the translation it was heard in", () => {
    const s = stepFrom(verse({ reference: { book: "John", chapter: 3, verseStart: 16, confidence: 1, raw: "" } }), list, 1);
    expect(s).toEqual({ kind: "verse", book: "John", chapter: 3, verse: 18, translation: "WEB" });
  });

  it("past the chapter's end it says so", () => {
    const s = stepFrom(at(16, 18, "John", 3), null, 1);
    expect(s.kind === "verse" && s.last).toBe("John 3:18 is the last verse of the chapter.");
  });

  it("a passage is two verses or more", () => {
    expect(passageOf(verse({ rangeVerses: [{ verse: 16, text: "a" }] }))).toBeNull();
    expect(passageOf(verse({ reference: { book: "John", chapter: 3, verseStart: 16, verseEnd: 17, confidence: 1, raw: "" }, rangeVerses: [{ verse: 16, text: "a" }, { verse: 17, text: "b" }] })))
      .toEqual({ label: "John 3:16-17", book: "John", chapter: 3, verses: [16, 17], source: "shown" });
  });
});

describe("a list of references", () => {
  const john = { book: "John", chapter: 3, verseStart: 16, confidence: 1, raw: "" };
  it.each([
    ["John 3:16", []],
    ["John 3:16,18", ["John 3:18"]],
    ["John 3:16, 18-20; 4:1, 3", ["John 3:18-20", "John 4:1", "John 4:3"]],
    ["John 3:16; Romans 8:28", ["Romans 8:28"]],
    ["John 3:16,,", []],
  ])("%s goes on with %j", (query, more) => {
    expect(furtherReferences(query, john)).toEqual(more);
  });
});

describe("a chapter asked for alone", () => {
  const ref = (chapter: number, verseStart: number, verseEnd?: number) => ({ book: "Psalms", chapter, verseStart, verseEnd, confidence: 1, raw: "" });
  it.each([
    ["Psalm 23", ref(23, 1), true],
    [" john 3 ", ref(3, 1), true],
    ["1 John 2", ref(2, 1), true],
    ["Psalm 23:1", ref(23, 1), false],
    ["Psalm 23.1", ref(23, 1), false],
    ["Psalm 23:1-3", ref(23, 1, 3), false],
    // A book of one chapter reads its number as the verse.
    ["Jude 5", { ...ref(1, 5), book: "Jude" }, false],
    ["Jude 1", { ...ref(1, 1), book: "Jude" }, true],
    ["23", ref(23, 1), false],
    ["Psalm 23 and 24", ref(23, 1), false],
  ])("%s", (query, found, whole) => {
    expect(chapterAsked(query, found)).toBe(whole);
  });
});

describe("a range an imported Bible has only part of", () => {
  it("the card says which verses are missing, in words", () => {
    const cases: [number[] | undefined, string][] = [
      [undefined, ""],
      [[], ""],
      [[17], "Verse 17 is not in this Bible; the others are shown."],
      [[17, 19, 20], "Verses 17, 19 and 20 are not in this Bible; the others are shown."],
    ];
    for (const [missing, said] of cases) {
      expect(missingVersesText(verse({ missingVerses: missing }))).toBe(said);
      const shown = cardBody(verse({ missingVerses: missing })).map((e) => e.textContent ?? "").join(" | ");
      if (said) expect(shown).toContain(said);
      else expect(shown).not.toContain("not in this Bible");
    }
  });
});
