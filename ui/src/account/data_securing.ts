// Whether this account's transcripts, recordings and notes are locked to it
// on this computer, and what could not be: the Account section of Settings
// says it as the core's securing pass goes.
import type { Bridge, Unlisten } from "../shared/bridge";
import { el } from "../shared/dom";
import type { DiagLine } from "../shared/records";

export type SecuringState = "idle" | "running" | "waiting" | "done" | "incomplete";

const STATES = new Set<SecuringState>(["idle", "running", "waiting", "done", "incomplete"]);

export function readSecuringState(v: unknown): SecuringState | null {
  return typeof v === "string" && STATES.has(v as SecuringState) ? (v as SecuringState) : null;
}

// The stores the pass locks, as a volunteer knows them.
const STORES: Record<string, string> = {
  "transcriptions.db": "the service transcripts",
  "recordings.db": "the list of recordings",
  "notes.db": "the notes",
};

// What the pass wrote of what it left unlocked, from the diagnostic lines.
export function leftUnlocked(lines: DiagLine[]): string[] {
  const out: string[] = [];
  const add = (what: string) => {
    if (!out.includes(what)) out.push(what);
  };
  for (const l of lines) {
    if (!l || typeof l.msg !== "string" || !l.msg.startsWith("data: ")) continue;
    const m = /^data: (\S+) not locked yet/.exec(l.msg);
    if (m) add(STORES[m[1]] ?? m[1].slice(0, 60));
    else if (l.msg.startsWith("data: an unlocked copy could not be removed")) add("an unlocked copy left in the program's folder");
    else if (l.msg.startsWith("data: an unlocked Studio project could not be removed")) add("an unlocked Studio project");
  }
  return out;
}

export function securingText(state: SecuringState, signedIn: boolean, left: string[]): string {
  switch (state) {
    case "running":
      return "Locking this account's transcripts, recordings and notes to it on this computer…";
    case "waiting":
      return "Locking waits while listening or a recording runs; it is tried again when the account is next read, at the latest at the next start.";
    case "done":
      return "This account's transcripts, recordings and notes are locked to it on this computer.";
    case "incomplete":
      return left.length
        ? `Not everything could be locked to the account: ${left.join(", ")} ${left.length === 1 ? "is" : "are"} still unlocked. Vantora tries again at the next start.`
        : "Not everything could be locked to the account yet; Settings, Support, Diagnostics says why. Vantora tries again at the next start.";
    case "idle":
      return signedIn
        ? "Nothing on this computer has needed locking to the account since Vantora started."
        : "Not signed in: transcripts, recordings and notes on this computer are not locked to an account.";
  }
}

export class DataSecuring {
  state: SecuringState = "idle";
  private left: string[] = [];
  private unlisten: Unlisten | null = null;
  // The Account section is drawn again each time it is opened: the newest
  // line is the one on the page.
  private shown: HTMLElement | null = null;

  constructor(private readonly bridge: Bridge, private readonly signedIn: () => boolean) {}

  async start(): Promise<void> {
    if (!this.unlisten) this.unlisten = await this.bridge.listen<unknown>("data_securing", (e) => void this.take(e.payload));
    await this.take(await this.bridge.invoke("data_securing").catch(() => null));
  }

  async stop(): Promise<void> {
    await this.unlisten?.();
    this.unlisten = null;
  }

  // A line that follows the pass; it is kept up to date while on the page.
  line(): HTMLElement {
    const p = el("p", { class: "settings-help", attrs: { role: "status", "data-testid": "data-securing" } });
    this.shown = p;
    this.redraw();
    return p;
  }

  private async take(v: unknown): Promise<void> {
    const s = readSecuringState(v);
    if (!s) return;
    this.state = s;
    this.left = [];
    if (s === "incomplete") {
      const ring = await this.bridge.invoke<unknown>("diag_get_logs").catch(() => null);
      this.left = Array.isArray(ring) ? leftUnlocked(ring as DiagLine[]) : [];
    }
    this.redraw();
  }

  redraw(): void {
    const text = securingText(this.state, this.signedIn(), this.left);
    const p = this.shown;
    if (!p) return;
    if (p.textContent !== text) console.log(`vantora: data securing says ${text}`);
    p.textContent = text;
    p.classList.toggle("settings-problem", this.state === "incomplete");
  }
}
