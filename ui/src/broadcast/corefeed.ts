// What the program's sound does on the audio thread, kept apart from the
// page so the audio worklet can load it alone and tests can run it: the
// core's samples played into the mix, and the mix gathered into blocks for
// the encoder. Neither may wait on the page: a page busy for a moment must
// cost the recording nothing.

// The core's samples reach the audio thread by way of the page's own
// thread, which a busy computer holds for a second at a time (and in the
// web view nothing else reaches the audio thread sooner). So the feed keeps
// a cushion deeper than the page has lately been late: many times the
// longest wait between two arrivals in the last minute beyond the usual
// one, at least PRIME_FRAMES (what a calm computer needs) and at most the
// longest. The
// cushion is changed only where no one hears it: once the sound has been
// quiet for a while it waits (silence put into silence) or skips quiet
// samples, so a long quiet moment never moves the sound inside a sentence,
// and the room is heard a little later on a busy computer rather than with
// holes in it. Running dry still happens when the page is later than the
// cushion: it plays again as soon as a little has come, so the hole is no
// longer than the page was late, and the cushion deepens in the next quiet.
export const RATE = 48000;
export const PRIME_FRAMES = 4800;
export const PRIME_STEP_FRAMES = 4800;
export const LONGEST_PRIME_FRAMES = 120000;
// The most it keeps before dropping the oldest (a page hidden for a while):
// the deepest cushion and then all the core keeps for the page (five
// seconds) arriving at once after a hold, so a hold never costs sound.
export const MOST_FRAMES = LONGEST_PRIME_FRAMES + 5 * RATE;
// The cushion against the longest wait seen beyond the usual one (the
// page takes every 20 ms, the sound server hands over its own blocks): a
// page late at all is on a busy computer, where starting a recording held
// it five to seven times longer than the quiet page was held (a third of a
// second, then up to 1.6 s, seen); a tenth of a second late is enough to
// keep nearly the deepest cushion.
export const USUAL_GAP_FRAMES = 2400;
export const LATE_FACTOR = 16;
// How long the sound has been quiet before the cushion may change.
export const QUIET_FRAMES = 72000;
// -60 dBFS: below a room microphone's own hiss.
const QUIET_LEVEL = 0.001;
// The waits remembered, in buckets of five seconds, a minute of them.
const GAP_BUCKET_FRAMES = 5 * RATE;
const GAP_BUCKETS = 12;
// Quiet skipped only once the cushion is this much deeper than wanted.
const TRIM_SLACK_FRAMES = 4800;

// How far behind the room the program's sound is heard on the audio thread:
// as far as the latest of the core's feeds playing now is behind the moment
// its sound was recorded. The page's own sound (clips, the microphones the
// web view records) is held back as far by a LateLine, and the tap stamps
// the program's blocks that much earlier, so what is recorded and streamed
// keeps each sound where it happened, beside the picture, however late the
// page is; only the operator's monitor hears it late.
export class Lateness {
  private readonly of = new Map<object, { frames: number; stamp: { frame: number; ms: number } | null }>();
  // Frames the LateLine's input has been quiet, to the render just made;
  // without one, as if always quiet.
  lineQuiet = Infinity;

  set(who: object, frames: number | null): void {
    if (frames === null) this.of.delete(who);
    else this.of.set(who, { frames: Math.max(0, Math.round(frames)), stamp: this.of.get(who)?.stamp ?? null });
  }

  // When the sound `who` plays at the context's `frame` was recorded, on
  // the page's clock (ms): exact, where the lateness is rounded.
  stamp(who: object, frame: number, ms: number): void {
    const f = this.of.get(who);
    if (f) f.stamp = { frame, ms };
  }

  frames(): number {
    let most = 0;
    for (const f of this.of.values()) most = Math.max(most, f.frames);
    return most;
  }

  // When the sound of the latest feed heard at the context's `frame` was
  // recorded (page ms); null where none says.
  recordedMs(frame: number): number | null {
    let latest: { frames: number; stamp: { frame: number; ms: number } | null } | null = null;
    for (const f of this.of.values()) if (!latest || f.frames > latest.frames) latest = f;
    const st = latest?.stamp;
    return st ? st.ms + ((frame - st.frame) * 1000) / RATE : null;
  }
}

// A moved lateness shifts the whole mix (the page's sound jumps in the
// monitor, the recording is placed afresh), so the stamps' small wobble
// (the clocks' readings) does not move it.
export const LATENESS_SLACK_FRAMES = 960;

interface FeedChunk {
  data: Float32Array;
  // The context's frame at which its first sample was recorded, where known.
  at: number | null;
  // The same on the page's clock (ms).
  ms: number | null;
}

// Interleaved stereo floats from the core, played into the mix. It waits for
// the cushion to come in before it plays, and starts waiting again when it
// runs dry.
export class CoreFeed {
  private chunks: FeedChunk[] = [];
  private at = 0;
  private queued = 0;
  private playing = false;
  // Frames rendered so far: the feed's own clock.
  private clock = 0;
  private lastPush = -1;
  private gaps: number[] = [];
  private gapBucket = 0;
  // Frames of quiet just played (or held).
  private quiet = 0;
  // Times it ran out while playing: each is a moment of silence in the mix.
  dry = 0;
  // Frames between a sample's recording and its playing, while it plays;
  // told to `lateness`.
  private late: number | null = null;

  constructor(private readonly lateness: Lateness | null = null) {}

  // `at`: the context's frame at which the first of `samples` was recorded;
  // `ms`: the same on the page's clock.
  push(samples: Float32Array, at: number | null = null, ms: number | null = null): void {
    if (samples.length < 2) return;
    if (this.lastPush >= 0) this.noteGap(this.clock - this.lastPush);
    this.lastPush = this.clock;
    const known = (v: number | null) => (v !== null && Number.isFinite(v) ? v : null);
    this.chunks.push({ data: samples, at: known(at), ms: known(ms) });
    this.queued += samples.length >> 1;
    while (this.queued > MOST_FRAMES && this.chunks.length > 1) this.dropChunk();
  }

  // How far behind its recording it plays now (frames); null while it does not play.
  lateFrames(): number | null {
    return this.late;
  }

  // Gone from the mix.
  stop(): void {
    this.late = null;
    this.lateness?.set(this, null);
  }

  frames(): number {
    return this.queued;
  }

  // The cushion it keeps, in frames.
  priming(): number {
    const late = Math.max(0, Math.max(0, ...this.gaps) - USUAL_GAP_FRAMES);
    return Math.min(LONGEST_PRIME_FRAMES, PRIME_FRAMES + LATE_FACTOR * late);
  }

  // Fills `left` and `right`; silence while priming or dry. `frame`: the
  // context's frame of the render's first sample (else its own count).
  fill(left: Float32Array, right: Float32Array, frame?: number): void {
    const n = left.length;
    const now = frame ?? this.clock;
    this.clock += n;
    this.rollGaps();
    const want = this.priming();
    if (!this.playing && this.queued >= (this.dry > 0 ? PRIME_FRAMES : want)) {
      this.playing = true;
      this.quiet = 0;
    }
    if (this.playing && this.quiet >= QUIET_FRAMES) {
      // Deeper: wait, in the quiet. Told at once as late as it will be.
      if (this.queued + n < want) {
        this.noteLate(now, want - this.queued - n);
        left.fill(0);
        right.fill(0);
        return;
      }
      // Shallower: skip quiet, where the page's own sound held back as far
      // is quiet too (else that would lose what it held).
      const behind = this.late ?? 0;
      if (this.queued > want + TRIM_SLACK_FRAMES && (this.lateness?.lineQuiet ?? Infinity) >= behind)
        this.skipQuiet(this.queued - want);
    }
    if (this.playing) this.noteLate(now, 0);
    let i = 0;
    while (this.playing && i < n && this.chunks.length > 0) {
      const c = this.chunks[0].data;
      while (i < n && this.at < c.length) {
        const l = c[this.at];
        const r = c[this.at + 1];
        left[i] = l;
        right[i] = r;
        this.quiet = Math.abs(l) < QUIET_LEVEL && Math.abs(r) < QUIET_LEVEL ? this.quiet + 1 : 0;
        this.at += 2;
        i++;
        this.queued--;
      }
      if (this.at >= c.length) {
        this.chunks.shift();
        this.at = 0;
      }
    }
    if (i < n && this.playing) {
      this.playing = false;
      this.dry++;
      // Remembered as a wait long enough to deepen the cushion by a step.
      this.noteGap(USUAL_GAP_FRAMES + Math.ceil((want + PRIME_STEP_FRAMES - PRIME_FRAMES) / LATE_FACTOR));
    }
    left.fill(0, i);
    right.fill(0, i);
  }

  // How late the next sample plays at the context's frame `now`, and `more`
  // frames later still once the wait under way is over.
  private noteLate(now: number, more: number): void {
    const head = this.chunks[0];
    if (!head) return;
    const late = head.at !== null ? now - (head.at + this.at / 2) + more : this.queued + more;
    if (this.late === null || Math.abs(late - this.late) > LATENESS_SLACK_FRAMES) {
      this.late = late;
      this.lateness?.set(this, late);
    }
    if (head.ms !== null) this.lateness?.stamp(this, now, head.ms + ((this.at / 2 - more) * 1000) / RATE);
  }

  private noteGap(frames: number): void {
    this.rollGaps();
    if (this.gaps.length === 0) this.gaps.push(0);
    const last = this.gaps.length - 1;
    this.gaps[last] = Math.max(this.gaps[last], frames);
  }

  private rollGaps(): void {
    const bucket = Math.floor(this.clock / GAP_BUCKET_FRAMES);
    if (bucket === this.gapBucket) return;
    for (let b = this.gapBucket; b < bucket && this.gaps.length > 0; b++) {
      this.gaps.push(0);
      if (this.gaps.length > GAP_BUCKETS) this.gaps.shift();
    }
    this.gapBucket = bucket;
  }

  // Drops up to `most` frames from the front while they are quiet.
  private skipQuiet(most: number): void {
    let left = most;
    while (left > 0 && this.chunks.length > 0) {
      const c = this.chunks[0].data;
      while (left > 0 && this.at < c.length && Math.abs(c[this.at]) < QUIET_LEVEL && Math.abs(c[this.at + 1]) < QUIET_LEVEL) {
        this.at += 2;
        this.queued--;
        left--;
      }
      if (this.at < c.length) return;
      this.chunks.shift();
      this.at = 0;
    }
  }

  private dropChunk(): void {
    const c = this.chunks.shift()!.data;
    this.queued -= (c.length - this.at) >> 1;
    this.at = 0;
  }
}

// The page's own sound held back as far as the lateness says, so that it
// meets the core's sound in the mix as it met it in the room. A moved
// lateness jumps: the monitor hears a moment again or skips it, and the
// recording, placed by the lateness, keeps it whole.
export const LATE_LINE_FRAMES = 8 * RATE;

export class LateLine {
  private readonly ring: [Float32Array, Float32Array] = [new Float32Array(LATE_LINE_FRAMES), new Float32Array(LATE_LINE_FRAMES)];
  private w = 0;
  private quiet = 0;

  constructor(private readonly lateness: Lateness) {}

  // One render: `left`/`right` in (absent: silence; one channel heard on
  // both sides), `outL`/`outR` out, `frames` long.
  process(left: Float32Array | undefined, right: Float32Array | undefined, outL: Float32Array, outR: Float32Array, frames: number): void {
    const r = right ?? left;
    const size = LATE_LINE_FRAMES;
    for (let i = 0; i < frames; i++) {
      const l = left ? left[i] : 0;
      const rr = r ? r[i] : 0;
      this.ring[0][(this.w + i) % size] = l;
      this.ring[1][(this.w + i) % size] = rr;
      this.quiet = Math.abs(l) < QUIET_LEVEL && Math.abs(rr) < QUIET_LEVEL ? this.quiet + 1 : 0;
    }
    const behind = Math.min(size - frames, this.lateness.frames());
    for (let i = 0; i < frames; i++) {
      const at = (this.w + i - behind + size) % size;
      outL[i] = this.ring[0][at];
      outR[i] = this.ring[1][at];
    }
    this.w = (this.w + frames) % size;
    this.lateness.lineQuiet = this.quiet;
  }
}

// The mix as it is rendered (a few samples at a time) gathered into blocks
// of `size` frames, each channel its own array; every sample goes into
// exactly one block, in order. A block ends early where the lateness moves,
// so each block is wholly at one.
export class BlockGatherer {
  private left: Float32Array;
  private right: Float32Array;
  private at = 0;
  // Frames handed out so far: the next block's first frame.
  frame = 0;
  // The audio context's frame of the block being gathered, where the
  // renders say it: the encoder places the sound by the context's clock.
  private contextFrame: number | null = null;
  private late = 0;
  private recorded: number | null = null;

  constructor(private readonly size: number, private readonly out: (channels: [Float32Array, Float32Array], firstFrame: number, late: number, recordedMs: number | null) => void) {
    this.left = new Float32Array(size);
    this.right = new Float32Array(size);
  }

  // `left`/`right` of one render; absent channels are silence, one channel
  // is heard on both sides. `at`: the context's frame of the render's first
  // sample; without it the blocks count from the first render. `late`: how
  // many frames behind the room the render is; `recordedMs`: when the room
  // made the sound of its first sample (page ms), where known.
  add(left: Float32Array | undefined, right: Float32Array | undefined, frames: number, at?: number, late = 0, recordedMs: number | null = null): void {
    const r = right ?? left;
    if (late !== this.late && this.at > 0) this.send(this.at);
    this.late = late;
    for (let i = 0; i < frames; ) {
      if (this.at === 0) {
        this.contextFrame = at === undefined ? null : at + i;
        this.recorded = recordedMs === null ? null : recordedMs + (i * 1000) / RATE;
      }
      const take = Math.min(frames - i, this.size - this.at);
      if (left) this.left.set(left.subarray(i, i + take), this.at);
      else this.left.fill(0, this.at, this.at + take);
      if (r) this.right.set(r.subarray(i, i + take), this.at);
      else this.right.fill(0, this.at, this.at + take);
      this.at += take;
      i += take;
      if (this.at === this.size) this.send(this.size);
    }
  }

  private send(frames: number): void {
    const first = this.contextFrame ?? this.frame;
    this.frame += frames;
    const block: [Float32Array, Float32Array] = frames === this.size ? [this.left, this.right] : [this.left.slice(0, frames), this.right.slice(0, frames)];
    this.left = new Float32Array(this.size);
    this.right = new Float32Array(this.size);
    this.at = 0;
    this.out(block, first, this.late, this.recorded);
  }
}
