// Where the program goes besides the stream: the program output and stage
// display windows, the NDI feed and the virtual camera. NDI and the camera
// take the program picture read back as RGBA.
import { volunteerText } from "./messages";
import { button, clear, el } from "../shared/dom";
import { line, section, type Desk, type Panel } from "./desk";
import { audioHeaders, planarBody } from "./programaudio";
import { PROGRAM_HEIGHT, PROGRAM_WIDTH } from "./scene";
import { isMonitor, monitorLabel, type MonitorInfo } from "../settings/settings";
import { confirmButton } from "../shared/sheet";

// The virtual camera's states, as the operator reads them.
export const VCAM_STATES: Record<string, string> = {
  unsupported: "This system has no virtual camera: other programs cannot take the program as a camera here.",
  os_too_old: "The system is too old for the virtual camera.",
  not_in_build: "This build of Vantora comes without the virtual camera.",
  needs_applications_folder: "Move Vantora into the Applications folder to use the virtual camera.",
  needs_setup: "Other programs cannot open the virtual camera yet.",
  setting_up: "The virtual camera is being set up…",
  awaiting_approval: "The virtual camera waits for the system's approval in its settings.",
  failed: "The virtual camera failed to start. Start it again, or restart Vantora.",
  needs_restart: "Restart Vantora to finish setting up the virtual camera.",
  needs_mac_restart: "Restart the computer to finish setting up the virtual camera.",
  ready: "The virtual camera is ready: choose “Vantora Virtual Camera” in the other program.",
};

// The core's message is a sentence of its own: what carries the camera to
// other programs, or what is missing and how to get it.
export function vcamText(state: unknown, message?: string | null): string {
  const t = typeof state === "string" ? VCAM_STATES[state] : undefined;
  const base = t ?? `The virtual camera is in a state this page does not know (${String(state).slice(0, 40)}).`;
  return message ? `${base} ${message.slice(0, 600)}` : base;
}

// While the camera runs: "ready" only when another program can open it;
// the core's message then says how they find it, or that one takes it now.
export function vcamRunningText(state: unknown, message?: string | null): string {
  if (state === "ready" && message) return `The virtual camera is on. ${message.slice(0, 600)}`;
  if (state === "ready" || state === "failed") return vcamText(state, message);
  return `The virtual camera is on, but other programs cannot open it yet.${message ? ` ${message.slice(0, 600)}` : ""}`;
}

// How often the state of a running camera is read again.
const VCAM_FOLLOW_MS = 2000;

// States in which this computer has no camera of Vantora's to start or remove.
const VCAM_ABSENT = ["unsupported", "os_too_old", "not_in_build"];

// Why an NDI feed did not start, in words.
export function ndiReasonText(reason: string | null | undefined, other?: string | null): string {
  if (reason === "runtime_missing") return "NDI needs its runtime, which is not installed on this computer. Install the NDI runtime, then turn the feed on again.";
  if (reason === "other_output_on") return `Only one NDI feed runs at a time, and the ${other === "external" ? "virtual camera's" : "program's"} feed is on. Turn it off first.`;
  if (reason === "send_create_failed") return "The NDI runtime would not create the sender. Restart Vantora and try again.";
  if (reason === "thread_failed") return "The NDI feed could not start its sending thread. Restart Vantora and try again.";
  return `The NDI feed did not start${reason ? `: ${reason}` : ""}.`;
}

interface NdiAnswer {
  ok: boolean;
  reason: string | null;
  other: string | null;
}
interface VcamStatus {
  state: string;
  running: boolean;
  message: string | null;
}

// Sends the picture to the core's feeds at its rate: each frame is due one
// interval after the one before was due, so a picture drawn a little late
// does not make the next one, drawn on time, look too early. A frame takes
// longer on its way (3.7 MB through the web engine) than the interval, so
// two are on their way at a time; a picture that came while both were goes
// as soon as one has arrived.
const FRAMES_ON_THE_WAY = 2;

export class FrameFeed {
  readonly targets = new Set<"present" | "external">();
  private inFlight = 0;
  private waiting = false;
  private unsub: (() => void) | null = null;
  private dueAt = 0;
  // The outputs the core has the picture drawn last for.
  private readonly whole = new Set<"present" | "external">();
  failure = "";

  constructor(private readonly desk: Desk, private readonly fps: number, private readonly onFail: (t: string) => void) {}

  set(target: "present" | "external", on: boolean): void {
    if (on) this.targets.add(target);
    else this.targets.delete(target);
    this.whole.delete(target);
    if (this.targets.size && !this.unsub) this.unsub = this.desk.program.onFrame(() => void this.push());
    if (!this.targets.size && this.unsub) {
      this.unsub();
      this.unsub = null;
    }
  }

  async push(): Promise<void> {
    const now = this.desk.now();
    const interval = 1000 / this.fps;
    // A redraw between two frames (the scene changed) waits for the next.
    if (this.dueAt && now < this.dueAt - interval / 2) return;
    if (this.inFlight >= FRAMES_ON_THE_WAY) {
      this.waiting = true;
      return;
    }
    // A picture that stands still is not read back: each output the core has
    // sent it to sends the last one again.
    const still = this.desk.program.changed === false && [...this.targets].every((t) => this.whole.has(t));
    const rgba = still ? null : this.desk.program.rgba();
    if (!still && !rgba) return;
    this.inFlight++;
    // More than a second behind (the page was held up): a new start.
    this.dueAt = this.dueAt && now - this.dueAt < 1000 ? this.dueAt + interval : now + interval;
    try {
      for (const t of [...this.targets]) {
        if (!rgba) {
          // The core has none to send again (it was stopped): the whole picture next time.
          if (!(await this.desk.bridge.invoke<boolean>("ndi_output_repeat", { id: t }))) this.whole.delete(t);
          continue;
        }
        const headers: Record<string, string> = { "x-width": String(PROGRAM_WIDTH), "x-height": String(PROGRAM_HEIGHT) };
        if (t === "external") headers["x-id"] = "external";
        await this.desk.bridge.invokeRaw("ndi_output_frame", rgba, headers);
        this.whole.add(t);
      }
      this.failure = "";
    } catch (e) {
      this.whole.clear();
      const text = volunteerText(e);
      if (text !== this.failure) this.onFail(text);
      this.failure = text;
    } finally {
      this.inFlight--;
      if (this.waiting && this.targets.size) {
        this.waiting = false;
        void this.push();
      }
    }
  }
}

export class OutputsPanel implements Panel {
  readonly root: HTMLElement;
  private readonly programNote = line("bc-note", "output-note");
  private readonly stageNote = line("bc-note", "stage-note");
  private readonly ndiNote = line("bc-note", "ndi-note");
  private readonly vcamNote = line("bc-note", "vcam-note");
  private readonly monitor = el("select", { class: "settings-input", attrs: { "data-testid": "stage-monitor", "aria-label": "Screen for the stage display" } });
  private readonly ndiButton: HTMLButtonElement;
  private readonly ndiSound = el("input", { type: "checkbox", attrs: { "data-testid": "ndi-sound", checked: "" } });
  private ndiSoundOff: (() => void) | null = null;
  private readonly vcamButton: HTMLButtonElement;
  private readonly vcamRemove: HTMLButtonElement;
  private monitors: MonitorInfo[] = [];
  private ndiOn = false;
  private vcamOn = false;
  // While the camera runs its state is read again now and then: another
  // program may start or stop taking it, and the outlet may come or go.
  private vcamPoll: unknown = null;
  private vcamSaid = "";
  private listening = false;
  readonly feed: FrameFeed;

  constructor(private readonly desk: Desk) {
    this.feed = new FrameFeed(desk, 30, (t) => this.ndiSay(`Frames are not reaching the feed: ${t}`, true));
    this.ndiButton = button("Send the program over NDI", "small", () => void this.toggleNdi(), "ndi-toggle");
    this.ndiSound.setAttribute("aria-label", "Send the program's sound with the NDI feed");
    this.ndiSound.addEventListener("change", () => {
      if (!this.ndiOn) return;
      if (this.ndiSound.checked) this.startNdiSound();
      else this.stopNdiSound();
      this.ndiSay(`The program is on the network as an NDI source${this.ndiSound.checked ? ", with its sound" : ", without sound"}.`);
    });
    this.vcamButton = button("Start the virtual camera", "small", () => void this.toggleVcam(), "vcam-toggle");
    this.vcamRemove = confirmButton("Remove from this computer", "Remove it?", () => void this.removeVcam(), "vcam-remove");
    this.vcamRemove.classList.add("small");
    this.root = el(
      "div",
      { class: "bc-panel", attrs: { "data-testid": "panel-outputs" } },
      section(
        "Program output",
        "output-section",
        el("p", { class: "settings-help" }, "The program picture on a projector or another screen, drawn in step with this page."),
        el(
          "div",
          { class: "settings-actions" },
          button("Open on the second screen", "small primary", () => void this.openProgram(false), "output-open"),
          button("Open in a window", "small", () => void this.openProgram(true), "output-open-window"),
          button("Close", "quiet small", () => void this.act("output_close", {}, this.programNote, "The program output is closed."), "output-close"),
        ),
        this.programNote,
      ),
      section(
        "Stage display",
        "stage-section",
        el("p", { class: "settings-help" }, "What the people on the stage need to see: the words on the display and the time."),
        el("div", { class: "settings-inline" }, this.monitor, button("Open", "small", () => void this.openStage(), "stage-open"), button("Close", "quiet small", () => void this.act("stage_close", {}, this.stageNote, "The stage display is closed."), "stage-close")),
        this.stageNote,
      ),
      section("NDI", "ndi-section", el("p", { class: "settings-help" }, "Sends the program picture to video mixers on the network."), el("div", { class: "settings-actions" }, this.ndiButton, el("label", { class: "field" }, this.ndiSound, " With the program's sound")), this.ndiNote),
      section("Virtual camera", "vcam-section", el("p", { class: "settings-help" }, "Other programs on this computer (video calls, recording tools) take the program as a camera."), el("div", { class: "settings-actions" }, this.vcamButton, this.vcamRemove), this.vcamNote),
    );
  }

  async shown(): Promise<void> {
    if (!this.listening) {
      this.listening = true;
      await this.desk.bridge.listen("output_closed", () => this.programSay("The program output window was closed."));
      await this.desk.bridge.listen("stage_output_closed", () => this.stageSay("The stage display window was closed."));
    }
    await Promise.all([this.loadMonitors(), this.readVcam(), this.readNdi()]);
  }

  // The NDI feed may still be on from before this page was loaded (a
  // reload): its pictures come from this page, so they go on from here,
  // and the button says what pressing it does.
  private async readNdi(): Promise<void> {
    if (this.ndiOn) return;
    const on = await this.desk.bridge.invoke<boolean>("ndi_output_status", { id: "present" }).catch(() => false);
    if (on !== true || this.ndiOn) return;
    this.ndiOn = true;
    this.feed.set("present", true);
    this.ndiButton.textContent = "Stop the NDI feed";
    if (this.ndiSound.checked) this.startNdiSound();
    this.ndiSay(`The NDI feed is on: the program is on the network as an NDI source${this.ndiSound.checked ? ", with its sound" : ", without sound"}.`);
  }

  private programSay(t: string, e = false): void {
    say(this.programNote, t, e);
  }
  private stageSay(t: string, e = false): void {
    say(this.stageNote, t, e);
  }
  private ndiSay(t: string, e = false): void {
    say(this.ndiNote, t, e);
  }

  private async act(cmd: string, args: Record<string, unknown>, note: HTMLElement, done: string): Promise<boolean> {
    try {
      await this.desk.bridge.invoke(cmd, args);
      say(note, done);
      return true;
    } catch (e) {
      say(note, volunteerText(e), true);
      return false;
    }
  }

  private async openProgram(windowed: boolean): Promise<void> {
    await this.act("output_open", { windowed }, this.programNote, windowed ? "The program output is open in a window." : "The program output is open on the second screen (or this one when there is no other).");
  }

  private async loadMonitors(): Promise<void> {
    const listed = await this.desk.bridge.invoke<MonitorInfo[]>("monitor_list").catch(() => []);
    this.monitors = Array.isArray(listed) ? listed.filter(isMonitor).slice(0, 16) : [];
    const keep = this.monitor.value;
    clear(this.monitor);
    this.monitor.append(el("option", { attrs: { value: "auto" } }, "The second screen when there is one"));
    this.monitors.forEach((m, i) => this.monitor.append(el("option", { attrs: { value: String(i) } }, monitorLabel(m, i))));
    if ([...this.monitor.options].some((o) => o.value === keep)) this.monitor.value = keep;
  }

  private async openStage(): Promise<void> {
    const m = this.monitors[Number(this.monitor.value)];
    await this.act("stage_open", m ? { monitorX: m.x, monitorY: m.y } : {}, this.stageNote, "The stage display is open.");
    await this.loadMonitors();
  }

  private async toggleNdi(): Promise<void> {
    if (this.ndiOn) {
      this.feed.set("present", false);
      this.stopNdiSound();
      this.ndiOn = false;
      this.ndiButton.textContent = "Send the program over NDI";
      await this.desk.bridge.invoke("ndi_output_stop", { id: "present" }).catch(() => {});
      return this.ndiSay("The NDI feed is off.");
    }
    let a: NdiAnswer;
    try {
      a = await this.desk.bridge.invoke<NdiAnswer>("ndi_output_start", { id: "present", name: null, fps: null });
    } catch (e) {
      return this.ndiSay(`The NDI feed did not start. ${volunteerText(e)}`, true);
    }
    if (!a?.ok) return this.ndiSay(ndiReasonText(a?.reason, a?.other), true);
    this.ndiOn = true;
    this.feed.set("present", true);
    this.ndiButton.textContent = "Stop the NDI feed";
    if (this.ndiSound.checked) this.startNdiSound();
    this.ndiSay(`The program is on the network as an NDI source${this.ndiSound.checked ? ", with its sound" : ", without sound"}.`);
  }

  // The program's sound blocks to the NDI feed, beside its pictures.
  private startNdiSound(): void {
    if (this.ndiSoundOff) return;
    let failing = false;
    this.ndiSoundOff = this.desk.audio.subscribe((b) => {
      void this.desk.bridge.invokeRaw("ndi_output_audio", planarBody(b.channels), { ...audioHeaders(b), "x-id": "present" }).then(
        () => (failing = false),
        (e) => {
          if (!failing) this.ndiSay(`The NDI feed's sound stopped. ${volunteerText(e)}`, true);
          failing = true;
        },
      );
    });
  }

  private stopNdiSound(): void {
    this.ndiSoundOff?.();
    this.ndiSoundOff = null;
  }

  // The camera's state into its buttons and note; `lead` says first what
  // the last action did.
  // After a removal the lead stands only once the state confirms it.
  private async readVcam(lead = "", leadIsError = false, afterRemoval = false): Promise<void> {
    let first = lead && !afterRemoval ? `${lead} ` : "";
    try {
      const s = await this.desk.bridge.invoke<VcamStatus>("vcam_status");
      if (afterRemoval) {
        // The removal answers nothing either way: a camera still ready to
        // open was not removed.
        leadIsError = s?.state === "ready";
        first = leadIsError ? "The virtual camera could not be removed: it is still on this computer. " : `${lead} `;
      }
      this.vcamOn = !!s?.running;
      this.vcamButton.textContent = this.vcamOn ? "Stop the virtual camera" : "Start the virtual camera";
      this.vcamButton.disabled = !this.vcamOn && VCAM_ABSENT.includes(s?.state);
      this.vcamRemove.disabled = this.vcamButton.disabled;
      const state = this.vcamOn ? vcamRunningText(s?.state, s?.message) : vcamText(s?.state, s?.message);
      this.vcamSaid = state;
      say(this.vcamNote, first + state, leadIsError || s?.state === "failed");
      this.feed.set("external", this.vcamOn);
    } catch (e) {
      this.vcamButton.disabled = this.vcamRemove.disabled = false;
      say(this.vcamNote, `${first}The virtual camera could not be asked. ${volunteerText(e)}`, true);
    }
    this.followVcam();
  }

  private followVcam(): void {
    if (!this.vcamOn || this.vcamPoll !== null) return;
    this.vcamPoll = this.desk.timers.set(() => {
      this.vcamPoll = null;
      void this.rereadVcam();
    }, VCAM_FOLLOW_MS);
  }

  // What the last action said stays until the state itself changes.
  private async rereadVcam(): Promise<void> {
    if (!this.vcamOn) return;
    const s = await this.desk.bridge.invoke<VcamStatus>("vcam_status").catch(() => null);
    if (!this.vcamOn) return;
    if (s && (!s.running || vcamRunningText(s.state, s.message) !== this.vcamSaid)) return this.readVcam();
    this.followVcam();
  }

  // The core stops a running camera before it removes it; the page stops
  // sending it pictures first.
  private async removeVcam(): Promise<void> {
    const wasOn = this.vcamOn;
    this.vcamButton.disabled = this.vcamRemove.disabled = true;
    this.feed.set("external", false);
    try {
      await this.desk.bridge.invoke("vcam_remove");
    } catch (e) {
      return this.readVcam(`The virtual camera could not be removed. ${volunteerText(e)}`, true);
    }
    await this.readVcam(wasOn ? "The virtual camera is stopped and removed from this computer." : "The virtual camera is removed from this computer.", false, true);
  }

  private async toggleVcam(): Promise<void> {
    if (this.vcamOn) {
      this.feed.set("external", false);
      await this.desk.bridge.invoke("vcam_stop").catch(() => {});
      return this.readVcam();
    }
    try {
      const a = await this.desk.bridge.invoke<{ ok: boolean; state: string | null }>("vcam_start");
      if (!a?.ok) {
        say(this.vcamNote, vcamText(a?.state ?? "failed"), true);
        return;
      }
    } catch (e) {
      say(this.vcamNote, `The virtual camera did not start. ${volunteerText(e)}`, true);
      return;
    }
    await this.readVcam();
  }
}

function say(note: HTMLElement, text: string, isError = false): void {
  note.textContent = text;
  note.classList.toggle("error", isError);
}
