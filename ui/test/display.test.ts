import { beforeEach, describe, expect, it } from "vitest";
import { DisplayPage, fontStack, highlightedWords } from "../src/display/display";
import { DEFAULT_THEME, type DisplayStatePayload } from "../src/shared/records";
import { MockBridge, settle } from "./mock_bridge";
import { verse } from "./fixtures";

let host: HTMLElement;
let bridge: MockBridge;

function state(over: Partial<DisplayStatePayload> = {}): DisplayStatePayload {
  return {
    theme: DEFAULT_THEME,
    mode: "windowed",
    verse: null,
    parkedVerse: null,
    lyric: null,
    note: null,
    highlights: [],
    secondaryHighlights: [],
    secondaryTranslation: null,
    lastSecondaryTranslation: null,
    secondaryLayout: "stacked",
    live: true,
    ...over,
  };
}

async function mount(s: DisplayStatePayload = state()): Promise<DisplayPage> {
  bridge.answer("display_get_state", s);
  const page = new DisplayPage(bridge, host);
  await page.start();
  await settle();
  return page;
}

const q = <T extends Element = HTMLElement>(sel: string) => host.querySelector(sel) as T;
const kind = () => q(".display").dataset.kind;
const lyric = { songId: 7, source: "local", title: "Amazing Grace", section: "Verse 1", lines: ["Amazing grace", "how sweet the sound"] };

beforeEach(() => {
  document.body.innerHTML = "";
  host = document.createElement("div");
  document.body.append(host);
  bridge = new MockBridge();
});

describe("verses", () => {
  it("draws a shown verse with its reference and translation label", async () => {
    await mount();
    expect(kind()).toBe("empty");
    bridge.emit("scripture_display", verse({ reference: { book: "John", chapter: 3, verseStart: 16, verseEnd: 17, confidence: 1, raw: "" }, translationLabel: "Nueva Versión" }));
    expect(kind()).toBe("scripture");
    expect(q(".verse-text").textContent).toContain("For God so loved the world");
    expect(q(".ref-text").textContent).toBe("John 3:16-17");
    expect(q("[data-testid=translation-label]").textContent).toBe("Nueva Versión");
  });

  it("starts from the core's state, highlights included", async () => {
    await mount(state({ verse: verse(), highlights: [[1, 3]] }));
    expect(Array.from(host.querySelectorAll("mark.hl")).map((m) => m.textContent)).toEqual(["God", "so"]);
    expect(q("[data-testid=translation-label]").textContent).toBe("KJV");
  });

  it("applies highlights only to the verse they were made for", async () => {
    await mount();
    bridge.emit("scripture_display", verse());
    bridge.emit("scripture_highlight", { verseId: "another", ranges: [[0, 2]], secondaryRanges: [] });
    expect(host.querySelectorAll("mark.hl")).toHaveLength(0);
    bridge.emit("scripture_highlight", { verseId: verse().id, ranges: [[0, 1], [4, 5]], secondaryRanges: [] });
    expect(Array.from(host.querySelectorAll("mark.hl")).map((m) => m.textContent)).toEqual(["For", "the"]);
    bridge.emit("scripture_display", verse({ id: "det_9_2" }));
    expect(host.querySelectorAll("mark.hl")).toHaveLength(0);
  });

  it("clearing takes the verse down", async () => {
    await mount(state({ verse: verse() }));
    bridge.emit("scripture_clear", null);
    expect(kind()).toBe("empty");
    expect(q(".content").textContent).toBe("");
  });

  it("shows the secondary translation beside or under the verse", async () => {
    await mount();
    bridge.emit("scripture_display", verse({ secondaryText: "Porque de tal manera amó Dios", secondaryTranslation: "RVR", secondaryLayout: "side-by-side" }));
    expect(q(".verse").classList.contains("side-by-side")).toBe(true);
    expect(q(".secondary .verse-text").textContent).toBe("Porque de tal manera amó Dios");
    expect(q(".secondary-label").textContent).toBe("RVR");
  });

  it("inserts received text as text only", async () => {
    await mount();
    bridge.emit("scripture_display", verse({ text: "<img src=x onerror=alert(1)>", translationLabel: "<i>x</i>" }));
    expect(host.querySelector("img, i")).toBeNull();
    expect(q(".verse-text").textContent).toBe("<img src=x onerror=alert(1)>");
  });
});

describe("lyrics and notes", () => {
  it("draw their frames and clear on null", async () => {
    await mount();
    bridge.emit("lyrics_display", lyric);
    expect(kind()).toBe("lyric");
    expect(Array.from(host.querySelectorAll(".lyric-line")).map((l) => l.textContent)).toEqual(lyric.lines);
    bridge.emit("lyrics_display", null);
    expect(kind()).toBe("empty");

    bridge.emit("note_display", {
      text: "Grace\nFaith",
      title: "Sermon",
      blocks: [
        { kind: "paragraph", runs: [{ text: "Saved by " }, { text: "grace", italic: true, underline: true }] },
        { kind: "list-item", runs: [{ text: "through faith" }], ordinal: 2 },
      ],
    });
    expect(kind()).toBe("note");
    expect(q(".note-title").textContent).toBe("Sermon");
    expect(q("u em")?.textContent).toBe("grace");
    expect(host.querySelectorAll(".note-block")[1].textContent).toBe("2. through faith");
    bridge.emit("note_display", null);
    expect(kind()).toBe("empty");
  });

  it("a note of plain text draws one paragraph a line", async () => {
    await mount(state({ note: { text: "First point\n\nSecond point" } }));
    expect(Array.from(host.querySelectorAll(".note-text")).map((p) => p.textContent)).toEqual(["First point", "Second point"]);
  });

  it("a verse replaces a lyric on screen", async () => {
    await mount(state({ lyric }));
    bridge.emit("scripture_display", verse());
    expect(kind()).toBe("scripture");
    expect(host.querySelector(".lyric-line")).toBeNull();
  });
});

describe("theme and mode", () => {
  it("applies the theme's colours and fonts, and its updates", async () => {
    await mount(state({ verse: verse(), theme: { ...DEFAULT_THEME, textColor: "#ffeeaa", fontFamily: "Inter", highlightColor: "#00ff00" } }));
    const s = q(".display").style;
    expect(s.getPropertyValue("--text-color")).toBe("#ffeeaa");
    expect(s.getPropertyValue("--font-family")).toContain("Inter");
    expect(s.getPropertyValue("--hl-bg")).toBe("#00ff00");
    bridge.emit("display_theme_update", { ...DEFAULT_THEME, textColor: "#123456", backgroundMode: "gradient", gradientAngle: 90 });
    expect(s.getPropertyValue("--text-color")).toBe("#123456");
    expect(s.backgroundImage).toContain("linear-gradient(90deg");
  });

  it("a song slide takes the song background, other slides the theme's", async () => {
    const songBackground = { backgroundMode: "solid", backgroundColor: "#112233", gradientFrom: "", gradientTo: "", gradientAngle: 0, backgroundImage: null };
    await mount(state({ lyric, theme: { ...DEFAULT_THEME, backgroundColor: "#445566", songBackground } }));
    expect(q(".display").style.backgroundColor).toBe("rgb(17, 34, 51)");
    bridge.emit("scripture_display", verse());
    expect(q(".display").style.backgroundColor).toBe("rgb(68, 85, 102)");
  });

  it("an image background is read once through the core and refused when unsafe", async () => {
    bridge.answer("read_file_data_url", (a: Record<string, unknown> | undefined) =>
      a?.filePath === "/pics/bad.png" ? 'data:image/png;base64,AAA") ; x' : "data:image/png;base64,AAAA");
    const theme = { ...DEFAULT_THEME, backgroundMode: "image", backgroundImage: "/pics/sky.png" };
    await mount(state({ verse: verse(), theme }));
    await settle();
    expect(q(".display").style.backgroundImage).toContain("data:image/png;base64,AAAA");
    bridge.emit("display_theme_update", { ...theme, backgroundImage: "/pics/bad.png" });
    await settle();
    expect(q(".display").style.backgroundImage).toBe("");
    expect(bridge.callsOf("read_file_data_url").map((c) => c.args)).toEqual([{ filePath: "/pics/sky.png" }, { filePath: "/pics/bad.png" }]);
  });

  it("lower-third mode draws the band and leaves the page clear", async () => {
    await mount(state({ verse: verse(), mode: "lower-third" }));
    const d = q(".display");
    expect(d.classList.contains("lower-third")).toBe(true);
    expect(q(".stage").hidden).toBe(false);
    expect(q(".stage").style.backgroundColor).toBe("rgb(0, 0, 0)");
    bridge.emit("scripture_clear", null);
    expect(q(".stage").hidden).toBe(true);
    bridge.emit("display_mode_change", "fullscreen");
    expect(d.classList.contains("lower-third")).toBe(false);
    expect(q(".stage").hidden).toBe(false);
  });

  it("keeps drawing from events when the state cannot be read", async () => {
    bridge.fail("display_get_state", "display lock poisoned");
    const page = new DisplayPage(bridge, host);
    await page.start();
    bridge.emit("scripture_display", verse());
    expect(kind()).toBe("scripture");
  });
});

describe("highlightedWords", () => {
  it.each([
    ["a b c d", [], []],
    ["a b c d", [[1, 3]], ["b", "c"]],
    ["a  b\nc", [[0, 1], [2, 3]], ["a", "c"]],
    ["a b c", [[3, 1]], ["b", "c"]],
    ["a b", [[5, 9]], []],
  ] as [string, [number, number][], string[]][])("%s with %j marks %j", (text, ranges, marked) => {
    expect(highlightedWords(text, ranges).filter((w) => w.marked).map((w) => w.word)).toEqual(marked);
  });
});

describe("fontStack", () => {
  it.each([
    ["Georgia, serif", 'Georgia, "Source Serif 4", serif'],
    ["Inter", 'Inter, "Source Serif 4", serif'],
    ["'Open Sans', Sans-Serif", `'Open Sans', "Source Serif 4", serif`],
    ["", '"Source Serif 4", serif'],
  ])("%j becomes %j", (families, stack) => {
    expect(fontStack(families, "Source Serif 4", "serif")).toBe(stack);
  });
});
