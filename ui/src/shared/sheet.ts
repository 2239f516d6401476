// A page over the operator's page (songs, the media library, Bible import):
// a box with a heading, a status line, actions and Close, in the style of
// Settings and History.
import { errorText } from "./bridge";
import { button, el } from "./dom";
import "./pages.css";

export class Sheet {
  readonly root: HTMLElement;
  readonly actions = el("div", { class: "sheet-actions" });
  readonly body: HTMLElement;
  private readonly note: HTMLElement;
  private readonly nav = el("nav", { class: "sheet-tabs" });

  constructor(title: string, testid: string, body: HTMLElement, onClose: () => void = () => {}) {
    this.root = el("div", { class: "modal settings-modal", attrs: { role: "dialog", "aria-modal": "true", "aria-label": title, "data-testid": testid } });
    this.note = el("p", { class: "settings-note", attrs: { role: "status", "data-testid": `${testid}-note` } });
    this.body = body;
    this.root.hidden = true;
    const close = button("Close", "quiet", () => {
      this.close();
      onClose();
    }, `${testid}-close`);
    close.title = "Back to the service (Esc)";
    this.root.append(
      el("div", { class: "settings-box sheet-box" }, el("header", { class: "settings-head" }, el("h2", {}, title), this.nav, this.note, this.actions, close), body),
    );
  }

  // Tabs to neighbouring pages that share one place on the toolbar; the
  // current one is lit.
  // The arrow keys move between them, as between a tab list's tabs.
  setTabs(tabs: [label: string, testid: string, open: () => void][], current: number): void {
    this.nav.replaceChildren(...tabs.map(([label, testid, open], i) => {
      const b = button(label, i === current ? "settings-tab on" : "settings-tab", open, testid);
      b.setAttribute("aria-pressed", String(i === current));
      b.addEventListener("keydown", (e) => {
        const step = e.key === "ArrowRight" ? 1 : e.key === "ArrowLeft" ? -1 : 0;
        if (!step) return;
        e.preventDefault();
        e.stopPropagation();
        tabs[(i + step + tabs.length) % tabs.length][2]();
      });
      return b;
    }));
  }

  // The lit tab takes the keyboard.
  focusTab(): void {
    this.nav.querySelector<HTMLButtonElement>(".settings-tab.on")?.focus();
  }

  isOpen(): boolean {
    return !this.root.hidden;
  }

  show(): void {
    this.root.hidden = false;
  }

  close(): void {
    this.root.hidden = true;
  }

  say(text: string, isError = false): void {
    this.note.textContent = text;
    this.note.classList.toggle("error", isError && text !== "");
  }

  said(): string {
    return this.note.textContent ?? "";
  }
}

// A button that asks once more before it acts: the first press arms it,
// the second acts; it disarms itself when the page moves on.
export function confirmButton(label: string, armed: string, act: () => void, testid: string): HTMLButtonElement {
  const b = button(label, "quiet destroy", () => {
    if (b.dataset.armed === "1") {
      delete b.dataset.armed;
      b.textContent = label;
      act();
      return;
    }
    b.dataset.armed = "1";
    b.textContent = armed;
  }, testid);
  b.addEventListener("blur", () => {
    delete b.dataset.armed;
    b.textContent = label;
  });
  return b;
}

// The row of a labelled field in a page's form.
export function formRow(label: string, control: HTMLElement, help?: string): HTMLElement {
  return el("label", { class: "settings-row" }, el("span", { class: "settings-label" }, label), control, help ? el("span", { class: "settings-help" }, help) : null);
}

export function textInput(testid: string, max: number, placeholder = ""): HTMLInputElement {
  return el("input", { type: "text", class: "settings-input", attrs: { maxlength: String(max), placeholder, "data-testid": testid } });
}

// Work that takes a while: a bar that moves until it is done.
export function busyBar(testid: string): HTMLProgressElement {
  const p = el("progress", { class: "busy", attrs: { "data-testid": testid } });
  p.hidden = true;
  return p;
}

// Appends the children that are there, in order.
export function put(parent: HTMLElement, ...kids: (Node | string | null | undefined | false)[]): void {
  for (const k of kids) if (k !== null && k !== undefined && k !== false) parent.append(k);
}

// What the three pages share: their box, the status line, and long work
// shown with a moving bar, its failure said in the status line.
export abstract class SheetPage {
  constructor(readonly sheet: Sheet, private readonly busy: HTMLProgressElement) {}

  get root(): HTMLElement {
    return this.sheet.root;
  }

  isOpen(): boolean {
    return this.sheet.isOpen();
  }

  close(): void {
    this.sheet.close();
  }

  note(): string {
    return this.sheet.said();
  }

  protected say(text: string, isError = false): void {
    this.sheet.say(text, isError);
  }

  // Undefined when it failed (the status line then says why).
  protected async working<T>(what: string, f: () => Promise<T>): Promise<T | undefined> {
    this.busy.hidden = false;
    this.say(what);
    try {
      return await f();
    } catch (e) {
      this.say(errorText(e), true);
      return undefined;
    } finally {
      this.busy.hidden = true;
    }
  }
}
