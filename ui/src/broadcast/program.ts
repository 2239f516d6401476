// The program picture as one page draws it: the scene's sources fetched or
// played here, drawn on a canvas at the program's rate. The operator's page
// and every output window each run one, fed the same scene.
import type { Bridge } from "../shared/bridge";
import { volunteerText } from "./messages";
import { FramePoller, realPollerDeps, realTimers, type Picture, type PollerDeps, type Timers } from "./frames";
import { PhoneFeed } from "./phonefeed";
import { containRect, drawScene, emptyScene, type Drawable, layoutRects, PROGRAM_HEIGHT, PROGRAM_WIDTH, type SceneSource, type SceneState } from "./scene";

export const PROGRAM_FPS = 30;

// The web views' player loads nothing from a custom scheme, so a local file
// plays from the core's loopback address for it. A file kept from an earlier
// run (a media source, a music track) is let into the pages' files again
// first: that permission lasts one run. Never the "mediastream" scheme: the
// web view's player takes that name for live camera streams of its own, and
// its process ends when a video element asks it for a file.
export async function playableMediaAddress(bridge: Bridge, path: string): Promise<{ url: string } | { why: string }> {
  const ask = async () => {
    const url = await bridge.invoke<string>("media_http_url", { path });
    if (typeof url !== "string" || !url.startsWith("http://127.0.0.1:")) throw new Error("the core gave no address on this computer");
    return { url };
  };
  try {
    return await ask();
  } catch {
    try {
      await bridge.invoke("asset_allow_media", { path });
      return await ask();
    } catch (e) {
      return { why: volunteerText(e) };
    }
  }
}

interface Feed {
  picture(): Drawable | null;
  stop(): void;
  media?: HTMLVideoElement;
}

export interface ProgramDeps {
  poller: PollerDeps;
  timers: Timers;
  // Draws at the program rate; tests draw by hand.
  frames: boolean;
}

export const realProgramDeps = (): ProgramDeps => ({ poller: realPollerDeps(), timers: realTimers, frames: true });

export class ProgramPicture {
  readonly canvas: HTMLCanvasElement;
  scene: SceneState = emptyScene();
  private ctx: CanvasRenderingContext2D | null | undefined;
  private readonly feeds = new Map<string, { source: SceneSource; feed: Feed }>();
  private handle: unknown = null;
  // Told when a media source cannot play, with a sentence for the operator.
  onProblem: ((sourceId: string, text: string) => void) | null = null;
  // Called after each drawn picture (the encoder and the NDI feed take it).
  private readonly frameListeners = new Set<() => void>();
  private readonly cost = new DrawingCost((t) => console.log(t));

  constructor(private readonly bridge: Bridge, private readonly deps: ProgramDeps = realProgramDeps(), canvas?: HTMLCanvasElement) {
    this.canvas = canvas ?? document.createElement("canvas");
    this.canvas.width = PROGRAM_WIDTH;
    this.canvas.height = PROGRAM_HEIGHT;
    if (deps.frames) this.tick();
  }

  // Each draw is due one frame after the one before, whatever the last one
  // cost, so the picture keeps its rate instead of drifting below it.
  private due = 0;

  private tick(): void {
    const now = Date.now();
    this.due = this.due && now - this.due < 1000 ? this.due + 1000 / PROGRAM_FPS : now + 1000 / PROGRAM_FPS;
    this.handle = this.deps.timers.set(() => {
      // An empty program with nobody taking its frames is not redrawn (a
      // lower third over nothing still is: it is what the stream shows).
      if (this.frameListeners.size || this.scene.slots.some((x) => x) || this.scene.lowerThird) this.draw();
      this.tick();
    }, Math.max(1, Math.round(this.due - now)));
  }

  stop(): void {
    this.deps.timers.clear(this.handle);
    for (const { feed } of this.feeds.values()) feed.stop();
    this.feeds.clear();
  }

  // The sources in view are fetched; the others are let go.
  setScene(scene: SceneState): void {
    this.scene = scene;
    const wanted = new Map(scene.sources.filter((s) => scene.slots.includes(s.id)).map((s) => [s.id, s]));
    for (const [id, f] of this.feeds) {
      const w = wanted.get(id);
      if (!w || w.captureId !== f.source.captureId || w.via !== f.source.via) {
        f.feed.stop();
        this.feeds.delete(id);
      }
    }
    for (const [id, s] of wanted) if (!this.feeds.has(id)) this.feeds.set(id, { source: s, feed: this.open(s) });
    if (this.feeds.size || this.ctx || scene.lowerThird) this.draw();
  }

  mediaOf(sourceId: string): HTMLVideoElement | null {
    return this.feeds.get(sourceId)?.feed.media ?? null;
  }

  pictureOf(sourceId: string) {
    return this.feeds.get(sourceId)?.feed.picture() ?? null;
  }

  // Read back at its rate while NDI or the virtual camera runs: a canvas
  // kept in memory gives its pixels at a third of what one in the graphics
  // engine costs (getImageData of a 720p picture 3-6 ms against 13-20 ms with
  // a software renderer).
  private context(): CanvasRenderingContext2D | null {
    if (this.ctx === undefined) this.ctx = this.canvas.getContext("2d", { willReadFrequently: true });
    return this.ctx;
  }

  // Whether the last draw changed the picture. The same scene over the same
  // source pictures gives the same pixels: a program that stands still (a
  // slide, a verse, a still web page) is neither drawn nor read back again.
  changed = true;
  private drawnFrom: unknown[] | null = null;
  // A recorder that takes the canvas as it is painted needs it painted at
  // every frame, changed or not.
  private painters = 0;

  keepPainting(): () => void {
    this.painters++;
    let done = false;
    return () => {
      if (!done) this.painters--;
      done = true;
    };
  }

  draw(): void {
    const ctx = this.context();
    if (!ctx) return;
    const from = this.drawingOf();
    this.changed = !from || !this.drawnFrom || from.length !== this.drawnFrom.length || from.some((x, i) => x !== this.drawnFrom?.[i]);
    const t0 = performance.now();
    if (this.changed || this.painters > 0) drawScene(ctx, this.scene, (id) => this.pictureOf(id));
    const t1 = performance.now();
    this.drawnFrom = from;
    for (const f of this.frameListeners) f();
    if (this.frameListeners.size) this.cost.drawn(t0, t1 - t0, performance.now() - t1);
  }

  // What a draw is made of; nothing when a source changes by itself (a
  // video plays on in the same element).
  private drawingOf(): unknown[] | null {
    const from: unknown[] = [this.scene];
    for (const id of this.scene.slots) {
      const p = id ? this.pictureOf(id) : null;
      if (p && typeof HTMLVideoElement !== "undefined" && p.image instanceof HTMLVideoElement) return null;
      from.push(p?.image ?? null, p?.width ?? 0, p?.height ?? 0);
    }
    return from;
  }

  // The picture for an output at another size than the program's (a
  // recording at 1080p). `draw` answers the canvas to take for this frame.
  // Where composing at the program's size keeps all the sources give (each
  // one's picture no larger than its place, no text over them), that is the
  // program's own canvas, and the encoder scales it: on a two-core computer
  // a second composition at 1080p halved the rate the page could draw. Else
  // the scene is composed again at the output's size, from the sources
  // themselves, and only when it changed.
  sizedCanvas(w: number, h: number): { canvas: HTMLCanvasElement; draw: () => HTMLCanvasElement } {
    const canvas = document.createElement("canvas");
    canvas.width = w;
    canvas.height = h;
    let ctx: CanvasRenderingContext2D | null | undefined;
    let stale = true;
    return {
      canvas,
      draw: () => {
        if (this.programKeepsAll(w, h)) {
          stale = true;
          return this.canvas;
        }
        if (ctx === undefined) ctx = canvas.getContext("2d");
        if (ctx && (stale || this.changed)) drawScene(ctx, this.scene, (id) => this.pictureOf(id), w, h);
        stale = !ctx;
        return canvas;
      },
    };
  }

  // Whether the program's canvas holds every pixel the sources in view give
  // for an output of this size: nothing of theirs was scaled down to fit,
  // and no lower third, whose text is drawn sharp at the output's own size.
  programKeepsAll(w: number, h: number): boolean {
    if (w <= PROGRAM_WIDTH && h <= PROGRAM_HEIGHT) return true;
    if (this.scene.black) return true;
    if (this.scene.lowerThird) return false;
    return layoutRects(this.scene.layout).every((r, i) => {
      const id = this.scene.slots[i];
      const p = id ? this.pictureOf(id) : null;
      if (!p || !p.width || !p.height) return true;
      const fit = containRect(p.width, p.height, r);
      return p.width <= fit.w + 1 && p.height <= fit.h + 1;
    });
  }

  onFrame(f: () => void): () => void {
    this.frameListeners.add(f);
    return () => void this.frameListeners.delete(f);
  }

  // The picture as RGBA rows, top to bottom.
  rgba(): Uint8Array | null {
    const ctx = this.context();
    if (!ctx) return null;
    const d = ctx.getImageData(0, 0, PROGRAM_WIDTH, PROGRAM_HEIGHT).data;
    return new Uint8Array(d.buffer, d.byteOffset, d.byteLength);
  }

  private open(s: SceneSource): Feed {
    if (s.via === "media") return this.openMedia(s);
    if (s.via === "picture") return this.openPicture(s);
    if (s.via === "phone" && PhoneFeed.supported()) {
      const p = new PhoneFeed(this.bridge, s.captureId, this.deps.timers);
      p.start();
      return { picture: () => drawable(p.picture), stop: () => p.stop() };
    }
    const poller = new FramePoller(this.bridge, s.captureId, PROGRAM_FPS, this.deps.poller);
    poller.start();
    return { picture: () => drawable(poller.picture), stop: () => poller.stop() };
  }

  // A still picture (a folder's, stepped by the slideshow), read whole from
  // the core as a data address: the media scheme serves only what plays,
  // and a data address leaves the canvas readable for the stream. Its place
  // stays empty until it has come, or when the core will not read it.
  private openPicture(s: SceneSource): Feed {
    const img = new Image();
    let stopped = false;
    img.onload = () => console.log(`vantora: program picture ${(s.path ?? "").replace(/^.*[\\/]/, "").slice(0, 80)} ${img.naturalWidth}×${img.naturalHeight}`);
    void this.bridge.invoke<string | null>("read_file_data_url", { filePath: s.path ?? "" }).then(
      (url) => {
        if (!stopped && typeof url === "string" && url.startsWith("data:image/")) img.src = url;
      },
      () => undefined,
    );
    return {
      picture: () => (img.complete && img.naturalWidth ? { image: img, width: img.naturalWidth, height: img.naturalHeight } : null),
      stop: () => {
        stopped = true;
        img.removeAttribute("src");
      },
    };
  }

  private openMedia(s: SceneSource): Feed {
    const v = document.createElement("video");
    v.muted = true;
    v.loop = true;
    v.playsInline = true;
    // The picture is read back from the canvas (encoder, NDI, virtual
    // camera): an answer allowed for this page keeps the canvas readable.
    v.crossOrigin = "anonymous";
    let stopped = false;
    const problem = (text: string) => {
      console.log(`vantora: program media ${s.label}: ${text}`);
      this.onProblem?.(s.id, text);
    };
    v.addEventListener("error", () => {
      if (!stopped) problem(`${s.label} could not be played: the file is missing or not a video this computer plays. Remove it and add the file again.`);
    });
    void playableMediaAddress(this.bridge, s.path ?? "").then((got) => {
      if (stopped) return;
      if ("why" in got) return problem(`${s.label} could not be played. ${got.why}`);
      v.src = got.url;
      void v.play().catch(() => {});
    });
    return {
      media: v,
      picture: () => (v.readyState >= 2 && v.videoWidth ? { image: v, width: v.videoWidth, height: v.videoHeight } : null),
      stop: () => {
        stopped = true;
        v.pause();
        v.removeAttribute("src");
        v.load();
      },
    };
  }
}

// What drawing the program costs the page while something takes its
// pictures (a recording, the stream, NDI), in the support log once a
// minute: a computer that cannot keep up draws fewer than 30 a second.
export class DrawingCost {
  private n = 0;
  private composing = 0;
  private taking = 0;
  private since = -1;
  private last = -1;
  private longest = 0;

  constructor(private readonly log: (text: string) => void, private readonly everyMs = 60_000) {}

  // A picture drawn at `at` (ms): composed in `composeMs`, then taken by
  // the outputs (their own composition, the encoders) in `takeMs`.
  drawn(at: number, composeMs: number, takeMs: number): void {
    // Nobody took pictures for a while: a fresh count.
    if (this.last < 0 || at - this.last >= 5000) this.restart(at);
    else this.longest = Math.max(this.longest, at - this.last);
    this.last = at;
    this.n += 1;
    this.composing += composeMs;
    this.taking += takeMs;
    const span = at - this.since;
    if (span < this.everyMs) return;
    const each = (ms: number) => (ms / this.n).toFixed(1);
    this.log(`vantora: broadcast drawing: ${((this.n * 1000) / span).toFixed(1)} pictures a second, composed in ${each(this.composing)} ms and taken by the outputs in ${each(this.taking)} ms each; at most ${Math.round(this.longest)} ms between two`);
    this.restart(at);
  }

  private restart(at: number): void {
    this.n = 0;
    this.composing = 0;
    this.taking = 0;
    this.longest = 0;
    this.since = at;
  }
}

const drawable = (p: Picture | null): Drawable | null => (p ? { image: p, width: p.width, height: p.height } : null);
