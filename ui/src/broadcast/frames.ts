// Live sources' pictures, fetched from the core's `capframe` scheme. Each
// fetch names the tag of the picture already held, so a still source costs
// a bodiless 204; and a source is fetched at least every 2 s, or its
// producer stops encoding.
import type { Bridge } from "../shared/bridge";

export type FrameOutcome = "new" | "same" | "none" | "failed";

// The longest gap between two fetches of one source: the producer drops a
// source nobody read for 2000 ms, so the gap stays well under it.
export const MAX_POLL_GAP_MS = 1000;
const MIN_GAP_MS = 15;

// The address of a capture's picture, with the tag the page shows.
export function frameAddress(bridge: Bridge, captureId: string, have: string | null): string {
  const id = encodeURIComponent(captureId);
  return bridge.schemeAddress("capframe", have ? `${id}?have=${encodeURIComponent(have)}` : id);
}

// The tag of an answer: "<generation>.<count>", in decimal.
export function frameTag(header: string | null): string | null {
  return header && /^\d+\.\d+$/.test(header) ? header : null;
}

// When to fetch again after an outcome: at the source's rate while it
// answers, backing off while it has no picture or fails, never past the gap.
export function nextPollDelay(outcome: FrameOutcome, fps: number, misses: number): number {
  const rate = Number.isFinite(fps) && fps > 0 ? Math.max(MIN_GAP_MS, Math.round(1000 / fps)) : MAX_POLL_GAP_MS;
  if (outcome === "new" || outcome === "same") return Math.min(rate, MAX_POLL_GAP_MS);
  return Math.min(MAX_POLL_GAP_MS, Math.max(rate, 100 * 2 ** Math.min(Math.max(misses - 1, 0), 4)));
}

export type Picture = CanvasImageSource & { width: number; height: number; close?: () => void };

export interface FrameFetch {
  (url: string): Promise<{ status: number; tag: string | null; body: () => Promise<Blob> }>;
}

export interface Timers {
  set(f: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

export const realTimers: Timers = {
  set: (f, ms) => setTimeout(f, ms),
  clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

export const realFetch: FrameFetch = async (url) => {
  const r = await fetch(url, { cache: "no-store" });
  return { status: r.status, tag: r.headers.get("X-Frame-Tag"), body: () => r.blob() };
};

export interface PollerDeps {
  fetch: FrameFetch;
  decode: (b: Blob) => Promise<Picture>;
  timers: Timers;
}

export const realPollerDeps = (): PollerDeps => ({
  fetch: realFetch,
  decode: (b) => createImageBitmap(b) as Promise<Picture>,
  timers: realTimers,
});

// One source's newest picture, kept until a newer one arrives; a source that
// has no picture any more (404) is blank.
export class FramePoller {
  picture: Picture | null = null;
  tag: string | null = null;
  outcome: FrameOutcome | null = null;
  private misses = 0;
  private handle: unknown = null;
  private stopped = false;

  constructor(
    private readonly bridge: Bridge,
    readonly captureId: string,
    private readonly fps: number,
    private readonly deps: PollerDeps,
    private readonly onPicture: () => void = () => {},
  ) {}

  start(): void {
    this.stopped = false;
    void this.poll();
  }

  stop(): void {
    this.stopped = true;
    this.deps.timers.clear(this.handle);
    this.picture?.close?.();
    this.picture = null;
  }

  async poll(): Promise<FrameOutcome> {
    let outcome: FrameOutcome;
    try {
      const r = await this.deps.fetch(frameAddress(this.bridge, this.captureId, this.tag));
      if (r.status === 200) {
        const pic = await this.deps.decode(await r.body());
        if (this.stopped) {
          pic.close?.();
          return "new";
        }
        this.picture?.close?.();
        this.picture = pic;
        this.tag = frameTag(r.tag);
        outcome = "new";
        this.onPicture();
      } else if (r.status === 204) {
        outcome = "same";
      } else if (r.status === 404) {
        outcome = "none";
        this.tag = null;
        if (this.picture) {
          this.picture.close?.();
          this.picture = null;
          this.onPicture();
        }
      } else {
        outcome = "failed";
      }
    } catch {
      outcome = "failed";
    }
    this.misses = outcome === "new" || outcome === "same" ? 0 : this.misses + 1;
    this.outcome = outcome;
    if (!this.stopped) this.handle = this.deps.timers.set(() => void this.poll(), nextPollDelay(outcome, this.fps, this.misses));
    return outcome;
  }
}
