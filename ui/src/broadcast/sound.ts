// Sound sources: the room's microphones and line inputs (the sound server's
// sources, named and ordered as the listening page has them), each with a
// level meter, gain, mute and a delay to meet the picture, mixed into the
// program's sound; and the program's own level with a monitor to hear it.
// The page records a device through the web view where the web view offers
// it; the core records what the web view cannot reach (the monitors of
// output devices, a device the web view refuses) and the page takes its
// samples every few tens of milliseconds.
import { button, clear, el } from "../shared/dom";
import { line, section, type Desk } from "./desk";
import { volunteerText } from "./messages";
import { CoreFeed } from "./corefeed";
import { analyserPeakDb, meterFraction } from "./programaudio";

export interface SoundDevice {
  index: number;
  name: string;
  isDefault: boolean;
  id: string;
  monitor: boolean;
}

const MAX_SOURCES = 16;
export const GAIN_RANGE_DB = { min: -40, max: 20 };
export const MAX_DELAY_MS = 2000;
const TAKE_EVERY_MS = 20;

export const clampGainDb = (v: number) => (Number.isFinite(v) ? Math.max(GAIN_RANGE_DB.min, Math.min(GAIN_RANGE_DB.max, Math.round(v))) : 0);
export const clampDelayMs = (v: number) => (Number.isFinite(v) ? Math.max(0, Math.min(MAX_DELAY_MS, Math.round(v))) : 0);

// A level in words for the meter's label: "-12 dB", or "silent".
export function levelText(db: number): string {
  return Number.isFinite(db) && db > -90 ? `${Math.round(db)} dB` : "silent";
}

// The devices as the picker lists them: the default first, then the others
// in the listening page's order; anything malformed left out.
export function soundDevices(list: unknown): SoundDevice[] {
  const ok = (Array.isArray(list) ? list : []).filter(
    (d): d is SoundDevice => !!d && typeof d.name === "string" && d.name !== "" && typeof d.id === "string" && typeof d.index === "number",
  );
  return [...ok.filter((d) => d.isDefault), ...ok.filter((d) => !d.isDefault)];
}

// Why the web view could not record a device, as a sentence; null when the
// core should simply try instead.
export function pageRefusal(e: unknown): string | null {
  const name = e && typeof e === "object" && "name" in e ? String((e as { name: unknown }).name) : "";
  if (name === "NotAllowedError" || name === "SecurityError") return "Vantora was not allowed to use the microphone.";
  return null;
}

// A node of ours that plays the core's samples stops asking for them.
function letGo(node: AudioNode): void {
  node.disconnect();
  if ("onaudioprocess" in node) (node as ScriptProcessorNode).onaudioprocess = null;
  if ("port" in node) (node as AudioWorkletNode).port.postMessage("stop");
}

interface SoundRow {
  id: string;
  device: SoundDevice;
  // The capture id of a picture source whose own sound this is (an NDI
  // source's), recorded by the core as that source brings it.
  feedOf?: string;
  // The capture id of the picture source it belongs to (a camera's own
  // microphone, a web page's sound): it goes when that source goes.
  of?: string;
  // The web page source whose sound this is, recorded by the core.
  pageOf?: string;
  gainDb: number;
  muted: boolean;
  delayMs: number;
  // "" while it plays, else why it stopped.
  ended: string;
  via: "page" | "core" | null;
  nodes: { source: AudioNode; gain: GainNode; mute: GainNode; delay: DelayNode; meter: AnalyserNode } | null;
  stream: MediaStream | null;
  // Where the core's samples go: to the audio thread, or to a feed the
  // page plays itself where there is no audio worklet.
  feed: { push(samples: Float32Array, at: number | null, ms: number | null): void } | null;
  taking: unknown;
  // How far behind the room its samples play, as the audio thread says.
  behindMs: number;
  meterBar: HTMLElement | null;
  meterText: HTMLElement | null;
}

const bytesOf = (v: unknown): ArrayBuffer | null => (v instanceof ArrayBuffer ? v : ArrayBuffer.isView(v) ? v.buffer.slice(v.byteOffset, v.byteOffset + v.byteLength) : null);

// The core's steady clock on the page's: every take brings the core's time
// as it answered, somewhere between the ask and the answer; the quickest
// round trip says best where (within half of it). An old best counts a
// little less (a millisecond each ten seconds), in case either clock was
// set aside for a while.
export class CoreClock {
  private best: { trip: number; offsetMs: number; at: number } | null = null;

  // `sentMs`/`backMs`: the page's clock as it asked and as the answer came;
  // `coreUs`: the core's clock as it answered.
  note(sentMs: number, backMs: number, coreUs: number): void {
    const trip = backMs - sentMs;
    if (!(trip >= 0) || !Number.isFinite(coreUs) || coreUs <= 0) return;
    const aged = this.best ? this.best.trip + (backMs - this.best.at) / 10_000 : Infinity;
    if (trip <= aged) this.best = { trip, offsetMs: coreUs / 1000 - (sentMs + backMs) / 2, at: backMs };
  }

  // The page's time (ms) of a moment on the core's clock (µs); NaN before a take.
  pageMs(coreUs: number): number {
    return this.best && coreUs > 0 ? coreUs / 1000 - this.best.offsetMs : NaN;
  }
}

// A take's answer: the core's clock as it answered and when its first
// frame was recorded (µs, two little-endian doubles), then the samples.
export function takeAnswer(bytes: ArrayBuffer | null): { coreUs: number; firstUs: number; samples: Float32Array } | null {
  if (!bytes || bytes.byteLength < 16 + 8 || (bytes.byteLength - 16) % 8 !== 0) return null;
  const head = new DataView(bytes, 0, 16);
  return { coreUs: head.getFloat64(0, true), firstUs: head.getFloat64(8, true), samples: new Float32Array(bytes, 16, (bytes.byteLength - 16) >> 2) };
}

export class SoundSection {
  readonly root: HTMLElement;
  private readonly list = el("ul", { class: "bc-sources", attrs: { "data-testid": "sound-list" } });
  private readonly picker = el("div", { class: "bc-choices", attrs: { "data-testid": "sound-picker" } });
  private readonly note = line("bc-note", "sound-note");
  private readonly programBar = el("span", { class: "bc-meter-fill" });
  private readonly programText = el("span", { class: "bc-meter-text", attrs: { "data-testid": "program-level" } }, "silent");
  private readonly monitorButton: HTMLButtonElement;
  private rows: SoundRow[] = [];
  private monitorOn = false;
  private meterTimer: unknown = null;
  private listening = false;
  private readonly scratch = new Float32Array(2048);
  private next = 1;
  private readonly coreClock = new CoreClock();

  constructor(private readonly desk: Desk) {
    // The program's level shows once a media source's sound is in it.
    desk.audio.onMedia = () => this.ensureMeters();
    if (desk.audio.mediaSeen) this.ensureMeters();
    const add = button("Add a microphone or line input…", "small", () => void this.pick(), "sound-add");
    add.title = "A microphone, a mixing desk's line input or a sound card's loopback, mixed into the stream and the recording";
    this.monitorButton = button("Listen", "quiet small", () => this.toggleMonitor(), "monitor-toggle");
    this.monitorButton.title = "Hear the program's sound on this computer's speakers or headphones";
    this.root = section(
      "Sound sources",
      "sound-section",
      el("p", { class: "settings-help" }, "The room's microphones and line inputs, mixed with the media sources into what the stream, the recording and NDI carry."),
      el("div", { class: "settings-actions" }, add),
      this.picker,
      this.list,
      el(
        "div",
        { class: "bc-sound-program", attrs: { "data-testid": "program-sound" } },
        el("span", { class: "bc-name" }, "Program sound"),
        el("span", { class: "bc-meter", attrs: { role: "meter", "aria-label": "Program sound level" } }, this.programBar),
        this.programText,
        this.monitorButton,
      ),
      this.note,
    );
    this.draw();
  }

  // The program's sound may only start on the operator's own key or click:
  // each way in calls this before it waits on anything.
  wake(): void {
    void this.desk.audio.context()?.resume().catch(() => {});
  }

  async listen(): Promise<void> {
    if (this.listening) return;
    this.listening = true;
    await this.desk.bridge.listen<{ sourceId: string; reason: string }>("sound_source_ended", (e) => this.endedByCore(e.payload));
  }

  private say(text: string, isError = false): void {
    this.note.textContent = text;
    this.note.classList.toggle("error", isError);
  }

  // ---- choosing a device ----

  async pick(): Promise<void> {
    await this.listen();
    clear(this.picker);
    let devices: SoundDevice[];
    try {
      devices = soundDevices(await this.desk.bridge.invoke("audio_devices_list"));
    } catch (e) {
      return this.say(`The microphones could not be listed. ${volunteerText(e)}`, true);
    }
    if (devices.length === 0) return this.say("No microphone or line input was found on this computer. Plug one in, then press Add again.", true);
    if (this.rows.length >= MAX_SOURCES) return this.say(`At most ${MAX_SOURCES} sound sources can be mixed: remove one first.`, true);
    const first = devices.map((d) => {
      const b = button(`${d.name.slice(0, 80)}${d.isDefault ? " (default)" : ""}`, "small", () => void this.add(d), "sound-choice");
      b.title = d.monitor ? "What this computer's output plays, as a sound source" : "A microphone or line input";
      return b;
    });
    this.picker.append(...first, button("Cancel", "quiet small", () => clear(this.picker), "sound-choice-cancel"));
    first[0].focus();
    this.say("Choose the microphone or line input to add.");
  }

  async add(device: SoundDevice, of?: string): Promise<void> {
    clear(this.picker);
    if (this.rows.some((r) => r.device.id === device.id)) return this.say(`${device.name} is already a sound source.`);
    if (this.rows.length >= MAX_SOURCES) return this.say(`At most ${MAX_SOURCES} sound sources can be mixed: remove one first.`, true);
    const row: SoundRow = { id: `sound-${this.next++}`, device, of, gainDb: 0, muted: false, delayMs: 0, ended: "Starting…", via: null, nodes: null, stream: null, feed: null, taking: null, behindMs: 0, meterBar: null, meterText: null };
    this.rows.push(row);
    this.draw();
    await this.start(row);
  }

  // A picture source's own sound (an NDI source's), once.
  async addFeed(label: string, captureId: string): Promise<void> {
    this.wake();
    await this.listen();
    if (this.rows.some((r) => r.feedOf === captureId)) return this.say(`${label}'s sound is already in the program.`);
    if (this.rows.length >= MAX_SOURCES) return this.say(`At most ${MAX_SOURCES} sound sources can be mixed: remove one first.`, true);
    const device: SoundDevice = { index: -1, name: `${label.slice(0, 80)}`, isDefault: false, id: "", monitor: false };
    const row: SoundRow = { id: `sound-${this.next++}`, device, feedOf: captureId, gainDb: 0, muted: false, delayMs: 0, ended: "Starting…", via: null, nodes: null, stream: null, feed: null, taking: null, behindMs: 0, meterBar: null, meterText: null };
    this.rows.push(row);
    this.draw();
    await this.start(row);
  }

  // A camera's own microphone (a webcam's, a capture card's sound), found by
  // the core on the camera's own hardware.
  async addCamera(label: string, cameraId: string, captureId: string): Promise<void> {
    this.wake();
    await this.listen();
    let mic: { id?: unknown; name?: unknown } | null;
    try {
      mic = await this.desk.bridge.invoke("camera_sound_device", { deviceId: cameraId });
    } catch (e) {
      return this.say(`${label}'s microphone could not be found. ${volunteerText(e)}`, true);
    }
    if (!mic || typeof mic.id !== "string" || !mic.id)
      return this.say(`${label} has no microphone of its own that this computer can use. Add the room's microphone with \u201cAdd a microphone or line input\u201d instead.`, true);
    const id = mic.id;
    const listed = soundDevices(await this.desk.bridge.invoke("audio_devices_list").catch(() => [])).find((d) => d.id === id);
    await this.add(listed ?? { index: -1, name: typeof mic.name === "string" && mic.name ? mic.name.slice(0, 80) : label, isDefault: false, id, monitor: false }, captureId);
  }

  // A web page source's own sound, once.
  async addWebPage(label: string, pageId: string, captureId: string): Promise<void> {
    this.wake();
    await this.listen();
    if (this.rows.some((r) => r.pageOf === pageId)) return this.say(`${label}'s sound is already in the program.`);
    if (this.rows.length >= MAX_SOURCES) return this.say(`At most ${MAX_SOURCES} sound sources can be mixed: remove one first.`, true);
    const device: SoundDevice = { index: -1, name: label.slice(0, 80), isDefault: false, id: "", monitor: false };
    const row: SoundRow = { id: `sound-${this.next++}`, device, of: captureId, pageOf: pageId, gainDb: 0, muted: false, delayMs: 0, ended: "Starting…", via: null, nodes: null, stream: null, feed: null, taking: null, behindMs: 0, meterBar: null, meterText: null };
    this.rows.push(row);
    this.draw();
    await this.start(row);
  }

  // The picture source went: its sound goes with it.
  removeFeed(captureId: string): void {
    for (const r of this.rows.filter((x) => x.feedOf === captureId || x.of === captureId)) this.remove(r);
  }

  // ---- capture ----

  private async start(row: SoundRow): Promise<void> {
    const ctx = this.desk.audio.context();
    const bus = this.desk.audio.input();
    if (!ctx || !bus) return this.stopped(row, "Sound cannot be mixed on this computer, so this source is not in the program. Restart Vantora, then press Try again.");
    void ctx.resume().catch(() => {});
    let refusal: string | null = null;
    let source: AudioNode | null = null;
    if (!row.device.monitor && !row.feedOf && !row.pageOf) {
      try {
        const stream = await this.pageStream(row.device);
        if (stream) {
          row.stream = stream;
          row.via = "page";
          source = ctx.createMediaStreamSource(stream);
          for (const t of stream.getAudioTracks()) t.addEventListener("ended", () => this.lostInPage(row));
        }
      } catch (e) {
        refusal = pageRefusal(e);
      }
    }
    if (!this.rows.includes(row)) return this.release(row);
    if (!source) {
      try {
        await this.desk.bridge.invoke(
          "sound_source_start",
          row.feedOf ? { sourceId: row.id, captureId: row.feedOf, name: row.device.name } : row.pageOf ? { sourceId: row.id, webPage: row.pageOf } : { sourceId: row.id, deviceId: row.device.id },
        );
      } catch (e) {
        return this.stopped(row, [refusal, volunteerText(e)].filter(Boolean).join(" "));
      }
      if (!this.rows.includes(row)) return this.release(row);
      row.via = "core";
      const played = await this.coreSource(ctx, row);
      if (!this.rows.includes(row)) {
        letGo(played.node);
        return this.release(row);
      }
      row.feed = played.feed;
      source = played.node;
      this.take(row);
    }
    const gain = ctx.createGain();
    const meter = ctx.createAnalyser();
    meter.fftSize = 2048;
    const mute = ctx.createGain();
    const delay = ctx.createDelay(MAX_DELAY_MS / 1000 + 0.1);
    source.connect(gain);
    gain.connect(meter);
    gain.connect(mute);
    mute.connect(delay);
    delay.connect(row.via === "page" ? (this.desk.audio.pageInput() ?? bus) : bus);
    row.nodes = { source, gain, mute, delay, meter };
    this.apply(row);
    row.ended = "";
    this.draw();
    this.ensureMeters();
    this.say(`${row.device.name} is in the program's sound${row.via === "core" ? " (recorded by Vantora itself)" : ""}.`);
  }

  // The device through the web view, matched by the name both lists give it;
  // null when the web view does not offer it.
  private async pageStream(device: SoundDevice): Promise<MediaStream | null> {
    const md = globalThis.navigator?.mediaDevices;
    if (!md || typeof md.getUserMedia !== "function" || typeof md.enumerateDevices !== "function") return null;
    const find = async () => (await md.enumerateDevices()).find((d) => d.kind === "audioinput" && d.label === device.name);
    let match = await find();
    if (!match) {
      // The names stay hidden until the page has been granted a microphone once.
      const first = await md.getUserMedia({ audio: true });
      first.getTracks().forEach((t) => t.stop());
      match = await find();
    }
    if (!match) return null;
    // The room's sound as it is: no echo cancelling, levelling or noise gate.
    return md.getUserMedia({ audio: { deviceId: { exact: match.deviceId }, echoCancellation: false, autoGainControl: false, noiseSuppression: false, channelCount: 2 } });
  }

  // The core's samples played on the audio thread, so that the page being
  // busy for a moment leaves no silence in the program's sound; a script
  // processor where there is no audio worklet.
  private async coreSource(ctx: AudioContext, row: SoundRow): Promise<{ node: AudioNode; feed: { push(samples: Float32Array, at: number | null, ms: number | null): void } }> {
    if (await this.desk.audio.worklets()) {
      const name = row.device.name;
      const node = new AudioWorkletNode(ctx, "vantora-core-feed", { numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2] });
      // For the support log: each time is a moment of silence in the program.
      node.port.onmessage = (e: MessageEvent<{ dry?: number; cushionMs?: number; lateMs?: number }>) => {
        if (typeof e.data?.lateMs === "number") console.log(`vantora: broadcast sound of ${name} is heard ${e.data.lateMs} ms after it was recorded`);
        if (typeof e.data?.dry === "number") console.log(`vantora: broadcast sound of ${name} ran dry ${e.data.dry} time${e.data.dry === 1 ? "" : "s"}`);
        if (typeof e.data?.cushionMs === "number") row.behindMs = e.data.cushionMs;
        if (typeof e.data?.cushionMs === "number") console.log(`vantora: broadcast sound of ${name} plays ${e.data.cushionMs} ms behind the room`);
      };
      const push = (samples: Float32Array, at: number | null, ms: number | null) => {
        const own = samples.byteOffset === 0 && samples.byteLength === samples.buffer.byteLength ? samples : samples.slice();
        node.port.postMessage({ data: own.buffer, at, ms }, [own.buffer]);
      };
      return { node, feed: { push } };
    }
    // On the page's thread nothing else is held back to meet it: the
    // recording has it as late as it plays.
    const feed = new CoreFeed();
    const node = ctx.createScriptProcessor(1024, 1, 2);
    node.onaudioprocess = (e) => {
      feed.fill(e.outputBuffer.getChannelData(0), e.outputBuffer.getChannelData(1));
      row.behindMs = Math.round(feed.priming() / 48);
    };
    return { node, feed };
  }

  // The core's samples with the context's frame at which the first was
  // recorded, where the clocks say it.
  private take(row: SoundRow): void {
    const once = async () => {
      if (row.via !== "core" || !row.feed) return;
      try {
        const sent = this.desk.now();
        const answer = takeAnswer(bytesOf(await this.desk.bridge.invoke("sound_source_take", { sourceId: row.id })));
        if (answer) this.coreClock.note(sent, this.desk.now(), answer.coreUs);
        if (answer && answer.samples.length >= 2) {
          const recorded = this.coreClock.pageMs(answer.firstUs);
          const known = Number.isFinite(recorded);
          row.feed.push(answer.samples, known ? this.desk.audio.contextFrameAt(recorded) : null, known ? recorded : null);
        }
      } catch {
        // The next take tries again; an ended source says so by its event.
      }
      if (row.via === "core") row.taking = this.desk.timers.set(() => void once(), TAKE_EVERY_MS);
    };
    void once();
  }

  private release(row: SoundRow): void {
    this.desk.timers.clear(row.taking);
    row.taking = null;
    if (row.nodes) {
      for (const n of Object.values(row.nodes)) n.disconnect();
      letGo(row.nodes.source);
    }
    row.nodes = null;
    row.stream?.getTracks().forEach((t) => t.stop());
    row.stream = null;
    if (row.via === "core") void this.desk.bridge.invoke("sound_source_stop", { sourceId: row.id }).catch(() => {});
    row.via = null;
    row.feed = null;
  }

  private stopped(row: SoundRow, why: string): void {
    this.release(row);
    row.ended = why;
    this.draw();
    // A reason that names the source already is said as it is.
    this.say(why.includes(row.device.name) ? why : `${row.device.name}: ${why}`, true);
  }

  private lostInPage(row: SoundRow): void {
    if (row.via !== "page") return;
    this.stopped(row, `\u201c${row.device.name}\u201d was taken away while live: it was unplugged, switched off or the sound system stopped. Plug it back in, then press Try again.`);
  }

  private endedByCore(p: { sourceId: string; reason: string }): void {
    const row = this.rows.find((r) => r.id === p?.sourceId);
    if (row && row.via === "core") this.stopped(row, typeof p.reason === "string" && p.reason ? p.reason : "It stopped. Press Try again.");
  }

  private apply(row: SoundRow): void {
    if (!row.nodes) return;
    row.nodes.gain.gain.value = Math.pow(10, row.gainDb / 20);
    row.nodes.mute.gain.value = row.muted ? 0 : 1;
    row.nodes.delay.delayTime.value = row.delayMs / 1000;
  }

  private remove(row: SoundRow): void {
    this.rows = this.rows.filter((r) => r !== row);
    this.release(row);
    this.draw();
    this.say(`${row.device.name} is out of the program's sound.`);
  }

  private async retry(row: SoundRow): Promise<void> {
    this.release(row);
    row.ended = "Starting…";
    this.draw();
    await this.start(row);
  }

  // ---- levels and the monitor ----

  private toggleMonitor(): void {
    const on = !this.monitorOn;
    if (!this.desk.audio.setMonitor(on)) return this.say("The program's sound cannot be played on this computer's speakers.", true);
    this.monitorOn = on;
    this.monitorButton.textContent = on ? "Stop listening" : "Listen";
    this.monitorButton.classList.toggle("on", on);
    this.monitorButton.setAttribute("aria-pressed", String(on));
    this.say(on ? "You hear the program's sound on this computer." : "The program's sound is no longer played on this computer.");
    this.ensureMeters();
  }

  private ensureMeters(): void {
    if (this.meterTimer !== null) return;
    const tick = () => {
      this.meterTimer = null;
      this.showLevel(this.programBar, this.programText, this.desk.audio.levelDb());
      for (const r of this.rows) {
        if (r.nodes && r.meterBar && r.meterText) this.showLevel(r.meterBar, r.meterText, analyserPeakDb(r.nodes.meter, this.scratch));
      }
      if (this.rows.some((r) => r.nodes) || this.monitorOn || this.desk.audio.mediaSeen) this.meterTimer = this.desk.timers.set(tick, 100);
    };
    this.meterTimer = this.desk.timers.set(tick, 100);
  }

  private showLevel(bar: HTMLElement, text: HTMLElement, db: number): void {
    bar.style.width = `${Math.round(meterFraction(db) * 100)}%`;
    bar.classList.toggle("hot", db > -3);
    const t = levelText(db);
    if (text.textContent !== t) text.textContent = t;
  }

  // ---- the list ----

  private draw(): void {
    clear(this.list);
    if (this.rows.length === 0) {
      this.list.append(el("li", { class: "empty" }, "No sound sources yet: add the room's microphone or the mixing desk's line input."));
      return;
    }
    for (const r of this.rows) {
      const bar = el("span", { class: "bc-meter-fill" });
      const text = el("span", { class: "bc-meter-text", attrs: { "data-testid": "sound-level" } }, "silent");
      r.meterBar = bar;
      r.meterText = text;
      const gain = el("input", { type: "number", class: "settings-number", attrs: { min: String(GAIN_RANGE_DB.min), max: String(GAIN_RANGE_DB.max), step: "1", value: String(r.gainDb), "data-testid": "sound-gain", "aria-label": `Gain of ${r.device.name} in dB` } });
      gain.addEventListener("change", () => {
        r.gainDb = clampGainDb(Number(gain.value));
        gain.value = String(r.gainDb);
        this.apply(r);
        this.say(`${r.device.name}: gain ${r.gainDb > 0 ? "+" : ""}${r.gainDb} dB.`);
      });
      const delay = el("input", { type: "number", class: "settings-number", attrs: { min: "0", max: String(MAX_DELAY_MS), step: "10", value: String(r.delayMs), "data-testid": "sound-delay", "aria-label": `Delay of ${r.device.name} in milliseconds` } });
      delay.addEventListener("change", () => {
        r.delayMs = clampDelayMs(Number(delay.value));
        delay.value = String(r.delayMs);
        this.apply(r);
        this.say(`${r.device.name}: delayed ${r.delayMs} ms to meet the picture.`);
      });
      const stateLine = el("span", { class: r.ended && r.ended !== "Starting…" ? "bc-state error" : "bc-state", attrs: { "data-testid": "sound-state" } }, r.ended || (r.muted ? "Muted" : "Live"));
      // Changed in place, so the key that pressed it keeps its place.
      const mute = button("Mute", "quiet small", () => {
        r.muted = !r.muted;
        this.apply(r);
        showMute();
        if (!r.ended) stateLine.textContent = r.muted ? "Muted" : "Live";
        this.say(r.muted ? `${r.device.name} is muted: the program does not carry it.` : `${r.device.name} is heard in the program again.`);
      }, "sound-mute");
      const showMute = () => {
        mute.textContent = r.muted ? "Unmute" : "Mute";
        mute.classList.toggle("live-on", r.muted);
        mute.setAttribute("aria-pressed", String(r.muted));
      };
      showMute();
      const row = el(
        "li",
        { class: `bc-source bc-sound${r.ended && r.ended !== "Starting…" ? " ended" : ""}`, attrs: { "data-testid": "sound-row", "data-source": r.id } },
        el("span", { class: "bc-kind" }, r.feedOf ? "NDI sound" : r.pageOf ? "Page sound" : r.of ? "Camera sound" : r.device.monitor ? "Loopback" : "Sound"),
        el("span", { class: "bc-name", title: r.device.name }, r.device.name),
        stateLine,
      );
      const tools = el(
        "span",
        { class: "bc-tools" },
        el("span", { class: "bc-meter", attrs: { role: "meter", "aria-label": `Level of ${r.device.name}` } }, bar),
        text,
        el("label", { class: "field" }, "Gain ", gain, " dB"),
        mute,
        el("label", { class: "field" }, "Delay ", delay, " ms"),
      );
      if (r.ended && r.ended !== "Starting…") tools.append(button("Try again", "small", () => void this.retry(r), "sound-retry"));
      tools.append(button("Remove", "quiet small", () => this.remove(r), "sound-remove"));
      row.append(tools);
      this.list.append(row);
    }
  }
}
