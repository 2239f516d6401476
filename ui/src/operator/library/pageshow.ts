// What the notes and the presentations panes share: a thing's pages as
// buttons that put one page on the display (`note_display`), the one shown
// lit, and a button that takes it off again (`note_clear`).
import { errorText, type Bridge } from "../../shared/bridge";
import { button, el } from "../../shared/dom";
import { blockText, type NotePage } from "./notepages";
import type { NoteFrame } from "../../shared/records";
import { arrowMoves } from "../../shared/keys";
import type { OnShown, ShownKind } from "../../shared/shown";

export interface Shown {
  key: string;
  index: number;
}

export class PageShow {
  shown: Shown | null = null;
  // The page buttons listed now, and whose they are.
  private listed: { key: string; buttons: HTMLButtonElement[] } | null = null;
  // The first page of the thing drawn last, for a service that puts it up.
  private first: (() => Promise<boolean>) | null = null;

  constructor(
    private readonly bridge: Bridge,
    private readonly say: (text: string, isError?: boolean) => void,
    private readonly testid: string,
    private readonly kind: ShownKind,
    private readonly onShown: OnShown,
  ) {}

  // `label` names a page in the status line ("Page 2 of “Grace”").
  draw(
    key: string,
    title: string,
    pages: NotePage[],
    frame: (page: NotePage, index: number) => NoteFrame,
    label: (index: number) => string,
    empty: string,
  ): HTMLElement[] {
    const box = el("div", { class: "song-sections", attrs: { "data-testid": `${this.testid}-pages` } });
    arrowMoves(box, `[data-testid=${this.testid}-page]`, true);
    const buttons: HTMLButtonElement[] = [];
    const labels = pages.map((p, i) => (p.blocks[0] ? blockText(p.blocks[0]) : `${i + 1}`).slice(0, 40));
    // Stepped from the live bar, a page goes up as its button puts it up.
    const putAt = (i: number) => (pages[i] ? this.put(key, frame(pages[i], i), i, label(i), shown) : Promise.resolve(false));
    const shown = (index: number) =>
      this.onShown({
        kind: this.kind,
        title,
        labels,
        index,
        put: putAt,
        holds: (_lyric, note) => note !== null && note.pageIndex === index && note.text === pages[index]?.text,
      });
    this.listed = { key, buttons };
    this.first = pages.length ? () => putAt(0) : null;
    pages.forEach((p, i) => {
      const first = p.blocks[0] ? blockText(p.blocks[0]) : "";
      const rest = p.blocks.slice(1).map(blockText).join(" ");
      const b = button("", "song-section", () => void this.put(key, frame(p, i), i, label(i), shown), `${this.testid}-page`);
      b.dataset.index = String(i);
      b.classList.toggle("on", this.shown?.key === key && this.shown.index === i);
      b.append(el("strong", {}, `${i + 1}. ${first}`.slice(0, 120)), el("span", {}, rest.slice(0, 200)));
      buttons.push(b);
      box.append(b);
    });
    return [
      el("h3", {}, "On the display"),
      pages.length ? box : el("p", { class: "empty" }, empty),
      el("div", { class: "settings-actions" }, button("Take it off the display", "quiet", () => void this.clear(buttons), `${this.testid}-clear`)),
    ];
  }

  private async put(key: string, frame: NoteFrame, index: number, label: string, shown: (index: number) => void): Promise<boolean> {
    try {
      await this.bridge.invoke("note_display", { frame });
    } catch (e) {
      this.say(`Not shown: ${errorText(e)}`, true);
      return false;
    }
    this.shown = { key, index };
    this.light();
    this.say(`${label} is on the display.`);
    shown(index);
    return true;
  }

  // Puts up the first page of what was drawn last.
  putFirst(): Promise<boolean> {
    return this.first ? this.first() : Promise.resolve(false);
  }

  // The page on the display is lit where its thing is listed.
  private light(): void {
    const l = this.listed;
    if (!l) return;
    l.buttons.forEach((b, i) => b.classList.toggle("on", this.shown?.key === l.key && this.shown.index === i));
  }

  private async clear(buttons: HTMLButtonElement[]): Promise<void> {
    try {
      await this.bridge.invoke("note_clear", { restore: false });
    } catch (e) {
      this.say(errorText(e), true);
      return;
    }
    this.shown = null;
    for (const b of buttons) b.classList.remove("on");
    this.say("It is off the display.");
  }
}
