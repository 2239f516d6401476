// The diagnostics panel: the core's recent log lines, then every new one as
// it is written, for the operator to look at and to hand to support. It is
// support's tool: it opens once a support code for this computer is typed,
// and names the computer by its support id.
import { errorText, type Bridge } from "../shared/bridge";
import { button, el } from "../shared/dom";
import type { DiagLine } from "../shared/records";

// The core keeps as many in its ring; more would only slow the page.
export const MAX_DIAG_LINES = 300;
const MAX_FIELD_CHARS = 4000;

type Say = (text: string, isError?: boolean) => void;

function cut(s: string): string {
  return s.length > MAX_FIELD_CHARS ? `${s.slice(0, MAX_FIELD_CHARS)}…` : s;
}

// A line as received, or null when it is not one.
export function readDiagLine(v: unknown): DiagLine | null {
  if (!v || typeof v !== "object") return null;
  const l = v as Record<string, unknown>;
  if (typeof l.ts !== "number" || !Number.isFinite(l.ts) || typeof l.msg !== "string") return null;
  if (typeof l.tag !== "string" || typeof l.level !== "string") return null;
  return { ts: l.ts, tag: cut(l.tag), msg: cut(l.msg), level: cut(l.level) };
}

const pad = (n: number, w = 2) => String(n).padStart(w, "0");

export function clockTime(ts: number): string {
  const d = new Date(ts);
  return `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
}

// One line as support reads it: local date and time to the millisecond,
// level, target, message.
export function diagLineText(l: DiagLine): string {
  const d = new Date(l.ts);
  const date = `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
  const time = `${clockTime(l.ts)}.${pad(d.getMilliseconds(), 3)}`;
  return `${date} ${time} ${l.level.toUpperCase()} [${l.tag}] ${l.msg}`;
}

const keyOf = (l: DiagLine) => `${l.ts}\u0000${l.level}\u0000${l.tag}\u0000${l.msg}`;

export class DiagnosticsPanel {
  readonly root: HTMLElement;
  readonly toggleButton: HTMLButtonElement;
  private readonly list = el("ol", { class: "diag-lines", attrs: { "data-testid": "diag-lines" } });
  private readonly count = el("span", { class: "diag-count muted" });
  private readonly note = el("p", { class: "diag-note muted" });
  private lines: DiagLine[] = [];
  private ringAsked = false;
  // Lines that arrive while the ring is being read: the ring may hold them too.
  private arriving: DiagLine[] | null = null;
  // Lines of the ring whose events may still be on their way, and the
  // newest time among them: an event past it cannot be one of them.
  private ringUnseen = new Map<string, number>();
  private ringNewest = -Infinity;
  private readonly lock = el("form", { class: "diag-lock", attrs: { "data-testid": "diag-lock" } });
  private readonly lockNote = el("p", { class: "diag-lock-note", attrs: { "data-testid": "diag-lock-note", role: "status" } });
  private readonly codeInput = el("input", { type: "text", class: "settings-input diag-code", attrs: { maxlength: "20", autocomplete: "off", spellcheck: "false", "aria-label": "Support code", "data-testid": "diag-code" } });
  private readonly supportIdText = el("strong", { attrs: { "data-testid": "diag-support-id" } });
  private readonly idLine = el("span", { class: "diag-count muted", attrs: { "data-testid": "diag-id" } });
  private readonly copyButton: HTMLButtonElement;
  private supportId: string | null = null;
  // Opens Settings → Help and feedback, where the volunteer's own log tools are.
  openDiagnostics: () => void = () => {};
  private readonly settingsLink = button("Settings → Help and feedback → Diagnostics", "quiet small", () => {
    this.close();
    this.openDiagnostics();
  }, "diag-open-settings");
  private unlocked = false;

  constructor(private readonly bridge: Bridge, private readonly say: Say) {
    // Only Settings → Help and feedback is called Diagnostics: this live log
    // is support's, and says so.
    this.toggleButton = button("Support log", "quiet", () => void this.toggle(), "diagnostics");
    this.toggleButton.title = "The live log Vantora support reads with you; your own log tools are in Settings → Help and feedback";
    this.toggleButton.setAttribute("aria-expanded", "false");
    const copy = button("Copy", "quiet", () => void this.copy(), "diag-copy");
    this.copyButton = copy;
    const close = button("Close", "quiet", () => this.close(), "diag-close");
    const unlock = el("button", { type: "submit", class: "primary small", attrs: { "data-testid": "diag-unlock" } }, "Unlock");
    this.lock.append(
      el("p", {}, "The support log is for Vantora support: it shows what Vantora does as it happens, while support helps you find a fault. Tell support this computer's support id, ", this.supportIdText, ", and type the code they give you."),
      el("p", { class: "muted" }, "To save the logs or send them to a helper yourself, no code is needed: ", this.settingsLink, "."),
      el("div", { class: "diag-lock-row" }, this.codeInput, unlock),
      this.lockNote,
    );
    this.lock.addEventListener("submit", (e) => {
      e.preventDefault();
      void this.unlock();
    });
    this.root = el(
      "section",
      { class: "diagnostics", attrs: { "data-testid": "diag-panel", "aria-label": "Support log" } },
      el("div", { class: "diag-head" }, el("h2", {}, "Support log"), this.count, this.idLine, el("div", { class: "spacer" }), copy, close),
      this.lock,
      el("div", { class: "diag-scroll" }, this.note, this.list),
    );
    this.root.hidden = true;
    this.showLock();
    // Escape inside the panel closes it and gives the focus back to its button.
    this.root.addEventListener("keydown", (e) => {
      if (e.key !== "Escape" || e.defaultPrevented) return;
      e.preventDefault();
      this.close();
      this.toggleButton.focus();
    });
    this.showCount();
  }

  isOpen(): boolean {
    return !this.root.hidden;
  }

  heldLines(): readonly DiagLine[] {
    return this.lines;
  }

  async toggle(): Promise<void> {
    if (this.isOpen()) this.close();
    else await this.open();
  }

  close(): void {
    this.root.hidden = true;
    this.toggleButton.setAttribute("aria-expanded", "false");
    this.toggleButton.classList.remove("on");
  }

  // The ring is read at the first opening after the code; from then on the
  // events keep the lines current, whether the panel is open or not.
  async open(): Promise<void> {
    this.root.hidden = false;
    this.toggleButton.setAttribute("aria-expanded", "true");
    this.toggleButton.classList.add("on");
    if (!this.unlocked) {
      await this.askSupportId();
      this.codeInput.focus();
      return;
    }
    if (!this.ringAsked) {
      this.ringAsked = true;
      await this.readRing();
    }
    this.scrollToEnd();
  }

  private async askSupportId(): Promise<void> {
    if (this.supportId) return;
    try {
      const id = await this.bridge.invoke<unknown>("diag_support_id");
      if (typeof id === "string" && id.trim()) this.supportId = id.trim().slice(0, 20);
    } catch {
      // Support can still read a code to the volunteer; the id says "unknown".
    }
    this.supportIdText.textContent = this.supportId ?? "unknown";
    this.idLine.textContent = `Support id ${this.supportId ?? "unknown"}`;
  }

  private async unlock(): Promise<void> {
    const code = this.codeInput.value.trim();
    if (!code) {
      this.lockNote.textContent = "Type the support code first.";
      this.codeInput.focus();
      return;
    }
    let right: unknown;
    try {
      right = await this.bridge.invoke("diag_verify_support_code", { code });
    } catch (e) {
      this.lockNote.textContent = `The code could not be checked: ${errorText(e)}`;
      return;
    }
    if (right !== true) {
      this.lockNote.textContent = "That code is not this computer's code for today. Check the support id and the code with support.";
      this.codeInput.select();
      return;
    }
    this.unlocked = true;
    this.codeInput.value = "";
    this.showLock();
    this.say("The support log is open for support until Vantora is closed.");
    await this.open();
  }

  private showLock(): void {
    this.lock.hidden = this.unlocked;
    this.lockNote.textContent = "";
    this.copyButton.hidden = !this.unlocked;
    this.count.hidden = !this.unlocked;
    this.idLine.hidden = !this.unlocked;
    const scroll = this.list.parentElement;
    if (scroll) scroll.hidden = !this.unlocked;
  }

  // A `diag_log` event.
  add(payload: unknown): void {
    const line = readDiagLine(payload);
    if (!line) return;
    if (this.arriving) {
      this.arriving.push(line);
      if (this.arriving.length > MAX_DIAG_LINES) this.arriving.shift();
      return;
    }
    if (this.ringUnseen.size > 0) {
      if (line.ts > this.ringNewest) this.ringUnseen.clear();
      else if (this.takeUnseen(keyOf(line))) return;
    }
    const follow = this.atEnd();
    this.lines.push(line);
    this.list.append(this.row(line));
    this.trim();
    this.showCount();
    if (follow) this.scrollToEnd();
  }

  // The report support reads: which computer, then the lines.
  text(): string {
    return [`Vantora support id ${this.supportId ?? "unknown"}`, ...this.lines.map(diagLineText)].join("\n");
  }

  // The clipboard where the page may write to it; else the lines are
  // selected for the operator to copy by hand.
  async copy(): Promise<void> {
    const n = this.lines.length;
    const clip = typeof navigator !== "undefined" ? navigator.clipboard : undefined;
    if (clip && typeof clip.writeText === "function") {
      try {
        await clip.writeText(this.text());
        this.say(`Copied ${n} diagnostic ${n === 1 ? "line" : "lines"} to the clipboard.`);
        return;
      } catch {
        // Refused (no permission, page not focused): select them instead.
      }
    }
    const sel = this.list.ownerDocument.getSelection();
    if (sel) {
      const range = this.list.ownerDocument.createRange();
      range.selectNodeContents(this.list);
      sel.removeAllRanges();
      sel.addRange(range);
    }
    this.say("The diagnostic lines are selected: press Ctrl+C to copy them.");
  }

  private async readRing(): Promise<void> {
    this.arriving = [];
    let ring: unknown;
    let failure: string | null = null;
    try {
      ring = await this.bridge.invoke("diag_get_logs");
    } catch (e) {
      failure = errorText(e);
    }
    const arrived = this.arriving;
    this.arriving = null;
    const fromRing = Array.isArray(ring) ? ring.map(readDiagLine).filter((l): l is DiagLine => l !== null) : [];
    // Lines already held or arrived meanwhile were written before the ring
    // was read unless the ring lacks them; each ring line stands for one.
    this.ringUnseen = new Map();
    for (const l of fromRing) this.ringUnseen.set(keyOf(l), (this.ringUnseen.get(keyOf(l)) ?? 0) + 1);
    this.ringNewest = fromRing.reduce((m, l) => Math.max(m, l.ts), -Infinity);
    const extra = [...this.lines, ...arrived].filter((l) => !this.takeUnseen(keyOf(l)));
    // Stable: the ring's order holds among lines of the same millisecond.
    const merged = [...fromRing, ...extra].map((l, i) => ({ l, i })).sort((a, b) => a.l.ts - b.l.ts || a.i - b.i);
    this.lines = merged.map((m) => m.l);
    this.list.replaceChildren(...this.lines.map((l) => this.row(l)));
    this.trim();
    this.showCount();
    if (failure !== null) {
      this.note.textContent = `The recent lines could not be read: ${failure}`;
      this.say(`The support log could not be read: ${failure}`, true);
      this.ringAsked = false;
    } else {
      this.note.textContent = "";
    }
  }

  private takeUnseen(key: string): boolean {
    const n = this.ringUnseen.get(key);
    if (!n) return false;
    if (n === 1) this.ringUnseen.delete(key);
    else this.ringUnseen.set(key, n - 1);
    return true;
  }

  private trim(): void {
    const over = this.lines.length - MAX_DIAG_LINES;
    if (over <= 0) return;
    this.lines.splice(0, over);
    for (let i = 0; i < over; i++) this.list.firstElementChild?.remove();
  }

  private showCount(): void {
    const n = this.lines.length;
    this.count.textContent = n === 0 ? "No lines yet" : `${n} ${n === 1 ? "line" : "lines"}`;
  }

  private row(l: DiagLine): HTMLElement {
    const level = l.level.toLowerCase();
    const cls = level === "warn" || level === "warning" ? "diag-line warn" : level === "error" ? "diag-line error" : "diag-line";
    return el(
      "li",
      { class: cls, title: diagLineText(l) },
      el("span", { class: "diag-time" }, clockTime(l.ts)),
      " ",
      el("span", { class: "diag-level" }, level),
      " ",
      el("span", { class: "diag-tag" }, l.tag),
      " ",
      el("span", { class: "diag-msg" }, l.msg),
    );
  }

  private scroller(): HTMLElement | null {
    return this.list.parentElement;
  }

  private atEnd(): boolean {
    const s = this.scroller();
    return !s || s.scrollHeight - s.scrollTop - s.clientHeight < 24;
  }

  private scrollToEnd(): void {
    const s = this.scroller();
    if (s) s.scrollTop = s.scrollHeight;
  }
}
