// Why the account or the service may not work, said where it matters (over
// the transcript and in Settings, Account): an account the service blocked
// (`account_block_notice`), and a computer clock the service disagrees with
// (`check_system_time`).
import type { Account } from "./account";
import type { Bridge } from "../shared/bridge";
import { button, clear, el } from "../shared/dom";

export interface BlockNotice {
  kind: "closed" | "suspended";
  reason: string;
  told: string;
  message: string | null;
  since: string | null;
  appealTo: string;
}

export interface ClockCheck {
  valid: boolean;
  offsetSeconds: number;
  reached: boolean;
}

const MAX_TEXT = 600;
const str = (v: unknown, max = MAX_TEXT) => (typeof v === "string" ? v.slice(0, max) : "");

export function readBlockNotice(v: unknown): BlockNotice | null {
  if (!v || typeof v !== "object") return null;
  const n = v as Record<string, unknown>;
  return {
    kind: n.kind === "closed" ? "closed" : "suspended",
    reason: str(n.reason, 80),
    told: str(n.told),
    message: str(n.message).trim() ? str(n.message) : null,
    since: str(n.since, 80) || null,
    appealTo: str(n.appealTo, 200),
  };
}

// "12 March 2026" for a date the service sent, else nothing.
function dayText(since: string | null): string {
  if (!since) return "";
  const t = Date.parse(since);
  if (!Number.isFinite(t)) return "";
  return new Date(t).toLocaleDateString("en-GB", { day: "numeric", month: "long", year: "numeric", timeZone: "UTC" });
}

export function blockNoticeText(n: BlockNotice): string {
  const since = dayText(n.since);
  const parts = [`Your Vantora account is ${n.kind === "closed" ? "closed" : "suspended"}${since ? ` since ${since}` : ""}, so Vantora signed out.`];
  if (n.message) parts.push(n.message.trim());
  if (n.appealTo) parts.push(`To ask about it, write to ${n.appealTo}.`);
  return parts.join(" ");
}

// "4 minutes ahead of", "2 hours behind", "1 day ahead of".
export function offsetText(seconds: number): string {
  const ahead = seconds > 0;
  const s = Math.abs(seconds);
  // The unit by the rounded amount: 3,599 seconds is "1 hour", not "60 minutes".
  const minutes = Math.round(s / 60);
  const hours = Math.round(s / 3_600);
  const [n, unit] = hours >= 24 ? [Math.round(s / 86_400), "day"] : minutes >= 60 ? [hours, "hour"] : s >= 60 ? [minutes, "minute"] : [s, "second"];
  return `${n} ${unit}${n === 1 ? "" : "s"} ${ahead ? "ahead of" : "behind"}`;
}

export function clockText(c: ClockCheck): string {
  return `This computer's clock is ${offsetText(c.offsetSeconds)} the right time. Signing in and cloud transcription need the right time: set the computer's date and time, then press Check again.`;
}

export class AccountNotices {
  notice: BlockNotice | null = null;
  clock: ClockCheck | null = null;
  private readonly watchers = new Set<() => void>();

  constructor(private readonly bridge: Bridge, account: Account) {
    // A sign-out may come from a blocked account; a new sign-in may clear it.
    account.watch(() => void this.readNotice());
  }

  async start(): Promise<void> {
    await Promise.all([this.readNotice(), this.checkClock()]);
  }

  watch(f: () => void): void {
    this.watchers.add(f);
  }

  async readNotice(): Promise<void> {
    let n: BlockNotice | null = null;
    try {
      n = readBlockNotice(await this.bridge.invoke("account_block_notice"));
    } catch {
      n = null;
    }
    const was = this.notice ? blockNoticeText(this.notice) : "";
    this.notice = n;
    if (n && blockNoticeText(n) !== was) console.log(`vantora: ${blockNoticeText(n)}`);
    if (was !== (n ? blockNoticeText(n) : "")) this.changed();
  }

  async checkClock(): Promise<void> {
    let c: ClockCheck | null = null;
    try {
      const r = (await this.bridge.invoke("check_system_time")) as ClockCheck | null;
      c = r && typeof r === "object" && typeof r.valid === "boolean" ? { valid: r.valid, offsetSeconds: Number(r.offsetSeconds) || 0, reached: r.reached === true } : null;
    } catch {
      c = null;
    }
    this.clock = c && c.reached && !c.valid ? c : null;
    if (this.clock) console.log(`vantora: ${clockText(this.clock)}`);
    this.changed();
  }

  private changed(): void {
    for (const f of this.watchers) f();
  }

  // The notices as alerts; each call makes a fresh element kept current.
  alerts(testid: string): HTMLElement {
    const box = el("div", { class: "account-alerts", attrs: { "data-testid": testid } });
    const draw = () => {
      clear(box);
      if (this.notice) {
        box.append(
          el(
            "div",
            { class: "alert", attrs: { role: "alert", "data-testid": "block-notice" } },
            el("strong", {}, this.notice.kind === "closed" ? "Account closed" : "Account suspended"),
            el("span", { class: "alert-text" }, blockNoticeText(this.notice)),
          ),
        );
      }
      if (this.clock) {
        box.append(
          el(
            "div",
            { class: "alert", attrs: { role: "alert", "data-testid": "clock-notice" } },
            el("strong", {}, "Wrong clock"),
            el("span", { class: "alert-text" }, clockText(this.clock)),
            button("Check again", "quiet", () => void this.checkClock(), "clock-check-again"),
          ),
        );
      }
      box.hidden = !this.notice && !this.clock;
    };
    this.watch(draw);
    draw();
    return box;
  }
}
