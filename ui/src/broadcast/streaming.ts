// Streaming: the destinations (kept in the settings, their keys in the
// system keychain through `stream_key_set`), Start and Stop, and a health
// row for each destination from `stream_stats`.
import { volunteerText } from "./messages";
import { button, clear, el } from "../shared/dom";
import { line, section, type Desk, type Panel } from "./desk";
import { webCodecs, type EncoderFactory, type StreamEncoder } from "./encoder";
import { encodersReady } from "./encoder_ready";
import { PROGRAM_HEIGHT, PROGRAM_WIDTH } from "./scene";

export interface Destination {
  id: string;
  name: string;
  url: string;
  on: boolean;
}

export interface StreamStat {
  id: string;
  connected: boolean;
  bytesSent: number;
  framesDropped: number;
  startedMs: number;
  error: string | null;
  notice: string | null;
  recentDrops: number;
  lastDropMs: number;
}

export interface Health {
  state: "connected" | "connecting" | "ended";
  kbps: number | null;
  drops: string;
  notice: string;
  error: string;
}

const STATS_EVERY_MS = 1000;
export const DEFAULT_KBPS = 4500;

// A notice the core words from the middle of a sentence gets the
// destination's name in front.
export function noticeText(label: string, notice: string | null | undefined): string {
  const n = (notice ?? "").trim();
  if (!n) return "";
  return /^[a-z]/.test(n) ? `${label}: ${n}` : n;
}

// One row's health from its newest figures and the ones a poll before.
export function health(label: string, now: StreamStat, before: StreamStat | null, elapsedMs: number, kept: string): Health {
  const kbps = before && elapsedMs > 0 && now.bytesSent >= before.bytesSent ? Math.round(((now.bytesSent - before.bytesSent) * 8) / elapsedMs) : null;
  const drops = now.framesDropped > 0 ? `${now.framesDropped} dropped${now.recentDrops > 0 ? `, ${now.recentDrops} in the last 10 minutes` : ""}` : "no drops";
  const error = now.error ? `${label}: ${now.error}` : kept;
  return {
    state: now.error ? "ended" : now.connected ? "connected" : "connecting",
    kbps: now.connected ? kbps : null,
    drops,
    notice: noticeText(label, now.notice),
    error,
  };
}

export function isStat(x: unknown): x is StreamStat {
  const s = x as StreamStat;
  return !!s && typeof s.id === "string" && typeof s.connected === "boolean" && typeof s.bytesSent === "number";
}

export const DESTINATIONS_KEY = "vantora.stream.destinations";

function pageStorage(): Storage | null {
  try {
    return typeof localStorage === "object" ? localStorage : null;
  } catch {
    return null;
  }
}

export function readDestinations(store: Storage | null): Destination[] {
  try {
    const list: unknown = JSON.parse(store?.getItem(DESTINATIONS_KEY) ?? "null");
    return Array.isArray(list) ? list.filter(isDestination).slice(0, 20) : [];
  } catch {
    return [];
  }
}

const STARTER: Destination[] = [{ id: "dest-1", name: "Main stream", url: "", on: true }];

function isDestination(d: unknown): d is Destination {
  const x = d as Destination;
  return !!x && typeof x.id === "string" && typeof x.url === "string" && typeof x.name === "string";
}

interface Row {
  d: Destination;
  name: HTMLInputElement;
  url: HTMLInputElement;
  key: HTMLInputElement;
  on: HTMLInputElement;
  health: HTMLElement;
  storedKey: string;
}

export class StreamPanel implements Panel {
  readonly root: HTMLElement;
  private readonly rows = el("div", { class: "bc-dests", attrs: { "data-testid": "dest-list" } });
  private readonly note = line("bc-note", "stream-note");
  private readonly startButton: HTMLButtonElement;
  private readonly kbps = el("input", { type: "number", class: "settings-number", attrs: { min: "500", max: "12000", step: "250", value: String(DEFAULT_KBPS), "data-testid": "stream-kbps", "aria-label": "Video bit rate in kbit/s" } });
  private list: Row[] = [];
  private loaded = false;
  private live: string[] = [];
  private encoder: StreamEncoder | null = null;
  private unsub: (() => void) | null = null;
  private statsTimer: unknown = null;
  private last = new Map<string, { stat: StreamStat; at: number }>();
  private ended = new Map<string, string>();
  private sendError = "";
  private readonly keychainNote = el("div", { class: "bc-note", attrs: { "data-testid": "stream-keychain", role: "status" } });
  // Told this run what the keychain is about to be asked.
  private keychainTold = false;
  // "Not now" on the keychain's explanation: this run streams with the keys
  // as typed and keeps none, so the system never asks for a keyring password.
  private keysNotKept = false;
  // Between the press and the stream's start: a second press waits for it.
  private starting = false;

  constructor(private readonly desk: Desk, private readonly encoders: EncoderFactory = webCodecs, private readonly store: Storage | null = pageStorage()) {
    this.startButton = button("Start streaming", "primary", () => void (this.live.length ? this.stop() : this.start()), "stream-start");
    const addButton = button("Add a destination", "small", () => this.addRow({ id: this.desk.newId("dest"), name: "", url: "", on: true }, ""), "dest-add");
    this.root = el(
      "div",
      { class: "bc-panel", attrs: { "data-testid": "panel-stream" } },
      section(
        "Destinations",
        "dest-section",
        el("p", { class: "settings-help" }, "The ingest address (rtmp:// or rtmps://) and the stream key from each platform's live settings. Keys are kept in the system keychain."),
        this.rows,
        el("div", { class: "settings-actions" }, addButton),
      ),
      section(
        "Stream",
        "stream-section",
        el("div", { class: "settings-inline" }, el("label", { class: "field" }, "Video ", this.kbps, " kbit/s"), el("span", { class: "settings-help" }, `${PROGRAM_WIDTH}×${PROGRAM_HEIGHT}, 30 frames a second, H.264 and AAC`), this.startButton),
        this.keychainNote,
        this.note,
      ),
    );
  }

  // The destinations at once; their keys when the keychain answers (it may
  // be slow to open), into fields the operator has not typed in yet.
  async shown(): Promise<void> {
    if (this.loaded) return;
    this.loaded = true;
    const saved = readDestinations(this.store);
    const dests = saved.length ? saved : STARTER;
    for (const d of dests) this.addRow(d, "");
    try {
      const k = await this.desk.bridge.invoke<Record<string, string>>("stream_keys_get");
      for (const r of this.list) {
        const key = k && typeof k === "object" && typeof k[r.d.id] === "string" ? k[r.d.id] : "";
        if (!key || r.key.value !== "") continue;
        r.key.value = key;
        r.storedKey = key;
      }
    } catch (e) {
      this.say(`The stored stream keys could not be read. ${volunteerText(e)}`, true);
    }
  }

  private say(text: string, isError = false): void {
    this.note.textContent = text;
    this.note.classList.toggle("error", isError);
  }

  private addRow(d: Destination, key: string): void {
    const name = el("input", { type: "text", class: "settings-input", attrs: { maxlength: "60", placeholder: "Name", "data-testid": "dest-name", "aria-label": "Name" } });
    const url = el("input", { type: "url", class: "settings-input", attrs: { maxlength: "500", placeholder: "rtmps://live.example.com/app", "data-testid": "dest-url", "aria-label": "Ingest address" } });
    const keyIn = el("input", { type: "password", class: "settings-input", attrs: { maxlength: "500", placeholder: "Stream key", autocomplete: "off", "data-testid": "dest-key", "aria-label": "Stream key" } });
    const on = el("input", { type: "checkbox", attrs: { "data-testid": "dest-on", "aria-label": "Stream to it" } });
    const healthBox = el("div", { class: "bc-health", attrs: { "data-testid": "dest-health" } });
    name.value = d.name;
    url.value = d.url;
    keyIn.value = key;
    on.checked = d.on;
    const row: Row = { d, name, url, key: keyIn, on, health: healthBox, storedKey: key };
    const remove = button("Remove", "quiet small", () => {
      if (this.live.includes(d.id)) return this.say("Stop streaming before removing a destination.", true);
      this.list = this.list.filter((r) => r !== row);
      box.remove();
      void this.saveList();
      if (row.storedKey) void this.desk.bridge.invoke("stream_key_set", { id: d.id, key: "" }).catch(() => {});
    }, "dest-remove");
    const box = el("div", { class: "bc-dest", attrs: { "data-testid": "dest-row", "data-dest": d.id } }, el("label", { class: "bc-on" }, on), name, url, keyIn, remove, healthBox);
    for (const i of [name, url, on]) i.addEventListener("change", () => void this.saveList());
    this.list.push(row);
    this.rows.append(box);
  }

  private label(r: Row): string {
    return r.name.value.trim() || r.url.value.trim().replace(/^rtmps?:\/\//, "").split("/")[0] || "Destination";
  }

  // The list without its keys, which only the keychain holds.
  private async saveList(): Promise<void> {
    const list = this.list.map((r) => ({ id: r.d.id, name: r.name.value.trim(), url: r.url.value.trim(), on: r.on.checked }));
    try {
      this.store?.setItem(DESTINATIONS_KEY, JSON.stringify(list));
    } catch (e) {
      this.say(`The destinations were not saved. ${volunteerText(e)}`, true);
    }
  }

  streaming(): boolean {
    return this.live.length > 0;
  }

  private askedKbps(): number {
    return Math.max(500, Math.min(12000, Math.round(Number(this.kbps.value)) || DEFAULT_KBPS));
  }

  // The encoders' answer asked for before anyone presses Start.
  prepare(): void {
    this.encoders.support(PROGRAM_WIDTH, PROGRAM_HEIGHT, this.askedKbps()).catch(() => {});
  }

  async start(): Promise<void> {
    if (this.starting) return;
    const chosen = this.list.filter((r) => r.on.checked);
    if (chosen.length === 0) return this.say("Tick at least one destination to stream to.", true);
    this.starting = true;
    try {
      await this.startTo(chosen);
    } catch (e) {
      this.say(`Streaming did not start. ${volunteerText(e)}`, true);
    } finally {
      this.starting = false;
    }
  }

  private async startTo(chosen: Row[]): Promise<void> {
    const kbps = this.askedKbps();
    this.say("Starting the stream…");
    const support = await encodersReady(this.encoders.support(PROGRAM_WIDTH, PROGRAM_HEIGHT, kbps), this.desk.timers, () =>
      this.say("Starting the stream: this computer is busy, and the video encoder is still getting ready. This can take a minute."),
    );
    if (!support) return this.say("Streaming did not start: the video encoder did not get ready within a minute and a half. Close other programs, then press Start streaming again.", true);
    if (!support.video) return this.say(`Streaming cannot start: ${support.why}.`, true);
    await this.saveList();
    this.ended.clear();
    this.sendError = "";
    const started: string[] = [];
    // The keychain's explanation speaks next, and Continue starts again.
    if (chosen.some((r) => r.key.value.trim() !== r.storedKey && r.key.value.trim() !== "") && !(await this.keychainReady())) return this.say("");
    let unkept = 0;
    for (const r of chosen) {
      clear(r.health);
      const key = r.key.value.trim();
      if (key !== r.storedKey && this.keysNotKept) {
        if (key) unkept += 1;
      } else if (key !== r.storedKey) {
        try {
          const kept = await this.desk.bridge.invoke<{ remembered?: boolean } | null>("stream_key_set", { id: r.d.id, key });
          r.storedKey = key;
          if (kept && kept.remembered === false && key) unkept += 1;
        } catch (e) {
          this.showError(r, `the key was not stored. ${volunteerText(e)}`);
        }
      }
      try {
        await this.desk.bridge.invoke("stream_start", { id: r.d.id, url: r.url.value.trim(), key, width: PROGRAM_WIDTH, height: PROGRAM_HEIGHT, videoKbps: kbps });
        started.push(r.d.id);
        r.health.append(el("span", { class: "bc-pill connecting" }, "Connecting…"));
      } catch (e) {
        this.showError(r, volunteerText(e));
      }
    }
    if (unkept) this.keychainSay(this.keysNotKept ? "Streaming without keeping the stream key, as asked: it works until Vantora closes, and must be typed again next time." : "The stream key was not kept in this computer's keychain: it works until Vantora closes, and must be typed again next time.");
    if (started.length === 0) return this.say("Nothing is streaming: see the destinations above.", true);
    this.live = started;
    this.startButton.textContent = "Stop streaming";
    this.startButton.classList.add("live-on");
    for (const r of this.list) for (const i of [r.url, r.key, r.on]) i.disabled = this.live.includes(r.d.id);
    this.desk.awake("stream", true);
    if (!this.encoder) {
      const enc: StreamEncoder = this.encoders.make(this.desk.bridge, {
        canvas: this.desk.program.canvas,
        width: PROGRAM_WIDTH,
        height: PROGRAM_HEIGHT,
        videoKbps: kbps,
        now: this.desk.now,
        // An encoder already stopped has nothing more to tell.
        onError: (t) => {
          if (this.encoder === enc) this.sendFailed(t);
        },
      });
      this.encoder = enc;
      enc.start(support.audio);
      const unFrame = this.desk.program.onFrame(() => enc.frame());
      const unSound = support.audio ? this.desk.audio.subscribe((b) => enc.sound(b)) : () => {};
      this.unsub = () => (unFrame(), unSound());
    }
    this.encoder.restart();
    this.say(`Streaming to ${started.length === 1 ? this.label(this.row(started[0])!) : `${started.length} destinations`}.${support.audio ? "" : " Without sound: this page cannot encode AAC."}`);
    this.pollStats();
  }

  private row(id: string): Row | undefined {
    return this.list.find((r) => r.d.id === id);
  }

  private showError(r: Row, text: string): void {
    clear(r.health);
    r.health.append(el("span", { class: "bc-pill error" }, "Not streaming"), el("span", { class: "settings-problem", attrs: { "data-testid": "dest-error" } }, `${this.label(r)}: ${text}`));
  }

  private sendFailed(text: string): void {
    if (this.sendError === text) return;
    this.sendError = text;
    this.say(`The stream is not getting the program's pictures. ${volunteerText(text)}`, true);
  }

  private keychainSay(text: string, ...kids: Node[]): void {
    clear(this.keychainNote);
    if (text) this.keychainNote.append(el("p", {}, text), ...kids);
  }

  // Before the first key is stored: what the keychain will hold and why,
  // and, when the system is about to ask for a new keyring's password, a
  // word first, so its dialog is no surprise. Answers whether to go on now.
  private async keychainReady(): Promise<boolean> {
    if (this.keychainTold) return true;
    const status = await this.desk.bridge.invoke<{ state?: string } | null>("keychain_status").catch(() => null);
    const state = status?.state ?? "ready";
    if (state === "ready") {
      this.keychainTold = true;
      return true;
    }
    if (state === "unavailable") {
      this.keychainTold = true;
      this.keychainSay("No keychain is running on this computer, so the stream key cannot be kept: it works until Vantora closes, and must be typed again next time.");
      return true;
    }
    // Start again from Continue, now that the operator knows.
    // The buttons go with the words: the keyboard goes back to Start, which
    // becomes Stop.
    const go = button("Continue", "small primary", () => {
      this.keychainTold = true;
      this.keychainSay("");
      this.startButton.focus();
      void this.start();
    }, "keychain-continue");
    const later = button("Not now", "quiet small", () => {
      this.keychainTold = true;
      this.keysNotKept = true;
      this.keychainSay("");
      this.startButton.focus();
      void this.start();
    }, "keychain-later");
    this.keychainSay(
      "Vantora keeps stream keys in this computer's keychain, so you do not type them again next week. This is its first use: your system will now ask you to choose a password for a new keyring. Choose one you will remember. If you cancel there, the key still works until Vantora closes. Not now streams without keeping the key.",
      el("div", { class: "settings-actions" }, go, later),
    );
    queueMicrotask(() => go.focus());
    return false;
  }

  private pollStats(): void {
    this.desk.timers.clear(this.statsTimer);
    this.statsTimer = this.desk.timers.set(() => void this.readStats(), STATS_EVERY_MS);
  }

  async readStats(): Promise<void> {
    let stats: StreamStat[] = [];
    try {
      const s = await this.desk.bridge.invoke<unknown[]>("stream_stats");
      stats = Array.isArray(s) ? s.filter(isStat) : [];
    } catch (e) {
      this.say(`The stream's figures could not be read. ${volunteerText(e)}`, true);
    }
    // Figures asked for before a Stop are not this page's news any more.
    if (!this.encoder) return;
    const at = this.desk.now();
    for (const st of stats) {
      const r = this.row(st.id);
      if (!r) continue;
      const before = this.last.get(st.id);
      const h = health(this.label(r), st, before?.stat ?? null, before ? at - before.at : 0, this.ended.get(st.id) ?? "");
      if (st.error) this.ended.set(st.id, h.error);
      this.last.set(st.id, { stat: st, at });
      this.drawHealth(r, h);
    }
    // A destination the core no longer lists has ended; its error came once.
    const listed = new Set(stats.map((s) => s.id));
    this.live = this.live.filter((id) => listed.has(id) && !this.ended.has(id));
    if (this.live.length === 0) return this.finished();
    this.pollStats();
  }

  private drawHealth(r: Row, h: Health): void {
    clear(r.health);
    const pill = { connected: ["connected", "Connected"], connecting: ["connecting", "Connecting…"], ended: ["error", "Ended"] }[h.state];
    r.health.append(el("span", { class: `bc-pill ${pill[0]}`, attrs: { "data-testid": "dest-state" } }, pill[1]));
    if (h.kbps !== null) r.health.append(el("span", { attrs: { "data-testid": "dest-kbps" } }, `${h.kbps} kbit/s`));
    if (h.state !== "ended") r.health.append(el("span", { attrs: { "data-testid": "dest-drops" } }, h.drops));
    if (h.notice) r.health.append(el("span", { class: "bc-notice", attrs: { "data-testid": "dest-notice" } }, h.notice));
    if (h.error) r.health.append(el("span", { class: "settings-problem", attrs: { "data-testid": "dest-error" } }, h.error));
  }

  private finished(): void {
    this.desk.timers.clear(this.statsTimer);
    this.stopEncoder();
    this.live = [];
    this.startButton.textContent = "Start streaming";
    this.startButton.classList.remove("live-on");
    for (const r of this.list) for (const i of [r.url, r.key, r.on]) i.disabled = false;
    this.desk.awake("stream", false);
    if (this.ended.size) this.say("The stream ended: see the destinations above.", true);
  }

  private stopEncoder(): void {
    this.unsub?.();
    this.unsub = null;
    this.encoder?.stop();
    this.encoder = null;
  }

  async stop(): Promise<void> {
    // The page's queue goes before the core's stream: a piece sent after the
    // core stopped would be refused, and its error would replace the Stop's.
    this.desk.timers.clear(this.statsTimer);
    this.stopEncoder();
    await this.desk.bridge.invoke("stream_stop", { id: null }).catch((e) => this.say(volunteerText(e), true));
    this.finished();
    for (const r of this.list) {
      clear(r.health);
      r.health.append(el("span", { class: "bc-pill" }, "Stopped"));
    }
    this.say("Streaming stopped.");
  }
}
