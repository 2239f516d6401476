// Words of the verse on the display marked for the audience: the operator
// picks them as the preacher stresses them. The display splits the text at
// white space and marks words by their places, so the strip does the same.
import { button, clear, el } from "../shared/dom";
import { referenceLabel, type Range, type VerseResult } from "../shared/records";

// The marked places as runs [first, past-last), in order.
export function markedRanges(marked: ReadonlySet<number>): Range[] {
  const places = [...marked].sort((a, b) => a - b);
  const out: Range[] = [];
  for (const p of places) {
    const last = out[out.length - 1];
    if (last && last[1] === p) last[1] = p + 1;
    else out.push([p, p + 1]);
  }
  return out;
}

export class HighlightStrip {
  readonly root = el("div", { class: "highlights", attrs: { "data-testid": "highlights" } });
  readonly toggle: HTMLButtonElement;
  // The button and the strip, beside what the display holds.
  readonly bar: HTMLElement;
  private verse: VerseResult | null = null;
  private marked = new Set<number>();

  constructor(private readonly send: (ranges: Range[]) => Promise<boolean>) {
    this.root.hidden = true;
    this.toggle = button("Highlight words", "quiet small", () => this.openOrClose(), "highlight-open");
    this.toggle.setAttribute("aria-expanded", "false");
    this.toggle.hidden = true;
    this.bar = el("div", { class: "hl-bar" }, this.toggle, this.root);
  }

  // The verse now on the display; a new one starts with nothing marked,
  // as the display does.
  show(v: VerseResult | null): void {
    const same = v !== null && this.verse?.id === v.id;
    this.verse = v;
    this.toggle.hidden = v === null;
    if (same) return;
    this.marked.clear();
    if (!v) this.close();
    else if (!this.root.hidden) this.draw();
  }

  private openOrClose(): void {
    if (!this.root.hidden) return this.close();
    if (!this.verse) return;
    this.root.hidden = false;
    this.toggle.setAttribute("aria-expanded", "true");
    this.draw();
    (this.root.querySelector("button.hl-word") as HTMLElement | null)?.focus();
  }

  private close(): void {
    this.root.hidden = true;
    this.toggle.setAttribute("aria-expanded", "false");
    clear(this.root);
  }

  private draw(): void {
    clear(this.root);
    const v = this.verse;
    if (!v) return;
    const words = v.text.split(/\s+/).filter((w) => w.length > 0);
    const row = el("div", { class: "hl-words", attrs: { role: "group", "aria-label": `Words of ${referenceLabel(v.reference)}` } });
    words.forEach((w, i) => {
      const b = button(w, this.marked.has(i) ? "hl-word on" : "hl-word", () => void this.flip(i, b), "hl-word");
      b.setAttribute("aria-pressed", String(this.marked.has(i)));
      row.append(b);
    });
    const clearAll = button("Clear", "quiet small", () => void this.clearAll(), "highlight-clear");
    clearAll.title = "Take every highlight off the verse";
    this.root.append(
      el("p", { class: "muted hl-help" }, "Press a word (Tab, then Space) to mark it on the display; press it again to unmark it."),
      row,
      el("div", { class: "card-actions" }, clearAll, button("Done", "quiet small", () => this.close(), "highlight-done")),
    );
  }

  private async flip(i: number, b: HTMLButtonElement): Promise<void> {
    const on = !this.marked.has(i);
    if (on) this.marked.add(i);
    else this.marked.delete(i);
    if (!(await this.send(markedRanges(this.marked)))) {
      // Not taken: the strip shows what the display shows.
      if (on) this.marked.delete(i);
      else this.marked.add(i);
    }
    b.classList.toggle("on", this.marked.has(i));
    b.setAttribute("aria-pressed", String(this.marked.has(i)));
  }

  private async clearAll(): Promise<void> {
    if (this.marked.size === 0) return;
    if (!(await this.send([]))) return;
    this.marked.clear();
    this.draw();
  }
}
