// Library, its Notes tab: the sermon notes, newest first, each read here and
// put on the display a page at a time. Writing and changing a note happens in
// the notes window; the list follows `notes_updated`.
import { errorText, type Bridge } from "./bridge";
import { button, clear, el } from "./dom";
import { notePages } from "./notepages";
import { when, type Note, type NoteSummary } from "./notes_window";
import { PageShow } from "./pageshow";
import { busyBar, put, Sheet, SheetPage } from "./sheet";

const MAX_TITLE = 200;

const isSummary = (n: unknown): n is NoteSummary => !!n && typeof n === "object" && typeof (n as NoteSummary).id === "string" && typeof (n as NoteSummary).title === "string";
const titleOf = (n: { title: string }) => n.title.trim().slice(0, MAX_TITLE) || "Untitled note";

export class NotesPane extends SheetPage {
  private readonly filter = el("input", { type: "search", class: "settings-input", attrs: { placeholder: "Find by title or words", "aria-label": "Find a note", "data-testid": "notes-filter" } });
  private readonly list = el("ul", { class: "history-list", attrs: { "data-testid": "notes-list" } });
  private readonly detail = el("div", { class: "history-detail", attrs: { "data-testid": "notes-detail" } });
  private readonly pages: PageShow;
  private notes: NoteSummary[] = [];
  private current: Note | null = null;
  private listening = false;

  constructor(private readonly bridge: Bridge) {
    const busy = busyBar("notes-busy");
    const main = el("div", { class: "history-main" });
    super(new Sheet("Library", "notes", main), busy);
    this.pages = new PageShow(bridge, (t, e) => this.say(t, e), "note");
    this.filter.addEventListener("input", () => this.drawList());
    main.append(el("div", { class: "history-side" }, el("div", { class: "history-search" }, this.filter), el("div", { class: "history-scroll" }, this.list)), el("div", { class: "sheet-detail" }, busy, this.detail));
    const write = button("Write notes…", "primary small", () => void this.popout(), "notes-popout");
    write.title = "The notes window: new notes, and changes to these";
    this.sheet.actions.append(write);
  }

  async open(): Promise<void> {
    this.sheet.show();
    this.say("");
    if (!this.listening) {
      this.listening = true;
      await this.bridge.listen<string>("notes_updated", (e) => void this.changed(e.payload));
    }
    await this.load();
    if (!this.current) this.welcome();
  }

  private welcome(): void {
    clear(this.detail);
    put(this.detail,
      el("p", { class: "settings-help" }, this.notes.length ? "Choose a note to read it and put it on the display a page at a time." : "No notes yet. Write notes… opens the notes window, where notes are written and kept."),
      el("p", { class: "settings-help" }, "A line of three dashes (---) starts a new page on the display; a note without one gets a page for each heading."),
    );
  }

  async load(): Promise<void> {
    try {
      const rows = await this.bridge.invoke<NoteSummary[]>("notes_list");
      this.notes = Array.isArray(rows) ? rows.filter(isSummary) : [];
    } catch (e) {
      this.notes = [];
      this.say(`The notes could not be read: ${errorText(e)}`, true);
    }
    this.drawList();
  }

  // A note changed in the notes window: the list, and the one read here.
  private async changed(id: unknown): Promise<void> {
    if (!this.isOpen()) return;
    await this.load();
    if (this.current && this.current.id === id) await this.showNote(this.current.id);
  }

  private drawList(): void {
    clear(this.list);
    const words = this.filter.value.trim().toLowerCase();
    const shown = words ? this.notes.filter((n) => `${n.title}\n${n.preview ?? ""}`.toLowerCase().includes(words)) : this.notes;
    if (shown.length === 0) {
      this.list.append(el("li", { class: "empty" }, words ? `No note has “${this.filter.value.trim()}” in it.` : "No notes yet."));
      return;
    }
    for (const n of shown) {
      const b = button("", "history-item", () => void this.showNote(n.id), "note-item");
      b.classList.toggle("on", this.current?.id === n.id);
      b.append(el("strong", {}, titleOf(n)), el("span", { class: "settings-help" }, typeof n.updatedAt === "number" ? when(n.updatedAt) : ""));
      this.list.append(el("li", {}, b));
    }
  }

  async showNote(id: string): Promise<void> {
    let note: Note | null = null;
    try {
      note = await this.bridge.invoke<Note | null>("notes_get", { id });
    } catch (e) {
      this.say(errorText(e), true);
      return;
    }
    if (!note || typeof note.content !== "string") {
      this.current = null;
      this.drawList();
      this.welcome();
      this.say("That note is no longer there.", true);
      return;
    }
    this.current = note;
    this.drawList();
    this.draw(note);
  }

  private draw(n: Note): void {
    clear(this.detail);
    const pages = notePages(n.content);
    const shownTitle = (n.displayTitle ?? "").trim() || n.title.trim();
    const name = titleOf(n);
    put(this.detail,
      el("h3", { attrs: { "data-testid": "note-heading" } }, name),
      el("p", { class: "settings-help" }, `Last changed ${when(n.updatedAt)}${shownTitle ? ` · titled “${shownTitle.slice(0, MAX_TITLE)}” on the display` : ""}`),
      el("div", { class: "settings-actions" },
        button("Change in the notes window", "quiet small", () => void this.popout(), "note-edit"),
        button("Export…", "quiet small", () => void this.export(n), "note-export")),
      ...this.pages.draw(`note:${n.id}`, pages,
        (p, i) => ({ text: p.text, title: shownTitle || null, blocks: p.blocks, noteId: n.id, pageIndex: i, pageTotal: pages.length, sizeScale: null }),
        (i) => `Page ${i + 1} of “${name}”`,
        "This note has no words to show."),
    );
  }

  private async popout(): Promise<void> {
    try {
      await this.bridge.invoke("notes_popout");
      this.say("The notes window is open.");
    } catch (e) {
      this.say(`The notes window did not open: ${errorText(e)}`, true);
    }
  }

  private async export(n: Note): Promise<void> {
    const path = await this.working("Choose where the note goes…", () => this.bridge.invoke<string>("notes_export", { id: n.id }));
    if (path === undefined) return;
    this.say(path ? `Exported to ${path}` : "Export cancelled.");
  }
}
