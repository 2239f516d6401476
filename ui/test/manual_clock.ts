import type { Timers } from "../src/broadcast/frames";

// Time that passes only when the test says so.
export class Clock implements Timers {
  now = 0;
  private q: { f: () => void; at: number; id: number }[] = [];
  private n = 0;
  set(f: () => void, ms: number): unknown { this.q.push({ f, at: this.now + ms, id: ++this.n }); return this.n; }
  clear(h: unknown): void { this.q = this.q.filter((x) => x.id !== h); }
  pass(ms: number, each?: () => void): void {
    const end = this.now + ms;
    for (;;) {
      let next: { f: () => void; at: number; id: number } | undefined;
      for (const x of this.q) if (x.at <= end && (!next || x.at < next.at || (x.at === next.at && x.id < next.id))) next = x;
      if (!next) break;
      this.q = this.q.filter((x) => x !== next);
      this.now = next.at;
      next.f();
      each?.();
    }
    this.now = end;
    each?.();
  }
  // As `pass`, a step at a time, letting the core's answers come between.
  async run(ms: number, each?: () => void, step = 10): Promise<void> {
    for (let t = 0; t < ms; t += step) {
      this.pass(step, each);
      for (let i = 0; i < 6; i++) await Promise.resolve();
    }
  }
}

