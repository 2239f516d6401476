import { afterEach, describe, expect, it, vi } from "vitest";
import type { Timers } from "../src/broadcast/frames";
import { ProgramAudio } from "../src/broadcast/programaudio";

// Enough of an audio context for the program's sound to be built on it.
class Node {
  readonly gain = { value: 1 };
  fftSize = 0;
  onaudioprocess: unknown = null;
  connect<T>(n: T): T { return n; }
  disconnect() {}
  getFloatTimeDomainData(a: Float32Array) { a.fill(0); }
}
class Context {
  state = "running";
  readonly sampleRate = 48000;
  readonly destination = new Node();
  createGain() { return new Node(); }
  createAnalyser() { return new Node(); }
  createScriptProcessor() { return new Node(); }
  resume() { return Promise.resolve(); }
  addEventListener() {}
}

// Time that passes only when the test says so.
class Clock implements Timers {
  now = 0;
  private q: { f: () => void; at: number; id: number }[] = [];
  private n = 0;
  set(f: () => void, ms: number): unknown { this.q.push({ f, at: this.now + ms, id: ++this.n }); return this.n; }
  clear(h: unknown): void { this.q = this.q.filter((x) => x.id !== h); }
  pass(ms: number): void {
    const end = this.now + ms;
    for (;;) {
      const next = this.q.filter((x) => x.at <= end).sort((a, b) => a.at - b.at)[0];
      if (!next) break;
      this.q = this.q.filter((x) => x !== next);
      this.now = next.at;
      next.f();
    }
    this.now = end;
  }
}

describe("the program's sound while its audio context does not run", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("is silence for the time it does not run, never the time it ran before", () => {
    vi.stubGlobal("AudioContext", Context);
    const clock = new Clock();
    const audio = new ProgramAudio(clock, () => clock.now);
    let frames = 0;
    audio.subscribe((b) => (frames += b.channels[0].length));
    const ctx = audio.context() as unknown as Context;
    clock.pass(10_000);
    expect(frames).toBe(0);  // running: the context's own blocks, none by the clock
    ctx.state = "suspended";
    clock.pass(1_000);
    expect(Math.abs(frames - 48000)).toBeLessThanOrEqual(2 * 1024);
  });

  it("is silence by the clock where there is no audio context at all", () => {
    vi.stubGlobal("AudioContext", undefined);
    const clock = new Clock();
    const audio = new ProgramAudio(clock, () => clock.now);
    let frames = 0;
    audio.subscribe((b) => (frames += b.channels[0].length));
    clock.pass(2_000);
    expect(Math.abs(frames - 96000)).toBeLessThanOrEqual(2 * 1024);
  });
});
