import { beforeEach, describe, expect, it, vi } from "vitest";
import { exportFileName, HistoryPage } from "../src/operator/history";
import { MockBridge, settle } from "./mock_bridge";

let bridge: MockBridge;
let host: HTMLElement;
let page: HistoryPage;

const ROWS = [
  { id: "s2", title: "Sunday morning: Grace", started_at: "2026-03-01 10:02", duration_ms: 3_900_000, segment_count: 412, scripture_count: 6 },
  { id: "s1", title: null, started_at: "2026-02-22 10:00", duration_ms: 60_000, segment_count: 3, scripture_count: 0 },
];
const DETAIL = {
  ...ROWS[0],
  segments: [
    { text: "Turn with me to John chapter three.", timestamp: 1, is_final: true },
    { text: "For God so", timestamp: 2, is_final: false },
    { text: "<b>For God so loved the world</b>", timestamp: 3, is_final: true },
  ],
  scriptures: [{ book: "John", chapter: 3, verse_start: 16, verse_end: null, translation: "KJV" }],
};

const q = <T extends Element = HTMLElement>(sel: string) => host.querySelector(sel) as T;
const note = () => q("[data-testid=history-note]").textContent;

async function mount(): Promise<void> {
  page = new HistoryPage(bridge);
  host.append(page.root);
  await page.open();
  await settle();
}

beforeEach(() => {
  document.body.innerHTML = "";
  host = document.createElement("div");
  document.body.append(host);
  bridge = new MockBridge()
    .answer("transcription_get_sessions", ROWS)
    .answer("transcription_search_sessions", [ROWS[0]])
    .answer("transcription_get_session", DETAIL);
});

describe("history", () => {
  it("lists the newest sessions, searches by words, and says when nothing matches", async () => {
    await mount();
    expect(bridge.callsOf("transcription_get_sessions")[0].args).toEqual({ limit: 200, offset: 0 });
    const items = () => Array.from(host.querySelectorAll("[data-testid=history-session]"), (b) => b.textContent);
    expect(items()).toEqual(["Sunday morning: Grace1 h 5 min · 412 lines · 6 verses", "Session of 2026-02-22 10:001 min · 3 lines · 0 verses"]);
    q<HTMLInputElement>("[data-testid=history-search]").value = " so loved ";
    q("form.history-search").dispatchEvent(new Event("submit"));
    await settle();
    expect(bridge.callsOf("transcription_search_sessions")[0].args).toEqual({ query: "so loved", limit: 200 });
    expect(bridge.callsOf("transcription_search")[0].args).toEqual({ query: "so loved", limit: 500 });
    expect(items()).toHaveLength(1);
    // Words said in a session find it too, with the line they were said in.
    bridge.answer("transcription_search_sessions", []).answer("transcription_search", [{ session_id: ROWS[1].id, session_title: null, text: "for god so loved the world", timestamp: 3 }]);
    await page.find("so loved");
    expect(items()).toEqual(["Session of 2026-02-22 10:001 min · 3 lines · 0 verses“for god so loved the world”"]);
    bridge.answer("transcription_search", []);
    await page.find("nowhere");
    expect(q("[data-testid=history-list]").textContent).toBe("No session has “nowhere” in it.");
  });

  it("reads a session back as text, with its verses, final lines only", async () => {
    await mount();
    q<HTMLButtonElement>("[data-testid=history-session]").click();
    await settle();
    expect(q("[data-testid=history-title]").textContent).toBe("Sunday morning: Grace");
    expect(q(".history-verses").textContent).toBe("Verses: John 3:16 KJV");
    expect(Array.from(host.querySelectorAll(".history-text p"), (p) => p.textContent)).toEqual(["Turn with me to John chapter three.", "<b>For God so loved the world</b>"]);
    expect(host.querySelector(".history-text b")).toBeNull();
  });

  it("exports in the chosen format as a file, and says when it could not", async () => {
    const created: Blob[] = [];
    URL.createObjectURL = vi.fn((b: Blob) => (created.push(b), "blob:x"));
    URL.revokeObjectURL = vi.fn();
    // jsdom does not follow the link; the page only has to offer it.
    vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(() => {});
    bridge.answer("transcription_export", "1\n00:00:01,000 --> 00:00:03,000\nTurn with me\n");
    await mount();
    q<HTMLButtonElement>("[data-testid=history-session]").click();
    await settle();
    q<HTMLButtonElement>("[data-testid=export-srt]").click();
    await settle();
    expect(bridge.callsOf("transcription_export")[0].args).toEqual({ id: "s2", format: "srt" });
    expect(created[0].size).toBeGreaterThan(20);
    expect(created[0].type).toBe("application/x-subrip");
    expect(note()).toBe("Sunday morning Grace.srt: choose where to save it.");
    bridge.fail("transcription_export", "history database lock poisoned");
    q<HTMLButtonElement>("[data-testid=export-text]").click();
    await settle();
    expect(note()).toBe("Not exported: history database lock poisoned");
  });

  it("a failing history is said", async () => {
    bridge.fail("transcription_get_sessions", "history database is not open");
    await mount();
    expect(note()).toBe("The history could not be read: history database is not open");
  });

  it("a search the core refuses is said in its own words", async () => {
    await mount();
    const why = "A search of past services can be at most 1000 characters long (this one has 1005); search for a few words that were said.";
    bridge.fail("transcription_search_sessions", `invalid input: ${why}`);
    bridge.fail("transcription_search", `invalid input: ${why}`);
    q<HTMLInputElement>("[data-testid=history-search]").value = "john ".repeat(201);
    q("form.history-search").dispatchEvent(new Event("submit"));
    await settle();
    expect(note()).toBe(why);
  });

  it("a short session and single counts read as words", async () => {
    bridge.answer("transcription_get_sessions", [{ id: "s3", title: "Midweek", started_at: "2026-12-17T11:07:55.858+00:00", duration_ms: 1200, segment_count: 1, scripture_count: 1 }]);
    bridge.answer("transcription_get_session", { id: "s3", title: "Midweek", started_at: "2026-12-17T11:07:55.858+00:00", duration_ms: 1200, segments: [], scriptures: [] });
    await mount();
    expect(q("[data-testid=history-session]").textContent).toBe("Midweekunder a minute · 1 line · 1 verse");
    q<HTMLButtonElement>("[data-testid=history-session]").click();
    await settle();
    expect(q("[data-testid=history-detail] .settings-help").textContent).toBe("2026-12-17 11:07 · under a minute");
  });

  it.each([
    [{ id: "a", title: "Eve: 1/2 <draft>?", started_at: "x" }, "txt", "Eve 1 2 draft.txt"],
    [{ id: "a", title: "   ", started_at: "2026-03-01 10:02" }, "json", "Session of 2026-03-01 10 02.json"],
  ])("file name for %j", (row, ext, name) => {
    expect(exportFileName(row, ext)).toBe(name);
  });
});

describe("keeping the history tidy", () => {
  const click = async (sel: string, nth = 0) => {
    (host.querySelectorAll<HTMLButtonElement>(sel)[nth]).click();
    await settle();
    await settle();
  };
  it("renames, merges into another session and deletes, each after a second press where it cannot be undone", async () => {
    await mount();
    await click("[data-testid=history-session]");
    const name = q<HTMLInputElement>("[data-testid=history-rename]");
    name.value = "  Advent II ";
    q("[data-testid=history-rename]").closest("form")!.dispatchEvent(new Event("submit", { cancelable: true }));
    await settle();
    await settle();
    expect(bridge.callsOf("transcription_rename_session")[0].args).toEqual({ id: "s2", title: "Advent II" });
    expect(note()).toBe("The session is named “Advent II” now.");
    q<HTMLSelectElement>("[data-testid=history-merge-into]").value = "s1";
    await click("[data-testid=history-merge]");
    expect(bridge.callsOf("transcription_merge_sessions")).toEqual([]);
    await click("[data-testid=history-merge]");
    expect(bridge.callsOf("transcription_merge_sessions")[0].args).toEqual({ targetId: "s1", sourceId: "s2" });
    await click("[data-testid=history-delete]");
    await click("[data-testid=history-delete]");
    expect(bridge.callsOf("transcription_delete_session").length).toBe(1);
    expect(note()).toBe("“Session of 2026-02-22 10:00” is deleted.");
    bridge.fail("transcription_delete_session", "history db lock poisoned");
    await click("[data-testid=history-session]");
    await click("[data-testid=history-delete]");
    await click("[data-testid=history-delete]");
    expect(note()).toBe("history db lock poisoned");
  });

  it("removes only sessions the core counts empty, and never the one being written while listening", async () => {
    const rows = [
      { id: "e3", title: null, started_at: "2026-03-08 10:00", segment_count: 0, scripture_count: 0 },
      ...ROWS,
      { id: "e1", title: null, started_at: "2026-02-01 10:00", segment_count: 0, scripture_count: 0 },
      { id: "old", title: null, started_at: "2026-01-01 10:00" },
    ];
    bridge.answer("transcription_get_sessions", rows);
    let listening = true;
    page = new HistoryPage(bridge, () => listening);
    host.append(page.root);
    await page.open();
    await page.removeEmpty();
    expect(bridge.callsOf("transcription_delete_session").map((c) => c.args!.id)).toEqual(["e1"]);
    expect(note()).toBe("1 empty session removed.");
    listening = false;
    await page.removeEmpty();
    expect(bridge.callsOf("transcription_delete_session").map((c) => c.args!.id)).toEqual(["e1", "e3", "e1"]);
  });
});
