// The Broadcast page's sources: cameras, screens and windows, web pages
// (with their zoom), phones paired by QR code, NDI sources and media files,
// each put in the program's main place or its inset; and room sound.
import { fileName, folderPictures, Slideshows } from "./slideshow";
import { phoneControlButtons, readPhoneControls, type PhoneControls } from "./phone_controls";
import { volunteerText } from "./messages";
import { button, clear, el } from "../shared/dom";
import { clockText, line, section, type Desk, type DeskSource, type Panel, type SourceKind } from "./desk";
import { planarBody, audioHeaders } from "./programaudio";
import { qrSvg } from "../shared/qr";
import { addressProblem } from "../shared/web_address";
import { MusicSection } from "./music";
import { SoundSection } from "./sound";
import { INTERACT_KEY } from "./scene";

interface CameraDevice {
  id: string;
  name: string;
  index: number;
}
interface ScreenTarget {
  id: number;
  kind: string;
  title: string;
}
interface PairingOffer {
  payload: string;
  port: number;
  addresses: string[];
  desktopName: string;
  expiresInMs: number;
}
interface PairedPhone {
  address: string;
  port: number;
  code: string;
  name: string;
  platform: string;
}
interface OutputDevice {
  name: string;
  isDefault: boolean;
  builtIn: boolean;
}

export const KIND_NAMES: Record<SourceKind, string> = { camera: "Camera", screen: "Screen", web: "Web page", phone: "Phone", ndi: "NDI", media: "Media", pictures: "Pictures" };

// Why a capture ended, as the row says it.
export function endedText(reason: unknown): string {
  const r = typeof reason === "string" ? reason.trim() : "";
  if (r === "" || r === "stopped") return "Stopped.";
  if (r === "gave up") return "Stopped: the camera stopped answering and did not come back. Check its cable, then press Try again.";
  if (r === "missing") return "Stopped: this camera is not connected to the computer. Plug it in, then press Try again.";
  if (r === "never started") return "Stopped: the camera gave no picture. Another program may be using it: close that program, then press Try again.";
  // The core's own sentences ("The window “Hymns” was closed.").
  if (/^[A-Z]/.test(r)) return /[.!?]$/.test(r) ? r : `${r}.`;
  return `Stopped: ${r}`;
}

// How a phone is linked, in words.
export function linkText(link: string | undefined): string {
  if (!link) return "";
  if (link === "usb") return "on the cable";
  if (link === "wifi" || link === "wlan") return "over Wi-Fi";
  return `over ${link}`;
}

interface UsbList {
  service: boolean;
  phones: { serial: string }[];
  android: { serial: string; model: string; state: string }[];
  adb: boolean;
}

// The phones on the cable as the picker offers them: an address to connect
// to, or a sentence of what to do first.
export function cablePhones(list: UsbList | null): { choices: { address: string; label: string }[]; notes: string[] } {
  const choices: { address: string; label: string }[] = [];
  const notes: string[] = [];
  if (!list) return { choices, notes: ["The phones on the cable could not be listed."] };
  for (const p of Array.isArray(list.phones) ? list.phones : []) {
    if (p && typeof p.serial === "string" && p.serial) choices.push({ address: `usb:${p.serial}`, label: `iPhone …${p.serial.slice(-4)}` });
  }
  for (const a of Array.isArray(list.android) ? list.android : []) {
    if (!a || typeof a.serial !== "string" || !a.serial) continue;
    const name = (typeof a.model === "string" && a.model ? a.model : `Android …${a.serial.slice(-4)}`).slice(0, 60);
    if (a.state === "device") choices.push({ address: `adb:${a.serial}`, label: name });
    else notes.push(`${name} is on the cable but has not allowed this computer: on the phone, allow USB debugging, then look again.`);
  }
  if (list.service === false) notes.push("iPhones on the cable need the iPhone USB service (usbmuxd), which is not running.");
  if (choices.length === 0 && notes.length === 0) notes.push("No phone is on the cable. Plug it in and open Vantora Camera on it, then look again.");
  return { choices, notes };
}

// A source as the settings keep it, and back.
export interface StoredSource {
  id: string;
  kind: SourceKind;
  label: string;
  device?: string;
  index?: number;
  target_kind?: string;
  title?: string;
  zoom?: number;
}

export function storedSource(s: DeskSource): StoredSource {
  const out: StoredSource = { id: s.id, kind: s.kind, label: s.label.slice(0, 200) };
  const device = s.kind === "media" ? s.path : s.device;
  if (device) out.device = device.slice(0, 4000);
  if (typeof s.index === "number" && Number.isInteger(s.index)) out.index = s.index;
  if (s.targetKind) out.target_kind = s.targetKind;
  if (s.title) out.title = s.title.slice(0, 1000);
  if (typeof s.zoom === "number" && Number.isFinite(s.zoom)) out.zoom = s.zoom;
  return out;
}

const VIA: Record<SourceKind, DeskSource["via"]> = { camera: "capframe", screen: "capframe", web: "capframe", phone: "phone", ndi: "capframe", media: "media", pictures: "picture" };

// A kept source as the page holds it before it starts again; nothing for
// what is not one.
export function deskSource(x: unknown): DeskSource | null {
  const k = x as StoredSource;
  if (!k || typeof k !== "object" || typeof k.id !== "string" || !k.id || !(k.kind in KIND_NAMES)) return null;
  const s: DeskSource = { id: k.id.slice(0, 200), kind: k.kind, via: VIA[k.kind], captureId: "", label: typeof k.label === "string" && k.label ? k.label.slice(0, 80) : KIND_NAMES[k.kind], ended: "" };
  if (typeof k.device === "string") s.device = k.device;
  if (k.kind === "media") s.path = s.device;
  if (typeof k.index === "number" && Number.isInteger(k.index)) s.index = k.index;
  if (typeof k.target_kind === "string") s.targetKind = k.target_kind;
  if (typeof k.title === "string") s.title = k.title;
  if (typeof k.zoom === "number" && Number.isFinite(k.zoom)) s.zoom = k.zoom;
  return s;
}

// The time left on a pairing code, "1:05"; nothing once it is over.
export function countdownText(msLeft: number): string {
  return msLeft > 0 ? clockText(msLeft / 1000, { round: "up", hours: "never" }) : "";
}

// What a phone's camera app reports, in words ("torch on, lens back").
export function phoneStateText(state: unknown): string {
  if (typeof state === "string") return state;
  if (!state || typeof state !== "object") return "";
  return Object.entries(state as Record<string, unknown>)
    .filter(([, v]) => ["string", "number", "boolean"].includes(typeof v))
    .map(([k, v]) => `${k} ${v === true ? "on" : v === false ? "off" : String(v)}`)
    .slice(0, 6)
    .join(", ");
}

const MAX_URL = 2000;

export class SourcesPanel implements Panel {
  readonly root: HTMLElement;
  private readonly list = el("ul", { class: "bc-sources", attrs: { "data-testid": "source-list" } });
  private readonly picker = el("div", { class: "bc-picker", attrs: { "data-testid": "source-picker" } });
  private readonly note = line("bc-note", "sources-note");
  private readonly roomNote = line("bc-note", "room-note");
  private readonly roomDevice = el("select", { class: "settings-input", attrs: { "data-testid": "room-device", "aria-label": "Speakers for room sound" } });
  private readonly roomDelay = el("input", { type: "number", class: "settings-number", attrs: { min: "0", max: "2000", step: "10", value: "0", "data-testid": "room-delay", "aria-label": "Delay in milliseconds" } });
  private readonly roomButton: HTMLButtonElement;
  private roomOn = false;
  private roomUnsub: (() => void) | null = null;
  private pairing: { offer: PairingOffer; until: number; timer: unknown } | null = null;
  private listening = false;
  // Sources starting again (at start, or from Try again).
  private readonly starting = new Set<string>();
  private readonly phoneWatch = new Map<string, unknown>();
  // What each phone's camera app says it can do, by source id.
  private readonly phoneControls = new Map<string, PhoneControls>();
  private readonly slides: Slideshows;
  // The source in the large view window, while it is open.
  private largeView: string | null = null;
  private readonly sound: SoundSection;

  constructor(private readonly desk: Desk) {
    this.slides = new Slideshows(desk, () => this.draw());
    // A media source that cannot play says so on its row.
    desk.program.onProblem = (id, text) => {
      desk.updateSource(id, { ended: text });
      this.draw();
    };
    const add = (label: string, kind: SourceKind | "phone", testid: string, tip: string) => {
      const b = button(label, "small", () => void this.pick(kind), testid);
      b.title = tip;
      return b;
    };
    this.roomButton = button("Play in the room", "small", () => void this.toggleRoom(), "room-toggle");
    this.roomDelay.addEventListener("change", () => {
      if (this.roomOn) void this.desk.bridge.invoke("room_sound_delay", { delayMs: this.delayMs() }).catch((e) => this.roomSay(volunteerText(e), true));
    });
    this.root = el(
      "div",
      { class: "bc-panel", attrs: { "data-testid": "panel-sources" } },
      section(
        "Add a source",
        "add-source",
        el(
          "div",
          { class: "settings-actions" },
          add("Camera", "camera", "add-camera", "A camera on this computer"),
          add("Screen or window", "screen", "add-screen", "A whole screen or one program's window"),
          add("Web page", "web", "add-web", "A web page drawn off screen, steered with its zoom bar"),
          add("Phone", "phone", "add-phone", "A phone's camera, paired with a QR code or on the cable"),
          add("NDI", "ndi", "add-ndi", "A source another program sends over the network"),
          add("Media file", "media", "add-media", "A video from this computer"),
          add("Picture folder", "pictures", "add-pictures", "The pictures of a folder one after another, on a timer or by key"),
        ),
        this.picker,
        this.note,
      ),
      section("In the program", "sources-section", this.list),
      new MusicSection(desk).root,
      section(
        "Room sound",
        "room-section",
        el("p", { class: "settings-help" }, "Plays the media sources' sound (not the room's own microphones) through speakers in the room, delayed to meet the picture on the screens."),
        el("div", { class: "settings-inline" }, this.roomDevice, el("label", { class: "field" }, "Delay ", this.roomDelay, " ms"), this.roomButton),
        this.roomNote,
      ),
    );
    this.sound = new SoundSection(desk);
    this.root.append(this.sound.root);
    this.draw();
  }

  async shown(): Promise<void> {
    await this.listen();
    await this.sound.listen();
    await this.loadRoomDevices();
  }

  async listen(): Promise<void> {
    if (!this.listening) {
      this.listening = true;
      await this.desk.bridge.listen<{ captureId: string; reason: string }>("capture_ended", (e) => this.ended(e.payload));
      await this.desk.bridge.listen<{ sourceId: string; zoom: number; seq: number }>("web_page_zoom", (e) => this.zoomed(e.payload));
      await this.desk.bridge.listen<PairedPhone>("phone_paired", (e) => void this.paired(e.payload));
      await this.desk.bridge.listen<{ sourceId: string; state: unknown }>("phone_state", (e) => this.phoneState(e.payload));
      await this.desk.bridge.listen<{ fraction: number; id: string }>("media_convert_progress", (e) => this.converting(e.payload));
      await this.desk.bridge.listen<{ state: string; device: string; reason: string | null }>("room-sound", (e) => this.roomEvent(e.payload));
      await this.desk.bridge.listen<{ type?: unknown }>("source_interact_ask", (e) => {
        if (e.payload?.type === "closed" && this.largeView) {
          this.largeView = null;
          this.say("The large view is closed.");
        }
      });
    }
  }

  tell(text: string): void {
    this.say(text, true);
  }

  private say(text: string, isError = false): void {
    this.note.textContent = text;
    this.note.classList.toggle("error", isError);
  }

  private roomSay(text: string, isError = false): void {
    this.roomNote.textContent = text;
    this.roomNote.classList.toggle("error", isError);
  }

  // ---- the list ----

  draw(): void {
    // The keyboard stays on the row's control it was on through the redraw.
    const active = typeof document === "undefined" ? null : (document.activeElement as HTMLElement | null);
    const onRow = active && this.list.contains(active) ? (active.closest("[data-testid=source-row]") as HTMLElement | null)?.dataset.source : undefined;
    const onTool = active?.dataset?.testid;
    this.drawList();
    if (onRow && onTool) this.focusInRow(onRow, [onTool]);
  }

  private drawList(): void {
    clear(this.list);
    const all = this.desk.sources();
    if (all.length === 0) {
      this.list.append(el("li", { class: "empty" }, "No sources yet: add a camera, a screen, a web page, a phone, an NDI source or a media file above."));
      return;
    }
    const scene = this.desk.program.scene;
    for (const s of all) {
      const place = scene.slots[0] === s.id ? "Main" : scene.slots[1] === s.id ? (scene.layout === "side" ? "Right" : "Inset") : "";
      const link = linkText(s.link);
      const row = el(
        "li",
        { class: `bc-source${s.ended ? " ended" : ""}`, attrs: { "data-testid": "source-row", "data-source": s.id } },
        el("span", { class: "bc-kind" }, KIND_NAMES[s.kind]),
        el("span", { class: "bc-name", title: s.label }, s.label),
        el("span", { class: s.ended ? "bc-state error" : "bc-state", attrs: { "data-testid": "source-state" } }, s.ended || [place || "Ready", link].filter(Boolean).join(", ")),
      );
      if (s.soundNote && !s.ended) row.append(el("span", { class: "settings-help", attrs: { "data-testid": "source-sound-note" } }, s.soundNote));
      const tools = el("span", { class: "bc-tools" });
      if (s.ended && this.starting.has(s.id)) tools.append(el("span", { class: "settings-help" }, "Trying…"));
      else if (s.ended) tools.append(button("Try again", "small", () => void this.revive(s), "source-retry"));
      if (s.kind === "web" && !s.ended) {
        tools.append(
          button("\u2212", "quiet small", () => void this.zoomStep(s, "out"), "web-zoom-out"),
          el("span", { class: "bc-zoom", attrs: { "data-testid": "web-zoom" } }, `${Math.round((s.zoom ?? 1) * 100)}%`),
          button("+", "quiet small", () => void this.zoomStep(s, "in"), "web-zoom-in"),
          button("Work in it", "quiet small", () => void this.interact(s), "web-interact"),
          button("Browse", "quiet small", () => void this.browse(s), "web-browse"),
        );
      }
      tools.append(
        button("Main", "quiet small", () => this.put(s.id, 0), "source-main"),
        button(scene.layout === "side" ? "Right" : "Inset", "quiet small", () => this.put(s.id, 1), "source-inset"),
        button("Remove", "quiet small", () => void this.remove(s), "source-remove"),
      );
      if (!s.ended) {
        const large = button("Large view", "quiet small", () => void this.watchLarge(s), "source-large");
        large.title = "This source alone, large, in a window of its own";
        tools.append(large);
      }
      if (s.kind === "pictures" && !s.ended) {
        tools.append(...this.slides.tools(s));
        this.slides.keys(row, s.id);
      }
      if (s.kind === "phone" && !s.ended) {
        const c = this.phoneControls.get(s.id);
        if (c) {
          const changed = (next: PhoneControls) => {
            this.phoneControls.set(s.id, next);
            this.draw();
          };
          tools.append(...phoneControlButtons(this.desk.bridge, s.id, c, changed, (t, e) => this.say(t, e)));
        }
      }
      if (s.kind === "web" && !s.ended && s.device) {
        const sound = button("Its sound", "quiet small", () => void this.webSound(s), "source-sound");
        sound.title = "The page's own sound (a video or stream on it), mixed into the program's sound and kept out of the room";
        tools.append(sound);
      }
      if (s.kind === "camera" && !s.ended && s.device) {
        const camera = s.device;
        const sound = button("Its sound", "quiet small", () => void this.sound.addCamera(s.label, camera, s.captureId), "source-sound");
        sound.title = "The camera's own microphone, mixed into the program's sound";
        tools.append(sound);
      }
      if (s.kind === "ndi" && !s.ended && s.captureId) {
        const sound = button("Its sound", "quiet small", () => void this.sound.addFeed(s.label, s.captureId), "source-sound");
        sound.title = "The sound this NDI source sends, mixed into the program's sound";
        tools.append(sound);
      }
      if (s.kind === "phone") {
        const forget = button("Forget", "quiet small", () => void this.forget(s), "phone-forget");
        forget.title = "Removes the phone and forgets its pairing: it must be paired again to come back";
        tools.append(forget);
      }
      row.append(tools);
      this.list.append(row);
    }
  }

  private focusInRow(id: string, testids: string[]): void {
    const row = Array.from(this.list.querySelectorAll<HTMLElement>("[data-testid=source-row]")).find((r) => r.dataset.source === id);
    for (const t of testids) {
      const b = row?.querySelector<HTMLElement>(`[data-testid=${t}]`);
      if (b) return void b.focus();
    }
  }

  private put(id: string, slot: number): void {
    putInSlot(this.desk, id, slot);
    this.draw();
  }

  private ended(p: { captureId: string; reason: string }): void {
    const s = this.desk.sources().find((x) => x.captureId === p?.captureId);
    if (!s) return;
    this.desk.updateSource(s.id, { ended: endedText(p.reason) });
    this.draw();
  }

  private async remove(s: DeskSource): Promise<void> {
    this.desk.timers.clear(this.phoneWatch.get(s.id));
    this.phoneWatch.delete(s.id);
    this.phoneControls.delete(s.id);
    const stop: Record<SourceKind, [string, Record<string, unknown>] | null> = {
      camera: ["camera_capture_stop", { captureId: s.captureId }],
      screen: ["screen_capture_stop", { captureId: s.captureId }],
      web: ["web_page_stop", { sourceId: s.id }],
      phone: ["phone_disconnect", { sourceId: s.id }],
      ndi: ["ndi_source_stop", { sourceId: s.id }],
      media: null,
      pictures: null,
    };
    this.slides.stop(s.id);
    const cmd = stop[s.kind];
    if (s.captureId) this.sound.removeFeed(s.captureId);
    this.desk.removeSource(s.id);
    this.draw();
    if (cmd) await this.desk.bridge.invoke(cmd[0], cmd[1]).catch((e) => this.say(`${s.label} did not stop cleanly. ${volunteerText(e)}`, true));
  }

  // ---- adding ----

  private async pick(kind: SourceKind): Promise<void> {
    this.stopPairing();
    clear(this.picker);
    this.say("");
    if (kind === "camera") return this.pickCamera();
    if (kind === "screen") return this.pickScreen();
    if (kind === "web") return this.pickWeb();
    if (kind === "phone") return this.startPairing();
    if (kind === "ndi") return this.pickNdi();
    if (kind === "pictures") return this.pickFolder();
    return this.pickMedia();
  }

  // The choices, the first one taking the keyboard.
  private choices<T>(testid: string, items: T[], face: (t: T) => string, take: (t: T) => void): HTMLElement {
    const box = el("div", { class: "bc-choices", attrs: { "data-testid": testid } }, ...items.map((t) => button(face(t), "small", () => take(t), `${testid}-item`)));
    queueMicrotask(() => box.querySelector("button")?.focus());
    return box;
  }

  private async pickCamera(): Promise<void> {
    let devices: CameraDevice[];
    try {
      devices = ((await this.desk.bridge.invoke<CameraDevice[]>("camera_devices")) ?? []).filter((d) => d && typeof d.name === "string");
    } catch (e) {
      return this.say(`The cameras could not be listed. ${volunteerText(e)}`, true);
    }
    if (devices.length === 0) return this.say("No camera is connected to this computer.");
    this.picker.append(this.choices("camera-choice", devices, (d) => d.name, (d) => void this.startCamera(d)));
  }

  private async startCamera(d: CameraDevice): Promise<void> {
    const captureId = this.desk.newId("cam");
    try {
      const id = await this.desk.bridge.invoke<string>("camera_capture_start", { captureId, deviceId: d.id, deviceIndex: d.index, fps: 30, width: 1280, height: 720 });
      this.added({ id: captureId, kind: "camera", via: "capframe", captureId: typeof id === "string" && id ? id : captureId, label: d.name, ended: "", device: d.id, index: d.index });
    } catch (e) {
      this.say(`${d.name} did not start. ${volunteerText(e)}`, true);
    }
  }

  private async pickScreen(): Promise<void> {
    let targets: ScreenTarget[];
    try {
      targets = ((await this.desk.bridge.invoke<ScreenTarget[]>("screen_targets")) ?? []).filter((t) => t && typeof t.title === "string");
    } catch (e) {
      return this.say(`The screens and windows could not be listed. ${volunteerText(e)}`, true);
    }
    if (targets.length === 0) return this.say("There is no screen or window to capture.");
    const face = (t: ScreenTarget) => `${t.kind === "window" ? "Window" : "Screen"}: ${t.title.slice(0, 80)}`;
    this.picker.append(this.choices("screen-choice", targets, face, (t) => void this.startScreen(t)));
  }

  private async startScreen(t: ScreenTarget): Promise<void> {
    const captureId = this.desk.newId("screen");
    try {
      const id = await this.desk.bridge.invoke<string>("screen_capture_start", { captureId, kind: t.kind, targetId: t.id, fps: 15, height: 720, title: t.title });
      this.added({ id: captureId, kind: "screen", via: "capframe", captureId: typeof id === "string" && id ? id : captureId, label: t.title.slice(0, 80), ended: "", targetKind: t.kind, index: t.id, title: t.title });
    } catch (e) {
      this.say(`${t.title} is not captured. ${volunteerText(e)}`, true);
    }
  }

  private pickWeb(): void {
    const url = el("input", { type: "url", class: "settings-input", attrs: { placeholder: "https://", maxlength: String(MAX_URL), "data-testid": "web-url", "aria-label": "Web page address" } });
    const form = el("form", { class: "settings-inline" }, url, el("button", { type: "submit", class: "small primary", attrs: { "data-testid": "web-add" } }, "Add the page"));
    form.addEventListener("submit", (e) => {
      e.preventDefault();
      void this.startWeb(url.value.trim());
    });
    this.picker.append(form, el("p", { class: "settings-help" }, "The page is drawn off screen at 1280×720. Work in it opens it in a window with a zoom bar, to sign in or scroll."));
    url.focus();
  }

  private async startWeb(url: string): Promise<void> {
    if (!url) return this.say("Type the page's address first.", true);
    const sourceId = this.desk.newId("web");
    try {
      const id = await this.desk.bridge.invoke<string>("web_page_start", { sourceId, url, width: 1280, height: 720, fps: 30, zoom: null });
      let host = url;
      try {
        host = new URL(url).host || url;
      } catch {
        // The core took it; the row shows it as typed.
      }
      this.added({ id: sourceId, kind: "web", via: "capframe", captureId: typeof id === "string" && id ? id : sourceId, label: host.slice(0, 80), ended: "", zoom: 1, device: url });
    } catch (e) {
      this.say(`The page was not added. ${volunteerText(e)}`, true);
    }
  }

  // A page runs muted; for its sound it starts again playing it, into a
  // sink of its own that the program records and the room does not hear.
  private async webSound(s: DeskSource): Promise<void> {
    this.sound.wake();
    if (!s.sound) {
      try {
        await this.desk.bridge.invoke<string>("web_page_start", { sourceId: s.id, url: s.device, width: 1280, height: 720, fps: 30, zoom: s.zoom ?? null, sound: true });
      } catch (e) {
        return this.say(`${s.label}'s sound could not be turned on. ${volunteerText(e)}`, true);
      }
      this.desk.updateSource(s.id, { sound: true });
    }
    await this.sound.addWebPage(s.label, s.id, s.captureId);
  }

  private async zoomStep(s: DeskSource, step: "in" | "out"): Promise<void> {
    try {
      const z = await this.desk.bridge.invoke<number>("web_page_zoom_step", { sourceId: s.id, step });
      if (typeof z === "number") this.desk.updateSource(s.id, { zoom: z });
      this.draw();
    } catch (e) {
      this.say(volunteerText(e), true);
    }
  }

  private zoomed(p: { sourceId: string; zoom: number }): void {
    if (!p || typeof p.zoom !== "number") return;
    if (!this.desk.sources().some((s) => s.id === p.sourceId)) return;
    this.desk.updateSource(p.sourceId, { zoom: p.zoom });
    this.draw();
  }

  // The source in the source interaction window, opened or raised.
  private async watchLarge(s: DeskSource): Promise<void> {
    try {
      globalThis.localStorage?.setItem(INTERACT_KEY, JSON.stringify({ id: s.id, via: s.via, captureId: s.captureId, label: s.label, path: s.path }));
    } catch {
      return this.say("The large view could not be told which source to show.", true);
    }
    try {
      await this.desk.bridge.invoke("source_interact_open");
    } catch (e) {
      return this.say(`The large view did not open. ${volunteerText(e)}`, true);
    }
    this.largeView = s.id;
    this.say(`${s.label} is in the large view window.`);
  }

  // The page in the in-app browser, to find the next address to show; the
  // operator page's browser bar follows it from there.
  private async browse(s: DeskSource): Promise<void> {
    if (!s.device) return this.say("This page's address is not known.", true);
    try {
      await this.desk.bridge.invoke("browser_open", { url: s.device });
      this.say(`${s.label} is open in the browser: its bar on the operator's page steers it.`);
    } catch (e) {
      this.say(addressProblem(e), true);
    }
  }

  private async interact(s: DeskSource): Promise<void> {
    try {
      await this.desk.bridge.invoke("web_page_interact", { sourceId: s.id, on: true });
      this.say(`${s.label} is open in its window: Done on its bar brings it back.`);
    } catch (e) {
      this.say(volunteerText(e), true);
    }
  }

  // ---- phones ----

  private async startPairing(): Promise<void> {
    let offer: PairingOffer;
    try {
      offer = await this.desk.bridge.invoke<PairingOffer>("phone_pairing_start");
    } catch (e) {
      return this.say(`Pairing could not start. ${volunteerText(e)}`, true);
    }
    if (!offer || typeof offer.payload !== "string") return this.say("Pairing could not start: the answer held no code.", true);
    const left = el("span", { attrs: { "data-testid": "pair-countdown" } });
    const box = el(
      "div",
      { class: "bc-pair", attrs: { "data-testid": "pair-box" } },
      el("div", { class: "bc-qr", attrs: { "data-testid": "pair-qr" } }, qrSvg(offer.payload, 168)),
      el(
        "div",
        {},
        el("p", {}, "Open Vantora Camera on the phone and scan this code. The phone and this computer must be on the same network."),
        el("p", { class: "settings-help" }, `This computer: ${String(offer.desktopName ?? "").slice(0, 80)}`),
        el("p", { class: "settings-help" }, "The code expires in ", left, "."),
      ),
    );
    this.picker.append(box, this.cableBox);
    void this.listCable();
    const life = Number.isFinite(offer.expiresInMs) && offer.expiresInMs > 0 ? offer.expiresInMs : 120_000;
    this.pairing = { offer, until: this.desk.now() + life, timer: null };
    const tick = () => {
      if (!this.pairing) return;
      const ms = this.pairing.until - this.desk.now();
      if (ms <= 0) return this.expired();
      left.textContent = countdownText(ms);
      this.pairing.timer = this.desk.timers.set(tick, Math.min(1000, ms));
    };
    tick();
  }

  private expired(): void {
    this.stopPairing();
    clear(this.picker);
    this.picker.append(
      el("p", { class: "settings-problem", attrs: { "data-testid": "pair-expired" } }, "The code has expired."),
      button("New code", "small primary", () => void this.startPairing(), "pair-again"),
    );
  }

  private stopPairing(): void {
    if (!this.pairing) return;
    this.desk.timers.clear(this.pairing.timer);
    this.pairing = null;
    void this.desk.bridge.invoke("phone_pairing_stop").catch(() => {});
  }

  private async paired(p: PairedPhone): Promise<void> {
    if (!p || typeof p.address !== "string") return;
    this.stopPairing();
    clear(this.picker);
    const sourceId = this.desk.newId("phone");
    const label = (p.name || "Phone").slice(0, 80);
    try {
      const captureId = await this.desk.bridge.invoke<string>("phone_connect", { sourceId, address: phoneAddress(p), token: p.code, h264: true });
      this.added({ id: sourceId, kind: "phone", via: "phone", captureId: typeof captureId === "string" && captureId ? captureId : `phone-${sourceId}`, label, ended: "", device: phoneAddress(p) });
      this.say(`${label} is paired and joins as a source.`);
      this.watchPhone(sourceId);
    } catch (e) {
      this.say(`${label} did not connect. ${volunteerText(e)}`, true);
    }
  }

  // ---- phones on the cable ----

  private readonly cableBox = el("div", { class: "bc-cable", attrs: { "data-testid": "cable-box" } });

  async listCable(): Promise<void> {
    clear(this.cableBox);
    this.cableBox.append(el("p", { class: "settings-help" }, "Looking for phones on the cable…"));
    const list = await this.desk.bridge.invoke<UsbList>("phone_usb_list").catch(() => null);
    const { choices, notes } = cablePhones(list);
    clear(this.cableBox);
    this.cableBox.append(el("h4", {}, "Or a phone on the cable"));
    if (choices.length) this.cableBox.append(this.choices("cable-choice", choices, (c) => c.label, (c) => void this.connectCable(c.address, c.label)));
    for (const n of notes) this.cableBox.append(el("p", { class: "settings-help", attrs: { "data-testid": "cable-note" } }, n));
    this.cableBox.append(button("Look again", "quiet small", () => void this.listCable(), "cable-again"));
  }

  private async connectCable(address: string, label: string): Promise<void> {
    this.stopPairing();
    clear(this.picker);
    const sourceId = this.desk.newId("phone");
    try {
      const captureId = await this.desk.bridge.invoke<string>("phone_connect", { sourceId, address, token: "", h264: true });
      this.added({ id: sourceId, kind: "phone", via: "phone", captureId: typeof captureId === "string" && captureId ? captureId : `phone-${sourceId}`, label, ended: "", device: address });
      this.say(`Connecting to ${label} on the cable…`);
      this.watchPhone(sourceId);
    } catch (e) {
      this.say(`${label} did not connect. ${volunteerText(e)}`, true);
    }
  }

  // Follows a phone until it is connected, refuses, or goes: the row says
  // which, and how it is linked.
  private watchPhone(sourceId: string, tries = 0, seen = false): void {
    this.desk.timers.clear(this.phoneWatch.get(sourceId));
    this.phoneWatch.set(sourceId, this.desk.timers.set(() => void this.checkPhone(sourceId, tries, seen), 1000));
  }

  private async checkPhone(sourceId: string, tries: number, seen: boolean): Promise<void> {
    const s = this.desk.sources().find((x) => x.id === sourceId);
    if (!s) return void this.phoneWatch.delete(sourceId);
    const state = await this.desk.bridge.invoke<string>("phone_session_state", { sourceId }).catch(() => "none");
    if (state === "connected") {
      const link = await this.desk.bridge.invoke<string | null>("phone_link", { sourceId }).catch(() => null);
      this.desk.updateSource(sourceId, { ended: "", link: typeof link === "string" ? link : undefined });
      if (!seen) this.say(`${s.label} is connected${typeof link === "string" ? `, ${linkText(link)}` : ""}.`);
      this.draw();
      // Keeps following it, more slowly, to see it go.
      this.phoneWatch.set(sourceId, this.desk.timers.set(() => void this.checkPhone(sourceId, 0, true), 5000));
      return;
    }
    if (state === "refused") {
      this.phoneWatch.delete(sourceId);
      this.desk.updateSource(sourceId, { ended: "The phone refused this computer. On the phone, allow it in Vantora Camera, then press Try again.", link: undefined });
      return this.draw();
    }
    if (state === "none" || tries >= 20) {
      this.phoneWatch.delete(sourceId);
      const text = seen ? "The phone went away. Check that Vantora Camera is still open on it, then press Try again." : "The phone did not answer. Check that Vantora Camera is open on it, then press Try again.";
      this.desk.updateSource(sourceId, { ended: text, link: undefined });
      return this.draw();
    }
    this.watchPhone(sourceId, tries + 1, seen);
  }

  private async forget(s: DeskSource): Promise<void> {
    await this.remove(s);
    await this.desk.bridge.invoke("phone_forget_pairing", { sourceId: s.id }).catch(() => {});
    this.say(`${s.label} is forgotten: pair it again to use it.`);
  }

  // ---- starting again ----

  // Starts a kept source again under its own id, or says plainly why it
  // cannot (its device is not there).
  async revive(s: DeskSource): Promise<void> {
    if (this.starting.has(s.id)) return;
    this.starting.add(s.id);
    this.desk.updateSource(s.id, { ended: s.ended || "Starting…" });
    this.draw();
    let ended = "";
    try {
      ended = await this.startKept(s);
    } catch (e) {
      ended = `${s.label} did not start. ${volunteerText(e)} Press Try again.`;
    }
    this.starting.delete(s.id);
    if (!this.desk.sources().some((x) => x.id === s.id)) return;
    this.desk.updateSource(s.id, { ended });
    this.draw();
  }

  private async startKept(s: DeskSource): Promise<string> {
    const b = this.desk.bridge;
    const captureId = s.captureId || s.id;
    const took = (id: unknown, fallback: string) => this.desk.updateSource(s.id, { captureId: typeof id === "string" && id ? id : fallback });
    switch (s.kind) {
      case "camera": {
        const devices = ((await b.invoke<CameraDevice[]>("camera_devices").catch(() => [])) ?? []).filter((d) => d && typeof d.id === "string");
        const d = devices.find((x) => x.id === s.device) ?? (s.device ? undefined : devices.find((x) => x.name === s.label));
        if (!d) return `${s.label} is not connected to this computer. Plug it in, then press Try again.`;
        took(await b.invoke<string>("camera_capture_start", { captureId, deviceId: d.id, deviceIndex: d.index, fps: 30, width: 1280, height: 720 }), captureId);
        return "";
      }
      case "screen": {
        try {
          took(await b.invoke<string>("screen_capture_start", { captureId, kind: s.targetKind ?? "display", targetId: s.index ?? 0, fps: 15, height: 720, title: s.title ?? null }), captureId);
        } catch {
          return s.targetKind === "window" ? `The window \u201c${s.title ?? s.label}\u201d is not open. Open it, then press Try again.` : `The screen ${s.label} is not connected. Connect it, then press Try again.`;
        }
        return "";
      }
      case "web": {
        if (!s.device) return "The page's address was not kept. Remove this source and add the page again.";
        took(await b.invoke<string>("web_page_start", { sourceId: s.id, url: s.device, width: 1280, height: 720, fps: 30, zoom: s.zoom ?? null, sound: s.sound === true }), s.id);
        return "";
      }
      case "phone": {
        if (!s.device) return "The phone's address was not kept. Remove it and pair the phone again.";
        took(await b.invoke<string>("phone_connect", { sourceId: s.id, address: s.device, token: "", h264: true }), `phone-${s.id}`);
        this.watchPhone(s.id);
        return "Connecting…";
      }
      case "ndi": {
        if (!(await b.invoke<boolean>("ndi_available").catch(() => false))) return "NDI needs its runtime, which is not installed on this computer. Install the NDI runtime, then press Try again.";
        const found = (await b.invoke<{ name: string }[]>("ndi_find_sources", { timeoutMs: 1500 }).catch(() => [])) ?? [];
        if (!found.some((x) => x && x.name === s.device)) return `${s.label} is not on the network now. Start it on the computer that sends it, then press Try again.`;
        took(await b.invoke<string>("ndi_source_start", { sourceId: s.id, sourceName: s.device }), `ndi-${s.id}`);
        return "";
      }
      case "pictures": {
        if (!s.device) return "The folder was not kept. Remove this source and add the folder again.";
        const got = await folderPictures(b, s.device);
        if ("problem" in got) return `${got.problem} Put pictures in it, then press Try again.`;
        this.slides.take(s, got.pictures);
        return "";
      }
      case "media": {
        if (!s.path) return "The file was not kept. Remove this source and add the file again.";
        try {
          await b.invoke("media_unplayable_codec", { path: s.path });
        } catch {
          return `The file ${s.label} is not there any more. Remove this source and add the file again.`;
        }
        // Kept from an earlier run: let into the page's files again, so its
        // sound can be made ready before it goes on air.
        await b.invoke("asset_allow_media", { path: s.path }).catch(() => {});
        return "";
      }
    }
  }

  private phoneState(p: { sourceId: string; state: unknown }): void {
    const s = this.desk.sources().find((x) => x.id === p?.sourceId);
    if (!s) return;
    const text = phoneStateText(p.state);
    if (text) this.say(`${s.label}: ${text}`);
    const before = this.phoneControls.get(s.id);
    const next = readPhoneControls(p.state, before);
    if (next.zoom || next.torch !== null) {
      const wasFree = !document.activeElement || document.activeElement === document.body;
      this.phoneControls.set(s.id, next);
      this.draw();
      // Controls that have just come take a keyboard that was nowhere.
      if (!before && wasFree) this.focusInRow(s.id, ["phone-zoom-in", "phone-torch"]);
      const offer = [next.zoom ? `zoom ${next.zoom.value.toFixed(1)}× of ${next.zoom.min}–${next.zoom.max}` : "", next.torch === null ? "" : `torch ${next.torch ? "on" : "off"}`].filter(Boolean).join(", ");
      console.log(`vantora: phone controls offer ${offer}`);
    }
  }

  // ---- NDI ----

  private async pickNdi(): Promise<void> {
    const available = await this.desk.bridge.invoke<boolean>("ndi_available").catch(() => false);
    if (!available) return this.say("NDI needs its runtime, which is not installed on this computer. Install the NDI runtime, then try again.", true);
    this.say("Looking for NDI sources on the network…");
    let found: { name: string; url: string }[];
    try {
      found = ((await this.desk.bridge.invoke<{ name: string; url: string }[]>("ndi_find_sources", { timeoutMs: 1500 })) ?? []).filter((s) => s && typeof s.name === "string");
    } catch (e) {
      return this.say(`No NDI sources could be looked for. ${volunteerText(e)}`, true);
    }
    this.say(found.length ? "" : "No NDI source answered on this network.");
    if (found.length) this.picker.append(this.choices("ndi-choice", found, (s) => s.name.slice(0, 80), (s) => void this.startNdi(s.name)));
  }

  private async startNdi(name: string): Promise<void> {
    const sourceId = this.desk.newId("ndi");
    try {
      const id = await this.desk.bridge.invoke<string>("ndi_source_start", { sourceId, sourceName: name });
      this.added({ id: sourceId, kind: "ndi", via: "capframe", captureId: typeof id === "string" && id ? id : `ndi-${sourceId}`, label: name.slice(0, 80), ended: "", device: name });
    } catch (e) {
      this.say(`${name} did not start. ${volunteerText(e)}`, true);
    }
  }

  // ---- media ----

  private async pickFolder(): Promise<void> {
    let folder: string | null;
    try {
      folder = await this.desk.bridge.invoke<string | null>("select_folder", { title: "Choose a folder of pictures" });
    } catch (e) {
      return this.say(volunteerText(e), true);
    }
    if (typeof folder !== "string" || !folder) return this.say("No folder chosen.");
    const got = await folderPictures(this.desk.bridge, folder);
    if ("problem" in got) return this.say(got.problem, true);
    const name = (fileName(folder.replace(/[\\/]+$/, "")) || folder).slice(0, 60);
    const s: DeskSource = { id: this.desk.newId("pictures"), kind: "pictures", via: "picture", captureId: got.pictures[0], path: got.pictures[0], label: name, ended: "", device: folder };
    this.added(s);
    this.slides.take(s, got.pictures);
    this.focusInRow(s.id, ["slide-next"]);
    this.say(`${got.pictures.length === 1 ? "1 picture" : `${got.pictures.length} pictures`} from ${name}: ← and → on its row step them, or choose how often they change.`);
  }

  private async pickMedia(): Promise<void> {
    let paths: string[];
    try {
      const picked = await this.desk.bridge.invoke<string[]>("library_pick_files");
      paths = Array.isArray(picked) ? picked.filter((p) => typeof p === "string") : [];
    } catch (e) {
      return this.say(volunteerText(e), true);
    }
    if (paths.length === 0) return this.say("No file chosen.");
    for (const p of paths.slice(0, 4)) await this.addMedia(p);
  }

  // Plays a file the page can play; else its converted copy, made first
  // when there is none.
  async addMedia(path: string): Promise<void> {
    const name = path.replace(/^.*[\\/]/, "").slice(0, 80);
    let family: string | null;
    try {
      family = await this.desk.bridge.invoke<string | null>("media_unplayable_codec", { path });
    } catch (e) {
      return this.say(`${name} could not be read. ${volunteerText(e)}`, true);
    }
    let play = path;
    if (family) {
      const copy = await this.desk.bridge.invoke<string | null>("media_converted_copy", { path }).catch(() => null);
      if (typeof copy === "string" && copy) play = copy;
      else {
        const can = await this.desk.bridge.invoke<boolean>("media_converter_available").catch(() => false);
        if (!can) return this.say(`${name} is in ${family}, which cannot be played here, and no converter is installed (the ffmpeg package).`, true);
        const id = this.desk.newId("convert");
        const info = await this.desk.bridge.invoke<MediaInfo | null>("media_convert_info", { path }).catch(() => null);
        this.converting({ id, fraction: 0 }, `${name}${mediaFacts(info)}`);
        try {
          play = await this.desk.bridge.invoke<string>("media_convert", { path, id });
        } catch (e) {
          this.convertBar = null;
          clear(this.picker);
          if (/cancel/i.test(String((e as { message?: unknown })?.message ?? e))) return this.say(`The conversion of ${name} was cancelled.`);
          return this.say(`${name} was not converted. ${volunteerText(e)}`, true);
        }
        this.convertBar = null;
        clear(this.picker);
      }
    }
    this.added({ id: this.desk.newId("media"), kind: "media", via: "media", captureId: "", path: play, label: name, ended: "", device: play });
  }

  private convertBar: { id: string; bar: HTMLProgressElement; text: HTMLElement } | null = null;

  private converting(p: { id: string; fraction: number }, name?: string): void {
    if (name !== undefined) {
      const bar = el("progress", { class: "busy", attrs: { max: "1", value: "0", "data-testid": "convert-progress" } });
      const text = el("span", { class: "settings-help" }, `Converting ${name} to a format this page plays…`);
      const cancel = button("Cancel", "quiet small", () => void this.desk.bridge.invoke("media_convert_cancel", { id: p.id }).catch(() => {}), "convert-cancel");
      clear(this.picker);
      this.picker.append(text, bar, cancel);
      this.convertBar = { id: p.id, bar, text };
      return;
    }
    if (!this.convertBar || p?.id !== this.convertBar.id || typeof p.fraction !== "number") return;
    this.convertBar.bar.value = Math.max(0, Math.min(1, p.fraction));
  }

  private added(s: DeskSource): void {
    clear(this.picker);
    this.desk.addSource(s);
    const scene = this.desk.program.scene;
    if (!scene.slots[0]) putInSlot(this.desk, s.id, 0);
    this.say(`${s.label} added.`);
    this.draw();
  }

  // ---- room sound ----

  private delayMs(): number {
    const v = Math.round(Number(this.roomDelay.value));
    return Number.isFinite(v) ? Math.max(0, Math.min(2000, v)) : 0;
  }

  private async loadRoomDevices(): Promise<void> {
    const keep = this.roomDevice.value;
    const list = await this.desk.bridge.invoke<OutputDevice[]>("room_sound_devices").catch(() => [] as OutputDevice[]);
    clear(this.roomDevice);
    const devices = (Array.isArray(list) ? list : []).filter((d) => d && typeof d.name === "string");
    if (devices.length === 0) this.roomDevice.append(el("option", { attrs: { value: "" } }, "No speakers found"));
    for (const d of devices) this.roomDevice.append(el("option", { attrs: { value: d.name } }, `${d.name.slice(0, 60)}${d.isDefault ? " (default)" : ""}`));
    if (keep && devices.some((d) => d.name === keep)) this.roomDevice.value = keep;
    else {
      const def = devices.find((d) => d.isDefault);
      if (def) this.roomDevice.value = def.name;
    }
    this.roomButton.disabled = devices.length === 0 && !this.roomOn;
  }

  private async toggleRoom(): Promise<void> {
    if (this.roomOn) {
      this.roomUnsub?.();
      this.roomUnsub = null;
      this.roomOn = false;
      await this.desk.bridge.invoke("room_sound_stop").catch(() => {});
      this.roomButton.textContent = "Play in the room";
      return this.roomSay("Room sound is off.");
    }
    const device = this.roomDevice.value;
    if (!device) return this.roomSay("Choose the speakers first.", true);
    let r: { ok: boolean; reason: string | null };
    try {
      r = await this.desk.bridge.invoke("room_sound_start", { device, delayMs: this.delayMs() });
    } catch (e) {
      return this.roomSay(`Room sound did not start. ${volunteerText(e)}`, true);
    }
    if (!r?.ok) return this.roomSay(`Room sound did not start: ${r?.reason ?? "the player refused"}`, true);
    this.roomOn = true;
    this.roomButton.textContent = "Stop room sound";
    this.roomSay(`Playing in the room through ${device}.`);
    let failing = false;
    this.roomUnsub = this.desk.audio.subscribeMedia((b) => {
      void this.desk.bridge.invokeRaw("room_sound_push", planarBody(b.channels), audioHeaders(b)).then(
        () => (failing = false),
        (e) => {
          if (!failing) this.roomSay(`Room sound stopped reaching the speakers. ${volunteerText(e)}`, true);
          failing = true;
        },
      );
    });
  }

  private roomEvent(p: { state: string; device: string; reason: string | null }): void {
    if (!p || p.state !== "lost") return;
    this.roomUnsub?.();
    this.roomUnsub = null;
    this.roomOn = false;
    this.roomButton.textContent = "Play in the room";
    this.roomSay(`The speakers ${p.device} went away${p.reason ? `: ${p.reason}` : ""}. Choose others and start again.`, true);
    void this.loadRoomDevices();
  }
}

// Puts a source in a place of the scene; it leaves the other place.
export function putInSlot(desk: Desk, id: string, slot: number): void {
  const scene = desk.program.scene;
  const slots = scene.slots.slice();
  while (slots.length < 2) slots.push(null);
  for (let i = 0; i < slots.length; i++) if (slots[i] === id) slots[i] = null;
  slots[slot] = id;
  const layout = slot === 1 && scene.layout === "single" ? "inset" : scene.layout;
  desk.changeScene({ slots, layout });
}

// Where the phone's camera app listens, as the phone connection dials it.
export function phoneAddress(p: { address: string; port: number }): string {
  if (/^wss?:\/\//i.test(p.address)) return p.address;
  const host = p.address.includes(":") && !p.address.startsWith("[") ? `[${p.address}]` : p.address;
  return `ws://${host}:${Number.isInteger(p.port) && p.port > 0 ? p.port : 17998}`;
}

// What the converter reads of a file, as the volunteer waits for it.
interface MediaInfo {
  durationSecs: number | null;
  width: number | null;
  height: number | null;
  alpha: boolean;
}

// " (3:20, 1920×1080)"; empty when the converter told nothing.
export function mediaFacts(info: MediaInfo | null | undefined): string {
  if (!info || typeof info !== "object") return "";
  const facts: string[] = [];
  const d = info.durationSecs;
  if (typeof d === "number" && Number.isFinite(d) && d > 0) {
    facts.push(clockText(d, { round: "nearest", hours: "when needed" }));
  }
  if (Number.isInteger(info.width) && Number.isInteger(info.height) && info.width! > 0 && info.height! > 0) facts.push(`${info.width}×${info.height}`);
  if (info.alpha === true) facts.push("with transparency");
  return facts.length ? ` (${facts.join(", ")})` : "";
}
