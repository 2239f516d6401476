// The studio's social export: a transcribed service read back, corrected
// by the operator, made into text posts and verse cards (by the export
// server, or on this computer when it cannot be reached), and saved.
import { errorText } from "../shared/bridge";
import { button, clear, el } from "../shared/dom";
import { line, section, type Desk, type Panel } from "../broadcast/desk";
import type { SessionRow } from "../operator/history";
import { StudioMedia } from "./studio_media";
import { StudioWriting, type StudioDocument } from "./studio_write";

export interface TextPost {
  id: string;
  style: string;
  title: string;
  content: string;
  scriptures: string[];
  hashtags: string[];
  attribution: string;
}

export interface CardImage {
  dataUrl: string;
  reference: string;
  style: string;
  variation: number;
}

interface Generated {
  images: CardImage[];
  offline: boolean;
  textPosts: TextPost[];
}

export const STAGES: Record<string, string> = {
  correcting: "Reading the transcript…",
  generating: "Writing the posts…",
  "rendering-images": "Drawing the verse cards…",
  done: "Done.",
};

// Only a PNG the core drew becomes a picture.
export function pngUrl(u: unknown): string | null {
  return typeof u === "string" && /^data:image\/png;base64,[A-Za-z0-9+/=]+$/.test(u) ? u : null;
}

// A post as it is copied: its words, the passages and the tags.
export function postText(p: TextPost): string {
  const tags = (p.hashtags ?? []).filter((t) => typeof t === "string" && t).join(" ");
  return [p.content.trim(), p.attribution?.trim() ?? "", tags].filter(Boolean).join("\n\n");
}

// What the core keeps for a service (`studio_get_all_content`).
export interface KeptContent {
  id: number;
  session_id: string;
  content_type: string;
  content: string;
  generated_at: number;
  updated_at: number | null;
}

export const KEPT = { posts: "social-posts", transcript: "corrected-transcript" } as const;
const KEPT_NAMES: Record<string, string> = {
  [KEPT.posts]: "Text posts",
  [KEPT.transcript]: "The corrected transcript",
  "sermon-notes": "Sermon notes",
  "devotional-week": "Devotionals for the week",
  "feed-post": "Naveport feed post",
};

// "Sermon notes, made 9 March 2025 10:02, changed 10:40".
export function keptLine(k: KeptContent, at: (ms: number) => string = stamp): string {
  const name = KEPT_NAMES[k.content_type] ?? String(k.content_type).slice(0, 60);
  const made = at(k.generated_at);
  const changed = typeof k.updated_at === "number" && k.updated_at > k.generated_at ? `, changed ${at(k.updated_at)}` : "";
  return `${name}, made ${made}${changed}`;
}

function stamp(ms: number): string {
  const d = new Date(ms);
  if (!Number.isFinite(d.getTime())) return "at an unknown time";
  return d.toLocaleString("en-GB", { day: "numeric", month: "long", year: "numeric", hour: "2-digit", minute: "2-digit" });
}

const isKept = (k: unknown): k is KeptContent =>
  !!k && typeof (k as KeptContent).content_type === "string" && typeof (k as KeptContent).content === "string" && typeof (k as KeptContent).generated_at === "number";

const isPost = (p: unknown): p is TextPost => !!p && typeof (p as TextPost).title === "string" && typeof (p as TextPost).content === "string";
const when = (t: string) => String(t ?? "").replace("T", " ").replace(/(:\d\d)(\.\d+)?Z?$/, "$1").slice(0, 16);

export class StudioPanel implements Panel {
  readonly root: HTMLElement;
  private readonly session = el("select", { class: "settings-input", attrs: { "data-testid": "studio-session", "aria-label": "Service" } });
  private readonly text = el("textarea", { class: "bc-transcript", attrs: { "data-testid": "studio-text", "aria-label": "Transcript to correct", maxlength: "200000" } });
  private readonly note = line("bc-note", "studio-note");
  private readonly bar = el("progress", { class: "busy", attrs: { max: "100", value: "0", "data-testid": "studio-progress" } });
  private readonly results = el("div", { class: "bc-results", attrs: { "data-testid": "studio-results" } });
  private readonly keptList = el("ul", { class: "bc-kept", attrs: { "data-testid": "studio-kept" } });
  private readonly keptNote = line("bc-note", "studio-kept-note");
  private readonly keepTimers = new Map<string, unknown>();
  private kept: KeptContent[] = [];
  private readonly makeButton: HTMLButtonElement;
  private readonly saveButton: HTMLButtonElement;
  private readonly readButton: HTMLButtonElement;
  private listening = false;
  private busy = false;
  private made: { sessionId: string; out: Generated } | null = null;
  private readonly writing: StudioWriting;

  constructor(private readonly desk: Desk) {
    this.readButton = button("Read the transcript", "small", () => void this.read(), "studio-read");
    this.makeButton = button("Make posts and cards", "primary small", () => void this.generate(), "studio-generate");
    this.saveButton = button("Save every picture…", "small", () => void this.saveAll(), "studio-save-all");
    this.makeButton.disabled = true;
    this.saveButton.disabled = true;
    this.bar.hidden = true;
    this.root = el(
      "div",
      { class: "bc-panel", attrs: { "data-testid": "panel-studio" } },
      section(
        "Social posts from a service",
        "studio-section",
        el("p", { class: "settings-help" }, "Choose a service, read its transcript back and put right what was misheard; then four text posts and cards of the verses named most are made from it."),
        el("div", { class: "settings-inline" }, this.session, this.readButton),
        this.text,
        el("div", { class: "settings-inline" }, this.makeButton, this.saveButton),
        this.bar,
        this.note,
      ),
      section(
        "Kept for this service",
        "studio-kept-section",
        el("p", { class: "settings-help" }, "What was made and written for the chosen service is kept with it: open it again to change it, copy it or save it again."),
        this.keptList,
        this.keptNote,
      ),
      this.results,
    );
    this.session.addEventListener("change", () => void this.listKept());
    this.text.hidden = true;
    this.text.placeholder = "The transcript appears here to correct.";
    this.writing = new StudioWriting(desk, {
      sessionId: () => this.session.value,
      transcript: () => (this.text.hidden ? "" : this.text.value),
      posts: () => (this.made?.out.textPosts ?? []).map((p) => ({ title: p.title, text: postText(p) })),
      keep: (doc: StudioDocument) => this.keep(doc.type, doc.content),
    });
    this.root.append(...this.writing.sections);
    // The live chat and stock media sit below, shown with the tab.
    const media = new StudioMedia(desk);
    this.root.append(media.root);
    const social = this.shown.bind(this);
    this.shown = async () => void (await Promise.all([social(), media.shown()]));
  }

  async shown(): Promise<void> {
    void this.writing.shown();
    if (!this.listening) {
      this.listening = true;
      await this.desk.bridge.listen<{ percent: number; stage: string }>("social_export_progress", (e) => this.progress(e.payload));
    }
    if (this.busy) return;
    const keep = this.session.value;
    let rows: SessionRow[] = [];
    try {
      const r = await this.desk.bridge.invoke<SessionRow[]>("transcription_get_sessions", { limit: 50, offset: 0 });
      rows = Array.isArray(r) ? r.filter((x) => x && typeof x.id === "string") : [];
    } catch (e) {
      this.say(`The services could not be listed: ${errorText(e)}`, true);
    }
    clear(this.session);
    if (rows.length === 0) this.session.append(el("option", { attrs: { value: "" } }, "No transcribed service yet"));
    for (const r of rows) this.session.append(el("option", { attrs: { value: r.id } }, `${(r.title || "Untitled service").slice(0, 60)} · ${when(r.started_at)}`));
    if (keep && rows.some((r) => r.id === keep)) this.session.value = keep;
    this.readButton.disabled = rows.length === 0;
    await this.listKept();
  }

  // ---- kept with the service ----

  // Kept a moment after the last change, in the core's history with the
  // service; a failure is said, the words stay on the page.
  private keep(type: string, content: string): void {
    const sessionId = this.session.value;
    if (!sessionId) return;
    this.desk.timers.clear(this.keepTimers.get(type));
    this.keepTimers.set(type, this.desk.timers.set(() => void this.keepNow(sessionId, type, content), 800));
  }

  private async keepNow(sessionId: string, contentType: string, content: string): Promise<void> {
    this.keepTimers.delete(contentType);
    try {
      await this.desk.bridge.invoke("studio_save_content", { sessionId, contentType, content });
      if (sessionId === this.session.value) await this.listKept();
    } catch (e) {
      this.keptNote.textContent = `${KEPT_NAMES[contentType] ?? "It"} could not be kept with the service: ${errorText(e)}. The words are still on the page.`;
      this.keptNote.classList.add("error");
    }
  }

  private keptAsked = 0;

  private async listKept(): Promise<void> {
    const sessionId = this.session.value;
    const asked = ++this.keptAsked;
    this.keptNote.classList.remove("error");
    if (!sessionId) {
      clear(this.keptList);
      this.kept = [];
      this.keptNote.textContent = "Choose a service to see what was kept for it.";
      return;
    }
    let kept: KeptContent[];
    try {
      const r = await this.desk.bridge.invoke<KeptContent[]>("studio_get_all_content", { sessionId });
      kept = Array.isArray(r) ? r.filter(isKept).slice(0, 50) : [];
    } catch (e) {
      if (asked !== this.keptAsked) return;
      clear(this.keptList);
      this.kept = [];
      this.keptNote.textContent = `What was kept for this service could not be read: ${errorText(e)}`;
      this.keptNote.classList.add("error");
      return;
    }
    // Only the newest listing is drawn: two asked at once would both add.
    if (asked !== this.keptAsked || sessionId !== this.session.value) return;
    clear(this.keptList);
    this.kept = kept;
    for (const k of this.kept) {
      const open = button("Open", "quiet small", () => void this.reopen(k), "studio-kept-open");
      this.keptList.append(el("li", { attrs: { "data-testid": "studio-kept-item" } }, el("span", {}, keptLine(k)), open));
    }
    const all = this.kept.length > 1 ? button("Open all of it", "small", () => void this.reopenAll(), "studio-kept-open-all") : null;
    if (all) this.keptList.append(el("li", {}, all));
    this.keptNote.textContent = this.kept.length ? "" : "Nothing is kept for this service yet: what is made or written for it is kept by itself.";
    console.log(`vantora: studio keeps ${this.kept.map((k) => k.content_type).join(", ") || "nothing"} for the service`);
  }

  private async reopenAll(): Promise<void> {
    for (const k of this.kept) await this.reopen(k, false);
    this.say("Everything kept for this service is open again: change it, copy it or save it again.");
  }

  private async reopen(k: KeptContent, tell = true): Promise<void> {
    if (k.content_type === KEPT.transcript) {
      this.text.value = k.content.slice(0, 200_000);
      this.text.hidden = false;
      this.makeButton.disabled = this.text.value.trim() === "";
    } else if (k.content_type === KEPT.posts) {
      let posts: TextPost[] = [];
      try {
        const v = JSON.parse(k.content) as { textPosts?: unknown };
        posts = Array.isArray(v?.textPosts) ? v.textPosts.filter(isPost).slice(0, 12) : [];
      } catch {
        posts = [];
      }
      if (posts.length === 0) return this.say("The posts kept for this service could not be read back.", true);
      // The cards are drawn again only when the posts are made again; the
      // ones made earlier in this run are still there to save.
      const cards = await this.desk.bridge.invoke<CardImage[]>("social_export_cached_images", { sessionId: k.session_id }).catch(() => []);
      const images = Array.isArray(cards) ? cards.filter((i) => pngUrl(i?.dataUrl)).slice(0, 40) : [];
      this.made = { sessionId: k.session_id, out: { images, offline: false, textPosts: posts } };
      this.show(this.made.out);
      this.saveButton.disabled = false;
    } else if (!this.writing.reopen({ type: k.content_type, content: k.content })) {
      return this.say(`${keptLine(k)} could not be opened here.`, true);
    }
    if (tell) this.say(`${KEPT_NAMES[k.content_type] ?? "It"} open again: change it, copy it or save it again.`);
  }

  // Opened as its own page, the keyboard is on the next thing to do: what
  // was kept for the service, else reading its transcript.
  takeKeyboard(): void {
    const open = this.keptList.querySelector<HTMLButtonElement>("[data-testid=studio-kept-open-all]") ?? this.keptList.querySelector<HTMLButtonElement>("[data-testid=studio-kept-open]");
    const target = open ?? (this.readButton.disabled ? this.session : this.readButton);
    target.focus();
    console.log(`vantora: studio page open, the keyboard on ${target.textContent?.trim() || "the service"}`);
  }

  private say(text: string, isError = false): void {
    this.note.textContent = text;
    this.note.classList.toggle("error", isError);
  }

  private progress(p: { percent: number; stage: string }): void {
    if (!this.busy || !p || typeof p.percent !== "number") return;
    this.bar.value = Math.max(0, Math.min(100, p.percent));
    this.say(STAGES[p.stage] ?? `${Math.round(p.percent)}%`);
  }

  private async read(): Promise<void> {
    const sessionId = this.session.value;
    if (!sessionId) return;
    await this.work(async () => {
      const r = await this.desk.bridge.invoke<{ correctedText: string }>("social_export_correct", { sessionId });
      this.text.value = typeof r?.correctedText === "string" ? r.correctedText : "";
      this.text.hidden = false;
      this.makeButton.disabled = this.text.value.trim() === "";
      this.say(this.text.value.trim() ? "Put right what was misheard, then make the posts." : "This service has no transcript to make posts from.");
      queueMicrotask(() => (this.makeButton.disabled ? this.text : this.makeButton).focus());
      await this.showKeptCards(sessionId);
    }, "The transcript could not be read");
  }

  // The verse cards made for this service earlier in this run, shown again
  // so they can still be saved.
  private async showKeptCards(sessionId: string): Promise<void> {
    const kept = await this.desk.bridge.invoke<CardImage[]>("social_export_cached_images", { sessionId }).catch(() => []);
    const images = Array.isArray(kept) ? kept.filter((i) => pngUrl(i?.dataUrl)).slice(0, 40) : [];
    if (images.length === 0) return;
    this.made = { sessionId, out: { images, offline: false, textPosts: [] } };
    this.show(this.made.out);
    this.say(`${images.length === 1 ? "1 verse card" : `${images.length} verse cards`} made earlier for this service ${images.length === 1 ? "is" : "are"} below. Put right what was misheard to make new posts.`);
  }

  // The text posts drawn as square pictures, to post as images.
  private async drawPosts(posts: TextPost[], into: HTMLElement, save: HTMLButtonElement): Promise<void> {
    clear(into);
    into.append(el("p", { class: "settings-help" }, "Drawing the posts as pictures…"));
    try {
      const got = await this.desk.bridge.invoke<{ title: string; dataUrl: string }[]>("social_export_post_cards", { posts: posts.map((p) => ({ title: p.title, content: p.content })) });
      const pictures = Array.isArray(got) ? got.filter((g) => pngUrl(g?.dataUrl)) : [];
      clear(into);
      for (const g of pictures) {
        const title = String(g.title ?? "").slice(0, 120);
        into.append(el("figure", { class: "bc-card", attrs: { "data-testid": "post-picture" } }, el("img", { attrs: { src: pngUrl(g.dataUrl)!, alt: `Picture of the post ${title}` } }), el("figcaption", {}, title)));
      }
      save.hidden = pictures.length === 0;
      this.say(pictures.length ? (pictures.length === 1 ? "1 post drawn as a picture." : `${pictures.length} posts drawn as pictures.`) : "The posts could not be drawn as pictures.", pictures.length === 0);
    } catch (e) {
      clear(into);
      this.say(`The posts were not drawn as pictures: ${errorText(e)}`, true);
    }
  }

  private async savePosts(posts: TextPost[]): Promise<void> {
    try {
      const saved = await this.desk.bridge.invoke<{ path: string }[]>("social_export_post_images", { posts: posts.map((p) => ({ title: p.title, content: p.content })) });
      const paths = Array.isArray(saved) ? saved.map((s) => s?.path).filter((x): x is string => typeof x === "string" && x !== "") : [];
      if (paths.length === 0) return this.say("No post picture was saved.", true);
      const folder = paths[0].slice(0, Math.max(0, paths[0].lastIndexOf("/"))) || paths[0];
      this.say(`${paths.length === 1 ? "1 post picture" : `${paths.length} post pictures`} saved in ${folder}.`);
    } catch (e) {
      this.say(`The post pictures were not saved: ${errorText(e)}`, true);
    }
  }

  private async generate(): Promise<void> {
    const sessionId = this.session.value;
    const corrected = this.text.value;
    if (!sessionId || !corrected.trim()) return;
    await this.work(async () => {
      const out = await this.desk.bridge.invoke<Generated>("social_export_generate", { sessionId, correctedText: corrected });
      const made: Generated = {
        images: Array.isArray(out?.images) ? out.images.filter((i) => pngUrl(i?.dataUrl)) : [],
        offline: !!out?.offline,
        textPosts: Array.isArray(out?.textPosts) ? out.textPosts.filter(isPost) : [],
      };
      this.made = { sessionId, out: made };
      this.show(made);
      this.keep(KEPT.transcript, corrected);
      this.keep(KEPT.posts, JSON.stringify({ textPosts: made.textPosts }));
      queueMicrotask(() => this.results.querySelector<HTMLElement>("[data-testid=post-text]")?.focus());
      this.saveButton.disabled = made.images.length === 0 && made.textPosts.length === 0;
      this.say(`${made.textPosts.length} posts and ${made.images.length} verse cards made.${made.offline ? " The cards were drawn on this computer: the export server could not be reached or did not answer properly." : ""}`);
    }, "The posts were not made");
  }

  private async work(f: () => Promise<void>, failed: string): Promise<void> {
    this.busy = true;
    this.bar.hidden = false;
    this.bar.value = 0;
    for (const b of [this.readButton, this.makeButton, this.saveButton]) b.disabled = true;
    try {
      await f();
    } catch (e) {
      this.say(`${failed}: ${errorText(e)}`, true);
    } finally {
      this.busy = false;
      this.bar.hidden = true;
      this.readButton.disabled = this.session.value === "";
      this.makeButton.disabled = this.text.hidden || this.text.value.trim() === "";
      this.saveButton.disabled = !this.made;
    }
  }

  private show(g: Generated): void {
    clear(this.results);
    for (const p of g.textPosts) console.log(`vantora: studio post ${p.title.slice(0, 40)}: ${p.content.replace(/\s+/g, " ").slice(0, 300)}`);
    const posts = el("div", { class: "bc-posts" });
    for (const p of g.textPosts) {
      const copy = button("Copy", "quiet small", () => void this.copy(p, copy), "post-copy");
      posts.append(
        el(
          "article",
          { class: "bc-post", attrs: { "data-testid": "post-card" } },
          el("h4", {}, p.title.slice(0, 120)),
          this.postArea(p),
          p.hashtags?.length ? el("p", { class: "settings-help" }, p.hashtags.slice(0, 12).join(" ")) : null,
          el("div", { class: "settings-actions" }, copy),
        ),
      );
    }
    const cards = el("div", { class: "bc-cards" });
    for (const c of g.images) {
      const url = pngUrl(c.dataUrl)!;
      cards.append(
        el(
          "figure",
          { class: "bc-card", attrs: { "data-testid": "verse-card" } },
          el("img", { attrs: { src: url, alt: `Card of ${String(c.reference).slice(0, 60)}` } }),
          el("figcaption", {}, String(c.reference).slice(0, 60), g.offline ? el("span", { class: "bc-offline", attrs: { "data-testid": "card-offline" } }, "offline") : null),
          button("Save…", "quiet small", () => void this.saveOne(c), "card-save"),
        ),
      );
    }
    if (g.textPosts.length) {
      this.results.append(section("Posts", "posts-section", posts));
      const pictures = el("div", { class: "bc-cards", attrs: { "data-testid": "post-pictures" } });
      const save = button("Save the post pictures", "small", () => void this.savePosts(g.textPosts), "studio-post-save");
      save.hidden = true;
      const draw = button("Draw the posts as pictures", "small", () => void this.drawPosts(g.textPosts, pictures, save), "studio-post-pictures");
      this.results.append(
        section(
          "Post pictures",
          "post-pictures-section",
          el("p", { class: "settings-help" }, "Each post drawn as a square picture, for places that take pictures rather than text."),
          el("div", { class: "settings-actions" }, draw, save),
          pictures,
        ),
      );
    }
    if (g.images.length) this.results.append(section("Verse cards", "cards-section", cards));
  }

  // A post's words, to put right before it is copied or drawn; each change
  // is kept with the service.
  private postArea(p: TextPost): HTMLTextAreaElement {
    // The keyboard comes in at the post's start, not at its hashtags.
    const toStart = () => {
      area.setSelectionRange(0, 0);
      area.scrollTop = 0;
    };
    const area = el("textarea", { class: "bc-post-text", attrs: { "data-testid": "post-text", "aria-label": `The words of ${p.title.slice(0, 80)}`, maxlength: "5000", rows: "6" } });
    area.value = p.content.slice(0, 5000);
    area.addEventListener("focus", toStart, { once: true });
    area.addEventListener("input", () => {
      p.content = area.value;
      if (this.made) this.keep(KEPT.posts, JSON.stringify({ textPosts: this.made.out.textPosts }));
    });
    return area;
  }

  private async copy(p: TextPost, b: HTMLButtonElement): Promise<void> {
    try {
      await navigator.clipboard.writeText(postText(p));
      b.textContent = "Copied";
    } catch {
      this.say("The page may not write to the clipboard here: select the post's words and copy them.", true);
    }
  }

  private async saveOne(c: CardImage): Promise<void> {
    try {
      const path = await this.desk.bridge.invoke<string>("social_export_save_image", { dataUrl: c.dataUrl, name: `verse ${c.reference}` });
      this.say(path ? `Saved: ${path}` : "Not saved.");
    } catch (e) {
      this.say(`The card was not saved: ${errorText(e)}`, true);
    }
  }

  private async saveAll(): Promise<void> {
    if (!this.made) return;
    try {
      const done = await this.desk.bridge.invoke<boolean>("social_export_save_images", { sessionId: this.made.sessionId });
      this.say(done ? "Every card and post picture is saved in the folder chosen." : "Nothing was saved.");
    } catch (e) {
      this.say(`The pictures were not saved: ${errorText(e)}`, true);
    }
  }
}
