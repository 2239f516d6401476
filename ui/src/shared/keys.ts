// The operator's keys for running a service without the mouse. Which action
// a key press asks for depends on where the keyboard is: letters and arrows
// belong to a text field or a drop-down while one has the focus.

export type KeyAction = "find" | "translation" | "second" | "live" | "clear" | "black" | "next" | "previous" | "next-item" | "previous-item" | "escape";

export interface KeyPress {
  key: string;
  ctrlKey: boolean;
  altKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
}

// "text": an input or text area; "select": a drop-down; "other": anything else.
export type KeyPlace = "text" | "select" | "other";

export function keyPlace(target: EventTarget | null): KeyPlace {
  if (!(target instanceof Element)) return "other";
  if (target.closest("select")) return "select";
  const input = target.closest("input, textarea");
  if (!input) return "other";
  // A check box takes no typing: the service keys work there too.
  return input instanceof HTMLInputElement && (input.type === "checkbox" || input.type === "radio") ? "other" : "text";
}

export function keyAction(e: KeyPress, place: KeyPlace): KeyAction | null {
  if (e.altKey || e.metaKey) return null;
  if (e.ctrlKey) return e.key === "f" || e.key === "F" ? "find" : null;
  if (e.key === "F5") return "live";
  if (e.key === "Escape") return "escape";
  // Page Down and Page Up do nothing in a one-line field, so they step the
  // display from the Bible field too.
  if (e.key === "PageDown") return place === "select" ? null : "next";
  if (e.key === "PageUp") return place === "select" ? null : "previous";
  if (place !== "other") return null;
  if (e.shiftKey) return null;
  switch (e.key) {
    case "/":
      return "find";
    case "ArrowRight":
      return "next";
    case "ArrowLeft":
      return "previous";
    case "c":
    case "C":
      return "clear";
    case "b":
    case "B":
      return "black";
    case "t":
    case "T":
      return "translation";
    // The second translation beside the verse on the display, on and off.
    case "s":
    case "S":
      return "second";
    // A running service's next and previous item.
    case "n":
    case "N":
      return "next-item";
    case "p":
    case "P":
      return "previous-item";
    default:
      return null;
  }
}

// The keys as the page lists them for the operator.
export const KEY_HELP = "F5 live · → ← verses · N P service items · C clear · B black · T translation · S second translation · Ctrl+F find";

// ↓ ↑ (and → ← where `sideways`) move the keyboard between the controls of
// `root` that `selector` picks, as through a list; a field at the head of the
// list hands over to the first with ↓.
export function arrowMoves(root: HTMLElement, selector: string, sideways = false): void {
  root.addEventListener("keydown", (e) => {
    const forward = e.key === "ArrowDown" || (sideways && e.key === "ArrowRight");
    const back = e.key === "ArrowUp" || (sideways && e.key === "ArrowLeft");
    if ((!forward && !back) || e.altKey || e.ctrlKey || e.metaKey) return;
    const stops = Array.from(root.querySelectorAll<HTMLElement>(selector)).filter((s) => !s.hidden && !(s as HTMLButtonElement).disabled);
    const at = stops.indexOf(e.target as HTMLElement);
    if (at < 0) return;
    const to = stops[at + (forward ? 1 : -1)];
    if (!to) return;
    e.preventDefault();
    to.focus();
  });
}
