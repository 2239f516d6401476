// The notes window: sermon notes listed newest first, the open note's
// title, display title and text, with Save, New, Delete and Export.
import { errorText, type Bridge } from "../shared/bridge";
import { button, clear, el } from "../shared/dom";

export interface NoteSummary {
  id: string;
  title: string;
  createdAt: number;
  updatedAt: number;
  preview: string;
}
export interface Note {
  id: string;
  title: string;
  displayTitle: string;
  content: string;
  createdAt: number;
  updatedAt: number;
}

export function when(ms: number): string {
  const d = new Date(ms);
  return d.toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" });
}

export class NotesPage {
  readonly root = el("div", { class: "side" });
  private readonly list = el("div", { class: "list" });
  private readonly title = el("input", { attrs: { "data-testid": "note-title", placeholder: "Title" } });
  private readonly displayTitle = el("input", {
    attrs: { "data-testid": "note-display-title", placeholder: "Title on the display (optional)" },
  });
  private readonly content = el("textarea", {
    class: "body-text",
    attrs: { "data-testid": "note-content", placeholder: "# Heading\n- a point\n> a quote" },
  });
  private readonly status = el("span", { class: "status", attrs: { "data-testid": "notes-status" } });
  private id: string | null = null;

  constructor(private readonly bridge: Bridge, host: HTMLElement) {
    clear(host);
    const bar = el("div", { class: "toolbar" }, el("h1", {}, "Notes"),
      button("New", "", () => this.openNew(), "note-new"),
      button("Save", "primary", () => void this.save(), "note-save"),
      button("Export…", "", () => void this.export(), "note-export"),
      button("Delete", "quiet", () => void this.remove(), "note-delete"),
      this.status);
    const editor = el("div", { class: "panel editor" }, this.title, this.displayTitle, this.content);
    this.root.append(bar, el("div", { class: "body" }, el("div", { class: "panel" }, el("h2", {}, "Notes"), this.list), editor));
    host.append(this.root);
  }

  async start(): Promise<void> {
    await this.bridge.listen<string>("notes_updated", () => void this.refresh());
    await this.refresh();
    this.openNew();
  }

  private say(text: string, error = false): void {
    this.status.textContent = text;
    this.status.classList.toggle("error", error);
  }

  private async refresh(): Promise<void> {
    let notes: NoteSummary[] = [];
    try {
      // Anything but a list is no notes, never a page that stops working.
      const got = await this.bridge.invoke<unknown>("notes_list");
      notes = Array.isArray(got) ? got.filter((n): n is NoteSummary => !!n && typeof n === "object" && typeof (n as NoteSummary).id === "string") : [];
    } catch (e) {
      this.say(errorText(e), true);
      return;
    }
    clear(this.list);
    if (notes.length === 0) this.list.append(el("div", { class: "row empty" }, "No notes yet. Write one and Save."));
    for (const n of notes) {
      const row = el("div", { class: `row${n.id === this.id ? " current" : ""}`, attrs: { "data-testid": "note-row" } },
        n.title || "Untitled note", el("div", { class: "sub" }, `${when(n.updatedAt)}\n${n.preview}`));
      row.addEventListener("click", () => void this.open(n.id));
      this.list.append(row);
    }
  }

  private openNew(): void {
    this.id = null;
    this.title.value = "";
    this.displayTitle.value = "";
    this.content.value = "";
    this.say("New note");
    this.title.focus();
  }

  private async open(id: string): Promise<void> {
    try {
      const n = await this.bridge.invoke<Note | null>("notes_get", { id });
      if (!n) {
        this.say("That note is no longer there.", true);
        await this.refresh();
        return;
      }
      this.id = n.id;
      this.title.value = n.title;
      this.displayTitle.value = n.displayTitle;
      this.content.value = n.content;
      this.say(`Last saved ${when(n.updatedAt)}`);
      await this.refresh();
    } catch (e) {
      this.say(errorText(e), true);
    }
  }

  private async save(): Promise<void> {
    try {
      const n = await this.bridge.invoke<Note>("notes_save", {
        id: this.id,
        title: this.title.value,
        content: this.content.value,
        displayTitle: this.displayTitle.value || null,
      });
      this.id = n.id;
      this.say(`Saved ${when(n.updatedAt)}`);
      await this.refresh();
    } catch (e) {
      this.say(errorText(e), true);
    }
  }

  private async export(): Promise<void> {
    if (!this.id) return this.say("Save the note first, then export it.", true);
    try {
      const path = await this.bridge.invoke<string>("notes_export", { id: this.id });
      this.say(path ? `Exported to ${path}` : "Export cancelled");
    } catch (e) {
      this.say(errorText(e), true);
    }
  }

  private async remove(): Promise<void> {
    if (!this.id) return this.openNew();
    if (!window.confirm(`Delete the note "${this.title.value || "Untitled note"}"?`)) return;
    try {
      await this.bridge.invoke("notes_delete", { id: this.id });
      this.openNew();
      this.say("Note deleted");
    } catch (e) {
      this.say(errorText(e), true);
    }
  }
}
