// The Settings page, over the operator's page: listening and the on-device
// model, the speech services' keys, the display's look and mode, the
// church's details and the account. Every change goes to the core at once
// (or with Save, for the church's details); keys are sent, never read back.
import type { Account } from "../account/account";
import { DataSecuring } from "../account/data_securing";
import type { ProgramCare } from "../account/program_care";
import { errorText, type Bridge, type Unlisten } from "../shared/bridge";
import { button, clear, el } from "../shared/dom";
import { ENGINES, chosenDevice, cloudNeedsAccount, engineOfProvider, fillMicrophones, nextEngine, showEngine, type AudioDevice, type Engine } from "../operator/listening";
import { DEFAULT_THEME, type DisplayTheme } from "../shared/records";
import { labelFirst, progressPercent, SpeechModel } from "../shared/speech_model";

export const SECTIONS = [
  ["listening", "Listening"],
  ["keys", "Speech keys"],
  ["display", "Display"],
  ["church", "Church"],
  ["account", "Account"],
  ["updates", "Updates"],
  ["support", "Help and feedback"],
] as const;
export type SectionId = (typeof SECTIONS)[number][0];

export const KEY_PROVIDERS = [
  ["deepgram", "Deepgram"],
  ["assemblyai", "AssemblyAI"],
] as const;

export const FONTS = [
  ["Georgia, serif", "Georgia"],
  ["\"Source Serif 4\", serif", "Source Serif"],
  ["Inter, sans-serif", "Inter"],
  ["\"DejaVu Sans\", sans-serif", "DejaVu Sans"],
  ["\"Liberation Serif\", serif", "Liberation Serif"],
  ["\"Liberation Sans\", sans-serif", "Liberation Sans"],
] as const;

export const CHURCH_FIELDS = [
  ["church_name", "Church name"],
  ["church_abbreviation", "Short name"],
  ["pastor_name", "Pastor"],
  ["branch_name", "Branch"],
  ["tagline", "Tagline"],
  ["website", "Website"],
  ["church_email", "Email"],
  ["phone", "Phone"],
  ["country", "Country"],
  ["default_hashtags", "Hashtags"],
  ["social_facebook", "Facebook"],
  ["social_instagram", "Instagram"],
  ["social_youtube", "YouTube"],
  ["social_twitter", "X (Twitter)"],
] as const;
const CHURCH_MAX = 300;

const MODELS = [
  ["parakeet", "Standard (the engine above)"],
  ["sonel-2", "Larger (more accurate, needs a faster computer)"],
] as const;
const LATENCIES = [
  ["accurate", "Accurate"],
  ["balanced", "Balanced"],
  ["steady", "Steady"],
  ["fast", "Fast"],
] as const;
const LANGUAGES = [
  ["en", "English"],
  ["en-US", "English (United States)"],
  ["en-GB", "English (United Kingdom)"],
  ["en-AU", "English (Australia)"],
  ["en-IN", "English (India)"],
] as const;
const OUTPUT_MODES = [
  ["windowed", "Opens in a window"],
  ["fullscreen", "Opens full screen"],
  ["lower-third", "Lower third"],
] as const;

interface Saved {
  stt_provider?: string;
  mic_device_index?: number | null;
  mic_device_id?: string | null;
  mic_volume?: number;
  local_stt_model?: string;
  local_stt_latency?: string;
  transcription?: { language?: string; profanity_filter?: boolean };
  output_mode?: string;
  display_monitor?: ChosenMonitor | null;
  display_theme?: Partial<DisplayTheme>;
  church_profile?: Record<string, unknown>;
}

// A screen as `monitor_list` answers it.
export interface MonitorInfo {
  name: string;
  x: number;
  y: number;
  width: number;
  height: number;
  scale: number;
  primary: boolean;
  occupiedBy: string | null;
}
interface ChosenMonitor {
  name: string;
  x: number;
  y: number;
}

const OUTPUT_WINDOWS: Record<string, string> = { display: "the display", "program-output": "the program output", "stage-output": "the stage display" };
export const isMonitor = (m: unknown): m is MonitorInfo => !!m && typeof m === "object" && Number.isInteger((m as MonitorInfo).x) && Number.isInteger((m as MonitorInfo).y) && Number.isInteger((m as MonitorInfo).width) && Number.isInteger((m as MonitorInfo).height);

// "Screen 2 — HDMI-1, 1280 × 720 · shows the display".
export function monitorLabel(m: MonitorInfo, i: number): string {
  const name = typeof m.name === "string" && m.name.trim() ? `, ${m.name.trim().slice(0, 60)}` : "";
  const main = m.primary ? " · the main screen" : "";
  const on = m.occupiedBy ? ` · shows ${OUTPUT_WINDOWS[m.occupiedBy] ?? String(m.occupiedBy).slice(0, 40)}` : "";
  return `Screen ${i + 1}${name} — ${m.width} × ${m.height}${main}${on}`;
}

// The on-device model as `local_stt_status` answers it.
export interface ModelStatus {
  model: string;
  present: boolean;
  downloadable: boolean;
  file: string;
  path: string | null;
  bytes: number;
  downloadBytes: number;
  downloading: boolean;
  crashedWhile: string | null;
  gpu: { on: boolean; offBecause: string | null; restartNeeded: boolean; testFailed: boolean };
}

function isModelStatus(s: unknown): s is ModelStatus {
  const m = s as ModelStatus;
  return !!m && typeof m === "object" && typeof m.present === "boolean" && typeof m.file === "string" && !!m.gpu && typeof m.gpu === "object";
}

// `engineSaid`: the engine line already says which model listens, so only
// what stands in its way is said here.
export function modelStatusText(s: ModelStatus, engineSaid = false): string {
  const mb = (n: number) => (n / 1_000_000).toFixed(0);
  const parts: string[] = [];
  if (engineSaid) {
    // Nothing about the files themselves.
  } else if (s.downloading) parts.push("Downloading the model…");
  else if (s.present && s.path && !s.path.endsWith(s.file))
    parts.push(s.downloadable ? `The speech model that comes with Vantora is in use; the larger downloadable model (${mb(s.downloadBytes)} MB) is not on this computer yet.` : "The speech model that comes with Vantora is in use.");
  else if (s.present) parts.push(s.bytes >= 1_000_000 ? `The model is on this computer (${mb(s.bytes)} MB).` : "The model is on this computer.");
  else if (s.downloadable) parts.push(`The model is not on this computer yet (${mb(s.downloadBytes)} MB to download).`);
  else parts.push(`Put ${s.file} in the models folder to use this model.`);
  if (s.crashedWhile) parts.push(`It closed Vantora last time ${s.crashedWhile}, so it waits for Try again.`);
  if (!s.gpu.on) parts.push(s.gpu.offBecause ? `The graphics card is off: ${s.gpu.offBecause}.` : "The graphics card is off.");
  if (s.gpu.restartNeeded) parts.push("The graphics card change takes effect when Vantora starts again.");
  return parts.join(" ");
}

// The same answers after Test again, where nothing was downloaded.
export const TEST_AGAIN_ANSWERS: Record<string, string> = {
  ready: "This computer keeps up with live speech: On this computer is ready.",
  slow: "This computer was too slow to keep up with live speech in the test. Cloud transcription is the better choice on it.",
  later: "The speed test could not run now (a service is running, or the model is busy); it runs later by itself.",
};

function options(select: HTMLSelectElement, list: readonly (readonly [string, string])[]): HTMLSelectElement {
  for (const [value, label] of list) select.append(el("option", { attrs: { value } }, label));
  return select;
}

function row(label: string, control: HTMLElement, help?: string): HTMLElement {
  return el("label", { class: "settings-row" }, el("span", { class: "settings-label" }, label), control, help ? el("span", { class: "settings-help" }, help) : null);
}

const select = (testid: string) => el("select", { attrs: { "data-testid": testid } });

export class SettingsPage {
  readonly root = el("div", { class: "modal settings-modal", attrs: { role: "dialog", "aria-modal": "true", "aria-label": "Settings", "data-testid": "settings" } });
  private readonly nav = el("nav", { class: "settings-nav" });
  private readonly body = el("div", { class: "settings-body" });
  private readonly note = el("p", { class: "settings-note", attrs: { role: "status", "data-testid": "settings-note" } });
  private readonly meterFill = el("span", { class: "meter-fill" });
  // The on-device engine and its download, shared with the listening panel.
  readonly model: SpeechModel;
  private readonly ownsModel: boolean;
  private readonly engineNow = el("p", { class: "settings-help settings-engine-now", attrs: { role: "status", "data-testid": "settings-engine-now" } });
  private readonly offerButton = button("", "primary", () => void this.model.download(), "model-download");
  private readonly fileButton = button("Choose a model file…", "quiet", () => void this.model.chooseFile(), "model-file");
  private readonly cancelButton = button("Cancel", "quiet", () => void this.model.cancel(), "model-cancel");
  private readonly progress = el("progress", { attrs: { max: "100", "data-testid": "model-progress", "aria-label": "Speech model download" } });
  private readonly progressLine = el("span", { class: "settings-help", attrs: { "data-testid": "model-progress-text" } });
  private readonly engineRow = el("div", { class: "settings-row" }, el("span", { class: "settings-label" }, "Listens with"), this.engineNow);
  private readonly jobRow = el("div", { class: "settings-inline settings-job" }, this.progress, this.progressLine, this.cancelButton);
  private readonly outcomeLine = el("p", { class: "settings-help settings-outcome", attrs: { role: "status", "data-testid": "model-outcome" } });
  private readonly testLine = el("p", { class: "settings-help", attrs: { role: "status", "data-testid": "model-test-text" } });
  private readonly modelStatus = el("p", { class: "settings-help", attrs: { role: "status", "data-testid": "model-status" } });
  private readonly tryAgain = button("Try again", "quiet", () => void this.recover("local_stt_try_again"), "model-try-again");
  private readonly mend = button("Turn the card back on", "quiet", () => void this.recover("local_stt_mend"), "model-mend");
  private saved: Saved = {};
  private engineBox: HTMLSelectElement | null = null;
  private section: SectionId = "listening";
  private monitoring = false;
  private unlisten: Unlisten[] = [];

  // The account's notices, updates and support, once the page has them.
  care: ProgramCare | null = null;
  private readonly securing: DataSecuring;

  constructor(private readonly bridge: Bridge, private readonly account: Account, model?: SpeechModel) {
    this.model = model ?? new SpeechModel(bridge);
    this.ownsModel = !model;
    this.securing = new DataSecuring(bridge, () => this.account.state.loggedIn);
    this.fileButton.title = "A Whisper model already on this computer: its model.safetensors (with config.json, vocab.json and preprocessor_config.json beside it) or a converted .bin file";
    this.cancelButton.title = "Stop the download; listening goes on as it is";
    this.testLine.hidden = this.outcomeLine.hidden = true;
    this.root.hidden = true;
    for (const [id, label] of SECTIONS) {
      const b = button(label, "settings-tab", () => void this.show(id), `settings-tab-${id}`);
      b.dataset.section = id;
      this.nav.append(b);
    }
    // The sections are one stop for Tab; ↓ and ↑ go through them.
    this.nav.setAttribute("role", "tablist");
    this.nav.addEventListener("keydown", (e) => {
      if (e.key !== "ArrowDown" && e.key !== "ArrowUp") return;
      e.preventDefault();
      const at = SECTIONS.findIndex(([id]) => id === this.section);
      const next = SECTIONS[(at + (e.key === "ArrowDown" ? 1 : SECTIONS.length - 1)) % SECTIONS.length][0];
      void this.show(next).then(() => this.focusTab());
    });
    const close = button("Close", "quiet", () => void this.close(), "settings-close");
    close.title = "Back to the service (Esc)";
    this.root.append(
      el(
        "div",
        { class: "settings-box" },
        el("header", { class: "settings-head" }, el("h2", {}, "Settings"), this.note, close),
        el("div", { class: "settings-main" }, this.nav, this.body),
      ),
    );
  }

  async start(): Promise<void> {
    this.unlisten.push(await this.bridge.listen<number>("audio_level", (e) => {
      const v = typeof e.payload === "number" && Number.isFinite(e.payload) ? Math.min(1, Math.max(0, e.payload)) : 0;
      this.meterFill.style.width = `${Math.round(v * 100)}%`;
    }));
    this.unlisten.push(
      await this.bridge.listen<{ message?: unknown }>("local_stt_speed_test", (e) => {
        if (e.payload && typeof e.payload.message === "string") this.showTest(e.payload.message.slice(0, 300));
      }),
    );
    const unsubscribe = this.model.subscribe(() => this.paintModel());
    this.unlisten.push(async () => void unsubscribe());
    this.account.watch(() => {
      this.securing.redraw();
      this.showEngineBox();
    });
    await Promise.all([this.model.start(), this.securing.start()]);
  }

  async stop(): Promise<void> {
    await this.securing.stop();
    await this.stopMonitor();
    for (const u of this.unlisten.splice(0)) await u();
    if (this.ownsModel) await this.model.stop();
  }

  isOpen(): boolean {
    return !this.root.hidden;
  }

  async open(section: SectionId = this.section): Promise<void> {
    this.root.hidden = false;
    this.say("");
    try {
      const s = await this.bridge.invoke<Saved>("settings_get");
      this.saved = s && typeof s === "object" ? s : {};
    } catch (e) {
      this.saved = {};
      this.say(`The settings could not be read: ${errorText(e)}`, true);
    }
    await this.show(section);
    // A model held back after a crash is what stops listening on this
    // computer: Enter tries it again.
    if (this.section === "listening" && !this.tryAgain.hidden && this.body.contains(this.tryAgain)) this.tryAgain.focus();
    else this.focusTab();
  }

  private focusTab(): void {
    (this.nav.querySelector(`[data-section="${this.section}"]`) as HTMLElement | null)?.focus();
  }

  async close(): Promise<void> {
    await this.stopMonitor();
    this.root.hidden = true;
  }

  current(): SectionId {
    return this.section;
  }

  private say(text: string, isError = false): void {
    this.note.textContent = text;
    this.note.classList.toggle("error", isError && text !== "");
  }

  // A change sent to the core: true once it is taken.
  private async send(cmd: string, args: Record<string, unknown>, done?: string): Promise<boolean> {
    try {
      await this.bridge.invoke(cmd, args);
      this.say(done ?? "Saved.");
      return true;
    } catch (e) {
      this.say(errorText(e), true);
      return false;
    }
  }

  private saveSetting(updates: Record<string, unknown>, done?: string): Promise<boolean> {
    return this.send("settings_update", { updates }, done);
  }

  async show(id: SectionId): Promise<void> {
    this.section = id;
    for (const b of Array.from(this.nav.children) as HTMLElement[]) {
      b.classList.toggle("on", b.dataset.section === id);
      b.tabIndex = b.dataset.section === id ? 0 : -1;
    }
    if (id !== "listening") await this.stopMonitor();
    const build = { listening: () => this.listeningSection(), keys: () => this.keysSection(), display: () => this.displaySection(), church: () => this.churchSection(), account: () => this.accountSection(), updates: () => this.care?.updatesSection() ?? el("div"), support: () => this.care?.support.section() ?? el("div") }[id];
    const built = await build();
    // Arrows pressed quickly: only the section chosen last is shown.
    if (this.section !== id) return;
    clear(this.body);
    this.body.append(built);
    // The keyboard is on the sections, ready for ↓ ↑ and Tab.
    if (!this.root.hidden && !this.body.contains(document.activeElement)) this.focusTab();
    console.log(`vantora: settings show ${id}`);
    if (id === "listening") await this.startMonitor();
  }

  private async startMonitor(): Promise<void> {
    if (this.monitoring || this.root.hidden) return;
    this.monitoring = true;
    try {
      await this.bridge.invoke("audio_monitor_start");
    } catch {
      this.monitoring = false;
    }
  }

  private async stopMonitor(): Promise<void> {
    if (!this.monitoring) return;
    this.monitoring = false;
    try {
      await this.bridge.invoke("audio_monitor_stop");
    } catch {
      // Nothing to undo: the monitor ends with the next Start anyway.
    }
  }

  // ---- listening ---------------------------------------------------------------

  private async listeningSection(): Promise<HTMLElement> {
    const s = this.saved;
    const engine = options(select("settings-engine"), ENGINES);
    this.engineBox = engine;
    this.showEngineBox();
    engine.addEventListener("change", async () => {
      const chosen = engine.value as Engine;
      try {
        await this.model.setMode(chosen);
        this.saved.stt_provider = chosen === "local" ? "local-parakeet" : "deepgram-ws";
        this.say(chosen === "local" ? "The next Start listens on this computer." : "The next Start listens through the cloud.");
      } catch (e) {
        this.say(errorText(e), true);
      }
      this.showEngineBox();
    });

    const mic = select("settings-microphone");
    let devices: AudioDevice[] = [];
    try {
      const list = await this.bridge.invoke<AudioDevice[]>("audio_devices_list");
      devices = Array.isArray(list) ? list : [];
    } catch (e) {
      this.say(`The microphones could not be listed: ${errorText(e)}`, true);
    }
    fillMicrophones(mic, devices);
    const chosen = chosenDevice(devices, s.mic_device_index ?? null, s.mic_device_id ?? null);
    if (chosen) mic.value = String(chosen.index);
    mic.addEventListener("change", async () => {
      if (await this.send("audio_device_select", { deviceIndex: Number(mic.value) })) {
        // The level monitor listens to the device it started on.
        await this.stopMonitor();
        await this.startMonitor();
      }
    });

    const volume = el("input", { type: "range", attrs: { min: "0", max: "400", step: "5", "data-testid": "settings-volume" } });
    const volumeText = el("span", { class: "settings-value" });
    volume.value = String(typeof s.mic_volume === "number" ? s.mic_volume : 100);
    volumeText.textContent = `${volume.value}%`;
    volume.addEventListener("input", () => {
      volumeText.textContent = `${volume.value}%`;
      void this.bridge.invoke("audio_volume_change", { volume: Number(volume.value) }).catch(() => {});
    });
    volume.addEventListener("change", () => void this.saveSetting({ mic_volume: Number(volume.value) }));

    const language = options(select("settings-language"), LANGUAGES);
    language.value = s.transcription?.language ?? "en";
    language.addEventListener("change", () => void this.saveSetting({ transcription: { language: language.value } }));
    const clean = el("input", { type: "checkbox", attrs: { "data-testid": "settings-profanity" } });
    clean.checked = s.transcription?.profanity_filter === true;
    clean.addEventListener("change", () => void this.saveSetting({ transcription: { profanity_filter: clean.checked } }));

    const model = options(select("settings-model"), MODELS);
    model.value = s.local_stt_model ?? "parakeet";
    model.addEventListener("change", () => void this.saveSetting({ local_stt_model: model.value }));
    const latency = options(select("settings-latency"), LATENCIES);
    latency.value = s.local_stt_latency ?? "balanced";
    latency.addEventListener("change", () => void this.saveSetting({ local_stt_latency: latency.value }));
    const testAgain = button("Test again", "quiet", () => void this.testAgain(testAgain), "model-test-again");
    testAgain.title = "Test now whether this computer keeps up with live speech (an earlier verdict is forgotten)";
    const folder = button("Models folder", "quiet", () => void this.showFolder(), "models-folder");
    await this.model.refresh();

    const section = el(
      "div",
      { class: "settings-section", attrs: { "data-testid": "listening-section" } },
      el("h3", {}, "Listening"),
      row("Engine", engine, "Cloud needs a Vantora account and the internet; On this computer works offline, with the speech model that comes with Vantora or a better one below."),
      row("Microphone", mic, "Used from the next Start. It is kept ready between runs so that a Start also hears the moment before it was pressed; until Start nothing is sent anywhere and no more than the last second is held."),
      row("Volume", el("span", { class: "settings-inline" }, volume, volumeText, el("span", { class: "meter wide", attrs: { "data-testid": "settings-level" } }, this.meterFill)), "Speak: the bar should move into the middle, not stay at the end."),
      row("Language", language),
      el("label", { class: "settings-row check" }, clean, " Hide strong language in the transcript (cloud)"),
      el("h3", {}, "On this computer"),
      el("div", { class: "settings-model" },
        this.engineRow,
        row("Model", model),
        row("Speed", latency, "How soon words appear against how sure they are."),
        el("div", { class: "settings-actions" }, this.offerButton, this.fileButton, testAgain, folder),
        this.jobRow,
        this.outcomeLine,
        this.testLine,
        el("div", { class: "settings-inline" }, this.modelStatus, this.tryAgain, this.mend),
      ),
    );
    this.paintModel();
    return section;
  }

  // What the shared model says, drawn into this section's lines.
  // The engine the next Start listens through, as the listening panel shows it.
  private showEngineBox(): void {
    if (!this.engineBox) return;
    const signedIn = this.account.state.loggedIn;
    const chosen = engineOfProvider(this.saved.stt_provider);
    showEngine(this.engineBox, nextEngine(chosen, signedIn, this.model.status), cloudNeedsAccount(signedIn, this.model.status));
  }

  private paintModel(): void {
    this.showEngineBox();
    const m = this.model;
    const e = m.status;
    const focused = document.activeElement;
    clear(this.engineNow);
    if (e) this.engineNow.append(el("strong", {}, labelFirst(e.engineLabel)), e.engineReason ? ` — ${e.engineReason}` : "");
    this.engineRow.hidden = !e;
    const offer = e?.offer ?? null;
    this.offerButton.textContent = offer?.text ?? "";
    this.offerButton.hidden = !offer || m.running || !!m.progress;
    this.fileButton.disabled = m.running;
    const pct = m.progress ? progressPercent(m.progress) : null;
    if (pct === null) this.progress.removeAttribute("value");
    else this.progress.value = pct;
    this.jobRow.hidden = !m.running && !m.progress;
    this.progressLine.textContent = m.progressLine();
    this.cancelButton.hidden = !m.canCancel();
    this.outcomeLine.hidden = !m.outcome || m.running;
    // An earlier test's verdict would read as this job's while it runs.
    if (m.running) this.testLine.hidden = true;
    this.outcomeLine.textContent = m.outcome?.text ?? "";
    this.outcomeLine.dataset.tone = m.outcome?.tone ?? "";
    const raw = m.raw;
    if (!isModelStatus(raw)) {
      this.modelStatus.textContent = "";
      this.tryAgain.hidden = this.mend.hidden = true;
    } else {
      this.modelStatus.textContent = modelStatusText(raw, !!e).slice(0, 600);
      this.tryAgain.hidden = !raw.crashedWhile;
      this.mend.hidden = raw.gpu.on;
    }
    // The keyboard goes on to what can be pressed next.
    if ((focused === this.cancelButton || focused === this.offerButton) && (focused as HTMLElement).hidden) {
      const next = [this.cancelButton, this.offerButton, this.fileButton].find((b) => !b.hidden && !b.disabled);
      if (next) next.focus();
      else this.focusTab();
    }
    if (focused === this.tryAgain && this.tryAgain.hidden) this.focusTab();
  }

  private showTest(text: string): void {
    this.testLine.textContent = text;
    this.testLine.hidden = !text;
  }

  private async testAgain(b: HTMLButtonElement): Promise<void> {
    b.disabled = true;
    this.showTest("Testing whether this computer keeps up with live speech…");
    try {
      const answer = await this.bridge.invoke<string>("local_stt_test_again");
      this.showTest(TEST_AGAIN_ANSWERS[answer] ?? String(answer).slice(0, 300));
    } catch (e) {
      this.showTest(errorText(e).slice(0, 300));
    } finally {
      b.disabled = false;
      await this.model.refresh();
    }
  }

  private async recover(cmd: "local_stt_try_again" | "local_stt_mend"): Promise<void> {
    if (await this.send(cmd, {}, cmd === "local_stt_mend" ? "The graphics card is on again; the model loads again." : "The model loads again.")) await this.model.refresh();
  }

  private async showFolder(): Promise<void> {
    try {
      const path = await this.bridge.invoke<string>("local_stt_models_folder");
      this.say(`Models are kept in ${String(path).slice(0, 500)}`);
    } catch (e) {
      this.say(errorText(e), true);
    }
  }

  // ---- keys ----------------------------------------------------------------------

  private keysSection(): HTMLElement {
    const box = el(
      "div",
      { class: "settings-section", attrs: { "data-testid": "keys-section" } },
      el("h3", {}, "Speech service keys"),
      el("p", { class: "settings-help" }, "Only for a church with its own speech-service account. A key is kept in the system's keychain and never shown again; typing a new one replaces it."),
    );
    for (const [provider, label] of KEY_PROVIDERS) {
      const input = el("input", { type: "password", class: "settings-input", attrs: { autocomplete: "off", spellcheck: "false", placeholder: "Paste a key", "data-testid": `key-${provider}`, "aria-label": `${label} key` } });
      const result = el("span", { class: "settings-help", attrs: { "data-testid": `key-result-${provider}` } });
      const take = () => input.value.trim();
      const check = button("Check", "quiet", async () => {
        if (!take()) return void (result.textContent = "Paste a key first.");
        result.textContent = "Checking…";
        try {
          const ok = await this.bridge.invoke<boolean>("stt_validate_key", { provider, apiKey: take() });
          result.textContent = ok ? `${label} accepts this key.` : `${label} refused this key: check it was copied whole.`;
        } catch (e) {
          result.textContent = `Not checked: ${errorText(e)}`;
        }
      }, `key-check-${provider}`);
      const save = button("Save", "primary", async () => {
        if (!take()) return void (result.textContent = "Paste a key first.");
        if (await this.saveSetting({ api_keys: { [provider]: take() } }, `${label} key saved to the keychain.`)) {
          input.value = "";
          result.textContent = "Saved. It is not shown again.";
        }
      }, `key-save-${provider}`);
      box.append(row(label, el("span", { class: "settings-inline" }, input, check, save)), result);
    }
    return box;
  }

  // ---- display -------------------------------------------------------------------

  private displaySection(): HTMLElement {
    const t: DisplayTheme = { ...DEFAULT_THEME, ...(this.saved.display_theme ?? {}) };
    const theme = (updates: Partial<DisplayTheme>) => this.send("display_theme_update", { theme: updates }, "The display uses it now.");
    const mode = options(select("settings-output-mode"), OUTPUT_MODES);
    mode.value = this.saved.output_mode ?? "windowed";
    mode.addEventListener("change", () => void this.send("display_mode_change", { mode: mode.value }, "The display opens this way from now on."));

    const screen = select("settings-monitor");
    const found = el("span", { class: "settings-help", attrs: { "data-testid": "settings-monitor-help" } });
    void this.fillMonitors(screen, found);
    screen.addEventListener("change", () => void this.chooseMonitor(screen, found));
    const again = button("Look again", "quiet", () => void this.fillMonitors(screen, found), "settings-monitor-refresh");
    again.title = "List the screens again after one is plugged in or taken away";

    const font = options(select("settings-font"), FONTS);
    if (!FONTS.some(([f]) => f === t.fontFamily)) font.append(el("option", { attrs: { value: t.fontFamily } }, t.fontFamily.slice(0, 60)));
    font.value = t.fontFamily;
    font.addEventListener("change", () => void theme({ fontFamily: font.value }));
    const refFont = options(select("settings-ref-font"), [["", "Same as the verse"], ...FONTS]);
    refFont.value = FONTS.some(([f]) => f === t.referenceFontFamily) ? t.referenceFontFamily : "";
    refFont.addEventListener("change", () => void theme({ referenceFontFamily: refFont.value }));

    const number = (key: "fontSize" | "referenceFontSize", min: number, max: number) => {
      const n = el("input", { type: "number", class: "settings-number", attrs: { min: String(min), max: String(max), "data-testid": `settings-${key}` } });
      n.value = String(t[key]);
      n.addEventListener("change", () => {
        const v = Math.round(Number(n.value));
        if (!Number.isFinite(v) || v < min || v > max) {
          this.say(`Choose a size from ${min} to ${max}.`, true);
          n.value = String(t[key]);
          return;
        }
        t[key] = v;
        void theme({ [key]: v });
      });
      return n;
    };
    const colour = (key: "textColor" | "referenceColor" | "backgroundColor" | "gradientFrom" | "gradientTo" | "highlightColor") => {
      const c = el("input", { type: "color", class: "settings-colour", attrs: { "data-testid": `settings-${key}` } });
      c.value = /^#[0-9a-f]{6}$/i.test(t[key]) ? t[key] : "#000000";
      c.addEventListener("change", () => void theme({ [key]: c.value }));
      return c;
    };
    const check = (key: "textBold" | "textUppercase" | "textOutline" | "textShadow" | "referenceBold", label: string) => {
      const c = el("input", { type: "checkbox", attrs: { "data-testid": `settings-${key}` } });
      c.checked = t[key] === true;
      c.addEventListener("change", () => void theme({ [key]: c.checked }));
      return el("label", { class: "settings-check" }, c, ` ${label}`);
    };
    const align = options(select("settings-textAlign"), [["left", "Left"], ["center", "Centre"], ["right", "Right"]]);
    align.value = ["left", "center", "right"].includes(t.textAlign) ? t.textAlign : "center";
    align.addEventListener("change", () => void theme({ textAlign: align.value }));
    const position = options(select("settings-referencePosition"), [["below", "Below the verse"], ["above", "Above the verse"]]);
    position.value = t.referencePosition === "above" ? "above" : "below";
    position.addEventListener("change", () => void theme({ referencePosition: position.value }));
    const background = options(select("settings-backgroundMode"), [["solid", "One colour"], ["gradient", "Gradient"], ["transparent", "Transparent (for keying)"], ["image", "Picture"]]);
    background.value = t.backgroundMode;
    const picture = button("Choose picture…", "quiet", async () => {
      try {
        // The core keeps a copy of the picture; the theme then names it.
        const chosen = await this.bridge.invoke<string | null>("pick_background_image");
        if (!chosen) return void this.say("No picture chosen.");
        if (await theme({ backgroundMode: "image", backgroundImage: chosen })) {
          background.value = "image";
          this.saved.display_theme = { ...(this.saved.display_theme ?? {}), backgroundMode: "image", backgroundImage: chosen };
          this.say("The display shows the picture now.");
        }
      } catch (e) {
        this.say(errorText(e), true);
      }
    }, "settings-picture");
    background.addEventListener("change", () => void theme({ backgroundMode: background.value }));

    return el(
      "div",
      { class: "settings-section", attrs: { "data-testid": "display-section" } },
      el("h3", {}, "Display window"),
      row("Opens", mode, "Full screen goes to the screen chosen below."),
      el("div", { class: "settings-row" }, el("span", { class: "settings-label" }, "Screen"), el("span", { class: "settings-inline" }, screen, again), found),
      el("h3", {}, "Verse text"),
      row("Font", font),
      row("Size, colour", el("span", { class: "settings-inline" }, number("fontSize", 12, 200), colour("textColor"), align)),
      el("div", { class: "settings-checks" }, check("textBold", "Bold"), check("textUppercase", "Capitals"), check("textOutline", "Outline"), check("textShadow", "Shadow")),
      el("h3", {}, "Reference"),
      row("Font", refFont),
      row("Size, colour", el("span", { class: "settings-inline" }, number("referenceFontSize", 8, 120), colour("referenceColor"), position)),
      el("div", { class: "settings-checks" }, check("referenceBold", "Bold")),
      el("h3", {}, "Background"),
      row("Kind", el("span", { class: "settings-inline" }, background, picture)),
      row("Colours", el("span", { class: "settings-inline" }, colour("backgroundColor"), colour("gradientFrom"), colour("gradientTo"), el("span", { class: "settings-help" }, "one colour; gradient from, to"))),
      row("Highlight", colour("highlightColor"), "Words the preacher is reading are marked in this colour."),
    );
  }

  private monitors: MonitorInfo[] = [];

  // The screens as the core lists them, the saved one chosen; a saved screen
  // that is not plugged in stays listed, so the choice is not lost.
  private async fillMonitors(screen: HTMLSelectElement, help: HTMLElement): Promise<void> {
    let listed: unknown = [];
    let failed = "";
    try {
      listed = await this.bridge.invoke<MonitorInfo[]>("monitor_list");
    } catch (e) {
      failed = `The screens could not be listed: ${errorText(e)}`;
    }
    this.monitors = Array.isArray(listed) ? listed.filter(isMonitor).slice(0, 16) : [];
    const chosen = this.saved.display_monitor ?? null;
    clear(screen);
    screen.append(el("option", { attrs: { value: "auto" } }, "The second screen when there is one"));
    this.monitors.forEach((m, i) => screen.append(el("option", { attrs: { value: String(i) } }, monitorLabel(m, i))));
    let at = chosen ? this.monitors.findIndex((m) => m.x === chosen.x && m.y === chosen.y) : -1;
    if (chosen && at < 0 && chosen.name) at = this.monitors.findIndex((m) => m.name === chosen.name);
    if (chosen && at < 0) screen.append(el("option", { attrs: { value: "saved" } }, `${chosen.name ? chosen.name.slice(0, 60) : "The screen chosen before"} — not connected now`));
    screen.value = !chosen ? "auto" : at >= 0 ? String(at) : "saved";
    help.textContent = failed || (chosen && at < 0
        ? "That screen is not connected: until it is, the display goes to the second screen when there is one."
        : this.monitors.length < 2 ? "One screen is connected: the display shares it with this window." : "Where the display window goes when it is full screen or opens on the audience's screen.");
  }

  private async chooseMonitor(screen: HTMLSelectElement, help: HTMLElement): Promise<void> {
    if (screen.value === "saved") return;
    const m = screen.value === "auto" ? null : this.monitors[Number(screen.value)];
    const choice: ChosenMonitor | null = m ? { name: typeof m.name === "string" ? m.name.slice(0, 200) : "", x: m.x, y: m.y } : null;
    const before = this.saved.display_monitor ?? null;
    if (await this.saveSetting({ display_monitor: choice }, m ? `The display goes to screen ${Number(screen.value) + 1} from its next opening.` : "The display goes to the second screen when there is one.")) {
      this.saved.display_monitor = choice;
    } else {
      this.saved.display_monitor = before;
    }
    await this.fillMonitors(screen, help);
  }

  // ---- church --------------------------------------------------------------------

  // The logo is a picture file of this computer (or the account's logo
  // address, filled in at sign-up); it is saved as soon as it is chosen.
  private logoPicker(): HTMLElement {
    const box = el("div", { class: "church-logo", attrs: { "data-testid": "church-logo" } });
    const draw = async () => {
      clear(box);
      const raw = this.saved.church_profile?.church_logo;
      const path = typeof raw === "string" ? raw.trim() : "";
      const picture = el("span", { class: "church-logo-picture" });
      const choose = button(path ? "Change…" : "Choose logo…", "quiet", () => void pick(), "church-logo-choose");
      const remove = button("Remove", "quiet", () => void save("", "The logo is removed."), "church-logo-remove");
      remove.hidden = !path;
      box.append(picture, el("span", { class: "settings-help", attrs: { "data-testid": "church-logo-path" } }, path ? path.slice(0, 300) : "No logo yet: PNG, JPEG or WebP."), choose, remove);
      if (!path || /^https?:/i.test(path)) return;
      try {
        const url = await this.bridge.invoke<string | null>("read_file_data_url", { filePath: path });
        if (typeof url === "string" && /^data:image\/(png|jpeg|webp|gif);base64,[A-Za-z0-9+/=]+$/.test(url)) picture.append(el("img", { attrs: { src: url, alt: "The church's logo" } }));
        else box.querySelector("[data-testid=church-logo-path]")!.textContent = `${path.slice(0, 300)} (the picture cannot be read: choose it again)`;
      } catch {
        // The path stays shown; the picture is only a preview.
      }
    };
    const save = async (path: string, done: string) => {
      if (await this.saveSetting({ church_profile: { church_logo: path } }, done)) {
        this.saved.church_profile = { ...(this.saved.church_profile ?? {}), church_logo: path };
        await draw();
      }
    };
    const pick = async () => {
      let chosen: string | null = null;
      try {
        chosen = await this.bridge.invoke<string | null>("select_file", { extensions: ["png", "jpg", "jpeg", "webp"] });
      } catch (e) {
        return void this.say(errorText(e), true);
      }
      if (!chosen) return void this.say("No logo chosen.");
      await save(chosen, "The church's logo is saved.");
    };
    void draw();
    return box;
  }

  private readonly serviceHas = new Map<string, string>();

  // A signed-in account's church hears of a new country or branch name too.
  private async tellService(before: Record<string, unknown>, after: Record<string, string>): Promise<void> {
    if (!this.account.state.loggedIn) return;
    const missed: string[] = [];
    // What the service holds: its last accepted value, else what was saved
    // before; a refused one is sent again with the next Save.
    const changed = (key: string) => after[key] !== "" && after[key] !== (this.serviceHas.get(key) ?? (typeof before[key] === "string" ? before[key] : ""));
    const ask = async (key: string, cmd: string, args: Record<string, unknown>, what: string) => {
      let took = false;
      try {
        took = (await this.bridge.invoke<boolean>(cmd, args)) === true;
      } catch {
        took = false;
      }
      this.serviceHas.set(key, took ? after[key] : "\u0000");
      if (!took) missed.push(what);
    };
    if (changed("country")) await ask("country", "auth_update_church_country", { country: after.country }, "the country");
    if (changed("branch_name")) await ask("branch_name", "auth_set_branch_name", { name: after.branch_name }, "the branch name");
    if (missed.length) this.say(`Saved on this computer. The Vantora service did not take ${missed.join(" and ")} just now: press Save again later.`, true);
  }

  private accountSection(): HTMLElement {
    const box = el(
      "div",
      {},
      this.account.section(),
      el("div", { class: "settings-section", attrs: { "data-testid": "data-securing-section" } }, el("h3", {}, "Data on this computer"), this.securing.line()),
    );
    if (this.care) box.append(this.care.accountExtras());
    return box;
  }

  private churchSection(): HTMLElement {
    const profile = this.saved.church_profile ?? {};
    const inputs = new Map<string, HTMLInputElement>();
    const grid = el("div", { class: "settings-grid" });
    for (const [key, label] of CHURCH_FIELDS) {
      const input = el("input", { type: "text", class: "settings-input", attrs: { maxlength: String(CHURCH_MAX), "data-testid": `church-${key}` } });
      input.value = typeof profile[key] === "string" ? (profile[key] as string) : "";
      inputs.set(key, input);
      grid.append(row(label, input));
    }
    const save = button("Save", "primary", async () => {
      const updates: Record<string, string> = {};
      for (const [key, input] of inputs) updates[key] = input.value.trim();
      const bad = updates.church_email && !/^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(updates.church_email);
      if (bad) return void this.say("The email does not look like an address (name@example.org).", true);
      const site = updates.website;
      if (site && !/^https?:\/\/\S+$/i.test(site)) return void this.say("The website starts with https:// (or http://).", true);
      const before = this.saved.church_profile ?? {};
      if (await this.saveSetting({ church_profile: updates }, "The church's details are saved.")) {
        this.saved.church_profile = { ...before, ...updates };
        await this.tellService(before, updates);
      }
    }, "church-save");
    return el(
      "div",
      { class: "settings-section", attrs: { "data-testid": "church-section" } },
      el("h3", {}, "Church"),
      el("p", { class: "settings-help" }, "Used on exports and shared pages."),
      el("div", { class: "settings-row church-logo-row" }, el("span", { class: "settings-label" }, "Logo"), this.logoPicker()),
      grid,
      el("div", { class: "settings-actions" }, save),
    );
  }
}
