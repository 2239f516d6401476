// The output windows' pages. The program output draws the program picture
// from the scene the operator's page sends; the stage display shows what
// the audience display shows, with the time.
import type { Bridge } from "../shared/bridge";
import { DisplayPage } from "./display";
import { el } from "../shared/dom";
import { ProgramPicture, realProgramDeps, type ProgramDeps } from "../broadcast/program";
import { SceneReceiver, type SceneState } from "../broadcast/scene";

export const PROGRAM_OUTPUT_TITLE = "Vantora \u2014 Program Output";
export const STAGE_OUTPUT_TITLE = "Vantora \u2014 Stage Display";

export type OutputRole = "program-output" | "stage-output";

export async function outputRole(bridge: Bridge, search: string): Promise<OutputRole | null> {
  const role = new URLSearchParams(search).get("role");
  if (role === "program-output" || role === "stage-output") return role;
  if (role) return null;
  try {
    const title = await bridge.invoke<string>("plugin:window|title");
    if (title === PROGRAM_OUTPUT_TITLE) return "program-output";
    if (title === STAGE_OUTPUT_TITLE) return "stage-output";
  } catch {
    // Not one of the program's windows.
  }
  return null;
}

const STYLE = `
html, body { margin: 0; height: 100%; background: #000; overflow: hidden; }
.program-output { position: fixed; inset: 0; display: flex; align-items: center; justify-content: center; background: #000; }
.program-output canvas { width: 100vw; height: 100vh; object-fit: contain; }
.stage-output { position: fixed; inset: 0; }
.stage-clock { position: fixed; top: 2vh; right: 3vw; font: 600 6vh/1 Inter, system-ui, sans-serif; color: #fde68a; text-shadow: 0 0 8px #000; font-variant-numeric: tabular-nums; z-index: 5; }
`;

export class ProgramOutputPage {
  readonly root: HTMLElement;
  readonly program: ProgramPicture;
  receiver: SceneReceiver | null = null;

  constructor(bridge: Bridge, host: HTMLElement, deps: ProgramDeps = realProgramDeps()) {
    this.program = new ProgramPicture(bridge, deps);
    this.program.canvas.setAttribute("data-testid", "output-canvas");
    this.root = el("div", { class: "program-output", attrs: { "data-role": "program-output" } }, this.program.canvas);
    host.replaceChildren(this.root);
  }

  start(make?: ConstructorParameters<typeof SceneReceiver>[1]): void {
    addStyle();
    this.receiver = new SceneReceiver((s: SceneState) => {
      this.program.setScene(s);
      this.root.dataset.seq = String(s.seq);
    }, make);
  }
}

export class StageOutputPage {
  readonly root: HTMLElement;
  private readonly clock = el("div", { class: "stage-clock", attrs: { "data-testid": "stage-clock" } });
  private readonly display: DisplayPage;

  constructor(bridge: Bridge, host: HTMLElement, private readonly now: () => Date = () => new Date()) {
    const inner = el("div");
    this.display = new DisplayPage(bridge, inner);
    this.root = el("div", { class: "stage-output", attrs: { "data-role": "stage-output" } }, inner, this.clock);
    host.replaceChildren(this.root);
  }

  async start(): Promise<void> {
    addStyle();
    await this.display.start();
    const tick = () => {
      const d = this.now();
      this.clock.textContent = `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
    };
    tick();
    setInterval(tick, 1000);
  }
}

function addStyle(): void {
  const s = document.createElement("style");
  s.textContent = STYLE;
  document.head.append(s);
}
