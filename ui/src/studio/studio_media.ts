// The studio's media side: a live stream's chat in a window of its own
// beside the program, and free stock pictures and videos found through the
// cloud, looked at here and taken into the media library.
import { errorText } from "../shared/bridge";
import { button, clear, el } from "../shared/dom";
import { line, plural, section, type Desk } from "../broadcast/desk";
import { sizeText, type LibraryItem } from "../operator/library/library";
import { textInput } from "../shared/sheet";
import "./studio_media.css";

// ---- the live chat link ----

export type ChatTarget = { videoId: string } | { liveUrl: string } | { refused: string };

export const CHAT_EMPTY = "Paste the stream's YouTube link first.";
export const CHAT_REFUSED = "That is not a YouTube link Vantora can open the chat of: paste the stream's watch or share link, its pop-out chat link, or the channel's page.";
export const CHAT_NO_VIDEO = "That YouTube link does not name a video.";
export const CHAT_NOT_LIVE = "The channel is not live yet, so there is no chat to open. Try again once the stream has started.";

const VIDEO_ID = /^[A-Za-z0-9_-]{11}$/;
// Where the video site serves watch, channel and chat pages.
const SITE_HOSTS = new Set(["youtube.com", "www.youtube.com", "m.youtube.com", "music.youtube.com", "youtube-nocookie.com", "www.youtube-nocookie.com"]);
const SHORT_HOSTS = new Set(["youtu.be", "www.youtu.be"]);
const STUDIO_HOST = "studio.youtube.com";
// The one form of a channel's live page that the core looks up.
const LIVE_PAGE_BASE = "https://www.youtube.com";
// Paths whose next segment is the video's id.
const ID_PATHS = new Set(["shorts", "live", "embed"]);
const CHANNEL_PATHS = new Set(["c", "user", "channel"]);

const video = (id: string | null | undefined): ChatTarget => (id && VIDEO_ID.test(id) ? { videoId: id } : { refused: CHAT_NO_VIDEO });

// What the operator pasted, reduced to what the core opens: a video's id,
// or a channel's live page to look the live video up on.
export function chatTarget(pasted: string): ChatTarget {
  const text = pasted.trim();
  if (!text) return { refused: CHAT_EMPTY };
  if (VIDEO_ID.test(text)) return { videoId: text };
  let url: URL;
  try {
    url = new URL(/^[a-z][a-z0-9+.-]*:/i.test(text) ? text : `https://${text}`);
  } catch {
    return { refused: CHAT_REFUSED };
  }
  if (url.protocol !== "https:" && url.protocol !== "http:") return { refused: CHAT_REFUSED };
  const segs = url.pathname.split("/").filter(Boolean);
  const host = url.hostname;
  if (SHORT_HOSTS.has(host)) return segs.length === 1 ? video(segs[0]) : { refused: CHAT_NO_VIDEO };
  if (host === STUDIO_HOST) return segs[0] === "video" && segs.length >= 2 ? video(segs[1]) : { refused: CHAT_REFUSED };
  if (!SITE_HOSTS.has(host)) return { refused: CHAT_REFUSED };
  const [first = "", second = ""] = segs;
  if ((first === "watch" || first === "live_chat") && segs.length === 1) return video(url.searchParams.get("v"));
  if (ID_PATHS.has(first) && segs.length === 2) return video(second);
  if (first.startsWith("@") && first.length > 1) return { liveUrl: `${LIVE_PAGE_BASE}/${first}/live` };
  if (CHANNEL_PATHS.has(first) && second) return { liveUrl: `${LIVE_PAGE_BASE}/${first}/${second}/live` };
  return { refused: CHAT_REFUSED };
}

// ---- what the cloud says of stock media ----

export type StockKind = "image" | "video";

export interface StockProvider {
  id: string;
  name: string;
  ready: boolean;
  // Why it cannot be searched now; "" when it can.
  why: string;
}

export interface StockResult {
  id: string;
  title: string;
  kind: StockKind;
  provider: string;
  author: string;
  thumbUrl: string;
  previewUrl: string;
  downloadUrl: string;
}

export interface StockPage {
  results: StockResult[];
  page: number;
  pages: number | null;
  hasNext: boolean;
}

const NAMES: Record<string, string> = { pexels: "Pexels", pixabay: "Pixabay" };
const rec = (v: unknown): Record<string, unknown> => (v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : {});
const str = (v: unknown): string => (typeof v === "string" ? v.trim() : typeof v === "number" && Number.isFinite(v) ? String(v) : "");
const firstStr = (r: Record<string, unknown>, keys: string[]) => keys.map((k) => str(r[k])).find(Boolean) ?? "";
const count = (v: unknown): number | null => (typeof v === "number" && Number.isInteger(v) && v >= 0 ? v : null);
const firstCount = (r: Record<string, unknown>, keys: string[]) => keys.map((k) => count(r[k])).find((n) => n !== null) ?? null;
const isKind = (k: unknown): k is StockKind => k === "image" || k === "video";

export const providerName = (id: string) => NAMES[id] ?? (id ? id[0].toUpperCase() + id.slice(1) : "Stock");

// The providers list: bare ids or records, as a list or under "providers".
export function readProviders(answer: unknown): StockProvider[] {
  const list = Array.isArray(answer) ? answer : rec(answer).providers;
  if (!Array.isArray(list)) return [];
  const out: StockProvider[] = [];
  for (const p of list) {
    const r = typeof p === "string" ? { id: p } : rec(p);
    const id = str(r.id);
    if (!id || out.some((o) => o.id === id)) continue;
    const reason = firstStr(r, ["reason", "message"]);
    const why = r.configured === false ? "not configured" : r.available === false || r.enabled === false ? (reason ? `unavailable: ${reason}` : "unavailable") : "";
    out.push({ id, name: firstStr(r, ["name", "displayName", "label"]) || providerName(id), ready: !why, why });
  }
  return out;
}

function readResult(v: unknown, asked: { provider: string; kind: StockKind }): StockResult | null {
  const r = rec(v);
  const id = str(r.id);
  if (!id) return null;
  const user = rec(r.user);
  const tags = Array.isArray(r.tags) ? r.tags.map(str).filter(Boolean).join(", ") : str(r.tags);
  const downloadUrl = firstStr(r, ["downloadUrl", "download", "url", "src"]);
  return {
    id,
    title: (firstStr(r, ["title", "alt", "description"]) || tags).slice(0, 200),
    kind: isKind(r.kind) ? r.kind : asked.kind,
    provider: firstStr(r, ["provider"]) || asked.provider,
    author: (firstStr(r, ["author", "photographer", "creator"]) || str(r.user) || str(user.name)).slice(0, 120),
    thumbUrl: firstStr(r, ["thumbUrl", "thumbnailUrl", "thumbnail", "thumb"]),
    previewUrl: firstStr(r, ["previewUrl", "preview"]) || downloadUrl,
    downloadUrl,
  };
}

// One page of search results and where it sits among the pages.
export function readSearch(answer: unknown, asked: { provider: string; kind: StockKind; page: number }): StockPage {
  const a = rec(answer);
  const list = Array.isArray(answer) ? answer : [a.results, a.items, a.hits].find(Array.isArray) ?? [];
  const results = list.map((v) => readResult(v, asked)).filter((x): x is StockResult => x !== null);
  const page = Math.max(1, firstCount(a, ["page"]) ?? asked.page);
  const total = firstCount(a, ["total", "totalResults", "totalHits"]);
  const perPage = firstCount(a, ["perPage", "per_page"]);
  let pages = firstCount(a, ["totalPages", "total_pages", "pages", "pageCount"]);
  if (pages === null && total !== null && perPage) pages = Math.ceil(total / perPage);
  const told = [a.hasMore, a.hasNext].find((x) => typeof x === "boolean") as boolean | undefined;
  const hasNext = results.length > 0 && (told ?? (pages !== null ? page < pages : typeof a.next === "boolean" ? a.next : true));
  return { results, page, pages, hasNext };
}

// ---- download progress ----

export interface Progress {
  // 0 to 1, or null while the size is not known.
  fraction: number | null;
  text: string;
}

export function progressOf(received: number, total: number | null): Progress {
  const got = sizeText(received) || "0 bytes";
  if (total === null || total <= 0) return { fraction: null, text: `${got} so far` };
  const fraction = Math.min(1, received / total);
  return { fraction, text: `${got} of ${sizeText(total)} (${Math.floor(fraction * 100)}%)` };
}

interface ProgressEvent {
  id: string;
  received: number;
  total: number | null;
}

// A progress event as the core sends it, or nothing.
export function readProgress(p: unknown): ProgressEvent | null {
  const r = rec(p);
  const received = count(r.received);
  if (typeof r.id !== "string" || received === null) return null;
  return { id: r.id, received, total: count(r.total) };
}

// ---- the page's part ----

// Bytes the core answered as they are, made into something an element shows.
export interface ObjectUrls {
  make(bytes: ArrayBuffer | ArrayBufferView | Blob, type: string): string;
  drop(url: string): void;
}

const browserUrls: ObjectUrls = {
  make: (bytes, type) => URL.createObjectURL(bytes instanceof Blob ? bytes : new Blob([bytes], type ? { type } : {})),
  drop: (url) => URL.revokeObjectURL(url),
};

const isRaw = (v: unknown): v is ArrayBuffer | ArrayBufferView | Blob => v instanceof ArrayBuffer || ArrayBuffer.isView(v) || (typeof Blob !== "undefined" && v instanceof Blob);
const rawSize = (v: ArrayBuffer | ArrayBufferView | Blob) => (v instanceof Blob ? v.size : v.byteLength);
const VIDEO_TYPES: Record<string, string> = { mp4: "video/mp4", webm: "video/webm", mov: "video/quicktime" };
const videoType = (url: string) => VIDEO_TYPES[(/\.([a-z0-9]+)(?:[?#]|$)/i.exec(url)?.[1] ?? "").toLowerCase()] ?? "video/mp4";
const quoted = (s: string) => `“${s}”`;

interface Download {
  row: HTMLElement;
  bar: HTMLProgressElement;
  state: HTMLElement;
  received: number;
}

export class StudioMedia {
  readonly root: HTMLElement;
  // Live chat
  private readonly link = textInput("chat-link", 2000, "YouTube link: the stream, its chat, or the channel");
  private readonly chatState = el("span", { class: "sm-chat-state", attrs: { "data-testid": "chat-state" } }, "Closed");
  private readonly chatNote = line("bc-note", "chat-note");
  private readonly openButton: HTMLButtonElement;
  private readonly closeButton: HTMLButtonElement;
  private chatBusy = false;
  // Stock media
  private readonly providerLine = el("p", { class: "settings-help sm-providers", attrs: { "data-testid": "stock-providers" } });
  private readonly provider = el("select", { class: "settings-input sm-provider", attrs: { "data-testid": "stock-provider", "aria-label": "Provider" } });
  private readonly kind = el("select", { class: "settings-input sm-kind", attrs: { "data-testid": "stock-kind", "aria-label": "Pictures or videos" } });
  private readonly query = textInput("stock-query", 200, "What to look for, such as sunrise");
  private readonly searchButton: HTMLButtonElement;
  private readonly stockNote = line("bc-note", "stock-note");
  private readonly thumbNote = line("bc-note", "stock-thumb-note");
  private readonly preview = el("div", { class: "sm-preview", attrs: { "data-testid": "stock-preview" } });
  private readonly grid = el("div", { class: "sm-grid", attrs: { "data-testid": "stock-results" } });
  private readonly pager = el("div", { class: "settings-inline sm-pager", attrs: { "data-testid": "stock-pager" } });
  private readonly downloadList = el("ul", { class: "sm-downloads", attrs: { "data-testid": "stock-downloads" } });
  private providers: StockProvider[] | null = null;
  private asked: { provider: string; kind: StockKind; q: string; page: number } | null = null;
  private searches = 0;
  private thumbs: string[] = [];
  private previewUrl: string | null = null;
  private previews = 0;
  private readonly downloads = new Map<string, Download>();
  private listening = false;
  private listing: Promise<void> | null = null;

  constructor(private readonly desk: Desk, private readonly urls: ObjectUrls = browserUrls) {
    this.openButton = button("Open chat", "primary small", () => void this.openChat(), "chat-open");
    this.closeButton = button("Close chat", "small", () => void this.closeChat(), "chat-close");
    this.closeButton.disabled = true;
    this.link.setAttribute("aria-label", "YouTube link");
    this.link.addEventListener("keydown", (e) => {
      if (e.key === "Enter") void this.openChat();
    });
    this.searchButton = button("Search", "primary small", () => void this.search(1), "stock-search");
    this.searchButton.disabled = true;
    this.query.setAttribute("aria-label", "What to look for");
    this.query.addEventListener("keydown", (e) => {
      if (e.key === "Enter") void this.search(1);
    });
    for (const [v, label] of [["image", "Pictures"], ["video", "Videos"]]) this.kind.append(el("option", { attrs: { value: v } }, label));
    this.preview.hidden = true;
    this.pager.hidden = true;
    this.root = el(
      "div",
      { class: "sm-media", attrs: { "data-testid": "studio-media" } },
      section(
        "Live chat",
        "chat-section",
        el("p", { class: "settings-help" }, "Paste the YouTube link of the stream, its pop-out chat or the channel's page; the chat opens in a window of its own. A channel's page opens the chat of the stream live on it now."),
        el("div", { class: "settings-inline" }, this.link, this.openButton, this.closeButton),
        el("p", { class: "settings-help sm-chat-line" }, "Chat window: ", this.chatState),
        this.chatNote,
      ),
      section(
        "Stock pictures and videos",
        "stock-section",
        el("p", { class: "settings-help" }, "Free pictures and videos found through your Vantora account. What you add goes into the media library, in the Stock folder of the media folder."),
        this.providerLine,
        el("div", { class: "settings-inline sm-search" }, this.provider, this.kind, this.query, this.searchButton),
        this.stockNote,
        this.downloadList,
        this.preview,
        this.thumbNote,
        this.grid,
        this.pager,
      ),
    );
  }

  async shown(): Promise<void> {
    if (!this.listening) {
      this.listening = true;
      await this.desk.bridge.listen("chat_closed", () => this.chatClosed());
      await this.desk.bridge.listen("stock_download_progress", (e) => this.progress(e.payload));
    }
    // Listed once; again only after a failure, and never twice at a time.
    this.listing ??= this.providers ? null : this.loadProviders().finally(() => (this.listing = null));
    await Promise.all([this.syncChat(), this.listing]);
  }

  // ---- live chat ----

  private chatSay(text: string, isError = false): void {
    this.chatNote.textContent = text;
    this.chatNote.classList.toggle("error", isError);
  }

  private setChat(videoId: string | null, open = videoId !== null): void {
    this.chatState.textContent = !open ? "Closed" : videoId ? `Open on the chat of video ${videoId}` : "Open";
    this.chatState.classList.toggle("open", open);
    this.closeButton.disabled = !open;
  }

  // The window may have been opened or closed while the page was away.
  private async syncChat(): Promise<void> {
    try {
      const open = await this.desk.bridge.invoke<boolean>("chat_is_open");
      if (open === true && !this.chatState.classList.contains("open")) this.setChat(null, true);
      if (open === false) this.setChat(null, false);
    } catch {
      // The state line keeps what it knew.
    }
  }

  private chatClosed(): void {
    const was = this.chatState.classList.contains("open");
    this.setChat(null, false);
    if (was && !this.chatBusy) this.chatSay("The chat window was closed.");
  }

  private async openChat(): Promise<void> {
    if (this.chatBusy) return;
    const t = chatTarget(this.link.value);
    if ("refused" in t) return this.chatSay(t.refused, true);
    this.chatBusy = true;
    this.openButton.disabled = true;
    try {
      let id: string;
      if ("liveUrl" in t) {
        this.chatSay(`Looking for the stream live on ${t.liveUrl.replace(/\/live$/, "")}…`);
        let found: string | null;
        try {
          found = await this.desk.bridge.invoke<string | null>("chat_resolve_live", { liveUrl: t.liveUrl });
        } catch (e) {
          return this.chatSay(`The channel's live stream could not be looked up: ${errorText(e)}`, true);
        }
        if (typeof found !== "string" || !found) return this.chatSay(CHAT_NOT_LIVE);
        id = found;
      } else {
        id = t.videoId;
      }
      this.chatSay("Opening the chat…");
      await this.desk.bridge.invoke("chat_open", { videoId: id });
      this.setChat(id);
      this.chatSay("The chat is open in its own window. Close it here or with its own close button.");
    } catch (e) {
      this.chatSay(`The chat did not open: ${errorText(e)}`, true);
    } finally {
      this.chatBusy = false;
      this.openButton.disabled = false;
    }
  }

  private async closeChat(): Promise<void> {
    try {
      await this.desk.bridge.invoke("chat_close");
      this.setChat(null, false);
      this.chatSay("");
    } catch (e) {
      this.chatSay(`The chat window did not close: ${errorText(e)}`, true);
    }
  }

  // ---- stock: providers and search ----

  private stockSay(text: string, isError = false): void {
    this.stockNote.textContent = text;
    this.stockNote.classList.toggle("error", isError);
  }

  private async loadProviders(): Promise<void> {
    clear(this.providerLine);
    this.providerLine.append("Asking which providers can be searched…");
    try {
      this.providers = readProviders(await this.desk.bridge.invoke("stock_providers"));
    } catch (e) {
      clear(this.providerLine);
      this.providerLine.classList.add("error");
      this.providerLine.append(`The stock providers could not be listed: ${errorText(e)} `, button("Try again", "quiet small", () => void this.loadProviders(), "stock-providers-retry"));
      this.searchButton.disabled = true;
      return;
    }
    this.providerLine.classList.remove("error");
    clear(this.providerLine);
    clear(this.provider);
    const ps = this.providers;
    if (ps.length === 0) this.providerLine.append("No stock provider is offered to this account.");
    ps.forEach((p, i) => {
      this.providerLine.append(i ? " · " : "", el("span", { class: p.ready ? "sm-ready" : "sm-unready", attrs: { "data-testid": "stock-provider-state" } }, `${p.name}: ${p.ready ? "ready" : p.why}`));
      const o = el("option", { attrs: { value: p.id } }, p.ready ? p.name : `${p.name} (${p.why})`);
      o.disabled = !p.ready;
      this.provider.append(o);
    });
    const ready = ps.find((p) => p.ready);
    if (ready) this.provider.value = ready.id;
    this.provider.disabled = !ready;
    this.searchButton.disabled = !ready;
  }

  private async search(page: number): Promise<void> {
    const q = page === 1 ? this.query.value.trim() : this.asked?.q ?? "";
    if (!q) return this.stockSay("Type what to look for, such as “sunrise” or “worship”.", true);
    const asked = page === 1 ? { provider: this.provider.value, kind: this.kind.value as StockKind, q, page } : { ...this.asked!, page };
    if (!this.providers?.some((p) => p.id === asked.provider && p.ready)) return this.stockSay("Choose a provider that is ready.", true);
    const serial = ++this.searches;
    this.stockSay(`Searching ${providerName(asked.provider)}…`);
    try {
      const answer = await this.desk.bridge.invoke("stock_search", { provider: asked.provider, kind: asked.kind, q: asked.q, page: asked.page });
      if (serial !== this.searches) return;
      this.asked = asked;
      this.showPage(readSearch(answer, asked));
    } catch (e) {
      if (serial === this.searches) this.stockSay(`The search did not work: ${errorText(e)}`, true);
    }
  }

  private showPage(p: StockPage): void {
    for (const u of this.thumbs) this.urls.drop(u);
    this.thumbs = [];
    clear(this.grid);
    this.thumbNote.textContent = "";
    const a = this.asked!;
    const one = a.kind === "video" ? "video" : "picture";
    if (p.results.length === 0) {
      this.stockSay(a.page > 1 ? `No more ${one}s for ${quoted(a.q)}.` : `${providerName(a.provider)} has no ${one}s for ${quoted(a.q)}.`);
    } else {
      this.stockSay(`${plural(p.results.length, one)} for ${quoted(a.q)} from ${providerName(a.provider)}.`);
    }
    for (const r of p.results) this.grid.append(this.tile(r));
    clear(this.pager);
    this.pager.hidden = p.results.length === 0 && a.page === 1;
    const prev = button("Previous", "small", () => void this.search(a.page - 1), "stock-prev");
    const next = button("Next", "small", () => void this.search(a.page + 1), "stock-next");
    prev.disabled = a.page <= 1;
    next.disabled = !p.hasNext;
    this.pager.append(prev, el("span", { class: "sm-page", attrs: { "data-testid": "stock-page" } }, p.pages ? `Page ${p.page} of ${p.pages}` : `Page ${p.page}`), next);
  }

  private tile(r: StockResult): HTMLElement {
    const pic = el("div", { class: "sm-thumb", attrs: { "data-testid": "stock-thumb" } });
    const add = this.addButton(r, "stock-add");
    const look = button("Preview", "small", () => void this.showPreview(r), "stock-preview-open");
    look.disabled = !r.previewUrl;
    void this.loadThumb(r, pic);
    const title = r.title || providerName(r.provider);
    return el(
      "figure",
      { class: "sm-tile", attrs: { "data-testid": "stock-result" } },
      pic,
      el("figcaption", {}, el("span", { class: "sm-title", title }, title), r.author ? el("span", { class: "sm-author" }, `by ${r.author}`) : null),
      el("div", { class: "sm-tools" }, look, add),
    );
  }

  // Every button that adds this result is off while it downloads.
  private addButton(r: StockResult, testid: string): HTMLButtonElement {
    const add = button("Add to library", "primary small", () => void this.download(r), testid);
    add.dataset.stockId = r.id;
    add.disabled = !r.downloadUrl || this.downloads.has(r.id);
    if (!r.downloadUrl) add.title = "The provider gave no file for this one.";
    return add;
  }

  private adding(r: StockResult, on: boolean): void {
    for (const b of Array.from(this.root.querySelectorAll<HTMLButtonElement>("button[data-stock-id]"))) {
      if (b.dataset.stockId === r.id) b.disabled = on || !r.downloadUrl;
    }
  }

  private async loadThumb(r: StockResult, box: HTMLElement): Promise<void> {
    const none = (why: string) => box.append(el("span", { class: "sm-nothumb", title: why }, "No picture"));
    if (!r.thumbUrl) return none("The provider gave no thumbnail.");
    try {
      const bytes = await this.desk.bridge.invoke("stock_thumb", { url: r.thumbUrl });
      if (!isRaw(bytes) || rawSize(bytes) === 0) return none("The thumbnail came back empty.");
      // A page turned meanwhile has no place for it.
      if (!this.grid.contains(box)) return;
      const url = this.urls.make(bytes, "");
      this.thumbs.push(url);
      box.append(el("img", { attrs: { src: url, alt: r.title || "Stock picture", loading: "lazy" } }));
    } catch (e) {
      if (!this.grid.contains(box)) return;
      none(`The thumbnail could not be fetched: ${errorText(e)}`);
      // One line for the page says why, rather than every tile.
      if (!this.thumbNote.textContent) this.thumbNote.textContent = `Some thumbnails could not be fetched: ${errorText(e)}`;
    }
  }

  // ---- stock: preview ----

  private closePreview(): void {
    if (this.previewUrl) this.urls.drop(this.previewUrl);
    this.previewUrl = null;
    clear(this.preview);
    this.preview.hidden = true;
  }

  private async showPreview(r: StockResult): Promise<void> {
    const serial = ++this.previews;
    this.closePreview();
    this.preview.hidden = false;
    const head = el(
      "div",
      { class: "sm-preview-head" },
      el("strong", {}, r.title || providerName(r.provider)),
      el("span", { class: "sm-tools" }, this.addButton(r, "stock-preview-add"), button("Close preview", "quiet small", () => this.closePreview(), "stock-preview-close")),
    );
    const body = el("div", { class: "sm-preview-body" }, el("p", { class: "settings-help" }, r.kind === "video" ? "Fetching the video…" : "Fetching the picture…"));
    this.preview.append(head, body);
    try {
      const bytes = await this.desk.bridge.invoke("stock_preview", { url: r.previewUrl, kind: r.kind });
      if (serial !== this.previews) return;
      if (!isRaw(bytes) || rawSize(bytes) === 0) throw "it came back empty";
      this.previewUrl = this.urls.make(bytes, r.kind === "video" ? videoType(r.previewUrl) : "");
      clear(body);
      body.append(
        r.kind === "video"
          ? el("video", { attrs: { src: this.previewUrl, controls: "", muted: "", playsinline: "", "data-testid": "stock-preview-media" } })
          : el("img", { attrs: { src: this.previewUrl, alt: r.title || "Stock picture", "data-testid": "stock-preview-media" } }),
      );
    } catch (e) {
      if (serial !== this.previews) return;
      clear(body);
      body.append(line("bc-note error", "stock-preview-error", `The ${r.kind === "video" ? "video" : "picture"} could not be shown: ${errorText(e)}`));
    }
  }

  // ---- stock: download ----

  private async download(r: StockResult): Promise<void> {
    if (this.downloads.has(r.id)) return;
    const bar = el("progress", { attrs: { max: "1", "data-testid": "download-bar" } });
    const state = el("span", { class: "sm-dl-state", attrs: { "data-testid": "download-state" } }, "Starting…");
    const row = el("li", { class: "sm-download", attrs: { "data-testid": "stock-download" } }, el("span", { class: "sm-dl-name" }, r.title || providerName(r.provider)), bar, state);
    this.downloadList.prepend(row);
    const d: Download = { row, bar, state, received: 0 };
    this.downloads.set(r.id, d);
    this.adding(r, true);
    const item = { id: r.id, title: r.title, kind: r.kind, provider: r.provider, downloadUrl: r.downloadUrl, author: r.author };
    try {
      const added = await this.desk.bridge.invoke<LibraryItem>("stock_download", { item });
      const name = typeof added?.name === "string" && added.name ? added.name : item.title;
      bar.max = 1;
      bar.value = 1;
      row.classList.add("done");
      const size = sizeText(added?.sizeBytes);
      if (typeof added?.path === "string") row.title = added.path;
      state.textContent = added?.exists === false ? "In the library, but its file is missing" : `Done${size ? `: ${size}` : ""}`;
      this.stockSay(`${quoted(name)} is in the media library${added?.exists === false ? ", but its file was not found on disk" : ""}.`, added?.exists === false);
    } catch (e) {
      bar.remove();
      row.classList.add("failed");
      // The row says it, at the top of the list.
      state.textContent = `Not added: ${errorText(e)}`;
    } finally {
      this.downloads.delete(r.id);
      this.adding(r, false);
    }
  }

  private progress(payload: unknown): void {
    const p = readProgress(payload);
    const d = p ? this.downloads.get(p.id) : undefined;
    if (!p || !d || p.received < d.received) return;
    d.received = p.received;
    const shown = progressOf(p.received, p.total);
    if (shown.fraction === null) d.bar.removeAttribute("value");
    else d.bar.value = shown.fraction;
    d.state.textContent = shown.text;
  }
}
