// The overlay designer: a lower third laid out over a 16:9 stage, its words
// and colours set beside it. The layout is kept in the pages' storage
// between openings, where the Broadcast page takes it to put over the
// program picture, and exported to and imported from an overlay file
// (`custom_overlay_export`, `custom_overlay_import`).
import { errorText, type Bridge } from "../shared/bridge";
import { button, clear, el } from "../shared/dom";
import { DEFAULT_LOWER_THIRD as DEFAULT, LOWER_THIRD_KEY as STORE_KEY, MAX_LOWER_THIRD_TEXT as MAX_TEXT, readOverlay, type LowerThird } from "../shared/lower_third";

export { readOverlay, type LowerThird };

export class DesignerPage {
  readonly root = el("div", { class: "side" });
  private readonly titleIn = el("input", { attrs: { "data-testid": "designer-title", maxlength: String(MAX_TEXT) } });
  private readonly subIn = el("input", { attrs: { "data-testid": "designer-subtitle", maxlength: String(MAX_TEXT) } });
  private readonly colourIn = el("input", { type: "color", attrs: { "data-testid": "designer-colour" } });
  private readonly third = el("div", { class: "third" });
  private readonly note = el("p", { class: "muted", attrs: { role: "status", "data-testid": "designer-note" } });

  constructor(private readonly bridge: Bridge, host: HTMLElement, private readonly store: Storage | null = globalThis.localStorage ?? null) {
    clear(host);
    const bar = el("div", { class: "toolbar" }, el("h1", {}, "Overlay Designer"),
      button("Import…", "quiet", () => void this.importFile(), "designer-import"),
      button("Export…", "quiet", () => void this.exportFile(), "designer-export"),
      button("Close", "quiet", () => void this.bridge.invoke("designer_close")));
    const stage = el("div", { class: "stage", attrs: { "data-testid": "designer-stage" } }, this.third);
    const side = el("div", { class: "panel editor" },
      el("label", { class: "muted" }, "Title"), this.titleIn,
      el("label", { class: "muted" }, "Subtitle"), this.subIn,
      el("label", { class: "muted" }, "Colour"), this.colourIn,
      el("p", { class: "muted" }, "Kept as you type. On the Broadcast page, Lower third puts it over the program picture."),
      this.note);
    this.root.append(bar, el("div", { class: "body" }, side, el("div", { class: "editor" }, stage)));
    host.append(this.root);
    for (const i of [this.titleIn, this.subIn, this.colourIn]) i.addEventListener("input", () => this.changed());
  }

  start(): void {
    let kept: LowerThird | string = DEFAULT;
    try {
      const text = this.store?.getItem(STORE_KEY);
      if (text) kept = readOverlay(text);
    } catch {
      kept = DEFAULT;
    }
    this.set(typeof kept === "string" ? DEFAULT : kept);
  }

  layout(): LowerThird {
    return { kind: "lower-third", title: this.titleIn.value, subtitle: this.subIn.value, colour: this.colourIn.value };
  }

  private set(l: LowerThird): void {
    this.titleIn.value = l.title;
    this.subIn.value = l.subtitle;
    this.colourIn.value = l.colour;
    this.draw();
  }

  private changed(): void {
    this.draw();
    try {
      this.store?.setItem(STORE_KEY, JSON.stringify(this.layout()));
      console.log(`vantora: designer keeps ${this.titleIn.value}`);
    } catch {
      this.tell("This layout could not be kept for next time; Export… saves it as a file.");
    }
  }

  private async exportFile(): Promise<void> {
    const l = this.layout();
    try {
      const path = await this.bridge.invoke<string | null>("custom_overlay_export", { suggestedName: l.title || "lower third", contents: JSON.stringify(l, null, 2) });
      this.tell(typeof path === "string" ? `Saved as ${path}.` : "Not exported: no file was chosen.");
    } catch (e) {
      this.tell(`Not exported: ${errorText(e)}`);
    }
  }

  private async importFile(): Promise<void> {
    let text: string | null;
    try {
      text = await this.bridge.invoke<string | null>("custom_overlay_import");
    } catch (e) {
      this.tell(`Not imported: ${errorText(e)}`);
      return;
    }
    if (typeof text !== "string") {
      this.tell("Nothing imported: no file was chosen.");
      return;
    }
    const got = readOverlay(text);
    if (typeof got === "string") {
      this.tell(got);
      return;
    }
    this.set(got);
    this.changed();
    this.tell(`Imported “${got.title || "the lower third"}”.`);
  }

  // The note under the fields, and the support log.
  private tell(text: string): void {
    this.note.textContent = text;
    console.log(`vantora: designer says ${text}`);
  }

  private draw(): void {
    clear(this.third);
    this.third.style.background = this.colourIn.value;
    this.third.append(el("div", { class: "t" }, this.titleIn.value), el("div", { class: "s" }, this.subIn.value));
  }
}
