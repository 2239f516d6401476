// A Library tab of things kept by the core: a list on the left, found by a
// filter of words, read again when the core says one changed, and the chosen
// one on the right.
import { errorText, type Bridge } from "./bridge";
import { button, clear, el } from "./dom";
import { arrowMoves } from "./keys";
import { busyBar, Sheet, SheetPage } from "./sheet";

export interface ListSpec<T> {
  testid: string;
  filterHint: string;
  // The command that answers the list, and the words for its failure.
  listCommand: string;
  what: string;
  // The event that names an item changed elsewhere.
  changedEvent?: string;
  isItem(x: unknown): x is T;
  matches(item: T, words: string): boolean;
  noMatch(words: string): string;
  none: string;
  itemTestid: string;
}

export abstract class ListSheetPage<T extends { id: string }> extends SheetPage {
  protected readonly filter: HTMLInputElement;
  protected readonly list: HTMLUListElement;
  protected readonly detail: HTMLElement;
  protected items: T[] = [];
  private listening = false;

  constructor(protected readonly bridge: Bridge, private readonly spec: ListSpec<T>) {
    const busy = busyBar(`${spec.testid}-busy`);
    const main = el("div", { class: "history-main" });
    super(new Sheet("Library", spec.testid, main), busy);
    this.filter = el("input", { type: "search", class: "settings-input", attrs: { placeholder: spec.filterHint, "aria-label": spec.filterHint, "data-testid": `${spec.testid}-filter` } });
    this.list = el("ul", { class: "history-list", attrs: { "data-testid": `${spec.testid}-list` } });
    this.detail = el("div", { class: "history-detail", attrs: { "data-testid": `${spec.testid}-detail` } });
    this.filter.addEventListener("input", () => this.drawList());
    const side = el("div", { class: "history-side" }, el("div", { class: "history-search" }, this.filter), el("div", { class: "history-scroll" }, this.list));
    main.append(side, el("div", { class: "sheet-detail" }, busy, this.detail));
    arrowMoves(side, `[data-testid=${spec.testid}-filter], [data-testid=${spec.itemTestid}]`);
  }

  // The id of the one shown on the right, if any.
  protected abstract currentId(): string | null;
  // Its name and the line under it in the list.
  protected abstract face(item: T): [string, string];
  protected abstract pick(item: T): Promise<void>;
  protected abstract welcome(): void;

  async open(): Promise<void> {
    this.sheet.show();
    this.say("");
    this.filter.focus();
    const event = this.spec.changedEvent;
    if (event && !this.listening) {
      this.listening = true;
      await this.bridge.listen<string>(event, (e) => void this.changed(e.payload));
    }
    await this.load();
    if (this.currentId() === null) this.welcome();
  }

  async load(): Promise<void> {
    try {
      const rows = await this.bridge.invoke<T[]>(this.spec.listCommand);
      this.items = Array.isArray(rows) ? rows.filter((r) => this.spec.isItem(r)) : [];
    } catch (e) {
      this.items = [];
      this.say(`The ${this.spec.what} could not be read: ${errorText(e)}`, true);
    }
    this.afterLoad();
    this.drawList();
  }

  protected afterLoad(): void {}

  // Changed elsewhere: the list, and the one shown when it is that one.
  private async changed(id: unknown): Promise<void> {
    if (!this.isOpen()) return;
    await this.load();
    const shown = this.currentId();
    if (shown !== null && shown === id) await this.pick(this.items.find((i) => i.id === id) ?? ({ id } as T));
  }

  protected drawList(): void {
    // A redraw keeps the keyboard in the list, on the one shown.
    const active = typeof document === "undefined" ? null : document.activeElement;
    const hadFocus = !!active && this.list.contains(active);
    clear(this.list);
    const words = this.filter.value.trim().toLowerCase();
    const shown = words ? this.items.filter((i) => this.spec.matches(i, words)) : this.items;
    if (shown.length === 0) {
      this.list.append(el("li", { class: "empty" }, words ? this.spec.noMatch(this.filter.value.trim()) : this.spec.none));
      return;
    }
    for (const i of shown) {
      const b = button("", "history-item", () => void this.pick(i), this.spec.itemTestid);
      b.classList.toggle("on", this.currentId() === i.id);
      const [name, sub] = this.face(i);
      b.append(el("strong", {}, name), el("span", { class: "settings-help" }, sub));
      this.decorate(b, i);
      this.list.append(el("li", {}, b));
    }
    if (hadFocus) (this.list.querySelector<HTMLButtonElement>("button.on") ?? this.list.querySelector<HTMLButtonElement>("button"))?.focus();
  }

  protected decorate(_b: HTMLButtonElement, _item: T): void {}
}
