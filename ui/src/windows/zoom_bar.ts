// The small bar under a web page source while the operator works in it:
// zoom out, the zoom, zoom in, 100 %, reload and Done. It steers only its
// own page, whose state it asks for by its window.
import { errorText, type Bridge } from "../shared/bridge";
import { button, el } from "../shared/dom";

interface BarState {
  sourceId: string;
  zoom: number;
  seq: number;
}

export class ZoomBarPage {
  private state: BarState | null = null;
  readonly root: HTMLElement;
  private readonly level: HTMLElement;

  constructor(
    private readonly bridge: Bridge,
    host: HTMLElement,
  ) {
    this.level = el("span", { class: "level", attrs: { "data-testid": "zoom-level" } }, "100%");
    const act = (cmd: string, extra: Record<string, unknown> = {}) => () => {
      if (!this.state) return;
      void this.bridge
        .invoke(cmd, { sourceId: this.state.sourceId, ...extra })
        .catch((e) => (this.level.title = errorText(e)));
    };
    this.root = el(
      "div",
      { class: "zoom-bar" },
      button("\u2212", "quiet small", act("web_page_zoom_step", { step: "out" }), "zoom-out"),
      this.level,
      button("+", "quiet small", act("web_page_zoom_step", { step: "in" }), "zoom-in"),
      button("100%", "quiet small", act("web_page_zoom_step", { step: "reset" }), "zoom-reset"),
      button("Reload", "quiet small", act("web_page_reload"), "reload"),
      button("Done", "small", act("web_page_interact", { on: false }), "done"),
    );
    host.replaceChildren(this.root);
  }

  async start(): Promise<void> {
    await this.bridge.listen<BarState>("web_page_zoom", (e) => this.take(e.payload));
    await this.bridge.listen<{ sourceId: string; on: boolean }>("web_page_interact", () => void this.refresh());
    await this.refresh();
  }

  private async refresh(): Promise<void> {
    try {
      const s = await this.bridge.invoke<BarState | null>("web_page_bar_state");
      if (s) this.take(s);
    } catch (e) {
      this.level.title = errorText(e);
    }
  }

  // Events of other pages and older zooms are passed over.
  private take(s: BarState): void {
    if (this.state && (s.sourceId !== this.state.sourceId || s.seq < this.state.seq)) return;
    this.state = s;
    this.level.textContent = `${Math.round(s.zoom * 100)}%`;
  }
}
