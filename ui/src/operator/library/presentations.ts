// Library, its Presentations tab: the saved decks, newest first, each one's
// text slides put on the display one at a time; new decks and changes are
// made in the presentation editor. The list follows `presentation_changed`.
import { errorText, type Bridge } from "../../shared/bridge";
import type { OnShown } from "../../shared/shown";
import { button, clear, el } from "../../shared/dom";
import { newId, type Deck, type Summary } from "../../windows/editor";
import { notePages, type NotePage } from "./notepages";
import { when as localWhen } from "../../windows/notes_window";
import { PageShow } from "./pageshow";
import { ListSheetPage } from "../../shared/listsheet";
import { confirmButton, formRow, put, textInput } from "../../shared/sheet";

const MAX_NAME = 120;

const isSummary = (p: unknown): p is Summary => !!p && typeof p === "object" && typeof (p as Summary).id === "string" && typeof (p as Summary).name === "string";
const plural = (n: number, one: string) => `${n} ${n === 1 ? one : `${one}s`}`;
// In the words the notes use; a stamp that does not read gives nothing.
const when = (t: unknown) => {
  const ms = typeof t === "string" ? Date.parse(t) : NaN;
  return Number.isFinite(ms) ? localWhen(ms) : "";
};

// Each slide is one page on the display, its markers read as in notes.
export function slidePages(deck: Deck | null | undefined): NotePage[] {
  const slides = Array.isArray(deck?.slides) ? deck.slides : [];
  return slides.map((s) => {
    const text = typeof s?.text === "string" ? s.text : "";
    const blocks = notePages(text.replace(/^\s*(?:-{3,}|\*{3,}|_{3,})\s*$/gm, "")).flatMap((p) => p.blocks);
    return { blocks, text: blocks.length ? text.trim() : "" };
  });
}

export class PresentationsPane extends ListSheetPage<Summary> {
  private readonly slides: PageShow;
  private current: Summary | null = null;

  constructor(bridge: Bridge, onShown: OnShown = () => {}) {
    super(bridge, {
      testid: "presentations",
      filterHint: "Find by name",
      listCommand: "presentations_list",
      what: "presentations",
      changedEvent: "presentation_changed",
      isItem: isSummary,
      matches: (p, words) => p.name.toLowerCase().includes(words),
      noMatch: (words) => `Nothing called “${words}”.`,
      none: "No presentations yet.",
      itemTestid: "presentation-item",
    });
    this.slides = new PageShow(bridge, (t, e) => this.say(t, e), "slide", "slide", onShown);
    const make = button("New presentation…", "primary small", () => void this.edit(newId()), "presentation-new");
    make.title = "The presentation editor, with a new deck";
    this.sheet.actions.append(make);
  }

  protected currentId(): string | null {
    return this.current?.id ?? null;
  }

  protected face(p: Summary): [string, string] {
    const count = typeof p.slideCount === "number" ? plural(p.slideCount, "slide") : "";
    return [p.name.slice(0, MAX_NAME) || "Untitled presentation", [count, when(p.updatedAt)].filter(Boolean).join(" · ")];
  }

  protected pick(p: Summary): Promise<void> {
    return this.showDeck(p.id);
  }

  protected welcome(): void {
    clear(this.detail);
    this.detail.append(el("p", { class: "settings-help" }, this.items.length ? "Choose a presentation to put its slides on the display one at a time." : "No presentations yet. New presentation… opens the editor, where decks are made and kept."));
  }

  // A service's item: the deck's first slide goes up.
  async putUp(id: string): Promise<boolean> {
    await this.showDeck(id);
    return this.current?.id === id && this.slides.putFirst();
  }

  async showDeck(id: string): Promise<void> {
    let got: (Summary & { deck: Deck | null }) | null = null;
    try {
      got = await this.bridge.invoke<(Summary & { deck: Deck | null }) | null>("presentation_get", { id });
    } catch (e) {
      this.say(errorText(e), true);
      return;
    }
    if (!got || !isSummary(got)) {
      this.current = null;
      await this.load();
      this.welcome();
      this.say("That presentation is no longer there.", true);
      return;
    }
    this.current = got;
    this.drawList();
    this.draw(got, got.deck);
  }

  private draw(p: Summary, deck: Deck | null): void {
    clear(this.detail);
    const pages = slidePages(deck);
    const name = p.name.slice(0, MAX_NAME) || "Untitled presentation";
    const rename = textInput("presentation-name", MAX_NAME, "Name");
    rename.value = p.name;
    const form = el("form", { class: "settings-inline" }, rename, el("button", { type: "submit", attrs: { "data-testid": "presentation-rename" } }, "Rename"));
    form.addEventListener("submit", (e) => {
      e.preventDefault();
      void this.rename(p, rename.value);
    });
    put(this.detail,
      el("h3", { attrs: { "data-testid": "presentation-heading" } }, name),
      el("p", { class: "settings-help" }, [plural(pages.length, "slide"), when(p.updatedAt) && `last changed ${when(p.updatedAt)}`].filter(Boolean).join(" · ")),
      formRow("Name", form),
      el("div", { class: "settings-actions" },
        button("Change in the editor", "quiet small", () => void this.edit(p.id), "presentation-edit"),
        confirmButton("Delete", "Delete for good?", () => void this.remove(p), "presentation-delete")),
      ...this.slides.draw(`presentation:${p.id}`, name, pages,
        (page, i) => ({ text: page.text, title: null, blocks: page.blocks, noteId: null, pageIndex: i, pageTotal: pages.length, sizeScale: null }),
        (i) => `Slide ${i + 1} of “${name}”`,
        "This presentation has no slides with words to show."),
    );
  }

  private async edit(id: string): Promise<void> {
    try {
      await this.bridge.invoke("presentation_editor_open", { id });
      this.say("The presentation editor is open.");
    } catch (e) {
      this.say(`The editor did not open: ${errorText(e)}`, true);
    }
  }

  private async rename(p: Summary, name: string): Promise<void> {
    if (!name.trim()) return this.say("A presentation needs a name.", true);
    try {
      await this.bridge.invoke("presentation_rename", { id: p.id, name });
    } catch (e) {
      this.say(`Not renamed: ${errorText(e)}`, true);
      return;
    }
    await this.load();
    await this.showDeck(p.id);
    this.say(`Renamed “${this.current?.name ?? name.trim()}”.`);
  }

  private async remove(p: Summary): Promise<void> {
    try {
      await this.bridge.invoke("presentation_delete", { id: p.id });
    } catch (e) {
      this.say(`Not deleted: ${errorText(e)}`, true);
      return;
    }
    this.current = null;
    await this.load();
    this.welcome();
    this.say(`“${p.name}” is deleted.`);
  }
}
