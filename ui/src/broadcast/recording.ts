// Recording the program into the recordings folder. Where the page can
// encode H.264 (WebCodecs), the same pieces as the stream's are written by
// the program as MP4 (`encoded_recording_start`, a batch every half second
// with `encoded_recording_send`, `encoded_recording_finish`); WebKitGTK's
// MediaRecorder gives no data at all. Otherwise the page's own recorder
// writes a container file through the core (`recording_start`, a block a
// second with `recording_append`, `recording_finish`).
import { errorText } from "../shared/bridge";
import { button, el } from "../shared/dom";
import { line, section, type Desk, type Panel } from "./desk";
import type { ChunkKind, EncoderFactory, Piece, StreamEncoder } from "./encoder";
import { sizeText } from "../operator/library/library";
import { PROGRAM_HEIGHT, PROGRAM_WIDTH } from "./scene";

const RECORD_KBPS = 6000;
const KIND_CODE: Record<ChunkKind, number> = { vcfg: 0, v: 1, acfg: 2, a: 3 };

// The pieces as the core reads a batch: kind, key, time in µs (u64) and
// length (u32), big-endian, each followed by its bytes.
export function chunkBatch(pieces: Piece[]): Uint8Array {
  let size = 0;
  for (const p of pieces) size += 14 + p.bytes.length;
  const out = new Uint8Array(size);
  const view = new DataView(out.buffer);
  let at = 0;
  for (const p of pieces) {
    out[at] = KIND_CODE[p.kind];
    out[at + 1] = p.key ? 1 : 0;
    view.setBigUint64(at + 2, BigInt(Math.max(0, Math.round(p.timestampUs))));
    view.setUint32(at + 10, p.bytes.length);
    out.set(p.bytes, at + 14);
    at += 14 + p.bytes.length;
  }
  return out;
}

export interface Recorder {
  readonly mimeType: string;
  ondata: ((b: Blob) => void) | null;
  onstop: (() => void) | null;
  start(sliceMs: number): void;
  stop(): void;
}

export type RecorderFactory = (canvas: HTMLCanvasElement, sound: MediaStream | null) => Recorder | string;

// The container the page can write, by preference, with the extension the
// core names the file by.
export function recordingFormat(isSupported: (mime: string) => boolean): { mime: string; ext: string } | null {
  const tries: [string, string][] = [
    ["video/mp4;codecs=avc1,mp4a.40.2", "mp4"],
    ["video/webm;codecs=vp9,opus", "webm"],
    ["video/webm;codecs=vp8,opus", "webm"],
    ["video/webm", "webm"],
    ["video/mp4", "mp4"],
  ];
  for (const [mime, ext] of tries) if (isSupported(mime)) return { mime, ext };
  return null;
}

export const realRecorder: RecorderFactory = (canvas, sound) => {
  if (typeof MediaRecorder !== "function" || typeof canvas.captureStream !== "function") return "this page cannot record (no MediaRecorder)";
  const format = recordingFormat((m) => MediaRecorder.isTypeSupported(m));
  if (!format) return "this page can write neither MP4 nor WebM";
  const stream = canvas.captureStream(30);
  for (const t of sound?.getAudioTracks() ?? []) stream.addTrack(t);
  const r = new MediaRecorder(stream, { mimeType: format.mime, videoBitsPerSecond: 6_000_000 });
  const out: Recorder = {
    mimeType: format.mime,
    ondata: null,
    onstop: null,
    start: (ms) => r.start(ms),
    stop: () => r.stop(),
  };
  r.ondataavailable = (e) => out.ondata?.(e.data);
  r.onstop = () => out.onstop?.();
  return out;
};

const elapsed = (ms: number) => {
  const s = Math.floor(ms / 1000);
  return `${Math.floor(s / 3600)}:${String(Math.floor((s % 3600) / 60)).padStart(2, "0")}:${String(s % 60).padStart(2, "0")}`;
};

export class RecordPanel implements Panel {
  readonly root: HTMLElement;
  private readonly note = line("bc-note", "record-note");
  private readonly folder = el("span", { class: "bc-path", attrs: { "data-testid": "record-folder" } });
  private readonly free = el("span", { class: "settings-help", attrs: { "data-testid": "record-free" } });
  private readonly clock = el("span", { class: "bc-clock", attrs: { "data-testid": "record-clock" } });
  private readonly button: HTMLButtonElement;
  private readonly reveal: HTMLButtonElement;
  private running: { id: string; path: string; since: number; timer: unknown; end: () => Promise<void>; flush: () => void; finish: string } | null = null;
  private chain: Promise<unknown> = Promise.resolve();
  private failed = "";
  private written = 0;
  private lastPath = "";

  constructor(
    private readonly desk: Desk,
    private readonly make: RecorderFactory = realRecorder,
    private readonly encoders: EncoderFactory | null = null,
  ) {
    this.button = button("Start recording", "primary", () => void (this.running ? this.stop() : this.start()), "record-toggle");
    this.reveal = button("Show in folder", "quiet small", () => void this.showFile(), "record-reveal");
    this.reveal.hidden = true;
    const change = button("Change…", "quiet small", () => void this.changeFolder(), "record-change-folder");
    this.root = el(
      "div",
      { class: "bc-panel", attrs: { "data-testid": "panel-record" } },
      section("Recording", "record-section",
        el("p", { class: "settings-help" }, "Records the program picture and its sound into a file, as it is drawn."),
        el("div", { class: "settings-inline" }, this.button, this.clock),
        this.note,
        el("div", { class: "settings-actions" }, this.reveal),
      ),
      section("Recordings folder", "record-folder-section", el("div", { class: "settings-inline" }, this.folder, change), this.free),
    );
  }

  async shown(): Promise<void> {
    await this.readFolder();
  }

  private say(text: string, isError = false): void {
    this.note.textContent = text;
    this.note.classList.toggle("error", isError);
  }

  private async readFolder(): Promise<void> {
    try {
      this.folder.textContent = await this.desk.bridge.invoke<string>("recordings_folder");
    } catch (e) {
      this.folder.textContent = `Not usable: ${errorText(e)}`;
    }
    const bytes = await this.desk.bridge.invoke<number | null>("recording_free_bytes").catch(() => null);
    this.free.textContent = typeof bytes === "number" ? `${sizeText(bytes)} free there: about ${Math.floor(bytes / (6_000_000 / 8) / 3600)} hours at this quality.` : "";
  }

  private async changeFolder(): Promise<void> {
    const picked = await this.desk.bridge.invoke<string | null>("select_folder").catch((e) => (this.say(errorText(e), true), null));
    if (!picked) return;
    try {
      await this.desk.bridge.invoke("recordings_set_folder", { path: picked });
      this.say("New recordings go to the folder chosen.");
    } catch (e) {
      this.say(`That folder cannot take recordings: ${errorText(e)}`, true);
    }
    await this.readFolder();
  }

  recording(): boolean {
    return this.running !== null;
  }

  async start(): Promise<void> {
    const support = this.encoders ? await this.encoders.support(PROGRAM_WIDTH, PROGRAM_HEIGHT, RECORD_KBPS).catch(() => null) : null;
    if (support?.video) return this.startEncoded(support.audio);
    const rec = this.make(this.desk.program.canvas, this.desk.audio.stream());
    if (typeof rec === "string") return this.say(`Recording cannot start: ${rec}.`, true);
    const ext = rec.mimeType.includes("mp4") ? "mp4" : "webm";
    let started: { id: string; path: string };
    try {
      started = await this.desk.bridge.invoke("recording_start", { ext });
    } catch (e) {
      return this.say(`Recording did not start: ${errorText(e)}`, true);
    }
    this.fresh();
    rec.ondata = (b) => this.append(started.id, b);
    const end = () =>
      new Promise<void>((done) => {
        rec.onstop = () => done();
        rec.stop();
      });
    this.running = { id: started.id, path: started.path, since: this.desk.now(), timer: null, end, flush: () => {}, finish: "recording_finish" };
    rec.start(1000);
    this.begun(started.path);
  }

  // The page's encoders, as for the stream, their pieces batched to the core.
  private async startEncoded(withAudio: boolean): Promise<void> {
    let started: { id: string; path: string };
    try {
      started = await this.desk.bridge.invoke("encoded_recording_start", { width: PROGRAM_WIDTH, height: PROGRAM_HEIGHT });
    } catch (e) {
      return this.say(`Recording did not start: ${errorText(e)}`, true);
    }
    this.fresh();
    const pieces: Piece[] = [];
    const enc: StreamEncoder = this.encoders!.make(this.desk.bridge, {
      canvas: this.desk.program.canvas,
      width: PROGRAM_WIDTH,
      height: PROGRAM_HEIGHT,
      videoKbps: RECORD_KBPS,
      now: this.desk.now,
      onError: (t) => this.failedWith(t),
      take: (p) => void pieces.push(p),
    });
    enc.start(withAudio);
    const unFrame = this.desk.program.onFrame(() => enc.frame());
    const unSound = withAudio ? this.desk.audio.subscribe((b) => enc.sound(b)) : () => {};
    const flush = () => {
      if (pieces.length === 0) return;
      const body = chunkBatch(pieces.splice(0));
      this.send("encoded_recording_send", started.id, async () => body);
    };
    const end = async () => {
      unFrame();
      unSound();
      enc.stop();
      flush();
    };
    this.running = { id: started.id, path: started.path, since: this.desk.now(), timer: null, end, flush, finish: "encoded_recording_finish" };
    this.begun(started.path);
  }

  private failedWith(text: string): void {
    if (this.failed) return;
    this.failed = text;
    this.say(`The recording is not being written: ${text}`, true);
  }

  private begun(path: string): void {
    this.button.textContent = "Stop recording";
    this.button.classList.add("live-on");
    this.reveal.hidden = true;
    this.desk.awake("record", true);
    this.say(`Recording into ${path}`);
    this.tick();
  }

  private tick(): void {
    if (!this.running) return;
    this.running.flush();
    this.clock.textContent = elapsed(this.desk.now() - this.running.since);
    this.running.timer = this.desk.timers.set(() => this.tick(), 500);
  }

  private append(id: string, b: Blob): void {
    if (b.size > 0) this.send("recording_append", id, () => blobBytes(b));
  }

  // Bodies go to the core in the order they came, one at a time.
  private send(command: string, id: string, body: () => Promise<ArrayBuffer | Uint8Array>): void {
    this.chain = this.chain.then(async () => {
      try {
        const bytes = await body();
        await this.desk.bridge.invokeRaw(command, bytes, { "x-recording-id": id });
        this.written += bytes.byteLength;
      } catch (e) {
        this.failedWith(errorText(e));
      }
    });
  }

  private fresh(): void {
    this.failed = "";
    this.written = 0;
    this.chain = Promise.resolve();
  }

  async stop(): Promise<void> {
    const r = this.running;
    if (!r) return;
    this.running = null;
    this.desk.timers.clear(r.timer);
    await r.end();
    await this.chain;
    this.button.textContent = "Start recording";
    this.button.classList.remove("live-on");
    this.desk.awake("record", false);
    try {
      this.lastPath = await this.desk.bridge.invoke<string>(r.finish, { id: r.id });
      this.reveal.hidden = false;
      if (this.written === 0) this.say(`Nothing was recorded: the page's recorder gave no picture. The file is empty: ${this.lastPath}`, true);
      else this.say(this.failed ? `The recording stopped, but parts are missing (${this.failed}): ${this.lastPath}` : `Saved: ${this.lastPath}`, !!this.failed);
    } catch (e) {
      this.say(`The recording was not finished: ${errorText(e)}`, true);
    }
    await this.readFolder();
  }

  private async showFile(): Promise<void> {
    if (this.lastPath) await this.desk.bridge.invoke("reveal_path", { path: this.lastPath }).catch((e) => this.say(errorText(e), true));
  }
}

function blobBytes(b: Blob): Promise<ArrayBuffer> {
  if (typeof b.arrayBuffer === "function") return b.arrayBuffer();
  return new Promise((done, fail) => {
    const r = new FileReader();
    r.onload = () => done(r.result as ArrayBuffer);
    r.onerror = () => fail(r.error);
    r.readAsArrayBuffer(b);
  });
}
