// Library, its Notes tab: the sermon notes, newest first, each read here and
// put on the display a page at a time. Writing and changing a note happens in
// the notes window; the list follows `notes_updated`.
import { errorText, type Bridge } from "../../shared/bridge";
import type { OnShown } from "../../shared/shown";
import { button, clear, el } from "../../shared/dom";
import { notePages } from "./notepages";
import { when, type Note, type NoteSummary } from "../../windows/notes_window";
import { PageShow } from "./pageshow";
import { ListSheetPage } from "../../shared/listsheet";
import { put } from "../../shared/sheet";

const MAX_TITLE = 200;

const isSummary = (n: unknown): n is NoteSummary => !!n && typeof n === "object" && typeof (n as NoteSummary).id === "string" && typeof (n as NoteSummary).title === "string";
const titleOf = (n: { title: string }) => n.title.trim().slice(0, MAX_TITLE) || "Untitled note";

export class NotesPane extends ListSheetPage<NoteSummary> {
  private readonly pages: PageShow;
  private current: Note | null = null;

  constructor(bridge: Bridge, onShown: OnShown = () => {}) {
    super(bridge, {
      testid: "notes",
      filterHint: "Find by title or words",
      listCommand: "notes_list",
      what: "notes",
      changedEvent: "notes_updated",
      isItem: isSummary,
      matches: (n, words) => `${n.title}\n${n.preview ?? ""}`.toLowerCase().includes(words),
      noMatch: (words) => `No note has “${words}” in it.`,
      none: "No notes yet.",
      itemTestid: "note-item",
    });
    this.pages = new PageShow(bridge, (t, e) => this.say(t, e), "note", "page", onShown);
    const write = button("Write notes…", "primary small", () => void this.popout(), "notes-popout");
    write.title = "The notes window: new notes, and changes to these";
    this.sheet.actions.append(write);
  }

  // What is wrong with the notes file, over the note shown.
  attachNotices(box: HTMLElement): void {
    this.detail.before(box);
  }

  protected currentId(): string | null {
    return this.current?.id ?? null;
  }

  protected face(n: NoteSummary): [string, string] {
    return [titleOf(n), typeof n.updatedAt === "number" ? when(n.updatedAt) : ""];
  }

  protected pick(n: NoteSummary): Promise<void> {
    return this.showNote(n.id);
  }

  protected welcome(): void {
    clear(this.detail);
    put(this.detail,
      el("p", { class: "settings-help" }, this.items.length ? "Choose a note to read it and put it on the display a page at a time." : "No notes yet. Write notes… opens the notes window, where notes are written and kept."),
      el("p", { class: "settings-help" }, "A line of three dashes (---) starts a new page on the display; a note without one gets a page for each heading."),
    );
  }

  // A service's item: the note's first page goes up.
  async putUp(id: string): Promise<boolean> {
    await this.showNote(id);
    return this.current?.id === id && this.pages.putFirst();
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
      ...this.pages.draw(`note:${n.id}`, name, pages,
        (p, i) => ({ text: p.text, title: shownTitle || null, blocks: p.blocks, noteId: n.id, pageIndex: i, pageTotal: pages.length, sizeScale: null }),
        (i) => `Page ${i + 1} of “${name}”`,
        "This note has no words to show."),
    );
  }

  private async popout(): Promise<void> {
    try {
      await this.bridge.invoke("notes_popout");
      // Said as what was done: the window may be closed meanwhile.
      this.say("Opened the notes window: notes saved there are listed here.");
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
