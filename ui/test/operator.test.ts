import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { clockTime, diagLineText } from "../src/account/diagnostics";
import { OperatorPage, SEARCH_HOLD_MS } from "../src/operator/operator";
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

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

const q = <T extends Element = HTMLElement>(sel: string) => host.querySelector(sel) as T;
const qa = (sel: string) => Array.from(host.querySelectorAll(sel));
const status = () => q("[data-testid=status]").textContent;
const badge = () => q("[data-testid=on-air-badge]").textContent;
const onAir = () => q("[data-testid=on-air]").textContent;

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

  it("Forget the book has the core forget the book in view, and says what that means or why it failed", async () => {
    await mount();
    q<HTMLButtonElement>("[data-testid=forget-book]").click();
    await settle();
    expect(bridge.callsOf("scripture_reset_context")).toHaveLength(1);
    expect(status()).toBe("Vantora no longer reads a verse said alone in the book last put up: the next verse needs its book named.");
    bridge.fail("scripture_reset_context", "the scripture engine is busy");
    q<HTMLButtonElement>("[data-testid=forget-book]").click();
    await settle();
    expect(status()).toBe("The book was not forgotten: the scripture engine is busy");
    expect(q("[data-testid=status]").classList.contains("error")).toBe(true);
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

  it("a query naming several references shows a card for each, first one focused", async () => {
    const first = verse({ id: "lookup_1" });
    const second = verse({ id: "lookup_2", reference: { ...verse().reference, verseStart: 18 } });
    bridge.answer("scripture_lookup", {
      verse: first,
      invalid: [{ reference: "John 3:40", reason: "John 3 only has 36 verses", suggestion: "John 3:36" }],
      verses: [first, second],
    });
    const page = await mount();
    await page.search("John 3:16, 18, 40");
    await settle();
    const refs = [...host.querySelectorAll("[data-testid=lookup] .card-ref")].map((e) => e.textContent);
    expect(refs).toEqual(["John 3:16", "John 3:18"]);
    expect(q(".invalid").textContent).toContain("John 3 only has 36 verses");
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

  it("words in quotes are searched as a phrase, and a phrase found nowhere says so", async () => {
    bridge
      .answer("scripture_lookup", { verse: null, invalid: [] })
      .answer("bible_search_phrase", [{ bookName: "John", chapter: 3, verse: 16, text: "For God so loved the world", translation: "KJV" }]);
    const page = await mount();
    for (const typed of ['"so loved the world"', "“so loved the world”", ' " so loved the world " ']) {
      await page.search(typed);
      await settle();
    }
    expect(bridge.callsOf("bible_search_phrase").map((c) => c.args)).toEqual(Array(3).fill({ query: "so loved the world", translation: "KJV" }));
    expect(bridge.callsOf("bible_search_text")).toEqual([]);
    expect(q("[data-testid=results] .hit strong").textContent).toBe("John 3:16");
    bridge.answer("bible_search_phrase", []);
    await page.search('"loved so the world"');
    await settle();
    expect(q("[data-testid=results] .empty").textContent).toBe("No verse has the words “loved so the world” together.");
    // A lone quote or empty quotes are words as any others.
    await page.search('"');
    await page.search('""');
    await settle();
    expect(bridge.callsOf("bible_search_text").map((c) => c.args!.query)).toEqual(['"', '""']);
  });

  it("a verse card lists the verse in every translation, and Show puts up the one chosen", async () => {
    const web = verse({ text: "For God so loved the world, that he gave his one and only Son", translation: "WEB" });
    bridge
      .answer("scripture_lookup", (a: Record<string, unknown> | undefined) => ({ verse: a?.translation === "WEB" ? web : verse(), invalid: [] }))
      .answer("bible_verse_translations", [
        { code: "KJV", label: "KJV", text: "For God so loved the world, that he gave his only begotten Son", isImported: false, score: null },
        { code: "WEB", label: "WEB", text: "For God so loved the world, that he gave his one and only Son", isImported: false, score: null },
      ]);
    const page = await mount();
    await page.search("John 3:16");
    await settle();
    q<HTMLButtonElement>("[data-testid=lookup] [data-testid=open-translations]").click();
    await settle();
    expect(bridge.callsOf("bible_verse_translations")[0].args).toEqual({ bookName: "John", chapter: 3, verseStart: 16, verseEnd: null, phrase: null });
    const rows = qa("[data-testid=translations] li");
    expect(rows.map((r) => r.querySelector("strong")!.textContent)).toEqual(["KJV", "WEB"]);
    expect(rows[1].textContent).toContain("his one and only Son");
    expect(rows[0].classList.contains("current")).toBe(true);
    (rows[1].querySelector("button") as HTMLButtonElement).click();
    await settle();
    const lookups = bridge.callsOf("scripture_lookup");
    expect(lookups[lookups.length - 1].args).toEqual({ query: "John 3:16", translation: "WEB" });
    expect(bridge.callsOf("scripture_confirm").map((c) => c.args)).toEqual([{ verse: web, by: "operator" }]);
    // A second press puts the list away.
    q<HTMLButtonElement>("[data-testid=open-translations]").click();
    await settle();
    expect(q("[data-testid=translations]")).toBeNull();
  });

  it("an impossible reference shows why, and a failing core says so", async () => {
    bridge.answer("scripture_lookup", { verse: null, invalid: [{ reference: "John 30:1", reason: "John only has 21 chapters", suggestion: "John 21:1" }] });
    await mount();
    const page = await mount();
    await page.search("John 30:1");
    expect(q(".invalid").textContent).toBe("John 30:1: John only has 21 chapters. Try John 21:1.");
    bridge.fail("scripture_lookup", "scripture engine lock poisoned").answer("bible_search_text", []);
    await page.search("John 3:16");
    expect(q("[data-testid=status]").textContent).toBe("scripture engine lock poisoned");
  });
});

describe("highlighted words", () => {
  it("words of the verse on the display are marked and unmarked as runs, and a new verse starts clean", async () => {
    await mount();
    bridge.emit("scripture_display", verse({ text: "For God so loved the world" }));
    await settle();
    q<HTMLButtonElement>("[data-testid=highlight-open]").click();
    await settle();
    const words = () => qa("[data-testid=hl-word]") as HTMLButtonElement[];
    expect(words().map((w) => w.textContent)).toEqual(["For", "God", "so", "loved", "the", "world"]);
    for (const i of [2, 3, 5]) words()[i].click();
    await settle();
    expect(bridge.callsOf("scripture_set_highlights").map((c) => c.args)).toEqual([
      { ranges: [[2, 3]], secondary: null },
      { ranges: [[2, 4]], secondary: null },
      { ranges: [[2, 4], [5, 6]], secondary: null },
    ]);
    expect(words().map((w) => w.getAttribute("aria-pressed"))).toEqual(["false", "false", "true", "true", "false", "true"]);
    words()[3].click();
    await settle();
    expect(bridge.callsOf("scripture_set_highlights").pop()!.args).toEqual({ ranges: [[2, 3], [5, 6]], secondary: null });
    // Refused by the core: the word stays as the display shows it, and the operator is told.
    bridge.fail("scripture_set_highlights", "invalid input: no verse");
    words()[0].click();
    await settle();
    expect(words()[0].getAttribute("aria-pressed")).toBe("false");
    expect(status()).toBe("The highlight did not reach the display. no verse");
    bridge.answer("scripture_set_highlights", null);
    q<HTMLButtonElement>("[data-testid=highlight-clear]").click();
    await settle();
    expect(bridge.callsOf("scripture_set_highlights").pop()!.args).toEqual({ ranges: [], secondary: null });
    words()[1].click();
    bridge.emit("scripture_display", verse({ id: "det_2", text: "Jesus wept" }));
    await settle();
    expect(words().map((w) => [w.textContent, w.getAttribute("aria-pressed")])).toEqual([["Jesus", "false"], ["wept", "false"]]);
    bridge.emit("scripture_display", null);
    await settle();
    expect(q<HTMLButtonElement>("[data-testid=highlight-open]").hidden).toBe(true);
    expect(q("[data-testid=highlights]").hidden).toBe(true);
  });
});

describe("saved choices", () => {
  it("the translation and follow mode chosen last time come back, and new choices are saved", async () => {
    bridge.answer("settings_get", { translation: "WEB", follow_mode: "smart" }).answer("scripture_lookup", { verse: null, invalid: [] });
    const page = await mount();
    expect(q<HTMLSelectElement>("[data-testid=translation]").value).toBe("WEB");
    expect(q<HTMLSelectElement>("[aria-label='Follow mode']").value).toBe("smart");
    expect(bridge.callsOf("scripture_follow_mode").map((c) => c.args)).toEqual([{ mode: "smart", autoDisplay: false }]);
    await page.search("John 3:16");
    expect(bridge.callsOf("scripture_lookup")[0].args).toEqual({ query: "John 3:16", translation: "WEB" });

    const select = q<HTMLSelectElement>("[data-testid=translation]");
    select.value = "KJV";
    select.dispatchEvent(new Event("change"));
    const follow = q<HTMLSelectElement>("[aria-label='Follow mode']");
    follow.value = "off";
    follow.dispatchEvent(new Event("change"));
    await settle();
    expect(bridge.callsOf("settings_update").map((c) => c.args)).toEqual([
      { updates: { follow_mode: null } },
      { updates: { translation: "KJV" } },
    ]);
  });

  it("Auto Display comes back with the follow mode, and its change is kept", async () => {
    bridge.answer("settings_get", { follow_mode: null, auto_display: true });
    await mount();
    const auto = q<HTMLInputElement>("[data-testid=auto-display]");
    expect(auto.checked).toBe(true);
    // The core hears it even with the follow mode off.
    expect(bridge.callsOf("scripture_follow_mode").map((c) => c.args)).toEqual([{ mode: "off", autoDisplay: true }]);
    auto.checked = false;
    auto.dispatchEvent(new Event("change"));
    await settle();
    expect(bridge.callsOf("settings_update").map((c) => c.args)).toEqual([{ updates: { auto_display: false } }]);
    expect(bridge.callsOf("scripture_follow_mode").map((c) => c.args)[1]).toEqual({ mode: "off", autoDisplay: false });
  });

  it.each([
    [{}, false],
    [{ auto_display: "yes" }, false],
    [{ auto_display: true, follow_mode: "bogus" }, true],
  ])("settings %j give Auto Display %s", async (saved, on) => {
    bridge.answer("settings_get", saved);
    await mount();
    expect(q<HTMLInputElement>("[data-testid=auto-display]").checked).toBe(on);
    expect(q<HTMLSelectElement>("[data-testid=follow-mode]").value).toBe("off");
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

  it("the second translation's layout is offered only with a second translation, and follows the core", async () => {
    bridge.answer("display_get_state", { mode: "windowed", verse: null, live: false, secondaryTranslation: "WEB", secondaryLayout: "stacked" });
    await mount();
    const layout = q<HTMLSelectElement>("[data-testid=layout]");
    expect(layout.closest("label")!.hidden).toBe(false);
    expect(layout.value).toBe("stacked");
    layout.value = "side-by-side";
    layout.dispatchEvent(new Event("change"));
    await settle();
    expect(bridge.callsOf("display_set_secondary_layout").map((c) => c.args)).toEqual([{ layout: "side-by-side" }]);
    bridge.emit("display_secondary_layout", "stacked");
    expect(layout.value).toBe("stacked");
    bridge.emit("display_secondary_translation", null);
    expect(layout.closest("label")!.hidden).toBe(true);
  });

  it.each([
    ["toggle-frame", "display_toggle_frame"],
    ["toggle-fullscreen", "display_toggle_fullscreen"],
  ])("while live, %s sends %s", async (id, cmd) => {
    await mount();
    const b = q<HTMLButtonElement>(`[data-testid=${id}]`);
    expect(b.parentElement!.hidden).toBe(true);
    bridge.emit("display_opened", null);
    expect(b.parentElement!.hidden).toBe(false);
    b.click();
    await settle();
    expect(bridge.callsOf(cmd)).toHaveLength(1);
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

  it("a translation the core refuses goes back to the old one and is not saved", async () => {
    bridge.fail("translation_change", "scripture engine lock poisoned");
    await mount();
    const select = q<HTMLSelectElement>("[data-testid=translation]");
    select.value = "WEB";
    select.dispatchEvent(new Event("change"));
    await settle();
    expect(select.value).toBe("KJV");
    expect(q("[data-testid=status]").textContent).toBe("scripture engine lock poisoned");
    expect(bridge.callsOf("settings_update")).toEqual([]);
  });

  it("shows what is on the display", async () => {
    bridge.answer("display_get_state", { mode: "windowed", verse: null, live: true });
    await mount();
    bridge.emit("scripture_display", verse({ translationLabel: "My Bible" }));
    expect(badge()).toBe("On display");
    expect(onAir()).toContain("John 3:16 My Bible");
    bridge.emit("scripture_clear", null);
    expect(badge()).toBe("Live");
    expect(onAir()).toBe("LiveNothing on the display");
  });

  it.each([
    ["overlay", "overlay_start", "http://localhost:9874/overlay"],
    ["remote", "remote_start", "http://192.168.1.5:17999/?t=0123456789abcdef0123456789abcdef"],
  ])("the %s link comes from %s with its QR code", async (id, cmd, url) => {
    bridge.answer(cmd, url);
    await mount();
    q<HTMLButtonElement>(`[data-testid=${id}]`).click();
    await settle();
    expect(q<HTMLInputElement>("[data-testid=link]").value).toBe(url);
    expect(host.querySelector("[data-testid=qr] svg path")?.getAttribute("d")).toMatch(/^M\d+ \d+h1v1h-1z/);
    // Open hands the link to the system's browser; a refusal is said.
    q<HTMLButtonElement>("[data-testid=link-open]").click();
    await settle();
    expect(bridge.callsOf("open_external").map((c) => c.args)).toEqual([{ url }]);
    bridge.fail("open_external", "could not open URL: no handler for http");
    q<HTMLButtonElement>("[data-testid=link-open]").click();
    await settle();
    expect(status()).toBe(`The ${id} link could not be opened in the browser: could not open URL: no handler for http`);
  });

  it("the overlay stops from its link, and says so only once the core says it is down", async () => {
    bridge.answer("overlay_start", "http://localhost:9874/overlay").answer("overlay_status", true);
    await mount();
    q<HTMLButtonElement>("[data-testid=overlay]").click();
    await settle();
    q<HTMLButtonElement>("[data-testid=overlay-stop]").click();
    await settle();
    expect(bridge.callsOf("overlay_stop")).toHaveLength(1);
    expect(q("[data-testid=link-problem]").textContent).toBe("The overlay is still running. Try Stop again, or close Vantora to end it.");
    bridge.answer("overlay_status", false);
    q<HTMLButtonElement>("[data-testid=overlay]").click();
    await settle();
    q<HTMLButtonElement>("[data-testid=overlay-stop]").click();
    await settle();
    expect(q("[data-testid=links]").textContent).toBe("");
    expect(q("[data-testid=status]").textContent).toBe("The overlay is stopped: video mixers that show it have nothing from Vantora now.");
  });

  it("a web remote that cannot start says why, and no link is shown", async () => {
    bridge.fail("remote_start", { kind: "msg", message: "remote bind failed: Address already in use" });
    await mount();
    q<HTMLButtonElement>("[data-testid=remote]").click();
    await settle();
    expect(host.querySelector("[data-testid=link]")).toBeNull();
    expect(host.querySelector("[data-testid=qr] svg")).toBeNull();
    expect(q("[data-testid=link-problem]").textContent).toBe("The web remote did not start: remote bind failed: Address already in use");
    q<HTMLButtonElement>("[data-testid=link-close]").click();
    expect(q("[data-testid=links]").textContent).toBe("");
  });

  it("the web remote says what the keychain will keep before its first use, and when its link is for this run only", async () => {
    const url = "http://192.168.1.5:17999/?t=0123456789abcdef0123456789abcdef";
    bridge.answer("remote_start", url).answer("keychain_status", { state: "setup", remoteLinkKept: false });
    await mount();
    q<HTMLButtonElement>("[data-testid=remote]").click();
    await settle();
    expect(q("[data-testid=remote-keychain]").textContent).toMatch(/keychain.*choose a password for a new keyring/);
    expect(bridge.calls.filter((c) => c.cmd === "remote_start")).toHaveLength(0);
    q<HTMLButtonElement>("[data-testid=remote-keychain-continue]").click();
    await settle();
    expect(q<HTMLInputElement>("[data-testid=link]").value).toBe(url);
    expect(host.querySelector(".link-help")?.textContent).toMatch(/works until Vantora closes/);
  });

  const REMOTE = "http://192.168.1.5:17999/?t=0123456789abcdef0123456789abcdef";
  const FRESH = "http://192.168.1.5:17999/?t=fedcba9876543210fedcba9876543210";
  const qrPath = () => host.querySelector("[data-testid=qr] svg path")?.getAttribute("d");
  const testidOfFocus = () => (document.activeElement as HTMLElement | null)?.dataset.testid;

  it("a new remote link is asked for first, and once confirmed the core's new link and its code replace the old", async () => {
    bridge.answer("remote_start", REMOTE).answer("remote_new_link", FRESH);
    await mount();
    q<HTMLButtonElement>("[data-testid=remote]").click();
    await settle();
    const oldCode = qrPath();
    q<HTMLButtonElement>("[data-testid=remote-new-link]").click();
    expect(q("[data-testid=remote-new-link-question]").textContent).toMatch(/stops working at once: every phone using it must scan the new code/);
    expect(testidOfFocus()).toBe("remote-new-link-cancel");
    expect(host.querySelector("[data-testid=link]")).toBeNull();
    // Keeping the link shows it again as it was, without asking the core.
    const before = bridge.calls.length;
    q<HTMLButtonElement>("[data-testid=remote-new-link-cancel]").click();
    await settle();
    expect(bridge.calls.length).toBe(before);
    expect(q<HTMLInputElement>("[data-testid=link]").value).toBe(REMOTE);
    expect(testidOfFocus()).toBe("remote-new-link");

    q<HTMLButtonElement>("[data-testid=remote-new-link]").click();
    q<HTMLButtonElement>("[data-testid=remote-new-link-confirm]").click();
    await settle();
    expect(bridge.callsOf("remote_new_link")).toHaveLength(1);
    expect(q<HTMLInputElement>("[data-testid=link]").value).toBe(FRESH);
    expect(qrPath()).toMatch(/^M\d+ \d+h1v1h-1z/);
    expect(qrPath()).not.toBe(oldCode);
    expect(q(".link-help").textContent).toMatch(/phones that used the old one must scan this code again/);
    expect(status()).toBe("The web remote has a new link. The old link no longer works.");
    expect(testidOfFocus()).toBe("remote-new-link");
  });

  it.each([
    ["the remote went off", "the web remote is off", /^The web remote is not running, so it has no link to replace\.$/, "remote-start"],
    ["the new link could not be saved", "could not save the new link: keychain locked", /could not be saved on this computer, so nothing changed: the link in use still works/, "remote-show"],
  ])("when %s, New link says so in words and offers the way on", async (_, message, said, way) => {
    bridge.answer("remote_start", REMOTE).fail("remote_new_link", { kind: "msg", message });
    await mount();
    q<HTMLButtonElement>("[data-testid=remote]").click();
    await settle();
    q<HTMLButtonElement>("[data-testid=remote-new-link]").click();
    q<HTMLButtonElement>("[data-testid=remote-new-link-confirm]").click();
    await settle();
    const problem = q("[data-testid=link-problem]").textContent!;
    expect(problem).toMatch(said);
    expect(problem).not.toContain(message);
    expect(host.querySelector("[data-testid=link]")).toBeNull();
    expect(testidOfFocus()).toBe(way);
    const starts = bridge.callsOf("remote_start").length;
    q<HTMLButtonElement>(`[data-testid=${way}]`).click();
    await settle();
    expect(bridge.callsOf("remote_start")).toHaveLength(starts + 1);
    expect(q<HTMLInputElement>("[data-testid=link]").value).toBe(REMOTE);
  });

  it("the web remote stops from its link, and says so only once the core has no link", async () => {
    bridge.answer("remote_start", REMOTE).answer("remote_url", REMOTE);
    await mount();
    q<HTMLButtonElement>("[data-testid=remote]").click();
    await settle();
    q<HTMLButtonElement>("[data-testid=remote-stop]").click();
    await settle();
    expect(bridge.callsOf("remote_stop")).toHaveLength(1);
    expect(q("[data-testid=link-problem]").textContent).toBe("The web remote is still running. Try Stop again, or close Vantora to end it.");
    expect(testidOfFocus()).toBe("remote-stop");
    bridge.answer("remote_url", null);
    q<HTMLButtonElement>("[data-testid=remote-stop]").click();
    await settle();
    expect(bridge.callsOf("remote_stop")).toHaveLength(2);
    expect(q("[data-testid=links]").textContent).toBe("");
    expect(status()).toBe("The web remote is stopped: phones can no longer control Vantora until Remote is pressed again.");
  });

  it("a link too long for a QR code is still given as text", async () => {
    const long = "http://10.0.0.1:8080/?t=" + "a".repeat(4000);
    bridge.answer("remote_start", long);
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

  it("S puts the second translation beside the verse and takes it away, and says when no other has the verse", async () => {
    const answers: (string | null)[] = ["WEB", null, null];
    bridge.answer("display_toggle_secondary", () => answers.shift() ?? null);
    await mount();
    const s = q<HTMLSelectElement>("[data-testid=secondary]");
    const press = async (key: string, target: EventTarget = document.body) => {
      target.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
      await settle();
    };
    await press("s");
    expect(s.value).toBe("WEB");
    expect(status()).toBe("The display shows WEB beside the verse (S to hide it).");
    await press("S");
    expect(s.value).toBe("");
    expect(status()).toBe("The display shows the verse alone (S for a second translation).");
    await press("s");
    expect(status()).toBe("No other translation on this computer has this verse, so the display shows it alone.");
    // Typed into the Bible field, S is a letter.
    await press("s", q<HTMLInputElement>("[data-testid=search]"));
    expect(bridge.callsOf("display_toggle_secondary").map((c) => c.args)).toEqual([{ enabled: true }, { enabled: false }, { enabled: true }]);
  });

  it("a passage shows every verse, and Follow shows it and follows the reading through it", async () => {
    const passage = verse({
      id: "lookup_range",
      reference: { book: "Romans", chapter: 8, verseStart: 28, verseEnd: 30, confidence: 1, raw: "" },
      text: "And we know",
      rangeVerses: [
        { verse: 28, text: "And we know" },
        { verse: 29, text: "For whom he did foreknow" },
        { verse: 30, text: "Moreover whom he did predestinate" },
      ],
    });
    bridge.answer("scripture_lookup", (a: Record<string, unknown> | undefined) =>
      ({ verse: a?.query === "John 3:16" ? verse() : passage, invalid: [] }));
    const page = await mount();
    await page.search("Romans 8:28-30");
    expect(q("[data-testid=lookup] .card-text").textContent).toBe("28And we know 29For whom he did foreknow 30Moreover whom he did predestinate");
    const v28 = verse({ id: "lookup_28", reference: { book: "Romans", chapter: 8, verseStart: 28, confidence: 1, raw: "" }, text: "And we know" });
    bridge.answer("scripture_lookup", (a: Record<string, unknown> | undefined) =>
      ({ verse: a?.query === "Romans 8:28" ? v28 : a?.query === "John 3:16" ? verse() : passage, invalid: [] }));
    const follow = q("[data-testid=follow-mode]") as HTMLSelectElement;
    follow.value = "smart";
    follow.dispatchEvent(new Event("change"));
    q<HTMLButtonElement>("[data-testid=lookup] [data-testid=follow]").click();
    for (let i = 0; i < 4; i++) await settle();
    // The passage goes up as its first verse, labelled as that verse.
    expect(bridge.calls.filter((c) => c.cmd.startsWith("scripture_") && !["scripture_lookup", "scripture_follow_mode"].includes(c.cmd))).toEqual([
      { cmd: "scripture_confirm", args: { verse: v28, by: "operator" } },
      { cmd: "scripture_follow_passage", args: { book: "Romans", chapter: 8, verses: [28, 29, 30] } },
    ]);
    // A single verse has nothing to follow.
    await page.search("John 3:16");
    expect(q("[data-testid=lookup] [data-testid=follow]")).toBeNull();
  });

  it("a verse of the followed passage is put up from its number, and Stop ends following", async () => {
    const v30 = verse({ id: "lookup_30", reference: { book: "Romans", chapter: 8, verseStart: 30, confidence: 1, raw: "" } });
    bridge.answer("scripture_lookup", { verse: v30, invalid: [] });
    await mount();
    bridge.emit("follow_passage", { label: "Romans 8:28-30", book: "Romans", chapter: 8, verses: [28, 29, 30], index: 0, queue: [], translation: "WEB", shownBy: null, following: true });
    (qa(".follow-verse")[2] as HTMLButtonElement).click();
    await settle();
    await settle();
    expect(bridge.callsOf("scripture_lookup")[0].args).toEqual({ query: "Romans 8:30", translation: "WEB" });
    expect(bridge.callsOf("scripture_confirm")[0].args).toEqual({ verse: v30, by: "operator" });
    q<HTMLButtonElement>("[data-testid=follow-stop]").click();
    await settle();
    expect(bridge.callsOf("scripture_stop_passage")).toHaveLength(1);
  });

  it("shows the passage followed, its current verse, and a heard reference that does not exist", async () => {
    await mount();
    bridge.emit("follow_passage", { label: "Romans 8:28-30", book: "Romans", chapter: 8, verses: [28, 29, 30], index: 1, queue: [], translation: "", shownBy: null, following: true });
    // The chip lit is the verse on the display, whatever the core's index.
    expect(q(".follow-verse.current")).toBeNull();
    bridge.emit("scripture_display", verse({ reference: { book: "Romans", chapter: 8, verseStart: 30, confidence: 1, raw: "" } }));
    expect(q(".follow-verse.current").textContent).toBe("30");
    expect(q("[data-testid=following]").textContent).toContain("FollowingRomans 8:28-30");
    bridge.emit("follow_passage", null);
    expect(q(".follow-verse")).toBeNull();
    expect(q("[data-testid=following] .badge")).toBeNull();
    bridge.emit("invalid_reference", { reference: "Jude 2:1", reason: "Jude has only one chapter." });
    expect(q("[data-testid=status]").textContent).toBe("Jude 2:1: Jude has only one chapter.");
  });
});

describe("live service", () => {
  it("the Transcript heading says whether the program listens, from the core's run state", async () => {
    await mount();
    const stt = q("[data-testid=stt-status]");
    expect(stt.textContent).toBe("Not listening");
    bridge.emit("transcription_status", "running");
    expect(q(".transcript h2").textContent).toBe("TranscriptListening");
    expect(stt.dataset.mode).toBe("enhanced");
    bridge.emit("transcription_status", "error");
    expect(stt.textContent).toBe("Not listening");
    expect(stt.dataset.mode).toBe("stopped");
  });

  it("shows how far the verse on the display has been read, and starts again with the next verse", async () => {
    bridge.answer("display_get_state", { mode: "windowed", verse: null, live: true });
    await mount();
    bridge.emit("scripture_display", verse());
    const read = host.querySelector("[data-testid=read-along]") as HTMLElement;
    expect(read.hidden).toBe(true);
    bridge.emit("read_along_progress", 0.42);
    expect(q("[data-testid=on-air]").textContent).toContain("42% read");
    expect(read.querySelector("[role=progressbar]")!.getAttribute("aria-valuenow")).toBe("42");
    for (const bad of [Number.NaN, "0.9", null]) bridge.emit("read_along_progress", bad);
    expect(read.textContent).toBe("42% read");
    bridge.emit("read_along_progress", 1.5);
    expect(read.textContent).toBe("100% read");
    bridge.emit("scripture_display", verse());
    expect(read.textContent).toBe("100% read");
    bridge.emit("scripture_display", verse({ id: "det_2_1" }));
    expect(read.hidden).toBe(true);
    bridge.emit("read_along_progress", 0.5);
    bridge.emit("display_closed", null);
    bridge.emit("scripture_clear", null);
    expect(read.hidden).toBe(true);
    expect(onAir()).toBe("Not liveNothing on the display");
  });

  it("follows a translation the preacher named, without asking the core to change it again", async () => {
    bridge.answer("scripture_lookup", { verse: null, invalid: [] }).answer("bible_search_text", []);
    const page = await mount();
    bridge.emit("translation_auto_detected", { to: "WEB", show: null });
    await settle();
    expect(q<HTMLSelectElement>("[data-testid=translation]").value).toBe("WEB");
    expect(status()).toBe("Translation switched to WEB — World English Bible: the preacher named it.");
    await page.search("so loved");
    expect(bridge.callsOf("bible_search_text")[0].args).toEqual({ query: "so loved", translation: "WEB" });
    expect(bridge.callsOf("translation_change")).toEqual([]);
    for (const bad of [null, { to: 5 }, { to: "" }, "WEB"]) bridge.emit("translation_auto_detected", bad);
    await settle();
    expect(q<HTMLSelectElement>("[data-testid=translation]").value).toBe("WEB");
  });

  it.each([
    ["the operator picks WEB", "change", "WEB", "operator"],
    ["the preacher names WEB", { to: "WEB", show: null }, "WEB", "auto"],
    ["a switch taken back to KJV that names WEB for the display", { to: "KJV", show: "WEB" }, "WEB", "auto"],
  ])("%s: the verse on the display is swapped in place", async (_name, how, code, by) => {
    const swapped = verse({ id: "lookup_web", translation: code as string, text: "For God so loved the world, that he gave his one and only Son" });
    bridge.answer("scripture_lookup", (a: Record<string, unknown> | undefined) =>
      a?.query === "John 3:16" && a?.translation === code ? { verse: swapped, invalid: [] } : { verse: null, invalid: [] });
    await mount();
    bridge.emit("scripture_display", verse({ translation: "KJV" }));
    if (how === "change") {
      const select = q<HTMLSelectElement>("[data-testid=translation]");
      select.value = "WEB";
      select.dispatchEvent(new Event("change"));
    } else {
      bridge.emit("translation_auto_detected", how);
    }
    await settle();
    await settle();
    expect(bridge.callsOf("scripture_confirm").map((c) => c.args)).toEqual([{ verse: swapped, by, inPlace: true }]);
  });

  it("nothing on the display, or already in that translation: nothing is swapped", async () => {
    bridge.answer("scripture_lookup", { verse: verse(), invalid: [] });
    await mount();
    bridge.emit("translation_auto_detected", { to: "WEB", show: null });
    await settle();
    bridge.emit("scripture_display", verse({ translation: "WEB" }));
    bridge.emit("translation_auto_detected", { to: "WEB", show: null });
    await settle();
    expect(bridge.callsOf("scripture_lookup")).toEqual([]);
    expect(bridge.callsOf("scripture_confirm")).toEqual([]);
  });

  it("a named translation missing from the list reads the list again", async () => {
    await mount();
    bridge.answer("bible_get_translations", [
      { code: "KJV", fullName: "King James Version" },
      { code: "IMP_NIV", fullName: "My Imported Bible", abbreviation: "NIV", isImported: true },
    ]);
    bridge.emit("translation_auto_detected", { to: "IMP_NIV", show: null });
    await settle();
    expect(bridge.callsOf("bible_get_translations")).toHaveLength(2);
    expect(q<HTMLSelectElement>("[data-testid=translation]").value).toBe("IMP_NIV");
    expect(status()).toBe("Translation switched to NIV — My Imported Bible: the preacher named it.");
  });

  it.each([
    [false, "Projector: its display was disconnected; closing it rather than showing it on this screen."],
    [true, "Projector: could not go back onto its display; closing it rather than showing it on this screen."],
  ])("warns when the display's monitor is lost (stuck %s) until dismissed", async (stuck, text) => {
    bridge.answer("display_get_state", { mode: "fullscreen", verse: verse(), live: true });
    await mount();
    expect(q("[data-testid=go-live]").textContent).toBe("End Live");
    bridge.emit("output_monitor_lost", { what: "Projector", stuck });
    bridge.emit("output_monitor_lost", { what: "Projector", stuck });
    const alerts = qa("[data-testid=monitor-lost]");
    expect(alerts).toHaveLength(1);
    expect(alerts[0].getAttribute("role")).toBe("alert");
    expect(alerts[0].textContent).toContain(text);
    expect(onAir()).toBe("LiveNothing on the display");
    // The button follows the window, which the core closes.
    bridge.emit("display_closed", null);
    expect(q("[data-testid=go-live]").textContent).toBe("Go Live");
    q<HTMLButtonElement>("[data-testid=monitor-lost-dismiss]").click();
    expect(qa("[data-testid=monitor-lost]")).toHaveLength(0);
  });

  it("ignores a monitor-lost report it cannot read", async () => {
    await mount();
    for (const bad of [null, "Projector", { stuck: true }, { what: "" }]) bridge.emit("output_monitor_lost", bad);
    expect(qa("[data-testid=monitor-lost]")).toHaveLength(0);
  });

  it("ending live takes the verse off the on-display line", async () => {
    bridge.answer("display_get_state", { mode: "windowed", verse: verse(), live: true });
    await mount();
    expect(onAir()).toContain("John 3:16");
    q<HTMLButtonElement>("[data-testid=go-live]").click();
    await settle();
    expect(bridge.callsOf("display_go_live")[0].args).toEqual({ live: false });
    expect(onAir()).toBe("Not liveNothing on the display");
  });
});

describe("web remote", () => {
  const states = () => bridge.callsOf("remote_state_update").map((c) => JSON.parse(String(c.args?.stateJson)));
  const idle = (live: boolean) => ({ display: { live, black: false, showing: null }, scripture: { passage: null, canStep: false }, notice: null });

  it("hands the remote the display's state at start and at each change, never the same twice", async () => {
    await mount();
    expect(states()).toEqual([idle(false)]);
    q<HTMLButtonElement>("[data-testid=go-live]").click();
    await settle();
    bridge.emit("display_opened", null);
    bridge.emit("display_closed", null);
    bridge.emit("display_closed", null);
    await settle();
    expect(states()).toEqual([idle(false), idle(true), idle(false)]);
  });

  it("starts with the live display as the core reports it", async () => {
    bridge.answer("display_get_state", { mode: "windowed", verse: null, live: true });
    await mount();
    expect(states()).toEqual([idle(true)]);
  });

  it("carries out the phone's display commands as the buttons do", async () => {
    await mount();
    bridge.emit("remote_command", { action: "display-live", on: true });
    await settle();
    expect(q("[data-testid=go-live]").textContent).toBe("End Live");
    expect(status()).toBe("The web remote put the display live.");
    bridge.emit("remote_command", { action: "display-live", on: false });
    await settle();
    expect(status()).toBe("The web remote ended live.");
    bridge.emit("remote_command", { action: "display-clear" });
    await settle();
    expect(status()).toBe("The web remote cleared the display.");
    expect(bridge.callsOf("display_go_live").map((c) => c.args)).toEqual([{ live: true }, { live: false }]);
    expect(bridge.callsOf("scripture_clear")).toHaveLength(1);
    expect(q("[data-testid=go-live]").textContent).toBe("Go Live");
  });

  it("a phone's command the core refuses shows the core's reason", async () => {
    bridge.fail("display_go_live", "display lock poisoned");
    await mount();
    bridge.emit("remote_command", { action: "display-live", on: true });
    await settle();
    expect(status()).toBe("display lock poisoned");
    expect(q("[data-testid=go-live]").textContent).toBe("Go Live");
  });

  it("leaves alone what this program does not have and what is no command", async () => {
    await mount();
    const before = bridge.calls.length;
    bridge.emit("remote_command", { action: "song-step", delta: 1 });
    expect(status()).toBe("The web remote asked for “song-step”, which this program does not have.");
    for (const bad of [null, "display-clear", [], { action: 3 }, { action: "display-live" }, { action: "display-live", on: "yes" }]) {
      bridge.emit("remote_command", bad);
    }
    await settle();
    // The phone is told in words; nothing else is asked of the core.
    expect(bridge.calls.slice(before).map((c) => c.cmd)).toEqual(["remote_state_update"]);
    expect(states()[states().length - 1].notice).toEqual({ n: 1, text: "Vantora cannot do “song-step”." });
  });
});

describe("diagnostics", () => {
  const line = (ts: number, msg: string, level = "info", tag = "app") => ({ ts, tag, msg, level });
  const messages = () => qa(".diag-line").map((r) => r.querySelector(".diag-msg")!.textContent);
  const toggle = async () => {
    q<HTMLButtonElement>("[data-testid=diagnostics]").click();
    await settle();
  };
  // Support's code, as support reads it out.
  const unlocked = async () => {
    await toggle();
    q<HTMLInputElement>("[data-testid=diag-code]").value = "ab12-cd34";
    q("[data-testid=diag-lock]").dispatchEvent(new Event("submit", { cancelable: true }));
    await settle();
    await settle();
  };
  beforeEach(() => {
    bridge.answer("diag_support_id", "9F2C-41AB").answer("diag_verify_support_code", (a: Record<string, unknown> | undefined) => a?.code === "ab12-cd34");
  });

  it("stays shut until support's code for this computer is typed, naming the computer by its support id", async () => {
    bridge.answer("diag_get_logs", [line(1000, "Vantora started")]);
    await mount();
    await toggle();
    expect(q("[data-testid=diag-panel]").hidden).toBe(false);
    expect(q("[data-testid=diag-lock]").textContent).toContain("support id, 9F2C-41AB, and type the code");
    expect(q(".diag-scroll").hidden).toBe(true);
    expect(q<HTMLButtonElement>("[data-testid=diag-copy]").hidden).toBe(true);
    expect(document.activeElement).toBe(q("[data-testid=diag-code]"));
    const submit = async (code: string) => {
      q<HTMLInputElement>("[data-testid=diag-code]").value = code;
      q("[data-testid=diag-lock]").dispatchEvent(new Event("submit", { cancelable: true }));
      await settle();
      await settle();
    };
    await submit("  ");
    expect(q("[data-testid=diag-lock-note]").textContent).toBe("Type the support code first.");
    await submit("0000-0000");
    expect(bridge.callsOf("diag_verify_support_code")[0].args).toEqual({ code: "0000-0000" });
    expect(q("[data-testid=diag-lock-note]").textContent).toBe("That code is not this computer's code for today. Check the support id and the code with support.");
    expect(bridge.callsOf("diag_get_logs")).toHaveLength(0);
    bridge.fail("diag_verify_support_code", "the command was refused");
    await submit("1111-1111");
    expect(q("[data-testid=diag-lock-note]").textContent).toBe("The code could not be checked: the command was refused");
    bridge.answer("diag_verify_support_code", (a: Record<string, unknown> | undefined) => a?.code === "ab12-cd34");
    await submit(" ab12-cd34 ");
    expect(bridge.callsOf("diag_verify_support_code")[2].args).toEqual({ code: "ab12-cd34" });
    expect(q("[data-testid=diag-lock]").hidden).toBe(true);
    expect(messages()).toEqual(["Vantora started"]);
    expect(status()).toBe("The support log is open for support until Vantora is closed.");
    // Closed and opened again, it stays open; the id is asked once.
    await toggle();
    await toggle();
    expect(q("[data-testid=diag-lock]").hidden).toBe(true);
    expect(bridge.callsOf("diag_support_id")).toHaveLength(1);
  });

  afterEach(() => {
    Object.defineProperty(navigator, "clipboard", { value: undefined, configurable: true });
  });

  it("opens with the recent lines and goes on with the live ones, coloured by level, as text", async () => {
    bridge.answer("diag_get_logs", [line(1000, "Vantora started"), line(2000, "not on its display", "warn", "display")]);
    await mount();
    const panel = q("[data-testid=diag-panel]");
    expect(panel.hidden).toBe(true);
    await unlocked();
    expect(panel.hidden).toBe(false);
    expect(q("[data-testid=diag-id]").textContent).toBe("Support id 9F2C-41AB");
    expect(q("[data-testid=diagnostics]").getAttribute("aria-expanded")).toBe("true");
    bridge.emit("diag_log", line(3000, "<b>bad</b> & worse", "error", "scripture"));
    expect(messages()).toEqual(["Vantora started", "not on its display", "<b>bad</b> & worse"]);
    const [first, warn, error] = qa(".diag-line");
    expect(first.querySelector(".diag-time")!.textContent).toBe(clockTime(1000));
    expect([warn.className, error.className]).toEqual(["diag-line warn", "diag-line error"]);
    expect(error.querySelector(".diag-tag")!.textContent).toBe("scripture");
    expect(error.querySelector(".diag-level")!.textContent).toBe("error");
    expect(host.querySelector(".diag-lines b")).toBeNull();
    await toggle();
    expect(panel.hidden).toBe(true);
    await toggle();
    expect(bridge.callsOf("diag_get_logs")).toHaveLength(1);
    q<HTMLButtonElement>("[data-testid=diag-copy]").dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    expect(panel.hidden).toBe(true);
    expect(document.activeElement).toBe(q("[data-testid=diagnostics]"));
  });

  it("loses and doubles no line between the recent lines and the live ones", async () => {
    const ring = deferred<unknown>();
    bridge.answer("diag_get_logs", () => ring.promise);
    await mount();
    bridge.emit("diag_log", line(1000, "before opening"));
    await unlocked();
    bridge.emit("diag_log", line(2000, "while reading, in the ring"));
    bridge.emit("diag_log", line(4000, "while reading, after the ring"));
    ring.resolve([line(500, "at start-up"), line(1000, "before opening"), line(2000, "while reading, in the ring"), line(3000, "late event")]);
    await settle();
    bridge.emit("diag_log", line(3000, "late event"));
    bridge.emit("diag_log", line(5000, "after"));
    bridge.emit("diag_log", line(5000, "after"));
    expect(messages()).toEqual([
      "at start-up",
      "before opening",
      "while reading, in the ring",
      "late event",
      "while reading, after the ring",
      "after",
      "after",
    ]);
  });

  it("keeps the newest 300 lines and skips what is no line", async () => {
    bridge.answer("diag_get_logs", [...Array.from({ length: 300 }, (_, i) => line(i, `line ${i}`)), { ts: "x" }, null]);
    await mount();
    await unlocked();
    for (const bad of [null, { ts: 1, tag: "a", msg: 2, level: "info" }, { ts: Number.NaN, tag: "a", msg: "m", level: "info" }]) {
      bridge.emit("diag_log", bad);
    }
    for (let i = 300; i < 305; i++) bridge.emit("diag_log", line(i, `line ${i}`));
    const shown = messages();
    expect(shown).toHaveLength(300);
    expect([shown[0], shown[299]]).toEqual(["line 5", "line 304"]);
    expect(q(".diag-count").textContent).toBe("300 lines");
  });

  it("says when the recent lines cannot be read and asks again at the next opening", async () => {
    bridge.fail("diag_get_logs", "diagnostic ring lock poisoned");
    await mount();
    await unlocked();
    expect(q(".diag-note").textContent).toBe("The recent lines could not be read: diagnostic ring lock poisoned");
    bridge.answer("diag_get_logs", [line(1, "back")]);
    await toggle();
    await toggle();
    expect(bridge.callsOf("diag_get_logs")).toHaveLength(2);
    expect(messages()).toEqual(["back"]);
    expect(q(".diag-note").textContent).toBe("");
  });

  it("copies the lines for support, or selects them where the clipboard is closed", async () => {
    const lines = [line(new Date(2026, 11, 16, 18, 0, 0, 5).getTime(), "started"), line(new Date(2026, 11, 16, 18, 0, 1, 250).getTime(), "not on its display", "warn", "display")];
    bridge.answer("diag_get_logs", lines);
    await mount();
    await unlocked();
    expect(diagLineText(lines[1])).toBe("2026-12-16 18:00:01.250 WARN [display] not on its display");
    const writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    q<HTMLButtonElement>("[data-testid=diag-copy]").click();
    await settle();
    expect(writeText).toHaveBeenCalledWith(["Vantora support id 9F2C-41AB", ...lines.map(diagLineText)].join("\n"));
    expect(status()).toBe("Copied 2 diagnostic lines to the clipboard.");
    writeText.mockRejectedValue(new Error("not allowed"));
    q<HTMLButtonElement>("[data-testid=diag-copy]").click();
    await settle();
    expect(document.getSelection()!.toString()).toContain("not on its display");
    expect(status()).toBe("The diagnostic lines are selected: press Ctrl+C to copy them.");
  });
});

describe("imported Bibles", () => {
  it("the translation lists follow an import", async () => {
    await mount();
    const options = () => Array.from(q<HTMLSelectElement>("[data-testid=translation]").options).map((o) => o.value);
    expect(options()).toEqual(["KJV", "WEB"]);
    bridge.answer("bible_get_translations", [
      { code: "KJV", fullName: "King James Version" },
      { code: "WEB", fullName: "World English Bible" },
      { code: "IMP_MB", fullName: "My Bible", abbreviation: "MB", isImported: true },
    ]);
    bridge.emit("bible_cache_updated", { imported: true });
    await settle();
    expect(options()).toEqual(["KJV", "WEB", "IMP_MB"]);
  });
});

describe("songs, library and Bible import", () => {
  it("open over the page; the Library button goes back to its tab used last; Esc brings the service back and its keys rest meanwhile", async () => {
    bridge.answer("songs_list", []).answer("library_list", []).answer("bible_import_list", []).answer("notes_list", []).answer("presentations_list", []);
    await mount();
    const shown = () => ["songs", "library", "notes", "presentations", "bible-import"].filter((id) => !q(`[data-testid=${id}]`).hidden);
    const press = async (key: string) => {
      document.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }));
      await settle();
    };
    q<HTMLButtonElement>("[data-testid=open-library]").click();
    await settle();
    expect(shown()).toEqual(["songs"]);
    expect(bridge.callsOf("songs_list")).toHaveLength(1);
    q<HTMLButtonElement>("[data-testid=songs] [data-testid=library-tab-media]").click();
    await settle();
    expect(shown()).toEqual(["library"]);
    expect(bridge.callsOf("library_list")).toHaveLength(1);
    // B would blacken the display; over a page it is only a letter.
    await press("b");
    expect(bridge.callsOf("display_black")).toHaveLength(0);
    await press("Escape");
    expect(shown()).toEqual([]);
    q<HTMLButtonElement>("[data-testid=open-library]").click();
    await settle();
    expect(shown()).toEqual(["library"]);
    q<HTMLButtonElement>("[data-testid=library] [data-testid=library-tab-presentations]").click();
    await settle();
    expect(shown()).toEqual(["presentations"]);
    expect(bridge.callsOf("presentations_list")).toHaveLength(1);
    q<HTMLButtonElement>("[data-testid=presentations] [data-testid=library-tab-notes]").click();
    await settle();
    expect(shown()).toEqual(["notes"]);
    expect(bridge.callsOf("notes_list")).toHaveLength(1);
    await press("Escape");
    expect(shown()).toEqual([]);
    q<HTMLButtonElement>("[data-testid=open-bible-import]").click();
    await settle();
    expect(shown()).toEqual(["bible-import"]);
    expect(bridge.callsOf("bible_import_list")).toHaveLength(1);
    await press("Escape");
    expect(shown()).toEqual([]);
  });
});

describe("a song on the display", () => {
  it("the live bar names the song's part, and Clear takes the song off as well", async () => {
    bridge.answer("display_get_state", { mode: "windowed", verse: null, live: true, lyric: { songId: 3, source: "user", title: "Blessed Assurance", section: "Verse 1", lines: ["Blessed assurance"] } });
    await mount();
    expect(onAir()).toBe("On displayBlessed Assurance — Verse 1");
    bridge.emit("lyrics_display", { songId: 3, source: "user", title: "Blessed Assurance", section: "Chorus", lines: ["This is my story"] });
    expect(onAir()).toBe("On displayBlessed Assurance — Chorus");
    bridge.answer("lyrics_clear", () => (bridge.emit("lyrics_display", null), null));
    q<HTMLButtonElement>("[data-testid=clear]").click();
    await settle();
    expect(bridge.callsOf("lyrics_clear")[0].args).toEqual({ restore: false });
    expect(bridge.callsOf("scripture_clear")).toHaveLength(1);
    expect(onAir()).toBe("LiveNothing on the display");
    // A verse put up replaces the song.
    bridge.emit("lyrics_display", { songId: 3, source: "user", title: "Blessed Assurance", section: null, lines: ["x"] });
    bridge.emit("scripture_display", verse());
    expect(onAir()).toBe("On displayJohn 3:16 KJV");
  });
});

describe("notes and slides on the display", () => {
  it("the live bar names the note and its page, and Clear takes it off as well", async () => {
    const page = { text: "• not of works", title: "Saved by Grace", blocks: [], noteId: "note-1", pageIndex: 1, pageTotal: 3, sizeScale: null };
    bridge.answer("display_get_state", { mode: "windowed", verse: null, lyric: null, live: true, note: page });
    await mount();
    expect(onAir()).toBe("On displaySaved by Grace — page 2 of 3");
    // A slide has no title: its first words name it.
    bridge.emit("scripture_display", null);
    bridge.emit("note_display", { ...page, title: null, text: "• He is risen\nIndeed", pageIndex: 0, pageTotal: 1 });
    expect(onAir()).toBe("On displayHe is risen");
    bridge.answer("note_clear", () => (bridge.emit("note_display", null), null));
    q<HTMLButtonElement>("[data-testid=clear]").click();
    await settle();
    expect(bridge.callsOf("note_clear")[0].args).toEqual({ restore: false });
    expect(bridge.callsOf("lyrics_clear")).toHaveLength(0);
    expect(onAir()).toBe("LiveNothing on the display");
    bridge.emit("note_display", page);
    bridge.emit("scripture_display", verse());
    expect(onAir()).toBe("On displayJohn 3:16 KJV");
  });
});

describe("access keys", () => {
  it("Alt+D belongs to the newest detection's Show, Alt+L to listening and Alt+H to History, whose search then has the keyboard", async () => {
    bridge.answer("transcription_get_sessions", []);
    const page = await mount();
    bridge.emit("scripture_detected", verse());
    bridge.emit("scripture_detected", verse({ id: "det_2_1", reference: { book: "Romans", chapter: 8, verseStart: 28, confidence: 1, raw: "" } }));
    const shows = qa("[data-testid=confirm]") as HTMLButtonElement[];
    expect(shows.map((b) => b.accessKey)).toEqual(["d", ""]);
    expect(shows[0].closest(".verse-card")!.querySelector(".card-ref")!.textContent).toBe("Romans 8:28");
    expect(q<HTMLButtonElement>("[data-testid=listen]").accessKey).toBe("l");
    const history = q<HTMLButtonElement>("[data-testid=open-history]");
    expect(history.accessKey).toBe("h");
    history.click();
    await settle();
    expect(page.history.isOpen()).toBe(true);
    expect(document.activeElement).toBe(q("[data-testid=history-search]"));
  });
});

describe("stepping what a pane put on the display", () => {
  const GRACE = { id: 7, source: "user", title: "Amazing Grace", author: null, lyrics: "Verse 1\nAmazing grace\n\nVerse 2\nTwas grace\n\nChorus\nMy chains are gone", ccli: null, copyright: null, isPublicDomain: false };
  const DECK = { slides: [{ text: "He is risen" }, { text: "Indeed" }] };
  // The core echoes each frame it is given as its event.
  const echo = (event: string) => (a: Record<string, unknown> | undefined) => (bridge.emit(event, a!.frame), null);
  const press = async (key: string) => {
    document.body.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }));
    await settle();
  };
  const lit = () => qa("[data-testid=shown-item]").map((b) => `${b.textContent}${b.classList.contains("current") ? "*" : ""}`);

  it("→ and ← step a song's parts, lit in the live bar and in the song's list, and stop at its ends", async () => {
    bridge.answer("songs_list", [GRACE]).answer("lyrics_display", echo("lyrics_display"));
    const page = await mount();
    await page.openLibrary("songs");
    q<HTMLButtonElement>("[data-testid=song-item]").click();
    await settle();
    (qa("[data-testid=song-section]")[0] as HTMLButtonElement).click();
    await settle();
    await press("Escape");
    expect(lit()).toEqual(["Verse 1*", "Verse 2", "Chorus"]);
    expect(q("[data-testid=next-verse]").textContent).toBe("Next part ›");
    await press("ArrowRight");
    await press("ArrowRight");
    const sent = bridge.callsOf("lyrics_display").map((c) => (c.args!.frame as { section: string }).section);
    expect(sent).toEqual(["Verse 1", "Verse 2", "Chorus"]);
    expect(lit()).toEqual(["Verse 1", "Verse 2", "Chorus*"]);
    expect(status()).toBe("Chorus of “Amazing Grace” is on the display.");
    expect(qa("[data-testid=song-section]").map((b) => b.classList.contains("on"))).toEqual([false, false, true]);
    await press("ArrowRight");
    expect(bridge.callsOf("lyrics_display")).toHaveLength(3);
    expect(status()).toBe("Chorus is the last part of “Amazing Grace”.");
    await press("ArrowLeft");
    expect(lit()).toEqual(["Verse 1", "Verse 2*", "Chorus"]);
    // A verse put up in its place: the keys step verses again.
    bridge.emit("scripture_display", verse());
    expect(qa("[data-testid=shown-item]")).toEqual([]);
    expect(q("[data-testid=next-verse]").textContent).toBe("Next verse ›");
  });

  it("a deck's slides step the same way, and a song put up from elsewhere is not stepped as the deck", async () => {
    bridge
      .answer("presentations_list", [{ id: "p1", name: "Easter", createdAt: "", updatedAt: "", slideCount: 2, thumb: null }])
      .answer("presentation_get", { id: "p1", name: "Easter", createdAt: "", updatedAt: "", slideCount: 2, thumb: null, deck: DECK })
      .answer("note_display", echo("note_display"));
    const page = await mount();
    await page.openLibrary("presentations");
    q<HTMLButtonElement>("[data-testid=presentation-item]").click();
    await settle();
    (qa("[data-testid=slide-page]")[0] as HTMLButtonElement).click();
    await settle();
    await press("Escape");
    await press("PageDown");
    expect(bridge.callsOf("note_display").map((c) => (c.args!.frame as { pageIndex: number }).pageIndex)).toEqual([0, 1]);
    expect(lit()).toEqual(["He is risen", "Indeed*"]);
    expect(qa("[data-testid=slide-page]").map((b) => b.classList.contains("on"))).toEqual([false, true]);
    bridge.emit("lyrics_display", { songId: 3, source: "user", title: "Blessed Assurance", section: "Verse 1", lines: ["Blessed assurance"] });
    bridge.emit("note_display", null);
    await press("ArrowRight");
    expect(bridge.callsOf("note_display")).toHaveLength(2);
    expect(status()).toBe("“Blessed Assurance” was not put up from the Library here: choose its part there, then → and ← step through it.");
  });
});

describe("a whole chapter", () => {
  it("Psalm 23 is offered as the chapter, put up from verse 1 and stepped through to its end", async () => {
    const first = verse({ id: "l1", reference: { book: "Psalms", chapter: 23, verseStart: 1, confidence: 1, raw: "psalm 23" }, text: "The LORD is my shepherd" });
    const rangeVerses = [1, 2, 3].map((n) => ({ verse: n, text: `verse ${n}` }));
    const chapter = verse({ id: "l2", reference: { book: "Psalms", chapter: 23, verseStart: 1, verseEnd: 3, confidence: 1, raw: "" }, rangeVerses });
    const one = (n: number) => verse({ id: `v${n}`, reference: { book: "Psalms", chapter: 23, verseStart: n, confidence: 1, raw: "" }, text: `verse ${n}` });
    bridge
      .answer("bible_get_verses", [1, 2, 3])
      .answer("scripture_lookup", (a: Record<string, unknown> | undefined) => {
        const query = String(a!.query);
        if (query === "Psalm 23") return { verse: first, invalid: [] };
        if (query === "Psalms 23:1-3") return { verse: chapter, invalid: [] };
        return { verse: one(Number(query.split(":")[1])), invalid: [] };
      })
      .answer("scripture_confirm", (a: Record<string, unknown> | undefined) => (bridge.emit("scripture_display", a!.verse), null));
    const page = await mount();
    await page.search("Psalm 23");
    expect(bridge.callsOf("bible_get_verses")[0].args).toEqual({ bookName: "Psalms", chapter: 23, translation: "KJV" });
    expect(qa("[data-testid=lookup]")).toHaveLength(1);
    expect(q(".card-ref").textContent).toBe("Psalms 23");
    expect(q("[data-testid=whole-chapter]").textContent).toBe("Whole chapter");
    q<HTMLButtonElement>("[data-testid=lookup-confirm]").click();
    await settle();
    const confirmed = () => bridge.callsOf("scripture_confirm").map((c) => (c.args!.verse as { id: string }).id);
    expect(confirmed()).toEqual(["v1"]);
    expect(q(".passage-label").textContent).toBe("Psalms 23");
    for (let i = 0; i < 3; i++) {
      document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight", bubbles: true }));
      await settle();
    }
    expect(confirmed()).toEqual(["v1", "v2", "v3"]);
    expect(status()).toBe("Psalms 23:3 is the last verse of Psalms 23.");
  });

  it("a chapter whose verses cannot be read falls back to its first verse's card", async () => {
    bridge.answer("scripture_lookup", { verse: verse({ reference: { book: "Psalms", chapter: 23, verseStart: 1, confidence: 1, raw: "" } }), invalid: [] }).fail("bible_get_verses", "bible db lock poisoned");
    const page = await mount();
    await page.search("Psalm 23");
    expect(q(".card-ref").textContent).toBe("Psalms 23:1");
    expect(q("[data-testid=whole-chapter]")).toBeNull();
  });
});

describe("browsing the Bible", () => {
  const oneOf = (q: string) => {
    const [book, cv] = [q.slice(0, q.lastIndexOf(" ")), q.slice(q.lastIndexOf(" ") + 1)];
    const [chapter, verses] = cv.split(":");
    const [from, to] = verses.split("-").map(Number);
    const reference = { book, chapter: Number(chapter), verseStart: from, verseEnd: to, confidence: 1, raw: "" };
    const rangeVerses = to ? Array.from({ length: to - from + 1 }, (_, i) => ({ verse: from + i, text: `v${from + i}` })) : undefined;
    return { verse: verse({ id: `v-${q}`, reference, text: `v${from}`, rangeVerses }), invalid: [] };
  };
  beforeEach(() => {
    bridge
      .answer("bible_get_books", ["Genesis", "Ruth"])
      .answer("bible_get_chapters", (a: Record<string, unknown> | undefined) => (a!.bookName === "Ruth" ? [1, 2, 3, 4] : [1, 2]))
      .answer("bible_load_chapter", (a: Record<string, unknown> | undefined) => ({
        verses: [1, 2, 3].map((n) => ({ chapter: a!.chapter, verse: n, text: `${a!.bookName} ${a!.chapter}:${n} <b>text</b>` })),
        fromCache: true,
        fetchFailed: false,
      }))
      .answer("scripture_lookup", (a: Record<string, unknown> | undefined) => oneOf(String(a!.query)))
      .answer("scripture_confirm", (a: Record<string, unknown> | undefined) => (bridge.emit("scripture_display", a!.verse), null));
  });
  const confirmed = () => bridge.callsOf("scripture_confirm").map((c) => referenceOf(c.args!.verse));
  const last = (cmd: string) => bridge.callsOf(cmd)[bridge.callsOf(cmd).length - 1];
  const referenceOf = (v: unknown) => {
    const r = (v as { reference: { book: string; chapter: number; verseStart: number } }).reference;
    return `${r.book} ${r.chapter}:${r.verseStart}`;
  };
  const key = async (target: Element, k: string) => {
    target.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true }));
    await settle();
  };

  it("a book and chapter chosen list the chapter's verses as text; Enter on one puts it up and the keys step the chapter", async () => {
    await mount();
    q<HTMLButtonElement>("[data-testid=open-browse]").click();
    await settle();
    expect(document.activeElement).toBe(q("[data-testid=browse-book]"));
    expect(bridge.callsOf("bible_get_books")[0].args).toEqual({ translation: "KJV" });
    const book = q<HTMLSelectElement>("[data-testid=browse-book]");
    book.value = "Ruth";
    book.dispatchEvent(new Event("change"));
    await settle();
    expect(last("bible_get_chapters").args).toEqual({ bookName: "Ruth", translation: "KJV" });
    const chapter = q<HTMLSelectElement>("[data-testid=browse-chapter]");
    expect(Array.from(chapter.options, (o) => o.value)).toEqual(["1", "2", "3", "4"]);
    chapter.value = "2";
    chapter.dispatchEvent(new Event("change"));
    await settle();
    expect(last("bible_load_chapter").args).toEqual({ bookName: "Ruth", chapter: 2, translation: "KJV" });
    const rows = qa("[data-testid=browse-verse]");
    expect(rows.map((r) => r.textContent)).toEqual(["1 Ruth 2:1 <b>text</b>", "2 Ruth 2:2 <b>text</b>", "3 Ruth 2:3 <b>text</b>"]);
    expect(host.querySelector("[data-testid=browse-verses] b")).toBeNull();
    await key(chapter, "Enter");
    expect(document.activeElement).toBe(rows[0]);
    await key(rows[0], "ArrowDown");
    await key(rows[1], "Enter");
    expect(confirmed()).toEqual(["Ruth 2:2"]);
    expect(q(".passage-label").textContent).toBe("Ruth 2");
    await key(rows[1], "ArrowRight");
    await key(rows[1], "ArrowRight");
    expect(confirmed()).toEqual(["Ruth 2:2", "Ruth 2:3"]);
    expect(status()).toBe("Ruth 2:3 is the last verse of Ruth 2.");
    await key(rows[1], "Escape");
    expect(q("[data-testid=bible-browse]").hidden).toBe(true);
    expect(document.activeElement).toBe(q("[data-testid=search]"));
  });

  it("→ pressed faster than the display answers steps once per press, in order", async () => {
    // The display's answer comes a moment after the confirm returns.
    bridge.answer("scripture_confirm", (a: Record<string, unknown> | undefined) => {
      setTimeout(() => bridge.emit("scripture_display", a!.verse), 5);
      return null;
    });
    await mount();
    q<HTMLButtonElement>("[data-testid=open-browse]").click();
    await settle();
    const book = q<HTMLSelectElement>("[data-testid=browse-book]");
    book.value = "Ruth";
    book.dispatchEvent(new Event("change"));
    await settle();
    const chapter = q<HTMLSelectElement>("[data-testid=browse-chapter]");
    chapter.value = "2";
    chapter.dispatchEvent(new Event("change"));
    await settle();
    await key(chapter, "Enter");
    const rows = qa("[data-testid=browse-verse]");
    await key(rows[0], "Enter");
    await new Promise((r) => setTimeout(r, 20));
    for (let i = 0; i < 3; ++i) rows[0].dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight", bubbles: true, cancelable: true }));
    await new Promise((r) => setTimeout(r, 50));
    await settle();
    expect(confirmed()).toEqual(["Ruth 2:1", "Ruth 2:2", "Ruth 2:3"]);
    expect(status()).toBe("Ruth 2:3 is the last verse of Ruth 2.");
  });

  it("Show the chapter puts it up from verse 1 as one passage; another translation reads the chapter again", async () => {
    await mount();
    q<HTMLButtonElement>("[data-testid=open-browse]").click();
    await settle();
    q<HTMLButtonElement>("[data-testid=browse-show-chapter]").click();
    await settle();
    expect(bridge.callsOf("scripture_lookup")[0].args).toEqual({ query: "Genesis 1:1-3", translation: "KJV" });
    expect(confirmed()).toEqual(["Genesis 1:1"]);
    expect(q(".passage-label").textContent).toBe("Genesis 1");
    const select = q<HTMLSelectElement>("[data-testid=translation]");
    select.value = "WEB";
    select.dispatchEvent(new Event("change"));
    await settle();
    expect(last("bible_get_books").args).toEqual({ translation: "WEB" });
    expect(last("bible_load_chapter").args).toEqual({ bookName: "Genesis", chapter: 1, translation: "WEB" });
  });
});

describe("related verses", () => {
  const LOVE = { id: "rel-1", reference: { book: "1 John", chapter: 4, verseStart: 8, confidence: 0.7, raw: "" }, text: "He that loveth not knoweth not God; for <i>God</i> is love.", translation: "KJV", matchedPhrase: "god is love", timestamp: 1, createdAt: 1, relevanceScore: 0.8 };

  it("is quiet while empty, lists what the core proposes as text, and shows one as a verse looked up in its translation", async () => {
    bridge.answer("scripture_lookup", (a: Record<string, unknown> | undefined) => ({ verse: verse({ id: "lk", reference: { book: "1 John", chapter: 4, verseStart: 8, confidence: 1, raw: String(a!.query) } }), invalid: [] }));
    await mount();
    expect(q("[data-testid=related]").hidden).toBe(true);
    bridge.emit("related_verses_update", [LOVE, { id: 5 }]);
    expect(q("[data-testid=related]").hidden).toBe(false);
    expect(qa("[data-testid=related-verse]")).toHaveLength(1);
    expect(q("[data-testid=related-verse] .card-ref").textContent).toBe("1 John 4:8");
    expect(q("[data-testid=related-verse] .related-phrase").textContent).toBe("From “god is love”");
    expect(host.querySelector("[data-testid=related-verse] i")).toBeNull();
    q<HTMLButtonElement>("[data-testid=related-show]").click();
    await settle();
    expect(bridge.callsOf("scripture_lookup")[0].args).toEqual({ query: "1 John 4:8", translation: "KJV" });
    expect(bridge.callsOf("scripture_confirm")).toHaveLength(1);
    q<HTMLButtonElement>("[data-testid=related-dismiss]").click();
    await settle();
    expect(bridge.callsOf("related_verses_dismiss")[0].args).toEqual({ id: "rel-1" });
    bridge.emit("related_verses_update", []);
    expect(q("[data-testid=related]").hidden).toBe(true);
  });

  it("Pause says so and stays in sight while paused, so Resume can be found", async () => {
    bridge.answer("related_verses_toggle", true);
    await mount();
    bridge.emit("related_verses_update", [LOVE]);
    q<HTMLButtonElement>("[data-testid=related-pause]").click();
    await settle();
    bridge.emit("related_verses_update", []);
    expect(q("[data-testid=related]").hidden).toBe(false);
    expect(q("[data-testid=related-pause]").textContent).toBe("Resume");
    expect(status()).toBe("Related verses are paused: none are proposed until you resume them.");
    bridge.answer("related_verses_toggle", false);
    q<HTMLButtonElement>("[data-testid=related-pause]").click();
    await settle();
    expect(q("[data-testid=related]").hidden).toBe(true);
  });
});

describe("a service run from the live bar", () => {
  it("N and P say when no service runs; a running one shows the item up and the next, and N puts the next up", async () => {
    bridge
      .answer("local_service_plans_list", [{ uuid: "local-1", serviceDate: "2026-12-18", updatedAt: "t", fetchedAt: "t", plan: { uuid: "local-1", service_date: "2026-12-18", title: "Carols", items: [{ kind: "passage", label: "Luke 2:1", ref: "Luke 2:1" }, { kind: "passage", label: "Luke 2:2", ref: "Luke 2:2" }] } }])
      .answer("local_service_plan_save", (a: Record<string, unknown> | undefined) => ({ uuid: "local-1", serviceDate: "2026-12-18", updatedAt: "t", fetchedAt: "t", plan: a!.plan }))
      .answer("scripture_lookup", (a: Record<string, unknown> | undefined) => ({ verse: verse({ id: String(a!.query), reference: { book: "Luke", chapter: 2, verseStart: Number(String(a!.query).split(":")[1]), confidence: 1, raw: "" } }), invalid: [] }));
    const page = await mount();
    expect(q("[data-testid=service-run]").hidden).toBe(true);
    document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "n", bubbles: true }));
    await settle();
    expect(status()).toBe("No service is running: open Service and start one.");
    await page.plans.open();
    (qa("[data-testid=plan-item]")[0] as HTMLButtonElement).click();
    await settle();
    q<HTMLButtonElement>("[data-testid=plan-start]").click();
    await settle();
    await settle();
    page.plans.close();
    expect(q("[data-testid=service-now]").textContent).toBe("Now 1. Passage: Luke 2:1");
    expect(q("[data-testid=service-next]").textContent).toBe("Next 2. Passage: Luke 2:2");
    document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "n", bubbles: true }));
    await settle();
    await settle();
    const confirmed = bridge.callsOf("scripture_confirm").map((c) => (c.args!.verse as { id: string }).id);
    expect(confirmed).toEqual(["Luke 2:1", "Luke 2:2"]);
    expect(q("[data-testid=service-now]").textContent).toBe("Now 2. Passage: Luke 2:2");
    expect(q("[data-testid=service-next]").textContent).toBe("Last item");
  });
});

describe("closing the program", () => {
  it("names what else runs before it stops, live or not", async () => {
    await mount();
    const cases: [unknown, string, string, string][] = [
      [null, "The display is live", "Closing Vantora takes the display window down in front of everyone.", "End Live and close"],
      [{ live: false, running: ["the virtual camera"] }, "The virtual camera is still running", "Closing Vantora also stops the virtual camera.", "Stop it and close"],
      [
        { live: true, running: ["the web overlay", "the stream", "the recording"] },
        "The display is live",
        "Closing Vantora takes the display window down in front of everyone. Closing Vantora also stops the web overlay, the stream and the recording.",
        "End Live and close",
      ],
      [{ live: false, running: ["the web remote", "the stream", 7] }, "Outputs are still running", "Closing Vantora also stops the web remote and the stream.", "Stop them and close"],
    ];
    for (const [payload, heading, what, button] of cases) {
      bridge.emit("operator_close_requested", payload);
      await settle();
      expect(q("[data-testid=close-question] h2").textContent).toBe(heading);
      expect(q("[data-testid=close-what]").textContent).toBe(what);
      expect(q("[data-testid=close-anyway]").textContent).toBe(button);
      expect(document.activeElement).toBe(q("[data-testid=close-keep]"));
      q<HTMLButtonElement>("[data-testid=close-keep]").click();
      await settle();
    }
    expect(bridge.callsOf("operator_close").map((c) => c.args)).toEqual(cases.map(() => ({ close: false })));
  });
});

describe("the support log and Diagnostics", () => {
  it("one is called Diagnostics, in Settings; the support-only log says what it is for, and each leads to the other", async () => {
    bridge.answer("diag_support_id", "9F2C-41AB");
    await mount();
    const bar = q<HTMLButtonElement>("[data-testid=diagnostics]");
    expect(bar.textContent).toBe("Support log");
    bar.click();
    await settle();
    expect(q("[data-testid=diag-panel] h2").textContent).toBe("Support log");
    expect(q("[data-testid=diag-lock]").textContent).toMatch(/^The support log is for Vantora support: it shows what Vantora does as it happens/);
    q<HTMLButtonElement>("[data-testid=diag-open-settings]").click();
    await settle();
    await settle();
    expect(q("[data-testid=diag-panel]").hidden).toBe(true);
    expect(q("[data-testid=settings]").hidden).toBe(false);
    expect(q("[data-testid=diagnostics-part] h3").textContent).toBe("Diagnostics");
    q<HTMLButtonElement>("[data-testid=open-support-log]").click();
    await settle();
    await settle();
    expect(q("[data-testid=settings]").hidden).toBe(true);
    expect(q("[data-testid=diag-panel]").hidden).toBe(false);
    const called = qa("h2, h3, button").filter((e) => e.textContent === "Diagnostics");
    expect(called.map((e) => e.closest("[data-testid]")?.getAttribute("data-testid"))).toEqual(["diagnostics-part"]);
  });
});
