// The large view of one source, in the source interaction window: the
// operator picks a source on the Broadcast page ("Large view") and watches
// it here, on another monitor if need be, while the program goes on. The
// source travels through the pages' storage; the window follows a new
// choice while it is open, and its closing is told to the operator's page
// by the core (`source_interact_ask`, type "closed").
import type { Bridge } from "../shared/bridge";
import { button, el } from "../shared/dom";
import { ProgramPicture, realProgramDeps, type ProgramDeps } from "../broadcast/program";
import { emptyScene, INTERACT_KEY, readInteractSource } from "../broadcast/scene";

export const INTERACT_TITLE = "Vantora — Interact";
export class SourceInteractPage {
  readonly root = el("div", { class: "side interact" });
  readonly program: ProgramPicture;
  private readonly heading = el("h1", { attrs: { "data-testid": "interact-title" } }, "Large view");
  private readonly note = el("p", { class: "muted", attrs: { role: "status", "data-testid": "interact-note" } });

  constructor(private readonly bridge: Bridge, host: HTMLElement, private readonly store: Storage | null = globalThis.localStorage ?? null, deps: ProgramDeps = realProgramDeps()) {
    this.program = new ProgramPicture(bridge, deps);
    this.program.canvas.setAttribute("data-testid", "interact-canvas");
    const bar = el("div", { class: "toolbar" }, this.heading, this.note, button("Close", "quiet", () => void this.bridge.invoke("source_interact_close").catch(() => undefined), "interact-close"));
    this.root.append(bar, el("div", { class: "interact-stage" }, this.program.canvas));
    host.replaceChildren(this.root);
  }

  // The source whose first picture was told to the log.
  private drawn: string | null = null;

  start(): void {
    this.program.onFrame(() => {
      const s = this.program.scene.sources[0];
      if (!s || this.drawn === s.id || !this.program.pictureOf(s.id)) return;
      this.drawn = s.id;
      console.log(`vantora: large view draws ${s.label}`);
    });
    this.show();
    globalThis.addEventListener?.("storage", (e: StorageEvent) => {
      if (e.key === INTERACT_KEY) this.show();
    });
  }

  private show(): void {
    let text: string | null = null;
    try {
      text = this.store?.getItem(INTERACT_KEY) ?? null;
    } catch {
      text = null;
    }
    const s = readInteractSource(text);
    if (!s) {
      this.heading.textContent = "Large view";
      this.note.textContent = "Choose Large view beside a source on the Broadcast page to watch it here.";
      this.program.setScene(emptyScene());
      return;
    }
    this.heading.textContent = s.label;
    this.note.textContent = "";
    this.program.setScene({ ...emptyScene(), seq: Date.now(), slots: [s.id, null], sources: [s] });
    console.log(`vantora: large view shows ${s.label}`);
  }
}
