import { beforeEach, describe, expect, it } from "vitest";
import { PlansPage, readPlan, type PlanItem } from "../src/operator/plans";
import { MockBridge, settle } from "./mock_bridge";
import { freshHost, kit, opened } from "./page_kit";

let bridge: MockBridge;
let host: HTMLElement;
let page: PlansPage;
let putUp: PlanItem[];
let running: (string | null)[];
let clock: number;

const { q, all, click, type } = kit(() => host);
const NAVEPORT = { uuid: "np-1", serviceDate: "2026-12-20", updatedAt: "x", fetchedAt: "x", plan: { title: "Advent IV", items: [{ title: "O Come, O Come", item_type: "song" }, { title: "Reading", reference: "Isaiah 7:14" }, { title: "Welcome" }] } };

const mount = async () =>
  void (page = await opened(
    host,
    new PlansPage(bridge, {
      putUp: async (item) => (putUp.push(item), true),
      find: async (kind, words) => (kind === "song" && /grace/i.test(words) ? { label: "Amazing Grace", ref: "bundled:3" } : null),
      onRun: (r) => running.push(r ? `${r.index}` : null),
      translation: () => "KJV",
      now: () => new Date(clock),
    }),
  ));

const submitAdd = async (kind: string, words: string) => {
  q<HTMLSelectElement>("[data-testid=plan-add-kind]").value = kind;
  await type("[data-testid=plan-add-what]", words);
  q("form.plan-add").dispatchEvent(new Event("submit", { cancelable: true }));
  await settle();
  await settle();
};
const rows = () => all("[data-testid=plan-row]").map((r) => r.querySelector(".plan-label")!.textContent);

beforeEach(() => {
  host = freshHost();
  putUp = [];
  running = [];
  clock = Date.parse("2026-12-18T09:00:00Z");
  bridge = new MockBridge()
    .answer("local_service_plans_list", [])
    .answer("service_plans_cached", [NAVEPORT])
    .answer("service_sessions_list", [])
    .answer("np_link_state", { linked: true })
    .answer("local_service_plan_save", (a: Record<string, unknown> | undefined) => ({ uuid: (a!.plan as { uuid: string }).uuid, serviceDate: "2026-12-18", updatedAt: "t", fetchedAt: "t", plan: a!.plan }))
    .answer("scripture_lookup", (a: Record<string, unknown> | undefined) =>
      String(a!.query).startsWith("jn") ? { verse: { id: "l", reference: { book: "John", chapter: 3, verseStart: 16, verseEnd: 17, confidence: 1, raw: "" }, text: "", translation: "KJV", timestamp: 0 }, invalid: [] } : { verse: null, invalid: [{ reference: "John 30:1", reason: "John only has 21 chapters" }] },
    );
});

describe("planning a service", () => {
  it("adds passages by reference and songs by name, reorders with Alt+arrows, refuses what it cannot find, and saves the order", async () => {
    await mount();
    await click("[data-testid=plan-new]");
    await type("[data-testid=plan-title]", "Sunday morning");
    await submitAdd("passage", "jn 3:16-17");
    await submitAdd("song", "amazing grace");
    await submitAdd("passage", "Song: grace");
    expect(rows()).toEqual(["John 3:16-17", "Amazing Grace", "Amazing Grace"]);
    all("[data-testid=plan-row]")[2].dispatchEvent(new KeyboardEvent("keydown", { key: "Delete", bubbles: true }));
    await settle();
    await submitAdd("passage", "John 30:1");
    expect(page.note()).toBe("John 30:1: John only has 21 chapters");
    await submitAdd("song", "nothing like it");
    expect(page.note()).toBe("No song has “nothing like it” in its name.");
    expect(rows()).toEqual(["John 3:16-17", "Amazing Grace"]);
    expect(document.activeElement).toBe(q("[data-testid=plan-add-what]"));
    // A refused item keeps its words to be put right.
    expect(q<HTMLInputElement>("[data-testid=plan-add-what]").value).toBe("nothing like it");
    const second = all("[data-testid=plan-row]")[1];
    second.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowUp", altKey: true, bubbles: true }));
    await settle();
    expect(rows()).toEqual(["Amazing Grace", "John 3:16-17"]);
    expect(document.activeElement).toBe(all("[data-testid=plan-row]")[0]);
    await click("[data-testid=plan-save]");
    const plan = bridge.callsOf("local_service_plan_save")[0].args!.plan as Record<string, unknown>;
    expect(plan.uuid).toMatch(/^local-[0-9a-f-]{36}$/);
    expect(plan).toMatchObject({
      service_date: "2026-12-18",
      title: "Sunday morning",
      items: [{ kind: "song", label: "Amazing Grace", ref: "bundled:3" }, { kind: "passage", label: "John 3:16-17", ref: "John 3:16-17" }],
    });
    expect(page.note()).toBe("“Sunday morning — 2026-12-18” is saved.");
  });

  it("asks for the name plainly rather than saving a plan as one more Service", async () => {
    await mount();
    await click("[data-testid=plan-new]");
    expect(q<HTMLInputElement>("[data-testid=plan-title]").placeholder).toBe("");
    await submitAdd("passage", "jn 3:16-17");
    await click("[data-testid=plan-save]");
    expect(bridge.callsOf("local_service_plan_save")).toHaveLength(0);
    expect(page.note()).toBe("Give the service a name first: type it under Name.");
    expect(document.activeElement).toBe(q("[data-testid=plan-title]"));
    expect(q("[data-testid=plan-title]").getAttribute("aria-invalid")).toBe("true");
    await click("[data-testid=plan-start]");
    expect(putUp).toHaveLength(0);
    await type("[data-testid=plan-title]", "  ");
    expect(q("[data-testid=plan-title]").hasAttribute("aria-invalid")).toBe(false);
    await click("[data-testid=plan-save]");
    expect(bridge.callsOf("local_service_plan_save")).toHaveLength(0);
  });

  it("writes a note in place as an item; a note not found says where its words go", async () => {
    bridge.answer("notes_save", (a: Record<string, unknown> | undefined) => ({ id: "n-7", title: a!.title, displayTitle: "", content: a!.content, createdAt: 1, updatedAt: 1 }));
    await mount();
    await click("[data-testid=plan-new]");
    const wordsRow = () => q("[data-testid=plan-note-words]").closest("label")!;
    expect(wordsRow().hidden).toBe(true);
    q<HTMLSelectElement>("[data-testid=plan-add-kind]").value = "note";
    q("[data-testid=plan-add-kind]").dispatchEvent(new Event("change"));
    expect(wordsRow().hidden).toBe(false);
    await submitAdd("note", "Announcements");
    expect(page.note()).toBe("No note has “Announcements” in its name: write its words under Words, and Add (or Ctrl+Enter) makes it a new note.");
    // Asked for, not refused.
    expect(q("[data-testid=plans-note]").classList.contains("error")).toBe(false);
    expect(document.activeElement).toBe(q("[data-testid=plan-note-words]"));
    await type("[data-testid=plan-note-words]", "Coffee after the service.\nChoir at 7.");
    await submitAdd("note", "Announcements");
    expect(bridge.callsOf("notes_save")[0].args).toEqual({ id: null, title: "Announcements", content: "Coffee after the service.\nChoir at 7.", displayTitle: null });
    expect(rows()).toEqual(["Announcements"]);
    expect(page.note()).toBe("Notes “Announcements” is item 1; Save keeps it.");
    await submitAdd("media", "organ");
    expect(page.note()).toBe("No media file has “organ” in its name.");
    expect(q("[data-testid=plans-note]").classList.contains("error")).toBe(true);

    // "note: …" typed with Passage chosen: the words are shown to be
    // written, and Ctrl+Enter in them adds the note.
    await submitAdd("passage", "note: Offering");
    expect(wordsRow().hidden).toBe(false);
    expect(q<HTMLSelectElement>("[data-testid=plan-add-kind]").value).toBe("note");
    expect(document.activeElement).toBe(q("[data-testid=plan-note-words]"));
    await type("[data-testid=plan-note-words]", "The plates come round now.");
    q("[data-testid=plan-note-words]").dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
    await settle();
    expect(bridge.callsOf("notes_save")).toHaveLength(1);
    q("[data-testid=plan-note-words]").dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", ctrlKey: true, bubbles: true, cancelable: true }));
    await settle();
    await settle();
    expect(bridge.callsOf("notes_save")[1].args).toMatchObject({ title: "Offering", content: "The plates come round now." });
    expect(rows()).toEqual(["Announcements", "Offering"]);
  });

  it("lists Naveport's services read-only beside the ones made here, read for their titles and items", async () => {
    await mount();
    expect(all("[data-testid=plan-item]").map((b) => b.textContent)).toEqual(["Advent IV2026-12-20 · Naveport"]);
    await click("[data-testid=plan-item]");
    expect(rows()).toEqual(["O Come, O Come", "Isaiah 7:14", "Welcome"]);
    expect(q("[data-testid=plan-add-what]")).toBeNull();
    expect(q("[data-testid=plan-save]")).toBeNull();
    expect(readPlan("x", "2026-01-01", null)).toEqual({ uuid: "x", service_date: "2026-01-01", title: "", items: [] });
  });
});

describe("running a service", () => {
  it("starts by keeping a session and putting the first item up; steps say where the service ends; a session is taken up again where it was", async () => {
    bridge.answer("local_service_plans_list", [{ uuid: "local-1", serviceDate: "2026-12-18", updatedAt: "t", fetchedAt: "t", plan: { uuid: "local-1", service_date: "2026-12-18", title: "Carols", items: [{ kind: "song", label: "Silent Night", ref: "bundled:9" }, { kind: "passage", label: "Luke 2:1-7", ref: "Luke 2:1-7" }] } }]);
    await mount();
    await click("[data-testid=plan-item]");
    await click("[data-testid=plan-start]");
    const saves = bridge.callsOf("service_session_save").map((c) => c.args!.row as Record<string, unknown>);
    expect(saves[0]).toMatchObject({ name: "Carols — 2026-12-18", planUuid: "local-1", songs: 1, readings: 1, overlays: 0, snapshot: { index: 0 } });
    expect(bridge.callsOf("service_sessions_prune_beyond")[0].args).toEqual({ keep: 30 });
    expect(putUp.map((i) => i.label)).toEqual(["Silent Night"]);
    expect(page.note()).toBe("Item 1 of 2 is up: Song “Silent Night”. Next: Luke 2:1-7.");
    expect(all("[data-testid=plan-row]").map((r) => r.querySelector(".plan-tag")?.textContent ?? "")).toEqual(["Now", "Next"]);
    expect(await page.step(-1)).toBe("“Silent Night” is the first item of the service.");
    clock += 60000;
    expect(await page.step(1)).toBeNull();
    expect(putUp.map((i) => i.label)).toEqual(["Silent Night", "Luke 2:1-7"]);
    const last = bridge.callsOf("service_session_save").pop()!.args!.row as Record<string, unknown>;
    expect(last).toMatchObject({ id: saves[0].id, createdAt: saves[0].createdAt, savedAt: "2026-12-18T09:01:00.000Z", snapshot: { index: 1 } });
    expect(page.note()).toBe("Item 2 of 2 is up: Passage “Luke 2:1-7”. It is the last item.");
    expect(await page.step(1)).toBe("“Luke 2:1-7” is the last item of the service.");
    // Opened again while it runs, the page says where the service is.
    page.close();
    await page.open();
    expect(page.note()).toBe("Item 2 of 2 is up: Passage “Luke 2:1-7”. It is the last item.");
    expect(running).toEqual(["0", "1"]);

    page.end();
    bridge.answer("service_sessions_list", [{ id: saves[0].id, name: "Carols — 2026-12-18", planUuid: "local-1", createdAt: "a", savedAt: "2026-12-18T09:01:00.000Z", songs: 1, readings: 1, overlays: 0 }]);
    bridge.answer("service_session_get", { ...last, snapshot: last.snapshot });
    await page.load();
    await click("[data-testid=session-item]");
    expect(page.note()).toBe("“Carols — 2026-12-18” is taken up again at item 2: Enter on an item, or N from the service, puts it up.");
    expect(running[running.length - 1]).toBe("1");
    bridge.answer("service_session_get", { ...last, snapshot: "broken" });
    await click("[data-testid=session-item]");
    expect(page.note()).toBe("That service can no longer be taken up again.");

    // Once it has ended, a service can be taken off the list; the core's refusal keeps it.
    page.end();
    await page.load();
    bridge.fail("service_session_delete", "database error: disk I/O error");
    await click("[data-testid=session-remove]");
    expect(bridge.callsOf("service_session_delete")).toHaveLength(0);
    await click("[data-testid=session-remove]");
    expect(page.note()).toBe("the stored data could not be used: disk I/O error");
    expect(all("[data-testid=session-item]")).toHaveLength(1);
    bridge.answer("service_session_delete", null);
    await click("[data-testid=session-remove]");
    await click("[data-testid=session-remove]");
    expect(bridge.callsOf("service_session_delete")[1].args).toEqual({ id: saves[0].id });
    expect(all("[data-testid=session-item]")).toHaveLength(0);
    expect(page.note()).toBe("“Carols — 2026-12-18” is off the list of services run before.");
  });

  it("the service running now cannot be taken off the list of services run before", async () => {
    bridge.answer("local_service_plans_list", [{ uuid: "local-1", serviceDate: "2026-12-18", updatedAt: "t", fetchedAt: "t", plan: { uuid: "local-1", service_date: "2026-12-18", title: "Carols", items: [{ kind: "song", label: "Silent Night", ref: "bundled:9" }] } }]);
    await mount();
    await click("[data-testid=plan-item]");
    await click("[data-testid=plan-start]");
    const id = (bridge.callsOf("service_session_save")[0].args!.row as Record<string, unknown>).id;
    bridge.answer("service_sessions_list", [{ id, name: "Carols — 2026-12-18", planUuid: "local-1", createdAt: "a", savedAt: "2026-12-18T09:00:00.000Z", songs: 1, readings: 0, overlays: 0 }, { id: "session-old", name: "Easter — 2026-04-05", planUuid: "local-0", createdAt: "b", savedAt: "2026-04-05T09:00:00.000Z", songs: 3, readings: 2, overlays: 0 }]);
    await page.load();
    expect(all("[data-testid=session-item]")).toHaveLength(2);
    expect(all("[data-testid=session-remove]")).toHaveLength(1);
    expect(all("[data-testid=session-remove]")[0].closest("li")!.textContent).toContain("Easter");
  });
});
