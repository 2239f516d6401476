// The listening controls over the transcript: Start and Stop, Pause, the
// engine and the microphone, the level meter, and what the core said about
// the run, with what to do when it is not listening. The silence countdown
// is counted down here: the core sends only its start.
import { errorText, type Bridge, type Unlisten } from "../shared/bridge";
import { button, clear, el } from "../shared/dom";
import type { SttStatus } from "../shared/records";
import { labelFirst, progressPercent, SpeechModel, type EngineStatus } from "../shared/speech_model";

export interface AudioDevice {
  index: number;
  name: string;
  isDefault: boolean;
  id: string;
  // Records what an output plays ("Monitor of …"): a mixer's feed.
  monitor?: boolean;
}

// The microphones as options: the sound server's default first (the core
// lists it first), the room's microphones, then the outputs' monitors in a
// group of their own.
export function fillMicrophones(select: HTMLSelectElement, devices: readonly AudioDevice[]): void {
  clear(select);
  if (devices.length === 0) {
    select.append(el("option", { attrs: { value: "" } }, "No microphone found"));
    return;
  }
  const option = (d: AudioDevice) =>
    el("option", { attrs: { value: String(d.index), "data-id": d.id ?? "" } }, d.isDefault ? `${d.name} (default)` : d.name);
  const mics = devices.filter((d) => !d.monitor);
  const monitors = devices.filter((d) => d.monitor);
  for (const d of mics) select.append(option(d));
  if (monitors.length > 0) {
    const group = el("optgroup", { attrs: { label: "Sound from this computer's outputs" } });
    for (const d of monitors) group.append(option(d));
    select.append(group);
  }
}

// The device a choice means today: found by its stable name first (a
// device plugged in ahead of it moves its position), else by position.
export function chosenDevice(devices: readonly AudioDevice[], index: number | null, id: string | null): AudioDevice | null {
  return (
    (id ? devices.find((d) => d.id === id) : undefined) ??
    devices.find((d) => d.index === index) ??
    devices.find((d) => d.isDefault) ??
    devices[0] ??
    null
  );
}

export type RunState = "stopped" | "starting" | "running" | "error";
export type Engine = "cloud" | "local";

export const ENGINES: readonly (readonly [Engine, string])[] = [
  ["cloud", "Cloud"],
  ["local", "On this computer"],
];
export const SILENCE_SECONDS = 60;
const ENGINE_TITLE = "Cloud sends the sound to the speech service over the internet; On this computer needs the on-device model (Settings)";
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
  // The on-device engine shared with Settings; the panel makes its own
  // without one.
  model?: SpeechModel;
}

// The settings word of an engine, and back.
export const engineOfProvider = (p: unknown): Engine => (p === "local-parakeet" ? "local" : "cloud");
export const engineName = (e: Engine) => ENGINES.find(([v]) => v === e)![1];

// Without an account the cloud cannot listen: a Start then listens on this
// computer when the core says it can, whichever engine was chosen.
export const cloudNeedsAccount = (signedIn: boolean, status: EngineStatus | null) => !signedIn && !!status?.hereWithoutAccount;
export const nextEngine = (chosen: Engine, signedIn: boolean, status: EngineStatus | null): Engine =>
  cloudNeedsAccount(signedIn, status) ? "local" : chosen;
export const CLOUD_NEEDS_ACCOUNT = "Cloud (after signing in)";

// An Engine box shows the engine that will listen; the Cloud choice says it
// waits for an account while it cannot listen.
export function showEngine(select: HTMLSelectElement, shown: Engine, needsAccount: boolean): void {
  const cloud = select.querySelector<HTMLOptionElement>('option[value="cloud"]');
  if (cloud) {
    cloud.textContent = needsAccount ? CLOUD_NEEDS_ACCOUNT : engineName("cloud");
    cloud.disabled = needsAccount;
  }
  select.value = shown;
}

// What to do, after the core's own words, when a Start failed.
export function adviceFor(message: string, engine: Engine, signedIn = true): { text: string; action: "sign-in" | "engine" | "microphone" | null } {
  const m = message.toLowerCase();
  if (engine === "cloud" && !signedIn && !/no input device|capture|microphone/.test(m))
    return { text: "Cloud transcription needs a Vantora account: press Sign in, or choose On this computer under Engine, which listens without an account.", action: "sign-in" };
  if (/sign in|session expired|signed in/.test(m))
    return { text: "Press Sign in, or choose On this computer under Engine, then Start listening again.", action: "sign-in" };
  if (/no input device|capture|microphone/.test(m))
    return { text: "Plug in a microphone or choose another under Microphone, then press Start listening again.", action: "microphone" };
  if (engine === "local" && /this computer|not fast enough|model/.test(m))
    return { text: "Choose Cloud under Engine, or get the on-device model ready in Settings, then press Start listening again.", action: "engine" };
  if (engine === "cloud" && /not part of this version|reach|network|server|unavailable/.test(m))
    return { text: "On this computer listens without the internet: choose it under Engine, then press Start listening again.", action: "engine" };
  return { text: "Check the engine and microphone, then press Start listening again.", action: null };
}

// The phrase of a model's crash note ("while it was loading"), when the
// core holds the model back for it.
export function crashedWhile(raw: unknown): string | null {
  const c = raw && typeof raw === "object" ? (raw as { crashedWhile?: unknown }).crashedWhile : null;
  return typeof c === "string" && c.trim() ? c.trim().slice(0, 200) : null;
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
  // The on-device engine: which listens and why, the better model offered,
  // its download. Kept, not made again on each draw, so the keyboard stays
  // on Cancel while the progress moves.
  readonly model: SpeechModel;
  private readonly ownsModel: boolean;
  private readonly modelBox = el("div", { class: "listen-model", attrs: { "data-testid": "listen-model" } });
  private readonly engineNow = el("p", { class: "listen-engine", attrs: { "data-testid": "listen-engine" } });
  private readonly offerButton: HTMLButtonElement;
  private readonly jobRow = el("div", { class: "listen-job", attrs: { role: "status" } });
  private readonly jobBar = el("progress", { attrs: { max: "100", "data-testid": "listen-model-progress", "aria-label": "Speech model download" } });
  private readonly jobText = el("span", { class: "notice-text", attrs: { "data-testid": "listen-model-progress-text" } });
  private readonly cancelButton: HTMLButtonElement;
  private readonly outcomeText = el("p", { class: "listen-outcome", attrs: { role: "status", "data-testid": "listen-model-outcome" } });
  private modeSeen: Engine | null = null;
  private unlisten: Unlisten[] = [];

  state: RunState = "stopped";
  engine: Engine = "cloud";
  paused = false;
  private devices: AudioDevice[] = [];
  private micIndex: number | null = null;
  private micId: string | null = null;
  private micPresent = true;
  private last: SttStatus | null = null;
  private advice: SttStatus | null = null;
  // Why a cloud Start listens on this computer ("No account: …").
  private why: string | null = null;
  // What the last speed test found, shown until the next Start.
  private tested: string | null = null;
  private said = "";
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
    this.engineSelect.title = ENGINE_TITLE;
    this.micSelect.title = "The microphone Vantora listens to; the choice takes effect at the next Start (Alt+M). It is kept ready between runs so that a Start also hears the moment before it was pressed; until Start nothing is sent anywhere and no more than the last second is held";
    this.startButton = button("Start listening", "primary", () => void this.toggle(), "listen");
    this.startButton.accessKey = "l";
    this.micSelect.accessKey = "m";
    this.pauseButton = button("Pause", "quiet", () => void this.togglePause(), "pause");
    this.pauseButton.title = "Stop turning speech into text for a moment without ending the session";
    this.model = options.model ?? new SpeechModel(bridge);
    this.ownsModel = !options.model;
    this.offerButton = button("", "primary small", () => void this.model.download(), "listen-model-offer");
    this.offerButton.title = "Listening goes on with the speech model that comes with Vantora while the better one downloads";
    this.cancelButton = button("Cancel", "quiet small", () => void this.model.cancel(), "listen-model-cancel");
    this.cancelButton.title = "Stop the download; listening goes on as it is";
    this.jobRow.append(this.jobText, el("div", { class: "listen-job-bar" }, this.jobBar, this.cancelButton));
    this.modelBox.append(this.engineNow, this.jobRow, this.outcomeText, this.offerButton);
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
      this.modelBox,
    );
    this.draw();
  }

  // What is wrong with the file the transcript is saved in, right under
  // Start listening, where it is seen before a service begins.
  attachNotices(box: HTMLElement): void {
    this.root.firstElementChild?.after(box);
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
    await on<{ verdict?: unknown; message?: unknown }>("local_stt_speed_test", (t) => {
      if (!t || typeof t !== "object" || typeof t.message !== "string") return;
      this.tested = t.message.slice(0, MAX_TEXT);
      console.log(`vantora: speed test ${String(t.verdict).slice(0, 20)}: ${this.tested}`);
      this.draw();
    });
    const unsubscribe = this.model.subscribe(() => {
      // Settings chose the engine: the next Start is with it.
      if (this.model.mode !== this.modeSeen) {
        this.modeSeen = this.model.mode;
        if (this.modeSeen && !this.listening()) this.engine = this.modeSeen;
      }
      this.draw();
    });
    this.unlisten.push(async () => void unsubscribe());
    await Promise.all([this.loadChoices(), this.loadDevices(), this.model.start()]);
  }

  async stop(): Promise<void> {
    this.endCountdown();
    for (const u of this.unlisten.splice(0)) await u();
    if (this.ownsModel) await this.model.stop();
  }

  listening(): boolean {
    return this.state === "running" || this.state === "starting";
  }

  private async loadChoices(): Promise<void> {
    try {
      const s = await this.bridge.invoke<{ stt_provider?: unknown; mic_device_index?: unknown; mic_device_id?: unknown } | null>("settings_get");
      if (!s || typeof s !== "object") return;
      this.engine = engineOfProvider(s.stt_provider);
      this.micIndex = typeof s.mic_device_index === "number" ? s.mic_device_index : null;
      this.micId = typeof s.mic_device_id === "string" ? s.mic_device_id : null;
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
    return chosenDevice(this.devices, this.micIndex, this.micId);
  }

  async toggle(): Promise<void> {
    if (this.listening()) {
      await this.command("transcription_stop");
      return;
    }
    this.failure = null;
    this.autoStopped = false;
    this.advice = null;
    this.why = null;
    this.tested = null;
    this.last = null;
    this.model.clearOutcome();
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
    // An error of the other engine no longer says what the next Start does.
    if (engine !== before && !this.listening()) {
      this.failure = null;
      this.last = null;
      if (this.state === "error") this.state = "stopped";
    }
    let took = true;
    try {
      await this.model.setMode(engine);
    } catch (e) {
      took = false;
      this.failure = errorText(e).slice(0, MAX_TEXT);
    }
    if (!took) this.engine = before;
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
    const before = [this.micIndex, this.micId] as const;
    this.micIndex = index;
    this.micId = this.devices.find((d) => d.index === index)?.id ?? null;
    if (!(await this.command("audio_device_select", { deviceIndex: index }))) [this.micIndex, this.micId] = before;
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
    // Advice (on battery, a reconnection's reason) sits beside the state;
    // the reason a cloud Start listens here is shown with the engine.
    if (status.source === "advice" && status.engine === "local" && /: listening on this computer$/.test(status.message)) this.why = status.message;
    else if (status.source === "advice") this.advice = status;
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
    this.paint();
    this.paintModel();
    const says = [this.line.textContent ?? "", this.notice.hidden ? "" : this.notice.textContent ?? ""].filter((t) => t).join(" | ");
    if (says !== this.said) {
      this.said = says;
      console.log(`vantora: listening panel says ${says.slice(0, 400)}`);
    }
  }

  private paint(): void {
    const listening = this.listening();
    const mic = this.microphone();
    const micName = mic?.name ?? "no microphone";
    // While a run lives, the engine that listens (a cloud Start may listen
    // here); otherwise the one the next Start will try.
    const running = listening && this.last && (this.last.engine === "local" || this.last.engine === "cloud") ? (this.last.engine as Engine) : null;
    const shown = running ?? (listening && this.why ? "local" : this.next());
    const engineLabel = engineName(shown);

    this.startButton.textContent = listening ? "Stop listening" : "Start listening";
    this.startButton.className = listening ? "danger" : "primary";
    this.startButton.title = `${listening ? "Stop turning the preacher's words into text" : `Listen to ${micName} through ${engineLabel}`} (Alt+L)`;
    this.pauseButton.hidden = this.state !== "running";
    this.pauseButton.textContent = this.paused ? "Resume" : "Pause";
    this.pauseButton.classList.toggle("on", this.paused);
    showEngine(this.engineSelect, shown, cloudNeedsAccount(this.signedIn(), this.model.status));
    this.engineSelect.disabled = listening;
    this.engineSelect.title = cloudNeedsAccount(this.signedIn(), this.model.status)
      ? "With no Vantora account signed in, listening is on this computer; Cloud can be chosen once an account is signed in (Settings, Account)"
      : ENGINE_TITLE;

    fillMicrophones(this.micSelect, this.devices);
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
      running: `${this.paused ? "Paused" : "Listening"} to ${where}${said && said !== "Cloud transcription" && !said.startsWith("Listening") ? ` — ${said}` : ""}`,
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
    // A model that closed the program at its last start is held back: said
    // before Start is pressed, not only after.
    const crashed = crashedWhile(this.model.raw);
    if (crashed && !listening && this.onDevice()) {
      this.notice.classList.add("warn");
      this.notice.append(el("span", { class: "notice-text", attrs: { "data-testid": "listen-crash-block" } }, `Transcribing on this computer closed Vantora the last time it started, ${crashed}. It waits until you choose Try again in Settings, Listening; or transcribe online.`));
      if (this.options.openSettings) this.notice.append(button("Settings", "quiet small", () => this.options.openSettings!(), "listen-settings"));
      return;
    }
    // Where the engine line is shown it says what the test found.
    if (this.tested && !listening && !(this.model.status && this.onDevice())) {
      this.notice.append(el("span", { class: "notice-text", attrs: { "data-testid": "speed-test" } }, this.tested));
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
    if (this.why && listening) {
      this.notice.classList.add("info");
      this.notice.append(el("span", { class: "notice-text", attrs: { "data-testid": "listen-why" } }, `${this.why}.`));
      if (/^No account/.test(this.why) && this.options.signIn) this.notice.append(button("Sign in", "quiet small", () => this.options.signIn!(), "listen-sign-in"));
      return;
    }
    this.notice.hidden = true;
  }

  // Whether the on-device engine listens, or would at the next Start (a
  // cloud Start with no account listens here).
  private onDevice(): boolean {
    const running = this.listening() && this.last && (this.last.engine === "local" || this.last.engine === "cloud") ? this.last.engine : null;
    if (running) return running === "local";
    if (this.listening() && this.why) return true;
    return this.next() === "local" || !this.signedIn();
  }

  private signedIn(): boolean {
    return this.options.signedIn?.() ?? true;
  }

  // The engine the next Start listens through.
  next(): Engine {
    return nextEngine(this.engine, this.signedIn(), this.model.status);
  }

  // Signing in or out changes which engine the next Start uses.
  accountChanged(): void {
    this.draw();
  }

  private paintModel(): void {
    const m = this.model;
    const s = m.status;
    const focused = document.activeElement;
    const here = this.onDevice();
    this.engineNow.hidden = !s || !here;
    if (s) {
      clear(this.engineNow);
      this.engineNow.append(el("strong", {}, labelFirst(s.engineLabel)), s.engineReason ? ` — ${s.engineReason}` : "");
    }
    this.jobRow.hidden = !m.running && !m.progress;
    const pct = m.progress ? progressPercent(m.progress) : null;
    // No share for the speed test: the bar moves without a measure.
    if (pct === null) this.jobBar.removeAttribute("value");
    else this.jobBar.value = pct;
    this.jobText.textContent = m.progressLine();
    this.cancelButton.hidden = !m.canCancel();
    this.outcomeText.hidden = !m.outcome || m.running;
    this.outcomeText.textContent = m.outcome?.text ?? "";
    this.outcomeText.dataset.tone = m.outcome?.tone ?? "";
    const offer = s?.offer ?? null;
    this.offerButton.hidden = !offer || m.running || !!m.progress || (!here && !m.outcome);
    this.offerButton.textContent = offer?.text ?? "";
    this.modelBox.hidden = this.engineNow.hidden && this.jobRow.hidden && this.outcomeText.hidden && this.offerButton.hidden;
    // The button the keyboard was on went with the job: it goes to the
    // next thing to press.
    if ((focused === this.cancelButton || focused === this.offerButton) && (focused as HTMLElement).hidden) (!this.offerButton.hidden ? this.offerButton : !this.cancelButton.hidden ? this.cancelButton : this.startButton).focus();
  }
}
