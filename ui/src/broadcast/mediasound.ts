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
// The same position read for this long: a looping clip's player holds
// it still, and the sound plays on.
const SAME_FOR_MS = 150;
// Readings this far behind, three in a row and agreeing: the player held
// its picture a moment (it does at a looping clip's restart), and the clip
// is that much later from then on; a stale reading is seldom followed by
// two more as stale.
const HELD_SECS = 0.12;
const HELD_AGREE_SECS = 0.04;

// The clip's position on the page's clock, from readings of the element's
// position: a player hands out a position it read up to a few hundred
// milliseconds ago, so the freshest readings (the highest of position less
// page time) say where it is.
export class MediaClock {
  private offsets: number[] = [];
  private far = 0;
  private behind: number[] = [];
  // Readings started afresh since the last `told`.
  restarts = 0;

  constructor(private readonly kept = READINGS_KEPT) {}

  // `sought`: the first reading since the clip was sought, taken at once
  // where it is far off.
  note(pageMs: number, mediaSec: number, rate = 1, sought = false): void {
    if (!Number.isFinite(pageMs) || !Number.isFinite(mediaSec)) return;
    const off = mediaSec - (pageMs / 1000) * rate;
    const now = this.offset();
    if (now !== null && Math.abs(off - now) > MOVED_SECS) {
      if (++this.far < 2 && !sought) return;
      this.offsets = [];
      this.restarts++;
    } else if (now !== null && now - off > HELD_SECS) {
      this.behind.push(off);
      if (this.behind.length >= 3 && Math.max(...this.behind) - Math.min(...this.behind) <= HELD_AGREE_SECS) {
        this.offsets = [...this.behind];
        this.behind = [];
        this.restarts++;
        return;
      }
      if (this.behind.length >= 3) this.behind.shift();
    } else this.behind = [];
    this.far = 0;
    this.offsets.push(off);
    if (this.offsets.length > this.kept) this.offsets.shift();
  }

  reset(): void {
    this.offsets = [];
    this.far = 0;
    this.behind = [];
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

// What the player did around a looping clip's restart, for the support
// log: the web view's player starts such a clip over unevenly (it holds its
// position at the end, seeks slowly, seeks again part way), and the page's
// sound has to follow whatever it does. Each entry: page ms, what happened
// (an event, or "r" for a reading), the position then.
export class PlayerTrace {
  private entries: { ms: number; what: string; t: number }[] = [];
  // When what was marked is told, from when, the moment marked and why.
  private due: number | null = null;
  private from = 0;
  private at = 0;
  private why = "";
  told = 0;

  // `holding`: whether the player still holds the clip still; what it does
  // is then told once it moves again (up to eight seconds).
  constructor(private readonly tell: (text: string) => void, private readonly holding: () => boolean, private readonly most = 6) {}

  note(ms: number, what: string, t: number): void {
    this.entries.push({ ms, what, t });
    while (this.entries.length > 0 && this.entries[0].ms < ms - 12000) this.entries.shift();
    this.poll(ms);
  }

  poll(ms: number): void {
    if (this.due === null || ms < this.due) return;
    if (this.holding() && ms < this.from + 9000) this.due = ms + 500;
    else this.flush(ms);
  }

  // Something to look at happened at `ms`: what came a second before and
  // up to three seconds after is told then.
  mark(ms: number, why: string): void {
    if (this.due !== null || this.told >= this.most) return;
    this.due = ms + 3000;
    this.from = ms - 1000;
    this.at = ms;
    this.why = why;
  }

  private flush(ms: number): void {
    const shown = this.entries.filter((e) => e.ms >= this.from && e.ms <= ms);
    const at = this.at;
    this.due = null;
    this.told++;
    const list = shown.map((e) => `${Math.round(e.ms - at)} ${e.what} ${e.t.toFixed(3)}`).join(", ");
    this.tell(`vantora: broadcast sound saw the player ${this.why}: ${list}`);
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
  // plays once), the pass the clip's last reading was placed in, and the
  // restarts seen (for the support log).
  private speed = 1;
  private loopFrames = 0;
  private loops = 0;
  private restarts = 0;
  private sought = false;
  // The position last read, and since when it has read so.
  private sameT = NaN;
  private sameSince = 0;
  private stillSince: number | null = null;
  // Where the worklet plays: its sound frame at a page time, and its frames
  // a page ms (0: stopped there).
  private playing: { page: number; frame: number; perMs: number } | null = null;
  private readonly trace = new PlayerTrace((t) => this.deps.log(t), () => this.stillSince !== null);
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
      if (!(this.media.loop && this.loopFrames && !this.media.paused)) this.place(null);
    };
    for (const e of ["pause", "play", "ratechange", "emptied", "seeking", "seeked"]) {
      this.media.addEventListener(e, () => {
        this.trace.note(this.deps.now(), e, this.media.currentTime);
        // A looping clip sought (by the operator, or the player starting it
        // over) plays on: the next reading far from where it plays moves it
        // there at once, one near is one more reading (the player's first
        // after a seek may be stale). Which pass it belongs to is told by
        // where the sound plays, not by the player's events (`soundSecs`).
        if (e.startsWith("seek") && this.media.loop && this.loopFrames && !this.media.paused) this.sought = true;
        else reset();
      });
    }
    for (const e of ["waiting", "stalled", "ended"]) this.media.addEventListener(e, () => this.trace.note(this.deps.now(), e, this.media.currentTime));
    // Opened once the clip's length is known; placed the moment it plays.
    for (const e of ["loadedmetadata", "playing"]) {
      this.media.addEventListener(e, () => {
        this.trace.note(this.deps.now(), e, this.media.currentTime);
        this.step();
      });
    }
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
    const due = this.deps.now() + EVERY_MS;
    this.handle = this.deps.timers.set(() => {
      // The page held up (a busy computer): for the support log.
      const late = this.deps.now() - due;
      if (late > 300 && this.media.loop) this.trace.note(this.deps.now(), "page-late", late / 1000);
      this.step();
      this.beat();
    }, EVERY_MS);
  }

  // The placed sound to the worklet, and where it plays kept.
  private place(p: Placement | null, page = this.deps.now()): void {
    if (p) {
      this.playing = { page, frame: p.media, perMs: ((p.rate / this.deps.pagePerContext()) * SOUND_RATE) / 1000 };
    } else if (this.playing) {
      const frame = this.playingAt(page);
      this.playing = frame === null ? null : { page, frame, perMs: 0 };
    }
    this.deps.post({ place: p });
  }

  // The sound's frame the worklet plays at the page's `page`, by the last
  // placement; none before the first.
  private playingAt(page: number): number | null {
    const p = this.playing;
    return p ? p.frame + (page - p.page) * p.perMs : null;
  }

  // The sound's time (s) of the clip's position `t` read at the page's
  // `page`. A looping clip's sound counts on from pass to pass (pass ×
  // its frames + position); the pass is the one that puts the reading
  // nearest where the sound plays, among the frames decoded and still held.
  // The web view's player starts such a clip over unevenly (its position
  // held at the end, a slow seek, now and then a seek again part way in):
  // its events do not say when a pass began, but the sound, played on
  // through the hiccup, is never more than a moment from the picture's
  // place in the next pass. A seek moves it at once to the frames of that
  // place, the same sound whichever pass holds them.
  private soundSecs(t: number, page: number): number {
    const pass = this.loopFrames;
    const x = (t / this.speed) * SOUND_RATE;
    if (!pass) return x / SOUND_RATE;
    const ref = this.playingAt(page);
    if (ref !== null) {
      const lowest = Math.max(this.from, this.last - KEEP_BEHIND_FRAMES * 0.8);
      const k0 = Math.max(0, Math.round((ref - x) / pass));
      let best = k0;
      let score = Infinity;
      for (const k of [k0 - 1, k0, k0 + 1]) {
        const f = k * pass + x;
        if (k < 0) continue;
        const s = Math.abs(f - ref) + (f >= lowest && f <= this.next ? 0 : 1e12);
        if (s < score) [best, score] = [k, s];
      }
      if (best > this.loops) this.restarts += best - this.loops;
      this.loops = best;
    }
    return (this.loops * pass + x) / SOUND_RATE;
  }

  // A looping clip's reading, for the support log: the first restarts the
  // player makes are told with what it did around them.
  private lastRead = 0;
  private watch(page: number, t: number): void {
    this.trace.note(page, "r", t);
    if (t < this.lastRead - 0.5) this.trace.mark(page, "start a looping clip over");
    this.lastRead = t;
  }

  // The clip's position (s) of the sound's time `sec`; a looping clip's
  // pass taken as the one it lies in.
  private clipSecs(sec: number): number {
    const d = this.media.duration;
    const frame = sec * SOUND_RATE;
    if (this.loopFrames && Number.isFinite(d) && d > 0) {
      this.loops = Math.max(0, Math.floor(frame / this.loopFrames));
      return Math.min(d, Math.max(0, ((frame - this.loops * this.loopFrames) / SOUND_RATE) * this.speed));
    }
    return Math.max(0, (frame / SOUND_RATE) * this.speed);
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
    this.trace.poll(page);
    if (m.paused || m.ended || m.readyState < 2 || m.seeking) {
      // A looping clip the player is starting over or waits on: its sound
      // plays on as placed and meets the picture once it moves again. The
      // decode is kept ahead meanwhile: a clip about to start has its first
      // seconds taken (a page held up just after it starts, on a busy
      // computer, would otherwise run out of sound), a held one plays on.
      const on = m.loop && this.loopFrames && !m.paused && (m.seeking || m.readyState < 2);
      if (m.loop && this.loopFrames) {
        this.trace.note(page, m.paused ? "paused" : m.seeking ? "still-seeking" : `ready-${m.readyState}`, m.currentTime);
        this.stillSince ??= page;
        if (page - this.stillSince > 700) this.trace.mark(page, "hold a looping clip still");
      }
      if (!on) this.place(null, page);
      this.keepAhead(this.playingAt(page) ?? this.from);
      return;
    }
    this.stillSince = null;
    const rate = m.playbackRate || 1;
    if (read) {
      // The player may be slow to say its position on a busy computer: a
      // reading that took long is not paired with either moment.
      const position = m.currentTime;
      const after = this.deps.now();
      // A looping clip's player holds its position at the end a moment
      // before it starts over: the sound plays on meanwhile.
      // It now and then also holds it elsewhere (at its start after a
      // restart, for seconds on a busy computer) while saying it plays:
      // the same position for longer than it hands out a stale one.
      if (position !== this.sameT) [this.sameT, this.sameSince] = [position, page];
      const held = m.loop && this.loopFrames > 0 && (position >= m.duration - 0.02 || page - this.sameSince >= SAME_FOR_MS);
      if (m.loop && this.loopFrames) this.watch(page, position);
      if (after - page <= READ_WITHIN_MS && !held) {
        this.clock.note((page + after) / 2, this.soundSecs(position, page), rate / this.speed, this.sought);
        this.sought = false;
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
    if (frame !== null) this.place({ frame, media: at * SOUND_RATE, rate: (rate / this.speed) * this.deps.pagePerContext() }, page);
    if (page - this.toldAt >= 60_000) {
      this.toldAt = page;
      this.deps.log(`vantora: broadcast sound places a clip's decoded sound (its position read within ${this.clock.spreadMs()} ms; ${this.clock.restarts} fresh starts, ${this.restarts} restarts of the clip)`);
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
    this.keepAhead(here);
  }

  // Takes the decoded sound up to a few seconds past the sound's frame `here`.
  private keepAhead(here: number): void {
    if (this.open && !this.taking && !this.ended && this.next - here < AHEAD_SECS * SOUND_RATE) void this.take();
  }

  private async reopen(fromSecs: number): Promise<void> {
    // For the support log: each time is a moment without the clip's sound.
    const m0 = this.media;
    if (!this.open && !this.toldOpen) this.deps.log(`vantora: broadcast sound opens a clip's sound at ${fromSecs.toFixed(2)} s (${m0.paused ? "paused" : "playing"}, ready ${m0.readyState})`);
    this.toldOpen = true;
    if (this.open) {
      this.deps.log(`vantora: broadcast sound opens a clip's sound again at ${fromSecs.toFixed(2)} s (it had ${(this.from / SOUND_RATE).toFixed(2)} to ${(this.next / SOUND_RATE).toFixed(2)} s)`);
      this.trace.mark(this.deps.now(), "move so far its sound was opened again");
    }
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
    // What the worklet played is cleared: it plays from the next placement.
    this.playing = null;
    this.speed = speed;
    this.loopFrames = loopFrames;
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
