import { afterEach, describe, expect, it, vi } from "vitest";
import type { Bridge } from "../src/shared/bridge";
import { ProgramEncoder, SOUND_BATCH_FRAMES, SoundPlacer, stretch } from "../src/broadcast/encoder";
import { ProgramAudio } from "../src/broadcast/programaudio";

// WebCodecs as far as the program's sound uses it: what each encode was given.
interface Given { frames: number; channels: number; timestamp: number; data: Float32Array }
function stubCodecs() {
  const given: Given[] = [];
  const flushed: string[] = [];
  class Encoder {
    state = "unconfigured";
    encodeQueueSize = 0;
    constructor(private readonly kind: string) {}
    configure() { this.state = "configured"; }
    encode(d: { init?: Given }) { if (this.kind === "sound" && d.init) given.push(d.init); }
    flush() { flushed.push(this.kind); return Promise.resolve(); }
    close() { this.state = "closed"; }
  }
  vi.stubGlobal("AudioEncoder", class extends Encoder { constructor() { super("sound"); } });
  vi.stubGlobal("VideoEncoder", class extends Encoder { constructor() { super("picture"); } });
  vi.stubGlobal("AudioData", class {
    init: Given;
    constructor(o: { numberOfFrames: number; numberOfChannels: number; timestamp: number; data: Float32Array }) {
      this.init = { frames: o.numberOfFrames, channels: o.numberOfChannels, timestamp: o.timestamp, data: o.data };
    }
    close() {}
  });
  return { given, flushed };
}

describe("the program's sound as the encoder takes it", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("is encoded a few blocks at a time, every sample once and in order, and the rest at the end", async () => {
    const { given, flushed } = stubCodecs();
    const enc = new ProgramEncoder({} as Bridge, { canvas: {} as HTMLCanvasElement, width: 1280, height: 720, videoKbps: 3000, now: () => 0, onError: () => {}, take: () => {} });
    enc.start(true);
    const us = (frames: number) => Math.round((frames * 1e6) / 48000);
    const block = (k: number) => ({ rate: 48000, timestampUs: us((k - 1) * 1024), channels: [new Float32Array(1024).fill(k), new Float32Array(1024).fill(-k)] });
    const per = SOUND_BATCH_FRAMES / 1024;
    for (let k = 1; k <= per + 2; k++) enc.sound(block(k));
    // The first block at once (its configuration opens the file's sound track), then a batch at a time.
    expect(given.map((g) => [g.frames, g.channels, g.timestamp])).toEqual([[1024, 2, 0], [SOUND_BATCH_FRAMES, 2, us(1024)]]);
    const batch = given[1].data;
    const n = SOUND_BATCH_FRAMES;
    expect([batch[0], batch[1024], batch[n - 1024], batch[n - 1]]).toEqual([2, 3, per + 1, per + 1]);  // the left side, block after block
    expect([batch[n], batch[2 * n - 1]]).toEqual([-2, -(per + 1)]);  // then the right
    await enc.finish();
    expect(given.map((g) => [g.frames, g.timestamp])).toEqual([[1024, 0], [n, us(1024)], [1024, us(1024 + n)]]);
    expect(given[2].data[0]).toBe(per + 2);
    expect(flushed.sort()).toEqual(["picture", "sound"]);  // what they held came out before they closed
  });

  // A recording said "23435 frames repeated" of its 18025: the places a late
  // picture skipped were counted once by the pacer and again when the
  // encoder was too full to take them.
  it("counts each place the encoder could not take once", () => {
    stubCodecs();
    let t = 0;
    const enc = new ProgramEncoder({} as Bridge, { canvas: {} as HTMLCanvasElement, width: 1280, height: 720, videoKbps: 3000, now: () => t, onError: () => {}, take: () => {} });
    enc.start(false);
    (enc as unknown as { video: { encodeQueueSize: number } }).video.encodeQueueSize = 5;
    for (t = 0; t <= 1000; t += 100) enc.frame();
    expect(enc.counts()).toEqual({ repeated: 31, dropped: 0 });  // the places of 0 to 1 s, none encoded
  });

  // Each place a late picture skipped was read from the canvas again.
  it("reads the canvas once a picture, whatever its size, and gives the places a late one skipped the same picture", () => {
    stubCodecs();
    const reads: string[] = [];
    const encoded: { timestamp: number; from: string }[] = [];
    vi.stubGlobal("VideoFrame", class {
      readonly from: string;
      constructor(source: { width: number; height: number; from?: string }, readonly init: { timestamp: number }) {
        if (source.from === undefined) reads.push(`${source.width}x${source.height}`);
        this.from = source.from ?? `${source.width}x${source.height}`;
      }
      get timestamp() { return this.init.timestamp; }
      close() {}
    });
    const small = { width: 1280, height: 720 } as HTMLCanvasElement;
    const large = { width: 1920, height: 1080 } as HTMLCanvasElement;
    let taken = small;
    let t = 0;
    const enc = new ProgramEncoder({} as Bridge, { canvas: large, picture: () => taken, width: 1920, height: 1080, videoKbps: 13500, now: () => t, onError: () => {}, take: () => {} });
    enc.start(false);
    const video = (enc as unknown as { video: { encode: (f: { timestamp: number; from: string }) => void } }).video;
    video.encode = (f) => encoded.push({ timestamp: f.timestamp, from: f.from });
    const frame = (at: number) => { t = at; enc.frame(); };
    frame(0);
    frame(100);  // late: the places at 33 and 67 ms take the same picture
    taken = large;
    frame(134);
    taken = small;
    frame(167);
    expect(reads).toEqual(["1280x720", "1280x720", "1920x1080", "1280x720"]);
    expect(encoded.map((e) => [Math.round(e.timestamp / 1000), e.from])).toEqual([[0, "1280x720"], [33, "1280x720"], [67, "1280x720"], [100, "1280x720"], [133, "1920x1080"], [167, "1280x720"]]);
    expect(enc.counts()).toEqual({ repeated: 2, dropped: 0 });
  });

  // A loaded computer's sound encoder held two minutes of sound at the stop,
  // and a finish that gave up after 10 s dropped one of them unsaid.
  it("at the end waits while the encoders keep giving, and answers what they still held when they stopped", async () => {
    vi.useFakeTimers();
    try {
      const cases = [
        { name: "drains in 40 s", pieces: 400, per: 5, stuckAt: 0, lostMs: 0 },
        { name: "stops giving with 60 pieces held", pieces: 400, per: 5, stuckAt: 60, lostMs: Math.round((60 * SOUND_BATCH_FRAMES * 1000) / 48000) },
      ];
      for (const c of cases) {
        stubCodecs();
        const enc = new ProgramEncoder({} as Bridge, { canvas: {} as HTMLCanvasElement, width: 1280, height: 720, videoKbps: 3000, now: () => 0, onError: () => {}, take: () => {} });
        enc.start(true);
        const sound = (enc as unknown as { audio: { encodeQueueSize: number; flush: () => Promise<void> } }).audio;
        sound.encodeQueueSize = c.pieces;
        let drained: () => void = () => {};
        sound.flush = () => new Promise<void>((r) => (drained = r));
        // The encoder gives `per` pieces every 250 ms until it is empty or stuck.
        const giving = setInterval(() => {
          sound.encodeQueueSize = Math.max(c.stuckAt, sound.encodeQueueSize - c.per);
          if (sound.encodeQueueSize === 0) drained();
        }, 250);
        let lost: unknown = null;
        void enc.finish().then((l) => (lost = l));
        await vi.advanceTimersByTimeAsync(120_000);
        clearInterval(giving);
        expect(lost, c.name).toEqual({ soundMs: c.lostMs, pictures: 0 });
      }
    } finally {
      vi.useRealTimers();
    }
  });
});

// An audio context whose clock parts from the page's by `ppm` (positive: it
// counts faster), rendering through the page's script processor; readings of
// its clock come in render bursts, and the page gets to each block late.
class DriftingContext {
  static ppm = 0;
  state = "running";
  readonly sampleRate = 48000;
  currentTime = 0;
  readonly destination = new FakeNode();
  readonly taps: FakeNode[] = [];
  createGain() { return new FakeNode(); }
  createAnalyser() { return new FakeNode(); }
  createScriptProcessor() { const n = new FakeNode(); this.taps.push(n); return n; }
  resume() { return Promise.resolve(); }
  addEventListener() {}
  removeEventListener() {}
}
class FakeNode {
  readonly gain = { value: 1 };
  fftSize = 0;
  onaudioprocess: ((e: unknown) => void) | null = null;
  connect<T>(n: T): T { return n; }
  getFloatTimeDomainData(a: Float32Array) { a.fill(0); }
}

describe("the program's sound against the picture's clock", () => {
  afterEach(() => vi.unstubAllGlobals());

  // Over ten minutes the sound's count of samples, not its clock, said where
  // it was: 500 ppm put it 300 ms after its picture by the end.
  it("lands where the page's clock says, at the start and after ten minutes, however the context's clock runs", () => {
    for (const ppm of [500, -500, 0]) {
      vi.stubGlobal("AudioContext", DriftingContext);
      const rate = 48000;
      const pageOf = (ctxSec: number) => 1000 + (ctxSec * 1000) / (1 + ppm * 1e-6);
      const ctxAt = (pageMs: number) => ((pageMs - 1000) / 1000) * (1 + ppm * 1e-6);
      let page = 0;
      const audio = new ProgramAudio({ set: () => 1, clear: () => {} }, () => page);
      const ctx = audio.context() as unknown as DriftingContext;
      // The recording starts 1.5 s after the context.
      page = 2500;
      const t0 = page;
      // Each sample says the second of the recording it was rendered in.
      const second = (frame: number) => Math.floor((pageOf(frame / rate) - t0) / 1000);
      // Where each second's first sample landed, from what the encoder was given.
      const landed = new Map<number, number>();
      let next = -1;
      let gaps = 0;
      vi.stubGlobal("AudioEncoder", class {
        state = "unconfigured";
        encodeQueueSize = 0;
        configure() { this.state = "configured"; }
        encode(d: { o: { numberOfFrames: number; timestamp: number; data: Float32Array } }) {
          const { numberOfFrames: n, timestamp, data } = d.o;
          const at = Math.round((timestamp * rate) / 1e6);
          if (next >= 0 && Math.abs(at - next) > 1) gaps++;
          next = at + n;
          if (data[0] === data[n - 1] && landed.has(data[0])) return;
          for (let j = 0; j < n; j++) {
            const s = Math.round(data[j]);
            if (data[j] >= s - 0.01 && s >= 0 && !landed.has(s)) landed.set(s, at + j);
          }
        }
        flush() { return Promise.resolve(); }
        close() { this.state = "closed"; }
      });
      vi.stubGlobal("VideoEncoder", class { state = "configured"; encodeQueueSize = 0; configure() {} close() {} });
      vi.stubGlobal("AudioData", class { constructor(readonly o: unknown) {} close() {} });
      const enc = new ProgramEncoder({} as Bridge, { canvas: {} as HTMLCanvasElement, width: 1280, height: 720, videoKbps: 3000, now: () => page, onError: () => {}, take: () => {} });
      enc.start(true);
      audio.subscribe((b) => enc.sound(b));
      let seed = 7;
      const jitter = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
      const bus = ctx.taps[0];
      for (let f = Math.floor(ctxAt(t0) * rate) - 4096; pageOf(f / rate) < t0 + 601_000; f += 1024) {
        // The page gets the block up to 80 ms late; the clock has rendered on in bursts of 512.
        page = pageOf((f + 1024) / rate) + 80 * jitter();
        ctx.currentTime = Math.floor((ctxAt(page) * rate) / 512) * 512 / rate;
        const left = new Float32Array(1024).fill(second(f));
        if (second(f + 1023) !== left[0]) for (let j = 0; j < 1024; j++) left[j] = second(f + j);
        bus.onaudioprocess!({ playbackTime: f / rate, inputBuffer: { numberOfChannels: 2, getChannelData: () => left } });
      }
      const offMs = (s: number) => ((landed.get(s)! - s * rate) * 1000) / rate;
      expect(gaps, `${ppm} ppm`).toBe(0);
      expect(Math.abs(offMs(5)), `${ppm} ppm, at 5 s`).toBeLessThan(10);
      expect(Math.abs(offMs(600)), `${ppm} ppm, at 10 min`).toBeLessThan(10);
      vi.unstubAllGlobals();
    }
  });
});

// How a jump in the sound's clock goes into the recording.
describe("the sound placed by its clock", () => {
  const block = (n: number, v = 1) => ({ rate: 48000, timestampUs: 0, channels: [new Float32Array(n).fill(v), new Float32Array(n).fill(v)] });
  const cases = [
    { name: "a block begun before the recording keeps only what comes after its start", at: [-0.01], lengths: [544], first: 0 },
    { name: "a block wholly before the start is left out", at: [-0.05, -0.01], lengths: [544], first: 0 },
    { name: "a first block after the start begins where it belongs", at: [0.1], lengths: [1024], first: 4800 },
    { name: "a stall of a second is silence, and what follows in its place", at: [0, 1024 / 48000 + 1], lengths: [1024, 48000 + 1024], first: 0 },
    { name: "a second too much is left out", at: [1, 1024 / 48000, 2 * 1024 / 48000], lengths: [1024], first: 48000 },
  ];
  it.each(cases)("$name", (c) => {
    const p = new SoundPlacer();
    const out = c.at.map((t) => p.block(block(1024), t)).filter((b) => b !== null).map((b) => b!.channels[0].length);
    expect(out).toEqual(c.lengths);
    expect(p.firstFrame).toBe(c.first);
  });

  it("stretches a block evenly, its ends kept", () => {
    const from = Float32Array.from({ length: 1024 }, (_, i) => i);
    const out = stretch(from, 1023);
    expect([out.length, out[0], out[1022]]).toEqual([1023, 0, 1023]);
    for (let j = 1; j < out.length; j++) expect(out[j] - out[j - 1]).toBeCloseTo(1023 / 1022, 3);
  });
});
