// What the Broadcast page's panels share: the bridge, the program picture
// and sound, the clock, and the scene's sources.
import type { Bridge } from "../shared/bridge";
import { el } from "../shared/dom";
import type { Timers } from "./frames";
import type { ProgramAudio } from "./programaudio";
import type { ProgramPicture } from "./program";
import type { SceneSource, SceneState } from "./scene";

export type SourceKind = "camera" | "screen" | "web" | "phone" | "ndi" | "media" | "pictures";

export interface DeskSource extends SceneSource {
  kind: SourceKind;
  // What the row says of it: "" while it runs, else why it stopped.
  ended: string;
  // A web page's zoom, and whether it plays its sound into the program.
  zoom?: number;
  sound?: boolean;
  // What it needs to start again after a restart (kept in the settings):
  // the camera's id, the page's address, the phone's address or the NDI
  // source's name; the camera's position or the screen's id; "display" or
  // "window"; a window's title.
  device?: string;
  index?: number;
  targetKind?: string;
  title?: string;
  // How a phone is linked ("usb", "wifi"), once it says.
  link?: string;
  // What the row says of a clip's sound gone wrong while its picture plays.
  soundNote?: string;
}

export interface Desk {
  bridge: Bridge;
  program: ProgramPicture;
  audio: ProgramAudio;
  timers: Timers;
  now: () => number;
  newId(prefix: string): string;
  sources(): DeskSource[];
  addSource(s: DeskSource): void;
  updateSource(id: string, change: Partial<DeskSource>): void;
  removeSource(id: string): void;
  changeScene(change: Partial<SceneState>): void;
  // Streaming and recording keep the computer awake between them.
  awake(who: "stream" | "record", on: boolean): void;
}

// A panel of the page: its own box and what it does when shown.
export interface Panel {
  readonly root: HTMLElement;
  shown?(): void | Promise<void>;
}

export function section(title: string, testid: string, ...kids: (Node | string | null)[]): HTMLElement {
  return el("section", { class: "bc-section", attrs: { "data-testid": testid } }, el("h3", {}, title), ...kids.filter((k): k is Node | string => k !== null));
}

export function line(cls: string, testid: string, text = ""): HTMLElement {
  return el("p", { class: cls, attrs: { "data-testid": testid, role: "status" } }, text);
}

export const plural = (n: number, one: string, many = `${one}s`) => `${n} ${n === 1 ? one : many}`;

// Seconds as a clock, "1:05" or "1:02:06". `round`: a countdown rounds up so
// it never shows 0:00 while time is left, a running clock rounds down, a
// length to the nearest second; `hours`: "never" counts minutes past 59.
export interface ClockStyle {
  round: "up" | "down" | "nearest";
  hours: "always" | "when needed" | "never";
}
const ROUNDING = { up: Math.ceil, down: Math.floor, nearest: Math.round };
export function clockText(seconds: number, style: ClockStyle): string {
  const t = ROUNDING[style.round](seconds);
  const two = (n: number) => String(n).padStart(2, "0");
  const h = Math.floor(t / 3600);
  if (style.hours === "always" || (style.hours === "when needed" && h > 0)) return `${h}:${two(Math.floor((t % 3600) / 60))}:${two(t % 60)}`;
  return `${Math.floor(t / 60)}:${two(t % 60)}`;
}
