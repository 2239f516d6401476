import { beforeEach, describe, expect, it } from "vitest";
import { LibraryPage, sizeText, type LibraryItem } from "../src/operator/library/library";
import { thumbSize } from "../src/operator/library/thumbs";
import { MockBridge, settle } from "./mock_bridge";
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

describe("collections, the media folder and whole folders", () => {
  it("renames a collection, refusing an empty name, and removes one after a second press", async () => {
    bridge.answer("library_collections_list", [{ name: "Easter", position: 0 }, { name: "Kids", position: 1 }]).answer("library_media_folder", "/home/op/Vantora Media");
    await mount();
    await click("[data-testid=library-folders]");
    expect(all("[data-testid=library-collection-row]")).toHaveLength(2);
    expect(q("[data-testid=library-media-folder]").textContent).toBe("/home/op/Vantora Media");
    const name = all("[data-testid=library-collection-name]")[0] as HTMLInputElement;
    name.value = "  ";
    await click("[data-testid=library-collection-rename]");
    expect(bridge.callsOf("library_collection_rename")).toHaveLength(0);
    expect(page.note()).toBe("A collection needs a name.");
    name.value = " Easter 2026 ";
    name.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter" }));
    await settle();
    await settle();
    expect(bridge.callsOf("library_collection_rename")[0].args).toEqual({ from: "Easter", to: "Easter 2026" });
    expect(page.note()).toBe("“Easter” is called “Easter 2026” now; its entries went with it.");
    bridge.fail("library_collection_rename", "a collection called “Kids” already exists; choose another name");
    (all("[data-testid=library-collection-name]")[0] as HTMLInputElement).value = "Kids";
    await click("[data-testid=library-collection-rename]");
    expect(page.note()).toBe("Not renamed: a collection called “Kids” already exists; choose another name");
    await click("[data-testid=library-collection-remove]", 1);
    expect(bridge.callsOf("library_collection_remove")).toHaveLength(0);
    await click("[data-testid=library-collection-remove]", 1);
    expect(bridge.callsOf("library_collection_remove")[0].args).toEqual({ name: "Kids" });
    expect(page.note()).toBe("The collection “Kids” is gone; its entries stay in the library.");
  });

  it("moves the media folder to a chosen folder and back to the default", async () => {
    bridge.answer("library_media_folder", "/home/op/Vantora Media").answer("select_folder", "/mnt/church/media").answer("library_set_media_folder", (a: Record<string, unknown> | undefined) => a?.path ?? "/home/op/Vantora Media");
    await mount();
    await click("[data-testid=library-folders]");
    await click("[data-testid=library-folder-change]");
    expect(bridge.callsOf("library_set_media_folder")[0].args).toEqual({ path: "/mnt/church/media" });
    expect(page.note()).toBe("New copies go to /mnt/church/media.");
    await click("[data-testid=library-folder-default]");
    expect(bridge.callsOf("library_set_media_folder")[1].args).toEqual({ path: null });
    bridge.answer("select_folder", null);
    await click("[data-testid=library-folder-change]");
    expect(bridge.callsOf("library_set_media_folder")).toHaveLength(2);
    expect(page.note()).toBe("No folder chosen: the media folder stays where it was.");
  });

  it("adds every file a folder holds, and says when it holds none", async () => {
    bridge.answer("select_folder", "/pics/easter").answer("library_scan_folder", ["/pics/easter/a.jpg", "/pics/easter/sub/b.png"]).answer("library_add", { added: [item({ id: "e1", path: "/pics/easter/a.jpg" }), item({ id: "e2", path: "/pics/easter/sub/b.png" })], existing: [], skipped: [] });
    await mount();
    await click("[data-testid=library-add-folder]");
    expect(bridge.callsOf("library_scan_folder")[0].args).toEqual({ path: "/pics/easter", recursive: true });
    expect(bridge.callsOf("library_add")[0].args).toMatchObject({ paths: ["/pics/easter/a.jpg", "/pics/easter/sub/b.png"] });
    expect(page.note()).toBe("2 files added.");
    bridge.answer("library_scan_folder", []);
    await click("[data-testid=library-add-folder]");
    expect(page.note()).toBe("easter holds no pictures, videos, PDFs or slide decks.");
    bridge.fail("library_scan_folder", "not found: /pics/easter");
    await click("[data-testid=library-add-folder]");
    expect(page.note()).toBe("The folder could not be read: /pics/easter was not found");
  });
});

describe("thumbnails", () => {
  it("lists a kept thumbnail and a presentation's own, and makes one for a picture shown without it", async () => {
    const JPEG = "data:image/jpeg;base64,/9j/AA==";
    bridge
      .answer("library_list", [item({ thumbPath: "/thumbs/a1.jpg" }), item({ id: "p1", name: "Easter deck", kind: "presentation", path: "presentation:x", thumbData: PNG }), item({ id: "d4", name: "Choir", path: "/pics/choir.png" })])
      .answer("read_file_data_url", (a: Record<string, unknown> | undefined) => (a?.filePath === "/thumbs/a1.jpg" || a?.filePath === "/thumbs/d4.jpg" ? JPEG : PNG))
      .answer("library_read_head", new Uint8Array([0x89, 0x50, 0x4e, 0x47]).buffer)
      .answer("library_save_thumb", "/thumbs/d4.jpg");
    const { getContext, toBlob } = HTMLCanvasElement.prototype;
    const bitmap = globalThis.createImageBitmap;
    HTMLCanvasElement.prototype.getContext = (() => ({ drawImage() {} })) as never;
    HTMLCanvasElement.prototype.toBlob = function (done: BlobCallback) { done({ type: "image/jpeg", arrayBuffer: async () => new Uint8Array([0xff, 0xd8, 0xff]).buffer } as unknown as Blob); };
    globalThis.createImageBitmap = (async () => ({ width: 1920, height: 1080, close() {} })) as never;
    try {
      await mount();
      await settle();
      const thumbs = () => all("[data-testid=library-item]").map((b) => b.querySelector<HTMLImageElement>(".library-thumb img")?.src ?? null);
      expect(thumbs()).toEqual([JPEG, PNG, null]);
      await click("[data-testid=library-item]", 2);
      for (let i = 0; i < 20 && thumbs()[2] === null; i++) await settle();
      expect(bridge.callsOf("library_read_head")[0].args).toEqual({ path: "/pics/choir.png", maxBytes: 16 * 1024 * 1024 });
      expect(bridge.callsOf("library_save_thumb")[0].args).toEqual({ id: "d4", data: [0xff, 0xd8, 0xff] });
      expect(thumbs()).toEqual([JPEG, PNG, JPEG]);
      // Made once: shown again, it is not made again.
      await click("[data-testid=library-item]", 2);
      expect(bridge.callsOf("library_save_thumb")).toHaveLength(1);
    } finally {
      Object.assign(HTMLCanvasElement.prototype, { getContext, toBlob });
      globalThis.createImageBitmap = bitmap;
    }
  });

  it.each([
    [1920, 1080, [240, 135]],
    [100, 400, [100, 400]],
    [0, 10, [0, 0]],
  ])("a %s × %s picture has a thumbnail of %j", (w, h, size) => {
    expect(thumbSize(w, h)).toEqual(size);
  });
});
