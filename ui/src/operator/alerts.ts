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

export class CloseQuestion {
  readonly root = el("div", { class: "modal", attrs: { role: "dialog", "aria-modal": "true", "data-testid": "close-question" } });

  constructor(private readonly answer: (close: boolean) => Promise<unknown>) {
    this.root.hidden = true;
  }

  isOpen(): boolean {
    return !this.root.hidden;
  }

  ask(): void {
    clear(this.root);
    const keep = button("Keep Vantora open", "primary", () => void this.answerWith(false), "close-keep");
    const end = button("End Live and close", "danger", () => void this.answerWith(true), "close-anyway");
    this.root.append(
      el(
        "div",
        { class: "modal-box" },
        el("h2", {}, "The display is live"),
        el("p", {}, "Closing Vantora takes the display window down in front of everyone."),
        el("div", { class: "modal-actions" }, keep, end),
      ),
    );
    this.root.hidden = false;
    keep.focus();
  }

  async answerWith(close: boolean): Promise<void> {
    this.root.hidden = true;
    clear(this.root);
    await this.answer(close);
  }
}
