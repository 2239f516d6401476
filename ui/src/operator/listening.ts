// The listening controls over the transcript: Start and Stop, Pause, the
// engine and the microphone, the level meter, and what the core said about
// the run, with what to do when it is not listening. The silence countdown
// is counted down here: the core sends only its start.
import { errorText, type Bridge, type Unlisten } from "../shared/bridge";
import { button, clear, el } from "../shared/dom";
import type { SttStatus } from "../shared/records";

export interface AudioDevice {
  index: number;
  name: string;
  isDefault: boolean;
  id: string;
}

export type RunState = "stopped" | "starting" | "running" | "error";
export type Engine = "cloud" | "local";

export const ENGINES: readonly (readonly [Engine, string])[] = [
  ["cloud", "Cloud"],
  ["local", "On this computer"],
];
export const SILENCE_SECONDS = 60;
const MAX_TEXT = 300;

export interface ListeningOptions {
  now?: () => number;
  // Calls `f` every `ms` until the returned stop is called.
  every?: (ms: number, f: () => void) => () => void;
  // What a notice's Sign in and Settings buttons do.
  signIn?: () => void;
  openSettings?: () => void;
  // Whether an account is signed in; the cloud needs one.
  signedIn?: () => boolean;
}

// The settings word of an engine, and back.
export const engineOfProvider = (p: unknown): Engine => (p === "local-parakeet" ? "local" : "cloud");
export const engineName = (e: Engine) => ENGINES.find(([v]) => v === e)![1];

// What to do, after the core's own words, when a Start failed.
export function adviceFor(message: string, engine: Engine, signedIn = true): { text: string; action: "sign-in" | "engine" | "microphone" | null } {
  const m = message.toLowerCase();
  if (engine === "cloud" && !signedIn && !/no input device|capture|microphone/.test(m))
    return { text: "Cloud transcription needs a Vantora account: press Sign in, then Start listening again.", action: "sign-in" };
  if (/sign in|session expired|signed in/.test(m))
    return { text: "Press Sign in, then Start listening again.", action: "sign-in" };
  if (/no input device|capture|microphone/.test(m))
    return { text: "Plug in a microphone or choose another under Microphone, then press Start listening again.", action: "microphone" };
  if (engine === "local" && /this computer|not fast enough|model/.test(m))
    return { text: "Choose Cloud under Engine, or get the on-device model ready in Settings, then press Start listening again.", action: "engine" };
  if (engine === "cloud" && /not part of this version|reach|network|server|unavailable/.test(m))
    return { text: "If the internet is down, choose On this computer under Engine; then press Start listening again.", action: "engine" };
  return { text: "Check the engine and microphone, then press Start listening again.", action: null };
}

export class ListeningPanel {
  readonly root: HTMLElement;
  // The at-a-glance word for the Transcript heading.
  readonly pill = el("span", { class: "stt-status", attrs: { "data-testid": "stt-status", role: "status" } });
  private readonly now: () => number;
  private readonly every: (ms: number, f: () => void) => () => void;
  private readonly startButton: HTMLButtonElement;
  private readonly pauseButton: HTMLButtonElement;
  private readonly engineSelect = el("select", { attrs: { "aria-label": "Engine", "data-testid": "engine" } });
  private readonly micSelect = el("select", { attrs: { "aria-label": "Microphone", "data-testid": "microphone" } });
  private readonly meterFill = el("span", { class: "meter-fill" });
  private readonly meter = el("span", { class: "meter", attrs: { "data-testid": "level", role: "meter", "aria-label": "Microphone level", "aria-valuemin": "0", "aria-valuemax": "100" } }, this.meterFill);
  private readonly line = el("p", { class: "listen-line", attrs: { "data-testid": "listen-line" } });
  private readonly notice = el("div", { class: "listen-notice", attrs: { "data-testid": "listen-notice" } });
  private unlisten: Unlisten[] = [];

  state: RunState = "stopped";
  engine: Engine = "cloud";
  paused = false;
  private devices: AudioDevice[] = [];
  private micIndex: number | null = null;
  private micPresent = true;
  private last: SttStatus | null = null;
  private advice: SttStatus | null = null;
  private failure: string | null = null;
  private autoStopped = false;
  private silenceEndsAt: number | null = null;
  private stopTicking: (() => void) | null = null;

  constructor(private readonly bridge: Bridge, private readonly options: ListeningOptions = {}) {
    this.now = options.now ?? (() => Date.now());
    this.every = options.every ?? ((ms, f) => {
      const id = setInterval(f, ms);
      return () => clearInterval(id);
    });
    for (const [value, label] of ENGINES) this.engineSelect.append(el("option", { attrs: { value } }, label));
    this.engineSelect.title = "Cloud sends the sound to the speech service over the internet; On this computer needs the on-device model (Settings)";
    this.micSelect.title = "The microphone Vantora listens to; the choice takes effect at the next Start";
    this.startButton = button("Start listening", "primary", () => void this.toggle(), "listen");
    this.startButton.accessKey = "l";
    this.pauseButton = button("Pause", "quiet", () => void this.togglePause(), "pause");
    this.pauseButton.title = "Stop turning speech into text for a moment without ending the session";
    this.engineSelect.addEventListener("change", () => void this.chooseEngine(this.engineSelect.value as Engine));
    this.micSelect.addEventListener("change", () => void this.chooseMicrophone(Number(this.micSelect.value)));
    this.root = el(
      "div",
      { class: "listen", attrs: { "data-testid": "listening" } },
      el(
        "div",
        { class: "listen-row" },
        this.startButton,
        this.pauseButton,
        this.meter,
        el("label", { class: "field compact" }, "Engine ", this.engineSelect),
        el("label", { class: "field compact grow" }, "Mic ", this.micSelect),
      ),
      this.line,
      this.notice,
    );
    this.draw();
  }

  async start(): Promise<void> {
    const on = async <T>(event: string, f: (p: T) => void) => {
      this.unlisten.push(await this.bridge.listen<T>(event, (e) => f(e.payload)));
    };
    await on<string>("transcription_status", (s) => this.onRunState(s));
    await on<SttStatus>("stt_status", (s) => this.onSttStatus(s));
    await on<boolean>("mic_status", (b) => {
      if (typeof b !== "boolean") return;
      this.micPresent = b;
      this.draw();
    });
    await on<number>("audio_level", (l) => this.showLevel(l));
    await on<{ secondsLeft: number | null }>("transcription_silence", (s) => this.onSilence(s));
    await on<null>("transcription_auto_stopped", () => {
      this.autoStopped = true;
      this.draw();
    });
    await on<null>("settings_updated", () => void this.loadChoices());
    await Promise.all([this.loadChoices(), this.loadDevices()]);
  }

  async stop(): Promise<void> {
    this.endCountdown();
    for (const u of this.unlisten.splice(0)) await u();
  }

  listening(): boolean {
    return this.state === "running" || this.state === "starting";
  }

  private async loadChoices(): Promise<void> {
    try {
      const s = await this.bridge.invoke<{ stt_provider?: unknown; mic_device_index?: unknown } | null>("settings_get");
      if (!s || typeof s !== "object") return;
      this.engine = engineOfProvider(s.stt_provider);
      this.micIndex = typeof s.mic_device_index === "number" ? s.mic_device_index : null;
    } catch {
      // The operator page says why settings cannot be read.
    }
    this.draw();
  }

  async loadDevices(): Promise<void> {
    try {
      const list = await this.bridge.invoke<AudioDevice[]>("audio_devices_list");
      this.devices = Array.isArray(list) ? list.filter((d) => d && typeof d.name === "string" && typeof d.index === "number") : [];
    } catch (e) {
      this.devices = [];
      this.failure = `The microphones could not be listed: ${errorText(e)}`;
    }
    this.draw();
  }

  // The device the next Start listens to: the one chosen, else the default.
  microphone(): AudioDevice | null {
    return (
      this.devices.find((d) => d.index === this.micIndex) ??
      this.devices.find((d) => d.isDefault) ??
      this.devices[0] ??
      null
    );
  }

  async toggle(): Promise<void> {
    if (this.listening()) {
      await this.command("transcription_stop");
      return;
    }
    this.failure = null;
    this.autoStopped = false;
    this.advice = null;
    this.last = null;
    this.state = "starting";
    this.draw();
    if (!(await this.command("transcription_start"))) {
      this.state = "error";
      this.draw();
    }
  }

  async togglePause(): Promise<void> {
    const pause = !this.paused;
    if (await this.command(pause ? "transcription_pause" : "transcription_resume")) {
      this.paused = pause;
      this.draw();
    }
  }

  async keepListening(): Promise<void> {
    if (await this.command("transcription_keep_listening")) this.endCountdown();
    this.draw();
  }

  async chooseEngine(engine: Engine): Promise<void> {
    const before = this.engine;
    this.engine = engine;
    if (!(await this.command("local_stt_set_mode", { mode: engine === "local" ? "offline" : "online" }))) this.engine = before;
    else if (engine !== before) {
      // What the other engine said no longer stands: the next Start is
      // with this one.
      this.failure = null;
      this.advice = null;
      if (this.last?.mode === "stopped" || this.state === "error") this.last = null;
    }
    this.draw();
  }

  async chooseMicrophone(index: number): Promise<void> {
    if (!Number.isInteger(index)) return;
    const before = this.micIndex;
    this.micIndex = index;
    if (!(await this.command("audio_device_select", { deviceIndex: index }))) this.micIndex = before;
    this.draw();
  }

  private async command(cmd: string, args?: Record<string, unknown>): Promise<boolean> {
    try {
      await this.bridge.invoke(cmd, args);
      return true;
    } catch (e) {
      this.failure = errorText(e).slice(0, MAX_TEXT);
      this.draw();
      return false;
    }
  }

  private onRunState(s: unknown): void {
    if (s !== "starting" && s !== "running" && s !== "stopped" && s !== "error") return;
    this.state = s;
    if (s === "starting" || s === "running") this.autoStopped = false;
    if (s === "stopped" || s === "error") {
      this.paused = false;
      this.endCountdown();
      this.showLevel(0);
    }
    this.draw();
  }

  private onSttStatus(s: SttStatus): void {
    if (!s || typeof s !== "object" || typeof s.message !== "string" || typeof s.mode !== "string") return;
    const status: SttStatus = {
      mode: s.mode.slice(0, MAX_TEXT),
      engine: typeof s.engine === "string" ? s.engine.slice(0, MAX_TEXT) : "",
      message: s.message.slice(0, MAX_TEXT),
      source: typeof s.source === "string" ? s.source : undefined,
    };
    // Advice (on battery, a reconnection's reason) sits beside the state.
    if (status.source === "advice") this.advice = status;
    else this.last = status;
    if (status.mode === "enhanced" || status.mode === "offline") this.failure = null;
    this.draw();
  }

  private showLevel(l: unknown): void {
    const v = typeof l === "number" && Number.isFinite(l) ? Math.min(1, Math.max(0, l)) : 0;
    const pct = Math.round(v * 100);
    this.meterFill.style.width = `${pct}%`;
    this.meter.setAttribute("aria-valuenow", String(pct));
    this.meter.classList.toggle("loud", v > 0.9);
  }

  private onSilence(s: { secondsLeft: number | null }): void {
    if (!s || typeof s !== "object") return;
    if (typeof s.secondsLeft === "number" && s.secondsLeft > 0) {
      this.silenceEndsAt = this.now() + Math.min(s.secondsLeft, 600) * 1000;
      this.stopTicking?.();
      this.stopTicking = this.every(1000, () => this.draw());
    } else {
      this.endCountdown();
    }
    this.draw();
  }

  private endCountdown(): void {
    this.silenceEndsAt = null;
    this.stopTicking?.();
    this.stopTicking = null;
  }

  secondsLeft(): number | null {
    if (this.silenceEndsAt === null) return null;
    return Math.max(0, Math.ceil((this.silenceEndsAt - this.now()) / 1000));
  }

  private draw(): void {
    const listening = this.listening();
    const mic = this.microphone();
    const micName = mic?.name ?? "no microphone";
    const engineLabel = engineName(this.engine);

    this.startButton.textContent = listening ? "Stop listening" : "Start listening";
    this.startButton.className = listening ? "danger" : "primary";
    this.startButton.title = `${listening ? "Stop turning the preacher's words into text" : `Listen to ${micName} through ${engineLabel}`} (Alt+L)`;
    this.pauseButton.hidden = this.state !== "running";
    this.pauseButton.textContent = this.paused ? "Resume" : "Pause";
    this.pauseButton.classList.toggle("on", this.paused);
    this.engineSelect.value = this.engine;
    this.engineSelect.disabled = listening;

    clear(this.micSelect);
    if (this.devices.length === 0) this.micSelect.append(el("option", { attrs: { value: "" } }, "No microphone found"));
    for (const d of this.devices) {
      this.micSelect.append(el("option", { attrs: { value: String(d.index) } }, d.isDefault ? `${d.name} (default)` : d.name));
    }
    if (mic) this.micSelect.value = String(mic.index);
    this.micSelect.disabled = this.devices.length === 0;

    // The heading's word.
    const word = this.paused && this.state === "running" ? "Paused" : { stopped: "Not listening", starting: "Starting…", running: "Listening", error: "Not listening" }[this.state];
    this.pill.textContent = word;
    this.pill.dataset.mode = this.paused && this.state === "running" ? "paused" : this.state === "running" ? "enhanced" : this.state === "starting" ? "starting" : "stopped";
    this.pill.title = this.last ? `${this.last.engine}: ${this.last.message}` : word;

    // The line: on what, through what, and the core's last word.
    const where = `${micName} · ${engineLabel}`;
    const said = this.last?.message ? this.last.message : "";
    const lines: Record<RunState, string> = {
      running: `${this.paused ? "Paused" : "Listening"} to ${where}${said && said !== "Cloud transcription" ? ` — ${said}` : ""}`,
      starting: `Starting on ${where}${said ? ` — ${said}` : "…"}`,
      stopped: `Not listening. Next Start: ${where}.`,
      error: `Not listening. Next Start: ${where}.`,
    };
    this.line.textContent = lines[this.state];

    clear(this.notice);
    this.notice.className = "listen-notice";
    this.notice.hidden = false;
    const left = this.secondsLeft();
    if (left !== null && listening) {
      this.notice.classList.add("warn");
      this.notice.append(
        el("span", { class: "notice-text", attrs: { "data-testid": "silence" } }, `Nothing heard for 5 minutes: listening stops in ${left} s.`),
        button("Keep listening", "primary small", () => void this.keepListening(), "keep-listening"),
      );
      return;
    }
    const failed = this.failure ?? (this.state === "error" && this.last?.mode === "stopped" ? this.last.message : null);
    if (failed && !listening) {
      const advice = adviceFor(failed, this.engine, this.options.signedIn?.() ?? true);
      this.notice.classList.add("error");
      this.notice.append(el("span", { class: "notice-text" }, `${failed}. ${advice.text}`.replace(/\.\. /, ". ")));
      if (advice.action === "sign-in" && this.options.signIn) this.notice.append(button("Sign in", "primary small", () => this.options.signIn!(), "listen-sign-in"));
      if (advice.action === "engine" && this.options.openSettings) this.notice.append(button("Settings", "quiet small", () => this.options.openSettings!(), "listen-settings"));
      return;
    }
    if (this.autoStopped && !listening) {
      this.notice.append(el("span", { class: "notice-text" }, "Listening stopped after 5 minutes of silence. Press Start listening when the preacher speaks again."));
      return;
    }
    if (!this.micPresent || (this.devices.length === 0 && !listening)) {
      this.notice.classList.add("error");
      this.notice.append(el("span", { class: "notice-text" }, "No microphone is connected. Plug one in; the list fills when it is found."), button("Look again", "quiet small", () => void this.loadDevices(), "mics-again"));
      return;
    }
    if (this.advice && listening) {
      this.notice.classList.add("warn");
      this.notice.append(el("span", { class: "notice-text" }, this.advice.message));
      return;
    }
    this.notice.hidden = true;
  }
}
