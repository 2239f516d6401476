// The operator's choices of how the display opens and how detection
// follows, with what each means, and the small pieces the panes' headings
// and empty columns are made of.
import { el } from "../shared/dom";

// The longest text of an event the page repeats.
export const MAX_EVENT_TEXT = 200;

export const DISPLAY_MODES = [
  ["windowed", "Opens in a window"],
  ["fullscreen", "Opens full screen"],
  ["lower-third", "Lower third"],
] as const;
export const MODE_HELP: Record<string, string> = {
  windowed: "The display opens as a window you can move and size.",
  fullscreen: "The display opens full screen, on the second screen when there is one.",
  "lower-third": "The display draws a band across the bottom, to key over video.",
};
export const SECONDARY_LAYOUTS = [
  ["side-by-side", "Side by side"],
  ["stacked", "Stacked"],
] as const;
export const FOLLOW_MODES = [
  ["off", "Off"],
  ["suggest", "Suggest"],
  ["smart", "Smart"],
  ["always", "Always"],
] as const;
export const FOLLOW_HELP: Record<string, string> = {
  off: "Detection lists the verses it hears; nothing moves on by itself.",
  suggest: "Follows a passage the preacher announces; when a verse has been read, its next verse is offered.",
  smart: "Follows a passage the preacher announces and puts its next verse up when the verse has been read.",
  always: "When a verse has been read, the next verse of the chapter goes up. Announced passages are not followed.",
};
// The follow modes in which the core follows a chosen passage.
export const PASSAGE_MODES = new Set(["suggest", "smart"]);

export function fieldWithHelp(label: string, control: HTMLElement, help: string, cls = "field"): HTMLLabelElement {
  const f = el("label", { class: cls, title: help }, `${label} `, control);
  control.title = help;
  return f;
}

export function emptyNote(title: string, ...lines: string[]): HTMLElement {
  return el("div", { class: "empty-note" }, el("p", { class: "empty-title" }, title), ...lines.map((l) => el("p", { class: "empty" }, l)));
}

