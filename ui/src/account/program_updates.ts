// The program itself: the update offered (a quiet notice in the status bar,
// the download's progress, the install and restart, or why it waits), the
// forced update and the service's maintenance as a screen of their own, and
// what is new after an update.
import { errorText, type Bridge, type Unlisten } from "../shared/bridge";
import { button, clear, el } from "../shared/dom";

export interface UpdateCheck {
  available: boolean;
  version: string;
  notes: string | null;
}

export interface UpdateMetadata {
  forceUpdate: boolean;
  maintenance: boolean;
  latestVersion: string;
  minVersion: string;
  releaseNotes: string | null;
}

export interface UpdateProgress {
  downloaded: number;
  total: number | null;
  percent: number | null;
}

export interface WhatsNew {
  version: string;
  notes: string | null;
}

const MAX_VERSION = 40;
const MAX_NOTES = 4000;
const text = (v: unknown, max: number) => (typeof v === "string" ? v.slice(0, max) : "");

export function readUpdateCheck(v: unknown): UpdateCheck {
  const c = (v && typeof v === "object" ? v : {}) as Record<string, unknown>;
  const version = text(c.version, MAX_VERSION).trim();
  return { available: c.available === true && version !== "", version, notes: text(c.notes, MAX_NOTES) || null };
}

export function readUpdateMetadata(v: unknown): UpdateMetadata {
  const m = (v && typeof v === "object" ? v : {}) as Record<string, unknown>;
  return {
    forceUpdate: m.forceUpdate === true,
    maintenance: m.maintenance === true,
    latestVersion: text(m.latestVersion, MAX_VERSION).trim(),
    minVersion: text(m.minVersion, MAX_VERSION).trim(),
    releaseNotes: text(m.releaseNotes, MAX_NOTES) || null,
  };
}

export function readWhatsNew(v: unknown): WhatsNew | null {
  if (!v || typeof v !== "object") return null;
  const w = v as Record<string, unknown>;
  const version = text(w.version, MAX_VERSION).trim();
  return version ? { version, notes: text(w.notes, MAX_NOTES).trim() || null } : null;
}

// "Downloading the update: 45% (4.5 of 10.0 MB)", or the bytes alone when
// the server gave no size.
export function progressLine(p: UpdateProgress): string {
  const mb = (n: number) => (n / 1_000_000).toFixed(1);
  const got = Number.isFinite(p.downloaded) && p.downloaded > 0 ? p.downloaded : 0;
  if (typeof p.total === "number" && p.total > 0 && typeof p.percent === "number") {
    return `Downloading the update: ${Math.min(100, p.percent)}% (${mb(Math.min(got, p.total))} of ${mb(p.total)} MB)`;
  }
  return `Downloading the update: ${mb(got)} MB so far`;
}

// The core's refusal of an update or a restart, as a volunteer reads it: a
// held update says why it waits; anything else says it did not install.
export function updateFailureText(error: string): { text: string; held: boolean } {
  if (error.startsWith("held: ")) return { text: error.slice("held: ".length), held: true };
  if (error.startsWith("No update is available")) return { text: "There is no update to install just now: this is the newest Vantora.", held: false };
  if (error.startsWith("update download failed")) return { text: "The update could not be downloaded. Check the internet connection and press Install again.", held: false };
  if (error.startsWith("update install failed")) return { text: "The update was downloaded but could not be installed, so this version stays. Press Install again, or ask your administrator.", held: false };
  if (error.startsWith("updater unavailable") || error.startsWith("update check failed")) return { text: "Vantora could not reach its update service. Check the internet connection and try again later.", held: false };
  return { text: `The update did not install: ${error}`, held: false };
}

export interface UpdatesHost {
  // A line in the status bar; errors in red.
  say(text: string, isError?: boolean): void;
  // Whether the automatic check is on (the settings' auto_update_check).
  autoCheck(): Promise<boolean>;
}

export class ProgramUpdates {
  // The quiet notice in the status bar: the version offered and Install.
  readonly notice = el("span", { class: "update-notice", attrs: { "data-testid": "update-notice", role: "status" } });
  // The screen of a forced update or maintenance.
  readonly gate = el("div", { class: "modal gate", attrs: { role: "alertdialog", "aria-modal": "true", "data-testid": "update-gate" } });
  readonly whatsNew = el("div", { class: "modal", attrs: { role: "dialog", "aria-modal": "true", "data-testid": "whats-new" } });
  offered: UpdateCheck = { available: false, version: "", notes: null };
  installing = false;
  private progress: UpdateProgress | null = null;
  private loggedQuarter = -2;
  private problem = "";
  private unlisten: Unlisten | null = null;
  private readonly watchers = new Set<() => void>();

  constructor(private readonly bridge: Bridge, private readonly host: UpdatesHost) {
    this.gate.hidden = true;
    this.whatsNew.hidden = true;
    this.notice.hidden = true;
  }

  async start(): Promise<void> {
    this.unlisten = await this.bridge.listen<UpdateProgress>("app_update_progress", (e) => {
      const p = e.payload;
      if (!p || typeof p !== "object" || typeof p.downloaded !== "number") return;
      this.progress = { downloaded: p.downloaded, total: typeof p.total === "number" ? p.total : null, percent: typeof p.percent === "number" ? p.percent : null };
      this.changed();
    });
  }

  async stop(): Promise<void> {
    await this.unlisten?.();
  }

  watch(f: () => void): void {
    this.watchers.add(f);
  }

  // Whether a screen of its own holds the keyboard.
  isOpen(): boolean {
    return !this.gate.hidden || !this.whatsNew.hidden;
  }

  // Esc: what's new closes (seen); a forced update stays.
  escape(): void {
    if (!this.whatsNew.hidden) void this.closeWhatsNew();
  }

  // At start: the service's word on this version first (a forced update
  // blocks everything else), then what is new, then the quiet check.
  async startChecks(): Promise<void> {
    let meta: UpdateMetadata;
    try {
      meta = readUpdateMetadata(await this.bridge.invoke("check_force_update"));
    } catch {
      meta = readUpdateMetadata(null);
    }
    if (meta.forceUpdate || meta.maintenance) this.showGate(meta);
    if (!meta.forceUpdate) await this.showWhatsNewIfAny();
    if (meta.forceUpdate || (await this.host.autoCheck())) await this.check(false);
  }

  // Asks the updater; `told` says "no update" aloud (the Check now button).
  async check(told: boolean): Promise<UpdateCheck> {
    try {
      this.offered = readUpdateCheck(await this.bridge.invoke("app_update_check"));
    } catch {
      this.offered = readUpdateCheck(null);
    }
    if (this.offered.available) console.log(`vantora: update ${this.offered.version} offered`);
    else if (told) this.host.say("Vantora is up to date.");
    this.changed();
    return this.offered;
  }

  // Download, install and restart; the command only answers when it could
  // not (a restart ends this page).
  async install(): Promise<void> {
    if (this.installing) return;
    this.installing = true;
    this.problem = "";
    this.progress = null;
    this.loggedQuarter = -2;
    this.changed();
    try {
      await this.bridge.invoke("app_update_run");
    } catch (e) {
      const f = updateFailureText(errorText(e));
      this.problem = f.text;
      console.log(`vantora: update ${f.held ? "waits" : "failed"}: ${f.text}`);
      this.host.say(f.text, !f.held);
    } finally {
      this.installing = false;
      this.changed();
    }
  }

  async restart(): Promise<void> {
    try {
      await this.bridge.invoke("app_restart");
    } catch (e) {
      const why = errorText(e);
      console.log(`vantora: restart refused: ${why}`);
      this.host.say(why, true);
    }
  }

  private changed(): void {
    this.drawNotice();
    if (!this.gate.hidden) this.drawGateProgress();
    for (const f of this.watchers) f();
  }

  // One line of the status bar: the offer, the progress, or why it waits.
  private drawNotice(): void {
    clear(this.notice);
    this.notice.hidden = !this.offered.available;
    if (!this.offered.available) return;
    const line = el("span", { class: "update-text", attrs: { "data-testid": "update-text" } });
    if (this.installing) {
      line.textContent = this.progress ? progressLine(this.progress) : `Getting Vantora ${this.offered.version}…`;
      const bar = el("progress", { attrs: { max: "100", "data-testid": "update-progress" } });
      if (this.progress?.percent != null) bar.value = Math.min(100, this.progress.percent);
      this.notice.append(line, bar);
      // A line now and then, not one a chunk.
      const quarter = this.progress?.percent != null ? Math.floor(this.progress.percent / 25) : -1;
      if (this.progress && quarter !== this.loggedQuarter) console.log(`vantora: ${line.textContent}`);
      this.loggedQuarter = quarter;
      return;
    }
    // Once installed, only the restart is left to do. The line stays short;
    // the reason is in the status line and in the line's title.
    const installed = this.problem.startsWith("The update is installed.");
    const waits = this.problem.startsWith("Downloaded, and waiting");
    const v = `Vantora ${this.offered.version}`;
    line.textContent = !this.problem ? `${v} is available.` : installed ? `${v} is installed.` : waits ? `${v} is downloaded and waits.` : `${v} is not installed.`;
    line.title = this.problem;
    const go = installed
      ? button("Restart Vantora", "primary small", () => void this.restart(), "update-restart")
      : button(this.problem ? "Install and restart again" : "Install and restart", "primary small", () => void this.install(), "update-install");
    go.title = installed ? "Closes Vantora and opens it again with the update. Not while you are live." : "Downloads the update, installs it and opens Vantora again. Not while you are live.";
    this.notice.append(line, go);
    if (this.offered.notes) {
      const about = button("What's in it", "quiet small", () => this.showNotes(`Vantora ${this.offered.version}`, this.offered.notes!), "update-notes");
      this.notice.append(about);
    }
  }

  private gateProgress = el("p", { class: "gate-progress", attrs: { "data-testid": "gate-progress", role: "status" } });

  private showGate(meta: UpdateMetadata): void {
    clear(this.gate);
    const box = el("div", { class: "modal-box gate-box" });
    if (meta.forceUpdate) {
      const need = meta.minVersion ? `Vantora ${meta.minVersion} or newer` : meta.latestVersion ? `Vantora ${meta.latestVersion}` : "a newer Vantora";
      box.append(
        el("h2", {}, "Vantora needs to be updated"),
        el("p", {}, `This version can no longer work with the Vantora service. Install ${need} to go on; it takes a minute and Vantora opens again by itself.`),
      );
      if (meta.releaseNotes) box.append(el("div", { class: "notes-text", attrs: { "data-testid": "gate-notes" } }, meta.releaseNotes));
      const go = button("Install the update", "primary", () => void this.install(), "gate-install");
      box.append(this.gateProgress, el("div", { class: "modal-actions" }, go));
      console.log(`vantora: forced update to ${meta.minVersion || meta.latestVersion || "a newer version"}`);
      this.gate.append(box);
      this.gate.hidden = false;
      go.focus();
    } else {
      box.append(
        el("h2", {}, "The Vantora service is under maintenance"),
        el("p", {}, "Signing in and cloud transcription are back when the work is done. Bible lookup, the display and transcription on this computer work as usual."),
      );
      const on = button("Continue", "primary", () => {
        this.gate.hidden = true;
      }, "gate-continue");
      box.append(el("div", { class: "modal-actions" }, on));
      console.log("vantora: the service is under maintenance");
      this.gate.append(box);
      this.gate.hidden = false;
      on.focus();
    }
  }

  private drawGateProgress(): void {
    if (this.installing) this.gateProgress.textContent = this.progress ? progressLine(this.progress) : "Getting the update…";
    else this.gateProgress.textContent = this.problem;
    this.gateProgress.classList.toggle("error", !this.installing && this.problem !== "");
  }

  private async showWhatsNewIfAny(): Promise<void> {
    let w: WhatsNew | null = null;
    try {
      w = readWhatsNew(await this.bridge.invoke("app_whats_new"));
    } catch {
      w = null;
    }
    if (!w) return;
    console.log(`vantora: what's new in ${w.version}`);
    this.showNotes(`What's new in Vantora ${w.version}`, w.notes ?? "This version brings improvements and fixes.", true);
  }

  private seenOnClose = false;

  // The notes of an update, before or after it is installed.
  showNotes(title: string, notes: string, seenOnClose = false): void {
    this.seenOnClose = seenOnClose;
    clear(this.whatsNew);
    const ok = button(seenOnClose ? "Got it" : "Close", "primary", () => void this.closeWhatsNew(), "whats-new-close");
    this.whatsNew.append(
      el("div", { class: "modal-box notes-box" }, el("h2", { attrs: { "data-testid": "whats-new-title" } }, title), el("div", { class: "notes-text", attrs: { "data-testid": "whats-new-notes" } }, notes), el("div", { class: "modal-actions" }, ok)),
    );
    this.whatsNew.hidden = false;
    ok.focus();
  }

  private async closeWhatsNew(): Promise<void> {
    this.whatsNew.hidden = true;
    if (!this.seenOnClose) return;
    this.seenOnClose = false;
    try {
      await this.bridge.invoke("app_whats_new_seen");
    } catch {
      // It shows again at the next start; nothing is lost.
    }
  }
}
