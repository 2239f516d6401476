import { describe, expect, it } from "vitest";
import { noteRuns, notePages } from "../src/operator/library/notepages";

describe("note pages", () => {
  it.each([
    ["*italic* and __under__ words", [{ text: "italic", italic: true, underline: false }, { text: " and ", italic: false, underline: false }, { text: "under", italic: false, underline: true }, { text: " words", italic: false, underline: false }]],
    ["**strong** `code` stays plain", [{ text: "strong code stays plain", italic: false, underline: false }]],
    ["2*3 and snake_case and a lone * star", [{ text: "2*3 and snake_case and a lone * star", italic: false, underline: false }]],
    ["an *unclosed marker", [{ text: "an *unclosed marker", italic: false, underline: false }]],
  ])("runs of %j", (line, runs) => {
    expect(noteRuns(line)).toEqual(runs);
  });

  it("reads headings, points, numbered points, quotes and paragraphs joined across lines", () => {
    const [page, ...more] = notePages("# Grace\r\nSaved by grace\r\nthrough faith\r\n\r\n- not of works\r\n* a gift\r\n3. third point\r\n> Ephesians 2:8\r\n");
    expect(more).toEqual([]);
    expect(page.blocks.map((b) => [b.kind, b.runs.map((r) => r.text).join(""), b.ordinal])).toEqual([
      ["heading", "Grace", undefined],
      ["paragraph", "Saved by grace through faith", undefined],
      ["bullet", "not of works", undefined],
      ["bullet", "a gift", undefined],
      ["numbered", "third point", 3],
      ["quote", "Ephesians 2:8", undefined],
    ]);
    expect(page.text).toBe("Grace\nSaved by grace through faith\n• not of works\n• a gift\n3. third point\nEphesians 2:8");
  });

  it.each([
    ["a rule splits pages, and headings then stay within them", "# One\ntext\n## Sub\nmore\n---\n# Two\n***\n\n---\n", ["One", "Two"]],
    ["without a rule each heading starts a page", "Welcome\n# One\na\n## Two\nb", ["Welcome", "One", "Two"]],
    ["a note of markers only has no pages", "**\n---\n# \n> ", []],
  ])("%s", (_, body, firsts) => {
    expect(notePages(body).map((p) => p.blocks[0].runs.map((r) => r.text).join(""))).toEqual(firsts);
  });
});
