// A folder of pictures as a Broadcast source: one picture at a time in the
// program, stepped on a timer or by key (← → on the source's row, or its
// buttons). The folder is listed again when the source starts again.
import { errorText, type Bridge } from "../shared/bridge";
import { button, el } from "../shared/dom";
import type { Desk, DeskSource } from "./desk";

// How often the pictures change, in seconds; 0 steps only by key.
export const SLIDE_EVERY = [0, 5, 10, 15, 30, 60];
const MAX_PICTURES = 2000;

interface Show {
  pictures: string[];
  at: number;
  everyS: number;
  timer: unknown;
}

export const fileName = (p: string) => p.replace(/^.*[\\/]/, "");

// The folder's pictures as the core lists them, or why there are none.
export async function folderPictures(bridge: Bridge, folder: string): Promise<{ pictures: string[] } | { problem: string }> {
  let got: unknown;
  try {
    got = await bridge.invoke<string[]>("list_folder_images", { path: folder });
  } catch (e) {
    return { problem: `The folder ${fileName(folder) || folder} could not be read: ${errorText(e)}` };
  }
  const pictures = Array.isArray(got) ? got.filter((p): p is string => typeof p === "string" && p !== "").slice(0, MAX_PICTURES) : [];
  if (pictures.length === 0) return { problem: `The folder ${fileName(folder) || folder} holds no pictures (PNG, JPEG, GIF, BMP or WebP).` };
  return { pictures };
}

export class Slideshows {
  private readonly shows = new Map<string, Show>();

  constructor(private readonly desk: Desk, private readonly changed: () => void) {}

  // Takes the pictures of a source and shows the first (or the one it was on).
  take(s: DeskSource, pictures: string[], at = 0): void {
    this.stop(s.id);
    const show: Show = { pictures, at: Math.min(Math.max(0, at), pictures.length - 1), everyS: this.shows.get(s.id)?.everyS ?? 0, timer: null };
    this.shows.set(s.id, show);
    this.showPicture(s.id, show);
    this.schedule(s.id, show);
  }

  stop(id: string): void {
    const show = this.shows.get(id);
    if (show) this.desk.timers.clear(show.timer);
    this.shows.delete(id);
  }

  step(id: string, dir: 1 | -1): void {
    const show = this.shows.get(id);
    if (!show || show.pictures.length === 0) return;
    show.at = (show.at + dir + show.pictures.length) % show.pictures.length;
    this.showPicture(id, show);
    this.schedule(id, show);
    this.changed();
  }

  setEvery(id: string, seconds: number): void {
    const show = this.shows.get(id);
    if (!show) return;
    show.everyS = SLIDE_EVERY.includes(seconds) ? seconds : 0;
    this.schedule(id, show);
  }

  // "3 of 12: easter.jpg"
  where(id: string): string {
    const show = this.shows.get(id);
    if (!show) return "";
    return `${show.at + 1} of ${show.pictures.length}: ${fileName(show.pictures[show.at]).slice(0, 60)}`;
  }

  // Previous, where it is, Next and how often it steps, for the row.
  tools(s: DeskSource): HTMLElement[] {
    const show = this.shows.get(s.id);
    if (!show) return [];
    const prev = button("\u2190", "quiet small", () => this.step(s.id, -1), "slide-prev");
    prev.title = "The picture before (←)";
    const next = button("\u2192", "quiet small", () => this.step(s.id, 1), "slide-next");
    next.title = "The next picture (→)";
    const every = el("select", { class: "settings-input bc-slide-every", attrs: { "data-testid": "slide-every", "aria-label": "Change the picture every" } });
    for (const n of SLIDE_EVERY) every.append(el("option", { attrs: { value: String(n) } }, n === 0 ? "By key only" : `Every ${n} s`));
    every.value = String(show.everyS);
    every.addEventListener("change", () => this.setEvery(s.id, Number(every.value)));
    return [prev, el("span", { class: "bc-zoom", attrs: { "data-testid": "slide-at" } }, this.where(s.id)), next, every];
  }

  // ← and → anywhere on the row step the pictures.
  keys(row: HTMLElement, id: string): void {
    row.addEventListener("keydown", (e) => {
      if (e.target instanceof HTMLSelectElement || e.altKey || e.ctrlKey || e.metaKey) return;
      if (e.key !== "ArrowRight" && e.key !== "ArrowLeft") return;
      e.preventDefault();
      // The list is drawn again; it keeps the keyboard on the row's control.
      this.step(id, e.key === "ArrowRight" ? 1 : -1);
    });
  }

  private showPicture(id: string, show: Show): void {
    const path = show.pictures[show.at];
    // A new capture id makes every page fetch the new picture.
    this.desk.updateSource(id, { path, captureId: path });
    console.log(`vantora: slideshow shows ${this.where(id)}`);
  }

  private schedule(id: string, show: Show): void {
    this.desk.timers.clear(show.timer);
    show.timer = null;
    if (show.everyS > 0) show.timer = this.desk.timers.set(() => this.step(id, 1), show.everyS * 1000);
  }
}
