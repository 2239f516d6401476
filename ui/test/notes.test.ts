import { beforeEach, describe, expect, it } from "vitest";
import { NotesPane } from "../src/operator/library/notes";
import { MockBridge, settle } from "./mock_bridge";
import { freshHost, kit, opened } from "./page_kit";

let bridge: MockBridge;
let host: HTMLElement;
let page: NotesPane;

const T = Date.UTC(2026, 2, 1, 10, 0);
const GRACE = { id: "note-1", title: "Grace", displayTitle: "Saved by Grace", content: "# Grace\nBy grace you are saved\n---\n- not of works\n- a *gift*", createdAt: T, updatedAt: T };
const SUMMARIES = [
  { id: "note-1", title: "Grace", preview: "Grace By grace", createdAt: T, updatedAt: T },
  { id: "note-2", title: "<b>Hope</b>", preview: "anchor", createdAt: T, updatedAt: T },
];

const { q, all, click } = kit(() => host);
const mount = async () => void (page = await opened(host, new NotesPane(bridge)));

beforeEach(() => {
  host = freshHost();
  bridge = new MockBridge().answer("notes_list", SUMMARIES).answer("notes_get", GRACE);
});

describe("notes", () => {
  it("lists notes as text, filters by words, and says when the store fails", async () => {
    await mount();
    expect(all("[data-testid=note-item] strong").map((b) => b.textContent)).toEqual(["Grace", "<b>Hope</b>"]);
    expect(host.querySelector("[data-testid=notes-list] b")).toBeNull();
    const filter = q<HTMLInputElement>("[data-testid=notes-filter]");
    filter.value = "anchor";
    filter.dispatchEvent(new Event("input"));
    expect(all("[data-testid=note-item]")).toHaveLength(1);
    bridge.fail("notes_list", "configuration error: app data dir not resolved");
    await page.load();
    expect(page.note()).toBe("The notes could not be read: Vantora is not set up for this: app data dir not resolved");
  });

  it("puts a note on the display a page at a time with its display title, and takes it off", async () => {
    await mount();
    await click("[data-testid=note-item]");
    expect(bridge.callsOf("notes_get")[0].args).toEqual({ id: "note-1" });
    expect(all("[data-testid=note-page] strong").map((b) => b.textContent)).toEqual(["1. Grace", "2. • not of works"]);
    await click("[data-testid=note-page]", 1);
    expect(bridge.callsOf("note_display")[0].args).toEqual({
      frame: {
        text: "• not of works\n• a gift", title: "Saved by Grace", noteId: "note-1", pageIndex: 1, pageTotal: 2, sizeScale: null,
        blocks: [
          { kind: "bullet", runs: [{ text: "not of works", italic: false, underline: false }] },
          { kind: "bullet", runs: [{ text: "a ", italic: false, underline: false }, { text: "gift", italic: true, underline: false }] },
        ],
      },
    });
    expect(all("[data-testid=note-page]").map((b) => b.classList.contains("on"))).toEqual([false, true]);
    expect(page.note()).toBe("Page 2 of “Grace” is on the display.");
    await click("[data-testid=note-clear]");
    expect(bridge.callsOf("note_clear")[0].args).toEqual({ restore: false });
    expect(all("[data-testid=note-page] .on")).toHaveLength(0);
    bridge.fail("note_display", "display lock poisoned");
    await click("[data-testid=note-page]");
    expect(page.note()).toBe("Not shown: display lock poisoned");
  });

  it("follows changes made in the notes window, and says when the note read is gone", async () => {
    await mount();
    await click("[data-testid=note-item]");
    bridge.answer("notes_get", { ...GRACE, content: "One page only" });
    bridge.emit("notes_updated", "note-1");
    await settle();
    await settle();
    expect(all("[data-testid=note-page]")).toHaveLength(1);
    bridge.answer("notes_get", null);
    bridge.emit("notes_updated", "note-1");
    await settle();
    await settle();
    expect(page.note()).toBe("That note is no longer there.");
    expect(host.querySelector("[data-testid=note-heading]")).toBeNull();
  });

  it("opens the notes window and exports where the operator chooses, cancelled or failed", async () => {
    await mount();
    await click("[data-testid=notes-popout]");
    expect(bridge.callsOf("notes_popout")).toHaveLength(1);
    // Said as what was done, never as a state that closing the window would falsify.
    expect(page.note()).toBe("Opened the notes window: notes saved there are listed here.");
    bridge.fail("notes_popout", "no window system is running");
    await click("[data-testid=notes-popout]");
    expect(page.note()).toBe("The notes window did not open: no window system is running");
    await click("[data-testid=note-item]");
    bridge.answer("notes_export", "/home/op/Grace.txt");
    await click("[data-testid=note-export]");
    expect(bridge.callsOf("notes_export")[0].args).toEqual({ id: "note-1" });
    expect(page.note()).toBe("Exported to /home/op/Grace.txt");
    bridge.answer("notes_export", "");
    await click("[data-testid=note-export]");
    expect(page.note()).toBe("Export cancelled.");
    bridge.fail("notes_export", "note not found");
    await click("[data-testid=note-export]");
    expect(page.note()).toBe("note not found");
  });
});
