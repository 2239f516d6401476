// Songs: the library (the operator's songs and those that come with
// Vantora), searched, edited, shown a section at a time on the display, and
// imported from song files, an EasyWorship folder, a lyrics web page or
// pasted words. Every imported song is shown for review before it is kept.
import { errorText, isRefusal, type Bridge } from "../../shared/bridge";
import { arrowMoves } from "../../shared/keys";
import type { OnShown } from "../../shared/shown";
import { button, clear, el } from "../../shared/dom";
import type { LyricFrame } from "../../shared/records";
import { busyBar, confirmButton, formRow, put, Sheet, SheetPage, textInput } from "../../shared/sheet";
import { readSongFiles, rtfToText, songKey, songSections, tidyFetched, tidyLyrics, type SongDraft } from "./songformats";

export interface Song {
  id: number;
  source: string;
  title: string;
  author: string | null;
  year?: number | null;
  lyrics: string;
  ccli: string | null;
  copyright: string | null;
  isPublicDomain?: boolean;
  sourceUrl?: string;
}

interface FetchedSong {
  title: string;
  author: string | null;
  lyrics: string;
  copyright: string | null;
  sourceUrl: string;
}

// What the search window shows; `searching` while it is still on the search.
interface SearchWindow {
  url: string;
  failed: boolean;
  searching: boolean;
}

interface SongFiles {
  files: { name: string; text: string }[];
  skipped: { name: string; reason: string }[];
}

interface EasyWorshipFolder {
  folder: string;
  songs: { id: number; title: string; author: string | null; copyright: string | null; ccli: string | null; rtf: string }[];
  skipped: number;
}

// A song on its way in, before the operator keeps it.
// "key G, capo 2": for the players, beside the song found; the words never
// hold it.
const playersLine = (d: SongDraft) => [d.key ? `key ${d.key}` : "", d.capo ? `capo ${d.capo}` : ""].filter(Boolean).join(", ");

type Draft = SongDraft & { sourceUrl?: string | null };

const LIST_LIMIT = 200;
const MAX_TITLE = 300;
const MAX_LYRICS = 100_000;
// The most song_read_pasted reads, in UTF-8 bytes.
const MAX_PASTE = 524_288;
const sizeText = (bytes: number) => (bytes < 1_048_576 ? `${Math.ceil(bytes / 1024)} KB` : `${(bytes / 1_048_576).toFixed(1)} MB`);
// Where Look on the web starts; the operator goes on from there.
const MAX_REVIEW_ROWS = 5000;

const isSong = (s: unknown): s is Song => !!s && typeof s === "object" && typeof (s as Song).id === "number" && typeof (s as Song).title === "string" && typeof (s as Song).lyrics === "string";
const plural = (n: number, one: string, many = `${one}s`) => `${n.toLocaleString("en")} ${n === 1 ? one : many}`;
const firstLine = (lyrics: string) => songSections(lyrics)[0]?.lines[0] ?? "";

export class SongsPage extends SheetPage {
  private readonly search = el("input", { type: "search", class: "settings-input", attrs: { placeholder: "Title, author or words", "aria-label": "Search the songs", "data-testid": "songs-search" } });
  private readonly list = el("ul", { class: "history-list", attrs: { "data-testid": "songs-list" } });
  private readonly detail = el("div", { class: "history-detail", attrs: { "data-testid": "songs-detail" } });
  private songs: Song[] = [];
  private query = "";
  private current: Song | null = null;
  private onDisplay: { key: string; index: number } | null = null;

  constructor(private readonly bridge: Bridge, private readonly onShown: OnShown = () => {}) {
    const busy = busyBar("songs-busy");
    const main = el("div", { class: "history-main" });
    super(new Sheet("Library", "songs", main), busy);
    const form = el("form", { class: "history-search" }, this.search, el("button", { type: "submit" }, "Search"));
    form.addEventListener("submit", (e) => {
      e.preventDefault();
      void this.find(this.search.value);
    });
    const side = el("div", { class: "history-side" }, form, el("div", { class: "history-scroll" }, this.list));
    main.append(side, el("div", { class: "sheet-detail" }, busy, this.detail));
    // The search, then the songs with ↓ ↑; a song's parts with the arrows.
    arrowMoves(side, "[data-testid=songs-search], [data-testid=song-item]");
    arrowMoves(this.detail, "[data-testid=song-section]", true);
    const add = (label: string, title: string, f: () => void, testid: string) => {
      const b = button(label, "quiet small", f, testid);
      b.title = title;
      this.sheet.actions.append(b);
    };
    add("New song", "Type or paste a song of your own", () => this.edit(null), "song-new");
    add("Song files…", "SongSelect (.txt, .usr) and ChordPro files", () => void this.importFiles(), "song-import-files");
    add("Folder…", "Every SongSelect and ChordPro file in a folder", () => void this.importFolder(), "song-import-folder");
    add("EasyWorship…", "Every song of an EasyWorship Data folder", () => void this.importEasyWorship(), "song-import-easyworship");
    add("Web page…", "One song from a lyrics page on the internet", () => this.askUrl(), "song-import-url");
    add("Paste…", "One song from words copied from anywhere", () => this.askPaste(), "song-import-paste");
  }

  // What is wrong with the songs file, over the song shown.
  attachNotices(box: HTMLElement): void {
    this.detail.before(box);
  }

  async open(): Promise<void> {
    this.sheet.show();
    this.say("");
    this.search.focus();
    await this.find(this.search.value);
    if (!this.detail.firstChild) this.welcome();
  }

  private welcome(): void {
    clear(this.detail);
    this.detail.append(
      el("p", { class: "settings-help" }, "Choose a song to read it, change it or put it on the display a section at a time."),
      el("p", { class: "settings-help" }, "New songs come from New song, from song files (SongSelect, ChordPro), from an EasyWorship Data folder, from a lyrics web page or from words pasted in: each is shown here to check before it is kept."),
    );
  }

  // No words: the newest songs; words: the best matches first.
  async find(words: string): Promise<void> {
    const q = words.trim();
    this.query = q;
    const rows = await this.bridge.invoke<Song[]>(q ? "songs_search" : "songs_list", q ? { query: q } : { limit: LIST_LIMIT }).catch((e: unknown) => {
      this.say(isRefusal(e) ? errorText(e) : `The songs could not be read: ${errorText(e)}`, true);
      return [];
    });
    // A newer search has answered meanwhile.
    if (this.query !== q) return;
    this.songs = Array.isArray(rows) ? rows.filter(isSong) : [];
    this.drawList();
    console.log(`vantora: songs listed for “${q.slice(0, 80)}”: ${this.songs.length}`);
  }

  private drawList(): void {
    clear(this.list);
    if (this.songs.length === 0) {
      this.list.append(el("li", { class: "empty" }, this.query ? `No song has “${this.query}” in it.` : "No songs yet: import some or make a New song."));
      return;
    }
    for (const s of this.songs) {
      const sub = [s.author ?? "", s.source === "user" ? "" : "Comes with Vantora"].filter(Boolean).join(" · ");
      const item = button("", "history-item", () => this.showSong(s), "song-item");
      item.classList.toggle("on", this.current !== null && this.current.id === s.id && this.current.source === s.source);
      item.append(el("strong", {}, s.title.slice(0, MAX_TITLE) || "Untitled"), el("span", { class: "settings-help" }, sub || firstLine(s.lyrics).slice(0, 80)));
      this.list.append(el("li", {}, item));
    }
  }

  // A service's item: the song, by its key or else its title, opened here
  // and its first part put up.
  async putUp(ref: string, title: string): Promise<boolean> {
    const [source, id] = [ref.slice(0, ref.lastIndexOf(":")), Number(ref.slice(ref.lastIndexOf(":") + 1))];
    let song: Song | null = null;
    try {
      if (source && Number.isInteger(id)) song = await this.bridge.invoke<Song | null>("songs_get", { source, id });
      else song = (await this.bridge.invoke<Song[]>("songs_search", { query: title })).filter(isSong)[0] ?? null;
    } catch (e) {
      this.say(errorText(e), true);
      return false;
    }
    if (!song || !isSong(song)) return false;
    this.showSong(song);
    return this.display(song, 0);
  }

  showSong(s: Song): void {
    this.current = s;
    this.drawList();
    this.edit(s);
    console.log(`vantora: song open: ${s.title.slice(0, MAX_TITLE)}`);
  }

  // ---- one song --------------------------------------------------------------

  // The song's fields and, once it is stored, its sections for the display.
  // A draft (no id) is a new song until Save.
  private edit(song: Song | null, draft: Draft | null = null, origin = ""): void {
    clear(this.detail);
    if (!song) this.current = null;
    const shipped = song !== null && song.source !== "user";
    const from: Draft = draft ?? (song ? { ...song } : { title: "", author: null, lyrics: "", ccli: null, copyright: null });
    const title = textInput("song-title", MAX_TITLE, "Title");
    const author = textInput("song-author", MAX_TITLE, "Writers");
    const ccli = textInput("song-ccli", 40, "CCLI song number");
    const copyright = textInput("song-copyright", MAX_TITLE, "© year, publisher");
    const lyrics = el("textarea", { class: "settings-input song-lyrics", attrs: { rows: "14", maxlength: String(MAX_LYRICS), spellcheck: "false", "data-testid": "song-lyrics", "aria-label": "Words" } });
    title.value = from.title;
    author.value = from.author ?? "";
    ccli.value = from.ccli ?? "";
    copyright.value = from.copyright ?? "";
    lyrics.value = from.lyrics;
    for (const f of [title, author, ccli, copyright]) f.readOnly = shipped;
    lyrics.readOnly = shipped;

    const read = (): Draft => ({ title: title.value.trim(), author: author.value.trim() || null, ccli: ccli.value.trim() || null, copyright: copyright.value.trim() || null, lyrics: tidyLyrics(lyrics.value), sourceUrl: from.sourceUrl ?? null });
    const actions = el("div", { class: "settings-actions" });
    if (shipped) {
      actions.append(button("Copy to my songs", "primary", () => void this.save(null, read()), "song-copy"));
    } else {
      actions.append(button(song ? "Save" : "Save the song", "primary", () => void this.save(song, read()), "song-save"));
      if (song) actions.append(confirmButton("Delete", "Delete for good?", () => void this.remove(song), "song-delete"));
    }
    const heading = song ? song.title || "Untitled" : draft ? "Check the song, then save it" : "New song";
    put(this.detail,
      el("h3", { attrs: { "data-testid": "song-heading" } }, heading),
      origin ? el("p", { class: "settings-help", attrs: { "data-testid": "song-origin" } }, origin) : null,
      shipped ? el("p", { class: "settings-help" }, "This song comes with Vantora and cannot be changed; Copy to my songs keeps a copy you can change.") : null,
      formRow("Title", title),
      formRow("Writers", author),
      formRow("CCLI number", ccli),
      formRow("Copyright", copyright),
      el("label", { class: "settings-row song-words" }, el("span", { class: "settings-label" }, "Words"), lyrics, el("span", { class: "settings-help" }, "A blank line between sections; a section may start with its name (Verse 1, Chorus, Bridge).")),
      actions,
    );
    // A kept song opens on its parts, ready for Enter to put one up; a new
    // one on its title.
    const first = song ? this.drawSections(song) : null;
    (first ?? title).focus();
  }

  private drawSections(song: Song): HTMLButtonElement | null {
    const sections = songSections(song.lyrics);
    const key = `${song.source}:${song.id}`;
    const box = el("div", { class: "song-sections", attrs: { "data-testid": "song-sections" } });
    box.dataset.key = key;
    sections.forEach((s, i) => {
      const b = button("", "song-section", () => void this.display(song, i), "song-section");
      b.classList.toggle("on", this.onDisplay?.key === key && this.onDisplay.index === i);
      b.append(el("strong", {}, s.label ?? `Part ${i + 1}`), el("span", {}, s.lines.join("\n")));
      box.append(b);
    });
    // The parts come first: during a service they are what is wanted.
    const heading = this.detail.querySelector("[data-testid=song-heading]");
    const place = heading?.nextSibling ?? null;
    for (const part of [
      el("h3", {}, "On the display"),
      sections.length ? box : el("p", { class: "empty" }, "This song has no words to show."),
      el("p", { class: "settings-help" }, "Enter puts a part up; after Esc, → and ← step through the song."),
      el("div", { class: "settings-actions" }, this.clearButton(key)),
    ]) this.detail.insertBefore(part, place);
    return box.querySelector<HTMLButtonElement>("[data-testid=song-section]");
  }

  // Offered only while this song is the one on the display.
  private clearButton(key: string): HTMLButtonElement {
    const b = button("Take the song off the display", "quiet", () => void this.clearDisplay(), "song-clear");
    b.dataset.key = key;
    b.hidden = this.onDisplay?.key !== key;
    return b;
  }

  private showClear(): void {
    const b = this.detail.querySelector<HTMLButtonElement>("[data-testid=song-clear]");
    if (b) b.hidden = this.onDisplay?.key !== b.dataset.key;
  }

  async display(song: Song, index: number): Promise<boolean> {
    const s = songSections(song.lyrics)[index];
    if (!s) return false;
    const frame: LyricFrame = { songId: song.id, source: song.source, title: song.title, section: s.label, lines: s.lines };
    try {
      await this.bridge.invoke("lyrics_display", { frame });
    } catch (e) {
      this.say(`Not shown: ${errorText(e)}`, true);
      return false;
    }
    this.onDisplay = { key: `${song.source}:${song.id}`, index };
    const sections = songSections(song.lyrics);
    this.onShown({
      kind: "section",
      title: song.title,
      labels: sections.map((x, i) => x.label ?? `Part ${i + 1}`),
      index,
      put: (i) => this.display(song, i),
      holds: (lyric) => lyric !== null && lyric.songId === song.id && lyric.source === song.source,
    });
    // Lit only where this song is the one listed.
    const listed = this.detail.querySelector<HTMLElement>("[data-testid=song-sections]");
    const here = listed?.dataset.key === this.onDisplay.key;
    for (const [i, b] of Array.from(this.detail.querySelectorAll<HTMLElement>("[data-testid=song-section]")).entries()) b.classList.toggle("on", here && i === index);
    this.showClear();
    this.say(`${s.label ?? `Part ${index + 1}`} of “${song.title}” is on the display.`);
    return true;
  }

  private async clearDisplay(): Promise<void> {
    try {
      await this.bridge.invoke("lyrics_clear", { restore: false });
      this.onDisplay = null;
      for (const b of Array.from(this.detail.querySelectorAll<HTMLElement>("[data-testid=song-section]"))) b.classList.remove("on");
      this.showClear();
      this.say("The song is off the display.");
    } catch (e) {
      this.say(errorText(e), true);
    }
  }

  async save(song: Song | null, d: Draft): Promise<Song | null> {
    if (!d.title) return (this.say("A song needs a title.", true), null);
    if (!d.lyrics) return (this.say("A song needs its words.", true), null);
    const input: Record<string, unknown> = { title: d.title, author: d.author, lyrics: d.lyrics, ccli: d.ccli, copyright: d.copyright };
    if (song && song.source === "user") input.id = song.id;
    if (typeof song?.year === "number") input.year = song.year;
    if (d.sourceUrl) input.sourceUrl = d.sourceUrl;
    let stored: Song | null = null;
    try {
      const answer = await this.bridge.invoke<Song>("songs_upsert", { song: input });
      stored = isSong(answer) ? answer : null;
    } catch (e) {
      this.say(`Not saved: ${errorText(e)}`, true);
      return null;
    }
    if (!stored) return (this.say("Not saved: the song did not come back.", true), null);
    await this.find(this.query);
    this.showSong(stored);
    this.say(`“${stored.title}” is saved.`);
    return stored;
  }

  private async remove(song: Song): Promise<void> {
    try {
      await this.bridge.invoke("songs_delete", { id: song.id, source: "user" });
    } catch (e) {
      this.say(`Not deleted: ${errorText(e)}`, true);
      return;
    }
    this.current = null;
    await this.find(this.query);
    this.welcome();
    this.say(`“${song.title}” is deleted.`);
  }

  // ---- imports -----------------------------------------------------------------

  async importFiles(): Promise<void> {
    const got = await this.working("Choose the song files…", () => this.bridge.invoke<SongFiles>("song_files_pick"));
    if (got === undefined) return;
    if (!got?.files?.length && !got?.skipped?.length) return this.say("No files chosen.");
    await this.readFiles(got, (n) => `From ${plural(n, "file")}.`);
  }

  // The song files directly inside a folder; its other files are passed over.
  async importFolder(): Promise<void> {
    const path = await this.working("Choose the folder of song files…", () => this.bridge.invoke<string | null>("select_folder"));
    if (path === undefined) return;
    if (typeof path !== "string" || !path) return this.say("No folder chosen.");
    const got = await this.working("Reading the song files…", () => this.bridge.invoke<SongFiles>("song_folder_read", { path }));
    if (got === undefined) return;
    const where = path.slice(0, 300);
    if (!got?.files?.length && !got?.skipped?.length) return this.say(`No song files (SongSelect .txt or .usr, ChordPro) are in ${where}.`, true);
    await this.readFiles(got, (n) => `From ${plural(n, "song file")} in ${where}.`);
  }

  private async readFiles(got: SongFiles, origin: (picked: number) => string): Promise<void> {
    const files = Array.isArray(got?.files) ? got.files : [];
    const skipped = Array.isArray(got?.skipped) ? [...got.skipped] : [];
    const picked = files.length + skipped.length;
    const drafts: Draft[] = [];
    for (const f of files) {
      const found = readSongFiles(String(f.name ?? ""), String(f.text ?? ""));
      const lines = String(f.text ?? "").split(/\r\n?|\n/).filter((l) => l.trim()).length;
      for (const d of found) {
        const name = found.length > 1 ? `${String(f.name ?? "")}, ${d.title}` : String(f.name ?? "");
        if (d.lyrics) drafts.push(d);
        else if (lines === 1) skipped.push({ name, reason: "it has one line only, taken as the title, so it has no words to show" });
        else skipped.push({ name, reason: "it has no words" });
      }
    }
    await this.review(drafts, skipped.map((s) => `${s.name}: ${s.reason}`), origin(picked));
  }

  async importEasyWorship(): Promise<void> {
    const path = await this.working("Choose EasyWorship's Data folder…", () => this.bridge.invoke<string | null>("easyworship_pick_folder"));
    if (path === undefined) return;
    if (typeof path !== "string" || !path) return this.say("No folder chosen.");
    const got = await this.working("Reading EasyWorship's songs…", () => this.bridge.invoke<EasyWorshipFolder>("easyworship_read", { path }));
    if (!got || !Array.isArray(got.songs)) return;
    const drafts: Draft[] = [];
    const left: string[] = [];
    for (const s of got.songs) {
      const lyrics = rtfToText(String(s.rtf ?? ""));
      if (!lyrics) left.push(`${s.title || "Untitled"}: it has no words`);
      else drafts.push({ title: (s.title ?? "").trim() || "Untitled", author: s.author ?? null, copyright: s.copyright ?? null, ccli: s.ccli ?? null, lyrics });
    }
    if (got.skipped > 0) left.unshift(`${plural(got.skipped, "song")} in EasyWorship had no words and ${got.skipped === 1 ? "is" : "are"} left out.`);
    await this.review(drafts, left, `From EasyWorship in ${String(got.folder).slice(0, 300)}.`);
  }

  // The songs found, each ticked unless a song of that title and author is
  // already here; Import keeps the ticked ones in one go.
  private async review(drafts: Draft[], skipped: string[], origin: string): Promise<void> {
    let have = new Set<string>();
    try {
      const keys = await this.bridge.invoke<[string, string | null][]>("songs_existing_keys");
      have = new Set((Array.isArray(keys) ? keys : []).filter((k) => Array.isArray(k) && typeof k[0] === "string").map((k) => songKey(k[0], k[1])));
    } catch {
      // Without the list every song stays ticked; the operator still chooses.
    }
    clear(this.detail);
    this.current = null;
    this.drawList();
    const rows = el("ul", { class: "song-review", attrs: { "data-testid": "song-review" } });
    const ticks: { box: HTMLInputElement; draft: Draft }[] = [];
    const importButton = button("", "primary", () => void this.keep(ticks.filter((t) => t.box.checked).map((t) => t.draft), importButton), "song-import-confirm");
    const count = () => {
      const n = ticks.filter((t) => t.box.checked).length;
      importButton.textContent = n ? `Import ${plural(n, "song")}` : "Import";
      importButton.disabled = n === 0;
    };
    const seen = new Set<string>();
    for (const d of drafts.slice(0, MAX_REVIEW_ROWS)) {
      const k = songKey(d.title, d.author);
      const dup = have.has(k) || seen.has(k);
      seen.add(k);
      const box = el("input", { type: "checkbox", attrs: { "data-testid": "song-review-tick" } });
      box.checked = !dup;
      box.addEventListener("change", count);
      ticks.push({ box, draft: d });
      rows.append(
        el(
          "li",
          { class: dup ? "dup" : "" },
          el("label", { class: "song-review-row" }, box, el("strong", {}, d.title), d.author ? el("span", { class: "settings-help" }, d.author) : null, playersLine(d) ? el("span", { class: "settings-help", attrs: { "data-testid": "song-review-key" } }, playersLine(d)) : null, dup ? el("span", { class: "badge off" }, "Already here") : null),
          el("span", { class: "settings-help song-review-line" }, firstLine(d.lyrics)),
        ),
      );
    }
    count();
    const all = button("Tick all", "quiet small", () => (ticks.forEach((t) => (t.box.checked = true)), count()), "song-review-all");
    const none = button("Untick all", "quiet small", () => (ticks.forEach((t) => (t.box.checked = false)), count()), "song-review-none");
    put(this.detail,
      el("h3", {}, drafts.length ? `${plural(drafts.length, "song")} found` : "No songs found"),
      el("p", { class: "settings-help" }, origin, drafts.length ? " Songs already here are left unticked." : ""),
      drafts.length > MAX_REVIEW_ROWS ? el("p", { class: "settings-problem" }, `Only the first ${MAX_REVIEW_ROWS} are listed; import them, then the folder again for the rest.`) : null,
      drafts.length ? el("div", { class: "settings-actions" }, importButton, all, none) : null,
      drafts.length ? rows : null,
    );
    if (skipped.length) {
      this.detail.append(el("h3", {}, "Left out"), el("ul", { class: "song-skipped", attrs: { "data-testid": "song-skipped" } }, ...skipped.slice(0, 500).map((s) => el("li", { class: "settings-help" }, s))));
    }
    this.say(drafts.length ? "Check the songs found, then Import." : "Nothing could be imported.", drafts.length === 0);
    // The next step has the keyboard: Enter imports what is ticked.
    if (!importButton.disabled) importButton.focus();
    console.log(`vantora: songs found ${drafts.length ? drafts.slice(0, 20).map((d) => `${d.title.slice(0, MAX_TITLE)}${d.key ? ` (${d.key})` : ""}`).join(", ") : "none"}${skipped.length ? `; left out ${skipped.length}` : ""}`);
  }

  private async keep(drafts: Draft[], b: HTMLButtonElement): Promise<void> {
    if (drafts.length === 0) return;
    b.disabled = true;
    const songs = drafts.map((d) => ({ title: d.title, author: d.author, lyrics: d.lyrics, ccli: d.ccli, copyright: d.copyright, sourceUrl: d.sourceUrl ?? null }));
    const n = await this.working(`Importing ${plural(songs.length, "song")}…`, () => this.bridge.invoke<number>("songs_import", { songs }));
    b.disabled = false;
    if (n === undefined) {
      this.say(`Nothing was imported: ${this.sheet.said()}`, true);
      return;
    }
    this.search.value = "";
    await this.find("");
    this.welcome();
    this.say(`${plural(typeof n === "number" ? n : songs.length, "song")} imported.`);
    // The review is gone: the keyboard goes back to the search, to find them.
    this.search.focus();
  }

  private askUrl(): void {
    clear(this.detail);
    const url = el("input", { type: "url", class: "settings-input", attrs: { placeholder: "https://", "data-testid": "song-url", "aria-label": "Address of the lyrics page" } });
    const form = el("form", { class: "settings-inline" }, url, el("button", { type: "submit", class: "primary", attrs: { "data-testid": "song-url-read" } }, "Read the page"));
    form.addEventListener("submit", (e) => {
      e.preventDefault();
      void this.readUrl(url.value);
    });
    const words = el("input", { type: "search", class: "settings-input", attrs: { placeholder: "Title or a line of the song", maxlength: "200", "data-testid": "song-lyrics-query", "aria-label": "Song to look for" } });
    const find = el("form", { class: "settings-inline" }, words, el("button", { type: "submit", class: "quiet", attrs: { "data-testid": "song-lyrics-search" } }, "Look on the web"));
    find.addEventListener("submit", (e) => {
      e.preventDefault();
      void this.searchLyrics(words.value);
    });
    const take = button("Read the page open there", "quiet", () => void this.readSearchWindow(), "song-lyrics-take");
    this.detail.append(
      el("h3", {}, "A song from a web page"),
      el("p", { class: "settings-help" }, "Paste the address of a page with the song's words (https://…). The words are shown to check before the song is kept."),
      form,
      el("p", { class: "settings-help" }, "No address yet? Look for the song in a search window, open its words there, then read that page here."),
      find,
      el("div", { class: "settings-actions" }, take),
    );
    url.focus();
  }

  // The search window is a plain web window; the page the operator ends up
  // on there is read like a pasted address.
  async searchLyrics(query: string): Promise<void> {
    const q = query.trim().slice(0, 200);
    if (!q) return this.say("Type the song's title or a line of it first.", true);
    if ((await this.working("Opening the search window…", () => this.bridge.invoke("lyrics_search_find", { query: q }))) === undefined) return;
    this.say("The search window is open: go to the page with the words, then press Read the page open there.");
  }

  async readSearchWindow(): Promise<void> {
    const at = await this.working("Asking the search window…", () => this.bridge.invoke<SearchWindow | null>("lyrics_search_state"));
    if (at === undefined) return;
    if (!at || typeof at.url !== "string" || !at.url) return this.say("No search window is open: press Look on the web first.", true);
    if (at.failed) return this.say("The search window could not load its page: this computer may not be connected to the internet. Check the connection, then press Look on the web again.", true);
    if (at.searching) return this.say("The search window still shows the search: open the page with the song's words there first.", true);
    await this.readUrl(at.url);
    void this.bridge.invoke("lyrics_search_close").catch(() => undefined);
  }

  async readUrl(address: string): Promise<void> {
    const a = address.trim();
    if (!/^https:\/\/\S+\.\S+/i.test(a)) return this.say("Paste the page's whole address, starting with https://.", true);
    const got = await this.working("Reading the page…", () => this.bridge.invoke<FetchedSong>("song_import_from_url", { url: a }));
    if (got) this.takeFetched(got, `Read from ${String(got.sourceUrl || a).slice(0, 300)}: check the words, then save.`);
  }

  private askPaste(): void {
    clear(this.detail);
    // No maxlength: it would cut a long paste without a word.
    const text = el("textarea", { class: "settings-input song-lyrics", attrs: { rows: "14", "data-testid": "song-paste", "aria-label": "Pasted words" } });
    const read = button("Read the song", "primary", () => void this.readPasted(text.value), "song-paste-read");
    this.detail.append(el("h3", {}, "A song from pasted words"), el("p", { class: "settings-help" }, "Paste the words copied from a page, a document or an e-mail; menus and credits around them are left out."), text, el("div", { class: "settings-actions" }, read));
    text.focus();
  }

  async readPasted(text: string): Promise<void> {
    if (!text.trim()) return this.say("Paste the song's words first.", true);
    const bytes = new TextEncoder().encode(text).length;
    if (bytes > MAX_PASTE) return this.say(`The pasted text is ${sizeText(bytes)}; Vantora reads at most ${sizeText(MAX_PASTE)} at a time, far more than one song. Paste the words of one song.`, true);
    const got = await this.working("Reading the words…", () => this.bridge.invoke<FetchedSong>("song_read_pasted", { text, sourceUrl: null }));
    if (got) this.takeFetched(got, "Read from the pasted words: check them, then save.");
  }

  private takeFetched(f: FetchedSong, origin: string): void {
    if (!f || typeof f.lyrics !== "string") return this.say("Nothing came back.", true);
    const d = tidyFetched({ title: String(f.title ?? "Untitled"), author: f.author ?? null, lyrics: f.lyrics, copyright: f.copyright ?? null });
    if (!d.lyrics.trim()) return this.say("No words were found there.", true);
    this.edit(null, { ...d, sourceUrl: f.sourceUrl || null }, origin);
    this.say("Check the song, then Save the song.");
  }
}
