import { afterEach, describe, expect, it, vi } from "vitest";
import { JUMP_FRAMES, PlacedSound } from "../src/broadcast/mediafeed";
import { MediaClock, MediaSound, type MediaSoundDeps, type MediaSoundMessage } from "../src/broadcast/mediasound";
import { ProgramAudio } from "../src/broadcast/programaudio";
import { Clock } from "./manual_clock";

const RATE = 48000;

// A clip's sound as the core decodes it: a 1 ms click at every whole two
// seconds of the clip, silence between.
function clipSound(fromFrame: number, frames: number): Float32Array {
  const out = new Float32Array(frames * 2);
  for (let i = 0; i < frames; i++) {
    const f = fromFrame + i;
    const v = f % (2 * RATE) < 48 ? 0.9 : 0;
    out[2 * i] = v;
    out[2 * i + 1] = v;
  }
  return out;
}

// The core's media sound commands over a clip of `secs` seconds.
function fakeCore(secs: number, o: { failOpen?: unknown; noSound?: boolean } = {}) {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  let next = 0;
  const invoke = async (cmd: string, args: Record<string, unknown>): Promise<unknown> => {
    calls.push({ cmd, args });
    if (cmd === "media_sound_open") {
      if (o.failOpen) throw o.failOpen;
      next = Math.round((args.fromSecs as number) * RATE);
      return { rate: RATE, channels: 2 };
    }
    if (cmd === "media_sound_take") {
      if (o.noSound) return { ended: true, noSound: true };
      const n = Math.min(args.maxFrames as number, secs * RATE - next);
      if (n <= 0) return { ended: true };
      const data = clipSound(next, n);
      next += n;
      return data.buffer;
    }
    return null;
  };
  return { invoke, calls, opens: () => calls.filter((c) => c.cmd === "media_sound_open").map((c) => c.args.fromSecs as number) };
}

// A playing video element as a player may show it: its position is read
// afresh only when the last reading is 200 ms old, so a reading lags by up
// to that.
const playingClip = (clock: Clock, startedAt: number) => playerClip(clock, { startsAt: startedAt, secs: 1e9 });

describe("a clip's decoded sound placed by its picture", () => {
  // Ten minutes of a clip whose clicks must land where its picture is: the
  // element's position read stale by up to 200 ms, the audio context
  // counting 500 ppm fast, slow or true against the page's clock, the
  // worklet rendering 128 frames at a time. Each click, taken at the
  // context's frame it was played and turned back into the page's time,
  // lies within 3 ms of the moment the clip's picture showed it.
  it.each([500, -500, 0])("stays within a few ms over ten minutes with the context %i ppm off the page's", async (ppm) => {
    const clock = new Clock();
    clock.now = 1_000_000;
    const started = clock.now;
    const clip = playingClip(clock, started);
    const core = fakeCore(700);
    const placed = new PlacedSound();
    const ctxStart = clock.now - 5000;
    const perMs = (RATE / 1000) * (1 + ppm * 1e-6);
    const frameAt = (page: number) => (page - ctxStart) * perMs;
    const pageAt = (frame: number) => ctxStart + frame / perMs;
    const sound = new MediaSound(clip.v, "/clips/sync.mp4", {
      invoke: core.invoke,
      timers: clock,
      now: () => clock.now,
      contextFrame: frameAt,
      pagePerContext: () => 1 / (1 + ppm * 1e-6),
      post: (m: MediaSoundMessage) => {
        if (m === "clear") placed.clear();
        else if (typeof m === "object" && "push" in m) placed.push(m.push.at, m.push.data);
        else if (typeof m === "object" && "place" in m) placed.place(m.place);
      },
      log: () => {},
    });
    sound.start();
    let rendered = Math.ceil(frameAt(clock.now) / 128) * 128;
    const left = new Float32Array(128);
    const right = new Float32Array(128);
    const offsets: number[] = [];
    let was = 0;
    const render = () => {
      while (rendered + 128 <= frameAt(clock.now)) {
        placed.fill(left, right, rendered);
        for (let i = 0; i < 128; i++) {
          if (left[i] > 0.4 && was <= 0.4) {
            const page = pageAt(rendered + i);
            const click = Math.round((page - started) / 2000) * 2000;
            offsets.push(page - (started + click));
          }
          was = left[i];
        }
        rendered += 128;
      }
    };
    await clock.run(600_000, render);
    sound.stop();
    expect(offsets.length).toBeGreaterThanOrEqual(298);
    const worst = Math.max(...offsets.slice(1).map(Math.abs));
    expect(worst).toBeLessThan(3);
    expect(placed.jumps).toBe(0);
    // Opened once where the clip was, and the decode kept ahead of it.
    expect(core.opens().length).toBe(1);
    expect(core.calls.filter((c) => c.cmd === "media_sound_stop").length).toBe(1);
  });

  it("opens the sound again where the clip was sought or started over, and plays it there", async () => {
    const clock = new Clock();
    const clip = playingClip(clock, 0);
    const core = fakeCore(120);
    const placed = new PlacedSound();
    const sound = new MediaSound(clip.v, "/clips/loop.mp4", {
      invoke: core.invoke, timers: clock, now: () => clock.now,
      contextFrame: (p) => (p * RATE) / 1000, pagePerContext: () => 1,
      post: (m) => {
        if (m === "clear") placed.clear();
        else if (typeof m === "object" && "push" in m) placed.push(m.push.at, m.push.data);
        else if (typeof m === "object" && "place" in m) placed.place(m.place);
      },
      log: () => {},
    });
    sound.start();
    await clock.run(10_000);
    clip.seek(0);
    await clock.run(5_000);
    clip.seek(60);
    await clock.run(5_000);
    expect(core.opens().map((s) => Math.round(s))).toEqual([0, 0, 60]);
    // Where the clip is now, its sound is there to play.
    expect(placed.framesFrom(Math.round(clip.truth() * RATE))).toBeGreaterThan(RATE);
    sound.stop();
  });
});

// A clip as a player plays it from `startsAt` (page ms): its length known
// at once, playing from then on at `rate`, starting over at its end when it
// loops (a seek to its start, with the player's own events), its position
// read afresh only every 200 ms.
function playerClip(clock: Clock, o: { startsAt: number; secs: number; loop?: boolean; rate?: number; knownAt?: number }) {
  const v = document.createElement("video");
  v.loop = !!o.loop;
  let rate = o.rate ?? 1;
  let origin = o.startsAt;
  let played = 0;
  let cached = 0;
  let readAt = -Infinity;
  let restarts = 0;
  const playing = () => clock.now >= o.startsAt;
  const elapsed = () => Math.max(0, played + ((clock.now - origin) / 1000) * rate);
  const truth = () => (v.loop ? elapsed() % o.secs : Math.min(o.secs, elapsed()));
  // Its file and length known from `knownAt` (the address comes from the core).
  const known = () => clock.now >= (o.knownAt ?? -Infinity);
  Object.defineProperty(v, "readyState", { get: () => (playing() ? 4 : known() ? 1 : 0) });
  Object.defineProperty(v, "paused", { get: () => !playing() });
  Object.defineProperty(v, "duration", { get: () => (known() ? o.secs : NaN) });
  Object.defineProperty(v, "playbackRate", { get: () => rate });
  Object.defineProperty(v, "currentSrc", { get: () => (known() ? "http://127.0.0.1:1/media/x" : "") });
  Object.defineProperty(v, "currentTime", {
    get: () => {
      if (clock.now - readAt >= 200) {
        readAt = clock.now;
        cached = truth();
      }
      return cached;
    },
  });
  let started = false;
  let loaded = false;
  return {
    v,
    truth,
    // The player's events as time passes: its length once known, "playing"
    // once it starts, and a restart's seek each time a looping clip comes to
    // its end.
    tick: () => {
      if (!loaded && known()) {
        loaded = true;
        v.dispatchEvent(new Event("loadedmetadata"));
      }
      if (!started && playing()) {
        started = true;
        v.dispatchEvent(new Event("playing"));
      }
      const now = Math.floor(elapsed() / o.secs);
      if (v.loop && now > restarts) {
        restarts = now;
        readAt = -Infinity;
        v.dispatchEvent(new Event("seeking"));
        v.dispatchEvent(new Event("seeked"));
      }
    },
    // The clip is sought to `secs`.
    seek: (secs: number) => {
      played = secs;
      origin = clock.now;
      readAt = -Infinity;
      v.dispatchEvent(new Event("seeking"));
      v.dispatchEvent(new Event("seeked"));
    },
    setRate: (r: number) => {
      played = elapsed();
      origin = clock.now;
      rate = r;
      readAt = -Infinity;
      v.dispatchEvent(new Event("ratechange"));
    },
  };
}

// The core decoding as it does: at the speed asked, pass after pass of
// `loopFrames` while the clip loops; `sound` gives the clip's sample at a
// clip frame (at 1x).
function passCore(secs: number, sound: (clipFrame: number) => number) {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  let next = 0;
  let speed = 1;
  let loop = 0;
  const invoke = async (cmd: string, args: Record<string, unknown>): Promise<unknown> => {
    calls.push({ cmd, args });
    if (cmd === "media_sound_open") {
      speed = (args.speed as number) ?? 1;
      loop = (args.loopFrames as number) ?? 0;
      next = Math.round(((args.fromSecs as number) / speed) * RATE);
      return { rate: RATE, channels: 2 };
    }
    if (cmd === "media_sound_length") loop = args.loopFrames as number;
    if (cmd === "media_sound_take") {
      const end = Math.round((secs / speed) * RATE);
      const n = loop ? (args.maxFrames as number) : Math.min(args.maxFrames as number, end - next);
      if (n <= 0) return { ended: true };
      const out = new Float32Array(n * 2);
      for (let i = 0; i < n; i++) {
        const f = loop ? (next + i) % loop : next + i;
        out[2 * i] = out[2 * i + 1] = sound(Math.floor(f * speed));
      }
      next += n;
      return out.buffer;
    }
    return null;
  };
  return { invoke, calls, opens: () => calls.filter((c) => c.cmd === "media_sound_open").map((c) => c.args) };
}

// A clip's sound placed into a worklet stand-in that renders 128 frames at
// a time on a context counting with the page; each loud moment's page time.
function placedRun(clock: Clock, clip: { v: HTMLMediaElement; tick: () => void }, core: { invoke: MediaSoundDeps["invoke"] }) {
  const placed = new PlacedSound();
  const sound = new MediaSound(clip.v, "/clips/c.mp4", {
    invoke: core.invoke,
    timers: clock,
    now: () => clock.now,
    contextFrame: (p) => (p * RATE) / 1000,
    pagePerContext: () => 1,
    post: (m) => {
      if (m === "clear") placed.clear();
      else if (typeof m === "object" && "push" in m) placed.push(m.push.at, m.push.data);
      else if (typeof m === "object" && "place" in m) placed.place(m.place);
    },
    log: () => {},
  });
  let rendered = Math.ceil((clock.now * RATE) / 1000 / 128) * 128;
  const left = new Float32Array(128);
  const right = new Float32Array(128);
  const loud: number[] = [];
  let was = 0;
  const each = () => {
    clip.tick();
    while (rendered + 128 <= (clock.now * RATE) / 1000) {
      placed.fill(left, right, rendered);
      for (let i = 0; i < 128; i++) {
        if (left[i] > 0.4 && was <= 0.4) loud.push(((rendered + i) / RATE) * 1000);
        was = left[i];
      }
      rendered += 128;
    }
  };
  return { placed, sound, loud, each, heardFrom: () => {
    // The first page time at which sound was rendered.
    return loud[0];
  } };
}

// Clicks every two seconds of the clip.
const click = (f: number) => (f % (2 * RATE) < 48 ? 0.9 : 0);

describe("a clip's sound from its first moment, through its restarts, at its speed", () => {
  it("is opened before the clip plays and heard from its first moment", async () => {
    const clock = new Clock();
    clock.now = 10_000;
    const clip = playerClip(clock, { startsAt: 10_400, secs: 60, loop: true, knownAt: 10_200 });
    const tone = passCore(60, () => 0.9);
    const run = placedRun(clock, clip, tone);
    run.sound.start();
    await clock.run(2000, run.each);
    // Opened from the start before the player had its file, told its length
    // once the player knew it, and heard within the first render after it
    // began playing.
    expect(tone.opens()[0]).toMatchObject({ fromSecs: 0, speed: 1, loopFrames: 0, lengthLater: true });
    expect(tone.calls.map((c) => c.cmd).slice(0, 2)).toEqual(["media_sound_open", "media_sound_take"]);
    expect(tone.calls.find((c) => c.cmd === "media_sound_length")?.args.loopFrames).toBe(60 * RATE);
    expect(run.loud[0]).toBeGreaterThanOrEqual(10_400);
    expect(run.loud[0]).toBeLessThan(10_400 + 10);
    run.sound.stop();
  });

  // The page held up for two and a half seconds the moment the clip starts
  // (a busy computer): its sound, taken ahead before it played, lasts.
  it("has its first seconds taken before it plays, so a page held up as it starts keeps its sound", async () => {
    const clock = new Clock();
    clock.now = 10_000;
    const clip = playerClip(clock, { startsAt: 11_000, secs: 30, loop: true, knownAt: 10_300 });
    const core = passCore(30, () => 0.9);
    const run = placedRun(clock, clip, core);
    run.sound.start();
    await clock.run(1000, run.each);
    const missing = run.placed.missing;
    // Held: the audio thread plays on, no timer of the page runs.
    for (let t = 0; t < 2500; t += 10) {
      clock.now += 10;
      run.each();
    }
    await clock.run(2000, run.each);
    run.sound.stop();
    expect(run.loud[0]).toBeLessThan(11_010);
    expect(run.placed.missing - missing).toBe(0);
  });

  // A ten-second clip looping for three minutes: one decode, its sound never
  // missing, each click within a few ms of the picture's.
  it("plays on through every restart of a looping clip, in step with its picture", async () => {
    const clock = new Clock();
    const clip = playerClip(clock, { startsAt: 300, secs: 10, loop: true });
    const core = passCore(10, click);
    const run = placedRun(clock, clip, core);
    run.sound.start();
    await clock.run(1000, run.each);
    const missing = run.placed.missing;
    await clock.run(180_000, run.each);
    run.sound.stop();
    expect(core.opens()).toHaveLength(1);
    expect(core.opens()[0]).toMatchObject({ fromSecs: 0, loopFrames: 10 * RATE });
    expect(run.placed.missing - missing).toBe(0);
    expect(run.placed.jumps).toBe(0);
    const offsets = run.loud.map((t) => t - 300 - Math.round((t - 300) / 2000) * 2000);
    expect(run.loud.length).toBeGreaterThanOrEqual(89);
    expect(Math.max(...offsets.map(Math.abs))).toBeLessThan(3);
  });

  // Played at 1.5x, the sound is decoded at that speed (its pitch kept) and
  // its clicks come where the picture's do; back at 1x it is decoded afresh.
  it("is decoded at the clip's speed and follows it when the speed changes", async () => {
    const clock = new Clock();
    const clip = playerClip(clock, { startsAt: 300, secs: 120, rate: 1.5 });
    const core = passCore(120, click);
    const run = placedRun(clock, clip, core);
    run.sound.start();
    await clock.run(30_000, run.each);
    expect(core.opens()[0]).toMatchObject({ speed: 1.5 });
    const fast = run.loud.slice(1).map((t) => t - 300 - Math.round((t - 300) / (2000 / 1.5)) * (2000 / 1.5));
    expect(fast.length).toBeGreaterThan(18);
    expect(Math.max(...fast.map(Math.abs))).toBeLessThan(3);
    // At 1x from 30 s of page time (44.55 s of the clip).
    clip.setRate(1);
    const before = run.loud.length;
    await clock.run(20_000, run.each);
    run.sound.stop();
    expect(core.opens()).toHaveLength(2);
    expect(core.opens()[1]).toMatchObject({ speed: 1 });
    expect(Math.abs((core.opens()[1].fromSecs as number) - 44.55)).toBeLessThan(0.3);
    // Its clicks at every two seconds of the clip: 44.55 s in at 30 s, so at
    // page times 31.45 s, 33.45 s, …
    const slow = run.loud.slice(before + 1).map((t) => t - 31_450 - Math.round((t - 31_450) / 2000) * 2000);
    expect(slow.length).toBeGreaterThan(7);
    expect(Math.max(...slow.map(Math.abs))).toBeLessThan(3);
  });
});

// A looping clip as the web view's player played it around its restarts,
// replayed from the support log's lines ("saw the player start a looping
// clip over: <ms> <what> <position>, …"), the first line's 0 at the page's
// `zero`, each next line following on where the last left off (its seek
// ended, a clean restart between them where it must). Between the entries
// it plays on from the last (held at the clip's end); from a "seeking" to
// its "seeked" it is seeking, reading the position the line says; a
// position read again by the next entry is held till then. What the page
// saw of itself ("still-seeking", "page-late") is left to the page.
function replayedClip(clock: Clock, secs: number, lines: string[], zero: number) {
  const seen: { at: number; what: string; t: number }[] = [];
  for (const line of lines) {
    const entries = line
      .slice(line.indexOf(": ", line.indexOf("over")) + 2)
      .split(", ")
      .map((e) => e.split(" "))
      .map(([ms, what, t]) => ({ ms: Number(ms), what, t: Number(t) }));
    let prev = seen[seen.length - 1];
    let at0 = zero;
    const seeks = seen.filter((e) => e.what.startsWith("seek"));
    if (prev && seeks[seeks.length - 1]?.what === "seeking") {
      prev = { at: prev.at + 1, what: "seeked", t: prev.t };
      seen.push(prev);
    }
    if (prev) {
      const first = entries[0];
      if (first.t >= prev.t) at0 = prev.at + (first.t - prev.t) * 1000 - first.ms;
      else {
        const wrap = prev.at + (secs - prev.t) * 1000;
        seen.push({ at: wrap, what: "seeking", t: 0 }, { at: wrap + 1, what: "seeked", t: 0 });
        at0 = wrap + 1 + first.t * 1000 - first.ms;
      }
    }
    for (const e of entries) seen.push({ at: at0 + e.ms, what: e.what, t: e.t });
  }
  const v = document.createElement("video");
  v.loop = true;
  const last = () => {
    let e: (typeof seen)[number] | null = null;
    for (const x of seen) if (x.at <= clock.now) e = x;
    return e;
  };
  let seeking = false;
  const truth = () => {
    const e = last();
    if (!e) return (((seen[0].t - (seen[0].at - clock.now) / 1000) % secs) + secs) % secs;
    const n = seen[seen.indexOf(e) + 1];
    if (seeking || (n && n.what === "r" && n.t === e.t)) return e.t;
    return Math.min(secs, e.t + (clock.now - e.at) / 1000);
  };
  Object.defineProperty(v, "readyState", { get: () => 4 });
  Object.defineProperty(v, "paused", { get: () => false });
  Object.defineProperty(v, "seeking", { get: () => seeking });
  Object.defineProperty(v, "duration", { get: () => secs });
  Object.defineProperty(v, "playbackRate", { get: () => 1 });
  Object.defineProperty(v, "currentSrc", { get: () => "http://127.0.0.1:1/media/x" });
  Object.defineProperty(v, "currentTime", { get: truth });
  let told = 0;
  return {
    v,
    truth,
    seeking: () => seeking,
    end: seen[seen.length - 1].at,
    // The page time the player last sought or held its picture still (a
    // position that does not follow on from the last by 80 ms or more).
    lastUneven: () => {
      let at = -Infinity;
      for (let i = 1; i < seen.length; i++) {
        const [a, b] = [seen[i - 1], seen[i]];
        if (b.what === "seeked" || Math.abs(b.t - Math.min(secs, a.t + (b.at - a.at) / 1000)) > 0.08) at = b.at;
      }
      return at;
    },
    tick: () => {
      while (told < seen.length && seen[told].at <= clock.now) {
        const e = seen[told++];
        if (!["seeking", "seeked", "playing", "waiting"].includes(e.what)) continue;
        if (e.what === "seeking") seeking = true;
        if (e.what === "seeked") seeking = false;
        v.dispatchEvent(new Event(e.what));
      }
    },
  };
}

describe("a looping clip's sound through the web view's uneven restarts", () => {
  // Lines from the support logs of the program recording a three-second
  // looping clip on two busy cores.
  const restarts: [string, string][] = [
    ["a second seek part way into the pass, landing back",
      "saw the player start a looping clip over: -915 r 2.333, -791 r 2.457, -672 r 2.576, -545 r 2.703, -442 r 2.808, -317 r 2.931, -203 seeking 0.000, 0 r 0.062, 9 seeked 0.062, 124 r 0.186, 248 r 0.310, 385 r 0.446, 499 r 0.561, 655 r 0.703, 809 r 0.770, 949 r 0.911, 965 seeking 0.000, 1648 waiting 0.555, 1648 seeked 0.555, 1649 r 0.555, 1771 r 0.679, 1896 r 0.804, 2024 r 0.932, 2142 r 1.050, 2329 r 1.237, 2501 r 1.410, 2619 r 1.528, 2777 r 1.688, 2933 r 1.843, 3039 r 1.949"],
    ["held at the end, then four seeks in a second",
      "saw the player start a looping clip over: -972 r 2.810, -843 r 2.939, -708 r 3.000, -562 r 3.000, -403 r 3.000, -336 playing 3.000, -336 r 3.000, -323 seeking 0.000, -97 seeked 0.104, 0 r 0.202, 47 seeking 0.000, 466 r 0.345, 467 seeked 0.345, 569 r 0.374, 672 r 0.374, 713 seeking 0.000, 777 waiting 0.018, 777 seeked 0.018, 778 playing 0.018, 778 r 0.018, 787 seeking 0.000, 1629 r 0.711, 1629 waiting 0.711, 1629 seeked 0.711, 1737 r 0.819, 1850 r 0.933, 1989 r 1.072, 2170 r 1.247, 2352 playing 1.435, 2352 r 1.435, 2353 r 1.435, 2474 r 1.556, 2614 r 1.697, 2744 r 1.827"],
    ["a restart's seek lasting four seconds",
      "saw the player hold a looping clip still: -920 r 2.725, -912 seeking 0.000, -865 seeked 0.000, -833 seeking 0.000, -790 still-seeking 0.000, -680 still-seeking 0.000, -567 still-seeking 0.000, -479 still-seeking 0.000, -418 still-seeking 0.000, -294 still-seeking 0.000, -152 still-seeking 0.000, 0 still-seeking 0.000, 141 still-seeking 0.000, 246 still-seeking 0.000, 358 still-seeking 0.000, 445 still-seeking 0.000, 472 still-seeking 0.000, 652 still-seeking 0.000, 771 still-seeking 0.000, 893 still-seeking 0.000, 1075 still-seeking 0.000, 1184 still-seeking 0.000, 1313 still-seeking 0.000, 1500 still-seeking 0.000, 1577 still-seeking 0.000, 1659 still-seeking 0.000, 1791 still-seeking 0.000, 1940 still-seeking 0.000, 2159 still-seeking 0.000, 2282 still-seeking 0.000, 2438 still-seeking 0.000, 2535 still-seeking 0.000, 2640 still-seeking 0.000, 2801 still-seeking 0.000, 2983 still-seeking 0.000"],
    ["held at its start for three seconds after the restart, saying it plays",
      "saw the player start a looping clip over: -905 r 2.560, -730 r 2.731, -562 seeking 0.000, -487 still-seeking 0.000, -364 still-seeking 0.000, -149 still-seeking 0.000, -148 still-seeking 0.000, -147 seeked 0.000, 0 r 0.000, 235 r 0.000, 468 r 0.000, 610 r 0.000, 794 r 0.000, 1035 r 0.000, 1303 r 0.000, 1531 r 0.000, 1785 r 0.000, 1995 r 0.000, 2233 r 0.000, 2428 r 0.000, 2601 r 0.000, 2781 r 0.000, 2972 r 0.000"],
    ["started over 1.2 s before its end",
      "saw the player start a looping clip over: -906 r 1.247, -724 playing 1.435, -724 r 1.435, -723 r 1.435, -602 r 1.556, -462 r 1.697, -332 r 1.827, -241 seeking 0.000, -3 seeked 0.049, 0 r 0.049, 227 r 0.279, 449 r 0.281, 631 r 0.457, 790 r 0.617, 939 r 0.766, 1169 r 0.996, 1310 r 1.136, 1461 r 1.288, 1573 r 1.400, 1715 r 1.542, 1833 r 1.661, 1988 r 1.815, 2405 r 2.232, 2584 r 2.412, 2805 r 2.626"],
  ];

  // Played from a few passes in, as the player did: the sound opened once,
  // never missing a moment nor stopped, and once the player plays evenly
  // again (half a second after its last seek or hold) where the picture is.
  // Last, all of them one after another, twice over, as in one recording.
  const cases: [string, string[]][] = [
    // A hold the line ends in is followed by the first line.
    ...restarts.map(([n, l]): [string, string[]] => [n, /four seconds|held at its start/.test(n) ? [l, restarts[0][1]] : [l]]),
    ["all of them twice over", [...restarts, ...restarts].map(([, l]) => l)],
  ];
  it.each(cases)("plays on without a gap and meets the picture again: %s", async (_name, lines) => {
    const clock = new Clock();
    clock.now = 1000;
    const clip = replayedClip(clock, 3, lines, 10_000);
    const core = passCore(3, () => 0.9);
    const run = placedRun(clock, clip, core);
    run.sound.start();
    await clock.run(2000, run.each);
    const missing = run.placed.missing;
    let stopped = 0;
    const off: number[] = [];
    const settled = clip.lastUneven() + 500;
    await clock.run(clip.end - clock.now, () => {
      run.each();
      const f = (clock.now * RATE) / 1000;
      if (run.placed.target(f) === null) stopped++;
      const at = run.placed.position();
      if (clock.now >= settled && at !== null && !clip.seeking()) {
        const d = (at / RATE - clip.truth()) % 3;
        off.push(Math.min(Math.abs(d), 3 - Math.abs(d)) * 1000);
      }
    });
    run.sound.stop();
    expect(core.opens()).toHaveLength(1);
    expect(run.placed.missing - missing).toBe(0);
    expect(stopped).toBe(0);
    // A player held still is not followed stutter by stutter: the sound
    // plays on and meets the picture once it moves.
    if (/held at its start/.test(_name)) expect(run.placed.jumps).toBeLessThanOrEqual(4);
    expect(off.length).toBeGreaterThan(50);
    expect(Math.max(...off)).toBeLessThan(60);
  });

  // The operator's own seeks of a looping clip move its sound at once: far
  // (decoded afresh there) and a little back (from the sound held).
  it("moves the sound at once where the operator seeks it", async () => {
    const clock = new Clock();
    const clip = playerClip(clock, { startsAt: 300, secs: 60, loop: true });
    const core = passCore(60, click);
    const run = placedRun(clock, clip, core);
    run.sound.start();
    await clock.run(20_000, run.each);
    const heardAt = (secs: number) => {
      // The sound's clip position the worklet plays, against the picture's.
      const at = run.placed.position();
      return at === null ? null : Math.abs(((at / RATE) % 60) - secs) * 1000;
    };
    for (const [to, opened] of [[45, 2], [45.5, 2], [10, 3]] as const) {
      clip.seek(to);
      const from = clock.now;
      let placedIn = Infinity;
      await clock.run(1000, () => {
        run.each();
        const off = heardAt(clip.truth());
        if (placedIn === Infinity && off !== null && off < 30 && run.placed.framesFrom(Math.round(run.placed.position()!)) > 0) placedIn = clock.now - from;
      });
      expect(placedIn, `sought to ${to} s`).toBeLessThan(250);
      expect(core.opens(), `sought to ${to} s`).toHaveLength(opened);
      expect(heardAt(clip.truth())!, `sought to ${to} s`).toBeLessThan(30);
    }
    run.sound.stop();
  });
});

describe("the placed sound on the audio thread", () => {
  const render = (p: PlacedSound, from: number, quanta: number) => {
    const out: number[] = [];
    const l = new Float32Array(128);
    const r = new Float32Array(128);
    for (let q = 0; q < quanta; q++) {
      p.fill(l, r, from + q * 128);
      out.push(...l);
    }
    return out;
  };

  it("plays silence while paused or where no sound has come, and jumps only when far off", () => {
    const p = new PlacedSound();
    p.push(0, clipSound(0, 4 * RATE));
    // Paused: nothing placed.
    expect(render(p, 0, 4).every((x) => x === 0)).toBe(true);
    // The clip's second 2.0 (a click) belongs at the context's frame 960000.
    p.place({ frame: 960_000, media: 2 * RATE, rate: 1 });
    const out = render(p, 960_000 - 128 * 4, 8);
    expect(out.findIndex((x) => x > 0.4)).toBe(128 * 4);
    // A placement a little off (10 ms) is made good by bending the pace, not
    // a jump: 2 ms a second.
    p.place({ frame: 960_512, media: 2 * RATE + 512 + 480, rate: 1 });
    render(p, 960_512, 375);
    expect(p.jumps).toBe(0);
    expect(p.target(1_008_512)! - p.position()!).toBeGreaterThan(480 - 120);
    expect(p.target(1_008_512)! - p.position()!).toBeLessThan(480 - 80);
    // Far off (a seek): one jump.
    p.place({ frame: 1_008_512, media: 500 + JUMP_FRAMES * 2, rate: 1 });
    render(p, 1_008_512, 4);
    expect(p.jumps).toBe(1);
    // Beyond what was decoded: silence, counted.
    p.place({ frame: 2_000_000, media: 10 * RATE, rate: 1 });
    const missingBefore = p.missing;
    expect(render(p, 2_000_000, 2).every((x) => x === 0)).toBe(true);
    expect(p.missing - missingBefore).toBe(256);
  });
});

describe("the clip's position read against the page's clock", () => {
  it("takes the freshest readings of a player that hands out stale ones, and starts afresh only on a lasting move", () => {
    const c = new MediaClock();
    // Readings every 70 ms of a position read afresh every 200 ms.
    let cached = 0;
    let readAt = -Infinity;
    const at = (t: number) => {
      if (t - readAt >= 200) {
        readAt = t;
        cached = t / 1000 + 3;
      }
      return cached;
    };
    for (let t = 0; t < 5000; t += 70) c.note(t, at(t));
    expect(Math.abs(c.mediaAt(5000)! - 8) * 1000).toBeLessThan(5);
    // A few readings 100 ms ahead (the player slow to answer) move nothing.
    const steady = new MediaClock();
    for (let t = 0; t < 3000; t += 100) steady.note(t, t / 1000 + (t % 700 === 0 ? 0.1 : 0));
    expect(Math.abs(steady.mediaAt(3000)! - 3) * 1000).toBeLessThan(5);
    // One wild reading is left out.
    c.note(5070, 100);
    expect(Math.abs(c.mediaAt(5070)! - 8.07) * 1000).toBeLessThan(5);
    // Two in a row: the clip moved.
    c.note(5140, 100);
    c.note(5210, 100.07);
    expect(Math.abs(c.mediaAt(5210)! - 100.07) * 1000).toBeLessThan(5);
    expect(c.restarts).toBe(1);
  });
});

describe("a media source's sound through the program's mix", () => {
  afterEach(() => vi.unstubAllGlobals());

  class Node {
    readonly gain = { value: 1 };
    fftSize = 0;
    readonly port = { postMessage: () => {}, onmessage: null as unknown };
    connect<T>(n: T): T { return n; }
    disconnect() {}
    getFloatTimeDomainData(a: Float32Array) { a.fill(0); }
  }
  class Context {
    state = "running";
    currentTime = 1;
    readonly sampleRate = 48000;
    readonly destination = new Node();
    readonly audioWorklet = { addModule: () => Promise.resolve() };
    createGain() { return new Node(); }
    createAnalyser() { return new Node(); }
    readonly fromMedia: unknown[] = [];
    createMediaElementSource(m: unknown) { this.fromMedia.push(m); return new Node(); }
    resume() { return Promise.resolve(); }
    addEventListener() {}
    removeEventListener() {}
  }
  const settle = async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  };

  it("is the core's decoded sound with the element muted; where the core cannot read it, the player's own with a sentence on its row", async () => {
    vi.stubGlobal("AudioContext", Context);
    vi.stubGlobal("AudioWorkletNode", Node);
    const cases: [string, ReturnType<typeof fakeCore>, boolean, RegExp | null][] = [
      ["read by the core", fakeCore(60), false, null],
      ["no converter", fakeCore(60, { failOpen: "The clip's sound cannot be read on this computer: Vantora's video converter is missing." }), true, /^The clip's sound cannot be read on this computer: Vantora's video converter is missing\. Its picture plays on; its sound now comes from the player and may drift from the picture\.$/],
      ["a clip without sound", fakeCore(60, { noSound: true }), false, null],
    ];
    for (const [name, core, element, said] of cases) {
      const clock = new Clock();
      const audio = new ProgramAudio(clock, () => clock.now, core.invoke);
      const clip = playingClip(clock, 0);
      clip.v.muted = false;
      const problems: string[] = [];
      audio.attach(clip.v, { path: "/clips/a.mp4", onProblem: (t) => problems.push(t) });
      await settle();
      await clock.run(3000);
      const ctx = audio.context() as unknown as Context;
      expect(ctx.fromMedia.length, name).toBe(element ? 1 : 0);
      expect(clip.v.muted, name).toBe(!element);
      if (said) expect(problems, name).toHaveLength(1);
      if (said) expect(problems[0], name).toMatch(said);
      else expect(problems, name).toEqual([]);
      const opened = core.calls.filter((c) => c.cmd === "media_sound_open");
      expect(opened.length, name).toBe(1);
      expect(opened[0].args.path, name).toBe("/clips/a.mp4");
    }
  });
});
