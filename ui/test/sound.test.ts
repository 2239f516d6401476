import { describe, expect, it } from "vitest";
import type { Desk } from "../src/broadcast/desk";
import type { Timers } from "../src/broadcast/frames";
import { BlockGatherer, CoreFeed, LATENESS_SLACK_FRAMES, LateLine, Lateness, LONGEST_PRIME_FRAMES, MOST_FRAMES, PRIME_FRAMES, PRIME_STEP_FRAMES, RATE } from "../src/broadcast/corefeed";
import { SoundPlacer } from "../src/broadcast/encoder";
import { CoreClock, levelText, pageRefusal, SoundSection, soundDevices, takeAnswer } from "../src/broadcast/sound";
import { MockBridge, settle } from "./mock_bridge";

describe("the core's samples played into the mix", () => {
  const frames = (n: number, v: number) => new Float32Array(n * 2).fill(v);
  const pull = (feed: CoreFeed, n = 1024) => {
    const l = new Float32Array(n).fill(9);
    const r = new Float32Array(n).fill(9);
    feed.fill(l, r);
    return { l, r };
  };
  // The page as the audio thread meets it: the core's sound, of level
  // `v(t)` at its frame `t`, arriving `every` frames rendered. Returns what
  // was played.
  const page = (feed: CoreFeed) => {
    let t = 0;
    return (seconds: number, every: number, v: (t: number) => number) => {
      const out: number[] = [];
      let due = every;
      for (let rendered = 0; rendered < seconds * RATE; rendered += 128) {
        if (rendered >= due) {
          const c = new Float32Array(every * 2);
          for (let i = 0; i < every; i++) c[2 * i] = c[2 * i + 1] = v(t + i);
          t += every;
          due += every;
          feed.push(c);
        }
        out.push(...pull(feed, 128).l);
      }
      return out;
    };
  };
  // Played samples in runs of loud and quiet: [loud?, frames][].
  const runs = (played: number[]) => {
    const r: [boolean, number][] = [];
    for (const x of played) {
      const loud = Math.abs(x) >= 0.001;
      if (r.length && r[r.length - 1][0] === loud) r[r.length - 1][1]++;
      else r.push([loud, 1]);
    }
    return r;
  };

  it("waits for a little to come in, plays it in order, and plays again soon once dry, deeper from then on", () => {
    const feed = new CoreFeed();
    feed.push(frames(1000, 0.5));
    expect(pull(feed).l.every((x) => x === 0)).toBe(true);  // still priming
    feed.push(frames(3800, 0.25));
    const first = pull(feed);
    expect(first.l.slice(0, 1000).every((x) => x === 0.5)).toBe(true);
    expect(first.r[1000]).toBe(0.25);
    expect(feed.frames()).toBe(4800 - 1024);
    for (let i = 0; i < 3; i++) pull(feed);
    const dry = pull(feed);
    expect(dry.l[dry.l.length - 1]).toBe(0);  // ran out part way: the rest is silence
    expect(feed.dry).toBe(1);  // one moment of silence once it had played
    expect(feed.priming()).toBeGreaterThanOrEqual(PRIME_FRAMES + PRIME_STEP_FRAMES);  // the page was late for more than the cushion
    feed.push(frames(100, 0.75));
    expect(pull(feed).l[0]).toBe(0);  // not a click of 100 frames
    feed.push(frames(PRIME_FRAMES - 100, 0.75));
    expect(pull(feed).l[0]).toBe(0.75);  // the hole no longer than it must be
  });

  it("waits no longer than the longest however often it runs dry or however late the page is", () => {
    const feed = new CoreFeed();
    for (let i = 0; i < 20; i++) {
      feed.push(frames(feed.priming(), 0.5));
      while (feed.frames() > 0) pull(feed);
      pull(feed);
      for (let j = 0; j < 200; j++) pull(feed);  // the page away for seconds
    }
    expect(feed.dry).toBe(20);
    expect(feed.priming()).toBe(LONGEST_PRIME_FRAMES);
    expect(LONGEST_PRIME_FRAMES).toBeLessThan(MOST_FRAMES);  // what it waits for is never trimmed away
  });

  it("keeps at most the deepest cushion and what the core keeps when the page falls behind", () => {
    const feed = new CoreFeed();
    for (let i = 0; i < 400; i++) feed.push(frames(960, i));
    expect(feed.frames()).toBeLessThanOrEqual(MOST_FRAMES);
    expect(MOST_FRAMES).toBeGreaterThanOrEqual(LONGEST_PRIME_FRAMES + 5 * RATE);
    expect(pull(feed).l[0]).toBeGreaterThan(400 - MOST_FRAMES / 960 - 1);  // the newest stayed
  });

  // A page that is late by a third of a second now and then, as a starved
  // computer's is: the cushion deepens in the quiet before the sound, and a
  // tone, a pause and a second tone come out whole and as far apart as they
  // went in, even though the page is later still while they play.
  it("deepens in the quiet for a page that is often late, and keeps the sound whole", () => {
    const feed = new CoreFeed();
    const takes = page(feed);
    takes(2, 960, () => 0);
    expect(feed.priming()).toBe(PRIME_FRAMES);  // takes every 20 ms: no deeper than a calm computer needs
    takes(4, 16384, () => 0);
    expect(feed.priming()).toBeGreaterThan(16384 * 3);
    const tone = (t: number) => ((t >= 8 * RATE && t < 11 * RATE) || (t >= 12 * RATE && t < 13 * RATE) ? 0.25 : 0);
    const played = [...takes(5, 16384, tone), ...takes(1.5, 57344, tone), ...takes(5, 16384, tone)];
    expect(feed.dry).toBe(0);
    const r = runs(played);
    const loud = r.flatMap(([l, n], i) => (l ? [[n, r[i + 1]?.[1]]] : []));
    expect(loud).toEqual([[3 * RATE, RATE], [RATE, expect.any(Number)]]);
  });

  it("comes back to a calm computer's cushion in the quiet, skipping only quiet", () => {
    const feed = new CoreFeed();
    const takes = page(feed);
    takes(4, 16384, () => 0);
    expect(feed.priming()).toBeGreaterThan(PRIME_FRAMES);
    // A short burst every two seconds, as a speaker's words with pauses.
    const burst = (t: number) => (Math.floor(t / 4800) % 20 === 0 ? 0.5 : 0);
    const played = takes(90, 960, burst);
    expect(feed.priming()).toBe(PRIME_FRAMES);  // a minute on, the late page is forgotten
    expect(feed.frames()).toBeLessThan(PRIME_FRAMES + 4800 + 960);
    const loud = runs(played).filter(([l]) => l);
    expect(loud.length).toBeGreaterThan(40);
    expect(loud.every(([, n]) => n === 4800)).toBe(true);  // no burst was cut
    expect(feed.dry).toBe(0);
  });
});

describe("the program's sound stamped with when it happened", () => {
  it("tells how late the core's sound plays by when it was recorded, moving it only past the slack", () => {
    const lateness = new Lateness();
    const feed = new CoreFeed(lateness);
    const l = new Float32Array(128);
    const r = new Float32Array(128);
    // Recorded from the context's frame 1000, taken and played from 10000 on.
    feed.push(new Float32Array(PRIME_FRAMES * 2), 1000);
    expect(feed.lateFrames()).toBeNull();
    feed.fill(l, r, 10000);
    expect(feed.lateFrames()).toBe(9000);
    expect(lateness.frames()).toBe(9000);
    expect(lateness.recordedMs(10000)).toBeNull();  // no time on the page's clock came with it
    // The next take's stamp a little off (the clocks' readings): nothing moves.
    feed.push(new Float32Array(960 * 2), 1000 + PRIME_FRAMES + LATENESS_SLACK_FRAMES / 2);
    for (let f = 10128; f < 10000 + PRIME_FRAMES + 128; f += 128) feed.fill(l, r, f);
    expect(lateness.frames()).toBe(9000);
    // A take stamped a tenth of a second later (the page was late and the
    // feed ran dry in between): it is told at once.
    feed.push(new Float32Array(PRIME_FRAMES * 2), 1000 + PRIME_FRAMES + 960 - 4800);
    for (let f = 10000 + PRIME_FRAMES + 1024; f < 10000 + 3 * PRIME_FRAMES; f += 128) feed.fill(l, r, f);
    expect(Math.abs(lateness.frames() - feed.lateFrames()!)).toBe(0);
    expect(lateness.frames()).toBeGreaterThan(9000 + 4800);
    feed.stop();
    expect(lateness.frames()).toBe(0);
    // Two feeds: the mix is as late as the later one.
    const a = new CoreFeed(lateness);
    const b = new CoreFeed(lateness);
    a.push(new Float32Array(PRIME_FRAMES * 2), 0);
    b.push(new Float32Array(PRIME_FRAMES * 2), -20000);
    a.fill(l, r, 10000);
    b.fill(l, r, 10000);
    expect(lateness.frames()).toBe(30000);
    // With the page's time, the mix is stamped exactly by the later feed,
    // between its renders too.
    a.stop();
    b.stop();
    const c = new CoreFeed(lateness);
    c.push(new Float32Array(PRIME_FRAMES * 2), 1000, 5000);
    c.fill(l, r, 10000);
    c.fill(l, r, 10128);
    expect(lateness.recordedMs(10128)).toBeCloseTo(5000 + (128 * 1000) / RATE, 6);
    expect(lateness.recordedMs(10200)).toBeCloseTo(5000 + (200 * 1000) / RATE, 6);
  });

  it("holds the page's own sound back as far as the lateness, and says how long it was quiet", () => {
    const lateness = new Lateness();
    const line = new LateLine(lateness);
    const who = {};
    const through = (v: number[], late: number) => {
      lateness.set(who, late);
      const outL = new Float32Array(v.length);
      const outR = new Float32Array(v.length);
      line.process(Float32Array.from(v), undefined, outL, outR, v.length);
      return [Array.from(outL), Array.from(outR)];
    };
    expect(through([1, 2, 3, 4], 0)).toEqual([[1, 2, 3, 4], [1, 2, 3, 4]]);
    expect(through([5, 6, 7, 8], 2)).toEqual([[3, 4, 5, 6], [3, 4, 5, 6]]);
    expect(lateness.lineQuiet).toBe(0);
    expect(through([0, 0, 0], 2)).toEqual([[7, 8, 0], [7, 8, 0]]);
    expect(lateness.lineQuiet).toBe(3);
  });

  it("ends a block where the lateness moves, each block with its own", () => {
    const got: { n: number; first: number; late: number }[] = [];
    const g = new BlockGatherer(256, ([l], first, late) => got.push({ n: l.length, first, late }));
    const stamps: (number | null)[] = [];
    const h = new BlockGatherer(256, (_c, _f, _l, recordedMs) => stamps.push(recordedMs));
    h.add(new Float32Array(128), undefined, 128, 0, 4800, 1000);
    h.add(new Float32Array(128), undefined, 128, 128, 4800, 1002.6);
    h.add(new Float32Array(200), undefined, 200, 256, 4800, 1005.3);
    h.add(new Float32Array(100), undefined, 100, 456, 4800, null);
    h.add(new Float32Array(256 + 256), undefined, 512, 556, 4800, 2000);
    // A block begun part way through a render is stamped as far in.
    expect(stamps).toEqual([1000, 1005.3, null, expect.closeTo(2000 + (212 * 1000) / RATE, 6)]);
    g.add(new Float32Array(128), undefined, 128, 0, 0);
    g.add(new Float32Array(128), undefined, 128, 128, 0);
    g.add(new Float32Array(128), undefined, 128, 256, 4800);
    g.add(new Float32Array(128), undefined, 128, 384, 9600);
    g.add(new Float32Array(128), undefined, 128, 512, 9600);
    g.add(new Float32Array(128), undefined, 128, 640, 9600);
    expect(got).toEqual([{ n: 256, first: 0, late: 0 }, { n: 128, first: 256, late: 4800 }, { n: 256, first: 384, late: 9600 }]);
  });

  // The room as a starved page plays it: the room's microphone (recorded
  // by the core, left) and a clip (the page's own sound, right) click at
  // the same moments, every two seconds. The page takes the core's sound
  // every 20 ms for a while, then is held half a second in every two, and
  // calm again. The recording starts once the cushion is deep. In what is
  // placed for the recording, each click of both is where it happened.
  it("places the room's microphone and a clip together where they happened however late the page is", () => {
    const lateness = new Lateness();
    const feed = new CoreFeed(lateness);
    const line = new LateLine(lateness);
    const placer = new SoundPlacer();
    const startSec = 8;
    const placed: number[][] = [[], []];
    let begun = -1;
    // The page's clock and the context's run together here (ms = frames / 48).
    const gather = new BlockGatherer(1024, ([l, r], first, late, recordedMs) => {
      const at = late > 0 && recordedMs !== null ? recordedMs / 1000 : (first - late) / RATE;
      const b = placer.block({ rate: RATE, channels: [l, r], timestampUs: 0, lateUs: (late * 1e6) / RATE }, at - startSec);
      if (!b) return;
      if (begun < 0) begun = placer.firstFrame;
      placed[0].push(...b.channels[0]);
      placed[1].push(...b.channels[1]);
    });
    const click = (t: number) => (t % (2 * RATE) < 480 ? 0.5 : 0);
    const held = (rendered: number) => rendered > 3 * RATE && rendered < 30 * RATE && rendered % (2 * RATE) > RATE && rendered % (2 * RATE) < 1.5 * RATE;
    let recorded = 0;
    for (let rendered = 0; rendered < 50 * RATE; rendered += 128) {
      // What the core recorded since, once the page gets to it; its stamp
      // a few ms off, as the clocks' readings are.
      if (!held(rendered) && rendered - recorded >= 960) {
        const n = rendered - recorded;
        const c = new Float32Array(n * 2);
        for (let i = 0; i < n; i++) c[2 * i] = click(recorded + i);
        const off = ((recorded / 960) % 5) * 30 - 60;
        feed.push(c, recorded + off, (recorded + off / 4) / 48);
        recorded += n;
      }
      const fl = new Float32Array(128);
      const fr = new Float32Array(128);
      feed.fill(fl, fr, rendered);
      const clip = Float32Array.from({ length: 128 }, (_, i) => click(rendered + i));
      const ll = new Float32Array(128);
      const lr = new Float32Array(128);
      line.process(new Float32Array(128), clip, ll, lr, 128);
      gather.add(fl.map((x, i) => x + ll[i]), fr.map((x, i) => x + lr[i]), 128, rendered, lateness.frames(), lateness.recordedMs(rendered));
    }
    expect(feed.priming()).toBeGreaterThan(RATE);  // the page was late: the cushion deepened
    expect(begun).toBe(0);
    const onsets = (ch: number[]) => ch.flatMap((x, i) => (x > 0.25 && !(ch[i - 1] > 0.25) ? [i] : []));
    // Where each should be: every two seconds from the start, while the sound lasted.
    const room = onsets(placed[0]);
    const clip = onsets(placed[1]);
    expect(room.length).toBeGreaterThanOrEqual(18);
    expect(clip.length).toBeGreaterThanOrEqual(18);
    for (const at of [...room, ...clip]) {
      const off = ((at + 2 * RATE / 2) % (2 * RATE)) - 2 * RATE / 2;
      expect(Math.abs(off), `a click ${at / RATE} s in`).toBeLessThanOrEqual(LATENESS_SLACK_FRAMES + 480);
    }
    // The clip's clicks are the same as the room's, as they were in the room.
    expect(clip.slice(0, room.length).map((c, i) => Math.abs(c - room[i]) <= LATENESS_SLACK_FRAMES + 480)).not.toContain(false);
  });
});

describe("the core's clock beside the page's", () => {
  it("trusts the quickest round trip, and a slower one less as the best grows old", () => {
    // `want`: the page's time of the core's 1e9 µs.
    const cases = [
      { name: "one take", notes: [[100, 110, 1_000_105_000]], want: 0 },
      { name: "a quicker take wins", notes: [[100, 300, 1_000_205_000], [400, 402, 1_000_400_000]], want: 1 },
      { name: "a slower take does not displace it", notes: [[400, 402, 1_000_400_000], [500, 900, 1_000_600_000]], want: 1 },
      { name: "a minute on, a slightly slower take is better than the old best", notes: [[400, 402, 1_000_400_000], [60_400, 60_404, 1_060_402_000]], want: 0 },
    ];
    for (const c of cases) {
      const k = new CoreClock();
      expect(Number.isNaN(k.pageMs(1e9))).toBe(true);
      for (const [s, b, core] of c.notes) k.note(s, b, core);
      expect(k.pageMs(1e9), c.name).toBeCloseTo(c.want, 6);
    }
  });

  it("reads a take's answer, and nothing from a short or ragged one", () => {
    const bytes = new ArrayBuffer(16 + 16);
    const v = new DataView(bytes);
    v.setFloat64(0, 7e9, true);
    v.setFloat64(8, 6.9e9, true);
    new Float32Array(bytes, 16).set([0.5, -0.5, 0.25, -0.25]);
    expect(takeAnswer(bytes)).toEqual({ coreUs: 7e9, firstUs: 6.9e9, samples: Float32Array.of(0.5, -0.5, 0.25, -0.25) });
    expect(takeAnswer(new ArrayBuffer(16))).toBeNull();
    expect(takeAnswer(new ArrayBuffer(16 + 12))).toBeNull();
    expect(takeAnswer(null)).toBeNull();
  });
});

describe("the mix gathered into the encoder's blocks", () => {
  it("puts every rendered sample into exactly one block, in order, whatever the render's size", () => {
    const blocks: { l: number[]; r: number[]; first: number }[] = [];
    const g = new BlockGatherer(1024, ([l, r], first) => blocks.push({ l: Array.from(l), r: Array.from(r), first }));
    let n = 0;
    for (const size of [128, 128, 300, 1500, 7, 128, 2048]) {
      const l = Float32Array.from({ length: size }, (_, i) => n + i);
      g.add(l, Float32Array.from(l, (x) => x + 0.5), size);
      n += size;
    }
    expect(blocks.map((b) => b.first)).toEqual([0, 1024, 2048, 3072]);
    expect(blocks.flatMap((b) => b.l)).toEqual(Array.from({ length: 4096 }, (_, i) => i));
    expect(blocks.flatMap((b) => b.r)).toEqual(Array.from({ length: 4096 }, (_, i) => i + 0.5));
    expect(g.frame).toBe(4096);  // the 263 frames after are the next block's
  });

  // The encoder places the sound by the audio context's clock: a block says
  // the context's frame of its first sample, not how many came before it
  // (the tap starts after the context, and may miss renders).
  it("says each block's first frame on the context's clock where the renders tell it", () => {
    const firsts: number[] = [];
    const g = new BlockGatherer(256, (_c, first) => firsts.push(first));
    const renders: [number, number][] = [[5000, 128], [5128, 100], [5228, 156], [9000, 128], [9128, 128]];
    for (const [at, size] of renders) g.add(new Float32Array(size), undefined, size, at);
    // The second began 28 frames into the render at 5228; the third, at 9128, is not full yet.
    expect(firsts).toEqual([5000, 5256]);
    g.add(new Float32Array(128), undefined, 128, 9256);
    expect(firsts).toEqual([5000, 5256, 9128]);
  });

  it("hears one channel on both sides and nothing connected as silence", () => {
    const blocks: Float32Array[][] = [];
    const g = new BlockGatherer(4, (c) => blocks.push(c));
    g.add(Float32Array.of(1, 2, 3, 4), undefined, 4);
    g.add(undefined, undefined, 4);
    expect(blocks.map((b) => b.map((c) => Array.from(c)))).toEqual([[[1, 2, 3, 4], [1, 2, 3, 4]], [[0, 0, 0, 0], [0, 0, 0, 0]]]);
  });
});

describe("the sound devices and their words", () => {
  it("lists the default first and leaves out what is not a device", () => {
    const list = [
      { index: 0, name: "USB Microphone", isDefault: false, id: "usb", monitor: false },
      { index: 1, name: "Desk", isDefault: true, id: "desk", monitor: false },
      { index: 2, name: "", isDefault: false, id: "x", monitor: false },
      null,
      { index: 3, name: "Monitor of Speakers", isDefault: false, id: "spk.monitor", monitor: true },
    ];
    expect(soundDevices(list).map((d) => d.id)).toEqual(["desk", "usb", "spk.monitor"]);
    expect(soundDevices("nonsense")).toEqual([]);
  });

  it("says levels and refusals in words", () => {
    expect([levelText(-12.4), levelText(-Infinity), levelText(Number.NaN)]).toEqual(["-12 dB", "silent", "silent"]);
    expect(pageRefusal({ name: "NotAllowedError" })).toBe("Vantora was not allowed to use the microphone.");
    expect(pageRefusal({ name: "NotFoundError" })).toBeNull();
  });
});

// Enough of an audio graph to see what the section builds and sets.
class Node {
  readonly gain = { value: 1 };
  readonly delayTime = { value: 0 };
  fftSize = 0;
  onaudioprocess: unknown = null;
  to: Node[] = [];
  connect(n: Node) { this.to.push(n); return n; }
  disconnect() { this.to = []; }
  getFloatTimeDomainData(a: Float32Array) { a.fill(0.5); }
}
class FakeAudio {
  readonly bus = new Node();
  readonly made: Node[] = [];
  monitor: boolean | null = null;
  private readonly ctx = {
    resume: () => Promise.resolve(),
    createGain: () => this.node(),
    createAnalyser: () => this.node(),
    createDelay: () => this.node(),
    createScriptProcessor: () => this.node(),
    createMediaStreamSource: () => this.node(),
  };
  private node() { const n = new Node(); this.made.push(n); return n; }
  context() { return this.ctx as unknown as AudioContext; }
  input() { return this.bus as unknown as AudioNode; }
  pageInput() { return this.bus as unknown as AudioNode; }
  contextFrameAt(pageMs: number) { return pageMs * 48; }
  setMonitor(on: boolean) { this.monitor = on; return true; }
  levelDb() { return -6; }
  worklets() { return Promise.resolve(false); }
}
class Clock implements Timers {
  private q: { f: () => void; id: number }[] = [];
  private n = 0;
  set(f: () => void): unknown { this.q.push({ f, id: ++this.n }); return this.n; }
  clear(h: unknown): void { this.q = this.q.filter((x) => x.id !== h); }
  async runAll(): Promise<void> { const now = this.q; this.q = []; for (const x of now) x.f(); await settle(); }
}

function section(bridge: MockBridge) {
  const audio = new FakeAudio();
  const timers = new Clock();
  const desk = { bridge, audio, timers, now: () => 1000 } as unknown as Desk;
  const s = new SoundSection(desk);
  document.body.replaceChildren(s.root);
  const q = (sel: string) => s.root.querySelector<HTMLElement>(sel)!;
  const state = () => Array.from(s.root.querySelectorAll("[data-testid=sound-state]"), (e) => e.textContent);
  return { s, audio, timers, q, state, note: () => q("[data-testid=sound-note]").textContent };
}

describe("sound sources on the Broadcast page", () => {
  const desk = { index: 2, name: "Monitor of Desk", isDefault: false, id: "desk.monitor", monitor: true };
  const mic = { index: 0, name: "USB Microphone", isDefault: true, id: "usb", monitor: false };

  it("adds a loopback the web view cannot record through the core, with its gain, mute and delay in the mix", async () => {
    const answer = new ArrayBuffer(16 + 8 * 4);
    new DataView(answer).setFloat64(0, 5e9, true);
    new DataView(answer).setFloat64(8, 5e9 - 20_000, true);
    new Float32Array(answer, 16).fill(0.25);
    const bridge = new MockBridge().answer("audio_devices_list", [mic, desk]).answer("sound_source_start", { name: "Monitor of Desk", rate: 48000, channels: 2 }).answer("sound_source_take", answer);
    const { s, audio, timers, q, state, note } = section(bridge);
    await s.pick();
    const choices = Array.from(s.root.querySelectorAll("[data-testid=sound-picker] button"), (b) => b.textContent);
    expect(choices).toEqual(["USB Microphone (default)", "Monitor of Desk", "Cancel"]);
    expect(document.activeElement?.textContent).toBe("USB Microphone (default)");
    (s.root.querySelectorAll<HTMLButtonElement>("[data-testid=sound-picker] button")[1]).click();
    await settle();
    expect(bridge.callsOf("sound_source_start")[0].args).toEqual({ sourceId: "sound-1", deviceId: "desk.monitor" });
    expect(state()).toEqual(["Live"]);
    expect(note()).toBe("Monitor of Desk is in the program's sound (recorded by Vantora itself).");
    await timers.runAll();
    expect(bridge.callsOf("sound_source_take").length).toBeGreaterThanOrEqual(1);
    // source → gain → mute → delay → the program's bus
    const chainEnd = audio.made.find((n) => n.to.includes(audio.bus))!;
    expect(chainEnd).toBeDefined();

    const gain = q("[data-testid=sound-gain]") as HTMLInputElement;
    gain.value = "-6";
    gain.dispatchEvent(new Event("change"));
    expect(audio.made.some((n) => Math.abs(n.gain.value - 0.501) < 0.001)).toBe(true);
    gain.value = "90";
    gain.dispatchEvent(new Event("change"));
    expect(gain.value).toBe("20");
    const delay = q("[data-testid=sound-delay]") as HTMLInputElement;
    delay.value = "120";
    delay.dispatchEvent(new Event("change"));
    expect(chainEnd.delayTime.value).toBeCloseTo(0.12);

    const mute = q("[data-testid=sound-mute]");
    mute.focus();
    mute.click();
    expect(state()).toEqual(["Muted"]);
    expect(document.activeElement).toBe(mute);
    expect(mute.textContent).toBe("Unmute");
    expect(audio.made.some((n) => n.gain.value === 0)).toBe(true);

    q("[data-testid=sound-remove]").click();
    await settle();
    expect(bridge.callsOf("sound_source_stop")[0].args).toEqual({ sourceId: "sound-1" });
    expect(chainEnd.to).toEqual([]);
  });

  it("says in words when a source cannot start, is taken away, or there is none", async () => {
    const bridge = new MockBridge().answer("audio_devices_list", []);
    const { s, state, note } = section(bridge);
    await s.pick();
    expect(note()).toBe("No microphone or line input was found on this computer. Plug one in, then press Add again.");

    bridge.answer("audio_devices_list", [desk]).fail("sound_source_start", "That sound source is not connected to this computer any more. Plug it in, then press Try again.");
    await s.pick();
    s.root.querySelector<HTMLButtonElement>("[data-testid=sound-picker] button")!.click();
    await settle();
    expect(state()).toEqual(["That sound source is not connected to this computer any more. Plug it in, then press Try again."]);
    expect(s.root.querySelector("[data-testid=sound-retry]")).not.toBeNull();

    bridge.answer("sound_source_start", { name: "Monitor of Desk", rate: 48000, channels: 2 });
    s.root.querySelector<HTMLButtonElement>("[data-testid=sound-retry]")!.click();
    await settle();
    expect(state()).toEqual(["Live"]);
    const gone = "\u201cMonitor of Desk\u201d was taken away while live: it was unplugged, switched off or the sound system stopped. Plug it back in, then press Try again.";
    bridge.emit("sound_source_ended", { sourceId: "sound-1", reason: gone });
    expect(state()).toEqual([gone]);
  });

  it("brings a camera's own microphone, and says so in words when it has none", async () => {
    const cam = { index: 1, name: "HD Webcam Analog Stereo", isDefault: false, id: "alsa_input.usb-webcam", monitor: false };
    const bridge = new MockBridge().answer("camera_sound_device", { id: cam.id, name: cam.name }).answer("audio_devices_list", [mic, cam]).answer("sound_source_start", { name: cam.name, rate: 48000, channels: 2 });
    const { s, state, q } = section(bridge);
    await s.addCamera("HD Webcam", "usb-Webcam-video-index0", "cam-1");
    expect(bridge.callsOf("camera_sound_device")[0].args).toEqual({ deviceId: "usb-Webcam-video-index0" });
    expect(bridge.callsOf("sound_source_start")[0].args).toEqual({ sourceId: "sound-1", deviceId: cam.id });
    expect(state()).toEqual(["Live"]);
    expect(q("[data-testid=sound-row] .bc-kind").textContent).toBe("Camera sound");
    await s.addCamera("HD Webcam", "usb-Webcam-video-index0", "cam-1");
    expect(state()).toEqual(["Live"]);  // once
    s.removeFeed("cam-1");  // the camera went: its microphone goes with it
    expect(state()).toEqual([]);

    bridge.answer("camera_sound_device", null);
    await s.addCamera("Capture Card", "pci-card", "cam-2");
    expect(q("[data-testid=sound-note]").textContent).toBe("Capture Card has no microphone of its own that this computer can use. Add the room's microphone with \u201cAdd a microphone or line input\u201d instead.");
    expect(state()).toEqual([]);
  });

  it("takes a web page's own sound through the core, and lets it go with the page", async () => {
    const bridge = new MockBridge().answer("sound_source_start", { name: "Vantora web page sound", rate: 48000, channels: 2 });
    const { s, state, q } = section(bridge);
    await s.addWebPage("stream.example.org", "web-3", "web-web-3");
    expect(bridge.callsOf("sound_source_start")[0].args).toEqual({ sourceId: "sound-1", webPage: "web-3" });
    expect(state()).toEqual(["Live"]);
    expect(q("[data-testid=sound-row] .bc-kind").textContent).toBe("Page sound");
    await s.addWebPage("stream.example.org", "web-3", "web-web-3");
    expect(state()).toEqual(["Live"]);  // once
    s.removeFeed("web-web-3");
    expect(state()).toEqual([]);
    expect(bridge.callsOf("sound_source_stop")[0].args).toEqual({ sourceId: "sound-1" });
  });

  it("lets the operator hear the program and shows its level", async () => {
    const { audio, q, timers } = section(new MockBridge());
    q("[data-testid=monitor-toggle]").click();
    expect(audio.monitor).toBe(true);
    expect(q("[data-testid=monitor-toggle]").textContent).toBe("Stop listening");
    await timers.runAll();
    expect(q("[data-testid=program-level]").textContent).toBe("-6 dB");
  });
});
