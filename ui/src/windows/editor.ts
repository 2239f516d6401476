// The presentation editor: decks listed on the left, the open one's name and
// text slides on the right. It tells the core which deck it shows and
// whether it holds unsaved changes, and answers the core's quit request.
import { errorText, type Bridge } from "../shared/bridge";
import { button, clear, el } from "../shared/dom";

export interface Summary {
  id: string;
  name: string;
  createdAt: string;
  updatedAt: string;
  slideCount: number;
  thumb: string | null;
}
export interface Slide {
  text: string;
}
export interface Deck {
  slides: Slide[];
}

const THUMB_W = 320;
const THUMB_H = 180;

// The deck's picture for lists: its first slide with words, drawn small as
// the display draws a slide (light words centred on the dark ground), as a
// JPEG data URL; null where the page cannot draw.
export function deckThumb(deck: Deck, canvas: HTMLCanvasElement = document.createElement("canvas")): string | null {
  canvas.width = THUMB_W;
  canvas.height = THUMB_H;
  const g = canvas.getContext("2d");
  if (!g) return null;
  g.fillStyle = "#0b1020";
  g.fillRect(0, 0, THUMB_W, THUMB_H);
  const text = deck.slides.map((s) => s.text.trim()).find((t) => t) ?? "";
  const lines = text.split("\n").map((l) => l.replace(/^[#\-*•]+\s*/, "").trim()).filter(Boolean).slice(0, 5);
  g.fillStyle = "#f4f1e8";
  g.textAlign = "center";
  g.textBaseline = "middle";
  const size = lines.length > 3 ? 18 : 24;
  g.font = `600 ${size}px Inter, sans-serif`;
  const top = THUMB_H / 2 - ((lines.length - 1) * size * 1.3) / 2;
  lines.forEach((l, i) => {
    let line = l;
    while (line.length > 1 && g.measureText(line).width > THUMB_W - 24) line = line.slice(0, -2);
    g.fillText(line === l ? l : `${line}…`, THUMB_W / 2, top + i * size * 1.3);
  });
  try {
    return canvas.toDataURL("image/jpeg", 0.8);
  } catch {
    return null;
  }
}

export function newId(): string {
  return `pres-${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 8)}`;
}

export class EditorPage {
  readonly root = el("div", { class: "side" });
  private readonly list = el("div", { class: "list" });
  private readonly name = el("input", { attrs: { "data-testid": "deck-name", placeholder: "Presentation name" } });
  private readonly slides = el("div", { class: "slides" });
  private readonly status = el("span", { class: "status", attrs: { "data-testid": "editor-status" } });
  private id: string | null = null;
  private deck: Deck = { slides: [] };
  private dirty = false;

  constructor(private readonly bridge: Bridge, host: HTMLElement) {
    clear(host);
    const bar = el("div", { class: "toolbar" }, el("h1", {}, "Presentations"),
      button("New", "", () => void this.openNew(), "deck-new"),
      button("Save", "primary", () => void this.save(), "deck-save"),
      button("Close", "quiet", () => void this.close()),
      this.status);
    const editor = el("div", { class: "panel editor" },
      el("label", { class: "muted" }, "Name"), this.name,
      el("label", { class: "muted" }, "Slides"), this.slides,
      button("Add slide", "", () => this.addSlide(""), "slide-add"));
    const listPanel = el("div", { class: "panel" }, el("h2", {}, "Saved"), this.list);
    this.root.append(bar, el("div", { class: "body" }, listPanel, editor));
    host.append(this.root);
    this.name.addEventListener("input", () => this.markDirty());
  }

  async start(): Promise<void> {
    await this.bridge.listen<string>("presentation_editor_target", (e) => void this.openId(e.payload));
    await this.bridge.listen("presentation_editor_quit_requested", () => this.askBeforeQuit());
    await this.refreshList();
    const target = await this.bridge.invoke<string | null>("presentation_editor_target").catch(() => null);
    if (target) await this.openId(target);
    else await this.openNew();
  }

  private say(text: string, error = false): void {
    this.status.textContent = text;
    this.status.classList.toggle("error", error);
  }

  private markDirty(): void {
    if (this.dirty) return;
    this.dirty = true;
    void this.bridge.invoke("presentation_editor_dirty", { dirty: true });
    this.say("Unsaved changes");
  }

  private setClean(): void {
    this.dirty = false;
    void this.bridge.invoke("presentation_editor_dirty", { dirty: false });
  }

  private async refreshList(): Promise<void> {
    let items: Summary[] = [];
    try {
      items = await this.bridge.invoke<Summary[]>("presentations_list");
    } catch (e) {
      this.say(errorText(e), true);
    }
    clear(this.list);
    if (items.length === 0) this.list.append(el("div", { class: "row empty" }, "No presentations yet. Type a name and Save."));
    for (const p of items) {
      const row = el("div", { class: `row${p.id === this.id ? " current" : ""}`, attrs: { "data-testid": "deck-row" } },
        p.name, el("div", { class: "sub" }, `${p.slideCount} slide${p.slideCount === 1 ? "" : "s"}`));
      row.addEventListener("click", () => void this.openId(p.id));
      this.list.append(row);
    }
  }

  private show(id: string, name: string, deck: Deck): void {
    this.id = id;
    this.deck = { slides: Array.isArray(deck?.slides) ? deck.slides.map((s) => ({ text: String(s?.text ?? "") })) : [] };
    this.name.value = name;
    clear(this.slides);
    for (const s of this.deck.slides) this.addSlide(s.text, false);
    if (this.deck.slides.length === 0) this.addSlide("", false);
    this.setClean();
    void this.bridge.invoke("presentation_editor_showing", { id });
  }

  private async openNew(): Promise<void> {
    this.show(newId(), "", { slides: [] });
    this.say("New presentation");
    await this.refreshList();
  }

  private async openId(id: string): Promise<void> {
    try {
      const p = await this.bridge.invoke<(Summary & { deck: Deck }) | null>("presentation_get", { id });
      if (p) this.show(p.id, p.name, p.deck);
      else this.show(id, "", { slides: [] });
      this.say(p ? `Opened ${p.name}` : "New presentation");
    } catch (e) {
      this.say(errorText(e), true);
    }
    await this.refreshList();
  }

  private addSlide(text: string, dirty = true): void {
    const area = el("textarea", { attrs: { "data-testid": "slide-text", placeholder: "Slide text" } });
    area.value = text;
    area.addEventListener("input", () => this.markDirty());
    const row = el("div", { class: "slide" }, el("span", { class: "n" }, String(this.slides.children.length + 1)), area,
      button("Remove", "quiet", () => {
        row.remove();
        this.markDirty();
      }));
    this.slides.append(row);
    if (dirty) this.markDirty();
  }

  private collect(): Deck {
    return { slides: Array.from(this.slides.querySelectorAll("textarea"), (t) => ({ text: t.value })) };
  }

  async save(): Promise<boolean> {
    if (!this.id) return false;
    try {
      const saved = await this.bridge.invoke<Summary>("presentation_save", {
        presentation: { id: this.id, name: this.name.value, thumb: deckThumb(this.collect()), deck: this.collect() },
      });
      this.name.value = saved.name;
      this.setClean();
      this.say(`Saved ${saved.name}`);
      await this.refreshList();
      return true;
    } catch (e) {
      this.say(errorText(e), true);
      return false;
    }
  }

  private async close(): Promise<void> {
    if (this.dirty && !window.confirm("Close without saving your changes?")) return;
    await this.bridge.invoke("presentation_editor_close");
  }

  private askBeforeQuit(): void {
    if (this.root.querySelector(".prompt")) return;
    void this.bridge.invoke("presentation_editor_quit_shown");
    const prompt = el("div", { class: "prompt" });
    const done = () => prompt.remove();
    prompt.append(el("div", { class: "panel" },
      el("strong", {}, "Save your changes before Vantora closes?"),
      el("span", { class: "muted" }, "The presentation you are editing has changes that are not saved."),
      el("div", { class: "actions" },
        button("Stay", "quiet", () => {
          done();
          void this.bridge.invoke("presentation_editor_quit_answered");
        }),
        button("Close without saving", "", () => {
          done();
          void this.bridge.invoke("presentation_editor_quit");
        }),
        button("Save and close", "primary", () => {
          void this.save().then((ok) => {
            done();
            void this.bridge.invoke(ok ? "presentation_editor_quit" : "presentation_editor_quit_answered");
          });
        }))));
    this.root.append(prompt);
  }
}
