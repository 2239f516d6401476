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
    for (let k = 1; k <= 5; k++) enc.sound(block(k));
    expect(given.map((g) => [g.frames, g.channels, g.timestamp])).toEqual([[4096, 2, 0]]);
    const first = given[0].data;
    expect([first[0], first[1024], first[3072], first[4095]]).toEqual([1, 2, 4, 4]);  // the left side, block after block
    expect([first[4096], first[8191]]).toEqual([-1, -4]);  // then the right
    await enc.finish();
    expect(given.map((g) => [g.frames, g.timestamp])).toEqual([[4096, 0], [1024, Math.round((4096 * 1e6) / 48000)]]);
    expect(given[1].data[0]).toBe(5);
    expect(flushed.sort()).toEqual(["picture", "sound"]);  // what they held came out before they closed
  });
});
