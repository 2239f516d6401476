// How hard Vantora works this computer: shown under the program picture
// while the Broadcast page is open, and written to the broadcast log every
// few seconds while it streams or records, so support can see a computer
// that could not keep up.
import type { Bridge } from "../shared/bridge";
import type { Timers } from "./frames";
import { line } from "./desk";

export interface SystemStats {
  cpuPercent: number | null;
  memBytes: number;
  cpuCount: number;
}

export const PERFORMANCE_EVERY_MS = 5000;
const FIRST_INTERVAL_MS = 1000;
// Above this share of the whole machine a stream or recording may stutter.
export const BUSY_SHARE = 85;

const isStats = (s: unknown): s is SystemStats => {
  const v = s as SystemStats;
  return !!v && typeof v === "object" && Number.isFinite(v.memBytes) && Number.isFinite(v.cpuCount) && v.cpuCount >= 1 && (v.cpuPercent === null || Number.isFinite(v.cpuPercent));
};

// The core counts processor use in units of one processor; people read a
// share of the whole computer.
export function machineShare(s: SystemStats): number | null {
  if (s.cpuPercent === null) return null;
  return Math.max(0, Math.min(100, s.cpuPercent / s.cpuCount));
}

const megabytes = (b: number) => `${Math.round(b / 1_000_000).toLocaleString("en")} MB`;

export function performanceText(s: SystemStats): string {
  const share = machineShare(s);
  const memory = `${megabytes(s.memBytes)} of memory`;
  if (share === null) return `Vantora uses ${memory}.`;
  const text = `Vantora uses ${Math.round(share)} % of this computer's processors and ${memory}.`;
  return share >= BUSY_SHARE ? `${text} That is near all it has: close other programs, or lower the stream's quality, if the picture stutters.` : text;
}

export function performanceLogLine(s: SystemStats): string {
  const share = machineShare(s);
  return `cpu ${share === null ? "unknown" : `${share.toFixed(1)}%`} of ${s.cpuCount} processors, memory ${megabytes(s.memBytes)}`;
}

export class PerformanceWatch {
  readonly line = line("settings-help bc-perf", "bc-perf");
  private working = new Set<string>();
  private timer: unknown = null;
  private first = true;

  // `shown`: whether the page that holds the line is open.
  constructor(private readonly bridge: Bridge, private readonly timers: Timers, private readonly shown: () => boolean) {}

  // The page was opened: the figures come while it stays open.
  wake(): void {
    if (this.timer === null) void this.sample();
  }

  // A stream or recording runs: the figures go to the log too.
  busy(who: string, on: boolean): void {
    if (on) this.working.add(who);
    else this.working.delete(who);
    this.wake();
  }

  private wanted(): boolean {
    return this.shown() || this.working.size > 0;
  }

  private async sample(): Promise<void> {
    if (!this.wanted()) return;
    // The first measurement only starts the interval: the next comes soon.
    this.timer = this.timers.set(() => {
      this.timer = null;
      void this.sample();
    }, this.first ? FIRST_INTERVAL_MS : PERFORMANCE_EVERY_MS);
    let s: unknown;
    try {
      s = await this.bridge.invoke("system_stats");
    } catch {
      return;
    }
    // The first measurement has no interval behind it: its processor use is 0.
    const first = this.first;
    this.first = false;
    if (!isStats(s) || first) return;
    this.line.textContent = performanceText(s);
    if (this.working.size > 0) void this.bridge.invoke("diag_log_js", { tag: "perf", msg: performanceLogLine(s), level: null }).catch(() => {});
  }
}
