// A clip's sound, decoded by the core, played into the mix where the clip's
// own position says: kept apart from the page so the audio worklet can load
// it alone and tests can run it. The page tells it, now and then, which of
// the clip's frames belongs at which of the context's frames; between those
// words it follows the line, bending its pace a little to stay on it and
// jumping only when it is far off (a seek, the clip starting over).

// Farther off than this, it jumps to where it should be.
export const JUMP_FRAMES = 1920; // 40 ms at 48 kHz
// Within this it plays at the clip's own pace.
export const STEADY_FRAMES = 24; // 0.5 ms
// It bends its pace by at most this much (a pitch change no one hears), and
// so makes good 2 ms each second.
export const MOST_BEND = 0.002;
// The decoded sound it keeps behind where it plays: a placement a little
// back (a reading of the clip's position that came late, a looping clip
// the player started over early or held a moment at its end) finds it there.
export const KEEP_BEHIND_FRAMES = 4 * 48000;

export interface Placement {
  // The context's frame and the clip's frame (at the sound's rate) that meet.
  frame: number;
  media: number;
  // The clip's frames a context frame: 0 while the clip is paused.
  rate: number;
}

interface Chunk {
  at: number; // the clip's frame of the first sample
  data: Float32Array; // interleaved stereo
}

export class PlacedSound {
  private chunks: Chunk[] = [];
  private placement: Placement | null = null;
  // The clip's frame (with its fraction) of the next sample played.
  private pos: number | null = null;
  // Jumps made (and the frames they skipped or went back, in all), and
  // frames played as silence for want of decoded sound, since they were
  // last told.
  jumps = 0;
  jumped = 0;
  missing = 0;

  // Interleaved stereo from `at` (the clip's frame of its first sample).
  push(at: number, data: Float32Array): void {
    if (data.length < 2) return;
    this.chunks.push({ at, data });
    this.chunks.sort((a, b) => a.at - b.at);
  }

  // A new decode from elsewhere in the clip: what was kept is no use.
  clear(): void {
    this.chunks = [];
  }

  place(p: Placement | null): void {
    this.placement = p;
    if (!p || p.rate === 0) this.pos = null;
  }

  // The clip's frame that belongs at the context's `frame`.
  target(frame: number): number | null {
    const p = this.placement;
    return p && p.rate > 0 ? p.media + (frame - p.frame) * p.rate : null;
  }

  // The clip's frame it plays next; none while nothing is placed.
  position(): number | null {
    return this.pos;
  }

  // Fills one render from the context's `frame` on; silence while paused or
  // where no decoded sound has come.
  fill(left: Float32Array, right: Float32Array, frame: number): void {
    const n = left.length;
    const target = this.target(frame);
    const rate = this.placement?.rate ?? 0;
    if (target === null) {
      left.fill(0);
      right.fill(0);
      return;
    }
    if (this.pos === null || Math.abs(target - this.pos) > JUMP_FRAMES) {
      if (this.pos !== null) {
        this.jumps++;
        this.jumped += Math.abs(target - this.pos);
      }
      this.pos = target;
    }
    const err = target - this.pos;
    const bend = Math.abs(err) <= STEADY_FRAMES ? 0 : Math.max(-MOST_BEND, Math.min(MOST_BEND, err / 48000));
    const step = rate * (1 + bend);
    this.drop(this.pos - KEEP_BEHIND_FRAMES);
    let c = 0;
    for (let i = 0; i < n; i++) {
      const p = this.pos + i * step;
      const f = Math.floor(p);
      while (c < this.chunks.length && this.chunks[c].at + (this.chunks[c].data.length >> 1) <= f) c++;
      if (!this.sample(c, f)) {
        left[i] = 0;
        right[i] = 0;
        this.missing++;
        continue;
      }
      const al = this.sl;
      const ar = this.sr;
      const t = p - f;
      if (t > 0 && this.sample(c, f + 1)) {
        left[i] = al + (this.sl - al) * t;
        right[i] = ar + (this.sr - ar) * t;
      } else {
        left[i] = al;
        right[i] = ar;
      }
    }
    this.pos += n * step;
  }

  // The decoded frames it holds from the clip's `from` on, without a gap.
  framesFrom(from: number): number {
    let end = from;
    for (const ch of this.chunks) {
      if (ch.at > end) break;
      end = Math.max(end, ch.at + (ch.data.length >> 1));
    }
    return end - from;
  }

  private sl = 0;
  private sr = 0;

  // The left and right samples of the clip's frame `f` into sl and sr, looked
  // for from chunk `c`; false where none has come.
  private sample(c: number, f: number): boolean {
    for (let k = c; k < this.chunks.length; k++) {
      const ch = this.chunks[k];
      if (ch.at > f) return false;
      const i = (f - ch.at) * 2;
      if (i + 1 < ch.data.length) {
        this.sl = ch.data[i];
        this.sr = ch.data[i + 1];
        return true;
      }
    }
    return false;
  }

  private drop(before: number): void {
    while (this.chunks.length > 0 && this.chunks[0].at + (this.chunks[0].data.length >> 1) < before) this.chunks.shift();
  }
}
