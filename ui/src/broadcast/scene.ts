// The program picture: one scene state (which sources, in which layout)
// drawn on a 1280×720 canvas, with the designer's lower third over it when
// it is on. The operator's page owns the state; the output windows draw the
// same state, kept in step over a BroadcastChannel.
import { drawLowerThird, type LowerThird } from "../shared/lower_third";

export const PROGRAM_WIDTH = 1280;
export const PROGRAM_HEIGHT = 720;

export type Layout = "single" | "inset" | "side";

export const LAYOUTS: [Layout, string][] = [
  ["single", "One source"],
  ["inset", "Picture in picture"],
  ["side", "Side by side"],
];

// A source as the scene names it: how an output window finds its picture.
export interface SceneSource {
  id: string;
  // "capframe": a capture id polled from the core; "media": a local file
  // played by the page; "phone": an H.264 feed decoded by the page;
  // "picture": a still picture file (a picture folder's current one).
  via: "capframe" | "media" | "phone" | "picture";
  captureId: string;
  label: string;
  path?: string;
}

export interface SceneState {
  seq: number;
  layout: Layout;
  // The main source first, then the inset or the right-hand one.
  slots: (string | null)[];
  sources: SceneSource[];
  black: boolean;
  // The designer's lower third over the picture; none when off.
  lowerThird?: LowerThird | null;
}

export const emptyScene = (): SceneState => ({ seq: 0, layout: "single", slots: [null, null], sources: [], black: false });

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

// Where each slot of a layout sits on the program picture.
export function layoutRects(layout: Layout, w = PROGRAM_WIDTH, h = PROGRAM_HEIGHT): Rect[] {
  if (layout === "inset") {
    const iw = Math.round(w * 0.3);
    const ih = Math.round((iw * 9) / 16);
    const m = Math.round(w * 0.025);
    return [{ x: 0, y: 0, w, h }, { x: w - iw - m, y: h - ih - m, w: iw, h: ih }];
  }
  if (layout === "side") {
    const half = Math.floor(w / 2);
    return [{ x: 0, y: 0, w: half, h }, { x: half, y: 0, w: w - half, h }];
  }
  return [{ x: 0, y: 0, w, h }];
}

// A picture fitted whole inside a place, centred (bars where shapes differ).
export function containRect(pw: number, ph: number, r: Rect): Rect {
  if (pw <= 0 || ph <= 0) return { ...r, w: 0, h: 0 };
  const s = Math.min(r.w / pw, r.h / ph);
  const w = Math.round(pw * s);
  const h = Math.round(ph * s);
  return { x: r.x + Math.round((r.w - w) / 2), y: r.y + Math.round((r.h - h) / 2), w, h };
}

// A picture and its size (a video element's box is not its picture's).
export interface Drawable {
  image: CanvasImageSource;
  width: number;
  height: number;
}

// Draws the scene: black behind, each slot's picture fitted in its place;
// an inset gets a thin frame so it stands apart from the main picture.
export function drawScene(
  ctx: CanvasRenderingContext2D,
  scene: SceneState,
  pictureOf: (sourceId: string) => Drawable | null,
  w = PROGRAM_WIDTH,
  h = PROGRAM_HEIGHT,
): void {
  ctx.fillStyle = "#000000";
  ctx.fillRect(0, 0, w, h);
  if (scene.black) return;
  const rects = layoutRects(scene.layout, w, h);
  rects.forEach((r, i) => {
    const id = scene.slots[i];
    const pic = id ? pictureOf(id) : null;
    if (!pic || !pic.width || !pic.height) return;
    const fit = containRect(pic.width, pic.height, r);
    if (scene.layout === "inset" && i === 1) {
      ctx.fillStyle = "#ffffff";
      ctx.fillRect(fit.x - 2, fit.y - 2, fit.w + 4, fit.h + 4);
    }
    ctx.drawImage(pic.image, fit.x, fit.y, fit.w, fit.h);
  });
  if (scene.lowerThird) drawLowerThird(ctx, scene.lowerThird, w, h);
}

export function isScene(x: unknown): x is SceneState {
  const s = x as SceneState;
  return !!s && typeof s === "object" && typeof s.seq === "number" && Array.isArray(s.slots) && Array.isArray(s.sources) && LAYOUTS.some(([l]) => l === s.layout);
}

export const SCENE_CHANNEL = "vantora-program-scene";

// The source the large view window shows, as the Broadcast page leaves it
// in the pages' storage.
export const INTERACT_KEY = "vantora.interact.source";

export function readInteractSource(text: string | null | undefined): SceneSource | null {
  if (!text) return null;
  try {
    const s = JSON.parse(text) as Partial<SceneSource> | null;
    if (!s || typeof s.id !== "string" || typeof s.captureId !== "string" || typeof s.label !== "string") return null;
    if (s.via !== "capframe" && s.via !== "media" && s.via !== "phone" && s.via !== "picture") return null;
    return { id: s.id, via: s.via, captureId: s.captureId, label: s.label.slice(0, 120), path: typeof s.path === "string" ? s.path : undefined };
  } catch {
    return null;
  }
}


interface Channel {
  postMessage(m: unknown): void;
  onmessage: ((e: MessageEvent) => void) | null;
  close(): void;
}

type Message = { kind: "scene"; scene: SceneState } | { kind: "ask" };

// The operator's side: sends every change, and the current state to an
// output window that asks when it opens.
export class SceneSender {
  private readonly channel: Channel | null;

  constructor(private current: () => SceneState, make: (name: string) => Channel | null = defaultChannel) {
    this.channel = make(SCENE_CHANNEL);
    if (this.channel) {
      this.channel.onmessage = (e) => {
        if ((e.data as Message)?.kind === "ask") this.send(this.current());
      };
    }
  }

  send(scene: SceneState): void {
    this.channel?.postMessage({ kind: "scene", scene } satisfies Message);
  }
}

// An output window's side: takes newer states only, and asks for the
// current one as it starts.
export class SceneReceiver {
  scene: SceneState | null = null;
  private readonly channel: Channel | null;

  constructor(onScene: (s: SceneState) => void, make: (name: string) => Channel | null = defaultChannel) {
    this.channel = make(SCENE_CHANNEL);
    if (!this.channel) return;
    this.channel.onmessage = (e) => {
      const m = e.data as Message;
      if (m?.kind !== "scene" || !isScene(m.scene)) return;
      if (this.scene && m.scene.seq < this.scene.seq) return;
      this.scene = m.scene;
      onScene(m.scene);
    };
    this.channel.postMessage({ kind: "ask" } satisfies Message);
  }
}

function defaultChannel(name: string): Channel | null {
  return typeof BroadcastChannel === "function" ? (new BroadcastChannel(name) as unknown as Channel) : null;
}
