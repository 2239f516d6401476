import { afterEach, describe, expect, it, vi } from "vitest";
import { ProgramAudio } from "../src/broadcast/programaudio";
import { Clock } from "./manual_clock";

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
  readonly fromMedia: unknown[] = [];
  createMediaElementSource(m: unknown) { this.fromMedia.push(m); return new Node(); }
  resume() { return Promise.resolve(); }
  addEventListener(_type: string, _f: EventListener) {}
  removeEventListener(_type: string, _f: EventListener) {}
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

describe("a media source's sound", () => {
  afterEach(() => vi.unstubAllGlobals());

  // A mix whose state the test sets, telling its listeners as a real one does.
  class Waking extends Context {
    private readonly events = new EventTarget();
    addEventListener(type: string, f: EventListener) { this.events.addEventListener(type, f); }
    removeEventListener(type: string, f: EventListener) { this.events.removeEventListener(type, f); }
    become(state: string) { this.state = state; this.events.dispatchEvent(new Event("statechange")); }
  }
  const clipThatKnows = (known: boolean) => {
    const clip = document.createElement("video");
    clip.muted = true;
    let ready = known ? 4 : 0;
    Object.defineProperty(clip, "readyState", { get: () => ready });
    return { clip, load: () => ((ready = 4), clip.dispatchEvent(new Event("loadedmetadata"))) };
  };

  it("joins the mix once, when the clip knows what it plays and the mix runs, however often and early it is put on air", () => {
    const cases: [string, boolean, string, (c: { load: () => void }, ctx: Waking) => void][] = [
      ["on air while playing", true, "running", () => {}],
      ["on air before its address came", false, "running", (c) => c.load()],
      ["on air before the operator touched the page", true, "suspended", (_, ctx) => ctx.become("running")],
      ["both", false, "suspended", (c, ctx) => (c.load(), ctx.become("running"))],
    ];
    for (const [name, known, state, then] of cases) {
      vi.stubGlobal("AudioContext", class extends Waking { state = state; });
      const audio = new ProgramAudio(new Clock());
      const c = clipThatKnows(known);
      let told = 0;
      audio.onMedia = () => told++;
      audio.attach(c.clip);
      audio.attach(c.clip);
      const ctx = audio.context() as unknown as Waking;
      if (known && state === "running") expect(ctx.fromMedia, name).toEqual([c.clip]);
      else expect(ctx.fromMedia, name).toEqual([]);
      then(c, ctx);
      audio.attach(c.clip);
      expect(ctx.fromMedia, name).toEqual([c.clip]);
      // Heard through the mix now, not on its own; the meters are told.
      expect(c.clip.muted, name).toBe(false);
      expect([told, audio.mediaSeen], name).toEqual([1, true]);
    }
  });
});

describe("the audio context's clock read on the page's", () => {
  // Readings of a context that counts 500 ppm fast, in render bursts of up
  // to 100 ms, now and then one far off (the page's thread was late between
  // its two reads), and after five minutes a stall that loses 2 s for good.
  it("follows the context's rate through jittery readings, and a lasting jump once it is sure", async () => {
    const { SoundClock } = await import("../src/broadcast/programaudio");
    const clock = new SoundClock();
    let seed = 3;
    const rand = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
    const truth = (page: number) => (page < 300_000 ? page : page - 2000) * 1.0005 / 1000;  // context seconds at a page moment
    const pageOf = (ctxSec: number, after: boolean) => (ctxSec * 1000) / 1.0005 + (after ? 2000 : 0);
    const worst = { before: 0, after: 0 };
    for (let page = 0; page < 400_000; page += 50) {
      const lag = rand() * 100;
      const wild = rand() < 0.02 ? 400 : 0;
      clock.note(truth(page - lag) - wild / 1000, page);
      // The bursts put the line half a burst late: a steady 50 ms, not a drift.
      const off = (after: boolean) => Math.abs(clock.pageMs(truth(page)) - pageOf(truth(page), after) - 50);
      if (page > 60_000 && page < 300_000) worst.before = Math.max(worst.before, off(false));
      if (page > 330_000) worst.after = Math.max(worst.after, off(true));
    }
    expect(worst.before).toBeLessThan(15);
    expect(worst.after).toBeLessThan(15);
    expect(clock.ppm()).toBeGreaterThan(450);
    expect(clock.ppm()).toBeLessThan(550);
  });
});
