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

// The speeds the core decodes a clip's sound at, its pitch kept; beyond
// them the sound is bent the rest of the way.
const SLOWEST = 0.25;
const FASTEST = 4;
const decodeSpeed = (rate: number) => Math.min(FASTEST, Math.max(SLOWEST, rate));
// A looping clip's pass at `speed`, in frames; a clip shorter than this is
// decoded once and placed as it goes.
const MIN_LOOP_SECS = 0.2;
const passFrames = (secs: number, speed: number) => (secs >= MIN_LOOP_SECS ? Math.round((secs / speed) * SOUND_RATE) : 0);

export type MediaSoundEnd = { failed: unknown } | { noSound: true };

let soundIds = 0;

// One clip's decoded sound: opened as soon as the clip's length is known
// (before it plays, so it has sound from its first moment), taken ahead of
// it, opened again elsewhere when the clip is sought or its speed changes.
// A looping clip is decoded pass after pass by the core, each pass as long
// as the player's length of the clip, so its sound runs on through each
// restart: its frames count on from the first pass (restarts × pass length
// + position at the decoded speed).
export class MediaSound {
  private readonly id = `media-sound-${++soundIds}-${Math.random().toString(36).slice(2, 8)}`;
  private readonly clock = new MediaClock();
  private handle: unknown = null;
  private open = false;
  private opening = false;
  private taking = false;
  private ended = false;
  private stopped = false;
  // The sound's frames: where the decode began, and the next one to come.
  private from = 0;
  private next = 0;
  private toldAt = -Infinity;
  // The sound's frame where it was at the last step.
  private last = 0;
  // The speed the sound is decoded at, a pass's frames at it (0: the clip
  // plays once), the restarts counted, the clip's last position read (s),
  // and whether a restart's seek is under way.
  private speed = 1;
  private loopFrames = 0;
  private loops = 0;
  private lastT = 0;
  private wrapping = false;
  private toldOpen = false;
  // Opened before the clip's length was known: the core is told it once it is.
  private lengthPending = false;
  private hadSource = false;
  // Told once when the core cannot give the clip's sound (the caller falls
  // back to the player's), or when the clip has none.
  onEnd: ((e: MediaSoundEnd) => void) | null = null;

  constructor(private readonly media: HTMLMediaElement, private readonly path: string, private readonly deps: MediaSoundDeps) {}

  start(): void {
    // The readings start afresh; the sound stops until the clip is seen to
    // play again, but a looping clip's plays on (the player's own hiccups at
    // its restarts: a real pause is seen at the next step).
    const reset = () => {
      this.clock.reset();
      if (!(this.media.loop && this.loopFrames && !this.media.paused)) this.deps.post({ place: null });
    };
    for (const e of ["pause", "play", "ratechange", "emptied"]) this.media.addEventListener(e, reset);
    // A looping clip starting over seeks to its start: its sound plays on.
    // The web view's player now and then starts such a clip over part way,
    // or waits a moment at its end: the sound plays on through the seek and
    // then meets the picture where it is, from the sound it still holds.
    for (const e of ["seeking", "seeked"]) {
      this.media.addEventListener(e, () => {
        if (this.restarted(this.media.currentTime)) return;
        if (e === "seeking" && this.media.loop && this.loopFrames && this.media.currentTime < 0.5) this.wrapping = true;
        if (this.wrapping) {
          if (e === "seeked") this.wrapping = false;
          return;
        }
        reset();
      });
    }
    // Opened once the clip's length is known; placed the moment it plays.
    for (const e of ["loadedmetadata", "playing"]) this.media.addEventListener(e, () => this.step());
    this.step();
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

  // Whether the clip at `t` (s) has just started over by itself: a looping
  // clip come back to its start from its end (by its last reading, or where
  // the readings say it is now). Counted once. The player now and then
  // starts such a clip over before its end: that is a seek back, to sound
  // still held.
  private restarted(t: number): boolean {
    const m = this.media;
    const d = m.duration;
    if (!m.loop || !this.loopFrames || !Number.isFinite(d) || !Number.isFinite(t)) return false;
    const near = Math.min(0.5, d / 4);
    const at = this.clock.mediaAt(this.deps.now(), 1);
    const due = at === null ? this.lastT : ((at * SOUND_RATE - this.loops * this.loopFrames) / SOUND_RATE) * this.speed;
    const end = Math.max(d / 2, d - 0.6);
    if (!(t < near && this.lastT > t + near && (this.lastT > end || due > end))) return false;
    this.loops++;
    this.lastT = t;
    this.wrapping = true;
    return true;
  }

  // The sound's time (s) of the clip's position `t` in the pass under way.
  private soundSecs(t: number): number {
    return (this.loops * this.loopFrames) / SOUND_RATE + t / this.speed;
  }

  // The clip's position (s) of the sound's time `sec`.
  private clipSecs(sec: number): number {
    const d = this.media.duration;
    const t = ((sec * SOUND_RATE - this.loops * this.loopFrames) / SOUND_RATE) * this.speed;
    return Math.max(0, this.loopFrames && Number.isFinite(d) && d > 0 ? ((t % d) + d) % d : t);
  }

  // Reads where the clip is, places the sound there, and keeps the decode
  // ahead of it; `read`: false for a take right after a take, which leaves
  // the readings at their own pace.
  step(read = true): void {
    const m = this.media;
    if (this.stopped) return;
    // Taken off the program (its file let go); not yet given one, it is
    // opened all the same: its sound is there when it starts.
    if (m.currentSrc || m.src) this.hadSource = true;
    else if (this.hadSource) return this.stop();
    if (!this.open && !this.opening && !this.toldOpen && (m.paused || m.readyState < 2) && !m.seeking) {
      void this.reopen(m.currentTime || 0);
      return;
    }
    if (this.open && this.lengthPending && Number.isFinite(m.duration) && m.duration > 0) this.tellLength();
    const page = this.deps.now();
    if (m.paused || m.ended || m.readyState < 2 || m.seeking) {
      // A looping clip the player is starting over or waits on: its sound
      // plays on as placed, and meets the picture once it moves again.
      if (!(m.loop && this.loopFrames && !m.paused && (m.seeking || m.readyState < 2))) this.deps.post({ place: null });
      return;
    }
    const rate = m.playbackRate || 1;
    if (read) {
      // The player may be slow to say its position on a busy computer: a
      // reading that took long is not paired with either moment.
      const position = m.currentTime;
      const after = this.deps.now();
      // A looping clip's player holds its position at the end a moment
      // before it starts over: the sound plays on meanwhile.
      const held = m.loop && this.loopFrames > 0 && position >= m.duration - 0.02;
      if (after - page <= READ_WITHIN_MS && !held) {
        this.restarted(position);
        this.lastT = position;
        this.clock.note((page + after) / 2, this.soundSecs(position), rate / this.speed);
      }
    }
    // A new speed: decoded afresh at it, from where the clip is.
    if (this.open && !this.opening && Math.abs(decodeSpeed(rate) - this.speed) > 1e-6) {
      void this.reopen(m.currentTime);
      return;
    }
    const at = this.clock.mediaAt(page, rate / this.speed);
    const frame = this.deps.contextFrame(page);
    if (at === null) return;
    if (frame !== null) this.deps.post({ place: { frame, media: at * SOUND_RATE, rate: (rate / this.speed) * this.deps.pagePerContext() } });
    if (page - this.toldAt >= 60_000) {
      this.toldAt = page;
      this.deps.log(`vantora: broadcast sound places a clip's decoded sound (its position read within ${this.clock.spreadMs()} ms; ${this.clock.restarts} fresh starts, ${this.loops} restarts of the clip)`);
      this.clock.restarts = 0;
    }
    const here = Math.max(0, Math.round(at * SOUND_RATE));
    // Outside what was decoded (the clip was sought): from where it is now.
    // Back more than the mix keeps behind where it plays, what was played
    // there is gone.
    const back = here < this.last - KEEP_BEHIND_FRAMES * 0.8;
    this.last = here;
    const behind = here < this.from - SOUND_RATE / 20;
    // Far ahead of what has come (sought forward): opened there; a little
    // ahead, the takes catch up (each brings up to a second).
    const beyond = here > this.next + AHEAD_SECS * SOUND_RATE && !this.ended && !this.taking;
    if (!this.opening && (!this.open || back || behind || beyond)) {
      void this.reopen(this.clipSecs(at));
      return;
    }
    if (this.open && !this.taking && !this.ended && this.next - here < AHEAD_SECS * SOUND_RATE) void this.take();
  }

  private async reopen(fromSecs: number): Promise<void> {
    // For the support log: each time is a moment without the clip's sound.
    const m0 = this.media;
    if (!this.open && !this.toldOpen) this.deps.log(`vantora: broadcast sound opens a clip's sound at ${fromSecs.toFixed(2)} s (${m0.paused ? "paused" : "playing"}, ready ${m0.readyState})`);
    this.toldOpen = true;
    if (this.open) this.deps.log(`vantora: broadcast sound opens a clip's sound again at ${fromSecs.toFixed(2)} s (it had ${(this.from / SOUND_RATE).toFixed(2)} to ${(this.next / SOUND_RATE).toFixed(2)} s)`);
    const m = this.media;
    const speed = decodeSpeed(m.playbackRate || 1);
    const d = m.duration;
    const known = Number.isFinite(d) && d > 0;
    const loopFrames = m.loop && known ? passFrames(d, speed) : 0;
    const lengthLater = m.loop && !known;
    // Frames counted afresh: the readings made on the old count are no use.
    if (speed !== this.speed || loopFrames !== this.loopFrames) {
      this.loops = 0;
      this.clock.reset();
    }
    this.speed = speed;
    this.loopFrames = loopFrames;
    this.lastT = fromSecs;
    this.opening = true;
    // Counted before the core answers: the clip may start over meanwhile.
    const from = this.loops * loopFrames + Math.round((fromSecs / speed) * SOUND_RATE);
    const was = this.open;
    this.open = false;
    this.ended = false;
    this.deps.post("clear");
    try {
      if (was) await this.deps.invoke("media_sound_stop", { soundId: this.id }).catch(() => {});
      this.lengthPending = lengthLater;
      await this.deps.invoke("media_sound_open", { soundId: this.id, path: this.path, fromSecs, speed, loopFrames, ...(lengthLater ? { lengthLater } : {}) });
      if (this.stopped) {
        void this.deps.invoke("media_sound_stop", { soundId: this.id }).catch(() => {});
        return;
      }
      this.from = from;
      this.next = this.from;
      this.open = true;
    } catch (e) {
      this.fail(e);
    } finally {
      this.opening = false;
    }
    // Taken at once: a clip made ready has its first seconds there.
    if (this.open && !this.taking) void this.take();
  }

  // The clip's length, now known, to the core: its passes that long.
  private tellLength(): void {
    this.lengthPending = false;
    this.loopFrames = passFrames(this.media.duration, this.speed);
    void this.deps.invoke("media_sound_length", { soundId: this.id, loopFrames: this.loopFrames }).catch(() => {});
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
