// The display role: what the audience sees. It draws only what the core
// says is shown (the state answer at start, then events) and keeps nothing
// of its own beyond the last thing it was told.
import type { Bridge, Unlisten } from "../shared/bridge";
import { clear, el } from "../shared/dom";
import {
  DEFAULT_THEME,
  referenceLabel,
  translationLabel,
  type DisplayBackground,
  type DisplayStatePayload,
  type DisplayTheme,
  type LyricFrame,
  type NoteFrame,
  type Range,
  type ScriptureHighlightPayload,
  type VerseResult,
} from "../shared/records";

// Theme sizes are pixels on a 1280-wide output; the display scales them to
// its own width (--w, so the operator's small preview draws the same picture
// as the window).
const DESIGN_WIDTH = 1280;
const scaled = (px: number) => `calc(${Number.isFinite(px) ? px : 0} * var(--w) / ${DESIGN_WIDTH})`;
// Long verses shrink to fit, down to this share of the theme's size; past
// it the text is cut rather than the reference pushed off the screen.
export const MIN_FIT = 0.3;

const GENERIC_FAMILIES = new Set(["serif", "sans-serif", "monospace", "cursive", "fantasy", "system-ui"]);

// The theme's families first, then the bundled face, then the generic one:
// a generic family in the theme's list would otherwise win over the bundled
// face on machines without the named fonts.
export function fontStack(families: string, bundled: string, generic: string): string {
  const named = families
    .split(",")
    .map((f) => f.trim())
    .filter((f) => f.length > 0 && !GENERIC_FAMILIES.has(f.toLowerCase()));
  return [...named, `"${bundled}"`, generic].join(", ");
}

export interface Shown {
  theme: DisplayTheme;
  mode: string;
  verse: VerseResult | null;
  lyric: LyricFrame | null;
  note: NoteFrame | null;
  highlights: Range[];
  secondaryHighlights: Range[];
  // The audience sees black; what is held stays for when it comes back.
  black: boolean;
}

// Words split at white space; a range [a, b) marks words a..b-1. A pair the
// wrong way round is taken as given in either order.
export function highlightedWords(text: string, ranges: Range[]): { word: string; marked: boolean }[] {
  const words = text.split(/\s+/).filter((w) => w.length > 0);
  return words.map((word, i) => ({
    word,
    marked: ranges.some(([a, b]) => i >= Math.min(a, b) && i < Math.max(a, b)),
  }));
}

function textWithHighlights(text: string, ranges: Range[], cls: string): HTMLElement {
  const p = el("p", { class: cls });
  if (ranges.length === 0) {
    p.textContent = text;
    return p;
  }
  highlightedWords(text, ranges).forEach(({ word, marked }, i) => {
    if (i > 0) p.append(" ");
    p.append(marked ? el("mark", { class: "hl" }, word) : word);
  });
  return p;
}

// A picture path the core turned into a data URL; anything that could leave
// the url() token is refused rather than escaped.
function safeDataUrl(u: unknown): string | null {
  if (typeof u !== "string" || !u.startsWith("data:image/")) return null;
  return /["'\\\s()]/.test(u) ? null : u;
}

export interface DisplayOptions {
  // A small copy on the operator's page: the same drawing, no cursor hiding.
  preview?: boolean;
}

export class DisplayPage {
  readonly root: HTMLElement;
  private readonly stage: HTMLElement;
  private readonly content: HTMLElement;
  private shown: Shown = {
    theme: DEFAULT_THEME,
    mode: "windowed",
    verse: null,
    lyric: null,
    note: null,
    highlights: [],
    secondaryHighlights: [],
    black: false,
  };
  private unlisten: Unlisten[] = [];
  private pictures = new Map<string, string | null>();

  private resize: ResizeObserver | null = null;

  constructor(private readonly bridge: Bridge, host: HTMLElement, options: DisplayOptions = {}) {
    this.content = el("div", { class: "content", attrs: { "data-testid": "display-content" } });
    this.stage = el("div", { class: "stage" }, this.content);
    this.root = el(
      "div",
      { class: options.preview ? "display preview" : "display", attrs: options.preview ? { "aria-hidden": "true" } : { "data-role": "display" } },
      this.stage,
    );
    clear(host);
    host.append(this.root);
    if (typeof ResizeObserver !== "undefined") {
      this.resize = new ResizeObserver(() => {
        this.measure();
        this.fit();
      });
      this.resize.observe(this.root);
    }
    // The bundled faces change the text's size once they have loaded.
    void host.ownerDocument.fonts?.ready.then(() => this.fit());
  }

  async start(): Promise<void> {
    const on = async <T>(event: string, f: (p: T) => void) => {
      this.unlisten.push(await this.bridge.listen<T>(event, (e) => f(e.payload)));
    };
    await on<VerseResult | null>("scripture_display", (v) => {
      this.shown = { ...this.shown, verse: v ?? null, highlights: [], secondaryHighlights: [] };
      if (v) this.shown = { ...this.shown, lyric: null, note: null };
      this.render();
    });
    await on<LyricFrame | null>("lyrics_display", (f) => {
      this.shown = { ...this.shown, lyric: f ?? null };
      if (f) this.shown = { ...this.shown, verse: null, note: null };
      this.render();
    });
    await on<NoteFrame | null>("note_display", (f) => {
      this.shown = { ...this.shown, note: f ?? null };
      if (f) this.shown = { ...this.shown, verse: null, lyric: null };
      this.render();
    });
    await on<null>("scripture_clear", () => {
      this.shown = { ...this.shown, verse: null, highlights: [], secondaryHighlights: [] };
      this.render();
    });
    await on<ScriptureHighlightPayload>("scripture_highlight", (h) => {
      if (!h || !this.shown.verse || h.verseId !== this.shown.verse.id) return;
      this.shown = { ...this.shown, highlights: h.ranges ?? [], secondaryHighlights: h.secondaryRanges ?? [] };
      this.render();
    });
    await on<DisplayTheme>("display_theme_update", (t) => {
      if (t && typeof t === "object") this.shown = { ...this.shown, theme: { ...DEFAULT_THEME, ...t } };
      this.render();
    });
    await on<boolean>("display_black", (b) => {
      this.shown = { ...this.shown, black: b === true };
      this.render();
    });
    await on<string>("display_mode_change", (m) => {
      if (typeof m === "string") this.shown = { ...this.shown, mode: m };
      this.render();
    });
    try {
      const s = await this.bridge.invoke<DisplayStatePayload>("display_get_state");
      this.shown = {
        theme: { ...DEFAULT_THEME, ...(s.theme ?? {}) },
        mode: s.mode ?? "windowed",
        verse: s.verse ?? null,
        lyric: s.lyric ?? null,
        note: s.note ?? null,
        highlights: s.highlights ?? [],
        secondaryHighlights: s.secondaryHighlights ?? [],
        black: s.black === true,
      };
    } catch (e) {
      console.error("display: no state from the core", e);
    }
    this.render();
  }

  async stop(): Promise<void> {
    this.resize?.disconnect();
    for (const u of this.unlisten.splice(0)) await u();
  }

  state(): Readonly<Shown> {
    return this.shown;
  }

  private background(): DisplayBackground {
    const t = this.shown.theme;
    if (this.shown.lyric && t.songBackground) return t.songBackground;
    if (this.shown.note && t.noteBackground) return t.noteBackground;
    return t;
  }

  private applyBackground(target: HTMLElement, b: DisplayBackground): void {
    const s = target.style;
    s.backgroundColor = b.backgroundColor;
    s.backgroundImage = "";
    if (b.backgroundMode === "gradient") {
      s.backgroundImage = `linear-gradient(${Number(b.gradientAngle) || 0}deg, ${b.gradientFrom}, ${b.gradientTo})`;
    } else if (b.backgroundMode === "image" && b.backgroundImage) {
      const path = b.backgroundImage;
      const known = this.pictures.get(path);
      if (known) s.backgroundImage = `url("${known}")`;
      if (known === undefined) {
        this.pictures.set(path, null);
        this.bridge
          .invoke<string | null>("read_file_data_url", { filePath: path })
          .then((u) => {
            this.pictures.set(path, safeDataUrl(u));
            this.render();
          })
          .catch((e) => console.error("display: background picture", e));
      }
    }
  }

  private applyTheme(): void {
    const t = this.shown.theme;
    const s = this.root.style;
    s.setProperty("--text-color", t.textColor);
    const main = fontStack(t.fontFamily, "Source Serif 4", "serif");
    s.setProperty("--font-family", main);
    s.setProperty("--font-size", scaled(t.fontSize));
    s.setProperty("--font-weight", t.textBold ? "700" : "400");
    s.setProperty("--text-align", t.textAlign);
    s.setProperty("--text-transform", t.textUppercase ? "uppercase" : "none");
    s.setProperty("--ref-color", t.referenceColor);
    s.setProperty("--ref-family", t.referenceFontFamily ? fontStack(t.referenceFontFamily, "Inter", "sans-serif") : main);
    s.setProperty("--ref-size", scaled(t.referenceFontSize * 2));
    s.setProperty("--ref-weight", t.referenceBold ? "700" : "400");
    s.setProperty("--ref-align", t.referenceAlign);
    s.setProperty("--hl-bg", t.highlightColor);
    s.setProperty("--hl-fg", t.highlightTextColor);
    s.setProperty("--outline", t.textOutline ? `${scaled(t.textOutlineWidth / 2)} ${t.textOutlineColor}` : "0 transparent");
    s.setProperty(
      "--shadow",
      t.textShadow ? `${scaled(t.textShadowX)} ${scaled(t.textShadowY)} ${scaled(t.textShadowBlur)} ${t.textShadowColor}` : "none",
    );
  }

  render(): void {
    const { verse, lyric, note, mode } = this.shown;
    this.applyTheme();
    this.root.dataset.mode = mode;
    const lowerThird = mode === "lower-third";
    this.root.classList.toggle("lower-third", lowerThird);
    // In the lower third the page itself stays clear for keying; the band
    // carries the background.
    this.root.style.background = lowerThird ? "transparent" : "";
    this.stage.style.background = "";
    this.applyBackground(lowerThird ? this.stage : this.root, this.background());
    clear(this.content);
    let kind = "empty";
    if (verse) {
      kind = "scripture";
      this.drawVerse(verse);
    } else if (lyric) {
      kind = "lyric";
      this.drawLyric(lyric);
    } else if (note) {
      kind = "note";
      this.drawNote(note);
    }
    this.root.dataset.kind = kind;
    this.root.classList.toggle("black", this.shown.black);
    this.stage.hidden = lowerThird && kind === "empty";
    this.measure();
    this.fit();
  }

  // The display's own size in pixels, for the style sheet's shares of it
  // (the window's size until the page is laid out).
  private measure(): void {
    const w = this.root.clientWidth;
    const h = this.root.clientHeight;
    if (w > 0 && h > 0) {
      this.root.style.setProperty("--w", `${w}px`);
      this.root.style.setProperty("--h", `${h}px`);
    }
  }

  // Shrinks the text until everything shown, reference included, fits the
  // screen (or the lower-third band). The reference never shrinks out of
  // view: past the smallest size the text is cut instead. Nothing to measure
  // before layout.
  fit(): void {
    const c = this.content;
    c.style.removeProperty("--fit");
    const body = c.querySelector<HTMLElement>(".fit-body");
    if (!body || this.stage.hidden || body.clientHeight <= 0) return;
    // The body's children keep their full size when the body is squeezed:
    // their extent against the body's box says whether anything is cut.
    // Two translations side by side are stretched to the body's height, so
    // what they hold is measured instead, the taller column counting.
    const fits = () => {
      const kids = Array.from(body.children).flatMap((k) => (k.classList.contains("passage") ? Array.from(k.children) : [k]));
      if (kids.length === 0) return true;
      let top = Infinity;
      let bottom = -Infinity;
      for (const k of kids) {
        const r = k.getBoundingClientRect();
        top = Math.min(top, r.top);
        bottom = Math.max(bottom, r.bottom);
      }
      return bottom - top <= body.getBoundingClientRect().height + 0.5;
    };
    if (fits()) return;
    let lo = MIN_FIT;
    let hi = 1;
    for (let i = 0; i < 8; i++) {
      const mid = (lo + hi) / 2;
      c.style.setProperty("--fit", mid.toFixed(4));
      if (fits()) lo = mid;
      else hi = mid;
    }
    c.style.setProperty("--fit", lo.toFixed(4));
  }

  private drawVerse(v: VerseResult): void {
    const t = this.shown.theme;
    const ref = el(
      "div",
      { class: "reference", attrs: { "data-testid": "reference" } },
      el("span", { class: "ref-text" }, referenceLabel(v.reference)),
      " ",
      el("span", { class: "ref-translation", attrs: { "data-testid": "translation-label" } }, translationLabel(v)),
    );
    const primary = el(
      "div",
      { class: "passage" },
      textWithHighlights(v.text, this.shown.highlights, "verse-text"),
    );
    const body = el("div", { class: "verse fit-body" });
    if (v.secondaryText) {
      body.classList.add(v.secondaryLayout === "stacked" ? "stacked" : "side-by-side");
      const second = el(
        "div",
        { class: "passage secondary" },
        textWithHighlights(v.secondaryText, this.shown.secondaryHighlights, "verse-text"),
        el(
          "div",
          { class: "secondary-label" },
          v.secondaryTranslationLabel || v.secondaryTranslation || "",
        ),
      );
      body.append(primary, second);
    } else {
      body.append(primary);
    }
    if (t.referencePosition === "above") this.content.append(ref, body);
    else this.content.append(body, ref);
  }

  private drawLyric(f: LyricFrame): void {
    const lines = el("div", { class: "lyric-lines fit-body" });
    for (const line of f.lines ?? []) lines.append(el("p", { class: "lyric-line" }, line));
    this.content.append(lines);
  }

  private drawNote(f: NoteFrame): void {
    const box = el("div", { class: "note fit-body" });
    if (f.title) box.append(el("h2", { class: "note-title" }, f.title));
    const blocks = f.blocks ?? [];
    if (blocks.length === 0) {
      for (const para of f.text.split(/\n+/)) if (para.trim()) box.append(el("p", { class: "note-text" }, para));
    }
    for (const b of blocks) {
      const p = el(b.kind === "heading" ? "h3" : "p", { class: `note-block note-${b.kind.replace(/[^a-z0-9-]/gi, "")}` });
      if (b.ordinal !== undefined && b.ordinal !== null) p.append(el("span", { class: "ordinal" }, `${b.ordinal}.`), " ");
      for (const r of b.runs ?? []) {
        let node: HTMLElement = el("span", {}, r.text);
        if (r.italic) node = el("em", {}, node);
        if (r.underline) node = el("u", {}, node);
        p.append(node);
      }
      box.append(p);
    }
    if (typeof f.sizeScale === "number" && Number.isFinite(f.sizeScale) && f.sizeScale > 0) {
      box.style.fontSize = `calc(var(--font-size) * ${f.sizeScale} * 0.8)`;
    }
    this.content.append(box);
  }
}
