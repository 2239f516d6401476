import { describe, expect, it } from "vitest";
import { EditorPage } from "../src/windows/editor";
import { NotesPage } from "../src/windows/notes_window";
import { PrivateSearchPage } from "../src/windows/private_search";
import { windowRole } from "../src/windows/windows";
import { verse } from "./fixtures";
import { MockBridge, settle } from "./mock_bridge";

const flush = () => new Promise((r) => setTimeout(r, 0));

describe("side windows", () => {
  it.each([
    ["?role=presentation-editor", "presentation-editor"],
    ["?role=notes", "notes"],
    ["?role=designer", "designer"],
    ["?role=scripture-search", "scripture-search"],
    ["?page=guides/notes", "help"],
    ["?role=display", null],
    ["", null],
  ])("%s is the %s page", (search, role) => {
    expect(windowRole(search)).toBe(role);
  });

  it("the editor reports what it shows and its unsaved changes, and answers the quit request", async () => {
    const bridge = new MockBridge()
      .answer("presentations_list", [])
      .answer("presentation_editor_target", "deck-1")
      .answer("presentation_get", { id: "deck-1", name: "Easter", createdAt: "", updatedAt: "", slideCount: 1, thumb: null, deck: { slides: [{ text: "He is risen" }] } })
      .answer("presentation_save", (a: Record<string, unknown> | undefined) => ({ ...(a!.presentation as object), createdAt: "", updatedAt: "", slideCount: 1, thumb: null }));
    const host = document.createElement("div");
    const page = new EditorPage(bridge, host);
    await page.start();
    await flush();
    expect(bridge.callsOf("presentation_editor_showing").slice(-1)[0]?.args).toEqual({ id: "deck-1" });
    const slide = host.querySelector<HTMLTextAreaElement>("[data-testid=slide-text]")!;
    expect(slide.value).toBe("He is risen");
    slide.value = "He is risen indeed";
    slide.dispatchEvent(new Event("input"));
    expect(bridge.callsOf("presentation_editor_dirty").slice(-1)[0]?.args).toEqual({ dirty: true });

    bridge.emit("presentation_editor_quit_requested", null);
    expect(bridge.callsOf("presentation_editor_quit_shown")).toHaveLength(1);
    const saveAndClose = Array.from(host.querySelectorAll("button")).find((b) => b.textContent === "Save and close")!;
    saveAndClose.click();
    await flush();
    await flush();
    const saved = bridge.callsOf("presentation_save")[0].args!.presentation as { id: string; deck: unknown };
    expect(saved.id).toBe("deck-1");
    expect(saved.deck).toEqual({ slides: [{ text: "He is risen indeed" }] });
    expect(bridge.callsOf("presentation_editor_quit")).toHaveLength(1);
  });

  it("the notes window saves a new note without an id and then under the id it got", async () => {
    let n = 0;
    const bridge = new MockBridge()
      .answer("notes_list", [])
      .answer("notes_save", (a: Record<string, unknown> | undefined) => ({ id: "note-1", title: a!.title, displayTitle: "", content: a!.content, createdAt: 1, updatedAt: 1 + n++ }));
    const host = document.createElement("div");
    await new NotesPage(bridge, host).start();
    host.querySelector<HTMLInputElement>("[data-testid=note-title]")!.value = "Grace";
    host.querySelector<HTMLTextAreaElement>("[data-testid=note-content]")!.value = "# Point";
    host.querySelector<HTMLButtonElement>("[data-testid=note-save]")!.click();
    await flush();
    host.querySelector<HTMLButtonElement>("[data-testid=note-save]")!.click();
    await flush();
    const saves = bridge.callsOf("notes_save").map((c) => c.args);
    expect(saves).toEqual([
      { id: null, title: "Grace", content: "# Point", displayTitle: null },
      { id: "note-1", title: "Grace", content: "# Point", displayTitle: null },
    ]);
  });

  describe("the private search window", () => {
    const translations = [
      { code: "KJV", fullName: "King James Version", abbreviation: "KJV" },
      { code: "WEB", fullName: "World English Bible", abbreviation: "WEB" },
    ];
    const open = async (bridge: MockBridge) => {
      const host = document.createElement("div");
      const page = new PrivateSearchPage(bridge, host);
      await page.start();
      return { host, page };
    };
    const texts = (host: HTMLElement, sel: string) => Array.from(host.querySelectorAll(sel), (e) => (e.textContent ?? "").trim());

    it("looks references up in the chosen translation and shows nothing on the display", async () => {
      const bridge = new MockBridge()
        .answer("bible_get_translations", translations)
        .answer("settings_get", { translation: "WEB" })
        .answer("scripture_lookup", { verse: verse(), invalid: [], verses: [verse()] });
      const { host, page } = await open(bridge);
      expect(host.querySelector<HTMLSelectElement>("[data-testid=private-translation]")!.value).toBe("WEB");
      await page.search("  John 3:16 ");
      expect(bridge.callsOf("scripture_lookup")[0].args).toEqual({ query: "John 3:16", translation: "WEB" });
      expect(host.querySelectorAll("[data-testid=private-verse]")).toHaveLength(1);
      expect(host.querySelector("[data-testid=private-verse] button")).toBeNull();
      const onDisplay = bridge.calls.filter((c) => /display|confirm|show/.test(c.cmd));
      expect(onDisplay).toEqual([]);
    });

    it.each([
      ["words found", [{ bookName: "John", chapter: 3, verse: 16, text: "For God so loved the world", translation: "KJV" }], ["John 3:16 For God so loved the world"]],
      ["nothing found", [], []],
    ])("searches by words when no reference is named: %s", async (_case, hits, rows) => {
      const bridge = new MockBridge()
        .answer("bible_get_translations", translations)
        .answer("scripture_lookup", { verse: null, invalid: [] })
        .answer("bible_search_text", hits);
      const { host, page } = await open(bridge);
      await page.search("loved the world");
      expect(bridge.callsOf("bible_search_text")[0].args).toEqual({ query: "loved the world", translation: "KJV" });
      expect(texts(host, "[data-testid=private-hit]")).toEqual(rows);
      if (rows.length === 0) expect(texts(host, ".empty")).toEqual(["Nothing found for “loved the world”."]);
    });

    it("a wrong reference is explained and a failure is told, not swallowed", async () => {
      const bridge = new MockBridge()
        .answer("bible_get_translations", translations)
        .answer("scripture_lookup", { verse: null, invalid: [{ reference: "John 30:1", reason: "John only has 21 chapters", suggestion: "John 21:1" }] });
      const { host, page } = await open(bridge);
      await page.search("John 30:1");
      expect(texts(host, ".invalid")).toEqual(["John 30:1: John only has 21 chapters. Try John 21:1."]);
      expect(bridge.callsOf("bible_search_text")).toEqual([]);
      bridge.fail("scripture_lookup", "the Bible library is not ready");
      await page.search("Romans 8:28");
      expect(texts(host, ".problem")).toEqual(["the Bible library is not ready"]);
    });
  });
});

describe("the overlay designer", () => {
  const memory = () => {
    const m = new Map<string, string>();
    return { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v), m } as unknown as Storage & { m: Map<string, string> };
  };
  it("keeps the layout for its next opening, exports it as a file and imports one back, refusing what is no lower third", async () => {
    const { DesignerPage } = await import("../src/windows/designer");
    const store = memory();
    const bridge = new MockBridge().answer("custom_overlay_export", "/home/op/Jane.vnoverlay.json");
    const host = document.createElement("div");
    document.body.append(host);
    const page = new DesignerPage(bridge, host, store);
    page.start();
    const title = host.querySelector<HTMLInputElement>("[data-testid=designer-title]")!;
    title.value = "Pastor <b>Ann</b>";
    title.dispatchEvent(new Event("input"));
    expect(host.querySelector(".third .t")!.textContent).toBe("Pastor <b>Ann</b>");
    expect(host.querySelector(".third b")).toBeNull();
    host.querySelector<HTMLButtonElement>("[data-testid=designer-export]")!.click();
    await settle();
    const sent = bridge.callsOf("custom_overlay_export")[0].args as { suggestedName: string; contents: string };
    expect(sent.suggestedName).toBe("Pastor <b>Ann</b>");
    expect(JSON.parse(sent.contents)).toEqual({ kind: "lower-third", title: "Pastor <b>Ann</b>", subtitle: "Sunday Service", colour: "#3a6ff7" });
    expect(host.querySelector("[data-testid=designer-note]")!.textContent).toBe("Saved as /home/op/Jane.vnoverlay.json.");

    const again = document.createElement("div");
    new DesignerPage(bridge, again, store).start();
    expect(again.querySelector<HTMLInputElement>("[data-testid=designer-title]")!.value).toBe("Pastor <b>Ann</b>");

    bridge.answer("custom_overlay_import", JSON.stringify({ kind: "lower-third", title: "Elder Sam", subtitle: "Welcome", colour: "#112233" }));
    host.querySelector<HTMLButtonElement>("[data-testid=designer-import]")!.click();
    await settle();
    expect(page.layout()).toEqual({ kind: "lower-third", title: "Elder Sam", subtitle: "Welcome", colour: "#112233" });
    for (const [answer, said] of [
      ["not json", "That file is not an overlay: it is not JSON."],
      [JSON.stringify({ kind: "scoreboard" }), "That file holds no lower third this designer makes."],
      [null, "Nothing imported: no file was chosen."],
    ] as const) {
      bridge.answer("custom_overlay_import", answer);
      host.querySelector<HTMLButtonElement>("[data-testid=designer-import]")!.click();
      await settle();
      expect(host.querySelector("[data-testid=designer-note]")!.textContent).toBe(said);
    }
    expect(page.layout().title).toBe("Elder Sam");
  });
});

describe("a deck's thumbnail", () => {
  // A 2D context that records what is drawn.
  const recording = () => {
    const drawn: string[] = [];
    const g = { fillRect: () => {}, fillText: (t: string) => void drawn.push(t), measureText: (t: string) => ({ width: t.length * 12 }), fillStyle: "", font: "", textAlign: "", textBaseline: "" };
    const canvas = { width: 0, height: 0, getContext: () => g, toDataURL: (type: string) => `data:${type};base64,AAAA` } as unknown as HTMLCanvasElement;
    return { canvas, drawn };
  };
  it("draws the first slide with words, its markers taken off and a long line shortened, as a small JPEG", async () => {
    const { deckThumb } = await import("../src/windows/editor");
    const { canvas, drawn } = recording();
    const url = deckThumb({ slides: [{ text: "  " }, { text: "# He is risen\n- Christ the Lord is risen today, alleluia, sons of men and angels say" }] }, canvas);
    expect(url).toBe("data:image/jpeg;base64,AAAA");
    expect([canvas.width, canvas.height]).toEqual([320, 180]);
    expect(drawn[0]).toBe("He is risen");
    expect(drawn[1].endsWith("…")).toBe(true);
    expect(drawn[1].length * 12).toBeLessThanOrEqual(320);
    // Where the page cannot draw, the deck is saved without one.
    expect(deckThumb({ slides: [] }, { getContext: () => null } as unknown as HTMLCanvasElement)).toBeNull();
  });
});

describe("the large view window", () => {
  it.each([
    [JSON.stringify({ id: "s1", via: "capframe", captureId: "cam-1", label: "Pulpit camera" }), "Pulpit camera"],
    [JSON.stringify({ id: "s1", via: "file", captureId: "cam-1", label: "x" }), null],
    [JSON.stringify({ id: "s1", via: "capframe", label: "no capture" }), null],
    ["not json", null],
    [null, null],
  ])("%s shows %s", async (text, label) => {
    const { readInteractSource } = await import("../src/broadcast/scene");
    expect(readInteractSource(text)?.label ?? null).toBe(label);
  });

  it("shows the source the Broadcast page chose, follows a new choice, and closes through the core", async () => {
    const { SourceInteractPage } = await import("../src/windows/source_interact");
    HTMLCanvasElement.prototype.getContext = (() => null) as never;
    const m = new Map<string, string>();
    const store = { getItem: (k: string) => m.get(k) ?? null } as unknown as Storage;
    const bridge = new MockBridge();
    const host = document.createElement("div");
    const timers = { set: () => 0, clear: () => {} };
    const page = new SourceInteractPage(bridge, host, store, { timers, frames: false, poller: { timers, fetch: async () => ({ status: 204, tag: null, body: async () => new Blob() }), decode: async () => ({ width: 1, height: 1 }) as never } });
    page.start();
    expect(host.querySelector("[data-testid=interact-note]")!.textContent).toBe("Choose Large view beside a source on the Broadcast page to watch it here.");
    m.set("vantora.interact.source", JSON.stringify({ id: "s1", via: "capframe", captureId: "cam-1", label: "Pulpit camera" }));
    window.dispatchEvent(new StorageEvent("storage", { key: "vantora.interact.source" }));
    expect(host.querySelector("[data-testid=interact-title]")!.textContent).toBe("Pulpit camera");
    expect(page.program.scene.slots[0]).toBe("s1");
    host.querySelector<HTMLButtonElement>("[data-testid=interact-close]")!.click();
    await settle();
    expect(bridge.callsOf("source_interact_close")).toHaveLength(1);
  });
});
