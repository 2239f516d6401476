// Pieces of the live bar: how a page of notes or a slide is named, and how
// far the preacher has read the verse on the display.
import { clear, el } from "../shared/dom";
import type { NoteFrame } from "../shared/records";
import { MAX_EVENT_TEXT } from "./choices";

// A page of notes or a slide as the live bar names it: its title (else its
// first words) and which page of how many.
export function noteLabel(f: NoteFrame | null): string | null {
  if (!f) return null;
  const title = (f.title ?? "").trim() || f.text.trim().split("\n")[0].replace(/^•\s*/, "").slice(0, 60);
  const total = typeof f.pageTotal === "number" ? f.pageTotal : 0;
  const page = typeof f.pageIndex === "number" && total > 1 ? ` — page ${f.pageIndex + 1} of ${total}` : "";
  return `${title.slice(0, MAX_EVENT_TEXT)}${page}`;
}

export class ReadAlong {
  readonly root = el("span", { class: "read-along", attrs: { "data-testid": "read-along" } });

  // A share from 0 to 1; anything else is ignored.
  show(p: unknown): void {
    if (typeof p !== "number" || !Number.isFinite(p)) return;
    const part = Math.min(1, Math.max(0, p));
    clear(this.root);
    this.root.hidden = part <= 0;
    if (part <= 0) return;
    const percent = Math.round(part * 100);
    const fill = el("span", { class: "read-along-fill" });
    fill.style.width = `${percent}%`;
    this.root.title = "How far the preacher has read the verse on the display";
    this.root.append(
      el("span", { class: "read-along-bar", attrs: { role: "progressbar", "aria-valuemin": "0", "aria-valuemax": "100", "aria-valuenow": String(percent), "aria-label": "Read along" } }, fill),
      el("span", { class: "read-along-label" }, `${percent}% read`),
    );
  }
}
