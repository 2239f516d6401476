import { beforeEach, describe, expect, it, vi } from "vitest";
import { BroadcastPage } from "../src/broadcast/broadcast";
import { FramePacer, PieceOrder, PieceSender, RateWatch, askedBitrate, chunkBatch, pieceHeaders, type EncoderFactory, type EncoderOptions, type Piece } from "../src/broadcast/encoder";
import { volunteerText } from "../src/broadcast/messages";
import { FramePoller, frameAddress, frameTag, MAX_POLL_GAP_MS, nextPollDelay, type FrameOutcome, type Timers } from "../src/broadcast/frames";
import { FrameFeed, ndiReasonText, vcamRunningText, vcamText } from "../src/broadcast/outputs";
import { parseFeed } from "../src/broadcast/phonefeed";
import { DrawingCost, ProgramPicture } from "../src/broadcast/program";
import { audioHeaders, planarBody, type AudioBlock, type ProgramAudio } from "../src/broadcast/programaudio";
import { clockText, type ClockStyle } from "../src/broadcast/desk";
import { framesText, type Recorder } from "../src/broadcast/recording";
import { containRect, layoutRects, SceneReceiver, SceneSender, type SceneState } from "../src/broadcast/scene";
import { cablePhones, countdownText, endedText, phoneAddress, mediaFacts } from "../src/broadcast/sources";
import { DESTINATIONS_KEY, health, noticeText, type StreamStat } from "../src/broadcast/streaming";
import { MockBridge, settle } from "./mock_bridge";
import type { KeptContent } from "../src/studio/studio";
import { freshHost, kit } from "./page_kit";
import { PerformanceWatch, performanceLogLine, performanceText, PERFORMANCE_EVERY_MS } from "../src/broadcast/performance";

// The page draws on no canvas and plays nothing here.
HTMLCanvasElement.prototype.getContext = (() => null) as never;
HTMLMediaElement.prototype.play = () => Promise.resolve();
HTMLMediaElement.prototype.pause = () => {};
HTMLMediaElement.prototype.load = () => {};

// Timers run when the test moves the clock.
class FakeClock implements Timers {
  t = 1_000_000;
  private queue: { at: number; f: () => void; id: number }[] = [];
  private ids = 0;
  now = () => this.t;
  set(f: () => void, ms: number): unknown {
    const id = ++this.ids;
    this.queue.push({ at: this.t + ms, f, id });
    return id;
  }
  clear(h: unknown): void {
    this.queue = this.queue.filter((q) => q.id !== h);
  }
  async advance(ms: number): Promise<void> {
    const end = this.t + ms;
    for (;;) {
      this.queue.sort((a, b) => a.at - b.at);
      const next = this.queue[0];
      if (!next || next.at > end) break;
      this.queue.shift();
      this.t = next.at;
      next.f();
      await settle();
    }
    this.t = end;
    await settle();
  }
  pending(): number[] {
    return this.queue.map((q) => q.at - this.t);
  }
}

describe("frames", () => {
  const bridge = new MockBridge();

  it("names the capture and the tag it shows; reads only well-formed tags", () => {
    expect(frameAddress(bridge, "cam-1", null)).toBe("capframe://localhost/cam-1");
    expect(frameAddress(bridge, "cam-1", "3.41")).toBe("capframe://localhost/cam-1?have=3.41");
    const tags: [string | null, string | null][] = [["3.41", "3.41"], ["0.0", "0.0"], ["", null], [null, null], ["3.4x", null], ["3", null], ["3.4.5", null]];
    for (const [h, want] of tags) expect(frameTag(h), String(h)).toBe(want);
  });

  it("spaces fetches by the source's rate and backs off, never past the gap the producer allows", () => {
    const cases: [FrameOutcome, number, number, number][] = [
      ["new", 30, 0, 33],
      ["same", 30, 0, 33],
      ["new", 1, 0, MAX_POLL_GAP_MS],
      ["new", 0, 0, MAX_POLL_GAP_MS],
      ["none", 30, 1, 100],
      ["none", 30, 2, 200],
      ["failed", 30, 4, 800],
      ["failed", 30, 40, MAX_POLL_GAP_MS],
      ["none", 0.5, 1, MAX_POLL_GAP_MS],
    ];
    for (const [o, fps, misses, want] of cases) expect(nextPollDelay(o, fps, misses), `${o} ${fps} ${misses}`).toBe(want);
    expect(MAX_POLL_GAP_MS).toBeLessThan(2000);
  });

  it("asks with the tag it holds, keeps the picture on 204, blanks it on 404", async () => {
    const clock = new FakeClock();
    const urls: string[] = [];
    const answers = [{ status: 200, tag: "7.1" }, { status: 204, tag: null }, { status: 200, tag: "7.2" }, { status: 404, tag: null }];
    let decoded = 0;
    const poller = new FramePoller(bridge, "cam", 30, {
      timers: clock,
      fetch: async (url) => {
        urls.push(url);
        const a = answers.shift() ?? { status: 204, tag: null };
        return { status: a.status, tag: a.tag, body: async () => new Blob([]) };
      },
      decode: async () => ({ width: 2, height: 2, n: ++decoded }) as never,
    });
    expect(await poller.poll()).toBe("new");
    const first = poller.picture;
    expect(await poller.poll()).toBe("same");
    expect(poller.picture).toBe(first);
    expect(await poller.poll()).toBe("new");
    expect(await poller.poll()).toBe("none");
    expect(poller.picture).toBeNull();
    expect(urls).toEqual(["capframe://localhost/cam", "capframe://localhost/cam?have=7.1", "capframe://localhost/cam?have=7.1", "capframe://localhost/cam?have=7.2"]);
    poller.stop();
  });
});

describe("the feed to NDI and the virtual camera", () => {
  // The program picture drawn at `times` (ms from the start), each draw
  // telling the feed, with the core taking `takes` ms to answer a frame.
  async function fed(times: number[], takes: number): Promise<{ sent: number[]; pictures: number[] }> {
    const clock = new FakeClock();
    const start = clock.t;
    const sent: number[] = [];
    const pictures: number[] = [];
    let drawn = 0;
    const bridge = new MockBridge().answer("ndi_output_frame", () => {
      sent.push(clock.t - start);
      pictures.push(drawn);
      return new Promise<null>((done) => clock.set(() => done(null), takes));
    });
    let listener: () => void = () => {};
    const program = { onFrame: (f: () => void) => ((listener = f), () => {}), rgba: () => new Uint8Array([drawn, 0, 0, 255]) };
    const feed = new FrameFeed({ bridge, program, now: clock.now } as never, 30, () => {});
    feed.set("external", true);
    for (const t of times) {
      await clock.advance(start + t - clock.t);
      drawn++;
      listener();
    }
    await clock.advance(1000);
    return { sent, pictures };
  }

  it("sends every frame of a picture drawn at 30 a second, however late each draw comes", async () => {
    // A second of draws, every other one 12 ms late (a busy page).
    const times = Array.from({ length: 30 }, (_, k) => Math.round(k * (1000 / 30)) + (k % 2 ? 12 : 0));
    const { sent } = await fed(times, 5);
    expect(sent).toHaveLength(30);
    // A redraw between two frames (the scene changed) is not sent.
    const between = await fed([0, 5, 33, 40, 67], 5);
    expect(between.sent).toEqual([0, 33, 67]);
  });

  it("sends the newest picture as soon as a slow answer comes, rather than dropping it", async () => {
    const times = Array.from({ length: 30 }, (_, k) => Math.round(k * (1000 / 30)));
    // Answers slower than the rate: two frames are on their way at a time.
    expect((await fed(times, 40)).sent).toHaveLength(30);
    // Slower than two intervals: each waits for one to arrive, and goes then.
    const { sent, pictures } = await fed(times, 90);
    expect(sent.length).toBeGreaterThanOrEqual(20);
    // Each one sent is the newest drawn by then, and none twice.
    expect(new Set(pictures).size).toBe(pictures.length);
    expect(pictures[pictures.length - 1]).toBe(30);
  });
});

describe("a program that stands still", () => {
  // Each call the feed makes, per output, for draws that changed the picture or not.
  async function feedOf(draws: ({ changed: boolean; targets?: ("present" | "external")[]; repeatAnswer?: boolean })[]) {
    const clock = new FakeClock();
    let repeatAnswer = true;
    const bridge = new MockBridge().answer("ndi_output_frame", null).answer("ndi_output_repeat", () => repeatAnswer);
    let listener: () => void = () => {};
    const program = { changed: true, onFrame: (f: () => void) => ((listener = f), () => {}), rgba: () => new Uint8Array([1, 2, 3, 4]) };
    const feed = new FrameFeed({ bridge, program, now: clock.now } as never, 30, () => {});
    feed.set("external", true);
    const sent: string[][] = [];
    for (const d of draws) {
      for (const t of d.targets ?? []) feed.set(t, true);
      repeatAnswer = d.repeatAnswer ?? true;
      program.changed = d.changed;
      const before = bridge.calls.length;
      listener();
      await clock.advance(34);
      sent.push(bridge.calls.slice(before).map((c) => `${c.cmd === "ndi_output_frame" ? "whole" : "again"} ${c.headers?.["x-id"] ?? (c.args?.id as string) ?? "present"}`));
    }
    return sent;
  }

  it("sends the core's last picture again instead of reading the canvas back, and the whole picture wherever the core has none", async () => {
    const sent = await feedOf([
      { changed: true },
      { changed: false },
      { changed: false, repeatAnswer: false }, // the core lost it (the output was stopped)
      { changed: false },
      { changed: false, targets: ["present"] }, // a new output has no picture yet
      { changed: false },
      { changed: true },
    ]);
    expect(sent).toEqual([
      ["whole external"],
      ["again external"],
      ["again external"],
      ["whole external"],
      ["whole external", "whole present"],
      ["again external", "again present"],
      ["whole external", "whole present"],
    ]);
  });

  // A canvas that counts what is drawn on it.
  function counted() {
    const drawn: unknown[] = [];
    const ctx = { fillStyle: "", fillRect: () => {}, drawImage: (img: unknown) => drawn.push(img) };
    const canvas = { width: 0, height: 0, getContext: () => ctx } as unknown as HTMLCanvasElement;
    return { canvas, drawn };
  }

  it("is drawn again only when its scene or one of its pictures changed, and always while a video plays", async () => {
    const clock = new FakeClock();
    let picture = { width: 640, height: 360, n: 1 };
    const poller = { timers: clock, fetch: async () => ({ status: 200, tag: "1.1", body: async () => new Blob() }), decode: async () => picture as never };
    const { canvas, drawn } = counted();
    const bridge = new MockBridge().answer("media_http_url", "http://127.0.0.1:9/a.mp4");
    const program = new ProgramPicture(bridge, { timers: clock, frames: false, poller }, canvas);
    const scene = (slots: (string | null)[], sources: SceneState["sources"]): SceneState => ({ seq: 1, layout: "single", slots, sources, black: false, lowerThird: null }) as SceneState;
    const cam = { id: "c", via: "capframe", captureId: "cam", label: "Camera" } as const;
    program.setScene(scene(["c"], [cam]));
    await settle();
    const changes: boolean[] = [];
    const draw = () => {
      program.draw();
      changes.push(program.changed);
    };
    draw();
    draw();
    picture = { width: 640, height: 360, n: 2 };
    await clock.advance(100); // the poller takes the new picture
    draw();
    draw();
    program.setScene(scene(["c"], [cam])); // a new scene of the same content: drawn once, at once
    changes.push(program.changed);
    draw();
    expect(changes).toEqual([true, false, true, false, true, false]);
    expect(drawn).toHaveLength(3);
    // A recorder that takes the canvas as it is painted has it painted, still or not.
    const painted = program.keepPainting();
    draw();
    painted();
    draw();
    expect(changes.slice(-2)).toEqual([false, false]);
    expect(drawn).toHaveLength(4);

    const video = { id: "v", via: "media", captureId: "", label: "Video", path: "/a.mp4" } as const;
    program.setScene(scene(["v"], [video]));
    const v = program.mediaOf("v")!;
    for (const [k, value] of [["readyState", 4], ["videoWidth", 640], ["videoHeight", 360]] as const) Object.defineProperty(v, k, { value });
    changes.length = 0;
    for (let i = 0; i < 3; i++) draw();
    expect(changes).toEqual([true, true, true]);
    program.stop();
  });

  // At 1080p the page composed every frame twice (the program, then the
  // recording from the sources) and drew 14 frames a second on two cores.
  it("gives a larger output the program's own canvas while that holds all its sources give, else composes it at its size, again only on a change", async () => {
    const clock = new FakeClock();
    let picture = { width: 1280, height: 720, n: 1 };
    const poller = { timers: clock, fetch: async () => ({ status: 200, tag: "1.1", body: async () => new Blob() }), decode: async () => picture as never };
    const { canvas } = counted();
    const own: unknown[] = [];
    const plain = HTMLCanvasElement.prototype.getContext;
    HTMLCanvasElement.prototype.getContext = (() => ({ fillStyle: "", fillRect: () => {}, drawImage: (img: unknown) => own.push(img) })) as never;
    try {
      const program = new ProgramPicture(new MockBridge(), { timers: clock, frames: false, poller }, canvas);
      const out = program.sizedCanvas(1920, 1080);
      expect([out.canvas.width, out.canvas.height]).toEqual([1920, 1080]);
      const a = { id: "a", via: "capframe", captureId: "cam-a", label: "A" } as const;
      const b = { id: "b", via: "capframe", captureId: "cam-b", label: "B" } as const;
      const scene = (layout: SceneState["layout"], slots: string[], extra: Partial<SceneState> = {}) =>
        ({ seq: 1, layout, slots, sources: [a, b], black: false, lowerThird: null, ...extra }) as SceneState;
      const cases: [string, SceneState, { width: number; height: number }, "program" | "own"][] = [
        ["a 720p camera alone", scene("single", ["a"]), { width: 1280, height: 720 }, "program"],
        ["a small clip alone", scene("single", ["a"]), { width: 640, height: 360 }, "program"],
        ["a 1080p camera alone", scene("single", ["a"]), { width: 1920, height: 1080 }, "own"],
        ["a tall picture taller than the program", scene("single", ["a"]), { width: 1080, height: 1920 }, "own"],
        ["two 720p cameras side by side", scene("side", ["a", "b"]), { width: 1280, height: 720 }, "own"],
        ["two small clips side by side", scene("side", ["a", "b"]), { width: 640, height: 360 }, "program"],
        ["black", scene("single", ["a"], { black: true }), { width: 1920, height: 1080 }, "program"],
        ["a lower third over a small clip", scene("single", ["a"], { lowerThird: { title: "Pastor Ann", subtitle: "" } as SceneState["lowerThird"] }), { width: 640, height: 360 }, "own"],
      ];
      for (const [name, sc, size, want] of cases) {
        picture = { ...size, n: 1 };
        if (sc.lowerThird) program.scene = sc;  // its text is not drawn by this stand-in
        else program.setScene(sc);
        await clock.advance(100);
        expect(program.programKeepsAll(1920, 1080), name).toBe(want === "program");
        expect(program.programKeepsAll(1280, 720), `${name}, at the program's size`).toBe(true);
        if (sc.lowerThird) continue;
        program.draw();
        expect(out.draw(), name).toBe(want === "program" ? canvas : out.canvas);
        program.setScene({ ...sc, slots: [] });
        await clock.advance(100);
      }
      // Composed at its size: again only when the program changed, and at
      // once when it comes back to it.
      picture = { width: 1920, height: 1080, n: 1 };
      program.setScene(scene("single", ["a"]));
      await clock.advance(100);
      const drawn = () => {
        program.draw();
        out.draw();
        return own.length;
      };
      const first = drawn();
      expect([drawn(), drawn()]).toEqual([first, first]);
      picture = { width: 1920, height: 1080, n: 2 };
      await clock.advance(100);
      expect(drawn()).toBe(first + 1);
      picture = { width: 1280, height: 720, n: 3 };
      await clock.advance(100);
      expect(drawn()).toBe(first + 1);
      picture = { width: 1920, height: 1080, n: 3 };
      await clock.advance(100);
      expect(drawn()).toBe(first + 2);
      program.stop();
    } finally {
      HTMLCanvasElement.prototype.getContext = plain;
    }
  });
});

describe("what drawing the program costs, in the support log", () => {
  it("says once a minute how many pictures a second were drawn, what each cost, and the longest wait", () => {
    const said: string[] = [];
    const cost = new DrawingCost((t) => said.push(t));
    // 14 a second with a stall of 400 ms; then a pause long enough to start afresh.
    let at = 0;
    for (; at < 30_000; at += 1000 / 14) cost.drawn(at, 15, 42);
    at += 400;
    for (; at < 59_900; at += 1000 / 14) cost.drawn(at, 15, 42);
    expect(said).toEqual([]);
    for (const to = at + 1000; at < to; at += 1000 / 14) cost.drawn(at, 15, 42);
    expect(said).toHaveLength(1);
    expect(said[0]).toMatch(/^vantora: broadcast drawing: 1[34]\.\d pictures a second, composed in 15\.0 ms and taken by the outputs in 42\.0 ms each; at most 4\d\d ms between two$/);
    at += 10_000;
    for (const to = at + 61_000; at < to; at += 1000 / 30) cost.drawn(at, 13, 4);
    expect(said[1]).toMatch(/^vantora: broadcast drawing: 30\.0 pictures a second, composed in 13\.0 ms and taken by the outputs in 4\.0 ms each; at most 3[34] ms between two$/);
  });
});

describe("phone feed", () => {
  it("reads chunks with their key and configuration flags, dropping a cut-off one", () => {
    const body = new Uint8Array([0, 0, 0, 2, 2, 9, 9, 0, 0, 0, 1, 1, 7, 0, 0, 0, 3, 0, 1]);
    const chunks = parseFeed(body);
    expect(chunks.map((c) => [c.config, c.key, Array.from(c.data)])).toEqual([[true, false, [9, 9]], [false, true, [7]]]);
    expect(parseFeed(new Uint8Array([]))).toEqual([]);
  });

  it("dials the phone's app where the pairing said it listens", () => {
    const cases: [{ address: string; port: number }, string][] = [
      [{ address: "192.168.1.40", port: 17998 }, "ws://192.168.1.40:17998"],
      [{ address: "fe80::1", port: 17998 }, "ws://[fe80::1]:17998"],
      [{ address: "ws://127.0.0.1:5000", port: 0 }, "ws://127.0.0.1:5000"],
      [{ address: "10.0.0.2", port: 0 }, "ws://10.0.0.2:17998"],
    ];
    for (const [p, want] of cases) expect(phoneAddress(p)).toBe(want);
  });
});

describe("scene", () => {
  it("places the slots of each layout and fits pictures whole", () => {
    expect(layoutRects("single")).toEqual([{ x: 0, y: 0, w: 1280, h: 720 }]);
    expect(layoutRects("side")).toEqual([{ x: 0, y: 0, w: 640, h: 720 }, { x: 640, y: 0, w: 640, h: 720 }]);
    const [, inset] = layoutRects("inset");
    expect(inset.x + inset.w).toBeLessThan(1280);
    expect(inset.y + inset.h).toBeLessThan(720);
    expect(inset.w / inset.h).toBeCloseTo(16 / 9, 1);
    expect(containRect(640, 480, { x: 0, y: 0, w: 1280, h: 720 })).toEqual({ x: 160, y: 0, w: 960, h: 720 });
    expect(containRect(1920, 1080, { x: 640, y: 0, w: 640, h: 720 })).toEqual({ x: 640, y: 180, w: 640, h: 360 });
  });

  it("keeps an output window in step: it asks on opening and takes only newer states", () => {
    const ports: { onmessage: ((e: MessageEvent) => void) | null; postMessage(m: unknown): void; close(): void }[] = [];
    const make = () => {
      const port = {
        onmessage: null as ((e: MessageEvent) => void) | null,
        postMessage(m: unknown) {
          for (const p of ports) if (p !== port) p.onmessage?.({ data: structuredClone(m) } as MessageEvent);
        },
        close() {},
      };
      ports.push(port);
      return port;
    };
    let current: SceneState = { seq: 4, layout: "inset", slots: ["a", "b"], sources: [], black: false };
    const sender = new SceneSender(() => current, make);
    const seen: number[] = [];
    new SceneReceiver((s) => seen.push(s.seq), make);
    expect(seen).toEqual([4]);
    current = { ...current, seq: 6 };
    sender.send(current);
    sender.send({ ...current, seq: 5 });
    expect(seen).toEqual([4, 6]);
  });
});

describe("stream pieces", () => {
  it("sends each configuration before the first key frame, and again after a restart", () => {
    const sent: Piece[] = [];
    const order = new PieceOrder((p) => sent.push(p));
    const avcC = new Uint8Array([1, 0x42, 0, 0x1f]);
    order.video(new Uint8Array([5]), false, 0, null);
    order.video(new Uint8Array([6]), false, 10, avcC);
    order.video(new Uint8Array([7]), true, 20, null);
    order.video(new Uint8Array([8]), false, 30, null);
    order.audio(new Uint8Array([1]), 25, new Uint8Array([0x11, 0x90]));
    order.audio(new Uint8Array([2]), 45, null);
    order.restart();
    order.video(new Uint8Array([9]), false, 40, null);
    order.audio(new Uint8Array([3]), 50, null);
    order.video(new Uint8Array([10]), true, 60, null);
    expect(sent.map((p) => `${p.kind}${p.key ? "*" : ""}:${p.bytes[0]}`)).toEqual(["vcfg:1", "v*:7", "v:8", "acfg:17", "a:1", "a:2", "acfg:17", "a:3", "vcfg:1", "v*:10"]);
    expect(pieceHeaders({ kind: "v", bytes: new Uint8Array(), timestampUs: 1_234_567, key: true })).toEqual({ "x-kind": "v", "x-ts": "1234", "x-tsu": "1234567", "x-key": "1" });
    expect(pieceHeaders({ kind: "a", bytes: new Uint8Array(), timestampUs: 999, key: false })).toEqual({ "x-kind": "a", "x-ts": "0", "x-tsu": "999" });
  });

  it("sends one round trip at a time, what queued meanwhile together; a stop drops the queue and silences the send it cut short", async () => {
    const answers: { resolve: () => void; reject: (e: unknown) => void }[] = [];
    const later = () => new Promise<void>((resolve, reject) => answers.push({ resolve, reject }));
    const bridge = new MockBridge().answer("stream_send", later).answer("stream_send_batch", later);
    const errors: string[] = [];
    const sender = new PieceSender(bridge, (t) => errors.push(t));
    const piece = (n: number): Piece => ({ kind: "v", bytes: new Uint8Array([n]), timestampUs: n * 1000, key: n === 2 });
    const sent = () => bridge.callsOf("stream_send").map((c) => c.body![0]);
    const batched = () => bridge.callsOf("stream_send_batch").map((c) => c.body!);
    for (const n of [1, 2, 3]) sender.send(piece(n));
    await settle();
    expect(sent()).toEqual([1]);
    answers[0].reject({ kind: "msg", message: "the server closed the connection" });
    await settle();
    expect(errors).toEqual(["the server closed the connection"]);
    // 2 and 3 queued meanwhile: one batch, in order, as the recording's batches are.
    expect(batched()).toEqual([chunkBatch([piece(2), piece(3)])]);
    sender.send(piece(4));
    answers[1].resolve();
    await settle();
    expect(sent()).toEqual([1, 4]);

    sender.stop();
    sender.send(piece(5));
    answers[2].reject({ kind: "not_found", message: "not found: no active stream" });
    await sender.drained();
    expect(sent()).toEqual([1, 4]);
    expect(bridge.callsOf("stream_send_batch")).toHaveLength(1);
    expect(errors).toEqual(["the server closed the connection"]);
  });

  it("puts sound in planar blocks of little-endian floats", () => {
    const left = new Float32Array([0.5, -1]);
    const right = new Float32Array([0.25, 1]);
    const body = planarBody([left, right]);
    const view = new DataView(body.buffer);
    expect(Array.from({ length: 4 }, (_, i) => view.getFloat32(i * 4, true))).toEqual([0.5, -1, 0.25, 1]);
    expect(audioHeaders({ rate: 48000, channels: [left, right], timestampUs: 0 })).toEqual({ "x-rate": "48000", "x-channels": "2", "x-samples": "2" });
  });
});

describe("stream health", () => {
  const stat = (over: Partial<StreamStat>): StreamStat => ({ id: "d", connected: false, bytesSent: 0, framesDropped: 0, startedMs: 0, error: null, notice: null, recentDrops: 0, lastDropMs: 0, ...over });

  it("words each destination's state, rate, drops and notice", () => {
    const cases: [StreamStat, StreamStat | null, number, Partial<ReturnType<typeof health>>][] = [
      [stat({}), null, 0, { state: "connecting", kbps: null, drops: "no drops", notice: "", error: "" }],
      [stat({ connected: true, bytesSent: 562_500 }), stat({ connected: true }), 1000, { state: "connected", kbps: 4500 }],
      [stat({ connected: true, framesDropped: 12, recentDrops: 3 }), null, 0, { drops: "12 dropped, 3 in the last 10 minutes" }],
      [stat({ notice: "server out of reach, trying until stopped" }), null, 0, { notice: "YouTube: server out of reach, trying until stopped" }],
      [stat({ notice: "The ingest keeps closing the connection." }), null, 0, { notice: "The ingest keeps closing the connection." }],
      [stat({ error: "publish refused" }), null, 0, { state: "ended", error: "YouTube: publish refused" }],
    ];
    for (const [now, before, ms, want] of cases) expect(health("YouTube", now, before, ms, ""), JSON.stringify(now)).toMatchObject(want);
    expect(noticeText("X", "  ")).toBe("");
  });
});

describe("words", () => {
  it("says every virtual-camera state and why NDI did not start", () => {
    const states: [string, RegExp][] = [
      ["unsupported", /no virtual camera/],
      ["not_in_build", /without the virtual camera/],
      ["failed", /failed to start/],
      ["ready", /ready/],
      ["needs_setup", /cannot open the virtual camera yet/],
      ["strange", /does not know \(strange\)/],
    ];
    for (const [s, want] of states) expect(vcamText(s)).toMatch(want);
    // While it runs, "ready" is said only when another program can open it.
    expect(vcamRunningText("ready", "Other programs find it as a PipeWire camera: choose “Vantora Virtual Camera” there.")).toBe("The virtual camera is on. Other programs find it as a PipeWire camera: choose “Vantora Virtual Camera” there.");
    expect(vcamRunningText("ready", "Another program is taking its picture now, through a PipeWire camera.")).toBe(
      "The virtual camera is on. Another program is taking its picture now, through a PipeWire camera.");
    expect(vcamRunningText("ready")).toBe("The virtual camera is ready: choose “Vantora Virtual Camera” in the other program.");
    expect(vcamRunningText("needs_setup", "PipeWire is not running for this user.")).toBe(
      "The virtual camera is on, but other programs cannot open it yet. PipeWire is not running for this user.");
    expect(vcamText("needs_setup", "Start it, and other programs find it as /dev/video4.")).toBe(
      "Other programs cannot open the virtual camera yet. Start it, and other programs find it as /dev/video4.");
    expect(ndiReasonText("runtime_missing")).toMatch(/runtime, which is not installed/);
    expect(ndiReasonText("other_output_on", "external")).toMatch(/virtual camera's\) feed is on|virtual camera's feed is on/);
    const ends: [string, RegExp | string][] = [
      ["gave up", /stopped answering.*Check its cable/],
      ["missing", /not connected to the computer/],
      ["never started", /gave no picture/],
      ["window closed", "Stopped: window closed"],
      ["The window \u201cHymns\u201d was closed.", "The window \u201cHymns\u201d was closed."],
    ];
    for (const [r, want] of ends) expect(endedText(r), r).toMatch(want);
    // A camera that never was there is not blamed on its cable.
    expect(endedText("missing")).not.toMatch(/cable/);
    const counts: [number, string][] = [[120_000, "2:00"], [61_000, "1:01"], [999, "0:01"], [0, ""]];
    for (const [ms, want] of counts) expect(countdownText(ms)).toBe(want);
  });
});

describe("clock texts", () => {
  it("rounds and shows the hours as each clock asks", () => {
    const cases: [number, ClockStyle, string][] = [
      // Rounding, at the edge of a minute and of an hour.
      [59.2, { round: "up", hours: "when needed" }, "1:00"],
      [59.8, { round: "down", hours: "when needed" }, "0:59"],
      [59.5, { round: "nearest", hours: "when needed" }, "1:00"],
      [59.4, { round: "nearest", hours: "when needed" }, "0:59"],
      [3599.2, { round: "up", hours: "when needed" }, "1:00:00"],
      // The hours: always, only past the hour, never.
      [0, { round: "down", hours: "always" }, "0:00:00"],
      [65, { round: "down", hours: "always" }, "0:01:05"],
      [36_005, { round: "down", hours: "always" }, "10:00:05"],
      [605, { round: "nearest", hours: "when needed" }, "10:05"],
      [3725.6, { round: "nearest", hours: "when needed" }, "1:02:06"],
      [3600, { round: "up", hours: "never" }, "60:00"],
      [7265, { round: "up", hours: "never" }, "121:05"],
    ];
    for (const [secs, style, want] of cases) expect(clockText(secs, style), `${secs} ${JSON.stringify(style)}`).toBe(want);
  });
});

describe("what the page says", () => {
  it("turns the core's refusals into sentences a volunteer can act on", () => {
    const cases: [unknown, string][] = [
      [{ kind: "not_found", message: "not found: no active stream" }, "The stream is not running. Press Start streaming to go live again."],
      ["not found: recording not active", "This recording had already stopped. Press Start recording to record again."],
      [{ message: "not found: no unified recording" }, "The stream is not being recorded. Press Record the stream to start."],
      [{ message: "io error: No space left on device" }, "The disk is full. Free some space, or choose another recordings folder, then try again."],
      [{ message: "nothing was recorded: no video reached the file" }, "Nothing was recorded: no picture reached the file. Put a source in the program, then record again."],
      [{ message: "recording write: the worker ended without a result" }, "Vantora was too busy to finish that. Try again in a moment."],
      [{ message: "invalid input: the page's address is empty" }, "The page's address is empty."],
      ["", "Something went wrong. Try again."],
    ];
    for (const [e, want] of cases) {
      const text = volunteerText(e);
      expect(text, JSON.stringify(e)).toBe(want);
      expect(text).not.toMatch(/^(not found|io error|invalid input):/);
    }
  });

  it("says what keeping the rate took", () => {
    expect(framesText(null)).toBe("");
    expect(framesText({ repeated: 0, dropped: 0 })).toBe("30 frames a second, none repeated or left out.");
    expect(framesText({ repeated: 1, dropped: 3 })).toBe("30 frames a second kept: 1 frame repeated, 3 frames left out because the computer was busy.");
  });

  it("lists the phones on the cable, and says what to do when there is none to use", () => {
    const got = cablePhones({ service: true, phones: [{ serial: "00008030-001A2B3C4D5E" }], android: [{ serial: "R5CT", model: "Pixel 7", state: "device" }, { serial: "X1", model: "Galaxy", state: "unauthorized" }], adb: true });
    expect(got.choices).toEqual([{ address: "usb:00008030-001A2B3C4D5E", label: "iPhone \u20264D5E" }, { address: "adb:R5CT", label: "Pixel 7" }]);
    expect(got.notes).toEqual([expect.stringMatching(/^Galaxy .* allow USB debugging/)]);
    expect(cablePhones({ service: false, phones: [], android: [], adb: false }).notes).toEqual([expect.stringMatching(/usbmuxd\), which is not running/)]);
    expect(cablePhones({ service: true, phones: [], android: [], adb: true }).notes).toEqual([expect.stringMatching(/^No phone is on the cable/)]);
    expect(cablePhones(null).notes).toEqual(["The phones on the cable could not be listed."]);
  });
});

describe("the picture rate", () => {
  it("leaves out a second picture for one place and repeats the late one into the places it skipped", () => {
    const cases: [string, number[], number[][], number, number][] = [
      ["on time", [0, 34, 67, 100], [[0], [1], [2], [3]], 0, 0],
      ["twice in one place", [0, 10, 34], [[0], [], [1]], 0, 1],
      ["late by two frames", [0, 100, 134], [[0], [1, 2, 3], [4]], 2, 0],
      ["a long stall repeats at most 15", [0, 2000], [[0], [45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60]], 59, 0],
    ];
    for (const [name, draws, want, repeated, dropped] of cases) {
      const pacer = new FramePacer(30);
      expect(draws.map((ms) => pacer.places(ms)), name).toEqual(want);
      expect([pacer.repeated, pacer.dropped], name).toEqual([repeated, dropped]);
    }
    const pacer = new FramePacer(30);
    expect([0, 1, 2, 30].map((s) => pacer.timeUs(s))).toEqual([0, 33333, 66667, 1_000_000]);
  });
});

// ---- the page with a recording core ----

const fakeEncoders = (supported = true) => {
  const log: string[] = [];
  const f: EncoderFactory = {
    support: async () => ({ video: supported, audio: supported, why: supported ? undefined : "H.264 encoding is not available" }),
    make: () => ({ start: () => log.push("start"), restart: () => log.push("restart"), frame: () => {}, sound: () => {}, stop: () => log.push("stop") }),
  };
  return { f, log };
};

function page(bridge: MockBridge, over: { encoders?: EncoderFactory; recorder?: () => Recorder } = {}) {
  const clock = new FakeClock();
  const host = freshHost();
  const p = new BroadcastPage(bridge, {
    timers: clock,
    now: clock.now,
    program: { timers: clock, frames: false, poller: { timers: clock, fetch: async () => ({ status: 204, tag: null, body: async () => new Blob() }), decode: async () => ({ width: 1, height: 1 }) as never } },
    channel: () => null,
    encoders: over.encoders ?? fakeEncoders().f,
    recorder: over.recorder ? () => over.recorder!() : () => "no recorder here",
  });
  host.append(p.root);
  return { p, clock, ...kit(() => p.root) };
}

describe("broadcast sources", () => {
  let bridge: MockBridge;
  beforeEach(() => {
    bridge = new MockBridge()
      .answer("camera_devices", [{ id: "/dev/video0", name: "Logitech C920", index: 0 }])
      .answer("camera_capture_start", (a: Record<string, unknown> | undefined) => a?.captureId)
      .answer("room_sound_devices", [{ name: "Speakers", isDefault: true, builtIn: true }]);
  });

  it("starts each camera under a fresh capture id and shows when it ends", async () => {
    const { p, click, all } = page(bridge);
    await p.open("sources");
    await click("[data-testid=add-camera]");
    await click("[data-testid=camera-choice-item]");
    await click("[data-testid=add-camera]");
    await click("[data-testid=camera-choice-item]");
    const starts = bridge.callsOf("camera_capture_start").map((c) => c.args!);
    expect(starts).toHaveLength(2);
    expect(starts[0]).toMatchObject({ deviceId: "/dev/video0", deviceIndex: 0, fps: 30, width: 1280, height: 720 });
    expect(starts[0].captureId).not.toBe(starts[1].captureId);
    expect(p.program.scene.slots[0]).toBe(p.sources()[0].id);
    bridge.emit("capture_ended", { captureId: starts[0].captureId, reason: "gave up" });
    expect(all("[data-testid=source-state]").map((e) => e.textContent)).toEqual([expect.stringMatching(/stopped answering/), "Ready"]);
  });

  it("a web page's zoom follows the core's events and steps with its buttons", async () => {
    bridge.answer("web_page_start", "web-page-1").answer("web_page_zoom_step", 1.1);
    const { p, click, type, q } = page(bridge);
    await p.open("sources");
    await click("[data-testid=add-web]");
    await type("[data-testid=web-url]", "https://lyrics.example.org/song");
    q<HTMLFormElement>("[data-testid=web-url]").form!.requestSubmit();
    await settle();
    const id = bridge.callsOf("web_page_start")[0].args!.sourceId;
    expect(bridge.callsOf("web_page_start")[0].args).toMatchObject({ url: "https://lyrics.example.org/song", width: 1280, height: 720, fps: 30 });
    await click("[data-testid=web-zoom-in]");
    expect(bridge.callsOf("web_page_zoom_step")[0].args).toEqual({ sourceId: id, step: "in" });
    expect(q("[data-testid=web-zoom]").textContent).toBe("110%");
    bridge.emit("web_page_zoom", { sourceId: id, zoom: 1.5, seq: 4 });
    expect(q("[data-testid=web-zoom]").textContent).toBe("150%");
    bridge.emit("web_page_zoom", { sourceId: "someone-else", zoom: 3, seq: 9 });
    expect(q("[data-testid=web-zoom]").textContent).toBe("150%");
  });

  it("a web page's and a camera's own sound come in with Its sound on their rows", async () => {
    bridge.answer("web_page_start", "web-page-1")
      .answer("camera_devices", [{ id: "usb-Webcam-video-index0", name: "HD Webcam", index: 0 }]).answer("camera_capture_start", "cam-1")
      .answer("camera_sound_device", { id: "alsa_input.usb-webcam", name: "HD Webcam Analog Stereo" })
      .answer("audio_devices_list", [{ index: 0, name: "HD Webcam Analog Stereo", isDefault: false, id: "alsa_input.usb-webcam", monitor: false }]);
    const { p, click, type, q, all } = page(bridge);
    await p.open("sources");
    await click("[data-testid=add-web]");
    await type("[data-testid=web-url]", "https://stream.example.org/live");
    q<HTMLFormElement>("[data-testid=web-url]").form!.requestSubmit();
    await settle();
    const id = bridge.callsOf("web_page_start")[0].args!.sourceId;
    await click("[data-testid=source-sound]");
    // The page starts again playing its sound (the sound section takes it).
    expect(bridge.callsOf("web_page_start")[1].args).toMatchObject({ sourceId: id, url: "https://stream.example.org/live", sound: true });
    expect(all("[data-testid=sound-row] .bc-kind").map((e) => e.textContent)).toEqual(["Page sound"]);

    await click("[data-testid=add-camera]");
    await click("[data-testid=camera-choice-item]");
    const rows = all("[data-testid=source-sound]");
    rows[rows.length - 1].click();
    await settle();
    expect(bridge.callsOf("camera_sound_device")[0].args).toEqual({ deviceId: "usb-Webcam-video-index0" });
    expect(all("[data-testid=sound-row] .bc-kind").map((e) => e.textContent)).toEqual(["Page sound", "Camera sound"]);
  });

  it("a phone's QR code holds the pairing payload and expires at 120 s", async () => {
    bridge.answer("phone_pairing_start", { payload: '{"a":["192.168.1.20"],"n":"Desk","p":17997,"t":"abc","vnpair":1}', port: 17997, addresses: ["192.168.1.20"], desktopName: "Desk", expiresInMs: 120_000 });
    const { p, clock, click, q } = page(bridge);
    await p.open("sources");
    await click("[data-testid=add-phone]");
    expect(q("[data-testid=pair-qr] svg")).not.toBeNull();
    expect(q("[data-testid=pair-countdown]").textContent).toBe("2:00");
    await clock.advance(119_000);
    expect(q("[data-testid=pair-countdown]").textContent).toBe("0:01");
    expect(q("[data-testid=pair-expired]")).toBeNull();
    await clock.advance(1000);
    expect(q("[data-testid=pair-expired]").textContent).toBe("The code has expired.");
    expect(bridge.callsOf("phone_pairing_stop")).toHaveLength(1);
  });

  it("a paired phone is connected with its code and joins the program", async () => {
    bridge.answer("phone_pairing_start", { payload: "x", port: 17997, addresses: [], desktopName: "Desk", expiresInMs: 120_000 }).answer("phone_connect", (a: Record<string, unknown> | undefined) => `phone-${a?.sourceId}`);
    const { p, click } = page(bridge);
    await p.open("sources");
    await click("[data-testid=add-phone]");
    bridge.emit("phone_paired", { address: "192.168.1.40", port: 17998, code: "123456", name: "Ruth's iPhone", platform: "ios" });
    await settle();
    expect(bridge.callsOf("phone_connect")[0].args).toMatchObject({ address: "ws://192.168.1.40:17998", token: "123456", h264: true });
    expect(p.sources()[0]).toMatchObject({ kind: "phone", via: "phone", label: "Ruth's iPhone" });
    expect(p.sources()[0].captureId).toBe(`phone-${p.sources()[0].id}`);
  });

  it("media asks whether it plays before anything, and converts what does not", async () => {
    const order: string[] = [];
    let converted: (path: string) => void = () => {};
    const note = (cmd: string, v: unknown) => () => (order.push(cmd), v);
    bridge
      .answer("library_pick_files", ["/home/ruth/Videos/welcome.mov"])
      .answer("media_unplayable_codec", note("media_unplayable_codec", "ProRes"))
      .answer("media_converted_copy", note("media_converted_copy", null))
      .answer("media_converter_available", note("media_converter_available", true))
      .answer("media_convert_info", note("media_convert_info", { durationSecs: 200.4, width: 1920, height: 1080, threads: 4, alpha: false }))
      .answer("media_convert", () => new Promise((r) => (converted = r)));
    const { p, click, q } = page(bridge);
    await p.open("sources");
    await click("[data-testid=add-media]");
    const id = bridge.callsOf("media_convert")[0].args!.id;
    // While it converts, the volunteer sees how long the file is.
    expect(q("[data-testid=convert-progress]").previousElementSibling!.textContent).toBe("Converting welcome.mov (3:20, 1920×1080) to a format this page plays…");
    bridge.emit("media_convert_progress", { id, fraction: 0.4 });
    expect(q<HTMLProgressElement>("[data-testid=convert-progress]").value).toBeCloseTo(0.4);
    converted("/data/converted/abc.webm");
    await vi.waitFor(() => expect(p.sources()).toHaveLength(1));
    expect(order).toEqual(["media_unplayable_codec", "media_converted_copy", "media_converter_available", "media_convert_info"]);
    expect(p.sources()[0]).toMatchObject({ kind: "media", path: "/data/converted/abc.webm", label: "welcome.mov" });
  });

  it("media plays only from the core's loopback address: a kept file is let in again first, and a file that cannot play says why on its row", async () => {
    const file = "/home/ruth/Videos/intro.mp4";
    const url = "http://127.0.0.1:40123/media/ab12";
    const refused = () => Promise.reject(new Error(`invalid input: this page may not play ${file}`));
    // media_http_url's answer before and after the page lets the file in.
    const cases: [string, () => unknown, () => unknown, string | null, RegExp | null][] = [
      ["loopback address", () => url, () => url, url, null],
      ["kept from an earlier run", refused, () => url, url, null],
      ["still refused", refused, refused, null, /^intro\.mp4 could not be played\. Vantora may not open that file/],
      ["gone", () => Promise.reject(new Error(`not found: no media file at ${file}`)), () => Promise.reject(new Error(`not found: no media file at ${file}`)), null, /could not be played\. The file is not there any more/],
      ["another host", () => "http://192.168.1.20:40123/media/ab12", () => "http://192.168.1.20:40123/media/ab12", null, /could not be played/],
    ];
    for (const [name, before, after, want, says] of cases) {
      let allowed = false;
      const b = new MockBridge()
        .answer("library_pick_files", [file])
        .answer("asset_allow_media", () => void (allowed = true))
        .answer("media_http_url", () => (allowed ? after() : before()));
      const { p, click, all } = page(b);
      await p.open("sources");
      await click("[data-testid=add-media]");
      await vi.waitFor(() => expect(p.sources()).toHaveLength(1));
      const v = p.program.mediaOf(p.sources()[0].id)!;
      if (want) await vi.waitFor(() => expect(v.getAttribute("src"), name).toBe(want));
      else await vi.waitFor(() => expect(all("[data-testid=source-state]")[0]?.textContent ?? "", name).toMatch(says!));
      if (!want) expect(v.getAttribute("src"), name).toBeNull();
      expect(v.crossOrigin, name).toBe("anonymous");
    }
    // Five pages in turn: longer than one test's usual time on a busy machine.
  }, 30_000);

  it("a media source taken out before its address comes never starts loading", async () => {
    let give: (url: string) => void = () => {};
    bridge.answer("library_pick_files", ["/home/ruth/Videos/intro.mp4"]).answer("media_http_url", () => new Promise((r) => (give = r)));
    const { p, click } = page(bridge);
    await p.open("sources");
    await click("[data-testid=add-media]");
    await vi.waitFor(() => expect(p.sources()).toHaveLength(1));
    const v = p.program.mediaOf(p.sources()[0].id)!;
    p.program.stop();
    give("http://127.0.0.1:40123/media/ab12");
    await settle();
    expect(v.getAttribute("src")).toBeNull();
  });

  it("sources come back at start, each saying plainly when its device is missing, and changes are kept", async () => {
    const kept = {
      sources: [
        { id: "cam-a", kind: "camera", label: "Logitech C920", device: "/dev/video0", index: 0 },
        { id: "cam-b", kind: "camera", label: "Old webcam", device: "usb-gone", index: 1 },
        { id: "screen-c", kind: "screen", label: "Slides", target_kind: "window", index: 77, title: "Slides" },
        { id: "web-d", kind: "web", label: "lyrics.example.org", device: "https://lyrics.example.org/", zoom: 1.25 },
        { id: "x", kind: "printer", label: "?" },
      ],
      scene: { layout: "inset", slots: ["web-d", "cam-a"], black: false },
    };
    bridge.answer("settings_get", { broadcast: kept }).fail("screen_capture_start", "not found: capture target window:77 (was the window closed?)").answer("web_page_start", "web-d");
    const { p, clock, all, click } = page(bridge);
    await p.restore();
    await p.open("sources");
    expect(p.sources().map((x) => x.id)).toEqual(["cam-a", "cam-b", "screen-c", "web-d"]);
    expect(p.program.scene).toMatchObject({ layout: "inset", slots: ["web-d", "cam-a"] });
    expect(bridge.callsOf("camera_capture_start").map((c) => c.args)).toEqual([{ captureId: "cam-a", deviceId: "/dev/video0", deviceIndex: 0, fps: 30, width: 1280, height: 720 }]);
    expect(bridge.callsOf("web_page_start")[0].args).toMatchObject({ sourceId: "web-d", url: "https://lyrics.example.org/", zoom: 1.25 });
    const states = all("[data-testid=source-state]").map((e) => e.textContent);
    expect(states[0]).toBe("Inset");
    expect(states[1]).toBe("Old webcam is not connected to this computer. Plug it in, then press Try again.");
    expect(states[2]).toBe("The window \u201cSlides\u201d is not open. Open it, then press Try again.");
    expect(states[3]).toBe("Main");
    expect(all("[data-testid=source-retry]")).toHaveLength(2);

    // Plugged in now: Try again starts it.
    bridge.answer("camera_devices", [{ id: "/dev/video0", name: "Logitech C920", index: 0 }, { id: "usb-gone", name: "Old webcam", index: 1 }]);
    await click("[data-testid=source-retry]");
    await settle();
    expect(bridge.callsOf("camera_capture_start").map((c) => c.args!.captureId)).toEqual(["cam-a", "cam-b"]);
    expect(all("[data-testid=source-state]")[1].textContent).toBe("Ready");

    // Removing one keeps the rest for next time, without secrets.
    bridge.calls = [];
    await click("[data-testid=source-remove]");
    await clock.advance(500);
    const updates = bridge.callsOf("settings_update");
    const saved = updates[updates.length - 1].args as { updates: { broadcast: { sources: { id: string }[]; scene: unknown } } };
    expect(saved.updates.broadcast.sources.map((x) => x.id)).toEqual(["cam-b", "screen-c", "web-d"]);
    expect(saved.updates.broadcast.scene).toEqual({ layout: "inset", slots: ["web-d", null], black: false });
  });

  it("a phone on the cable is chosen from the page, says how it is linked, and can be forgotten", async () => {
    bridge
      .answer("phone_pairing_start", { payload: "x", port: 17997, addresses: [], desktopName: "Desk", expiresInMs: 120_000 })
      .answer("phone_usb_list", { service: true, phones: [{ serial: "00008030-001A2B3C4D5E" }], android: [], adb: true })
      .answer("phone_connect", (a: Record<string, unknown> | undefined) => `phone-${a?.sourceId}`)
      .answer("phone_session_state", "connecting");
    const { p, clock, click, all } = page(bridge);
    await p.open("sources");
    await click("[data-testid=add-phone]");
    await settle();
    await click("[data-testid=cable-choice-item]");
    expect(bridge.callsOf("phone_connect")[0].args).toMatchObject({ address: "usb:00008030-001A2B3C4D5E", token: "", h264: true });
    expect(bridge.callsOf("phone_pairing_stop")).toHaveLength(1);
    bridge.answer("phone_session_state", "connected").answer("phone_link", "usb");
    await clock.advance(1000);
    expect(all("[data-testid=source-state]")[0].textContent).toBe("Main, on the cable");
    bridge.answer("phone_session_state", "refused");
    await clock.advance(5000);
    expect(all("[data-testid=source-state]")[0].textContent).toMatch(/^The phone refused this computer/);
    await click("[data-testid=phone-forget]");
    expect(p.sources()).toHaveLength(0);
    expect(bridge.callsOf("phone_forget_pairing")[0].args).toEqual({ sourceId: bridge.callsOf("phone_connect")[0].args!.sourceId });
  });

  it("words what the converter read of a file", () => {
    const cases: [Parameters<typeof mediaFacts>[0], string][] = [
      [{ durationSecs: 65, width: 1280, height: 720, alpha: false }, " (1:05, 1280×720)"],
      [{ durationSecs: 3725.6, width: null, height: null, alpha: true }, " (1:02:06, with transparency)"],
      [{ durationSecs: null, width: 1920, height: 0, alpha: false }, ""],
      [{ durationSecs: Number.NaN, width: null, height: null, alpha: false }, ""],
      [null, ""],
    ];
    for (const [info, want] of cases) expect(mediaFacts(info), JSON.stringify(info)).toBe(want);
  });

  it("a conversion can be cancelled from the page", async () => {
    bridge
      .answer("library_pick_files", ["/home/ruth/Videos/welcome.mov"])
      .answer("media_unplayable_codec", "ProRes")
      .answer("media_converted_copy", null)
      .answer("media_converter_available", true)
      .answer("media_convert", () => new Promise((_, fail) => (cancel = () => fail({ message: "cancelled" }))));
    let cancel = () => {};
    const { p, click, q } = page(bridge);
    await p.open("sources");
    await click("[data-testid=add-media]");
    const id = bridge.callsOf("media_convert")[0].args!.id;
    await click("[data-testid=convert-cancel]");
    expect(bridge.callsOf("media_convert_cancel")[0].args).toEqual({ id });
    cancel();
    await settle();
    expect(q("[data-testid=sources-note]").textContent).toBe("The conversion of welcome.mov was cancelled.");
    expect(p.sources()).toHaveLength(0);
  });

  it("room sound goes to the core as planar float blocks", async () => {
    bridge.answer("room_sound_start", { ok: true, reason: null });
    const { p, click, clock } = page(bridge);
    await p.open("sources");
    await click("[data-testid=room-toggle]");
    expect(bridge.callsOf("room_sound_start")[0].args).toEqual({ device: "Speakers", delayMs: 0 });
    await clock.advance(100);
    const pushes = bridge.callsOf("room_sound_push");
    expect(pushes.length).toBeGreaterThan(0);
    const h = pushes[0].headers!;
    expect(h).toEqual({ "x-rate": "48000", "x-channels": "2", "x-samples": "1024" });
    expect(pushes[0].body!.byteLength).toBe(2 * 1024 * 4);
    await click("[data-testid=room-toggle]");
    const n = bridge.callsOf("room_sound_push").length;
    await clock.advance(200);
    expect(bridge.callsOf("room_sound_push").length).toBe(n);
    expect(bridge.callsOf("room_sound_stop")).toHaveLength(1);
  });
});

describe("broadcast stream and recording", () => {
  const dests = [{ id: "yt", name: "YouTube", url: "rtmp://a.rtmp.youtube.com/live2", on: true }, { id: "fb", name: "Facebook", url: "http://live-api.facebook.com/rtmp", on: true }];

  // The web view's first answer about its encoders can take a minute on a
  // busy computer: it is asked for when the page opens, and a press that
  // still has to wait for it says so, starts once, or gives up in words.
  describe("a video encoder slow to get ready", () => {
    type Answer = "late" | "never" | "fails";
    const slowEncoders = (answer: Answer) => {
      const asked: string[] = [];
      const waiting: (() => void)[] = [];
      const f: EncoderFactory = {
        support: (w, h) => {
          asked.push(`${w}x${h}`);
          if (answer === "fails") return Promise.reject(new Error("GStreamer went away"));
          return new Promise((resolve) => waiting.push(() => resolve({ video: true, audio: true })));
        },
        make: () => ({ start: () => {}, restart: () => {}, frame: () => {}, sound: () => {}, stop: () => {} }),
      };
      return { f, asked, answer: () => waiting.splice(0).forEach((a) => a()) };
    };
    it("are not asked for by the Studio alone, and once by the Broadcast page", async () => {
      const enc = slowEncoders("never");
      const { p } = page(new MockBridge().answer("settings_get", { recording_resolution: "720p" }), { encoders: enc.f });
      await p.openStudio();
      await settle();
      expect(enc.asked).toEqual([]);
      await p.open("sources");
      await p.open("record");
      await settle();
      // The stream and a 720p recording share one answer.
      expect(enc.asked).toEqual(["1280x720"]);
    });
    const BUSY = /this computer is busy, and the video encoder is still getting ready/;
    const cases: { what: "stream" | "record"; answer: Answer; said: RegExp; started: number }[] = [
      { what: "stream", answer: "late", said: /^Streaming to YouTube\.$/, started: 1 },
      { what: "stream", answer: "never", said: /^Streaming did not start: the video encoder did not get ready within a minute and a half\. Close other programs, then press Start streaming again\.$/, started: 0 },
      { what: "stream", answer: "fails", said: /^Streaming cannot start: the web view could not tell whether it can encode video\.$/, started: 0 },
      { what: "record", answer: "late", said: /^Recording into \/rec\/a\.mp4$/, started: 1 },
      { what: "record", answer: "never", said: /^Recording did not start: the video encoder did not get ready within a minute and a half\. Close other programs, then press Start recording again\.$/, started: 0 },
      // Without the page's encoders the program's own recorder is tried.
      { what: "record", answer: "fails", said: /^Recording cannot start: no recorder here\.$/, started: 0 },
    ];
    for (const c of cases) {
      it(`${c.what}, the answer ${c.answer}`, async () => {
        localStorage.setItem(DESTINATIONS_KEY, JSON.stringify([dests[0]]));
        const bridge = new MockBridge()
          .answer("stream_keys_get", { yt: "yt-key-1" })
          .answer("settings_get", { recording_resolution: "1080p" })
          .answer("recordings_folder", "/rec")
          .answer("encoded_recording_start", { id: "enc_1", path: "/rec/a.mp4" });
        const enc = slowEncoders(c.answer);
        const { p, clock, click, q } = page(bridge, { encoders: enc.f });
        await p.open(c.what);
        await settle();
        // Asked as the page opens, for the stream's size and the recording's.
        expect(enc.asked.sort()).toEqual(["1280x720", "1920x1080"]);
        const note = () => q(`[data-testid=${c.what}-note]`).textContent ?? "";
        const press = () => click(`[data-testid=${c.what === "stream" ? "stream-start" : "record-toggle"}]`);
        const starts = () => bridge.callsOf(c.what === "stream" ? "stream_start" : "encoded_recording_start").length;
        await press();
        if (c.answer !== "fails") {
          await clock.advance(2000);
          expect(note()).not.toMatch(BUSY);
          await clock.advance(1500);
          expect(note()).toMatch(BUSY);
          // An impatient second press starts nothing more.
          await press();
          await clock.advance(10_000);
          expect(starts()).toBe(0);
          if (c.answer === "late") enc.answer();
          else await clock.advance(90_000);
        }
        await vi.waitFor(() => expect(note()).toMatch(c.said));
        expect(starts()).toBe(c.started);
        // The answer is kept: a press never asks again.
        expect(enc.asked.length).toBe(c.answer === "fails" ? 3 : 2);
      });
    }
  });

  it("starts with the stored keys, shows each destination's refusal and its health", async () => {
    localStorage.setItem(DESTINATIONS_KEY, JSON.stringify(dests));
    const bridge = new MockBridge()
      .answer("stream_keys_get", { yt: "yt-key-1", fb: "fb-key-2" })
      .answer("stream_start", (a: Record<string, unknown> | undefined) =>
        String(a?.url).startsWith("rtmp") ? null : Promise.reject({ kind: "msg", message: "URL must start with rtmp:// or rtmps://" }));
    const enc = fakeEncoders();
    const { p, clock, click, all } = page(bridge, { encoders: enc.f });
    await p.open("stream");
    expect(all("[data-testid=dest-key]").map((e) => (e as HTMLInputElement).type)).toEqual(["password", "password"]);
    await click("[data-testid=stream-start]");
    expect(bridge.callsOf("stream_start").map((c) => c.args)).toEqual([
      { id: "yt", url: "rtmp://a.rtmp.youtube.com/live2", key: "yt-key-1", width: 1280, height: 720, videoKbps: 4500 },
      { id: "fb", url: "http://live-api.facebook.com/rtmp", key: "fb-key-2", width: 1280, height: 720, videoKbps: 4500 },
    ]);
    expect(bridge.callsOf("stream_key_set")).toHaveLength(0);
    expect(all("[data-testid=dest-error]").map((e) => e.textContent)).toEqual(["Facebook: URL must start with rtmp:// or rtmps://."]);
    expect(enc.log).toEqual(["start", "restart"]);

    const stats = [
      [{ id: "yt", connected: true, bytesSent: 0, framesDropped: 0, startedMs: 1, error: null, notice: null, recentDrops: 0, lastDropMs: 0 }],
      [{ id: "yt", connected: true, bytesSent: 562_500, framesDropped: 2, startedMs: 1, error: null, notice: null, recentDrops: 2, lastDropMs: 5 }],
      [{ id: "yt", connected: false, bytesSent: 562_500, framesDropped: 2, startedMs: 1, error: null, notice: "server out of reach, trying until stopped", recentDrops: 2, lastDropMs: 5 }],
      [{ id: "yt", connected: false, bytesSent: 562_500, framesDropped: 2, startedMs: 1, error: "gave up after 10 attempts", notice: null, recentDrops: 2, lastDropMs: 5 }],
      [],
    ];
    bridge.answer("stream_stats", () => stats.shift() ?? []);
    const row = () => all("[data-testid=dest-row]")[0];
    const part = (t: string) => row().querySelector(`[data-testid=${t}]`)?.textContent ?? null;
    await clock.advance(1000);
    expect(part("dest-state")).toBe("Connected");
    await clock.advance(1000);
    expect([part("dest-kbps"), part("dest-drops")]).toEqual(["4500 kbit/s", "2 dropped, 2 in the last 10 minutes"]);
    await clock.advance(1000);
    expect([part("dest-state"), part("dest-notice")]).toEqual(["Connecting…", "YouTube: server out of reach, trying until stopped"]);
    await clock.advance(1000);
    expect([part("dest-state"), part("dest-error")]).toEqual(["Ended", "YouTube: gave up after 10 attempts"]);
    expect(enc.log).toEqual(["start", "restart", "stop"]);
    expect(bridge.callsOf("keep_awake").map((c) => c.args)).toEqual([{ on: true }, { on: false }]);
    await clock.advance(3000);
    expect(bridge.callsOf("stream_stats")).toHaveLength(4);
  });

  it("Stop cancels the page's queue before the core's stream, and no error of a cut send replaces its words", async () => {
    localStorage.setItem(DESTINATIONS_KEY, JSON.stringify([dests[0]]));
    let stopped: (() => void) | null = null;
    const bridge = new MockBridge()
      .answer("stream_keys_get", { yt: "yt-key-1" })
      .answer("stream_stats", [{ id: "yt", connected: true, bytesSent: 10, framesDropped: 0, startedMs: 1, error: null, notice: null, recentDrops: 0, lastDropMs: 0 }])
      .answer("stream_stop", () => new Promise<void>((r) => (stopped = r)));
    const log: string[] = [];
    let options: EncoderOptions | null = null;
    const encoders: EncoderFactory = {
      support: async () => ({ video: true, audio: true }),
      make: (_b, o) => {
        options = o;
        return { start: () => {}, restart: () => {}, frame: () => {}, sound: () => {}, stop: () => log.push(`encoder stop, ${bridge.callsOf("stream_stop").length} stream_stop`) };
      },
    };
    const { p, clock, click, q } = page(bridge, { encoders });
    await p.open("stream");
    await click("[data-testid=stream-start]");
    expect(q("[data-testid=stream-start]").textContent).toBe("Stop streaming");
    await click("[data-testid=stream-start]");
    expect(log).toEqual(["encoder stop, 0 stream_stop"]);
    // A send refused while the core stops, and figures asked for before.
    options!.onError("not found: no active stream");
    await clock.advance(5000);
    stopped!();
    await settle();
    options!.onError("not found: no active stream");
    const note = q("[data-testid=stream-note]");
    expect([note.textContent, note.classList.contains("error")]).toEqual(["Streaming stopped.", false]);
    expect(q("[data-testid=stream-start]").textContent).toBe("Start streaming");
    expect(q("[data-testid=dest-row]").textContent).toContain("Stopped");
    expect(bridge.callsOf("stream_stats")).toHaveLength(0);
  });

  it("a changed key is stored before the start, and no encoder says why", async () => {
    localStorage.setItem(DESTINATIONS_KEY, JSON.stringify([dests[0]]));
    const bridge = new MockBridge().answer("stream_keys_get", {});
    const none = page(bridge, { encoders: fakeEncoders(false).f });
    await none.p.open("stream");
    await none.click("[data-testid=stream-start]");
    expect(none.q("[data-testid=stream-note]").textContent).toBe("Streaming cannot start: H.264 encoding is not available.");
    expect(bridge.callsOf("stream_start")).toHaveLength(0);
    bridge.calls = [];
    const { p, click, type } = page(bridge);
    await p.open("stream");
    await type("[data-testid=dest-key]", "new-key");
    await click("[data-testid=stream-start]");
    expect(bridge.calls.map((c) => c.cmd).filter((c) => c.startsWith("stream_key") || c === "stream_start")).toEqual(["stream_keys_get", "stream_key_set", "stream_start"]);
    expect(bridge.callsOf("stream_key_set")[0].args).toEqual({ id: "yt", key: "new-key" });
  });

  it("records: start, a block a second appended in order, finish (no H.264 encoder in the page)", async () => {
    const rec: Recorder & { slices?: number } = {
      mimeType: "video/webm;codecs=vp8,opus",
      ondata: null,
      onstop: null,
      start(ms) {
        this.slices = ms;
      },
      stop() {
        this.ondata?.(new Blob([new Uint8Array([9, 9])]));
        this.onstop?.();
      },
    };
    const bridge = new MockBridge().answer("recording_start", { id: "rec-1", path: "/home/ruth/Videos/Vantora/2026-12-17.webm" }).answer("recording_finish", "/home/ruth/Videos/Vantora/2026-12-17.webm").answer("recordings_folder", "/home/ruth/Videos/Vantora").answer("recording_free_bytes", 50_000_000_000);
    const { p, click, q } = page(bridge, { recorder: () => rec, encoders: fakeEncoders(false).f });
    await p.open("record");
    expect(q("[data-testid=record-free]").textContent).toMatch(/^50.00 GB free there/);
    await click("[data-testid=record-toggle]");
    expect(bridge.callsOf("recording_start")[0].args).toEqual({ ext: "webm" });
    expect(rec.slices).toBe(1000);
    rec.ondata!(new Blob([new Uint8Array([1, 2, 3])]));
    rec.ondata!(new Blob([]));
    rec.ondata!(new Blob([new Uint8Array([4])]));
    await click("[data-testid=record-toggle]");
    await vi.waitFor(() => expect(bridge.callsOf("recording_finish")).toHaveLength(1));
    await settle();
    const appends = bridge.callsOf("recording_append");
    expect(appends.map((c) => [c.headers!["x-recording-id"], Array.from(c.body!)])).toEqual([["rec-1", [1, 2, 3]], ["rec-1", [4]], ["rec-1", [9, 9]]]);
    const finish = bridge.calls.findIndex((c) => c.cmd === "recording_finish");
    expect(finish).toBeGreaterThan(bridge.calls.lastIndexOf(appends[2]));
    expect(bridge.callsOf("recording_finish")[0].args).toEqual({ id: "rec-1" });
    expect(q("[data-testid=record-note]").textContent).toBe("Saved: /home/ruth/Videos/Vantora/2026-12-17.webm");

    // A recorder that gives nothing leaves an empty file: said, not "Saved".
    const silent: Recorder = { mimeType: "video/webm", ondata: null, onstop: null, start() {}, stop() { this.onstop?.(); } };
    const quiet = page(bridge, { recorder: () => silent, encoders: fakeEncoders(false).f });
    await quiet.p.open("record");
    await quiet.click("[data-testid=record-toggle]");
    await quiet.click("[data-testid=record-toggle]");
    await vi.waitFor(() => expect(bridge.callsOf("recording_finish")).toHaveLength(2));
    await settle();
    expect(quiet.q("[data-testid=record-note]").textContent).toMatch(/^Nothing was recorded: /);
  });

  it("records the page's H.264 and AAC through the program: batches of pieces, in order, then finish", async () => {
    let take: ((p: Piece) => void) | undefined;
    const log: string[] = [];
    const encoders: EncoderFactory = {
      support: async () => ({ video: true, audio: true }),
      make: (_b, o) => {
        take = o.take;
        return { start: (a) => log.push(`start ${a}`), restart: () => {}, frame: () => {}, sound: () => {}, stop: () => log.push("stop") };
      },
    };
    const bridge = new MockBridge()
      .answer("encoded_recording_start", { id: "enc_1", path: "/home/ruth/Videos/Vantora/2026-12-17.mp4" })
      .answer("encoded_recording_finish", "/home/ruth/Videos/Vantora/2026-12-17.mp4")
      .answer("recordings_folder", "/home/ruth/Videos/Vantora")
      .answer("settings_get", { recording_resolution: "720p" });
    const { p, clock, click, q } = page(bridge, { encoders });
    await p.open("record");
    await click("[data-testid=record-toggle]");
    expect(bridge.callsOf("encoded_recording_start")[0].args).toEqual({ width: 1280, height: 720, fps: 30, sound: true, startUs: 0 });
    expect(log).toEqual(["start true"]);
    take!({ kind: "vcfg", bytes: new Uint8Array([1, 100]), timestampUs: 0, key: false });
    take!({ kind: "v", bytes: new Uint8Array([7, 7, 7]), timestampUs: 0x1_0000_0001, key: true });
    await clock.advance(500);
    take!({ kind: "a", bytes: new Uint8Array([5]), timestampUs: 21_333, key: false });
    await click("[data-testid=record-toggle]");
    await vi.waitFor(() => expect(bridge.callsOf("encoded_recording_finish")).toHaveLength(1));
    await settle();
    const sends = bridge.callsOf("encoded_recording_send");
    expect(sends.map((c) => c.headers!["x-recording-id"])).toEqual(["enc_1", "enc_1"]);
    // kind, key, time (u64 µs) and length (u32), big-endian, then the bytes.
    expect(Array.from(sends[0].body!)).toEqual([
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 100,
      1, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 3, 7, 7, 7,
    ]);
    expect(Array.from(sends[1].body!)).toEqual([3, 0, 0, 0, 0, 0, 0, 0, 0x53, 0x55, 0, 0, 0, 1, 5]);
    expect(log).toEqual(["start true", "stop"]);
    expect(bridge.calls.findIndex((c) => c.cmd === "encoded_recording_finish")).toBeGreaterThan(bridge.calls.lastIndexOf(sends[1]));
    expect(bridge.callsOf("recording_start")).toHaveLength(0);
    expect(q("[data-testid=record-note]").textContent).toBe("Saved: /home/ruth/Videos/Vantora/2026-12-17.mp4");
  });
});

describe("a recording's last moments of sound", () => {
  const recordingBridge = () =>
    new MockBridge()
      .answer("encoded_recording_start", { id: "enc_1", path: "/rec/a.mp4" })
      .answer("encoded_recording_finish", "/rec/a.mp4")
      .answer("recordings_folder", "/rec")
      .answer("settings_get", { recording_resolution: "720p" });

  // The sound reaches the page from the audio thread: on a busy computer the
  // blocks of the last second before the stop are still on their way.
  it("waits for the sound of the moments before the stop, a few seconds at most", async () => {
    for (const late of [true, false]) {
      const got: number[] = [];
      let finishedAt = -1;
      const encoders: EncoderFactory = {
        support: async () => ({ video: true, audio: true }),
        make: () => ({ start: () => {}, restart: () => {}, frame: () => {}, sound: (b) => got.push(b.timestampUs), stop: () => {}, finish: async () => { finishedAt = clock.t; return { soundMs: 0, pictures: 0 }; } }),
      };
      const bridge = recordingBridge();
      const { p, clock, click } = page(bridge, { encoders });
      const listeners: ((b: AudioBlock) => void)[] = [];
      (p as unknown as { audio: ProgramAudio }).audio.subscribe = (f) => (listeners.push(f), () => {});
      const block = (endMs: number): AudioBlock => ({ rate: 48000, channels: [new Float32Array(4800), new Float32Array(4800)], timestampUs: (endMs - 100) * 1000 });
      await p.open("record");
      await click("[data-testid=record-toggle]");
      await clock.advance(2000);
      // The sound so far ends a second before the stop.
      listeners.forEach((f) => f(block(clock.t - 1000)));
      const stopAt = clock.t;
      await click("[data-testid=record-toggle]");
      await clock.advance(500);
      expect(finishedAt, `late ${late}`).toBe(-1);
      if (late) listeners.forEach((f) => f(block(stopAt)));
      await clock.advance(3000);
      await vi.waitFor(() => expect(bridge.callsOf("encoded_recording_finish")).toHaveLength(1));
      expect(got.length, `late ${late}`).toBe(late ? 2 : 1);
      // The late sound came and the end went on at once; none came, and it
      // went on after the few seconds it waits.
      expect(finishedAt - stopAt, `late ${late}`).toBeLessThanOrEqual(late ? 600 : 3100);
      expect(finishedAt - stopAt, `late ${late}`).toBeGreaterThanOrEqual(late ? 500 : 3000);
    }
  });

  // A microphone the core records plays behind the room on a busy
  // computer, and the blocks are stamped with when their sound happened:
  // what the room said just before the stop is still to come.
  it("waits longer for a sound source that plays behind the room", async () => {
    let finishedAt = -1;
    const encoders: EncoderFactory = {
      support: async () => ({ video: true, audio: true }),
      make: () => ({ start: () => {}, restart: () => {}, frame: () => {}, sound: () => {}, stop: () => {}, finish: async () => { finishedAt = clock.t; return { soundMs: 0, pictures: 0 }; } }),
    };
    const bridge = recordingBridge();
    const { p, clock, click } = page(bridge, { encoders });
    const audio = (p as unknown as { audio: ProgramAudio }).audio;
    const listeners: ((b: AudioBlock) => void)[] = [];
    audio.subscribe = (f) => (listeners.push(f), () => {});
    audio.soundBehindMs = () => 1500;
    const block = (endMs: number): AudioBlock => ({ rate: 48000, channels: [new Float32Array(4800), new Float32Array(4800)], timestampUs: (endMs - 100) * 1000 });
    await p.open("record");
    await click("[data-testid=record-toggle]");
    await clock.advance(2000);
    const stopAt = clock.t;
    listeners.forEach((f) => f(block(stopAt - 1500)));
    await click("[data-testid=record-toggle]");
    await clock.advance(1000);
    expect(finishedAt).toBe(-1);  // the sound rendered up to the stop is in, the room's last moments are not
    listeners.forEach((f) => f(block(stopAt)));
    await clock.advance(200);
    await vi.waitFor(() => expect(bridge.callsOf("encoded_recording_finish")).toHaveLength(1));
    expect(finishedAt - stopAt).toBeLessThanOrEqual(1300);
  });
});

describe("a recording that stops getting pictures or sound", () => {
  const PATH = "/home/ruth/Videos/Vantora/2026-12-30.mp4";
  // `lostMs`: the sound the encoders still held when they gave up at the end.
  const recordingPage = (lostMs = 0) => {
    let take: ((p: Piece) => void) | undefined;
    const encoders: EncoderFactory = {
      support: async () => ({ video: true, audio: true }),
      make: (_b, o) => {
        take = o.take;
        return { start: () => {}, restart: () => {}, frame: () => {}, sound: () => {}, stop: () => {}, finish: async () => ({ soundMs: lostMs, pictures: 0 }) };
      },
    };
    const bridge = new MockBridge()
      .answer("encoded_recording_start", { id: "enc_1", path: PATH })
      .answer("encoded_recording_finish", PATH)
      .answer("recordings_folder", "/home/ruth/Videos/Vantora")
      .answer("settings_get", { recording_resolution: "720p" });
    const got = page(bridge, { encoders });
    // Pictures and sound as the encoders give them, a second at a time.
    const run = async (seconds: number, what: { picture: boolean; sound: boolean }) => {
      for (let i = 0; i < seconds; i++) {
        if (what.picture) take!({ kind: "v", bytes: new Uint8Array([1]), timestampUs: 0, key: true });
        if (what.sound) take!({ kind: "a", bytes: new Uint8Array([2]), timestampUs: 0, key: false });
        await got.clock.advance(1000);
      }
    };
    return { ...got, run, start: () => got.click("[data-testid=record-toggle]") };
  };

  // A page that stopped giving pictures after 3:19 of a ten-minute recording
  // (its main thread held) said "Saved" as if the file were whole.
  // Each case: 20 s whole, then 10 s as the case has it, then 10 s whole
  // again or still as the case has it.
  const cases = [
    { name: "whole", stop: { picture: true, sound: true }, again: true, during: /^Recording into /, end: `Saved: ${PATH}` },
    { name: "whole, but the sound's encoder could not give its last minute", lostMs: 61_000, stop: { picture: true, sound: true }, again: true, during: /^Recording into /, end: `Saved, but the last 1:01 of sound is missing: the computer was too busy to encode it in time. ${PATH}` },
    { name: "pictures and sound stop for good", stop: { picture: false, sound: false }, again: false, during: /^No picture has reached the recording since 0:19\. /, end: `Saved, but 0:21 of its 0:40 have no picture: it stopped reaching the file at 0:19. ${PATH}` },
    { name: "pictures stop, then come again", stop: { picture: false, sound: true }, again: true, during: /^No picture has reached the recording since 0:19\. /, end: `Saved, but 0:11 of its 0:40 have no picture: it stopped reaching the file at 0:19. ${PATH}` },
    { name: "sound stops for good", stop: { picture: true, sound: false }, again: false, during: /^No sound has reached the recording since 0:19\. /, end: `Saved, but 0:21 of its 0:40 have no sound: it stopped reaching the file at 0:19. ${PATH}` },
  ];
  it.each(cases)("$name", async ({ stop, again, during, end, lostMs }) => {
    const { p, q, run, start } = recordingPage(lostMs);
    await p.open("record");
    await start();
    await run(20, { picture: true, sound: true });
    await run(10, stop);
    expect(q("[data-testid=record-note]").textContent).toMatch(during);
    await run(10, again ? { picture: true, sound: true } : stop);
    await start();
    await vi.waitFor(() => expect(q("[data-testid=record-note]").textContent).toBe(end));
    expect(q("[data-testid=record-note]").classList.contains("error")).toBe(end !== `Saved: ${PATH}`);
  }, 30_000);
});

describe("past recordings and the recording's size", () => {
  const REC = [
    { path: "/rec/Vantora 2026-12-27 10.00.00.mp4", name: "Vantora 2026-12-27 10.00.00.mp4", startedAtMs: Date.UTC(2026, 11, 27, 10), bytes: 2_500_000_000, markers: 3 },
    { path: "/rec/Easter.mp4", name: "Easter.mp4", startedAtMs: null, bytes: 1200, markers: 0 },
  ];

  it("the size the settings ask is the size recorded, composed at that size", async () => {
    const made: { width: number; height: number; canvas: [number, number] }[] = [];
    const encoders: EncoderFactory = {
      support: async () => ({ video: true, audio: false }),
      make: (_b, o) => {
        made.push({ width: o.width, height: o.height, canvas: [o.canvas.width, o.canvas.height] });
        return { start: () => {}, restart: () => {}, frame: () => {}, sound: () => {}, stop: () => {} };
      },
    };
    for (const [setting, size] of [["1080p", [1920, 1080]], ["720p", [1280, 720]], [undefined, [1920, 1080]]] as const) {
      const bridge = new MockBridge()
        .answer("encoded_recording_start", { id: "enc_1", path: "/rec/a.mp4" })
        .answer("encoded_recording_finish", "/rec/a.mp4")
        .answer("recordings_folder", "/rec")
        .answer("recordings_list", [])
        .answer("settings_get", setting ? { recording_resolution: setting } : {});
      const { p, click } = page(bridge, { encoders });
      await p.open("record");
      await click("[data-testid=record-toggle]");
      expect(bridge.callsOf("encoded_recording_start")[0].args).toEqual({ width: size[0], height: size[1], fps: 30, sound: false, startUs: 0 });
      expect(made.pop()).toEqual({ width: size[0], height: size[1], canvas: size });
      await click("[data-testid=record-toggle]");
    }
  });

  it("lists them from the core, plays, shows, renames in place and moves one to the trash after a second press", async () => {
    let rows = [...REC];
    const bridge = new MockBridge()
      .answer("recordings_folder", "/rec")
      .answer("recordings_list", () => rows)
      .answer("recording_play", null)
      .answer("reveal_path", null)
      .answer("recording_rename", (a: Record<string, unknown> | undefined) => {
        const to = `/rec/${String(a!.name).trim()}.mp4`;
        rows = rows.map((r) => (r.path === a!.path ? { ...r, path: to, name: `${String(a!.name).trim()}.mp4` } : r));
        return to;
      })
      .answer("recording_trash", (a: Record<string, unknown> | undefined) => void (rows = rows.filter((r) => r.path !== a!.path)));
    const { p, click, q, all } = page(bridge);
    await p.open("record");
    await settle();
    const texts = () => all("[data-testid=recording-row] .bc-recording-head").map((r) => r.textContent);
    expect(texts()[0]).toMatch(/^Vantora 2026-12-27 10\.00\.00\.mp4\d{4}-\d\d-\d\d \d\d:\d\d · 2\.50 GB · 3 markers$/);
    expect(texts()[1]).toBe("Easter.mp41 kB");
    await click("[data-testid=recording-play]");
    expect(bridge.callsOf("recording_play")[0].args).toEqual({ path: REC[0].path });
    expect(q("[data-testid=recordings-note]").textContent).toBe("“Vantora 2026-12-27 10.00.00.mp4” opens in the video player.");
    await click("[data-testid=recording-reveal]", 1);
    expect(bridge.callsOf("reveal_path")[0].args).toEqual({ path: "/rec/Easter.mp4" });

    await click("[data-testid=recording-rename]");
    const box = q<HTMLInputElement>("[data-testid=recording-new-name]");
    expect(box.value).toBe("Vantora 2026-12-27 10.00.00");
    expect(document.activeElement).toBe(box);
    box.value = "Christmas morning";
    box.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    await settle();
    await settle();
    expect(bridge.callsOf("recording_rename")[0].args).toEqual({ path: REC[0].path, name: "Christmas morning" });
    expect(all("[data-testid=recording-row] strong").map((e) => e.textContent)).toEqual(["Christmas morning.mp4", "Easter.mp4"]);
    expect(q("[data-testid=recordings-note]").textContent).toBe("Renamed: “Christmas morning.mp4”.");

    await click("[data-testid=recording-trash]", 1);
    expect(bridge.callsOf("recording_trash")).toHaveLength(0);
    await click("[data-testid=recording-trash]", 1);
    await settle();
    expect(bridge.callsOf("recording_trash")[0].args).toEqual({ path: "/rec/Easter.mp4" });
    expect(all("[data-testid=recording-row] strong").map((e) => e.textContent)).toEqual(["Christmas morning.mp4"]);
    expect(q("[data-testid=recordings-note]").textContent).toBe("“Easter.mp4” is in the trash: it can be taken back from there.");

    // The core's refusal is said as it stands, the list read again.
    bridge.fail("recording_play", "That recording's file is no longer in its folder: it was moved or deleted outside Vantora.");
    await click("[data-testid=recording-play]");
    expect(q("[data-testid=recordings-note]").textContent).toBe("That recording's file is no longer in its folder: it was moved or deleted outside Vantora.");
  });
});

describe("the stream's own recording, markers and the keychain", () => {
  it("records the stream itself and puts markers in the running recording", async () => {
    const bridge = new MockBridge()
      .answer("unified_recording_start", "/rec/Vantora 2026-12-18 10.00.00.mp4")
      .answer("unified_recording_finish", "/rec/Vantora 2026-12-18 10.00.00.mp4")
      .answer("recordings_folder", "/rec");
    const { p, clock, click, type, q, all } = page(bridge);
    await p.open("record");
    expect(q<HTMLButtonElement>("[data-testid=marker-add]").disabled).toBe(true);
    await click("[data-testid=record-stream-toggle]");
    expect(bridge.callsOf("unified_recording_start")[0].args).toEqual({ width: 1280, height: 720, fps: 30 });
    expect(q("[data-testid=record-stream-note]").textContent).toBe("Recording the stream into /rec/Vantora 2026-12-18 10.00.00.mp4");
    await clock.advance(65_000);
    await type("[data-testid=marker-label]", "Sermon");
    await click("[data-testid=marker-add]");
    await clock.advance(5_000);
    await click("[data-testid=marker-add]");
    expect(bridge.callsOf("recording_marker").map((c) => c.args)).toEqual([{ tsMs: clock.t - 5_000, label: "Sermon" }, { tsMs: clock.t, label: "Marker 2" }]);
    expect(all("[data-testid=marker-row]").map((e) => e.textContent)).toEqual(["0:01:05 Sermon", "0:01:10 Marker 2"]);
    expect(q("[data-testid=marker-note]").textContent).toBe("2 markers in this recording.");
    await click("[data-testid=record-stream-toggle]");
    expect(q("[data-testid=record-stream-note]").textContent).toBe("Saved the stream: /rec/Vantora 2026-12-18 10.00.00.mp4");

    // Not running: said as a sentence, not as the core's error kind.
    bridge.fail("unified_recording_finish", "not found: no unified recording");
    bridge.answer("unified_recording_start", "/rec/b.mp4");
    await click("[data-testid=record-stream-toggle]");
    await click("[data-testid=record-stream-toggle]");
    expect(q("[data-testid=record-stream-note]").textContent).toBe("The stream's recording was not saved. The stream is not being recorded. Press Record the stream to start.");
  });

  it("says what the keychain will hold before its first use, and when a key is kept for this run only", async () => {
    localStorage.setItem(DESTINATIONS_KEY, JSON.stringify([{ id: "yt", name: "YouTube", url: "rtmp://a.rtmp.youtube.com/live2", on: true }]));
    const bridge = new MockBridge().answer("stream_keys_get", {}).answer("keychain_status", { state: "setup", remoteLinkKept: false }).answer("stream_key_set", { remembered: false });
    const { p, click, type, q } = page(bridge);
    await p.open("stream");
    await type("[data-testid=dest-key]", "new-key");
    await click("[data-testid=stream-start]");
    expect(q("[data-testid=stream-keychain]").textContent).toMatch(/keychain.*choose a password for a new keyring/);
    expect(bridge.callsOf("stream_key_set")).toHaveLength(0);
    expect(bridge.callsOf("stream_start")).toHaveLength(0);
    await click("[data-testid=keychain-continue]");
    await settle();
    expect(bridge.callsOf("stream_key_set")[0].args).toEqual({ id: "yt", key: "new-key" });
    expect(bridge.callsOf("stream_start")).toHaveLength(1);
    expect(q("[data-testid=stream-keychain]").textContent).toBe("The stream key was not kept in this computer's keychain: it works until Vantora closes, and must be typed again next time.");
  });

  it("Not now streams at once with the key as typed, keeps none, says so, and asks no more this run", async () => {
    localStorage.setItem(DESTINATIONS_KEY, JSON.stringify([{ id: "yt", name: "YouTube", url: "rtmp://a.rtmp.youtube.com/live2", on: true }]));
    const bridge = new MockBridge().answer("stream_keys_get", {}).answer("keychain_status", { state: "setup", remoteLinkKept: false }).answer("stream_key_set", { remembered: true });
    const { p, click, type, q } = page(bridge);
    await p.open("stream");
    await type("[data-testid=dest-key]", "new-key");
    await click("[data-testid=stream-start]");
    await click("[data-testid=keychain-later]");
    await settle();
    expect(bridge.callsOf("stream_key_set")).toHaveLength(0);
    expect(bridge.callsOf("stream_start").map((c) => c.args!.key)).toEqual(["new-key"]);
    expect(q("[data-testid=stream-keychain]").textContent).toBe("Streaming without keeping the stream key, as asked: it works until Vantora closes, and must be typed again next time.");
    expect(q("[data-testid=stream-start]").textContent).toBe("Stop streaming");
    expect(bridge.callsOf("keychain_status")).toHaveLength(1);
  });
});

describe("broadcast outputs and studio", () => {
  it("words NDI's refusals and the virtual camera's state, and feeds frames while on", async () => {
    const bridge = new MockBridge()
      .answer("vcam_status", { state: "not_in_build", running: false, message: null, osMajor: 0 })
      .answer("ndi_output_start", { ok: false, reason: "runtime_missing", other: null });
    const { p, click, q, clock } = page(bridge);
    await p.open("outputs");
    expect(q("[data-testid=vcam-note]").textContent).toMatch(/without the virtual camera/);
    expect(q<HTMLButtonElement>("[data-testid=vcam-toggle]").disabled).toBe(true);
    expect(q<HTMLButtonElement>("[data-testid=vcam-remove]").disabled).toBe(true);
    await click("[data-testid=ndi-toggle]");
    expect(q("[data-testid=ndi-note]").textContent).toMatch(/runtime, which is not installed/);
    bridge.answer("ndi_output_start", { ok: false, reason: "other_output_on", other: "external" });
    await click("[data-testid=ndi-toggle]");
    expect(q("[data-testid=ndi-note]").textContent).toMatch(/Only one NDI feed runs at a time/);
    bridge.answer("ndi_output_start", { ok: true, reason: null, other: null });
    await click("[data-testid=ndi-toggle]");
    expect(bridge.callsOf("ndi_output_start").slice(-1)[0].args).toEqual({ id: "present", name: null, fps: null });
    expect((p.panels.outputs as unknown as { feed: { targets: Set<string> } }).feed.targets).toEqual(new Set(["present"]));
    expect(q("[data-testid=ndi-note]").textContent).toBe("The program is on the network as an NDI source, with its sound.");
    // The program's sound goes with the feed, in planar blocks, until it is unticked.
    await clock.advance(100);
    const sound = bridge.callsOf("ndi_output_audio");
    expect(sound.length).toBeGreaterThan(0);
    expect(sound[0].headers).toEqual({ "x-rate": "48000", "x-channels": "2", "x-samples": "1024", "x-id": "present" });
    await click("[data-testid=ndi-sound]");
    const n = bridge.callsOf("ndi_output_audio").length;
    await clock.advance(200);
    expect(bridge.callsOf("ndi_output_audio")).toHaveLength(n);
    expect(q("[data-testid=ndi-note]").textContent).toBe("The program is on the network as an NDI source, without sound.");
    await click("[data-testid=output-open]");
    expect(bridge.callsOf("output_open")[0].args).toEqual({ windowed: false });
    bridge.emit("output_closed", null);
    expect(q("[data-testid=output-note]").textContent).toBe("The program output window was closed.");
  });

  it("removes the virtual camera on a second press, its pictures stopped first, and says how it went", async () => {
    const PIPEWIRE = "Start it, and other programs find it as a PipeWire camera.";
    const cases = [
      { running: true, said: `The virtual camera is stopped and removed from this computer. Other programs cannot open the virtual camera yet. ${PIPEWIRE}` },
      { running: false, said: `The virtual camera is removed from this computer. Other programs cannot open the virtual camera yet. ${PIPEWIRE}` },
    ];
    for (const c of cases) {
      // As the core does: the removal stops a running camera.
      let running = c.running;
      let fedAtRemoval: boolean | null = null;
      const bridge = new MockBridge()
        .answer("vcam_status", () => (running ? { state: "ready", running, message: "Other programs find it as a PipeWire camera: choose “Vantora Virtual Camera” there.", osMajor: 0 } : { state: "needs_setup", running, message: PIPEWIRE, osMajor: 0 }))
        .answer("vcam_remove", () => ((fedAtRemoval = targets.has("external")), (running = false), null));
      const { p, click, q } = page(bridge);
      await p.open("outputs");
      const targets = (p.panels.outputs as unknown as { feed: { targets: Set<string> } }).feed.targets;
      expect(targets.has("external"), `running ${c.running}`).toBe(c.running);
      await click("[data-testid=vcam-remove]");
      expect(q("[data-testid=vcam-remove]").textContent).toBe("Remove it?");
      expect(bridge.callsOf("vcam_remove")).toHaveLength(0);
      await click("[data-testid=vcam-remove]");
      expect(bridge.calls.map((k) => k.cmd).filter((k) => k.startsWith("vcam_"))).toEqual(["vcam_status", "vcam_remove", "vcam_status"]);
      expect(fedAtRemoval).toBe(false);
      expect(targets.has("external")).toBe(false);
      expect(q("[data-testid=vcam-note]").textContent).toBe(c.said);
      expect(q("[data-testid=vcam-note]").classList.contains("error")).toBe(false);
      expect(q("[data-testid=vcam-toggle]").textContent).toBe("Start the virtual camera");
      expect(q("[data-testid=vcam-remove]").textContent).toBe("Remove from this computer");
      expect(q<HTMLButtonElement>("[data-testid=vcam-remove]").disabled).toBe(false);
    }
  });

  it("a camera still ready after the removal is said not to be removed", async () => {
    // The core answers the removal with nothing either way; the state read after it tells.
    const bridge = new MockBridge()
      .answer("vcam_status", { state: "ready", running: true, message: "Other programs find it as a PipeWire camera: choose “Vantora Virtual Camera” there.", osMajor: 0 })
      .answer("vcam_remove", null);
    const { p, click, q } = page(bridge);
    await p.open("outputs");
    await click("[data-testid=vcam-remove]");
    await click("[data-testid=vcam-remove]");
    expect(q("[data-testid=vcam-note]").textContent).toBe(
      "The virtual camera could not be removed: it is still on this computer. The virtual camera is on. Other programs find it as a PipeWire camera: choose “Vantora Virtual Camera” there.",
    );
    expect(q("[data-testid=vcam-note]").classList.contains("error")).toBe(true);
  });

  it("a removal that does not go through is said in words, with the camera's state after it", async () => {
    const bridge = new MockBridge()
      .answer("vcam_status", { state: "ready", running: true, message: "Other programs find it as a PipeWire camera: choose “Vantora Virtual Camera” there.", osMajor: 0 })
      .fail("vcam_remove", { kind: "msg", message: "the worker ended without a result" });
    const { p, click, q } = page(bridge);
    await p.open("outputs");
    await click("[data-testid=vcam-remove]");
    await click("[data-testid=vcam-remove]");
    expect(q("[data-testid=vcam-note]").textContent).toBe(
      "The virtual camera could not be removed. Vantora was too busy to finish that. Try again in a moment. The virtual camera is on. Other programs find it as a PipeWire camera: choose “Vantora Virtual Camera” there.",
    );
    expect(q("[data-testid=vcam-note]").classList.contains("error")).toBe(true);
    // Still on: the buttons stop or remove it again, and its pictures go on.
    expect(q("[data-testid=vcam-toggle]").textContent).toBe("Stop the virtual camera");
    expect(q<HTMLButtonElement>("[data-testid=vcam-remove]").disabled).toBe(false);
    expect((p.panels.outputs as unknown as { feed: { targets: Set<string> } }).feed.targets.has("external")).toBe(true);
  });

  it("while the camera runs its note follows the core: the outlet coming up, a program taking it, and leaving", async () => {
    const OPEN = "Other programs find it as a PipeWire camera: choose “Vantora Virtual Camera” there.";
    const TAKEN = "Another program is taking its picture now, through a PipeWire camera.";
    let now: { state: string; running: boolean; message: string } = { state: "needs_setup", running: false, message: "Start it, and other programs find it as a PipeWire camera." };
    const bridge = new MockBridge()
      .answer("vcam_status", () => ({ ...now, osMajor: 0 }))
      .answer("vcam_start", () => ((now = { state: "needs_setup", running: true, message: "It goes out as a PipeWire camera as soon as the program picture arrives." }), { ok: true, state: null }))
      .answer("vcam_stop", () => ((now = { state: "needs_setup", running: false, message: "Start it, and other programs find it as a PipeWire camera." }), null));
    const { p, click, q, clock } = page(bridge);
    await p.open("outputs");
    await click("[data-testid=vcam-toggle]");
    const note = () => q("[data-testid=vcam-note]").textContent;
    expect(note()).toBe("The virtual camera is on, but other programs cannot open it yet. It goes out as a PipeWire camera as soon as the program picture arrives.");
    const steps: [typeof now, string][] = [
      [{ state: "ready", running: true, message: OPEN }, `The virtual camera is on. ${OPEN}`],
      [{ state: "ready", running: true, message: TAKEN }, `The virtual camera is on. ${TAKEN}`],
      [{ state: "ready", running: true, message: OPEN }, `The virtual camera is on. ${OPEN}`],
    ];
    for (const [state, said] of steps) {
      now = state;
      await clock.advance(2000);
      await settle();
      expect(note()).toBe(said);
      expect(q("[data-testid=vcam-note]").classList.contains("error")).toBe(false);
    }
    // Unchanged, the note is left alone; stopped, nothing is asked any more.
    const asked = bridge.callsOf("vcam_status").length;
    await clock.advance(2000);
    await settle();
    expect(bridge.callsOf("vcam_status")).toHaveLength(asked + 1);
    await click("[data-testid=vcam-toggle]");
    expect(note()).toBe("Other programs cannot open the virtual camera yet. Start it, and other programs find it as a PipeWire camera.");
    const stopped = bridge.callsOf("vcam_status").length;
    await clock.advance(10000);
    await settle();
    expect(bridge.callsOf("vcam_status")).toHaveLength(stopped);
  });

  it("an NDI feed already on when the page opens is fed from it, and its button stops it", async () => {
    const bridge = new MockBridge()
      .answer("vcam_status", { state: "not_in_build", running: false, message: null, osMajor: 0 })
      .answer("ndi_output_status", (a: Record<string, unknown> | undefined) => a?.id === "present");
    const { p, click, q } = page(bridge);
    await p.open("outputs");
    await settle();
    expect(bridge.callsOf("ndi_output_status")[0].args).toEqual({ id: "present" });
    expect((p.panels.outputs as unknown as { feed: { targets: Set<string> } }).feed.targets).toEqual(new Set(["present"]));
    expect(q("[data-testid=ndi-toggle]").textContent).toBe("Stop the NDI feed");
    expect(q("[data-testid=ndi-note]").textContent).toBe("The NDI feed is on: the program is on the network as an NDI source, with its sound.");
    await click("[data-testid=ndi-toggle]");
    expect(bridge.callsOf("ndi_output_stop")[0].args).toEqual({ id: "present" });
    expect(bridge.callsOf("ndi_output_start")).toHaveLength(0);
    expect(q("[data-testid=ndi-note]").textContent).toBe("The NDI feed is off.");
  });

  it("social export: the transcript corrected, progress shown, posts and cards, offline marked", async () => {
    const png = "data:image/png;base64,iVBORw0KGgo=";
    let progress: (p: number, s: string) => void = () => {};
    let finish = () => {};
    const bridge = new MockBridge()
      .answer("transcription_get_sessions", [{ id: "s1", title: "Sunday morning", started_at: "2026-12-13T10:00:00Z" }])
      .answer("social_export_correct", { correctedText: "Grace teaches us." })
      .answer("social_export_generate", () => new Promise((r) => {
        progress = (p, s) => bridge.emit("social_export_progress", { percent: p, stage: s });
        finish = () => r({ images: [{ dataUrl: png, reference: "John 3:16", style: "sunrise", variation: 0 }, { dataUrl: "javascript:alert(1)", reference: "x", style: "", variation: 1 }], offline: true, textPosts: [{ id: "k", style: "k", title: "Key Takeaways", content: "Grace.", scriptures: [], hashtags: ["#Grace"], attribution: "" }] });
      }));
    const { p, click, q, all } = page(bridge);
    await p.open("studio");
    await click("[data-testid=studio-read]");
    expect(bridge.callsOf("social_export_correct")[0].args).toEqual({ sessionId: "s1" });
    q<HTMLTextAreaElement>("[data-testid=studio-text]").value = "Grace teaches us all.";
    await click("[data-testid=studio-generate]");
    const seen: [number, string][] = [];
    for (const [n, s] of [[20, "generating"], [50, "rendering-images"], [100, "done"]] as [number, string][]) {
      progress(n, s);
      seen.push([q<HTMLProgressElement>("[data-testid=studio-progress]").value, q("[data-testid=studio-note]").textContent!]);
    }
    expect(seen).toEqual([[20, "Writing the posts…"], [50, "Drawing the verse cards…"], [100, "Done."]]);
    finish();
    await vi.waitFor(() => expect(all("[data-testid=post-card]")).toHaveLength(1));
    expect(bridge.callsOf("social_export_generate")[0].args).toEqual({ sessionId: "s1", correctedText: "Grace teaches us all." });
    expect(all("[data-testid=post-card]")).toHaveLength(1);
    expect(all("[data-testid=verse-card]")).toHaveLength(1);
    expect(all("[data-testid=card-offline]").map((e) => e.textContent)).toEqual(["offline"]);
    expect(q("[data-testid=studio-note]").textContent).toMatch(/drawn on this computer/);
  });

  it("social export: posts drawn as pictures and saved; cards made earlier come back with their service", async () => {
    const png = "data:image/png;base64,iVBORw0KGgo=";
    const post = { id: "k", style: "k", title: "Key Takeaways", content: "Grace.", scriptures: [], hashtags: [], attribution: "" };
    const bridge = new MockBridge()
      .answer("transcription_get_sessions", [{ id: "s1", title: "Sunday morning", started_at: "2026-12-13T10:00:00Z" }])
      .answer("social_export_correct", { correctedText: "Grace teaches us." })
      .answer("social_export_cached_images", [{ dataUrl: png, reference: "John 3:16", style: "Sunset Ember", variation: 1 }, { dataUrl: "data:text/html,<b>", reference: "x", style: "", variation: 0 }])
      .answer("social_export_generate", { images: [], offline: false, textPosts: [post] })
      .answer("social_export_post_cards", [{ title: "Key Takeaways", dataUrl: png }, { title: "Bad", dataUrl: "javascript:1" }])
      .answer("social_export_post_images", [{ path: "/home/u/Vantora/exports/1-0-Key-Takeaways.png", title: "Key Takeaways" }]);
    const { p, click, q, all } = page(bridge);
    await p.open("studio");
    await click("[data-testid=studio-read]");
    await vi.waitFor(() => expect(all("[data-testid=verse-card]")).toHaveLength(1));
    expect(bridge.callsOf("social_export_cached_images")[0].args).toEqual({ sessionId: "s1" });
    expect(q("[data-testid=studio-note]").textContent).toBe("1 verse card made earlier for this service is below. Put right what was misheard to make new posts.");
    expect(q<HTMLButtonElement>("[data-testid=studio-save-all]").disabled).toBe(false);

    await click("[data-testid=studio-generate]");
    await vi.waitFor(() => expect(all("[data-testid=post-card]")).toHaveLength(1));
    expect(q<HTMLButtonElement>("[data-testid=studio-post-save]").hidden).toBe(true);
    await click("[data-testid=studio-post-pictures]");
    await vi.waitFor(() => expect(all("[data-testid=post-picture]")).toHaveLength(1));
    expect(bridge.callsOf("social_export_post_cards")[0].args).toEqual({ posts: [{ title: "Key Takeaways", content: "Grace." }] });
    expect(q("[data-testid=post-picture] img").getAttribute("src")).toBe(png);
    expect(q("[data-testid=studio-note]").textContent).toBe("1 post drawn as a picture.");
    await click("[data-testid=studio-post-save]");
    await vi.waitFor(() => expect(q("[data-testid=studio-note]").textContent).toBe("1 post picture saved in /home/u/Vantora/exports."));
    bridge.fail("social_export_post_cards", "server: 502");
    await click("[data-testid=studio-post-pictures]");
    await vi.waitFor(() => expect(q("[data-testid=studio-note]").classList.contains("error")).toBe(true));
    expect(all("[data-testid=post-picture]")).toHaveLength(0);
  });
});

describe("the stream's bit rate", () => {
  // Thirty chunks a second of `bytes` each, for `seconds`: the rates asked.
  const feed = (w: RateWatch, bytes: number, seconds: number, from = 0) => {
    const asked: number[] = [];
    for (let i = 0; i < seconds * 30; i++) {
      const a = w.chunk(bytes, Math.round(((from + i) * 1e6) / 30));
      if (a !== null) asked.push(a);
    }
    return asked;
  };

  it.each([
    // 4.5 Mbit/s asked: about 18 750 bytes a frame is right.
    ["an encoder that keeps to the rate", 18_750, []],
    ["a still picture, far below it", 500, []],
    ["a burst within half again", 28_000, []],
    // One frame a second's bits on every frame: 30 times the rate.
    ["one that spends a second's bits a frame", 562_500, [150_000]],
  ])("%s", (_, bytes, asked) => {
    expect(feed(new RateWatch(4_500_000), bytes as number, 1)).toEqual(asked);
  });

  it("lowers the rate again while too much comes out, never below 1/64, and raises it back for less", () => {
    const w = new RateWatch(4_500_000);
    expect(feed(w, 562_500, 1)).toEqual([150_000]);
    // Still 1.6 times too much at 150 kbit/s asked: 150 / 1.6.
    expect(feed(w, 30_000, 1, 30)).toEqual([93_750]);
    // Far too little for three seconds: raised, within twice the first rate.
    const raised = feed(w, 1_000, 3, 60);
    expect(raised).toHaveLength(1);
    expect(raised[0]).toBeGreaterThan(93_750);
    expect(raised[0]).toBeLessThanOrEqual(9_000_000);
    const greedy = new RateWatch(4_500_000);
    const all = feed(greedy, 100_000_000, 2);
    expect(all[all.length - 1]).toBe(Math.round(4_500_000 / 64));
  });

  // The page asks for a picture's share (WebKitGTK's x264 counts one picture
  // a second) and the watch mends what is still off over three seconds.
  it("asks a picture's share of the rate first, and mends a tenth off either way over three seconds", () => {
    expect(askedBitrate(4_500_000)).toBe(150_000);
    const under = new RateWatch(4_500_000, 150_000);
    // 2/3 of the rate for two seconds is left alone, then raised by 3/2.
    expect(feed(under, 12_500, 2)).toEqual([]);
    expect(feed(under, 12_500, 1, 60)).toEqual([225_000]);
    // 15 % over at the new rate: lowered again to match.
    const over = new RateWatch(4_500_000, 150_000);
    expect(feed(over, 21_562.5, 3)).toEqual([Math.round(150_000 / 1.15)]);
    // Within a tenth: nothing asked.
    expect(feed(new RateWatch(4_500_000, 150_000), 19_500, 10)).toEqual([]);
  });

  it("asks at most twice its first rate for a still picture, and then nothing more", () => {
    const still = new RateWatch(4_500_000, 150_000);
    expect(feed(still, 500, 30)).toEqual([300_000]);
  });
});

// A store of the pages' own, as the designer and the Broadcast page share it.
function memoryStore(): Storage {
  const m = new Map<string, string>();
  return {
    get length() { return m.size; },
    clear: () => m.clear(),
    getItem: (k: string) => m.get(k) ?? null,
    key: (i: number) => [...m.keys()][i] ?? null,
    removeItem: (k: string) => void m.delete(k),
    setItem: (k: string, v: string) => void m.set(k, String(v)),
  };
}

describe("the designer's lower third on the program", () => {
  it("is put over the program only once the designer has one, follows the designer's edits, and comes off again", async () => {
    const store = memoryStore();
    const clock = new FakeClock();
    freshHost();
    const p = new BroadcastPage(new MockBridge(), { timers: clock, now: clock.now, program: { timers: clock, frames: false, poller: {} as never }, channel: () => null, store });
    document.body.append(p.root);
    const { click, q } = kit(() => p.root);
    await click("[data-testid=scene-lower-third]");
    expect(p.program.scene.lowerThird ?? null).toBeNull();
    expect(q("[data-testid=scene-places]").textContent).toBe("There is no lower third yet: lay one out with Design…, then press Lower third.");
    store.setItem("vantora.designer.lowerThird", JSON.stringify({ kind: "lower-third", title: "Pastor Ann", subtitle: "Welcome", colour: "#112233" }));
    await click("[data-testid=scene-lower-third]");
    expect(p.program.scene.lowerThird).toEqual({ kind: "lower-third", title: "Pastor Ann", subtitle: "Welcome", colour: "#112233" });
    expect(q("[data-testid=scene-places]").textContent).toBe("Showing nothing. Lower third: Pastor Ann.");
    expect(q("[data-testid=scene-lower-third]").getAttribute("aria-pressed")).toBe("true");
    // Edited in the designer's window while on air.
    store.setItem("vantora.designer.lowerThird", JSON.stringify({ kind: "lower-third", title: "Pastor Ben", subtitle: "", colour: "#112233" }));
    window.dispatchEvent(new StorageEvent("storage", { key: "vantora.designer.lowerThird" }));
    expect(p.program.scene.lowerThird?.title).toBe("Pastor Ben");
    await click("[data-testid=scene-lower-third]");
    expect(p.program.scene.lowerThird).toBeNull();
    expect(q("[data-testid=scene-places]").textContent).toBe("Showing nothing.");
  });

  it("is drawn last, over the sources, in its colour, and not at all on black", async () => {
    const { drawScene } = await import("../src/broadcast/scene");
    const log: string[] = [];
    class FakeContext {
      fillStyle = "";
      font = "";
      textBaseline = "";
      globalAlpha = 1;
      save() {}
      restore() {}
      fillRect(x: number, y: number, w: number, h: number) { log.push(`rect ${this.fillStyle} ${x},${y} ${w}x${h}`); }
      drawImage() { log.push("picture"); }
      fillText(t: string) { log.push(`text ${t}`); }
      measureText(t: string) { return { width: t.length * 10 }; }
    }
    const ctx = new FakeContext() as unknown as CanvasRenderingContext2D;
    const scene: SceneState = { seq: 1, layout: "single", slots: ["cam"], sources: [], black: false, lowerThird: { kind: "lower-third", title: "Pastor Ann", subtitle: "Welcome", colour: "#112233" } };
    drawScene(ctx, scene, () => ({ image: {} as CanvasImageSource, width: 1280, height: 720 }));
    expect(log.slice(1)).toEqual(["picture", expect.stringMatching(/^rect #112233 77,\d+ \d+x\d+$/), "text Pastor Ann", "text Welcome"]);
    const [, , , w, h] = /rect #112233 (\d+),(\d+) (\d+)x(\d+)/.exec(log[2])!.map(Number);
    expect(w).toBeLessThan(1280 - 77);
    expect(h).toBeGreaterThan(40);
    log.length = 0;
    drawScene(ctx, { ...scene, black: true }, () => null);
    expect(log).toEqual([expect.stringMatching(/^rect #000000/)]);
  });
});

describe("music and the large view", () => {
  let bridge: MockBridge;
  beforeEach(() => {
    bridge = new MockBridge()
      .answer("select_music_files", ["/music/Prelude.mp3", "/music/Postlude.flac"])
      .answer("media_http_url", (a: Record<string, unknown> | undefined) => `http://127.0.0.1:9/${encodeURIComponent(String(a?.path))}`)
      .answer("room_sound_devices", []);
  });

  it("tracks are added once each, played one at a time into the program's sound, and stopped", async () => {
    const { p, click, all, q } = page(bridge);
    await p.open("sources");
    expect(all("[data-testid=music-track]")).toHaveLength(0);
    await click("[data-testid=music-add]");
    expect(all("[data-testid=music-track]").map((r) => r.querySelector(".bc-name")!.textContent)).toEqual(["Prelude.mp3", "Postlude.flac"]);
    expect(q("[data-testid=music-note]").textContent).toBe("2 tracks added.");
    bridge.answer("select_music_files", ["/music/Prelude.mp3", "/music/Offertory.ogg"]);
    await click("[data-testid=music-add]");
    expect(all("[data-testid=music-track]")).toHaveLength(3);
    expect(q("[data-testid=music-note]").textContent).toBe("1 track added.");
    bridge.answer("select_music_files", []);
    await click("[data-testid=music-add]");
    expect(q("[data-testid=music-note]").textContent).toBe("No tracks chosen.");
    await click("[data-testid=music-play]", 1);
    expect(bridge.callsOf("media_http_url").map((c) => c.args)).toEqual([{ path: "/music/Postlude.flac" }]);
    expect(q("[data-testid=music-note]").textContent).toBe("Playing Postlude.flac.");
    expect(all("[data-testid=music-stop]")).toHaveLength(1);
    await click("[data-testid=music-stop]");
    expect(all("[data-testid=music-stop]")).toHaveLength(0);
    expect(q("[data-testid=music-note]").textContent).toBe("Music stopped.");
  });

  it("a source goes to the large view window, a web page to the browser, and the window's closing is told", async () => {
    bridge.answer("web_page_start", "web-page-1");
    const { p, click, type, q } = page(bridge);
    await p.open("sources");
    await click("[data-testid=add-web]");
    await type("[data-testid=web-url]", "https://news.example.org/");
    q<HTMLFormElement>("[data-testid=web-url]").form!.requestSubmit();
    await settle();
    await click("[data-testid=source-large]");
    expect(bridge.callsOf("source_interact_open")).toHaveLength(1);
    expect(JSON.parse(localStorage.getItem("vantora.interact.source")!)).toMatchObject({ captureId: "web-page-1", via: "capframe" });
    expect(q("[data-testid=sources-note]").textContent).toMatch(/is in the large view window\.$/);
    bridge.emit("source_interact_ask", { type: "closed" });
    expect(q("[data-testid=sources-note]").textContent).toBe("The large view is closed.");
    await click("[data-testid=web-browse]");
    expect(bridge.callsOf("browser_open")[0].args).toEqual({ url: "https://news.example.org/" });
    bridge.fail("browser_open", "unsupported URL scheme 'ftp' — the browser only opens http and https");
    await click("[data-testid=web-browse]");
    expect(q("[data-testid=sources-note]").textContent).toBe("The browser opens web pages only: addresses that start with http or https.");
  });
});

describe("how hard Vantora works the computer", () => {
  it("is said as a share of the whole computer, with a warning near its limit", () => {
    const cases: [number | null, number, number, string][] = [
      [184, 8, 412_000_000, "Vantora uses 23 % of this computer's processors and 412 MB of memory."],
      [null, 4, 90_000_000, "Vantora uses 90 MB of memory."],
      [2000, 16, 1_500_000_000, "Vantora uses 100 % of this computer's processors and 1,500 MB of memory. That is near all it has: close other programs, or lower the stream's quality, if the picture stutters."],
      [-3, 2, 0, "Vantora uses 0 % of this computer's processors and 0 MB of memory."],
    ];
    for (const [cpuPercent, cpuCount, memBytes, text] of cases) expect(performanceText({ cpuPercent, cpuCount, memBytes })).toBe(text);
    expect(performanceLogLine({ cpuPercent: 184, cpuCount: 8, memBytes: 412_000_000 })).toBe("cpu 23.0% of 8 processors, memory 412 MB");
  });

  it("is measured while the page is open or a stream or recording runs, and logged only while they run", async () => {
    const clock = new FakeClock();
    const b = new MockBridge();
    let n = 0;
    b.answer("system_stats", () => ({ cpuPercent: n++ === 0 ? 0 : 40, memBytes: 300_000_000, cpuCount: 4 }));
    let open = false;
    const watch = new PerformanceWatch(b, clock, () => open);
    watch.wake();
    await clock.advance(3 * PERFORMANCE_EVERY_MS);
    expect(b.callsOf("system_stats")).toHaveLength(0);

    open = true;
    watch.wake();
    await settle();
    // The first measurement has nothing before it to measure against.
    expect(watch.line.textContent).toBe("");
    await clock.advance(1000);
    expect(watch.line.textContent).toBe("Vantora uses 10 % of this computer's processors and 300 MB of memory.");
    expect(b.callsOf("diag_log_js")).toHaveLength(0);
    watch.wake();
    await clock.advance(PERFORMANCE_EVERY_MS - 1);
    expect(b.callsOf("system_stats")).toHaveLength(2);
    await clock.advance(1);
    expect(b.callsOf("system_stats")).toHaveLength(3);

    // Closed, and nothing running: no more measurements.
    open = false;
    await clock.advance(3 * PERFORMANCE_EVERY_MS);
    expect(b.callsOf("system_stats")).toHaveLength(3);
    watch.busy("stream", true);
    await clock.advance(2 * PERFORMANCE_EVERY_MS);
    expect(b.callsOf("diag_log_js").map((c) => c.args)).toEqual(Array(3).fill({ tag: "perf", msg: "cpu 10.0% of 4 processors, memory 300 MB", level: null }));
    watch.busy("stream", false);
    const asked = b.callsOf("system_stats").length;
    await clock.advance(3 * PERFORMANCE_EVERY_MS);
    expect(b.callsOf("system_stats").length).toBe(asked);
  });
});

describe("a phone's zoom and torch, and a folder of pictures", () => {
  let bridge: MockBridge;
  beforeEach(() => {
    bridge = new MockBridge()
      .answer("room_sound_devices", [])
      .answer("phone_pairing_start", { payload: "x", port: 17997, addresses: [], desktopName: "Desk", expiresInMs: 120_000 })
      .answer("phone_connect", (a: Record<string, unknown> | undefined) => `phone-${a?.sourceId}`);
  });

  async function phone() {
    const k = page(bridge);
    await k.p.open("sources");
    await k.click("[data-testid=add-phone]");
    bridge.emit("phone_paired", { address: "192.168.1.40", port: 17998, code: "123456", name: "Ruth's iPhone", platform: "ios" });
    await settle();
    return { ...k, id: k.p.sources()[0].id };
  }

  it("shows only the controls the phone's state offers, and sends the app's own commands", async () => {
    const { id, q, click } = await phone();
    expect(q("[data-testid=phone-zoom-in]")).toBeNull();
    expect(q("[data-testid=phone-torch]")).toBeNull();
    // A phone without a light says so; its zoom goes from 1 to 3.
    bridge.emit("phone_state", { sourceId: id, state: { zoom: 1, maxZoom: 3, hasTorch: false } });
    expect(q("[data-testid=phone-zoom]").textContent).toBe("1.0×");
    expect(q("[data-testid=phone-torch]")).toBeNull();
    await click("[data-testid=phone-zoom-in]");
    await click("[data-testid=phone-zoom-in]");
    expect(bridge.callsOf("phone_control").map((c) => c.args)).toEqual([
      { sourceId: id, cmdJson: '{"zoom":1.5}' },
      { sourceId: id, cmdJson: '{"zoom":2}' },
    ]);
    expect(q("[data-testid=phone-zoom]").textContent).toBe("2.0×");
    // At the end of its range nothing is sent.
    bridge.emit("phone_state", { sourceId: id, state: { zoom: 3 } });
    await click("[data-testid=phone-zoom-in]");
    expect(bridge.callsOf("phone_control")).toHaveLength(2);
    expect(q("[data-testid=sources-note]").textContent).toBe("The phone's camera is zoomed in as far as it goes.");
    // Another phone's state changes nothing here.
    bridge.emit("phone_state", { sourceId: "other", state: { torch: true } });
    expect(q("[data-testid=phone-torch]")).toBeNull();
  });

  it("turns the torch on and off, and says so when the phone has gone", async () => {
    const { id, q, click } = await phone();
    bridge.emit("phone_state", { sourceId: id, state: { torch: false } });
    expect(q("[data-testid=phone-zoom-in]")).toBeNull();
    await click("[data-testid=phone-torch]");
    expect(bridge.callsOf("phone_control")[0].args).toEqual({ sourceId: id, cmdJson: '{"torch":true}' });
    expect(q("[data-testid=phone-torch]").textContent).toBe("Torch off");
    expect(q("[data-testid=phone-torch]").getAttribute("aria-pressed")).toBe("true");
    bridge.fail("phone_control", "phone disconnected");
    await click("[data-testid=phone-torch]");
    expect(q("[data-testid=sources-note]").textContent).toBe("The phone is not connected just now: nothing was sent to it.");
    expect(q("[data-testid=phone-torch]").textContent).toBe("Torch off");
  });

  it("a picture folder steps by key and on its timer, in every page's program", async () => {
    const pics = ["/pics/easter/01 cross.jpg", "/pics/easter/02 tomb.png", "/pics/easter/10 risen.webp"];
    bridge.answer("select_folder", "/pics/easter").answer("list_folder_images", pics);
    const { p, clock, click, q } = page(bridge);
    await p.open("sources");
    await click("[data-testid=add-pictures]");
    expect(bridge.callsOf("list_folder_images")[0].args).toEqual({ path: "/pics/easter" });
    expect(p.sources()[0]).toMatchObject({ kind: "pictures", via: "picture", label: "easter", path: pics[0], device: "/pics/easter" });
    expect(p.program.scene.sources[0]).toMatchObject({ via: "picture", path: pics[0] });
    expect(q("[data-testid=slide-at]").textContent).toBe("1 of 3: 01 cross.jpg");
    const row = q("[data-testid=source-row]");
    row.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowRight", bubbles: true }));
    expect(p.program.scene.sources[0].path).toBe(pics[1]);
    row.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowLeft", bubbles: true }));
    row.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowLeft", bubbles: true }));
    expect(q("[data-testid=slide-at]").textContent).toBe("3 of 3: 10 risen.webp");
    // The program reads each picture whole as it comes up.
    expect(bridge.callsOf("read_file_data_url").map((c) => c.args?.filePath)).toEqual([pics[0], pics[1], pics[0], pics[2]]);
    // Every 10 s it goes on by itself, round to the first again.
    const every = q<HTMLSelectElement>("[data-testid=slide-every]");
    every.value = "10";
    every.dispatchEvent(new Event("change"));
    await clock.advance(10_000);
    expect(p.program.scene.sources[0].path).toBe(pics[0]);
    await clock.advance(10_000);
    expect(p.program.scene.sources[0].path).toBe(pics[1]);
    // Removed, it steps no more.
    await click("[data-testid=source-remove]");
    await clock.advance(30_000);
    expect(p.sources()).toHaveLength(0);
  });

  it("a folder without pictures, or one that cannot be read, is said and adds nothing", async () => {
    const cases: [(b: MockBridge) => void, string][] = [
      [(b) => b.answer("list_folder_images", []), "The folder empty holds no pictures (PNG, JPEG, GIF, BMP or WebP)."],
      [(b) => b.fail("list_folder_images", "io error: Permission denied"), "The folder empty could not be read: a file could not be read or written: Permission denied"],
    ];
    for (const [set, want] of cases) {
      bridge.answer("select_folder", "/pics/empty");
      set(bridge);
      const { p, click, q } = page(bridge);
      await p.open("sources");
      await click("[data-testid=add-pictures]");
      expect(q("[data-testid=sources-note]").textContent).toBe(want);
      expect(p.sources()).toHaveLength(0);
    }
  });
});

describe("the Studio keeps what was made for a service", () => {
  const post = { id: "key-takeaways", style: "key-takeaways", title: "Key Takeaways", content: "• Grace is a gift.", scriptures: [], hashtags: ["#Grace"], attribution: "" };
  const sessions = [{ id: "s1", title: "Sunday morning", started_at: "2026-12-13T10:00:00Z" }, { id: "s2", title: "Evening", started_at: "2026-12-13T18:00:00Z" }];

  // The core's store: one row per service and type, updated_at only when the words change.
  function store(bridge: MockBridge) {
    const rows: KeptContent[] = [];
    let clock = 1_765_000_000_000;
    bridge
      .answer("studio_save_content", (a: Record<string, unknown> | undefined) => {
        const at = (clock += 60_000);
        const row = rows.find((r) => r.session_id === a!.sessionId && r.content_type === a!.contentType);
        if (!row) rows.push({ id: rows.length + 1, session_id: String(a!.sessionId), content_type: String(a!.contentType), content: String(a!.content), generated_at: at, updated_at: null });
        else if (row.content !== a!.content) Object.assign(row, { content: String(a!.content), updated_at: at });
        return null;
      })
      .answer("studio_get_all_content", (a: Record<string, unknown> | undefined) => rows.filter((r) => r.session_id === a!.sessionId).sort((x, y) => x.content_type.localeCompare(y.content_type)));
    return rows;
  }

  it("posts made are kept with their service, listed when it is chosen, changed and opened again", async () => {
    const bridge = new MockBridge()
      .answer("transcription_get_sessions", sessions)
      .answer("social_export_correct", { correctedText: "grace is a gift" })
      .answer("social_export_generate", { images: [], offline: false, textPosts: [post] })
      .answer("social_export_cached_images", []);
    const rows = store(bridge);
    const { p, clock, click, q, all } = page(bridge);
    await p.open("studio");
    expect(q("[data-testid=studio-kept-note]").textContent).toMatch(/^Nothing is kept for this service yet/);
    await click("[data-testid=studio-read]");
    await click("[data-testid=studio-generate]");
    await clock.advance(1000);
    expect(rows.map((r) => [r.session_id, r.content_type])).toEqual([["s1", "corrected-transcript"], ["s1", "social-posts"]]);
    expect(JSON.parse(rows[1].content).textPosts[0].content).toBe("• Grace is a gift.");
    // Changed on the page: kept again, and the list says when.
    const area = q<HTMLTextAreaElement>("[data-testid=post-text]");
    area.value = "• Grace is a gift we never earn.";
    area.dispatchEvent(new Event("input"));
    await clock.advance(1000);
    expect(JSON.parse(rows[1].content).textPosts[0].content).toBe("• Grace is a gift we never earn.");
    expect(all("[data-testid=studio-kept-item]").map((e) => e.firstChild!.textContent)).toEqual([
      expect.stringMatching(/^The corrected transcript, made .+$/),
      expect.stringMatching(/^Text posts, made .+, changed .+$/),
    ]);
    // Another service keeps nothing of this one's.
    const choose = (id: string) => {
      q<HTMLSelectElement>("[data-testid=studio-session]").value = id;
      q("[data-testid=studio-session]").dispatchEvent(new Event("change"));
    };
    choose("s2");
    await settle();
    expect(all("[data-testid=studio-kept-item]")).toHaveLength(0);
    // Back on the first, a fresh page opens the changed post again.
    const again = page(bridge);
    await again.p.open("studio");
    await again.click("[data-testid=studio-kept-open-all]");
    expect(again.q<HTMLTextAreaElement>("[data-testid=post-text]").value).toBe("• Grace is a gift we never earn.");
    expect(again.q<HTMLTextAreaElement>("[data-testid=studio-text]").value).toBe("grace is a gift");
    expect(again.q<HTMLButtonElement>("[data-testid=studio-generate]").disabled).toBe(false);
  });

  it("sermon notes written for a service are kept with it and open again to be exported", async () => {
    const bridge = new MockBridge().answer("transcription_get_sessions", sessions).answer("studio_model_status", { loaded: false, loading: false }).answer("np_link_state", { linked: false });
    const rows = store(bridge);
    const { p, clock, q, type, click } = page(bridge);
    await p.open("studio");
    await type("[data-testid=sermon-title]", "Grace Abounding");
    await type("[data-testid=sermon-body]", "# Grace\n- a gift");
    await clock.advance(1000);
    expect(rows.map((r) => r.content_type)).toEqual(["sermon-notes"]);
    expect(JSON.parse(rows[0].content)).toMatchObject({ title: "Grace Abounding", body: "# Grace\n- a gift" });
    await type("[data-testid=sermon-body]", "");
    await type("[data-testid=sermon-title]", "");
    await click("[data-testid=studio-kept-open]");
    expect(q<HTMLInputElement>("[data-testid=sermon-title]").value).toBe("Grace Abounding");
    expect(q<HTMLTextAreaElement>("[data-testid=sermon-body]").value).toBe("# Grace\n- a gift");
    expect(q("[data-testid=studio-note]").textContent).toBe("Sermon notes open again: change it, copy it or save it again.");
  });

  it("a failed keep is said and the words stay", async () => {
    const bridge = new MockBridge().answer("transcription_get_sessions", sessions).answer("studio_get_all_content", []).fail("studio_save_content", "database error: disk I/O error");
    const { p, clock, q, type } = page(bridge);
    await p.open("studio");
    await type("[data-testid=np-feed-text]", "See you on Sunday");
    await clock.advance(1000);
    expect(q("[data-testid=studio-kept-note]").textContent).toBe("Naveport feed post could not be kept with the service: the stored data could not be used: disk I/O error. The words are still on the page.");
    expect(q<HTMLTextAreaElement>("[data-testid=np-feed-text]").value).toBe("See you on Sunday");
  });
});
