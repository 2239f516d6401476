import { beforeEach, describe, expect, it } from "vitest";
import { OperatorPage, SEARCH_HOLD_MS } from "../src/operator";
import { MockBridge, settle } from "./mock_bridge";
import { verse } from "./fixtures";

let host: HTMLElement;
let bridge: MockBridge;
let clock: number;

async function mount(): Promise<OperatorPage> {
  const page = new OperatorPage(bridge, host, { now: () => clock });
  await page.start();
  await settle();
  return page;
}

const q = <T extends Element = HTMLElement>(sel: string) => host.querySelector(sel) as T;
const qa = (sel: string) => Array.from(host.querySelectorAll(sel));

beforeEach(() => {
  document.body.innerHTML = "";
  host = document.createElement("div");
  document.body.append(host);
  clock = 1000;
  bridge = new MockBridge()
    .answer("bible_get_translations", [
      { code: "KJV", fullName: "King James Version" },
      { code: "WEB", fullName: "World English Bible" },
    ])
    .answer("display_get_state", { mode: "windowed", verse: null, live: false });
});

describe("detected verses", () => {
  it("lists a detection with its reference, translation and text, newest first", async () => {
    await mount();
    bridge.emit("scripture_detected", verse());
    bridge.emit("scripture_detected", verse({ id: "det_2_1", reference: { book: "Romans", chapter: 8, verseStart: 28, verseEnd: 30, confidence: 1, raw: "" } }));
    const cards = qa(".verse-card");
    expect(cards.map((c) => c.querySelector(".card-ref")!.textContent)).toEqual(["Romans 8:28-30", "John 3:16"]);
    expect(cards[1].querySelector(".card-translation")!.textContent).toBe("KJV");
    expect(cards[1].querySelector(".card-text")!.textContent).toContain("For God so loved");
    expect(q("[data-testid=suggestion]")).toBeNull();
  });

  it("marks a suggestion as such and never shows it by itself", async () => {
    await mount();
    q<HTMLInputElement>("[data-testid=auto-display]").checked = true;
    bridge.emit("scripture_detected", verse({ suggestOnly: true }));
    await settle();
    expect(q(".verse-card.suggestion [data-testid=suggestion]")?.textContent).toBe("Suggestion");
    expect(bridge.callsOf("scripture_confirm")).toEqual([]);
  });

  it("a detection seen again replaces its card instead of adding one", async () => {
    await mount();
    bridge.emit("scripture_detected", verse());
    bridge.emit("scripture_detected", verse({ text: "changed" }));
    expect(qa(".verse-card")).toHaveLength(1);
    expect(q(".card-text").textContent).toBe("changed");
  });

  it("confirming sends the verse exactly as received, by the operator", async () => {
    await mount();
    const sent = verse({ suggestOnly: true, translationLabel: "My Bible", rangeVerses: [{ verse: 16, text: "x" }] });
    const copy = structuredClone(sent);
    bridge.emit("scripture_detected", sent);
    q<HTMLButtonElement>("[data-testid=confirm]").click();
    await settle();
    expect(bridge.callsOf("scripture_confirm")).toEqual([{ cmd: "scripture_confirm", args: { verse: copy, by: "operator" } }]);
  });

  it("with Auto Display on, a plain detection is confirmed by auto", async () => {
    await mount();
    q<HTMLInputElement>("[data-testid=auto-display]").checked = true;
    bridge.emit("scripture_detected", verse());
    await settle();
    expect(bridge.callsOf("scripture_confirm").map((c) => c.args?.by)).toEqual(["auto"]);
  });

  it("received text is shown as text, never as markup", async () => {
    await mount();
    bridge.emit("scripture_detected", verse({ text: "<img src=x onerror=alert(1)>", reference: { book: "<b>John</b>", chapter: 3, verseStart: 16, confidence: 1, raw: "" } }));
    bridge.emit("transcript_update", { text: "<script>bad()</script>", timestamp: 1, isFinal: true });
    expect(host.querySelector("img, b, script")).toBeNull();
    expect(q(".card-text").textContent).toBe("<img src=x onerror=alert(1)>");
  });

  it("dismissing removes the card and tells the core", async () => {
    await mount();
    bridge.emit("scripture_detected", verse());
    q<HTMLButtonElement>("[data-testid=dismiss]").click();
    await settle();
    expect(qa(".verse-card")).toHaveLength(0);
    expect(bridge.callsOf("scripture_dismiss")[0].args).toEqual({ verse: verse() });
  });

  it("ignores a malformed detection", async () => {
    await mount();
    bridge.emit("scripture_detected", null);
    bridge.emit("scripture_detected", { text: "no id" });
    expect(qa(".verse-card")).toHaveLength(0);
  });
});

describe("transcript", () => {
  it("keeps finals and shows only the newest interim", async () => {
    await mount();
    bridge.emit("transcript_update", { text: "turn with me to", timestamp: 1, isFinal: false });
    bridge.emit("transcript_update", { text: "turn with me to John", timestamp: 2, isFinal: false });
    expect(q(".transcript-interim").textContent).toBe("turn with me to John");
    bridge.emit("transcript_update", { text: "Turn with me to John three.", timestamp: 3, isFinal: true });
    expect(qa(".transcript-line").map((e) => e.textContent)).toEqual(["Turn with me to John three."]);
    expect(q(".transcript-interim").textContent).toBe("");
  });
});

describe("Bible lookup and search", () => {
  it("holds detection while the field is in use and lets go when it is left", async () => {
    await mount();
    const input = q<HTMLInputElement>("[data-testid=search]");
    input.dispatchEvent(new Event("focus"));
    input.dispatchEvent(new Event("input"));
    clock += 6000;
    input.dispatchEvent(new Event("input"));
    input.dispatchEvent(new Event("blur"));
    await settle();
    expect(bridge.callsOf("scripture_hold").map((c) => c.args)).toEqual([
      { ms: SEARCH_HOLD_MS },
      { ms: SEARCH_HOLD_MS },
      { ms: 0 },
    ]);
  });

  it("a reference is looked up in the chosen translation and shown through confirm", async () => {
    const found = verse({ id: "lookup_1", translation: "WEB" });
    bridge.answer("scripture_lookup", { verse: found, invalid: [] });
    await mount();
    const select = q<HTMLSelectElement>("[data-testid=translation]");
    select.value = "WEB";
    select.dispatchEvent(new Event("change"));
    await settle();
    q<HTMLInputElement>("[data-testid=search]").value = "jn 3:16";
    host.querySelector("form")!.dispatchEvent(new Event("submit", { cancelable: true }));
    await settle();
    expect(bridge.callsOf("translation_change")[0].args).toEqual({ translation: "WEB" });
    expect(bridge.callsOf("scripture_lookup")[0].args).toEqual({ query: "jn 3:16", translation: "WEB" });
    q<HTMLButtonElement>("[data-testid=lookup-confirm]").click();
    await settle();
    expect(bridge.callsOf("scripture_confirm")[0].args).toEqual({ verse: found, by: "operator" });
    expect(bridge.callsOf("bible_search_text")).toEqual([]);
  });

  it("words that are no reference are searched, and a hit is looked up", async () => {
    bridge
      .answer("scripture_lookup", (a: Record<string, unknown> | undefined) =>
        a?.query === "John 3:16" ? { verse: verse(), invalid: [] } : { verse: null, invalid: [] })
      .answer("bible_search_text", [{ bookName: "John", chapter: 3, verse: 16, text: "For God so loved", translation: "KJV" }]);
    await mount();
    q<HTMLInputElement>("[data-testid=search]").value = "so loved";
    host.querySelector("form")!.dispatchEvent(new Event("submit", { cancelable: true }));
    await settle();
    expect(bridge.callsOf("bible_search_text")[0].args).toEqual({ query: "so loved", translation: "KJV" });
    (q(".hit") as HTMLElement).click();
    await settle();
    expect(q("[data-testid=lookup] .card-ref").textContent).toBe("John 3:16");
  });

  it("an impossible reference shows why, and a failing core says so", async () => {
    bridge.answer("scripture_lookup", { verse: null, invalid: [{ reference: "John 30:1", reason: "John has 21 chapters.", suggestion: "John 3:1" }] });
    await mount();
    const page = await mount();
    await page.search("John 30:1");
    expect(q(".invalid").textContent).toBe("John 30:1: John has 21 chapters. Try John 3:1.");
    bridge.fail("scripture_lookup", "scripture engine lock poisoned").answer("bible_search_text", []);
    await page.search("John 3:16");
    expect(q("[data-testid=status]").textContent).toBe("scripture engine lock poisoned");
  });
});

describe("keyboard", () => {
  const press = (target: EventTarget, key: string, init: KeyboardEventInit = {}) => {
    const e = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...init });
    target.dispatchEvent(e);
    return e.defaultPrevented;
  };

  it("Ctrl+F or / reaches the Bible field, and Enter twice looks a verse up and shows it", async () => {
    const found = verse({ id: "lookup_1" });
    bridge.answer("scripture_lookup", { verse: found, invalid: [] });
    await mount();
    const input = q<HTMLInputElement>("[data-testid=search]");
    expect(press(document.body, "/")).toBe(true);
    expect(document.activeElement).toBe(input);
    input.blur();
    expect(press(document.body, "f", { ctrlKey: true })).toBe(true);
    expect(document.activeElement).toBe(input);
    // "/" typed into a field is text, not a shortcut.
    expect(press(input, "/")).toBe(false);
    input.value = "John 3:16";
    host.querySelector("form")!.dispatchEvent(new Event("submit", { cancelable: true }));
    await settle();
    const show = q<HTMLButtonElement>("[data-testid=lookup-confirm]");
    expect(document.activeElement).toBe(show);
    show.click();
    await settle();
    expect(bridge.callsOf("scripture_confirm").map((c) => c.args)).toEqual([{ verse: found, by: "operator" }]);
  });

  it("F5 goes live and ends it instead of reloading the page", async () => {
    await mount();
    expect(press(document.body, "F5")).toBe(true);
    await settle();
    expect(press(document.body, "F5")).toBe(true);
    await settle();
    expect(bridge.callsOf("display_go_live").map((c) => c.args)).toEqual([{ live: true }, { live: false }]);
  });
});

describe("display controls", () => {
  it.each([
    ["go-live", "display_go_live", { live: true }],
    ["clear", "scripture_clear", undefined],
  ])("%s sends %s", async (id, cmd, args) => {
    await mount();
    q<HTMLButtonElement>(`[data-testid=${id}]`).click();
    await settle();
    expect(bridge.callsOf(cmd)).toEqual([{ cmd, args }]);
  });

  it("Go Live turns into End Live and follows the display window's events", async () => {
    await mount();
    const b = q<HTMLButtonElement>("[data-testid=go-live]");
    b.click();
    await settle();
    expect(b.textContent).toBe("End Live");
    bridge.emit("display_closed", null);
    expect(b.textContent).toBe("Go Live");
  });

  it("changing the mode sends it; a mode change from elsewhere shows", async () => {
    await mount();
    const m = q<HTMLSelectElement>("[data-testid=mode]");
    m.value = "lower-third";
    m.dispatchEvent(new Event("change"));
    await settle();
    expect(bridge.callsOf("display_mode_change")[0].args).toEqual({ mode: "lower-third" });
    bridge.emit("display_mode_change", "fullscreen");
    expect(m.value).toBe("fullscreen");
  });

  it("a translation the core refuses goes back to the old one", async () => {
    bridge.fail("translation_change", "scripture engine lock poisoned");
    await mount();
    const select = q<HTMLSelectElement>("[data-testid=translation]");
    select.value = "WEB";
    select.dispatchEvent(new Event("change"));
    await settle();
    expect(select.value).toBe("KJV");
    expect(q("[data-testid=status]").textContent).toBe("scripture engine lock poisoned");
  });

  it("shows what is on the display", async () => {
    await mount();
    bridge.emit("scripture_display", verse({ translationLabel: "My Bible" }));
    expect(q("[data-testid=on-air]").textContent).toContain("John 3:16 My Bible");
    bridge.emit("scripture_clear", null);
    expect(q("[data-testid=on-air]").textContent).toBe("Nothing on the display");
  });

  it.each([
    ["overlay", "overlay_start", "http://localhost:9874/overlay", "http://localhost:9874/overlay"],
    ["remote", "remote_url", "http://192.168.1.5:8080/?t=abc", "http://192.168.1.5:8080/?t=abc"],
    ["remote", "remote_url", null, null],
  ])("the %s link comes from %s", async (id, cmd, answer, shown) => {
    bridge.answer(cmd, answer);
    await mount();
    q<HTMLButtonElement>(`[data-testid=${id}]`).click();
    await settle();
    const field = host.querySelector<HTMLInputElement>("[data-testid=link]");
    if (shown === null) {
      expect(field).toBeNull();
      expect(host.querySelector("[data-testid=qr] svg")).toBeNull();
      expect(q("[data-testid=links]").textContent).toBe("The web remote is not running.");
    } else {
      expect(field!.value).toBe(shown);
      expect(host.querySelector("[data-testid=qr] svg path")?.getAttribute("d")).toMatch(/^M\d+ \d+h1v1h-1z/);
    }
  });

  it("a link too long for a QR code is still given as text", async () => {
    const long = "http://10.0.0.1:8080/?t=" + "a".repeat(4000);
    bridge.answer("remote_url", long);
    await mount();
    q<HTMLButtonElement>("[data-testid=remote]").click();
    await settle();
    expect(q<HTMLInputElement>("[data-testid=link]").value).toBe(long);
    expect(host.querySelector("[data-testid=qr] svg")).toBeNull();
  });

  it("the second translation is sent, None as null, and the core's answer shown", async () => {
    bridge.answer("display_set_secondary_translation", (a: Record<string, unknown> | undefined) => a?.translation ?? null);
    await mount();
    const s = q<HTMLSelectElement>("[data-testid=secondary]");
    s.value = "WEB";
    s.dispatchEvent(new Event("change"));
    await settle();
    expect(s.value).toBe("WEB");
    bridge.answer("display_set_secondary_translation", null);
    s.value = "KJV";
    s.dispatchEvent(new Event("change"));
    await settle();
    expect(s.value).toBe("");
    s.dispatchEvent(new Event("change"));
    await settle();
    expect(bridge.callsOf("display_set_secondary_translation").map((c) => c.args)).toEqual([
      { translation: "WEB" },
      { translation: "KJV" },
      { translation: null },
    ]);
  });

  it("shows the passage followed, its current verse, and a heard reference that does not exist", async () => {
    await mount();
    bridge.emit("follow_passage", { label: "Romans 8:28-30", book: "Romans", chapter: 8, verses: [28, 29, 30], index: 1, queue: [], translation: "", shownBy: null, following: true });
    expect(q(".follow-verse.current").textContent).toBe("29");
    expect(q("[data-testid=following]").textContent).toContain("Following Romans 8:28-30");
    bridge.emit("follow_passage", null);
    expect(q("[data-testid=following]").textContent).toBe("");
    bridge.emit("invalid_reference", { reference: "Jude 2:1", reason: "Jude has only one chapter." });
    expect(q("[data-testid=status]").textContent).toBe("Jude 2:1: Jude has only one chapter.");
  });
});
