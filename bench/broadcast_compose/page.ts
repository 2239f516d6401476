// The benchmark's page: the program's own scene drawing and encoder, fed
// from prepared frames instead of live sources. The page asks the core for
// its next turn (`bench_next`: the layout and how many frames, or "wait",
// or "done"), draws and encodes the frames as fast as the encoder takes
// them, marks the start and the end (`bench_mark`, where the core reads the
// clock and the processor time), then sends the stream as Annex B
// (`bench_output`) for ffprobe.
import { pageBridge } from "../../ui/src/shared/bridge";
import { ProgramEncoder, touchMediaElement, type Piece } from "../../ui/src/broadcast/encoder";
import { containRect, drawScene, layoutRects, PROGRAM_HEIGHT, PROGRAM_WIDTH, type Drawable, type Layout, type SceneState } from "../../ui/src/broadcast/scene";
import { PROGRAM_FPS } from "../../ui/src/broadcast/program";

interface Setup {
  sources: { id: string; frames: number }[];
  kbps: number;
}

interface Turn {
  done?: boolean;
  wait?: boolean;
  layout?: Layout;
  frames?: number;
}

const bridge = pageBridge();
// GStreamer must be up before the first VideoEncoder, as on the Broadcast page.
touchMediaElement();

const fail = (text: string) => void bridge.invoke("bench_failed", { text }).catch(() => {});

// Every frame of a source, decoded once before any turn: the turns time the
// composition and the encoding, not the loading.
async function loadSource(id: string, frames: number): Promise<ImageBitmap[]> {
  const out: ImageBitmap[] = [];
  for (let i = 0; i < frames; i++) {
    const r = await fetch(`capframe://localhost/${id}/${i}`, { cache: "no-store" });
    const bytes = await r.arrayBuffer();
    if (r.status !== 200 || bytes.byteLength !== PROGRAM_WIDTH * PROGRAM_HEIGHT * 4) throw new Error(`frame ${id}/${i}: status ${r.status}, ${bytes.byteLength} bytes`);
    out.push(await createImageBitmap(new ImageData(new Uint8ClampedArray(bytes), PROGRAM_WIDTH, PROGRAM_HEIGHT)));
  }
  return out;
}

// Where each slot's picture lands, so the peer composes the same places.
function placesOf(layout: Layout) {
  return layoutRects(layout).map((r) => containRect(PROGRAM_WIDTH, PROGRAM_HEIGHT, r));
}

// The encoder's own VideoEncoder: the turn waits for room in its queue
// (the program drops a frame there instead) and drains it at the end.
const videoOf = (e: ProgramEncoder) => (e as unknown as { video: VideoEncoder | null }).video;

async function room(v: VideoEncoder): Promise<void> {
  while (v.encodeQueueSize > 4) {
    await new Promise<void>((resolve) => {
      v.addEventListener("dequeue", () => resolve(), { once: true });
      setTimeout(resolve, 2);
    });
  }
}

// Length-prefixed units and their avcC record as one Annex B stream, the
// parameter sets before each key frame.
function annexB(pieces: Piece[]): Uint8Array {
  const parts: Uint8Array[] = [];
  const start = new Uint8Array([0, 0, 0, 1]);
  let sets: Uint8Array[] = [];
  let lengthSize = 4;
  for (const p of pieces) {
    const b = p.bytes;
    if (p.kind === "vcfg") {
      lengthSize = (b[4] & 3) + 1;
      sets = [];
      let at = 6;
      const sps = b[5] & 0x1f;
      for (let i = 0; i < sps; i++, at += 2 + ((b[at] << 8) | b[at + 1])) sets.push(b.subarray(at + 2, at + 2 + ((b[at] << 8) | b[at + 1])));
      const pps = b[at++];
      for (let i = 0; i < pps; i++, at += 2 + ((b[at] << 8) | b[at + 1])) sets.push(b.subarray(at + 2, at + 2 + ((b[at] << 8) | b[at + 1])));
      continue;
    }
    if (p.kind !== "v") continue;
    if (p.key) for (const s of sets) parts.push(start, s);
    for (let at = 0; at + lengthSize <= b.length; ) {
      let n = 0;
      for (let k = 0; k < lengthSize; k++) n = n * 256 + b[at + k];
      at += lengthSize;
      parts.push(start, b.subarray(at, at + n));
      at += n;
    }
  }
  const out = new Uint8Array(parts.reduce((s, x) => s + x.length, 0));
  let at = 0;
  for (const x of parts) {
    out.set(x, at);
    at += x.length;
  }
  return out;
}

async function runTurn(layout: Layout, frames: number, kbps: number, pictures: Map<string, ImageBitmap[]>, canvas: HTMLCanvasElement): Promise<void> {
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error("no 2d context");
  const ids = [...pictures.keys()];
  const scene: SceneState = { seq: 1, layout, slots: ids.slice(0, 2), sources: ids.map((id) => ({ id, via: "capframe", captureId: id, label: id })), black: false };
  let clock = 0;
  const pieces: Piece[] = [];
  let error = "";
  const enc = new ProgramEncoder(bridge, { canvas, width: PROGRAM_WIDTH, height: PROGRAM_HEIGHT, videoKbps: kbps, now: () => clock, onError: (t) => (error ||= t), take: (p) => pieces.push(p) });
  await bridge.invoke("bench_mark", { at: "start" });
  enc.start(false);
  const v = videoOf(enc);
  if (!v) throw new Error("the encoder did not start");
  for (let i = 0; i < frames && !error; i++) {
    clock = (i * 1000) / PROGRAM_FPS;
    drawScene(ctx, scene, (id): Drawable | null => {
      const list = pictures.get(id);
      return list ? { image: list[i % list.length], width: PROGRAM_WIDTH, height: PROGRAM_HEIGHT } : null;
    });
    await room(v);
    enc.frame();
  }
  await v.flush();
  await bridge.invoke("bench_mark", { at: "end" });
  enc.stop();
  if (error) throw new Error(error);
  const video = pieces.filter((p) => p.kind === "v");
  const stream = annexB(pieces);
  // In parts well under the core's limit on one body.
  const PART = 16 << 20;
  for (let at = 0; ; at += PART) {
    const last = at + PART >= stream.length;
    await bridge.invokeRaw("bench_output", stream.subarray(at, Math.min(stream.length, at + PART)), {
      "x-last": last ? "1" : "0",
      "x-frames": String(video.length),
      "x-keys": String(video.filter((p) => p.key).length),
    });
    if (last) break;
  }
}

async function main(): Promise<void> {
  const setup = await bridge.invoke<Setup>("bench_setup");
  const pictures = new Map<string, ImageBitmap[]>();
  for (const s of setup.sources) pictures.set(s.id, await loadSource(s.id, s.frames));
  const layouts: Layout[] = ["inset", "side"];
  await bridge.invoke("bench_ready", { places: Object.fromEntries(layouts.map((l) => [l, placesOf(l)])) });
  const canvas = document.createElement("canvas");
  canvas.width = PROGRAM_WIDTH;
  canvas.height = PROGRAM_HEIGHT;
  for (;;) {
    const t = await bridge.invoke<Turn>("bench_next");
    if (t.wait) {
      await new Promise((r) => setTimeout(r, 25));
      continue;
    }
    if (t.done || !t.layout || !t.frames) {
      await bridge.invoke("bench_bye");
      return;
    }
    await runTurn(t.layout, t.frames, setup.kbps, pictures, canvas);
  }
}

main().catch((e) => fail(e instanceof Error ? e.message : String(e)));
