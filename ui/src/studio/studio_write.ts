// The studio's writing side: sermon notes and a week of devotionals, written
// here or drafted by the cloud service's writer from a service's transcript,
// saved as PDFs and page pictures, and published to Naveport together with
// the social posts.
import { errorText } from "../shared/bridge";
import { button, clear, el } from "../shared/dom";
import { line, section, type Desk } from "../broadcast/desk";
import "./studio_write.css";

export const WEEKDAYS = ["Monday", "Tuesday", "Wednesday", "Thursday", "Friday"] as const;
const DAY_NAMES = ["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"];
const MONTHS = ["January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November", "December"];

export interface DayDraft {
  title: string;
  text: string;
}

// One devotion as Naveport takes it.
export interface Devotion {
  title: string;
  text: string;
  day: string;
  publish_at: string;
}

// What the social export above offers the writing side.
export interface WritingSource {
  sessionId(): string;
  // The transcript as the operator corrected it; empty until it is read.
  transcript(): string;
  posts(): { title: string; text: string }[];
  // Each document as it is changed, to be kept with the chosen service.
  keep?: (doc: StudioDocument) => void;
}

interface ExportResult {
  path: string;
  offline: boolean;
}

interface Generated {
  content: string;
  type: string;
  generatedAt: number;
}

interface LinkState {
  linked?: boolean;
  source?: string;
  keyPrefix?: string | null;
  error?: string;
}

interface LinkAnswer {
  success: boolean;
  error?: string;
  churchName?: string;
  canPublishDevotions?: boolean;
  canPostToFeed?: boolean;
}

interface Success {
  success: boolean;
  error?: string;
}

// ---- text ----------------------------------------------------------------------

const BULLET = /^\s*[-*+•]\s+/;
const RULE = /^\s*([-*_])(\s*\1){2,}\s*$/;

// Emphasis, code and link marks inside a line; a lone "*" between spaces
// (arithmetic, a footnote) and underscores inside words stay.
function inlinePlain(s: string): string {
  return s
    .replace(/\[([^\]]+)\]\(([^)\s]+)\)/g, "$1 ($2)")
    .replace(/`([^`]*)`/g, "$1")
    .replace(/(\*\*|__|~~)(?=\S)(.+?)(?<=\S)\1/g, "$2")
    .replace(/(^|[^\w*])\*(?=[^\s*])(.+?)(?<=[^\s*])\*(?!\w)/g, "$1$2")
    .replace(/(^|\W)_(?=[^\s_])(.+?)(?<=[^\s_])_(?!\w)/g, "$1$2")
    .replace(/\*\*+/g, "");
}

// A devotion as Naveport shows it: no markdown marks, list items as "• ",
// at most one empty line between paragraphs.
export function plainDevotionText(text: string): string {
  const lines = String(text ?? "")
    .replace(/\r\n?/g, "\n")
    .split("\n")
    .map((raw) => {
      if (RULE.test(raw)) return "";
      const s = raw.replace(/\s+$/, "");
      if (BULLET.test(s)) return `• ${inlinePlain(s.replace(BULLET, ""))}`;
      return inlinePlain(s.replace(/^\s{0,3}#{1,6}\s+/, "").replace(/\s+#+$/, "").replace(/^\s*>\s?/, ""));
    });
  return lines.join("\n").replace(/\n{3,}/g, "\n\n").trim();
}

// A devotion for the page picture and the PDF: the core reads headings and
// bold first lines as card titles itself, so only the lists and the breaks
// are put right here.
export function pageDevotionText(text: string): string {
  return String(text ?? "")
    .replace(/\r\n?/g, "\n")
    .split("\n")
    .map((s) => (BULLET.test(s) ? `• ${s.replace(BULLET, "")}` : s.replace(/\s+$/, "")))
    .join("\n")
    .replace(/\n{3,}/g, "\n\n")
    .trim();
}

// The week as one text for the writer to rewrite: a heading per day.
export function weekText(days: DayDraft[]): string {
  return WEEKDAYS.map((day, i) => {
    const d = days[i] ?? { title: "", text: "" };
    return `## ${day}${d.title.trim() ? ` — ${d.title.trim()}` : ""}\n\n${d.text.trim()}`;
  }).join("\n\n");
}

const DAY_LINE = /^\s*(#{1,6}\s+)?(\*\*|__)?\s*(monday|tuesday|wednesday|thursday|friday)\b(.*)$/i;
const SEPARATOR = /\s*(?::|—|–|\s-\s)\s*/;

// A line that starts a day of the writer's week: "## Monday — Title",
// "**Tuesday: Title**", "Wednesday, December 16 — Title", a bare "Thursday";
// never a sentence that begins with a weekday.
function dayLine(s: string): { day: number; title: string } | null {
  const m = DAY_LINE.exec(s);
  if (!m) return null;
  const rest = m[4].replace(/\*\*|__/g, "").trim();
  let title: string | null = null;
  if (rest === "") title = "";
  else if (rest.startsWith(",")) {
    const sep = SEPARATOR.exec(rest);
    title = sep ? rest.slice(sep.index + sep[0].length) : "";
  } else {
    const sep = SEPARATOR.exec(` ${rest}`);
    if (sep && sep.index === 0) title = ` ${rest}`.slice(sep[0].length);
  }
  if (title === null) return null;
  const day = WEEKDAYS.findIndex((d) => d.toLowerCase() === m[3].toLowerCase());
  return { day, title: title.trim() };
}

// The writer's week split into its days; null when it names no day.
export function splitWeek(content: string): DayDraft[] | null {
  const days: DayDraft[] = WEEKDAYS.map(() => ({ title: "", text: "" }));
  let at = -1;
  const body: string[][] = WEEKDAYS.map(() => []);
  for (const s of String(content ?? "").replace(/\r\n?/g, "\n").split("\n")) {
    const d = dayLine(s);
    if (d) {
      at = d.day;
      days[at].title = d.title;
      body[at] = [];
    } else if (at >= 0) body[at].push(s);
  }
  if (at < 0) return null;
  body.forEach((b, i) => (days[i].text = b.join("\n").trim()));
  return days;
}

// The operator's key never reaches a line on the page, even when a service
// repeats it in an error.
export function withoutSecret(text: string, secret: string): string {
  const s = secret.trim();
  return s ? text.split(s).join("•••") : text;
}

// ---- dates ---------------------------------------------------------------------

const YMD = /^(\d{4})-(\d{2})-(\d{2})$/;

function utcDate(ymd: string): Date | null {
  const m = YMD.exec(ymd);
  if (!m) return null;
  const d = new Date(Date.UTC(+m[1], +m[2] - 1, +m[3]));
  return d.toISOString().slice(0, 10) === ymd ? d : null;
}

export const validDate = (ymd: string) => utcDate(ymd) !== null;

export function addDays(ymd: string, n: number): string {
  const d = utcDate(ymd);
  if (!d) throw new Error(`not a date: ${ymd}`);
  d.setUTCDate(d.getUTCDate() + n);
  return d.toISOString().slice(0, 10);
}

// "Monday, December 14, 2026", as the exports write dates.
export function longDate(ymd: string): string {
  const d = utcDate(ymd);
  return d ? `${DAY_NAMES[d.getUTCDay()]}, ${MONTHS[d.getUTCMonth()]} ${d.getUTCDate()}, ${d.getUTCFullYear()}` : "";
}

const pad = (n: number) => String(n).padStart(2, "0");

// The first Monday after today (a Sunday's service leads into the next day).
export function nextMonday(nowMs: number): string {
  const t = new Date(nowMs);
  const ahead = (8 - t.getDay()) % 7 || 7;
  const d = new Date(t.getFullYear(), t.getMonth(), t.getDate() + ahead);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

export function todayYmd(nowMs: number): string {
  const t = new Date(nowMs);
  return `${t.getFullYear()}-${pad(t.getMonth() + 1)}-${pad(t.getDate())}`;
}

// Why the week cannot go out as it stands, or null.
export function weekProblem(days: DayDraft[], start: string): string | null {
  const d = utcDate(start);
  if (!d) return "Choose the Monday the week starts on.";
  if (d.getUTCDay() !== 1) return `The week starts on a Monday: ${longDate(start)} is not one.`;
  const empty = WEEKDAYS.findIndex((_, i) => !plainDevotionText(days[i]?.text ?? ""));
  return empty >= 0 ? `${WEEKDAYS[empty]} has no devotion yet: write it, or draft the week with the writer.` : null;
}

export function devotionsOf(days: DayDraft[], start: string): Devotion[] {
  return WEEKDAYS.map((day, i) => ({
    title: plainDevotionText(days[i]?.title ?? "").replace(/\s*\n+\s*/g, " ") || `${day} Devotional`,
    text: plainDevotionText(days[i]?.text ?? ""),
    day,
    publish_at: addDays(start, i),
  }));
}

// The times a devotion's notification can go out, the early one first.
export const NOTIFY_TIMES = Array.from({ length: 33 }, (_, i) => `${pad(6 + Math.floor(i / 2))}:${i % 2 ? "30" : "00"}`);

export const DRAFTS_KEY = "vantora.studio.writing";

// The documents kept with a service, by their content type in the core.
export const DOCUMENT_TYPES = {
  notes: "sermon-notes",
  week: "devotional-week",
  feed: "feed-post",
} as const;
export type StudioDocument = { type: (typeof DOCUMENT_TYPES)[keyof typeof DOCUMENT_TYPES]; content: string };

interface Drafts {
  notes: { title: string; date: string; body: string };
  week: { start: string; author: string; days: DayDraft[] };
  feed: string;
}

function pageStorage(): Storage | null {
  try {
    return typeof localStorage === "object" ? localStorage : null;
  } catch {
    return null;
  }
}

const str = (x: unknown, max = 200_000) => (typeof x === "string" ? x.slice(0, max) : "");

function readDrafts(store: Storage | null): Drafts | null {
  try {
    const d = JSON.parse(store?.getItem(DRAFTS_KEY) ?? "null") as Partial<Drafts> | null;
    if (!d || typeof d !== "object") return null;
    const days = Array.isArray(d.week?.days) ? d.week!.days : [];
    return {
      notes: { title: str(d.notes?.title, 300), date: str(d.notes?.date, 100), body: str(d.notes?.body) },
      week: { start: str(d.week?.start, 10), author: str(d.week?.author, 200), days: WEEKDAYS.map((_, i) => ({ title: str(days[i]?.title, 300), text: str(days[i]?.text) })) },
      feed: str(d.feed, 10_000),
    };
  } catch {
    return null;
  }
}

// ---- the page ------------------------------------------------------------------

type Target = "notes" | "week" | "feed";
const TARGETS: [Target, string, string][] = [
  ["notes", "sermon-notes", "Sermon notes"],
  ["week", "devotional", "Devotionals for the week"],
  ["feed", "feed-post", "A Naveport feed post"],
];
const TONES: [string, string][] = [["", "The writer's own tone"], ["warm", "Warm"], ["encouraging", "Encouraging"], ["reflective", "Reflective"], ["teaching", "Teaching"], ["formal", "Formal"]];

const input = (testid: string, label: string, placeholder = "", max = "300") =>
  el("input", { type: "text", class: "settings-input", attrs: { "data-testid": testid, "aria-label": label, placeholder, maxlength: max } });
const area = (testid: string, label: string, placeholder: string, max = "200000") =>
  el("textarea", { class: "bc-transcript sw-area", attrs: { "data-testid": testid, "aria-label": label, placeholder, maxlength: max } });
const select = (testid: string, label: string, options: [string, string][]) => {
  const s = el("select", { class: "settings-input", attrs: { "data-testid": testid, "aria-label": label } });
  for (const [value, text] of options) s.append(el("option", { attrs: { value } }, text));
  return s;
};
const bar = (testid: string) => {
  const b = el("progress", { class: "busy", attrs: { max: "100", "data-testid": testid } });
  b.hidden = true;
  return b;
};
const help = (text: string) => el("p", { class: "settings-help" }, text);
const row = (...kids: HTMLElement[]) => el("div", { class: "sw-row" }, ...kids);
const actions = (...kids: HTMLElement[]) => el("div", { class: "settings-actions" }, ...kids);
const field = (label: string, control: HTMLElement, cls = "") => el("label", { class: `sw-field ${cls}`.trim() }, el("span", { class: "sw-label" }, label), control);

function say(note: HTMLElement, text: string, isError = false): void {
  note.textContent = text;
  note.classList.toggle("error", isError);
}

function savedText(r: ExportResult | null, what: string): string {
  if (!r || typeof r.path !== "string") return `The ${what} was not saved: the program gave no answer.`;
  if (!r.path) return `The ${what} was not saved: no file was chosen.`;
  return `Saved: ${r.path}${r.offline ? " (made on this computer: the export server could not be reached or did not answer properly)" : ""}`;
}

// Why the writer cannot start, said as it stands.
class Refusal extends Error {}

export class StudioWriting {
  readonly sections: HTMLElement[];
  private readonly store = pageStorage();
  private listening = false;

  // Sermon notes.
  private readonly notesTitle = input("sermon-title", "Title of the notes", "Title");
  private readonly notesDate = input("sermon-date", "Date line", "", "100");
  private readonly notesBody = area("sermon-body", "Sermon notes", "# Heading\n## Point\n- a bullet\n> a quotation\n\nOr draft them from the service with the writer.");
  private readonly notesNote = line("bc-note", "sermon-note");
  private readonly notesPdf: HTMLButtonElement;

  // The devotional week.
  private readonly weekStart = el("input", { type: "date", class: "settings-input sw-date", attrs: { "data-testid": "dev-start", "aria-label": "Monday the week starts on" } });
  private readonly author = input("dev-author", "Author", "Author (the pastor when left empty)", "200");
  private readonly dayButtons: HTMLButtonElement[] = [];
  private readonly dayDate = el("p", { class: "sw-day-date", attrs: { "data-testid": "dev-date" } });
  private readonly dayTitle = input("dev-title", "Title of the day's devotion", "Title of the day's devotion");
  private readonly dayText = area("dev-text", "The day's devotion", "The day's devotion. A **bold first line** or a line like “Prayer: …” starts a card of its own.");
  private readonly weekNote = line("bc-note", "dev-note");
  private readonly weekHelp = el("p", { class: "settings-help sw-publish-help", attrs: { "data-testid": "np-week-help" } });
  private readonly devButtons: HTMLButtonElement[];
  private days: DayDraft[] = WEEKDAYS.map(() => ({ title: "", text: "" }));
  private day = 0;

  // The writer.
  private readonly target = select("writer-target", "What to write", TARGETS.map(([t, , label]) => [t, label]));
  private readonly tone = select("writer-tone", "Tone", TONES);
  private readonly instruction = input("writer-instruction", "How to change it", "How to rewrite it, e.g. shorter, simpler words, for young people", "1000");
  private readonly model = el("p", { class: "settings-help", attrs: { "data-testid": "writer-model" } });
  private readonly writerBar = bar("writer-progress");
  private readonly writerNote = line("bc-note", "writer-note");
  private readonly writeButton: HTMLButtonElement;
  private readonly refineButton: HTMLButtonElement;
  private readonly cancelButton: HTMLButtonElement;
  private readonly undoButton: HTMLButtonElement;
  private ticket = 0;
  private writing = false;
  private undo: (() => void) | null = null;

  // Naveport.
  private readonly linkState = el("p", { class: "sw-link", attrs: { "data-testid": "np-state" } });
  private readonly key = el("input", { type: "password", class: "settings-input", attrs: { "data-testid": "np-key", "aria-label": "Naveport API key", placeholder: "The church's Naveport API key", autocomplete: "off", spellcheck: "false", maxlength: "500" } });
  private readonly postPick = select("np-post-pick", "A social post to fill the feed post", []);
  private readonly feedText = area("np-feed-text", "Feed post", "A post for the church's Naveport feed", "10000");
  private readonly time = select("np-time", "Notification time", NOTIFY_TIMES.map((t) => [t, t]));
  private readonly npBar = bar("np-progress");
  private readonly npNote = line("bc-note", "np-note");
  private readonly linkNote = line("bc-note", "np-link-note");
  private readonly linkButton: HTMLButtonElement;
  private readonly unlinkButton: HTMLButtonElement;
  private readonly postButton: HTMLButtonElement;
  private readonly postAllButton: HTMLButtonElement;
  private readonly publishButton: HTMLButtonElement;
  private readonly usePostButton: HTMLButtonElement;
  private linked: boolean | null = null;
  private postsSeen = "";
  private npBusy = false;

  constructor(private readonly desk: Desk, private readonly source: WritingSource) {
    this.notesPdf = button("Save as PDF…", "primary small", () => void this.exportNotes(), "sermon-pdf");
    this.devButtons = [button("Save as PDF…", "primary small", () => void this.exportDay("pdf"), "dev-pdf"), button("Save the page picture", "small", () => void this.exportDay("image"), "dev-image")];
    this.writeButton = button("Write from the service", "primary small", () => void this.write(false), "writer-generate");
    this.refineButton = button("Rewrite as asked", "small", () => void this.write(true), "writer-refine");
    this.cancelButton = button("Cancel", "small", () => void this.cancel(), "writer-cancel");
    this.undoButton = button("Put back what was there", "quiet small", () => this.putBack(), "writer-undo");
    this.linkButton = button("Link", "primary small", () => void this.link(), "np-link");
    this.unlinkButton = button("Unlink", "small", () => void this.unlink(), "np-unlink");
    this.usePostButton = button("Use this post", "small", () => this.usePost(), "np-use-post");
    this.postButton = button("Post to the feed", "primary small", () => void this.postFeed(), "np-post");
    this.postAllButton = button("Post every social post", "small", () => void this.postAll(), "np-post-all");
    this.publishButton = button("Publish the week", "primary small", () => void this.publishWeek(), "np-publish-week");
    this.cancelButton.hidden = true;
    this.undoButton.hidden = true;

    const today = longDate(todayYmd(desk.now()));
    this.notesDate.placeholder = today;
    WEEKDAYS.forEach((d, i) => {
      const b = button(d, "small sw-day", () => this.pick(i), `dev-day-${i}`);
      b.setAttribute("aria-pressed", "false");
      this.dayButtons.push(b);
    });
    this.load();

    this.sections = [
      section(
        "Writing with the cloud writer",
        "writer-section",
        help("The cloud service writes from the chosen service's transcript (as corrected above, once it has been read). What it writes goes into the fields below, to read and put right before anything is saved or published."),
        this.model,
        row(field("Write", this.target), field("Tone", this.tone)),
        row(field("Change", this.instruction)),
        actions(this.writeButton, this.refineButton, this.cancelButton, this.undoButton),
        this.writerBar,
        this.writerNote,
      ),
      section(
        "Sermon notes",
        "sermon-section",
        help("“# ” a heading, “## ” a point, “- ” a bullet, “> ” a quotation. The PDF carries the church's name, the date line (today's when left empty) and its addresses."),
        row(field("Title", this.notesTitle), field("Date line", this.notesDate)),
        this.notesBody,
        actions(this.notesPdf),
        this.notesNote,
      ),
      section(
        "Devotionals for the week",
        "week-section",
        help("Monday to Friday. Each day can be saved as a PDF or as a page picture for social media; the whole week can be published to Naveport below."),
        row(field("Week of", this.weekStart), field("Author", this.author)),
        el("div", { class: "sw-days", attrs: { role: "group", "aria-label": "Day" } }, ...this.dayButtons),
        this.dayDate,
        row(field("Title", this.dayTitle)),
        this.dayText,
        actions(...this.devButtons),
        this.weekNote,
      ),
      section(
        "Naveport",
        "np-section",
        this.linkState,
        el("div", { class: "settings-inline" }, this.key, this.linkButton, this.unlinkButton),
        this.linkNote,
        help("The key is handed to the cloud service, which keeps the link; nothing of it stays on this computer."),
        el("h4", { class: "sw-sub" }, "Feed post"),
        el("div", { class: "settings-inline", attrs: { "data-testid": "np-posts" } }, this.postPick, this.usePostButton),
        this.feedText,
        actions(this.postButton, this.postAllButton),
        el("h4", { class: "sw-sub" }, "The week's devotions"),
        row(field("Notify at", this.time, "sw-narrow"), this.weekHelp),
        actions(this.publishButton),
        this.npBar,
        this.npNote,
      ),
    ];

    for (const e of [this.notesTitle, this.notesDate, this.notesBody, this.author, this.feedText]) e.addEventListener("input", () => this.save());
    this.dayTitle.addEventListener("input", () => ((this.days[this.day].title = this.dayTitle.value), this.save()));
    this.dayText.addEventListener("input", () => ((this.days[this.day].text = this.dayText.value), this.markDays(), this.save()));
    this.weekStart.addEventListener("change", () => (this.drawDay(), this.save()));
    this.target.addEventListener("change", () => this.drawWriter());
    this.drawDay();
    this.drawWriter();
    this.drawPosts();
    this.drawLink(null);
    const naveport = this.sections[this.sections.length - 1];
    for (const ev of ["pointerenter", "focusin"]) naveport.addEventListener(ev, () => this.drawPosts());
  }

  async shown(): Promise<void> {
    if (!this.listening) {
      this.listening = true;
      await this.desk.bridge.listen<{ type: string; stage?: string; token?: string }>("studio_generate_progress", (e) => this.progress(e.payload));
    }
    this.drawPosts();
    await Promise.all([this.modelStatus(), this.refreshLink()]);
  }

  // ---- drafts ----

  private load(): void {
    const d = readDrafts(this.store);
    this.weekStart.value = d?.week.start && validDate(d.week.start) ? d.week.start : nextMonday(this.desk.now());
    if (!d) return;
    this.notesTitle.value = d.notes.title;
    this.notesDate.value = d.notes.date;
    this.notesBody.value = d.notes.body;
    this.author.value = d.week.author;
    this.days = d.week.days;
    this.feedText.value = d.feed;
  }

  // The three documents as kept with a service: those with words in them.
  documents(): StudioDocument[] {
    const out: StudioDocument[] = [];
    if (this.notesTitle.value.trim() || this.notesBody.value.trim()) out.push({ type: DOCUMENT_TYPES.notes, content: JSON.stringify({ title: this.notesTitle.value, date: this.notesDate.value, body: this.notesBody.value }) });
    if (this.days.some((d) => d.title.trim() || d.text.trim())) out.push({ type: DOCUMENT_TYPES.week, content: JSON.stringify({ start: this.weekStart.value, author: this.author.value, days: this.days }) });
    if (this.feedText.value.trim()) out.push({ type: DOCUMENT_TYPES.feed, content: this.feedText.value });
    return out;
  }

  // A document kept with a service, put back in its fields to be changed
  // and exported again; false for what is not one of them.
  reopen(doc: { type: string; content: string }): boolean {
    if (doc.type === DOCUMENT_TYPES.feed) {
      this.feedText.value = str(doc.content, 10_000);
    } else {
      let v: Record<string, unknown>;
      try {
        v = JSON.parse(doc.content) as Record<string, unknown>;
      } catch {
        return false;
      }
      if (!v || typeof v !== "object") return false;
      if (doc.type === DOCUMENT_TYPES.notes) {
        this.notesTitle.value = str(v.title, 300);
        this.notesDate.value = str(v.date, 100);
        this.notesBody.value = str(v.body);
      } else if (doc.type === DOCUMENT_TYPES.week) {
        const days = Array.isArray(v.days) ? (v.days as Partial<DayDraft>[]) : [];
        const start = str(v.start, 10);
        if (validDate(start)) this.weekStart.value = start;
        this.author.value = str(v.author, 200);
        this.days = WEEKDAYS.map((_, i) => ({ title: str(days[i]?.title, 300), text: str(days[i]?.text) }));
        this.drawDay();
      } else return false;
    }
    this.save(false);
    return true;
  }

  // Drafts outlive a closed page; the Naveport key is never among them.
  private save(tellSource = true): void {
    const d: Drafts = {
      notes: { title: this.notesTitle.value, date: this.notesDate.value, body: this.notesBody.value },
      week: { start: this.weekStart.value, author: this.author.value, days: this.days },
      feed: this.feedText.value,
    };
    try {
      this.store?.setItem(DRAFTS_KEY, JSON.stringify(d));
    } catch {
      // A full store only loses the copy; the fields keep the words.
    }
    if (tellSource && this.source.keep) for (const doc of this.documents()) this.source.keep(doc);
  }

  // ---- the week ----

  private pick(i: number): void {
    this.day = i;
    this.drawDay();
  }

  private drawDay(): void {
    const d = this.days[this.day];
    this.dayTitle.value = d.title;
    this.dayText.value = d.text;
    const start = this.weekStart.value;
    this.dayDate.textContent = validDate(start) ? longDate(addDays(start, this.day)) : "Choose the Monday the week starts on.";
    this.dayButtons.forEach((b, i) => {
      b.classList.toggle("on", i === this.day);
      b.setAttribute("aria-pressed", String(i === this.day));
    });
    this.markDays();
    this.drawWeekHelp();
  }

  private markDays(): void {
    this.dayButtons.forEach((b, i) => b.classList.toggle("filled", this.days[i].text.trim() !== ""));
  }

  private drawWeekHelp(): void {
    const start = this.weekStart.value;
    this.weekHelp.textContent = validDate(start)
      ? `Monday's devotion goes out on ${longDate(start)}, Friday's on ${longDate(addDays(start, 4))}.`
      : "Choose the week's Monday above.";
  }

  private async exportDay(kind: "pdf" | "image"): Promise<void> {
    const i = this.day;
    const d = this.days[i];
    if (!d.text.trim()) return say(this.weekNote, `${WEEKDAYS[i]} has no devotion yet: write it first.`, true);
    const start = this.weekStart.value;
    const data: Record<string, string> = { day: WEEKDAYS[i], content: pageDevotionText(d.text) };
    if (validDate(start)) data.date = longDate(addDays(start, i));
    if (d.title.trim()) data.title = d.title.trim();
    if (this.author.value.trim()) data.author = this.author.value.trim();
    const what = kind === "pdf" ? "devotional PDF" : "page picture";
    await this.busyWith(this.devButtons, this.weekNote, kind === "pdf" ? "Making the PDF…" : "Drawing the page…", async () => {
      const r = await this.desk.bridge.invoke<ExportResult>(kind === "pdf" ? "studio_export_devotional_pdf" : "studio_export_devotional_image", { data });
      say(this.weekNote, savedText(r, what), !r?.path);
    }, `The ${what} was not made`);
  }

  // ---- notes ----

  private async exportNotes(): Promise<void> {
    const title = this.notesTitle.value.trim();
    if (!title) return say(this.notesNote, "Give the notes a title first.", true);
    if (!this.notesBody.value.trim()) return say(this.notesNote, "Write the notes first, or draft them from the service with the writer.", true);
    const args: Record<string, string> = { title, markdownContent: this.notesBody.value };
    if (this.notesDate.value.trim()) args.overrideDate = this.notesDate.value.trim();
    await this.busyWith([this.notesPdf], this.notesNote, "Making the PDF…", async () => {
      const r = await this.desk.bridge.invoke<ExportResult>("studio_export_pdf", args);
      say(this.notesNote, savedText(r, "PDF"), !r?.path);
    }, "The PDF was not made");
  }

  private async busyWith(buttons: HTMLButtonElement[], note: HTMLElement, doing: string, f: () => Promise<void>, failed: string): Promise<void> {
    for (const b of buttons) b.disabled = true;
    say(note, doing);
    try {
      await f();
    } catch (e) {
      say(note, `${failed}: ${errorText(e)}`, true);
    } finally {
      for (const b of buttons) b.disabled = false;
    }
  }

  // ---- the writer ----

  private async modelStatus(): Promise<void> {
    try {
      const s = await this.desk.bridge.invoke<{ loaded: boolean; loading: boolean }>("studio_model_status");
      this.model.textContent = s?.loaded
        ? "A writing model is ready on this computer."
        : s?.loading
          ? "The writing model on this computer is loading…"
          : "Written by the cloud service (signed in): no writing model runs on this computer.";
    } catch (e) {
      this.model.textContent = `The writer's state is not known: ${errorText(e)}`;
    }
  }

  private kind(): [Target, string] {
    const t = TARGETS.find(([k]) => k === this.target.value) ?? TARGETS[0];
    return [t[0], t[1]];
  }

  private drawWriter(): void {
    const [t] = this.kind();
    this.writeButton.textContent = t === "week" ? "Write the week from the service" : "Write from the service";
    this.writeButton.disabled = this.writing;
    this.refineButton.disabled = this.writing;
    this.cancelButton.hidden = !this.writing;
    this.undoButton.hidden = this.writing || !this.undo;
  }

  private current(t: Target): string {
    if (t === "notes") return this.notesBody.value;
    if (t === "feed") return this.feedText.value;
    return this.days.some((d) => d.text.trim() || d.title.trim()) ? weekText(this.days) : "";
  }

// The text the writer works from: the corrected transcript above, or the
  // chosen service's as it was heard.
  private async sessionText(): Promise<string> {
    const corrected = this.source.transcript().trim();
    if (corrected) return corrected;
    const sessionId = this.source.sessionId();
    if (!sessionId) throw new Refusal("Choose a service above first: the writer works from its transcript.");
    const r = await this.desk.bridge.invoke<{ correctedText: string }>("social_export_correct", { sessionId });
    const text = typeof r?.correctedText === "string" ? r.correctedText.trim() : "";
    if (!text) throw new Refusal("This service has no transcript to write from.");
    return text;
  }

  private async write(refine: boolean): Promise<void> {
    if (this.writing) return;
    const [t, type] = this.kind();
    const request: Record<string, unknown> = { type };
    if (this.tone.value) request.tone = this.tone.value;
    if (refine) {
      const currentContent = this.current(t);
      if (!currentContent.trim()) return say(this.writerNote, "There is nothing to rewrite yet: write it, or have it written from the service first.", true);
      const instruction = this.instruction.value.trim();
      if (!instruction) return say(this.writerNote, "Say how to change it first, e.g. “shorter” or “for young people”.", true);
      Object.assign(request, { currentContent, instruction });
    } else if (t === "week") {
      if (!validDate(this.weekStart.value)) return say(this.writerNote, "Choose the Monday the week starts on first.", true);
      request.devotionalDates = WEEKDAYS.map((_, i) => addDays(this.weekStart.value, i));
    }
    const ticket = ++this.ticket;
    this.writing = true;
    this.drawWriter();
    this.writerBar.hidden = false;
    this.writerBar.removeAttribute("value");
    say(this.writerNote, refine ? "Rewriting…" : "Reading the service…");
    try {
      if (!refine) {
        request.sessionText = await this.sessionText();
        request.scriptures = [];
        if (t === "notes" && this.notesDate.value.trim()) request.metadata = { date: this.notesDate.value.trim() };
        if (ticket !== this.ticket) return;
        say(this.writerNote, "The cloud service is writing…");
      }
      const r = await this.desk.bridge.invoke<Generated>(refine ? "studio_refine" : "studio_generate", { request });
      if (ticket !== this.ticket) return;
      const content = typeof r?.content === "string" ? r.content : "";
      if (!content.trim()) say(this.writerNote, "The writer sent nothing back: try again, or write it yourself.", true);
      else say(this.writerNote, this.put(t, content));
    } catch (e) {
      if (ticket === this.ticket) say(this.writerNote, e instanceof Refusal ? e.message : `Nothing was written: ${errorText(e)}`, true);
    } finally {
      if (ticket === this.ticket) {
        this.writing = false;
        this.writerBar.hidden = true;
        this.drawWriter();
      }
    }
  }

  private progress(p: { type: string; stage?: string; token?: string }): void {
    if (!this.writing || !p) return;
    if (p.type === "stage" && p.stage === "generating") say(this.writerNote, "The cloud service is writing…");
    else if (p.type === "token" && typeof p.token === "string") say(this.writerNote, `${p.token.length} characters written…`);
  }

  // The cloud may still finish; what it sends after this is not put in.
  private async cancel(): Promise<void> {
    if (!this.writing) return;
    this.ticket += 1;
    this.writing = false;
    this.writerBar.hidden = true;
    this.drawWriter();
    say(this.writerNote, "Stopped. Whatever the service still sends is not put in.");
    try {
      await this.desk.bridge.invoke("studio_cancel");
    } catch {
      // Nothing was waiting on the core's side.
    }
  }

  // Puts the writer's text in its fields; what was there can be put back.
  private put(t: Target, content: string): string {
    if (t === "notes") {
      const before = { title: this.notesTitle.value, body: this.notesBody.value };
      this.undo = () => ((this.notesTitle.value = before.title), (this.notesBody.value = before.body));
      const head = /^\s*#\s+(.+)\n+/.exec(content);
      if (head && !this.notesTitle.value.trim()) {
        this.notesTitle.value = head[1].trim().slice(0, 300);
        content = content.slice(head[0].length);
      }
      this.notesBody.value = content;
      this.save();
      return "The notes are in the Sermon notes below: read them and put right what needs it.";
    }
    if (t === "feed") {
      const before = this.feedText.value;
      this.undo = () => (this.feedText.value = before);
      this.feedText.value = content.slice(0, 10_000);
      this.save();
      return "The post is in Naveport's feed post below.";
    }
    const before = this.days.map((d) => ({ ...d }));
    this.undo = () => ((this.days = before), this.drawDay());
    const week = splitWeek(content);
    if (!week) {
      this.days[this.day] = { title: this.days[this.day].title, text: content };
      this.save();
      this.drawDay();
      return `It named no days, so it is all in ${WEEKDAYS[this.day]}: split it across the week by hand.`;
    }
    const empty = WEEKDAYS.filter((_, i) => !week[i].text);
    this.days = week.map((d, i) => (d.text ? d : this.days[i]));
    this.save();
    this.drawDay();
    return empty.length ? `Written, but not for ${empty.join(", ")}: those days kept what they had.` : "The week is in the Devotionals below: read each day and put right what needs it.";
  }

  private putBack(): void {
    const f = this.undo;
    if (!f) return;
    this.undo = null;
    f();
    this.save();
    this.drawWriter();
    say(this.writerNote, "Put back as it was.");
  }

  // ---- Naveport ----

  private drawLink(s: LinkState | null, failed = ""): void {
    if (failed) this.linkState.textContent = `The link could not be checked: ${failed}`;
    else if (!s) this.linkState.textContent = "Naveport: checking the link…";
    else if (s.linked === true) {
      this.linkState.textContent = s.source === "provisioned"
        ? "Linked to Naveport by the cloud service."
        : `Linked to Naveport with the church's key${typeof s.keyPrefix === "string" && s.keyPrefix ? ` (${s.keyPrefix.slice(0, 12)}…)` : ""}.`;
    } else if (s.linked === false) this.linkState.textContent = "Not linked to Naveport. (Signed out or offline, the link cannot be seen.)";
    else this.linkState.textContent = `The link could not be checked${typeof s.error === "string" ? `: ${s.error}` : "."}`;
    this.linkState.classList.toggle("on", this.linked === true);
    this.drawNpButtons();
  }

  private drawNpButtons(): void {
    this.unlinkButton.disabled = this.npBusy || this.linked !== true;
    for (const b of [this.linkButton, this.postButton, this.postAllButton, this.publishButton, this.usePostButton]) b.disabled = this.npBusy;
  }

  private async refreshLink(): Promise<void> {
    try {
      const s = await this.desk.bridge.invoke<LinkState>("np_link_state");
      this.linked = typeof s?.linked === "boolean" ? s.linked : null;
      this.drawLink(s && typeof s === "object" ? s : {});
    } catch (e) {
      this.linked = null;
      this.drawLink(null, errorText(e));
    }
  }

  // The social export above makes its posts while this page is open: the
  // list is looked at again whenever the operator comes to it.
  private drawPosts(): void {
    const posts = this.source.posts();
    const seen = JSON.stringify(posts.map((p) => p.title));
    if (seen === this.postsSeen) return;
    this.postsSeen = seen;
    clear(this.postPick);
    this.postPick.append(el("option", { attrs: { value: "" } }, posts.length ? "Choose a social post to start from" : "No social posts made yet"));
    posts.forEach((p, i) => this.postPick.append(el("option", { attrs: { value: String(i) } }, p.title.slice(0, 60) || `Post ${i + 1}`)));
    this.postPick.disabled = posts.length === 0;
    this.usePostButton.hidden = posts.length === 0;
    this.postAllButton.hidden = posts.length === 0;
    this.postAllButton.textContent = posts.length === 1 ? "Post the social post" : `Post all ${posts.length} social posts`;
  }

  private usePost(): void {
    const p = this.source.posts()[Number(this.postPick.value)];
    if (!this.postPick.value || !p) return say(this.npNote, "Choose one of the social posts first.", true);
    this.feedText.value = p.text.slice(0, 10_000);
    this.save();
    say(this.npNote, `“${p.title}” is in the feed post: put it right, then post it.`);
  }

  private async np(note: HTMLElement, doing: string, f: () => Promise<void>, failed: string): Promise<void> {
    if (this.npBusy) return;
    this.npBusy = true;
    this.drawNpButtons();
    this.npBar.hidden = false;
    this.npBar.removeAttribute("value");
    say(note, doing);
    try {
      await f();
    } catch (e) {
      say(note, `${failed}: ${withoutSecret(errorText(e), this.key.value)}`, true);
    } finally {
      this.npBusy = false;
      this.npBar.hidden = true;
      this.drawNpButtons();
    }
  }

  private async link(): Promise<void> {
    const apiKey = this.key.value.trim();
    if (!apiKey) return say(this.linkNote, "Paste the church's Naveport API key first.", true);
    await this.np(this.linkNote, "Linking…", async () => {
      const r = await this.desk.bridge.invoke<LinkAnswer>("np_link_set", { apiKey });
      if (!r?.success) {
        const why = typeof r?.error === "string" && r.error ? withoutSecret(r.error, apiKey) : "Naveport did not take the key: check it was copied whole.";
        return say(this.linkNote, `Not linked: ${why}`, true);
      }
      this.key.value = "";
      say(this.npNote, "");
      const limits = [r.canPostToFeed === false ? "post to the feed" : "", r.canPublishDevotions === false ? "publish devotions" : ""].filter(Boolean);
      const name = typeof r.churchName === "string" && r.churchName.trim() ? r.churchName.trim().slice(0, 120) : "the church's Naveport account";
      say(this.linkNote, `Linked to ${name}.${limits.length ? ` This key may not ${limits.join(" or ")}.` : ""}`);
      await this.refreshLink();
    }, "Not linked");
  }

  private async unlink(): Promise<void> {
    await this.np(this.linkNote, "Unlinking…", async () => {
      const r = await this.desk.bridge.invoke<Success>("np_link_clear");
      if (r?.success) say(this.linkNote, "Unlinked: nothing more goes to Naveport until it is linked again.");
      else say(this.linkNote, `Not unlinked: ${r?.error || "the cloud service gave no reason."}`, true);
      await this.refreshLink();
    }, "Not unlinked");
  }

  private unlinked(): boolean {
    if (this.linked !== false) return false;
    say(this.npNote, "Naveport is not linked: link it with the church's key first.", true);
    return true;
  }

  private async postFeed(): Promise<void> {
    const text = this.feedText.value.trim();
    if (!text) return say(this.npNote, "Write the post first, or start from one of the social posts.", true);
    if (this.unlinked()) return;
    await this.np(this.npNote, "Posting to the feed…", async () => {
      const r = await this.desk.bridge.invoke<Success>("np_publish_feed", { text });
      if (r?.success) say(this.npNote, "Posted to the church's Naveport feed.");
      else say(this.npNote, `Not posted: ${r?.error || "the cloud service gave no reason."}`, true);
    }, "Not posted");
  }

  // One post after another; the first refusal stops the rest.
  private async postAll(): Promise<void> {
    const posts = this.source.posts().filter((p) => p.text.trim());
    if (posts.length === 0) return say(this.npNote, "Make the social posts first, in the section above.", true);
    if (this.unlinked()) return;
    await this.np(this.npNote, "Posting…", async () => {
      this.npBar.max = posts.length;
      for (let i = 0; i < posts.length; i++) {
        this.npBar.value = i;
        say(this.npNote, `Posting ${i + 1} of ${posts.length}: “${posts[i].title}”…`);
        const r = await this.desk.bridge.invoke<Success>("np_publish_feed", { text: posts[i].text.trim() });
        if (!r?.success) {
          return say(this.npNote, `${i} of ${posts.length} posted; stopped at “${posts[i].title}”: ${r?.error || "the cloud service gave no reason."}`, true);
        }
      }
      this.npBar.value = posts.length;
      say(this.npNote, `All ${posts.length} social posts are on the church's Naveport feed.`);
    }, "Not posted");
  }

  private async publishWeek(): Promise<void> {
    const start = this.weekStart.value;
    const problem = weekProblem(this.days, start);
    if (problem) return say(this.npNote, problem, true);
    if (this.unlinked()) return;
    const params = { devotions: devotionsOf(this.days, start), notificationTime: this.time.value, startDate: start };
    await this.np(this.npNote, "Publishing the week…", async () => {
      const r = await this.desk.bridge.invoke<Success>("studio_publish_np", { params });
      if (r?.success) say(this.npNote, `The week is published: one devotion a day from ${longDate(start)}, each announced at ${this.time.value}.`);
      else say(this.npNote, `Not published: ${r?.error || "the cloud service gave no reason."}`, true);
    }, "Not published");
  }
}
