// The overlay designer: a lower third laid out over a 16:9 stage, its words
// and colours set beside it.
import type { Bridge } from "../shared/bridge";
import { button, clear, el } from "../shared/dom";

export class DesignerPage {
  readonly root = el("div", { class: "side" });
  private readonly titleIn = el("input", { attrs: { "data-testid": "designer-title", value: "Pastor Jane Doe" } });
  private readonly subIn = el("input", { attrs: { value: "Sunday Service" } });
  private readonly colourIn = el("input", { type: "color", attrs: { value: "#3a6ff7" } });
  private readonly third = el("div", { class: "third" });

  constructor(private readonly bridge: Bridge, host: HTMLElement) {
    clear(host);
    const bar = el("div", { class: "toolbar" }, el("h1", {}, "Overlay Designer"),
      button("Close", "quiet", () => void this.bridge.invoke("designer_close")));
    const stage = el("div", { class: "stage", attrs: { "data-testid": "designer-stage" } }, this.third);
    const side = el("div", { class: "panel editor" },
      el("label", { class: "muted" }, "Title"), this.titleIn,
      el("label", { class: "muted" }, "Subtitle"), this.subIn,
      el("label", { class: "muted" }, "Colour"), this.colourIn);
    this.root.append(bar, el("div", { class: "body" }, side, el("div", { class: "editor" }, stage)));
    host.append(this.root);
    for (const i of [this.titleIn, this.subIn, this.colourIn]) i.addEventListener("input", () => this.draw());
  }

  start(): void {
    this.draw();
  }

  private draw(): void {
    clear(this.third);
    this.third.style.background = this.colourIn.value;
    this.third.append(el("div", { class: "t" }, this.titleIn.value), el("div", { class: "s" }, this.subIn.value));
  }
}
