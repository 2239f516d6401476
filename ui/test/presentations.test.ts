import { beforeEach, describe, expect, it } from "vitest";
import { PresentationsPane, slidePages } from "../src/operator/library/presentations";
import { MockBridge, settle } from "./mock_bridge";
import { freshHost, kit, opened } from "./page_kit";

let bridge: MockBridge;
let host: HTMLElement;
let page: PresentationsPane;

const EASTER = { id: "pres-easter", name: "Easter", createdAt: "2026-03-01T10:00:00.000Z", updatedAt: "2026-03-02T09:30:00.250Z", slideCount: 3, thumb: null };
const DECK = { slides: [{ text: "He is risen" }, { text: "  " }, { text: "# Hymn\n- Christ the Lord\n- is risen today" }] };

const { q, all, click } = kit(() => host);
const mount = async () => void (page = await opened(host, new PresentationsPane(bridge)));

beforeEach(() => {
  host = freshHost();
  bridge = new MockBridge().answer("presentations_list", [EASTER, { ...EASTER, id: "pres-2", name: "Advent", slideCount: 1 }]).answer("presentation_get", { ...EASTER, deck: DECK });
});

describe("presentations", () => {
  it("a deck's slides become pages, an empty slide with nothing to show, a deck that does not parse with none", () => {
    expect(slidePages(DECK).map((p) => p.text)).toEqual(["He is risen", "", "# Hymn\n- Christ the Lord\n- is risen today"]);
    expect(slidePages(DECK)[2].blocks.map((b) => b.kind)).toEqual(["heading", "bullet", "bullet"]);
    expect(slidePages(null)).toEqual([]);
    expect(slidePages({ slides: "x" } as never)).toEqual([]);
  });

  it("lists decks with their slide count, and puts a slide on the display", async () => {
    await mount();
    const changed = new Date(Date.parse(EASTER.updatedAt)).toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" });
    expect(all("[data-testid=presentation-item]").map((b) => b.textContent)).toEqual([`Easter3 slides · ${changed}`, `Advent1 slide · ${changed}`]);
    await click("[data-testid=presentation-item]");
    expect(bridge.callsOf("presentation_get")[0].args).toEqual({ id: "pres-easter" });
    await click("[data-testid=slide-page]", 2);
    const frame = bridge.callsOf("note_display")[0].args!.frame as Record<string, unknown>;
    expect(frame).toMatchObject({ title: null, noteId: null, pageIndex: 2, pageTotal: 3, text: "# Hymn\n- Christ the Lord\n- is risen today" });
    expect(page.note()).toBe("Slide 3 of “Easter” is on the display.");
    bridge.fail("presentations_list", "songs db lock poisoned");
    await page.load();
    expect(page.note()).toBe("The presentations could not be read: songs db lock poisoned");
  });

  it("opens the editor for a new deck or this one, renames, and deletes after a second press unless the editor holds it", async () => {
    await mount();
    await click("[data-testid=presentation-new]");
    expect(bridge.callsOf("presentation_editor_open")[0].args!.id).toMatch(/^pres-[a-z0-9]+-[a-z0-9]+$/);
    await click("[data-testid=presentation-item]");
    await click("[data-testid=presentation-edit]");
    expect(bridge.callsOf("presentation_editor_open")[1].args).toEqual({ id: "pres-easter" });

    const name = q<HTMLInputElement>("[data-testid=presentation-name]");
    name.value = "   ";
    name.closest("form")!.dispatchEvent(new Event("submit"));
    await settle();
    expect(page.note()).toBe("A presentation needs a name.");
    bridge.answer("presentation_get", { ...EASTER, name: "Easter Sunday", deck: DECK });
    name.value = "Easter  Sunday";
    name.closest("form")!.dispatchEvent(new Event("submit"));
    await settle();
    await settle();
    await settle();
    expect(bridge.callsOf("presentation_rename")[0].args).toEqual({ id: "pres-easter", name: "Easter  Sunday" });
    expect(page.note()).toBe("Renamed “Easter Sunday”.");

    bridge.fail("presentation_delete", "invalid input: It is open in the presentation editor. Close it there first, then delete it.");
    await click("[data-testid=presentation-delete]");
    expect(bridge.callsOf("presentation_delete")).toHaveLength(0);
    await click("[data-testid=presentation-delete]");
    expect(page.note()).toBe("Not deleted: It is open in the presentation editor. Close it there first, then delete it.");
    expect(q("[data-testid=presentation-heading]").textContent).toBe("Easter Sunday");
    bridge.answer("presentation_delete", null);
    await click("[data-testid=presentation-delete]");
    await click("[data-testid=presentation-delete]");
    expect(page.note()).toBe("“Easter Sunday” is deleted.");
    expect(host.querySelector("[data-testid=presentation-heading]")).toBeNull();
  });
});
