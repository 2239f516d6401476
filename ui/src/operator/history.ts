// The transcript history: past sessions, searched by their words, read
// back with the verses found in them, and exported as a file.
import { errorText, isRefusal, type Bridge } from "../shared/bridge";
import { button, clear, el } from "../shared/dom";
import { confirmButton, formRow, textInput } from "../shared/sheet";

export interface SessionRow {
  id: string;
  title?: string | null;
  started_at: string;
  ended_at?: string | null;
  duration_ms?: number | null;
  segment_count?: number;
  scripture_count?: number;
}

interface Segment {
  text: string;
  timestamp: number;
  is_final: boolean;
}

interface Scripture {
  book: string;
  chapter: number;
  verse_start: number;
  verse_end?: number | null;
  translation?: string | null;
}

type SessionDetail = SessionRow & { segments?: Segment[]; scriptures?: Scripture[] };

export const EXPORTS = [
  ["text", "Text", "txt", "text/plain"],
  ["srt", "Subtitles", "srt", "application/x-subrip"],
  ["html", "Web page", "html", "text/html"],
  ["json", "JSON", "json", "application/json"],
] as const;
const LIST_LIMIT = 200;
const HIT_LIMIT = 500;

interface SearchHit {
  session_id: string;
  session_title: string | null;
  text: string;
  timestamp: number;
}

const isRow = (r: unknown): r is SessionRow => !!r && typeof (r as SessionRow).id === "string" && typeof (r as SessionRow).started_at === "string";
const MAX_TEXT = 2000;

export function sessionTitle(s: SessionRow): string {
  return (typeof s.title === "string" && s.title.trim() ? s.title : `Session of ${s.started_at}`).slice(0, 200);
}

export function durationText(ms: number | null | undefined): string {
  if (typeof ms !== "number" || ms <= 0) return "";
  const min = Math.round(ms / 60000);
  if (min === 0) return "under a minute";
  return min < 60 ? `${min} min` : `${Math.floor(min / 60)} h ${min % 60} min`;
}

// "History 2026-03-01 Morning service.txt": no characters file systems refuse.
export function exportFileName(s: SessionRow, ext: string): string {
  const name = sessionTitle(s).replace(/[\\/:*?"<>|\u0000-\u001f]+/g, " ").replace(/\s+/g, " ").trim().slice(0, 80);
  return `${name || "Transcript"}.${ext}`;
}

const counted = (n: number, one: string) => `${n} ${one}${n === 1 ? "" : "s"}`;

// "2026-03-01T10:02:55.858+00:00" reads "2026-03-01 10:02".
const whenText = (t: string) => (/^\d{4}-\d\d-\d\dT\d\d:\d\d/.test(t) ? t.slice(0, 16).replace("T", " ") : t.slice(0, 40));

function scriptureLabel(r: Scripture): string {
  const end = typeof r.verse_end === "number" && r.verse_end > r.verse_start ? `-${r.verse_end}` : "";
  return `${r.book} ${r.chapter}:${r.verse_start}${end}${r.translation ? ` ${r.translation}` : ""}`;
}

export class HistoryPage {
  readonly root = el("div", { class: "modal settings-modal", attrs: { role: "dialog", "aria-modal": "true", "aria-label": "History", "data-testid": "history" } });
  private readonly search = el("input", { type: "search", class: "settings-input", attrs: { placeholder: "Words said in a session", "aria-label": "Search the history", "data-testid": "history-search" } });
  private readonly list = el("ul", { class: "history-list", attrs: { "data-testid": "history-list" } });
  private readonly detail = el("div", { class: "history-detail", attrs: { "data-testid": "history-detail" } });
  private readonly note = el("p", { class: "settings-note", attrs: { role: "status", "data-testid": "history-note" } });
  private sessions: SessionRow[] = [];
  // A line said in each session found by its words.
  private readonly said = new Map<string, string>();
  private query = "";

  // While listening, the newest session is the one being written.
  constructor(private readonly bridge: Bridge, private readonly listening: () => boolean = () => false) {
    this.root.hidden = true;
    const tidy = button("Remove empty sessions", "quiet small", () => void this.removeEmpty(), "history-remove-empty");
    tidy.title = "Sessions with no line and no verse, left by a Start that heard nothing";
    const form = el("form", { class: "history-search" }, this.search, el("button", { type: "submit" }, "Search"));
    form.addEventListener("submit", (e) => {
      e.preventDefault();
      void this.find(this.search.value);
    });
    this.root.append(
      el(
        "div",
        { class: "settings-box" },
        el("header", { class: "settings-head" }, el("h2", {}, "History"), this.note, tidy, button("Close", "quiet", () => this.close(), "history-close")),
        el("div", { class: "history-main" }, el("div", { class: "history-side" }, form, el("div", { class: "history-scroll" }, this.list)), this.detail),
      ),
    );
  }

  // What is wrong with the history file, over the sessions.
  attachNotices(box: HTMLElement): void {
    this.root.querySelector(".settings-head")?.after(box);
  }

  isOpen(): boolean {
    return !this.root.hidden;
  }

  close(): void {
    this.root.hidden = true;
  }

  private say(text: string, isError = false): void {
    this.note.textContent = text;
    this.note.classList.toggle("error", isError && text !== "");
  }

  async open(): Promise<void> {
    this.root.hidden = false;
    this.say("");
    // Ready for the words to look for.
    this.search.focus();
    await this.find(this.search.value);
  }

  // No words: the newest sessions; words: the sessions in which they were said.
  async find(words: string): Promise<void> {
    const q = words.trim();
    this.query = q;
    try {
      const rows = q ? await this.matching(q) : await this.bridge.invoke<SessionRow[]>("transcription_get_sessions", { limit: LIST_LIMIT, offset: 0 });
      if (this.query !== q) return;
      this.sessions = Array.isArray(rows) ? rows.filter(isRow) : [];
    } catch (e) {
      this.sessions = [];
      this.say(isRefusal(e) ? errorText(e) : `The history could not be read: ${errorText(e)}`, true);
    }
    this.drawList();
    const first = this.sessions[0];
    console.log(`vantora: history lists ${counted(this.sessions.length, "session")}${q ? ` with “${q.slice(0, 100)}”` : ""}${first ? `, first ${sessionTitle(first)} (${counted(first.segment_count ?? 0, "line")}, ${counted(first.scripture_count ?? 0, "verse")})` : ""}${first && q && this.said.has(first.id) ? `, said “${this.said.get(first.id)!.slice(0, 100)}”` : ""}`);
  }

  // Sessions whose title or date has the words, and those in which they were
  // said (among the newest), newest first; a said line is kept to show.
  private async matching(q: string): Promise<SessionRow[]> {
    const [named, hits] = await Promise.all([
      this.bridge.invoke<SessionRow[]>("transcription_search_sessions", { query: q, limit: LIST_LIMIT }),
      this.bridge.invoke<SearchHit[]>("transcription_search", { query: q, limit: HIT_LIMIT }),
    ]);
    this.said.clear();
    for (const h of Array.isArray(hits) ? hits : []) {
      if (h && typeof h.session_id === "string" && typeof h.text === "string" && !this.said.has(h.session_id)) this.said.set(h.session_id, h.text);
    }
    const rows = (Array.isArray(named) ? named : []).filter(isRow);
    const have = new Set(rows.map((r) => r.id));
    if ([...this.said.keys()].some((id) => !have.has(id))) {
      const recent = await this.bridge.invoke<SessionRow[]>("transcription_get_sessions", { limit: LIST_LIMIT, offset: 0 });
      for (const r of (Array.isArray(recent) ? recent : []).filter(isRow)) if (this.said.has(r.id) && !have.has(r.id)) rows.push(r);
    }
    return rows.sort((a, b) => (a.started_at < b.started_at ? 1 : a.started_at > b.started_at ? -1 : 0));
  }

  private drawList(): void {
    clear(this.list);
    clear(this.detail);
    if (this.sessions.length === 0) {
      this.list.append(el("li", { class: "empty" }, this.query ? `No session has “${this.query}” in it.` : "No sessions yet: each Start listening begins one."));
      this.detail.append(el("p", { class: "settings-help" }, "Sessions are kept here with their transcript and the verses found in them."));
      return;
    }
    for (const s of this.sessions) {
      const counts = [durationText(s.duration_ms), typeof s.segment_count === "number" ? counted(s.segment_count, "line") : "", typeof s.scripture_count === "number" ? counted(s.scripture_count, "verse") : ""].filter(Boolean).join(" · ");
      const item = button("", "history-item", () => void this.showSession(s), "history-session");
      item.append(el("strong", {}, sessionTitle(s)), el("span", { class: "settings-help" }, counts || s.started_at.slice(0, 40)));
      const line = this.query ? this.said.get(s.id) : undefined;
      if (line) item.append(el("span", { class: "settings-help history-said", attrs: { "data-testid": "history-said" } }, `“${line.slice(0, 160)}”`));
      this.list.append(el("li", {}, item));
    }
    this.detail.append(el("p", { class: "settings-help" }, "Choose a session to read it and export it."));
  }

  async showSession(row: SessionRow): Promise<void> {
    let d: SessionDetail | null = null;
    try {
      d = await this.bridge.invoke<SessionDetail | null>("transcription_get_session", { id: row.id });
    } catch (e) {
      this.say(errorText(e), true);
      return;
    }
    clear(this.detail);
    if (!d || typeof d !== "object") {
      this.detail.append(el("p", { class: "empty" }, "This session is no longer in the history."));
      return;
    }
    for (const b of Array.from(this.list.querySelectorAll<HTMLElement>(".history-item"))) b.classList.remove("on");
    const exports = el("div", { class: "settings-actions" });
    for (const [format, label, ext, type] of EXPORTS) {
      exports.append(button(label, "quiet small", () => void this.export(row, format, ext, type), `export-${format}`));
    }
    const title = textInput("history-rename", 200, "A name for this session");
    title.value = typeof d.title === "string" ? d.title : "";
    const rename = el("form", { class: "plan-add" }, title, el("button", { type: "submit" }, "Rename"));
    rename.addEventListener("submit", (e) => {
      e.preventDefault();
      void this.rename(row, title.value);
    });
    const others = this.sessions.filter((s) => s.id !== row.id);
    const into = el("select", { attrs: { "aria-label": "The session to merge it into", "data-testid": "history-merge-into" } });
    for (const s of others) into.append(el("option", { attrs: { value: s.id } }, `${sessionTitle(s)} · ${whenText(s.started_at)}`));
    const merge = confirmButton("Merge", "Merge for good?", () => void this.merge(row, into.value), "history-merge");
    merge.disabled = others.length === 0;
    const keep = el(
      "div",
      { class: "history-manage" },
      formRow("Name", rename),
      formRow("Merge into", el("span", { class: "plan-add" }, into, merge), "Its lines and verses join that session, and this one goes."),
      el("div", { class: "settings-actions" }, confirmButton("Delete", "Delete for good?", () => void this.remove(row), "history-delete")),
    );
    const verses = Array.isArray(d.scriptures) ? d.scriptures : [];
    const lines = Array.isArray(d.segments) ? d.segments.filter((s) => s && s.is_final !== false && typeof s.text === "string") : [];
    this.detail.append(
      el("h3", { attrs: { "data-testid": "history-title" } }, sessionTitle(d)),
      el("p", { class: "settings-help" }, [whenText(String(d.started_at ?? "")), durationText(d.duration_ms)].filter(Boolean).join(" · ")),
      exports,
    );
    if (verses.length) this.detail.append(el("p", { class: "history-verses" }, "Verses: ", verses.map(scriptureLabel).join(", ")));
    this.detail.append(
      el("div", { class: "history-text" }, ...(lines.length ? lines.map((s) => el("p", {}, s.text.slice(0, MAX_TEXT))) : [el("p", { class: "empty" }, "Nothing was transcribed in this session.")])),
      keep,
    );
  }

  private async act(cmd: string, args: Record<string, unknown>, done: string): Promise<boolean> {
    try {
      await this.bridge.invoke(cmd, args);
    } catch (e) {
      this.say(errorText(e), true);
      return false;
    }
    await this.find(this.search.value);
    this.say(done);
    return true;
  }

  private async rename(row: SessionRow, title: string): Promise<void> {
    const t = title.trim();
    if (!t) return this.say("A session needs a name to be renamed.", true);
    if (await this.act("transcription_rename_session", { id: row.id, title: t.slice(0, 200) }, `The session is named “${t.slice(0, 200)}” now.`)) {
      const again = this.sessions.find((s) => s.id === row.id);
      if (again) await this.showSession(again);
    }
  }

  private async remove(row: SessionRow): Promise<void> {
    await this.act("transcription_delete_session", { id: row.id }, `“${sessionTitle(row)}” is deleted.`);
  }

  private async merge(row: SessionRow, target: string): Promise<void> {
    const into = this.sessions.find((s) => s.id === target);
    if (!into) return this.say("Choose the session to merge it into.", true);
    if (await this.act("transcription_merge_sessions", { targetId: into.id, sourceId: row.id }, `“${sessionTitle(row)}” is merged into “${sessionTitle(into)}”.`)) {
      const again = this.sessions.find((s) => s.id === into.id);
      if (again) await this.showSession(again);
    }
  }

  // Sessions with no line and no verse; while listening the newest is the
  // one being written, and stays.
  async removeEmpty(): Promise<void> {
    let rows: SessionRow[];
    try {
      const got = await this.bridge.invoke<SessionRow[]>("transcription_get_sessions", { limit: LIST_LIMIT, offset: 0 });
      rows = (Array.isArray(got) ? got : []).filter(isRow);
    } catch (e) {
      return this.say(isRefusal(e) ? errorText(e) : `The history could not be read: ${errorText(e)}`, true);
    }
    const newest = rows.reduce<SessionRow | null>((a, r) => (!a || r.started_at > a.started_at ? r : a), null);
    // Only counts the core gave say a session is empty.
    const empty = rows.filter((r) => r.segment_count === 0 && r.scripture_count === 0 && !(this.listening() && r === newest));
    let removed = 0;
    for (const r of empty) {
      try {
        await this.bridge.invoke("transcription_delete_session", { id: r.id });
        removed++;
      } catch (e) {
        this.say(`${counted(removed, "empty session")} removed; then: ${errorText(e)}`, true);
        await this.find(this.search.value);
        return;
      }
    }
    await this.find(this.search.value);
    this.say(removed ? `${counted(removed, "empty session")} removed.` : "No session is empty.");
  }

  // The export is handed to the page as a file the operator saves.
  async export(row: SessionRow, format: string, ext: string, type: string): Promise<void> {
    try {
      const text = await this.bridge.invoke<string>("transcription_export", { id: row.id, format });
      const url = URL.createObjectURL(new Blob([String(text ?? "")], { type }));
      const a = el("a", { attrs: { href: url, download: exportFileName(row, ext) } });
      document.body.append(a);
      a.click();
      a.remove();
      setTimeout(() => URL.revokeObjectURL(url), 60_000);
      this.say(`${exportFileName(row, ext)}: choose where to save it.`);
    } catch (e) {
      this.say(`Not exported: ${errorText(e)}`, true);
    }
  }
}
