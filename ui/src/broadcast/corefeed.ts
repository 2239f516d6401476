// What the program's sound does on the audio thread, kept apart from the
// page so the audio worklet can load it alone and tests can run it: the
// core's samples played into the mix, and the mix gathered into blocks for
// the encoder. Neither may wait on the page: a page busy for a moment must
// cost the recording nothing.

// The core's samples are played once this much has come in, and trimmed back
// when more than the most has piled up (the page fell behind). Each time it
// runs dry it waits for a little more before it plays again, up to the
// longest: on a computer busy enough that the core's answer was once late
// for longer than the wait (a second, seen), it will be again, and the room
// a moment later is better than moments of silence in the recording.
export const PRIME_FRAMES = 4800;
export const PRIME_STEP_FRAMES = 4800;
export const LONGEST_PRIME_FRAMES = 48000;
// As much as the core keeps for the page.
export const MOST_FRAMES = 96000;

// Interleaved stereo floats from the core, played into the mix. It waits for
// a little to come in before it plays, and starts waiting again when it runs
// dry.
export class CoreFeed {
  private chunks: Float32Array[] = [];
  private at = 0;
  private queued = 0;
  private playing = false;
  private prime = PRIME_FRAMES;
  // Times it ran out while playing: each is a moment of silence in the mix.
  dry = 0;

  push(samples: Float32Array): void {
    if (samples.length < 2) return;
    this.chunks.push(samples);
    this.queued += samples.length >> 1;
    while (this.queued > MOST_FRAMES && this.chunks.length > 1) this.dropChunk();
  }

  frames(): number {
    return this.queued;
  }

  // What it waits for before it plays, in frames.
  priming(): number {
    return this.prime;
  }

  // Fills `left` and `right`; silence while priming or dry.
  fill(left: Float32Array, right: Float32Array): void {
    const n = left.length;
    if (!this.playing && this.queued >= this.prime) this.playing = true;
    let i = 0;
    while (this.playing && i < n && this.chunks.length > 0) {
      const c = this.chunks[0];
      while (i < n && this.at < c.length) {
        left[i] = c[this.at];
        right[i] = c[this.at + 1];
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
      this.prime = Math.min(LONGEST_PRIME_FRAMES, this.prime + PRIME_STEP_FRAMES);
    }
    left.fill(0, i);
    right.fill(0, i);
  }

  private dropChunk(): void {
    const c = this.chunks.shift()!;
    this.queued -= (c.length - this.at) >> 1;
    this.at = 0;
  }
}

// The mix as it is rendered (a few samples at a time) gathered into blocks
// of `size` frames, each channel its own array; every sample goes into
// exactly one block, in order.
export class BlockGatherer {
  private left: Float32Array;
  private right: Float32Array;
  private at = 0;
  // Frames handed out so far: the next block's first frame.
  frame = 0;
  // The audio context's frame of the block being gathered, where the
  // renders say it: the encoder places the sound by the context's clock.
  private contextFrame: number | null = null;

  constructor(private readonly size: number, private readonly out: (channels: [Float32Array, Float32Array], firstFrame: number) => void) {
    this.left = new Float32Array(size);
    this.right = new Float32Array(size);
  }

  // `left`/`right` of one render; absent channels are silence, one channel
  // is heard on both sides. `at`: the context's frame of the render's first
  // sample; without it the blocks count from the first render.
  add(left: Float32Array | undefined, right: Float32Array | undefined, frames: number, at?: number): void {
    const r = right ?? left;
    for (let i = 0; i < frames; ) {
      if (this.at === 0) this.contextFrame = at === undefined ? null : at + i;
      const take = Math.min(frames - i, this.size - this.at);
      if (left) this.left.set(left.subarray(i, i + take), this.at);
      else this.left.fill(0, this.at, this.at + take);
      if (r) this.right.set(r.subarray(i, i + take), this.at);
      else this.right.fill(0, this.at, this.at + take);
      this.at += take;
      i += take;
      if (this.at === this.size) {
        const first = this.contextFrame ?? this.frame;
        this.frame += this.size;
        const block: [Float32Array, Float32Array] = [this.left, this.right];
        this.left = new Float32Array(this.size);
        this.right = new Float32Array(this.size);
        this.at = 0;
        this.out(block, first);
      }
    }
  }
}
