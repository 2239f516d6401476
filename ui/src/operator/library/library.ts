// The media library: pictures, videos, PDFs and slide decks the operator
// has added, with presentations listed beside them. Files (or a whole
// folder of them) are picked with the system's dialog, looked at here with
// their thumbnails, put on the display (pictures, as its background), filed
// in collections and taken out of the library again.
import { errorText, type Bridge } from "../../shared/bridge";
import { button, clear, el } from "../../shared/dom";
import { ListSheetPage } from "../../shared/listsheet";
import { confirmButton, formRow, put, textInput } from "../../shared/sheet";
import { collectionNames, LibraryFolders } from "./collections";
import { makePictureThumb } from "./thumbs";

export interface LibraryItem {
  id: string;
  name: string;
  kind: string;
  path: string;
  sizeBytes: number | null;
  collection: string | null;
  tags?: string[];
  thumbPath?: string | null;
  // A presentation's own thumbnail, inline.
  thumbData?: string;
  addedAt: string;
  lastUsedAt: string | null;
  useCount: number;
  origin: string;
  owned: boolean;
  exists: boolean;
}

interface FileReason {
  path: string;
  reason: string;
}

interface AddResult {
  added: LibraryItem[];
  existing: LibraryItem[];
  skipped: FileReason[];
}

interface RemoveResult {
  removed: number;
  trashed: string[];
  kept: FileReason[];
}

export const KINDS: Record<string, string> = { image: "Picture", video: "Video", pdf: "PDF", pptx: "Slide deck", presentation: "Presentation" };
const MAX_NAME = 200;

const isItem = (i: unknown): i is LibraryItem => !!i && typeof i === "object" && typeof (i as LibraryItem).id === "string" && typeof (i as LibraryItem).name === "string";
const plural = (n: number, one: string, many = `${one}s`) => `${n} ${n === 1 ? one : many}`;

export function sizeText(bytes: number | null | undefined): string {
  if (typeof bytes !== "number" || !Number.isFinite(bytes) || bytes < 0) return "";
  if (bytes < 1000) return `${bytes} bytes`;
  if (bytes < 1_000_000) return `${Math.round(bytes / 1000)} kB`;
  if (bytes < 1_000_000_000) return `${(bytes / 1_000_000).toFixed(1)} MB`;
  return `${(bytes / 1_000_000_000).toFixed(2)} GB`;
}

const fileName = (p: string) => p.replace(/^.*[\\/]/, "");
const when = (t: string | null) => String(t ?? "").replace("T", " ").replace("Z", " UTC");
const usedText = (i: LibraryItem) => (i.useCount > 0 ? `${plural(i.useCount, "time")}, last ${when(i.lastUsedAt)}` : "Not yet");

// Only a picture the core read for us is shown; nothing else becomes a URL.
export function pictureUrl(u: unknown): string | null {
  return typeof u === "string" && /^data:image\/(png|jpeg|gif|webp|bmp|avif|svg\+xml);base64,[A-Za-z0-9+/=]+$/.test(u) ? u : null;
}

export class LibraryPage extends ListSheetPage<LibraryItem> {
  private current: LibraryItem | null = null;
  private readonly folders: LibraryFolders;
  // Thumbnails read back, by their file's path.
  private readonly thumbs = new Map<string, string | null>();
  // Entries whose thumbnail is being made, so it is made once.
  private readonly making = new Set<string>();

  constructor(bridge: Bridge) {
    super(bridge, {
      testid: "library",
      filterHint: "Find by name, collection or tag",
      listCommand: "library_list",
      what: "library",
      isItem,
      // By name, collection or tag.
      matches: (i, words) => [i.name, i.collection ?? "", ...(i.tags ?? [])].some((t) => t.toLowerCase().includes(words)),
      noMatch: (words) => `Nothing called “${words}”.`,
      none: "The library is empty.",
      itemTestid: "library-item",
    });
    const add = button("Add files…", "primary small", () => void this.addFiles(), "library-add");
    add.title = "Pictures, videos, PDFs and PowerPoint slide decks";
    const folder = button("Add a folder…", "small", () => void this.addFolder(), "library-add-folder");
    folder.title = "Every picture, video, PDF and slide deck in a folder and the folders inside it";
    const keep = button("Collections and folder", "quiet small", () => void this.showFolders(), "library-folders");
    keep.title = "Rename or remove collections, and choose where Vantora keeps its copies";
    this.folders = new LibraryFolders(bridge, (text, isError) => this.say(text, isError), () => this.load());
    this.sheet.actions.append(add, folder, keep);
  }

  async showFolders(): Promise<void> {
    this.current = null;
    this.drawList();
    await this.folders.draw(this.detail);
  }

  protected currentId(): string | null {
    return this.current?.id ?? null;
  }

  protected face(i: LibraryItem): [string, string] {
    const facts = [KINDS[i.kind] ?? i.kind, i.collection ?? "", i.exists ? sizeText(i.sizeBytes) : "file missing"].filter(Boolean).join(" · ");
    return [i.name.slice(0, MAX_NAME) || fileName(i.path), facts];
  }

  protected decorate(b: HTMLButtonElement, i: LibraryItem): void {
    b.classList.toggle("missing", !i.exists);
    const thumb = el("span", { class: "library-thumb", attrs: { "aria-hidden": "true" } });
    b.prepend(thumb);
    void this.thumbOf(i).then((url) => {
      if (url) thumb.append(el("img", { attrs: { src: url, alt: "" } }));
    });
  }

  // The entry's thumbnail as a picture address: a presentation's inline
  // one, else the kept file read back (once), else none.
  private async thumbOf(i: LibraryItem): Promise<string | null> {
    if (i.thumbData) return pictureUrl(i.thumbData);
    const path = i.thumbPath;
    if (!path) return null;
    if (this.thumbs.has(path)) return this.thumbs.get(path) ?? null;
    let url: string | null = null;
    try {
      url = pictureUrl(await this.bridge.invoke<string | null>("read_file_data_url", { filePath: path }));
    } catch {
      url = null;
    }
    this.thumbs.set(path, url);
    return url;
  }

  // A picture shown without a thumbnail gets one, for the list next time.
  private async ensureThumb(i: LibraryItem): Promise<void> {
    if (i.kind !== "image" || !i.exists || i.thumbPath || this.making.has(i.id)) return;
    this.making.add(i.id);
    let made: string | null = null;
    try {
      made = await makePictureThumb(this.bridge, i.id, i.path);
    } catch {
      made = null; // The list goes on without it.
    }
    if (!made) return;
    console.log(`vantora: library made a thumbnail for ${i.name}`);
    const held = this.items.find((x) => x.id === i.id);
    if (held) held.thumbPath = made;
    this.thumbs.delete(made);
    this.drawList();
  }

  protected pick(i: LibraryItem): Promise<void> {
    return this.showItem(i);
  }

  protected welcome(): void {
    clear(this.detail);
    this.detail.append(el("p", { class: "settings-help" }, this.items.length ? "Choose an entry to look at it, put a picture on the display or take the entry out of the library." : "Add files… brings pictures, videos, PDFs and slide decks in; the files stay where they are."));
  }

  protected afterLoad(): void {
    if (this.current) this.current = this.items.find((i) => i.id === this.current!.id) ?? null;
  }

  async showItem(i: LibraryItem): Promise<void> {
    this.current = i;
    this.drawList();
    clear(this.detail);
    const picture = el("div", { class: "library-preview", attrs: { "data-testid": "library-preview" } });
    const presentation = i.kind === "presentation";
    const facts = el(
      "dl",
      { class: "account-facts library-facts" },
      el("dt", {}, "Kind"), el("dd", {}, KINDS[i.kind] ?? i.kind),
      presentation ? null : el("dt", {}, "File"), presentation ? null : el("dd", {}, i.path.slice(0, 1000)),
      i.sizeBytes !== null ? el("dt", {}, "Size") : null, i.sizeBytes !== null ? el("dd", {}, sizeText(i.sizeBytes)) : null,
      el("dt", {}, "Added"), el("dd", {}, when(i.addedAt)),
      el("dt", {}, "Used"), el("dd", { attrs: { "data-testid": "library-used" } }, usedText(i)),
      i.owned ? el("dt", {}, "Copy") : null, i.owned ? el("dd", {}, "Vantora keeps its own copy in the media folder.") : null,
    );
    const actions = el("div", { class: "settings-actions" });
    if (i.kind === "image" && i.exists) actions.append(button("Show on the display", "primary", () => void this.showOnDisplay(i), "library-show"));
    const trash = el("input", { type: "checkbox", attrs: { "data-testid": "library-trash" } });
    if (!presentation) actions.append(confirmButton("Remove from the library", "Remove it?", () => void this.remove(i, trash.checked), "library-remove"));
    put(this.detail,
      el("h3", { attrs: { "data-testid": "library-title" } }, i.name.slice(0, MAX_NAME)),
      i.exists ? null : el("p", { class: "settings-problem", attrs: { "data-testid": "library-missing" } }, "The file is no longer where it was added from: it was moved, renamed or deleted."),
      picture,
      facts,
      i.kind === "image" ? el("p", { class: "settings-help" }, "Show on the display puts the picture behind the verses and songs, as the display's background.") : null,
      presentation ? el("p", { class: "settings-help" }, "Presentations are made and removed in the presentation editor.") : null,
      actions,
      i.owned && !presentation ? el("label", { class: "settings-row check" }, trash, " Also send Vantora's copy to the bin") : null,
      presentation ? null : await this.keeping(i),
    );
    if (i.kind === "image" && i.exists) await this.preview(i, picture);
    void this.ensureThumb(i);
  }

  // Its name, collection and tags; a moved file found again; a copy of the
  // file kept in the media folder.
  private async keeping(i: LibraryItem): Promise<HTMLElement> {
    const name = textInput("library-name", MAX_NAME, "A name for this entry");
    name.value = i.name;
    const tags = textInput("library-tags", 400, "Easter, welcome, kids");
    tags.value = (i.tags ?? []).join(", ");
    const collection = el("select", { attrs: { "aria-label": "Collection", "data-testid": "library-collection" } });
    collection.append(el("option", { attrs: { value: "" } }, "None"));
    let names: string[] = [];
    try {
      names = await collectionNames(this.bridge);
    } catch (e) {
      this.say(`The collections could not be read: ${errorText(e)}`, true);
    }
    if (i.collection && !names.includes(i.collection)) names.push(i.collection);
    for (const n of names) collection.append(el("option", { attrs: { value: n } }, n));
    collection.value = i.collection ?? "";
    const fresh = textInput("library-new-collection", 80, "New collection");
    const save = button("Save", "quiet", () => void this.keep(i, name.value, collection.value, fresh.value, tags.value, names.length), "library-keep");
    const actions = el("div", { class: "settings-actions" }, save);
    if (!i.exists) actions.append(button("Find the moved file…", "quiet", () => void this.relink(i), "library-relink"));
    if (!i.owned && i.exists) {
      const copy = button("Copy into the media folder", "quiet", () => void this.copyIn(i), "library-copy-in");
      copy.title = "Keep a copy of the file in Vantora's media folder, so the entry stays when the original is moved";
      actions.append(copy);
    }
    return el(
      "div",
      { class: "library-keeping" },
      el("h3", {}, "Keeping it"),
      formRow("Name", name),
      formRow("Collection", el("span", { class: "plan-add" }, collection, fresh), "Choose one, or name a new one to file it there."),
      formRow("Tags", tags, "Words to find it by, apart with commas."),
      actions,
    );
  }

  private async patch(i: LibraryItem, patch: Record<string, unknown>, done: string): Promise<boolean> {
    try {
      await this.bridge.invoke("library_update", { id: i.id, patch });
    } catch (e) {
      this.say(`Not changed: ${errorText(e)}`, true);
      return false;
    }
    await this.load();
    const again = this.items.find((x) => x.id === i.id);
    if (again) await this.showItem(again);
    this.say(done);
    return true;
  }

  private async keep(i: LibraryItem, name: string, chosen: string, fresh: string, tags: string, count: number): Promise<void> {
    const n = name.trim();
    if (!n) return this.say("An entry needs a name.", true);
    const newName = fresh.trim();
    if (newName) {
      try {
        await this.bridge.invoke("library_collection_save", { name: newName.slice(0, 80), position: count });
      } catch (e) {
        return this.say(`The collection was not made: ${errorText(e)}`, true);
      }
    }
    const collection = newName || chosen;
    const tagList = tags.split(",").map((t) => t.trim()).filter(Boolean).slice(0, 30);
    const patch: Record<string, unknown> = { name: n.slice(0, MAX_NAME), tags: tagList, ...(collection ? { collection } : { clearCollection: true }) };
    await this.patch(i, patch, `“${n}” is kept${collection ? ` in ${collection}` : ""}.`);
  }

  private async relink(i: LibraryItem): Promise<void> {
    let paths: string[] = [];
    try {
      const picked = await this.bridge.invoke<string[]>("library_pick_files");
      paths = Array.isArray(picked) ? picked.filter((p) => typeof p === "string") : [];
    } catch (e) {
      return this.say(errorText(e), true);
    }
    if (paths.length === 0) return this.say("No file chosen: the entry still points where it was.");
    try {
      await this.bridge.invoke("library_relink", { id: i.id, path: paths[0] });
    } catch (e) {
      return this.say(`Not found again: ${errorText(e)}`, true);
    }
    await this.load();
    const again = this.items.find((x) => x.id === i.id);
    if (again) await this.showItem(again);
    this.say(`“${i.name}” points to ${fileName(paths[0])} now.`);
  }

  private async copyIn(i: LibraryItem): Promise<void> {
    const r = await this.working(`Copying ${fileName(i.path)} into the media folder…`, () => this.bridge.invoke<unknown>("library_copy_into_folder", { id: i.id }));
    if (r === undefined) return;
    await this.load();
    const again = this.items.find((x) => x.id === i.id);
    if (again) await this.showItem(again);
    this.say(`“${i.name}” is kept in the media folder now.`);
  }

  private async preview(i: LibraryItem, into: HTMLElement): Promise<void> {
    let url: string | null = null;
    try {
      url = pictureUrl(await this.bridge.invoke<string | null>("read_file_data_url", { filePath: i.path }));
    } catch {
      url = null;
    }
    if (this.current?.id !== i.id) return;
    clear(into);
    if (url) into.append(el("img", { attrs: { src: url, alt: i.name.slice(0, MAX_NAME) } }));
    else into.append(el("p", { class: "empty" }, "The picture could not be read."));
  }

  async addFiles(): Promise<void> {
    let paths: string[] = [];
    try {
      const picked = await this.bridge.invoke<string[]>("library_pick_files");
      paths = Array.isArray(picked) ? picked.filter((p) => typeof p === "string") : [];
    } catch (e) {
      return this.say(errorText(e), true);
    }
    if (paths.length === 0) return this.say("No files chosen.");
    await this.addPaths(paths);
  }

  // A folder's files, those inside its folders included.
  async addFolder(): Promise<void> {
    let folder: string | null;
    try {
      folder = await this.bridge.invoke<string | null>("select_folder");
    } catch (e) {
      return this.say(errorText(e), true);
    }
    if (typeof folder !== "string" || !folder) return this.say("No folder chosen.");
    const found = await this.working(`Looking through ${fileName(folder)}…`, () => this.bridge.invoke<string[]>("library_scan_folder", { path: folder, recursive: true }));
    if (found === undefined) return this.say(`The folder could not be read: ${this.note()}`, true);
    const paths = (Array.isArray(found) ? found : []).filter((p): p is string => typeof p === "string");
    if (paths.length === 0) return this.say(`${fileName(folder)} holds no pictures, videos, PDFs or slide decks.`);
    await this.addPaths(paths);
  }

  private async addPaths(paths: string[]): Promise<void> {
    const r = await this.working(`Adding ${plural(paths.length, "file")}…`, () => this.bridge.invoke<AddResult>("library_add", { paths, collection: null, copy: false, origin: "library" }));
    if (r === undefined) return this.say(`Nothing was added: ${this.note()}`, true);
    const added = Array.isArray(r?.added) ? r.added : [];
    const existing = Array.isArray(r?.existing) ? r.existing : [];
    const skipped = Array.isArray(r?.skipped) ? r.skipped : [];
    await this.load();
    const parts = [added.length ? `${plural(added.length, "file")} added` : "Nothing added", existing.length ? `${existing.length} already in the library` : "", ...skipped.slice(0, 3).map((s) => `${fileName(String(s.path))} not added: ${s.reason}`)];
    this.say(`${parts.filter(Boolean).join("; ")}${skipped.length > 3 ? ` (and ${skipped.length - 3} more)` : ""}.`, added.length === 0 && skipped.length > 0);
    const first = added.find(isItem) ?? existing.find(isItem);
    if (first) await this.showItem(this.items.find((i) => i.id === first.id) ?? first);
  }

  async showOnDisplay(i: LibraryItem): Promise<void> {
    try {
      await this.bridge.invoke("display_theme_update", { theme: { backgroundMode: "image", backgroundImage: i.path } });
    } catch (e) {
      return this.say(`Not shown: ${errorText(e)}`, true);
    }
    this.say(`“${i.name}” is the display's background now.`);
    try {
      await this.bridge.invoke("library_mark_used", { ids: [i.id] });
    } catch {
      return; // Only the count of uses is behind.
    }
    await this.load();
    const now = this.items.find((x) => x.id === i.id);
    if (now && this.current?.id === i.id) {
      this.current = now;
      const used = this.detail.querySelector("[data-testid=library-used]");
      if (used) used.textContent = usedText(now);
    }
  }

  private async remove(i: LibraryItem, trashCopy: boolean): Promise<void> {
    let r: RemoveResult;
    try {
      r = await this.bridge.invoke<RemoveResult>("library_remove", { ids: [i.id], trashFiles: trashCopy ? [i.id] : null });
    } catch (e) {
      return this.say(`Not removed: ${errorText(e)}`, true);
    }
    this.current = null;
    await this.load();
    this.welcome();
    const kept = Array.isArray(r?.kept) ? r.kept : [];
    if (kept.length) this.say(`“${i.name}” is out of the library, but its copy stayed: ${kept[0].reason}`, true);
    else if (Array.isArray(r?.trashed) && r.trashed.length) this.say(`“${i.name}” is out of the library and its copy is in the bin.`);
    else this.say(`“${i.name}” is out of the library; the file itself is untouched.`);
  }
}
