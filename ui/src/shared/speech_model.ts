// The on-device engine as both the listening panel and Settings show it:
// which engine listens and why, the better model the core offers, and one
// download (or chosen file) at a time with its stages and outcome. The
// operator page makes one and hands it to both, so a download started in
// one place shows its progress in the other.
import { errorText, withoutErrorKind, type Bridge, type Unlisten } from "./bridge";

const MAX_TEXT = 300;
const clip = (v: unknown, n = MAX_TEXT) => (typeof v === "string" ? v.slice(0, n) : "");

// How long a press of Download waits for the program's own speed test
// before it asks again, and how often (about two minutes in all).
const LATER_WAIT_MS = 3_000;
const LATER_TRIES = 40;

export interface ModelOffer {
  model: string;
  label: string;
  bytes: number;
  // The whole button text: "Download the better speech model (142 MB)".
  text: string;
}

export interface EngineStatus {
  engine: "whisper" | "pocketsphinx" | "";
  engineModel: string;
  engineLabel: string;
  engineReason: string;
  offer: ModelOffer | null;
  downloading: boolean;
  // A cloud Start with no account listens on this computer.
  hereWithoutAccount: boolean;
}

// The engine part of a `local_stt_status` answer, or null when it has none.
export function engineStatus(s: unknown): EngineStatus | null {
  if (!s || typeof s !== "object") return null;
  const o = s as Record<string, unknown>;
  if (typeof o.engineLabel !== "string" || !o.engineLabel.trim()) return null;
  const engine = o.engine === "whisper" || o.engine === "pocketsphinx" ? o.engine : "";
  const f = o.offer as Record<string, unknown> | null | undefined;
  const offer =
    f && typeof f === "object" && typeof f.text === "string" && f.text.trim()
      ? { model: clip(f.model, 100), label: clip(f.label, 100), bytes: typeof f.bytes === "number" && f.bytes > 0 ? f.bytes : 0, text: clip(f.text, 120) }
      : null;
  return { engine, engineModel: clip(o.engineModel, 100), engineLabel: clip(o.engineLabel, 100), engineReason: clip(o.engineReason), offer, downloading: o.downloading === true, hereWithoutAccount: o.hereWithoutAccount === true };
}

// The core's label is made to sit inside a sentence ("the built-in
// engine"); standing first on its line it takes a capital.
export const labelFirst = (label: string) => label.charAt(0).toUpperCase() + label.slice(1);

export type Stage = "downloading" | "converting" | "testing";

export interface ModelProgress {
  received: number;
  total: number;
  done: boolean;
  error: string | null;
  stage?: Stage;
}

const mb = (n: number) => (n / 1_000_000).toFixed(0);

// The share done, or null where the stage has no measure of its own.
export function progressPercent(p: ModelProgress): number | null {
  if (p.stage === "testing" || p.total <= 0) return null;
  return Math.min(100, Math.floor((p.received / p.total) * 100));
}

// One line for where a download stands, naming the model when it is known.
export function progressText(p: ModelProgress, what = "the speech model"): string {
  if (p.error) return `The download stopped: ${withoutErrorKind(p.error)}`;
  const pct = progressPercent(p);
  switch (p.stage ?? "downloading") {
    case "converting":
      return pct === null ? "Preparing the model for this computer…" : `Preparing the model for this computer: ${pct}%`;
    case "testing":
      return "Testing whether this computer keeps up with live speech…";
    default:
      if (p.done) return `Downloaded ${what} (${mb(p.total > 0 ? p.total : p.received)} MB)`;
      return pct === null ? `Downloading ${what}: ${mb(p.received)} MB so far` : `Downloading ${what}: ${pct}% (${mb(p.received)} of ${mb(p.total)} MB)`;
  }
}

export type Tone = "ok" | "warn" | "error";
export interface Outcome {
  text: string;
  tone: Tone;
}

// What an answer of `local_stt_download` or `local_stt_use_model_file`
// means; the shipped engine listens whenever the new model does not.
export function answerOutcome(answer: unknown, what: string): Outcome {
  const What = what.charAt(0).toUpperCase() + what.slice(1);
  switch (answer) {
    case "ready":
      return { text: `${What} is ready, and this computer keeps up with it: listening on this computer uses it from the next Start.`, tone: "ok" };
    case "slow":
      return { text: `${What} is here, but this computer was too slow to keep up with live speech with it, so the speech model that comes with Vantora goes on listening.`, tone: "warn" };
    case "later":
      return { text: "The speed test could not run now (another download or test is under way); it runs again later by itself, and the speech model that comes with Vantora listens until then.", tone: "warn" };
    default:
      return { text: `${What} was not put in place: ${clip(String(answer))}`, tone: "error" };
  }
}

// What a Cancel left: nothing changed, whichever engine listened.
export const CANCELLED = {
  download: "Download cancelled: nothing was changed, and listening goes on as it was. The download can start again at any time.",
  file: "Cancelled: the chosen model was not put in place, and listening goes on as it was.",
};
// The files a model may be picked as: a converted model, or the weights of
// a checkpoint with its other files beside them.
export const MODEL_FILE_EXTENSIONS = ["bin", "safetensors"];

export class SpeechModel {
  // The whole `local_stt_status` answer, for Settings' model lines.
  raw: unknown = null;
  status: EngineStatus | null = null;
  // While a download or a chosen file is being made ready.
  progress: ModelProgress | null = null;
  running = false;
  cancelling = false;
  outcome: Outcome | null = null;
  // The engine chosen last through `setMode`, wherever it was chosen: the
  // core sends no event for it.
  mode: "cloud" | "local" | null = null;
  // What the job in hand is called in its lines, and whether it downloads.
  private what = "the speech model";
  private downloads = false;
  private readonly subscribers = new Set<() => void>();
  private unlisten: Unlisten[] = [];
  private started = false;
  // Set while the refresh right after a job runs: the outcome is of it.
  private outcomeFresh = false;
  private said = "";

  // When the stage in hand began, so a long one says how long it has run.
  private stageSince = 0;
  private stopTicking: (() => void) | null = null;
  private heardProgress = false;
  private readonly now: () => number;
  private readonly every: (ms: number, f: () => void) => () => void;

  constructor(
    private readonly bridge: Bridge,
    options: { now?: () => number; every?: (ms: number, f: () => void) => () => void } = {},
  ) {
    this.now = options.now ?? (() => Date.now());
    this.every = options.every ?? ((ms, f) => {
      const id = setInterval(f, ms);
      return () => clearInterval(id);
    });
  }

  // Calls `f` after every change; the returned function stops it.
  subscribe(f: () => void): () => void {
    this.subscribers.add(f);
    return () => this.subscribers.delete(f);
  }

  private changed(): void {
    const s = this.status;
    const says = s ? `${s.engine || "unknown"} (${s.engineLabel}): ${s.engineReason}${s.offer ? ` | offers ${s.offer.text}` : ""}` : "";
    if (says && says !== this.said) {
      this.said = says;
      console.log(`vantora: on-device engine ${says}`);
    }
    for (const f of this.subscribers) f();
  }

  // Idempotent: both pages start it.
  async start(): Promise<void> {
    if (this.started) return;
    this.started = true;
    const on = async <T>(event: string, f: (p: T) => void) => {
      this.unlisten.push(await this.bridge.listen<T>(event, (e) => f(e.payload)));
    };
    await on<ModelProgress>("local_stt_model_progress", (p) => this.onProgress(p));
    // A speed test or a change of engine may change which engine listens.
    await on<unknown>("local_stt_speed_test", () => void this.refresh());
    await on<unknown>("settings_updated", () => void this.refresh());
    await this.refresh();
  }

  async stop(): Promise<void> {
    this.started = false;
    this.stopTicking?.();
    this.stopTicking = null;
    for (const u of this.unlisten.splice(0)) await u();
  }

  async refresh(): Promise<void> {
    let s: unknown = null;
    try {
      s = await this.bridge.invoke("local_stt_status");
    } catch {
      s = null;
    }
    this.raw = s;
    const before = this.status;
    this.status = engineStatus(s);
    // An outcome speaks of the engine it left; once another engine or
    // reason stands (a later speed test, a choice), it no longer holds.
    const key = (e: EngineStatus | null) => (e ? `${e.engine}|${e.engineLabel}|${e.engineReason}` : "");
    if (this.outcome && !this.outcomeFresh && key(before) !== key(this.status)) this.outcome = null;
    this.outcomeFresh = false;
    // A download the core runs without this page's asking shows too.
    if (this.status?.downloading && !this.progress) this.progress = { received: 0, total: this.status.offer?.bytes ?? 0, done: false, error: null, stage: "downloading" };
    this.changed();
  }

  // Stores the engine of the next Start; throws the core's refusal.
  async setMode(mode: "cloud" | "local"): Promise<void> {
    await this.bridge.invoke("local_stt_set_mode", { mode: mode === "local" ? "offline" : "online" });
    this.mode = mode;
    await this.refresh();
  }

  // The offered model, in one step.
  download(): Promise<void> {
    const label = this.status?.offer?.label;
    return this.run("local_stt_download", undefined, label ? label : "the better speech model");
  }

  // A model file of the user's, picked with the system's file chooser.
  async chooseFile(): Promise<void> {
    if (this.running) return;
    let path: string | null = null;
    try {
      path = await this.bridge.invoke<string | null>("select_file", { extensions: MODEL_FILE_EXTENSIONS, title: "Choose a Whisper model", kind: "Whisper models" });
    } catch (e) {
      this.outcome = { text: `The file chooser did not open: ${errorText(e)}`, tone: "error" };
      return this.changed();
    }
    if (typeof path !== "string" || !path) {
      this.outcome = { text: "No model file chosen: the engine stays as it was.", tone: "warn" };
      return this.changed();
    }
    await this.run("local_stt_use_model_file", { path }, "the chosen model");
  }

  async cancel(): Promise<void> {
    if (!this.canCancel() || this.cancelling) return;
    this.cancelling = true;
    this.changed();
    try {
      await this.bridge.invoke("local_stt_download_cancel");
    } catch (e) {
      this.cancelling = false;
      this.outcome = { text: `The download could not be stopped: ${errorText(e)}`, tone: "error" };
      this.changed();
    }
  }

  private async run(cmd: string, args: Record<string, unknown> | undefined, what: string): Promise<void> {
    if (this.running) return;
    this.running = true;
    this.cancelling = false;
    this.outcome = null;
    this.what = what;
    this.downloads = cmd === "local_stt_download";
    this.progress = { received: 0, total: cmd === "local_stt_download" ? this.status?.offer?.bytes ?? 0 : 0, done: false, error: null, stage: cmd === "local_stt_download" ? "downloading" : "converting" };
    this.stageSince = this.now();
    // A speed test of a large model on a slow computer takes minutes: the
    // line says how long it has run.
    this.stopTicking = this.every(15_000, () => this.changed());
    this.changed();
    let outcome: Outcome;
    this.heardProgress = false;
    try {
      let answer = await this.bridge.invoke<string>(cmd, args);
      // "later" before any progress: the program's own speed test held the
      // engine (it runs soon after start on a fresh install), and nothing
      // was fetched. The operator asked for the model, so ask again once
      // that test is over rather than leave the press unanswered.
      for (let tries = 0; answer === "later" && !this.heardProgress && !this.cancelling && tries < LATER_TRIES; tries++) {
        await this.pause(LATER_WAIT_MS);
        if (this.cancelling) break;
        answer = await this.bridge.invoke<string>(cmd, args);
      }
      outcome = this.cancelling && answer !== "ready" ? { text: this.downloads ? CANCELLED.download : CANCELLED.file, tone: "warn" } : answerOutcome(answer, what);
    } catch (e) {
      outcome = this.cancelling ? { text: this.downloads ? CANCELLED.download : CANCELLED.file, tone: "warn" } : answerOutcome(errorText(e), what);
    }
    this.running = false;
    this.cancelling = false;
    this.progress = null;
    this.stopTicking?.();
    this.stopTicking = null;
    this.outcome = outcome;
    this.outcomeFresh = true;
    console.log(`vantora: speech model ${outcome.tone}: ${outcome.text}`);
    await this.refresh();
  }

  // The line for the job in hand.
  progressLine(): string {
    if (!this.progress) return "";
    if (this.cancelling) return this.downloads ? "Stopping the download…" : "Stopping…";
    const minutes = Math.floor((this.now() - this.stageSince) / 60_000);
    const line = progressText(this.progress, this.what);
    return minutes >= 1 && this.progress.stage !== "downloading" && !this.progress.error ? `${line} (${minutes} min so far)` : line;
  }

  private pause(ms: number): Promise<void> {
    return new Promise((resolve) => {
      let stop: (() => void) | null = null;
      let done = false;
      stop = this.every(ms, () => {
        if (done) return;
        done = true;
        stop?.();
        resolve();
      });
      if (done) stop();
    });
  }

  private onProgress(p: ModelProgress): void {
    if (!p || typeof p !== "object" || typeof p.received !== "number" || typeof p.total !== "number") return;
    if (this.running) this.heardProgress = true;
    const stage = p.stage === "converting" || p.stage === "testing" ? p.stage : "downloading";
    const error = typeof p.error === "string" && p.error ? clip(p.error) : null;
    const begun = !this.progress;
    if (begun || this.progress?.stage !== stage) this.stageSince = this.now();
    // A Cancel that came as the model was put in place stops nothing more.
    if (stage === "testing") this.cancelling = false;
    this.progress = { received: Math.max(0, p.received), total: Math.max(0, p.total), done: p.done === true, error, stage };
    // A job this page did not start ends with its last event; one it
    // started ends with its answer.
    if (!this.running && (p.done || error)) {
      this.progress = null;
      if (error) this.outcome = { text: `The download stopped: ${withoutErrorKind(error)}`, tone: "error" };
      void this.refresh();
      return;
    }
    // A download begun elsewhere: the status says what it is for.
    if (begun && !this.running) void this.refresh();
    this.changed();
  }

  // A download and a conversion can be stopped; the core lets a speed
  // test run to its end.
  canCancel(): boolean {
    return this.running && !!this.progress && this.progress.stage !== "testing" && !this.progress.error;
  }

  // Forgets the last outcome (a new Start, a new choice).
  clearOutcome(): void {
    if (!this.outcome) return;
    this.outcome = null;
    this.changed();
  }
}
