// What interrupts the service: a monitor that went away under a window,
// and the question asked before the page closes while the display is live.
import { button, clear, el } from "../shared/dom";
import type { OutputMonitorLost } from "../shared/records";
import { MAX_EVENT_TEXT } from "./choices";

export class MonitorAlerts {
  readonly root = el("div", { class: "alerts", attrs: { "data-testid": "alerts" } });

  // Says which window lost its monitor; answers its name, or null for an
  // event without one.
  add(m: OutputMonitorLost): string | null {
    if (!m || typeof m !== "object" || typeof m.what !== "string" || m.what.length === 0) return null;
    const what = m.what.slice(0, MAX_EVENT_TEXT);
    const stuck = m.stuck === true;
    const text = stuck
      ? `${what}: could not go back onto its display; closing it rather than showing it on this screen.`
      : `${what}: its display was disconnected; closing it rather than showing it on this screen.`;
    const projector = what === "Projector";
    for (const old of Array.from(this.root.children)) if ((old as HTMLElement).dataset.what === what) old.remove();
    const alert = el(
      "div",
      { class: "alert", attrs: { role: "alert", "data-testid": "monitor-lost", "data-what": what } },
      el("strong", {}, stuck ? "Display did not return" : "Monitor lost"),
      el("span", { class: "alert-text" }, text, projector ? " Go Live opens it again once the monitor is back." : ""),
    );
    alert.append(button("Dismiss", "quiet", () => alert.remove(), "monitor-lost-dismiss"));
    this.root.append(alert);
    console.log(`vantora: ${text}`);
    return what;
  }
}

// What the core says is running when the operator window is closed.
export interface CloseAsked {
  live: boolean;
  running: string[];
}

export function readCloseAsked(p: unknown): CloseAsked {
  const v = p && typeof p === "object" ? (p as Record<string, unknown>) : {};
  const running = Array.isArray(v.running) ? v.running.filter((r): r is string => typeof r === "string" && r.length > 0).slice(0, 8).map((r) => r.slice(0, MAX_EVENT_TEXT)) : [];
  // An older core sent nothing: it asked only while the display was live.
  return { live: v.live !== false, running };
}

// "the stream", "the stream and the web remote", "a, b and c".
export function listed(things: string[]): string {
  return things.length <= 1 ? (things[0] ?? "") : `${things.slice(0, -1).join(", ")} and ${things[things.length - 1]}`;
}

export class CloseQuestion {
  // Over every page that may be open (a sheet, the Broadcast page, the
  // welcome): asked from anywhere, it must be seen.
  readonly root = el("div", { class: "modal close-question", attrs: { role: "dialog", "aria-modal": "true", "data-testid": "close-question" } });

  constructor(private readonly answer: (close: boolean) => Promise<unknown>) {
    this.root.hidden = true;
  }

  isOpen(): boolean {
    return !this.root.hidden;
  }

  ask(asked: CloseAsked = { live: true, running: [] }): void {
    clear(this.root);
    const { live, running } = asked;
    const stopped = listed(running);
    const heading = live ? "The display is live" : running.length > 1 ? "Outputs are still running" : `${capital(stopped)} is still running`;
    const lines = [
      live ? "Closing Vantora takes the display window down in front of everyone." : "",
      running.length ? `Closing Vantora also stops ${stopped}.` : "",
    ].filter((l) => l);
    const keep = button("Keep Vantora open", "primary", () => void this.answerWith(false), "close-keep");
    const end = button(live ? "End Live and close" : running.length > 1 ? "Stop them and close" : "Stop it and close", "danger", () => void this.answerWith(true), "close-anyway");
    this.root.append(
      el(
        "div",
        { class: "modal-box" },
        el("h2", {}, heading),
        el("p", { attrs: { "data-testid": "close-what" } }, lines.join(" ")),
        el("div", { class: "modal-actions" }, keep, end),
      ),
    );
    this.root.hidden = false;
    console.log(`vantora: closing asked: ${heading}. ${lines.join(" ")}`);
    keep.focus();
  }

  async answerWith(close: boolean): Promise<void> {
    this.root.hidden = true;
    clear(this.root);
    await this.answer(close);
  }
}

const capital = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);
