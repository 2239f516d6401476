import { beforeEach, describe, expect, it } from "vitest";
import { LibraryPage, sizeText, type LibraryItem } from "../src/operator/library/library";
import { MockBridge } from "./mock_bridge";
import { freshHost, kit, opened } from "./page_kit";

let bridge: MockBridge;
let host: HTMLElement;
let page: LibraryPage;

const item = (over: Partial<LibraryItem>): LibraryItem => ({
  id: "a1", name: "Harvest", kind: "image", path: "/pics/harvest.jpg", sizeBytes: 2_400_000, collection: null,
  addedAt: "2026-03-01T10:00:00Z", lastUsedAt: null, useCount: 0, origin: "library", owned: false, exists: true, ...over,
});
const PICTURE = item({});
const GONE = item({ id: "b2", name: "Welcome loop", kind: "video", path: "/videos/welcome.mp4", exists: false });
const OWNED = item({ id: "c3", name: "Baptism", path: "/media/baptism.png", owned: true });
const PNG = "data:image/png;base64,iVBORw0KGgo=";

const { q, all, click } = kit(() => host);

const mount = async () => void (page = await opened(host, new LibraryPage(bridge)));

beforeEach(() => {
  host = freshHost();
  bridge = new MockBridge().answer("library_list", [PICTURE, GONE, OWNED]).answer("read_file_data_url", PNG);
});

describe("library", () => {
  it("lists entries with their kind, size or a missing file, and filters by name", async () => {
    await mount();
    expect(all("[data-testid=library-item]").map((b) => b.textContent)).toEqual(["HarvestPicture · 2.4 MB", "Welcome loopVideo · file missing", "BaptismPicture · 2.4 MB"]);
    const filter = q<HTMLInputElement>("[data-testid=library-filter]");
    filter.value = "bap";
    filter.dispatchEvent(new Event("input"));
    expect(all("[data-testid=library-item]")).toHaveLength(1);
    bridge.fail("library_list", "songs db lock poisoned");
    await page.load();
    expect(page.note()).toBe("The library could not be read: songs db lock poisoned");
  });

  it("shows a picture and puts it on the display as the background; a missing file has no Show", async () => {
    bridge.answer("library_mark_used", () => (bridge.answer("library_list", [{ ...PICTURE, useCount: 1, lastUsedAt: "2026-03-02T09:00:00Z" }, GONE, OWNED]), 1));
    await mount();
    await click("[data-testid=library-item]");
    expect(q("[data-testid=library-used]").textContent).toBe("Not yet");
    expect(bridge.callsOf("read_file_data_url")[0].args).toEqual({ filePath: "/pics/harvest.jpg" });
    expect(q<HTMLImageElement>("[data-testid=library-preview] img").src).toBe(PNG);
    await click("[data-testid=library-show]");
    expect(bridge.callsOf("display_theme_update")[0].args).toEqual({ theme: { backgroundMode: "image", backgroundImage: "/pics/harvest.jpg" } });
    expect(bridge.callsOf("library_mark_used")[0].args).toEqual({ ids: ["a1"] });
    expect(page.note()).toBe("“Harvest” is the display's background now.");
    expect(q("[data-testid=library-used]").textContent).toBe("1 time, last 2026-03-02 09:00:00 UTC");
    await click("[data-testid=library-item]", 1);
    expect(q("[data-testid=library-missing]")).not.toBeNull();
    expect(host.querySelector("[data-testid=library-show]")).toBeNull();
  });

  it("a preview that is not a picture's data is not shown", async () => {
    bridge.answer("read_file_data_url", "javascript:alert(1)");
    await mount();
    await click("[data-testid=library-item]");
    expect(host.querySelector("[data-testid=library-preview] img")).toBeNull();
    expect(q("[data-testid=library-preview]").textContent).toBe("The picture could not be read.");
  });

  it("adds picked files and says what was added, already there or refused", async () => {
    bridge.answer("library_pick_files", ["/pics/new.jpg", "/pics/harvest.jpg", "/docs/notes.txt"]).answer("library_add", {
      added: [item({ id: "n1", name: "new", path: "/pics/new.jpg" })],
      existing: [PICTURE],
      skipped: [{ path: "/docs/notes.txt", reason: "this kind of file cannot go in the library" }],
    });
    await mount();
    await click("[data-testid=library-add]");
    expect(bridge.callsOf("library_add")[0].args).toEqual({ paths: ["/pics/new.jpg", "/pics/harvest.jpg", "/docs/notes.txt"], collection: null, copy: false, origin: "library" });
    expect(page.note()).toBe("1 file added; 1 already in the library; notes.txt not added: this kind of file cannot go in the library.");
    expect(bridge.callsOf("library_list")).toHaveLength(2);
    bridge.answer("library_pick_files", []);
    await click("[data-testid=library-add]");
    expect(page.note()).toBe("No files chosen.");
  });

  it("removes after a second press, sending Vantora's own copy to the bin only when asked", async () => {
    bridge.answer("library_remove", { removed: 1, trashed: ["Baptism"], kept: [] });
    await mount();
    await click("[data-testid=library-item]", 2);
    q<HTMLInputElement>("[data-testid=library-trash]").checked = true;
    await click("[data-testid=library-remove]");
    expect(bridge.callsOf("library_remove")).toHaveLength(0);
    await click("[data-testid=library-remove]");
    expect(bridge.callsOf("library_remove")[0].args).toEqual({ ids: ["c3"], trashFiles: ["c3"] });
    expect(page.note()).toBe("“Baptism” is out of the library and its copy is in the bin.");
    bridge.answer("library_remove", { removed: 1, trashed: [], kept: [] });
    await click("[data-testid=library-item]");
    expect(host.querySelector("[data-testid=library-trash]")).toBeNull();
    await click("[data-testid=library-remove]");
    await click("[data-testid=library-remove]");
    expect(bridge.callsOf("library_remove")[1].args).toEqual({ ids: ["a1"], trashFiles: null });
    expect(page.note()).toBe("“Harvest” is out of the library; the file itself is untouched.");
  });

  it.each([
    [null, ""],
    [512, "512 bytes"],
    [48_000, "48 kB"],
    [2_400_000, "2.4 MB"],
    [3_210_000_000, "3.21 GB"],
  ])("size %s reads %j", (n, text) => {
    expect(sizeText(n)).toBe(text);
  });
});

describe("keeping entries", () => {
  it("renames, files in a new collection with tags, and takes an entry out of its collection", async () => {
    bridge.answer("library_collections_list", [{ name: "Easter", position: 0 }]);
    await mount();
    await click("[data-testid=library-item]");
    q<HTMLInputElement>("[data-testid=library-name]").value = " Sunrise ";
    q<HTMLInputElement>("[data-testid=library-new-collection]").value = "Harvest";
    q<HTMLInputElement>("[data-testid=library-tags]").value = "autumn, , thanks ";
    await click("[data-testid=library-keep]");
    expect(bridge.callsOf("library_collection_save")[0].args).toEqual({ name: "Harvest", position: 1 });
    expect(bridge.callsOf("library_update")[0].args).toEqual({ id: PICTURE.id, patch: { name: "Sunrise", tags: ["autumn", "thanks"], collection: "Harvest" } });
    expect(page.note()).toBe("“Sunrise” is kept in Harvest.");
    q<HTMLSelectElement>("[data-testid=library-collection]").value = "";
    await click("[data-testid=library-keep]");
    expect(bridge.callsOf("library_update")[1].args).toMatchObject({ patch: { clearCollection: true } });
  });

  it("finds a moved file again, and copies a file into the media folder", async () => {
    await mount();
    await click("[data-testid=library-item]", 1);
    expect(q("[data-testid=library-copy-in]")).toBeNull();
    bridge.answer("library_pick_files", ["/videos/moved/welcome.mp4"]);
    await click("[data-testid=library-relink]");
    expect(bridge.callsOf("library_relink")[0].args).toEqual({ id: "b2", path: "/videos/moved/welcome.mp4" });
    expect(page.note()).toBe("“Welcome loop” points to welcome.mp4 now.");
    await click("[data-testid=library-item]", 0);
    expect(q("[data-testid=library-relink]")).toBeNull();
    await click("[data-testid=library-copy-in]");
    expect(bridge.callsOf("library_copy_into_folder")[0].args).toEqual({ id: PICTURE.id });
    bridge.fail("library_copy_into_folder", "the media folder is full");
    await click("[data-testid=library-copy-in]");
    expect(page.note()).toBe("the media folder is full");
  });
});
