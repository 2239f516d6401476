// A clip's sound in the program, decoded by the core and played where the
// clip's picture is. The web view's player hands a video's sound to the mix
// a little slow and a little early, and over a service the sound parted
// from its picture by hundreds of milliseconds; its picture stays the
// player's, so the sound follows the picture: the element's position, read
// against the page's clock, says which of the clip's samples belongs at
// which moment, and the sound clock says which of the mix's frames that is.
import type { Timers } from "./frames";
import { KEEP_BEHIND_FRAMES, type Placement } from "./mediafeed";

export const SOUND_RATE = 48000;
// The decoded sound the page keeps ahead of the clip's position.
const AHEAD_SECS = 3;
// How often the element's position is read and the sound placed.
const EVERY_MS = 100;
// Readings of the element's position kept: three seconds' worth.
const READINGS_KEPT = 30;
// A reading of the position that took longer than this is left out.
const READ_WITHIN_MS = 20;
// A reading this far off where the clip should be, twice in a row: it was
// sought or started over, and the readings start afresh.
const MOVED_SECS = 0.25;

// The clip's position on the page's clock, from readings of the element's
// position: a player hands out a position it read up to a few hundred
// milliseconds ago, so the freshest readings (the highest of position less
// page time) say where it is.
export class MediaClock {
  private offsets: number[] = [];
  private far = 0;
  // Readings started afresh since the last `told`.
  restarts = 0;

  constructor(private readonly kept = READINGS_KEPT) {}

  note(pageMs: number, mediaSec: number, rate = 1): void {
    if (!Number.isFinite(pageMs) || !Number.isFinite(mediaSec)) return;
    const off = mediaSec - (pageMs / 1000) * rate;
    const now = this.offset();
    if (now !== null && Math.abs(off - now) > MOVED_SECS) {
      if (++this.far < 2) return;
      this.offsets = [];
      this.restarts++;
    }
    this.far = 0;
    this.offsets.push(off);
    if (this.offsets.length > this.kept) this.offsets.shift();
  }

  reset(): void {
    this.offsets = [];
    this.far = 0;
  }

  // The clip's position (s) at the page's `pageMs`; none before a reading.
  mediaAt(pageMs: number, rate = 1): number | null {
    const off = this.offset();
    return off === null ? null : off + (pageMs / 1000) * rate;
  }

  // How far apart the kept readings lie (ms): the player's staleness.
  spreadMs(): number {
    if (this.offsets.length < 2) return 0;
    return Math.round((Math.max(...this.offsets) - Math.min(...this.offsets)) * 1000);
  }

  private offset(): number | null {
    if (this.offsets.length === 0) return null;
    // The top quarter's lowest: a few readings that came out fresher than
    // they were (the player slow to answer on a busy computer) are left out.
    const sorted = [...this.offsets].sort((a, b) => b - a);
    return sorted[Math.floor(sorted.length / 4)];
  }
}

// What a media sound needs of the page.
export interface MediaSoundDeps {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  timers: Timers;
  now: () => number;
  // The context's frame at the page's time, and the page's ms per context
  // ms; none before the sound clock has a reading.
  contextFrame(pageMs: number): number | null;
  pagePerContext(): number;
  // Where the placed sound goes (the worklet node's port).
  post(message: MediaSoundMessage, transfer?: Transferable[]): void;
  log(text: string): void;
}

export type MediaSoundMessage =
  | { push: { at: number; data: Float32Array } }
  | { place: Placement | null }
  | "clear"
  | "stop";

export type MediaSoundEnd = { failed: unknown } | { noSound: true };

let soundIds = 0;

// One clip's decoded sound: opened where the clip is, taken ahead of it,
// opened again elsewhere when the clip moves (a seek, a loop).
export class MediaSound {
  private readonly id = `media-sound-${++soundIds}-${Math.random().toString(36).slice(2, 8)}`;
  private readonly clock = new MediaClock();
  private handle: unknown = null;
  private open = false;
  private opening = false;
  private taking = false;
  private ended = false;
  private stopped = false;
  // The clip's frames: where the decode began, and the next one to come.
  private from = 0;
  private next = 0;
  private toldAt = -Infinity;
  // The clip's frame where it was at the last step.
  private last = 0;
  // Told once when the core cannot give the clip's sound (the caller falls
  // back to the player's), or when the clip has none.
  onEnd: ((e: MediaSoundEnd) => void) | null = null;

  constructor(private readonly media: HTMLMediaElement, private readonly path: string, private readonly deps: MediaSoundDeps) {}

  start(): void {
    const reset = () => {
      this.clock.reset();
      this.deps.post({ place: null });
    };
    for (const e of ["seeking", "seeked", "pause", "play", "ratechange", "emptied"]) this.media.addEventListener(e, reset);
    this.beat();
  }

  stop(): void {
    if (this.stopped) return;
    this.stopped = true;
    this.deps.timers.clear(this.handle);
    this.deps.post("stop");
    if (this.open) void this.deps.invoke("media_sound_stop", { soundId: this.id }).catch(() => {});
    this.open = false;
  }

  private beat(): void {
    if (this.stopped) return;
    this.handle = this.deps.timers.set(() => {
      this.step();
      this.beat();
    }, EVERY_MS);
  }

  // Reads where the clip is, places the sound there, and keeps the decode
  // ahead of it; `read`: false for a take right after a take, which leaves
  // the readings at their own pace.
  step(read = true): void {
    const m = this.media;
    if (this.stopped) return;
    if (!m.currentSrc && !m.src) return this.stop();
    const page = this.deps.now();
    if (m.paused || m.ended || m.readyState < 2 || m.seeking) {
      this.deps.post({ place: null });
      return;
    }
    const rate = m.playbackRate || 1;
    if (read) {
      // The player may be slow to say its position on a busy computer: a
      // reading that took long is not paired with either moment.
      const position = m.currentTime;
      const after = this.deps.now();
      if (after - page <= READ_WITHIN_MS) this.clock.note((page + after) / 2, position, rate);
    }
    const at = this.clock.mediaAt(page, rate);
    const frame = this.deps.contextFrame(page);
    if (at === null) return;
    if (frame !== null) this.deps.post({ place: { frame, media: at * SOUND_RATE, rate: rate * this.deps.pagePerContext() } });
    if (page - this.toldAt >= 60_000) {
      this.toldAt = page;
      this.deps.log(`vantora: broadcast sound places a clip's decoded sound (its position read within ${this.clock.spreadMs()} ms; ${this.clock.restarts} fresh starts)`);
      this.clock.restarts = 0;
    }
    const here = Math.max(0, Math.round(at * SOUND_RATE));
    // Outside what was decoded (the clip was sought, or started over): from
    // where it is now. Back more than the mix keeps behind where it plays,
    // what was played there is gone.
    const back = here < this.last - KEEP_BEHIND_FRAMES / 2;
    this.last = here;
    const behind = here < this.from - SOUND_RATE / 20;
    // Far ahead of what has come (sought forward): opened there; a little
    // ahead, the takes catch up (each brings up to a second).
    const beyond = here > this.next + AHEAD_SECS * SOUND_RATE && !this.ended && !this.taking;
    if (!this.opening && (!this.open || back || behind || beyond)) {
      void this.reopen(Math.max(0, at));
      return;
    }
    if (this.open && !this.taking && !this.ended && this.next - here < AHEAD_SECS * SOUND_RATE) void this.take();
  }

  private async reopen(fromSecs: number): Promise<void> {
    // For the support log: each time is a moment without the clip's sound.
    if (this.open) this.deps.log(`vantora: broadcast sound opens a clip's sound again at ${fromSecs.toFixed(2)} s (it had ${(this.from / SOUND_RATE).toFixed(2)} to ${(this.next / SOUND_RATE).toFixed(2)} s)`);
    this.opening = true;
    const was = this.open;
    this.open = false;
    this.ended = false;
    this.deps.post("clear");
    try {
      if (was) await this.deps.invoke("media_sound_stop", { soundId: this.id }).catch(() => {});
      await this.deps.invoke("media_sound_open", { soundId: this.id, path: this.path, fromSecs });
      if (this.stopped) {
        void this.deps.invoke("media_sound_stop", { soundId: this.id }).catch(() => {});
        return;
      }
      this.from = Math.round(fromSecs * SOUND_RATE);
      this.next = this.from;
      this.open = true;
    } catch (e) {
      this.fail(e);
    } finally {
      this.opening = false;
    }
  }

  private async take(): Promise<void> {
    this.taking = true;
    try {
      const got = await this.deps.invoke("media_sound_take", { soundId: this.id, maxFrames: SOUND_RATE });
      if (this.stopped || !this.open) return;
      const bytes = got instanceof ArrayBuffer ? got : ArrayBuffer.isView(got) ? got.buffer.slice(got.byteOffset, got.byteOffset + got.byteLength) : null;
      if (bytes) {
        const frames = bytes.byteLength >> 3;
        if (frames > 0) {
          const data = new Float32Array(bytes, 0, frames * 2);
          this.deps.post({ push: { at: this.next, data } }, [data.buffer]);
          this.next += frames;
          // More may be ready at once: the page catches up in a few takes.
          if (frames >= SOUND_RATE) this.deps.timers.set(() => this.step(false), 0);
        }
        return;
      }
      const end = got as { ended?: boolean; noSound?: boolean } | null;
      if (end?.ended) {
        this.ended = true;
        if (end.noSound) {
          this.stop();
          this.onEnd?.({ noSound: true });
        }
      }
    } catch (e) {
      this.fail(e);
    } finally {
      this.taking = false;
    }
  }

  private fail(e: unknown): void {
    if (this.stopped) return;
    this.stop();
    this.onEnd?.({ failed: e });
  }
}
