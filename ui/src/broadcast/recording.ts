// Recording the program into the recordings folder. Where the page can
// encode H.264 (WebCodecs), the same pieces as the stream's are written by
// the program as MP4 (`encoded_recording_start`, a batch every half second
// with `encoded_recording_send`, `encoded_recording_finish`); WebKitGTK's
// MediaRecorder gives no data at all. Otherwise the page's own recorder
// writes a container file through the core (`recording_start`, a block a
// second with `recording_append`, `recording_finish`). The stream itself
// can be recorded too (`unified_recording_start`, exactly what goes out),
// and markers are put in whichever recording runs (`recording_marker`).
import { button, el } from "../shared/dom";
import { clockText, line, plural, section, type Desk, type Panel } from "./desk";
import { chunkBatch, ENCODE_FPS, STARTS_AT_US, type EncoderFactory, type FinishLoss, type FrameCounts, type Piece, type StreamEncoder } from "./encoder";
import { encodersReady } from "./encoder_ready";

export { chunkBatch };
import { volunteerText } from "./messages";
import { sizeText } from "../operator/library/library";
import { PROGRAM_HEIGHT, PROGRAM_WIDTH } from "./scene";
import { RecordingsList } from "./recordings_list";

// How long a recording's end waits for the sound of its last moments, and
// how far behind the stop the sound may be without a wait (a block or two).
const SOUND_CATCH_UP_MS = 3000;
const SOUND_BEHIND_MS = 150;

const RECORD_KBPS = 6000;

// The recording's picture size, as the settings' `recording_resolution` names it.
export const RECORDING_SIZES: Record<string, [number, number]> = { "720p": [1280, 720], "1080p": [1920, 1080] };
export function recordingSize(setting: unknown): [number, number] {
  return (typeof setting === "string" && RECORDING_SIZES[setting]) || RECORDING_SIZES["1080p"];
}
// A larger picture takes more bits for the same look.
const kbpsFor = (w: number, h: number) => Math.round((RECORD_KBPS * (w * h)) / (1280 * 720) / 500) * 500;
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

// What keeping the rate took, as the panel says it.
export function framesText(c: FrameCounts | null, fps = ENCODE_FPS): string {
  if (!c) return "";
  if (c.repeated === 0 && c.dropped === 0) return `${fps} frames a second, none repeated or left out.`;
  const parts: string[] = [];
  if (c.repeated) parts.push(`${plural(c.repeated, "frame")} repeated`);
  if (c.dropped) parts.push(`${plural(c.dropped, "frame")} left out`);
  return `${fps} frames a second kept: ${parts.join(", ")} because the computer was busy.`;
}

const MAX_LABEL = 200;

// A stretch this long with no picture (or no sound) out of the encoders is a
// part of the recording missing; the first picture may take longer.
export const QUIET_MS = 5000;
const FIRST_MS = 15_000;

// Watches one kind of piece reaching a recording, on the page's clock: the
// stretches without any are told while they last and summed at the end, so a
// recording that stopped getting pictures is never reported as whole.
export class PieceWatch {
  private last: number | null = null;
  private missed = 0;
  private firstGapAt: number | null = null;

  constructor(private readonly start: number, private readonly quietMs = QUIET_MS) {}

  came(at: number): void {
    if (this.last !== null && at - this.last > this.quietMs) this.gap(this.last, at);
    this.last = at;
  }

  // Where (ms into the recording) the pieces stopped, while none has come
  // for longer than the quiet time; null while they come.
  stoppedAt(now: number): number | null {
    if (this.last === null) return now - this.start > FIRST_MS ? 0 : null;
    return now - this.last > this.quietMs ? this.last - this.start : null;
  }

  // What is missing up to `now` (a stretch still open counts), and where the
  // first gap began.
  missing(now: number): { ms: number; from: number } | null {
    const open = this.stoppedAt(now);
    const ms = this.missed + (open === null ? 0 : now - this.start - open);
    const from = this.firstGapAt ?? open;
    return ms > 0 && from !== null ? { ms, from } : null;
  }

  private gap(from: number, to: number): void {
    this.missed += to - from;
    this.firstGapAt ??= from - this.start;
  }
}

const clock = (ms: number) => clockText(ms / 1000, { round: "down", hours: "when needed" });

// While pictures or sound do not reach the recording.
export function stalledText(what: "picture" | "sound", at: number): string {
  return `No ${what} has reached the recording since ${clock(at)}. The computer may be too busy, or the ${what} encoder stopped. What was recorded before is kept.`;
}

// The end of a recording with parts missing.
export function missingText(what: "picture" | "sound", missing: { ms: number; from: number }, length: number, path: string): string {
  return `Saved, but ${clock(missing.ms)} of its ${clock(length)} have no ${what}: it stopped reaching the file at ${clock(missing.from)}. ${path}`;
}

const elapsed = (ms: number) => clockText(ms / 1000, { round: "down", hours: "always" });

export class RecordPanel implements Panel {
  readonly root: HTMLElement;
  private readonly note = line("bc-note", "record-note");
  private readonly folder = el("span", { class: "bc-path", attrs: { "data-testid": "record-folder" } });
  private readonly free = el("span", { class: "settings-help", attrs: { "data-testid": "record-free" } });
  private readonly clock = el("span", { class: "bc-clock", attrs: { "data-testid": "record-clock" } });
  private readonly frames = el("p", { class: "settings-help", attrs: { "data-testid": "record-frames" } });
  private readonly button: HTMLButtonElement;
  private readonly reveal: HTMLButtonElement;
  private readonly streamButton: HTMLButtonElement;
  private readonly streamNote = line("bc-note", "record-stream-note");
  private readonly markLabel = el("input", { type: "text", class: "settings-input", attrs: { maxlength: String(MAX_LABEL), placeholder: "Sermon, Reading, Song…", "data-testid": "marker-label", "aria-label": "What happens now" } });
  private readonly markButton: HTMLButtonElement;
  private readonly markNote = line("bc-note", "marker-note");
  private readonly markList = el("ol", { class: "bc-markers", attrs: { "data-testid": "marker-list" } });
  private running: { id: string; path: string; since: number; timer: unknown; end: () => Promise<void>; flush: () => void; finish: string; counts: () => FrameCounts | null; watch?: { picture: PieceWatch; sound: PieceWatch | null }; ended?: { lost?: FinishLoss } } | null = null;
  private stalled = "";
  private streamRecording: { path: string; since: number } | null = null;
  private chain: Promise<unknown> = Promise.resolve();
  private failed = "";
  private written = 0;
  private lastPath = "";
  // Between the press and the recording's start: a second press waits for it.
  private starting = false;
  readonly recordings: RecordingsList;

  constructor(
    private readonly desk: Desk,
    private readonly make: RecorderFactory = realRecorder,
    private readonly encoders: EncoderFactory | null = null,
  ) {
    this.button = button("Start recording", "primary", () => void (this.running ? this.stop() : this.start()), "record-toggle");
    this.reveal = button("Show in folder", "quiet small", () => void this.showFile(), "record-reveal");
    this.reveal.hidden = true;
    const change = button("Change…", "quiet small", () => void this.changeFolder(), "record-change-folder");
    this.streamButton = button("Record the stream", "small", () => void (this.streamRecording ? this.stopStreamRecording() : this.startStreamRecording()), "record-stream-toggle");
    this.markButton = button("Mark this moment", "small", () => void this.mark(), "marker-add");
    this.markLabel.addEventListener("keydown", (e) => {
      if (e.key === "Enter") {
        e.preventDefault();
        void this.mark();
      }
    });
    this.recordings = new RecordingsList(desk);
    this.root = el(
      "div",
      { class: "bc-panel", attrs: { "data-testid": "panel-record" } },
      section("Recording", "record-section",
        el("p", { class: "settings-help" }, "Records the program picture and its sound into a file, as it is drawn."),
        el("div", { class: "settings-inline" }, this.button, this.clock),
        this.note,
        this.frames,
        el("div", { class: "settings-actions" }, this.reveal),
      ),
      section("Markers", "marker-section",
        el("p", { class: "settings-help" }, "Marks a moment of the running recording (the sermon starts, a song), to find it again when you edit."),
        el("div", { class: "settings-inline" }, this.markLabel, this.markButton),
        this.markNote,
        this.markList,
      ),
      section("The stream itself", "record-stream-section",
        el("p", { class: "settings-help" }, "Records exactly what goes out on the stream, while it is live: the same pictures and sound the viewers get."),
        el("div", { class: "settings-inline" }, this.streamButton),
        this.streamNote,
      ),
      this.recordings.root,
      section("Recordings folder", "record-folder-section", el("div", { class: "settings-inline" }, this.folder, change), this.free),
    );
    this.drawMarkButton();
  }

  async shown(): Promise<void> {
    await Promise.all([this.readFolder(), this.recordings.refresh()]);
  }

  // The size the settings ask recordings to be.
  private async askedSize(): Promise<[number, number]> {
    const s = await this.desk.bridge.invoke<{ recording_resolution?: unknown } | null>("settings_get").catch(() => null);
    return recordingSize(s?.recording_resolution);
  }

  private say(text: string, isError = false): void {
    this.note.textContent = text;
    this.note.classList.toggle("error", isError);
  }

  private async readFolder(): Promise<void> {
    try {
      this.folder.textContent = await this.desk.bridge.invoke<string>("recordings_folder");
    } catch (e) {
      this.folder.textContent = `Not usable: ${volunteerText(e)}`;
    }
    const bytes = await this.desk.bridge.invoke<number | null>("recording_free_bytes").catch(() => null);
    this.free.textContent = typeof bytes === "number" ? `${sizeText(bytes)} free there: about ${Math.floor(bytes / (6_000_000 / 8) / 3600)} hours at this quality.` : "";
  }

  private async changeFolder(): Promise<void> {
    const picked = await this.desk.bridge.invoke<string | null>("select_folder").catch((e) => (this.say(volunteerText(e), true), null));
    if (!picked) return;
    try {
      await this.desk.bridge.invoke("recordings_set_folder", { path: picked });
      this.say("New recordings go to the folder chosen.");
    } catch (e) {
      this.say(`That folder cannot take recordings. ${volunteerText(e)}`, true);
    }
    await this.readFolder();
  }

  recording(): boolean {
    return this.running !== null;
  }

  // The encoders' answer for the recording's size, asked for before anyone
  // presses Start.
  prepare(): void {
    const encoders = this.encoders;
    if (!encoders) return;
    void this.askedSize().then(([w, h]) => encoders.support(w, h, kbpsFor(w, h))).catch(() => {});
  }

  async start(): Promise<void> {
    if (this.starting) return;
    this.starting = true;
    try {
      await this.startAsAsked();
    } catch (e) {
      this.say(`Recording did not start. ${volunteerText(e)}`, true);
    } finally {
      this.starting = false;
    }
  }

  private async startAsAsked(): Promise<void> {
    const [w, h] = await this.askedSize();
    let support = null;
    if (this.encoders) {
      support = await encodersReady(this.encoders.support(w, h, kbpsFor(w, h)), this.desk.timers, () =>
        this.say("Starting the recording: this computer is busy, and the video encoder is still getting ready. This can take a minute."),
      );
      if (!support) return this.say("Recording did not start: the video encoder did not get ready within a minute and a half. Close other programs, then press Start recording again.", true);
    }
    if (support?.video) return this.startEncoded(support.audio, w, h);
    const rec = this.make(this.desk.program.canvas, this.desk.audio.stream());
    if (typeof rec === "string") return this.say(`Recording cannot start: ${rec}.`, true);
    const ext = rec.mimeType.includes("mp4") ? "mp4" : "webm";
    let started: { id: string; path: string };
    try {
      started = await this.desk.bridge.invoke("recording_start", { ext });
    } catch (e) {
      return this.say(`Recording did not start. ${volunteerText(e)}`, true);
    }
    this.fresh();
    rec.ondata = (b) => this.append(started.id, b);
    // The recorder takes the canvas when it is painted: a still picture is painted all the same.
    const painted = this.desk.program.keepPainting();
    const end = () =>
      new Promise<void>((done) => {
        rec.onstop = () => {
          painted();
          done();
        };
        rec.stop();
      });
    this.running = { id: started.id, path: started.path, since: this.desk.now(), timer: null, end, flush: () => {}, finish: "recording_finish", counts: () => null };
    rec.start(1000);
    this.begun(started.path);
  }

  // The page's encoders, as for the stream, their pieces batched to the core.
  private async startEncoded(withAudio: boolean, w = PROGRAM_WIDTH, h = PROGRAM_HEIGHT): Promise<void> {
    let started: { id: string; path: string };
    try {
      started = await this.desk.bridge.invoke("encoded_recording_start", { width: w, height: h, fps: ENCODE_FPS, sound: withAudio, startUs: STARTS_AT_US });
    } catch (e) {
      return this.say(`Recording did not start. ${volunteerText(e)}`, true);
    }
    this.fresh();
    const pieces: Piece[] = [];
    const since = this.desk.now();
    const watch = { picture: new PieceWatch(since), sound: withAudio ? new PieceWatch(since) : null };
    const ended: { lost?: FinishLoss } = {};
    // At another size than the program's, the scene is composed again at
    // that size from the sources themselves where the program's picture
    // would lose some of theirs; else the program's is scaled by the encoder.
    const own = w !== PROGRAM_WIDTH || h !== PROGRAM_HEIGHT ? this.desk.program.sizedCanvas(w, h) : null;
    let taken = this.desk.program.canvas;
    const enc: StreamEncoder = this.encoders!.make(this.desk.bridge, {
      canvas: own?.canvas ?? this.desk.program.canvas,
      picture: () => taken,
      width: w,
      height: h,
      videoKbps: kbpsFor(w, h),
      now: this.desk.now,
      onError: (t) => this.failedWith(t),
      take: (p) => {
        pieces.push(p);
        if (p.kind === "v") watch.picture.came(this.desk.now());
        else if (p.kind === "a") watch.sound?.came(this.desk.now());
      },
    });
    enc.start(withAudio);
    const unFrame = this.desk.program.onFrame(() => {
      if (own) {
        const was = taken;
        taken = own.draw();
        if (taken !== was) console.log(`vantora: broadcast recording ${taken === own.canvas ? `composes its pictures at ${w}×${h}` : "takes the program's pictures, scaled as they are encoded"}`);
      }
      enc.frame();
    });
    // The page's time the sound given to the encoder reaches.
    let soundTo = -Infinity;
    const unSound = withAudio
      ? this.desk.audio.subscribe((b) => {
          soundTo = b.timestampUs / 1000 + ((b.channels[0]?.length ?? 0) * 1000) / b.rate;
          enc.sound(b);
        })
      : () => {};
    const flush = () => {
      if (pieces.length === 0) return;
      const body = chunkBatch(pieces.splice(0));
      this.send("encoded_recording_send", started.id, async () => body);
    };
    const end = async () => {
      unFrame();
      // The sound of the moments before the stop may still be on its way
      // from the audio thread (a second and more on a busy computer), and
      // the program's sound is rendered behind the room on such a computer
      // (its blocks are stamped with when it happened): both are waited
      // for, a few seconds at most, so the recording keeps its end.
      const stopAt = this.desk.now();
      const behind = this.desk.audio.soundBehindMs();
      const deadline = stopAt + behind + SOUND_CATCH_UP_MS;
      while (soundTo > -Infinity && soundTo < stopAt - SOUND_BEHIND_MS && this.desk.now() < deadline)
        await new Promise<void>((r) => this.desk.timers.set(r, 50));
      unSound();
      if (enc.finish) ended.lost = (await enc.finish()) ?? undefined;
      else enc.stop();
      flush();
    };
    this.running = { id: started.id, path: started.path, since, timer: null, end, flush, finish: "encoded_recording_finish", counts: () => enc.counts?.() ?? null, watch, ended };
    this.begun(started.path);
  }

  private failedWith(text: string): void {
    if (this.failed) return;
    this.failed = text;
    this.say(`The recording is not being written. ${text}`, true);
  }

  private begun(path: string): void {
    this.button.textContent = "Stop recording";
    this.button.classList.add("live-on");
    this.reveal.hidden = true;
    this.desk.awake("record", true);
    this.say(`Recording into ${path}`);
    this.clearMarkers();
    this.drawMarkButton();
    this.tick();
  }

  private tick(): void {
    if (!this.running) return;
    this.running.flush();
    this.watchPieces(this.running);
    this.clock.textContent = elapsed(this.desk.now() - this.running.since);
    this.frames.textContent = framesText(this.running.counts());
    this.running.timer = this.desk.timers.set(() => this.tick(), 500);
  }

  // Told while it lasts; once pieces come again the note says so.
  private watchPieces(r: NonNullable<RecordPanel["running"]>): void {
    if (!r.watch || this.failed) return;
    const now = this.desk.now();
    const picture = r.watch.picture.stoppedAt(now);
    const sound = r.watch.sound?.stoppedAt(now) ?? null;
    const text = picture !== null ? stalledText("picture", picture) : sound !== null ? stalledText("sound", sound) : "";
    if (text === this.stalled) return;
    if (text) console.log(`vantora: broadcast recording stalled: ${text}`);
    this.stalled = text;
    if (text) this.say(text, true);
    else this.say(`Recording into ${r.path}. Parts are missing: pictures or sound did not reach it for a while.`, true);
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
        this.failedWith(volunteerText(e));
      }
    });
  }

  private fresh(): void {
    this.failed = "";
    this.stalled = "";
    this.written = 0;
    this.chain = Promise.resolve();
  }

  async stop(): Promise<void> {
    const r = this.running;
    if (!r) return;
    const stoppedAt = this.desk.now();
    this.running = null;
    // A busy computer's encoders may take a while to give what they hold.
    if (r.watch) this.say("Saving: the last pictures and sound are being written…");
    this.desk.timers.clear(r.timer);
    await r.end();
    await this.chain;
    this.frames.textContent = framesText(r.counts());
    this.button.textContent = "Start recording";
    this.button.classList.remove("live-on");
    this.desk.awake("record", !!this.streamRecording);
    this.drawMarkButton();
    try {
      this.lastPath = await this.desk.bridge.invoke<string>(r.finish, { id: r.id });
      this.reveal.hidden = false;
      if (this.written === 0) this.say(`Nothing was recorded: the page's recorder gave no picture. The file is empty: ${this.lastPath}`, true);
      else if (this.failed) this.say(`The recording stopped, but parts are missing (${this.failed}): ${this.lastPath}`, true);
      else {
        const gaps = this.gapsText(r, stoppedAt, this.lastPath);
        this.say(gaps ?? `Saved: ${this.lastPath}`, !!gaps);
      }
    } catch (e) {
      this.say(`The recording was not finished. ${volunteerText(e)}`, true);
    }
    await Promise.all([this.readFolder(), this.recordings.refresh()]);
  }

  private gapsText(r: NonNullable<RecordPanel["running"]>, now: number, path: string): string | null {
    if (!r.watch) return null;
    const lost = r.ended?.lost;
    if (lost && lost.soundMs >= 1000) return `Saved, but the last ${clock(lost.soundMs)} of sound is missing: the computer was too busy to encode it in time. ${path}`;
    for (const [what, w] of [["picture", r.watch.picture], ["sound", r.watch.sound]] as const) {
      const missing = w?.missing(now);
      if (missing) return missingText(what, missing, now - r.since, path);
    }
    return null;
  }

  private async showFile(): Promise<void> {
    if (this.lastPath) await this.desk.bridge.invoke("reveal_path", { path: this.lastPath }).catch((e) => this.say(volunteerText(e), true));
  }

  // ---- the stream itself ----

  streamRecorded(): boolean {
    return this.streamRecording !== null;
  }

  private streamSay(text: string, isError = false): void {
    this.streamNote.textContent = text;
    this.streamNote.classList.toggle("error", isError);
  }

  async startStreamRecording(): Promise<void> {
    let path: string;
    try {
      path = await this.desk.bridge.invoke<string>("unified_recording_start", { width: PROGRAM_WIDTH, height: PROGRAM_HEIGHT, fps: ENCODE_FPS });
    } catch (e) {
      return this.streamSay(`The stream is not being recorded. ${volunteerText(e)}`, true);
    }
    this.streamRecording = { path, since: this.desk.now() };
    this.streamButton.textContent = "Stop recording the stream";
    this.streamButton.classList.add("live-on");
    this.desk.awake("record", true);
    this.clearMarkers();
    this.drawMarkButton();
    this.streamSay(`Recording the stream into ${path}`);
  }

  async stopStreamRecording(): Promise<void> {
    if (!this.streamRecording) return;
    this.streamRecording = null;
    this.streamButton.textContent = "Record the stream";
    this.streamButton.classList.remove("live-on");
    this.desk.awake("record", !!this.running);
    this.drawMarkButton();
    try {
      const path = await this.desk.bridge.invoke<string>("unified_recording_finish");
      this.streamSay(`Saved the stream: ${path}`);
    } catch (e) {
      this.streamSay(`The stream's recording was not saved. ${volunteerText(e)}`, true);
    }
    await this.readFolder();
  }

  // ---- markers ----

  private markCount = 0;

  private clearMarkers(): void {
    this.markCount = 0;
    this.markList.textContent = "";
    this.markNote.textContent = "";
  }

  private drawMarkButton(): void {
    const any = !!this.running || !!this.streamRecording;
    this.markButton.disabled = !any;
    this.markLabel.disabled = !any;
    if (!any && !this.markCount) this.markNote.textContent = "Start a recording to put markers in it.";
  }

  async mark(): Promise<void> {
    const since = this.running?.since ?? this.streamRecording?.since;
    if (since === undefined) return;
    const label = this.markLabel.value.trim().slice(0, MAX_LABEL) || `Marker ${this.markCount + 1}`;
    const at = this.desk.now();
    try {
      await this.desk.bridge.invoke("recording_marker", { tsMs: at, label });
    } catch (e) {
      this.markNote.textContent = `The marker was not kept. ${volunteerText(e)}`;
      this.markNote.classList.add("error");
      return;
    }
    this.markCount += 1;
    this.markLabel.value = "";
    this.markList.append(el("li", { attrs: { "data-testid": "marker-row" } }, `${elapsed(at - since)} ${label}`));
    this.markNote.classList.remove("error");
    this.markNote.textContent = `${plural(this.markCount, "marker")} in this recording.`;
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
