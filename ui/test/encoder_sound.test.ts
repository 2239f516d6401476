import { afterEach, describe, expect, it, vi } from "vitest";
import type { Bridge } from "../src/shared/bridge";
import { ProgramEncoder, SOUND_BATCH_FRAMES } from "../src/broadcast/encoder";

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
    const block = (k: number) => ({ rate: 48000, timestampUs: 0, channels: [new Float32Array(1024).fill(k), new Float32Array(1024).fill(-k)] });
    const us = (frames: number) => Math.round((frames * 1e6) / 48000);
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
