import { afterEach, describe, expect, it, vi } from "vitest";
import type { Bridge } from "../src/shared/bridge";
import { ProgramEncoder } from "../src/broadcast/encoder";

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
    for (let k = 1; k <= 6; k++) enc.sound(block(k));
    // The first block at once (its configuration opens the file's sound track), then four at a time.
    expect(given.map((g) => [g.frames, g.channels, g.timestamp])).toEqual([[1024, 2, 0], [4096, 2, us(1024)]]);
    const batch = given[1].data;
    expect([batch[0], batch[1024], batch[3072], batch[4095]]).toEqual([2, 3, 5, 5]);  // the left side, block after block
    expect([batch[4096], batch[8191]]).toEqual([-2, -5]);  // then the right
    await enc.finish();
    expect(given.map((g) => [g.frames, g.timestamp])).toEqual([[1024, 0], [4096, us(1024)], [1024, us(5120)]]);
    expect(given[2].data[0]).toBe(6);
    expect(flushed.sort()).toEqual(["picture", "sound"]);  // what they held came out before they closed
  });

  // A loaded computer's sound encoder held two minutes of sound at the stop,
  // and a finish that gave up after 10 s dropped one of them unsaid.
  it("at the end waits while the encoders keep giving, and answers what they still held when they stopped", async () => {
    vi.useFakeTimers();
    try {
      const cases = [
        { name: "drains in 40 s", pieces: 400, per: 5, stuckAt: 0, lostMs: 0 },
        { name: "stops giving with 60 pieces held", pieces: 400, per: 5, stuckAt: 60, lostMs: Math.round((60 * 4096 * 1000) / 48000) },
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
