// The order of service: plans made here (`local_service_plan_save`) and
// those Naveport holds for the church (`service_plans_cached`, refreshed
// with `service_plans_fetch` when the account is linked), each a list of
// passages, songs, presentations, notes and media put in order; a plan is
// run item by item, the item now up and the next one shown on the live bar,
// and each run is kept as a service session that can be taken up again.
import { errorText, type Bridge } from "../shared/bridge";
import { button, clear, el } from "../shared/dom";
import { busyBar, confirmButton, formRow, put, Sheet, SheetPage, textInput } from "../shared/sheet";

export type ItemKind = "passage" | "song" | "presentation" | "note" | "media";

export interface PlanItem {
  kind: ItemKind;
  label: string;
  // passage: the reference; song: "<source>:<id>"; others: the thing's id.
  ref: string;
}

export interface Plan {
  uuid: string;
  service_date: string;
  title: string;
  items: PlanItem[];
}

interface PlanRecord {
  uuid: string;
  serviceDate: string;
  updatedAt: string;
  plan: unknown;
}

interface SessionSummary {
  id: string;
  name: string;
  planUuid?: string | null;
  createdAt: string;
  savedAt: string;
}

// What the page does with an item when it goes up.
export type PutUp = (item: PlanItem) => Promise<boolean>;
// A thing of the Library found by the words typed: its label and ref.
export type Finder = (kind: Exclude<ItemKind, "passage">, words: string) => Promise<{ label: string; ref: string } | null>;

export interface PlanHooks {
  putUp: PutUp;
  find: Finder;
  // The service started, moved on or ended.
  onRun: (r: Running | null) => void;
  translation: () => string;
  now?: () => Date;
}

export const KIND_NAMES: Record<ItemKind, string> = { passage: "Passage", song: "Song", presentation: "Presentation", note: "Notes", media: "Media" };
// One of a kind, as a sentence names it: "No note has …".
const ONE_OF_KIND: Record<ItemKind, string> = { passage: "passage", song: "song", presentation: "presentation", note: "note", media: "media file" };
const KINDS = Object.keys(KIND_NAMES) as ItemKind[];
const MAX_ITEMS = 200;
const MAX_LABEL = 160;
const MAX_NOTE_WORDS = 20000;
const SESSIONS_KEPT = 30;
const NAVEPORT_DAYS_BACK = 7;
const NAVEPORT_DAYS_AHEAD = 60;

const isKind = (k: unknown): k is ItemKind => typeof k === "string" && (KINDS as string[]).includes(k);

// A plan document as this program writes it; one from Naveport is read for
// what it names (a title and items with titles), the rest left as it is.
export function readPlan(uuid: string, date: string, doc: unknown): Plan {
  const d = doc && typeof doc === "object" ? (doc as Record<string, unknown>) : {};
  const title = [d.title, d.name, d.series_title].find((t) => typeof t === "string" && t.trim()) as string | undefined;
  const raw = Array.isArray(d.items) ? d.items : [];
  const items: PlanItem[] = [];
  for (const x of raw.slice(0, MAX_ITEMS)) {
    const i = x && typeof x === "object" ? (x as Record<string, unknown>) : {};
    const label = [i.label, i.title, i.name].find((t) => typeof t === "string" && t.trim()) as string | undefined;
    if (!label) continue;
    if (isKind(i.kind) && typeof i.ref === "string") items.push({ kind: i.kind, label: label.slice(0, MAX_LABEL), ref: i.ref });
    // A Naveport item: a song by its title, a reading by its reference.
    else if (i.item_type === "song" || i.type === "song") items.push({ kind: "song", label: label.slice(0, MAX_LABEL), ref: "" });
    else if (typeof i.reference === "string") items.push({ kind: "passage", label: i.reference.slice(0, MAX_LABEL), ref: i.reference });
    else items.push({ kind: "note", label: label.slice(0, MAX_LABEL), ref: "" });
  }
  return { uuid, service_date: typeof d.service_date === "string" ? d.service_date : date, title: (title ?? "").slice(0, MAX_LABEL), items };
}

export function localUuid(): string {
  return `local-${crypto.randomUUID()}`;
}

function isoDay(t: Date): string {
  const p = (n: number) => String(n).padStart(2, "0");
  return `${t.getFullYear()}-${p(t.getMonth() + 1)}-${p(t.getDate())}`;
}

function dayOffset(days: number, now: Date): string {
  const t = new Date(now);
  t.setDate(t.getDate() + days);
  return isoDay(t);
}

const planName = (p: Plan) => `${p.title || "Service"} — ${p.service_date}`;

// A running service: the plan, where it is, and its session.
export interface Running {
  plan: Plan;
  index: number;
  session: string;
  createdAt: string;
}

export class PlansPage extends SheetPage {
  private readonly list = el("ul", { class: "history-list", attrs: { "data-testid": "plans-list" } });
  private readonly detail = el("div", { class: "history-detail", attrs: { "data-testid": "plan-detail" } });
  private local: Plan[] = [];
  private naveport: Plan[] = [];
  private sessions: SessionSummary[] = [];
  private current: Plan | null = null;
  private readOnly = false;
  private linked = false;
  running: Running | null = null;
  private readonly newButton: HTMLButtonElement;

  private readonly putUp: PutUp;
  private readonly find: Finder;
  private readonly onRun: (r: Running | null) => void;
  private readonly translation: () => string;
  private readonly now: () => Date;

  constructor(private readonly bridge: Bridge, hooks: PlanHooks) {
    const busy = busyBar("plans-busy");
    const main = el("div", { class: "history-main" });
    super(new Sheet("Service", "plans", main), busy);
    this.putUp = hooks.putUp;
    this.find = hooks.find;
    this.onRun = hooks.onRun;
    this.translation = hooks.translation;
    this.now = hooks.now ?? (() => new Date());
    main.append(el("div", { class: "history-side" }, el("div", { class: "history-scroll" }, this.list)), el("div", { class: "sheet-detail" }, busy, this.detail));
    const add = button("New service", "quiet small", () => {
      this.edit(this.fresh(), false);
      this.detail.querySelector<HTMLElement>("[data-testid=plan-title]")?.focus();
    }, "plan-new");
    this.newButton = add;
    add.title = "Plan a service here: passages, songs, presentations, notes and media in order";
    const refresh = button("Naveport", "quiet small", () => void this.refresh(), "plans-refresh");
    refresh.title = "Read the church's services from Naveport again";
    this.sheet.actions.append(add, refresh);
  }

  async open(): Promise<void> {
    this.sheet.show();
    // While a service runs the line says where it is, whoever moved it on.
    this.say(this.running ? this.where(this.running) : "");
    await this.load();
    if (this.running) this.edit(this.running.plan, this.running.plan.uuid.startsWith("local-") === false);
    else if (!this.current) this.welcome();
    // The keyboard on the service chosen, else the first, else New service.
    const target = this.list.querySelector<HTMLElement>(".history-item.on") ?? this.list.querySelector<HTMLElement>(".history-item") ?? this.newButton;
    target.focus();
    const on = target === this.newButton ? "New service" : (target.querySelector("strong")?.textContent ?? "").slice(0, MAX_LABEL);
    console.log(`vantora: services listed: ${this.local.length + this.naveport.length}, the keyboard on ${on}`);
  }

  private fresh(): Plan {
    return { uuid: localUuid(), service_date: isoDay(this.now()), title: "", items: [] };
  }

  private welcome(): void {
    clear(this.detail);
    this.detail.append(
      el("p", { class: "settings-help" }, "A service is its order: passages, songs, presentations, notes and media, each put up in turn with Next item (N) from the live bar."),
      el("p", { class: "settings-help" }, this.linked ? "Services planned in Naveport are listed with the ones made here." : "New service plans one here; services planned in Naveport appear beside them once the account is linked in Studio."),
    );
  }

  private async run<T>(cmd: string, args?: Record<string, unknown>): Promise<T | undefined> {
    try {
      return await this.bridge.invoke<T>(cmd, args);
    } catch (e) {
      this.say(errorText(e), true);
      return undefined;
    }
  }

  async load(): Promise<void> {
    const now = this.now();
    const [local, cached, sessions, link] = await Promise.all([
      this.run<PlanRecord[]>("local_service_plans_list"),
      this.run<PlanRecord[]>("service_plans_cached", { from: dayOffset(-NAVEPORT_DAYS_BACK, now), to: dayOffset(NAVEPORT_DAYS_AHEAD, now) }),
      this.run<SessionSummary[]>("service_sessions_list"),
      this.bridge.invoke<{ linked?: boolean }>("np_link_state").catch(() => null),
    ]);
    const plans = (rows: PlanRecord[] | undefined) => (Array.isArray(rows) ? rows.filter((r) => r && typeof r.uuid === "string").map((r) => readPlan(r.uuid, r.serviceDate, r.plan)) : []);
    this.local = plans(local);
    this.naveport = plans(cached).filter((p) => !p.uuid.startsWith("local-"));
    this.sessions = Array.isArray(sessions) ? sessions.filter((s) => s && typeof s.id === "string") : [];
    this.linked = link?.linked === true;
    this.drawList();
  }

  private async refresh(): Promise<void> {
    if (!this.linked) {
      this.say("Naveport is not linked: link the church's account in Broadcast → Studio, then its services appear here.");
      return;
    }
    const now = this.now();
    const got = await this.working("Reading the services from Naveport…", () =>
      this.bridge.invoke<unknown>("service_plans_fetch", { from: dayOffset(-NAVEPORT_DAYS_BACK, now), to: dayOffset(NAVEPORT_DAYS_AHEAD, now) }),
    );
    if (got === undefined) return;
    await this.load();
    this.say(`${this.naveport.length} services from Naveport.`);
  }

  private drawList(): void {
    clear(this.list);
    const item = (p: Plan, from: string, readOnly: boolean) => {
      const b = button("", "history-item", () => this.edit(p, readOnly), "plan-item");
      b.classList.toggle("on", this.current?.uuid === p.uuid);
      b.append(el("strong", {}, p.title || "Service"), el("span", { class: "settings-help" }, `${p.service_date} · ${from}${this.running?.plan.uuid === p.uuid ? " · running" : ""}`));
      this.list.append(el("li", {}, b));
    };
    if (this.local.length + this.naveport.length === 0) this.list.append(el("li", { class: "empty" }, "No services yet: New service plans one."));
    for (const p of this.local) item(p, "planned here", false);
    for (const p of this.naveport) item(p, "Naveport", true);
    if (this.sessions.length > 0) {
      this.list.append(el("li", { class: "plans-heading" }, "Services run before"));
      for (const s of this.sessions.slice(0, 10)) {
        const b = button("", "history-item", () => void this.resume(s.id), "session-item");
        b.append(el("strong", {}, s.name.slice(0, MAX_LABEL) || "Service"), el("span", { class: "settings-help" }, `Take up again · last ${s.savedAt.slice(0, 16).replace("T", " ")}`));
        // The service running now keeps its session.
        const remove = this.running?.session === s.id ? null : confirmButton("Remove", "Remove it?", () => void this.removeSession(s), "session-remove");
        if (remove) remove.title = "Take this service off the list of services run before";
        this.list.append(el("li", { class: "session-row" }, b, remove));
      }
    }
  }

  private async removeSession(s: SessionSummary): Promise<void> {
    if ((await this.run("service_session_delete", { id: s.id })) === undefined) return;
    this.sessions = this.sessions.filter((x) => x.id !== s.id);
    this.drawList();
    this.say(`“${s.name.slice(0, MAX_LABEL) || "Service"}” is off the list of services run before.`);
  }

  // A plan on the right: its name and date, its items in order, and Start.
  private edit(plan: Plan, readOnly: boolean): void {
    this.current = { ...plan, items: [...plan.items] };
    this.readOnly = readOnly;
    this.drawList();
    this.drawPlan();
  }

  private drawPlan(focus?: number): void {
    const p = this.current;
    clear(this.detail);
    if (!p) return;
    // No example in the box: grey words there were taken for a name given.
    const title = textInput("plan-title", MAX_LABEL);
    title.setAttribute("aria-label", "Name of the service");
    title.setAttribute("aria-required", "true");
    title.value = p.title;
    const date = el("input", { type: "date", class: "settings-input", attrs: { "data-testid": "plan-date", "aria-label": "Date" } });
    date.value = p.service_date;
    title.readOnly = date.readOnly = this.readOnly;
    title.addEventListener("input", () => {
      p.title = title.value.trim();
      title.removeAttribute("aria-invalid");
    });
    // Enter goes on to the first item to add.
    title.addEventListener("keydown", (e) => {
      if (e.key !== "Enter") return;
      e.preventDefault();
      this.detail.querySelector<HTMLElement>("[data-testid=plan-add-what]")?.focus();
    });
    date.addEventListener("change", () => (p.service_date = date.value));
    const items = el("ol", { class: "plan-items", attrs: { "data-testid": "plan-items" } });
    const running = this.running?.plan.uuid === p.uuid ? this.running : null;
    p.items.forEach((it, i) => {
      const row = el("li", { class: "plan-item", attrs: { "data-testid": "plan-row" } });
      row.tabIndex = 0;
      row.classList.toggle("now", running?.index === i);
      row.classList.toggle("next", running !== null && running.index + 1 === i);
      const tag = running?.index === i ? "Now" : running && running.index + 1 === i ? "Next" : "";
      put(
        row,
        el("span", { class: "plan-number" }, String(i + 1)),
        el("span", { class: "badge plan-kind" }, KIND_NAMES[it.kind]),
        el("span", { class: "plan-label" }, it.label),
        tag ? el("span", { class: `badge plan-tag ${tag.toLowerCase()}` }, tag) : null,
      );
      if (!this.readOnly) {
        const up = button("↑", "quiet small", () => this.move(i, -1), "plan-up");
        up.title = "Earlier (Alt+↑)";
        const down = button("↓", "quiet small", () => this.move(i, 1), "plan-down");
        down.title = "Later (Alt+↓)";
        const remove = button("Remove", "quiet small", () => this.remove(i), "plan-remove");
        remove.title = "Take it out of the service (Delete)";
        row.append(el("span", { class: "plan-row-actions" }, up, down, remove));
      }
      row.title = running ? "Enter puts this item up" : "Alt+↑ and Alt+↓ move it, Delete takes it out";
      row.addEventListener("keydown", (e) => {
        if (e.altKey && (e.key === "ArrowUp" || e.key === "ArrowDown") && !this.readOnly) {
          e.preventDefault();
          this.move(i, e.key === "ArrowUp" ? -1 : 1);
        } else if (e.key === "ArrowUp" || e.key === "ArrowDown") {
          e.preventDefault();
          (items.children[i + (e.key === "ArrowUp" ? -1 : 1)] as HTMLElement | undefined)?.focus();
        } else if (e.key === "Delete" && !this.readOnly) {
          e.preventDefault();
          this.remove(i);
        } else if (e.key === "Enter" && this.running?.plan.uuid === p.uuid) {
          e.preventDefault();
          void this.goTo(i);
        }
      });
      items.append(row);
    });
    const kind = el("select", { attrs: { "aria-label": "Kind of item", "data-testid": "plan-add-kind" } });
    for (const k of KINDS) kind.append(el("option", { attrs: { value: k } }, KIND_NAMES[k]));
    const what = textInput("plan-add-what", MAX_LABEL, "John 3:16, or a song's, deck's, note's or file's name");
    // A note is written here, in place, rather than first in the notes window.
    const words = el("textarea", { class: "settings-input plan-note-words", attrs: { rows: "4", maxlength: String(MAX_NOTE_WORDS), "aria-label": "Words of the note", placeholder: "", "data-testid": "plan-note-words" } });
    const wordsRow = formRow("Words", words, "A new note: its words, shown on the display a page at a time; Ctrl+Enter adds it. Leave empty to add a note already written.");
    const showWords = () => (wordsRow.hidden = kind.value !== "note");
    kind.addEventListener("change", showWords);
    const addForm = el("form", { class: "plan-add" }, kind, what, el("button", { type: "submit" }, "Add"));
    // Enter is a new line in the words; Ctrl+Enter adds the note without
    // going back to Add.
    words.addEventListener("keydown", (e) => {
      if (e.key !== "Enter" || !e.ctrlKey) return;
      e.preventDefault();
      addForm.requestSubmit();
    });
    addForm.addEventListener("submit", (e) => {
      e.preventDefault();
      void this.add(kind.value as ItemKind, what.value, words.value).then(() => {
        // An item added draws the plan again: the keyboard goes on in the
        // new field, ready for the next item (unless a note still wants its words).
        if (document.activeElement?.getAttribute("data-testid") !== "plan-note-words") this.detail.querySelector<HTMLInputElement>("[data-testid=plan-add-what]")?.focus();
      });
    });
    const actions = el("div", { class: "settings-actions" });
    const start = button(running ? "Put up the item again" : "Start the service", "primary", () => void (running ? this.goTo(running.index) : this.start()), "plan-start");
    start.title = running ? "The item marked Now goes up again" : "Saves the service as it runs and puts its first item up; N and P then go through it";
    start.disabled = p.items.length === 0;
    actions.append(start);
    if (running) actions.append(button("End the service", "quiet", () => this.end(), "plan-end"));
    if (!this.readOnly) {
      actions.append(button("Save", "quiet", () => void this.save(), "plan-save"));
      if (this.local.some((l) => l.uuid === p.uuid)) actions.append(confirmButton("Delete", "Delete for good?", () => void this.delete(p), "plan-delete"));
    }
    put(
      this.detail,
      el("h3", { attrs: { "data-testid": "plan-heading" } }, p.title || "New service"),
      this.readOnly ? el("p", { class: "settings-help" }, "Planned in Naveport: change it there; it can be run here as it is.") : null,
      formRow("Name", title, this.readOnly ? undefined : "What the service is called, as it is listed here and in History: “Sunday morning”, “Carol service”."),
      formRow("Date", date),
      p.items.length ? items : el("p", { class: "empty" }, "Nothing in this service yet: add its first item below."),
      this.readOnly ? null : formRow("Add", addForm, "A passage by its reference; a song, presentation, note or media file by words of its name, or say which first: “song: Amazing Grace”. A note can be written here: choose Notes, give it a name and its words."),
      this.readOnly ? null : wordsRow,
      actions,
    );
    showWords();
    if (focus !== undefined) (items.children[focus] as HTMLElement | undefined)?.focus();
  }

  private move(i: number, delta: number): void {
    const p = this.current;
    const j = i + delta;
    if (!p || j < 0 || j >= p.items.length) return;
    [p.items[i], p.items[j]] = [p.items[j], p.items[i]];
    this.drawPlan(j);
    this.say(`“${p.items[j].label}” is item ${j + 1} now; Save keeps the order.`);
  }

  private remove(i: number): void {
    const p = this.current;
    if (!p) return;
    const [gone] = p.items.splice(i, 1);
    this.drawPlan(Math.min(i, p.items.length - 1));
    this.say(`“${gone.label}” is out of the service; Save keeps it so.`);
  }

  async add(chosen: ItemKind, typed: string, noteWords = ""): Promise<boolean> {
    const p = this.current;
    // "song: Amazing Grace" names the kind in the words themselves.
    const named = /^\s*(passage|reading|song|presentation|slides|notes?|media)\s*:\s*(.*)$/i.exec(typed);
    const kind: ItemKind = named ? (({ reading: "passage", slides: "presentation", notes: "note" } as Record<string, ItemKind>)[named[1].toLowerCase()] ?? (named[1].toLowerCase() as ItemKind)) : chosen;
    const w = (named ? named[2] : typed).trim();
    if (!p || !w) return false;
    if (p.items.length >= MAX_ITEMS) {
      this.say(`A service holds at most ${MAX_ITEMS} items.`, true);
      return false;
    }
    let found: { label: string; ref: string } | null;
    if (kind === "passage") {
      const r = await this.run<{ verse?: { reference: { book: string; chapter: number; verseStart: number; verseEnd?: number } } | null; invalid?: { reference: string; reason: string }[] }>("scripture_lookup", { query: w, translation: this.translation() });
      const v = r?.verse;
      if (!v) {
        this.say(r?.invalid?.[0] ? `${r.invalid[0].reference}: ${r.invalid[0].reason}` : `“${w}” is no Bible reference.`, true);
        return false;
      }
      const ref = v.reference;
      const label = `${ref.book} ${ref.chapter}:${ref.verseStart}${ref.verseEnd && ref.verseEnd > ref.verseStart ? `-${ref.verseEnd}` : ""}`;
      found = { label, ref: label };
    } else if (kind === "note" && noteWords.trim()) {
      const note = await this.run<{ id?: unknown; title?: unknown }>("notes_save", { id: null, title: w, content: noteWords.trim(), displayTitle: null });
      if (!note || (typeof note.id !== "string" && typeof note.id !== "number")) return false;
      found = { label: typeof note.title === "string" && note.title ? note.title : w, ref: String(note.id) };
    } else {
      const got = await this.find(kind, w).catch((e: unknown) => (this.say(errorText(e), true), undefined));
      if (got === undefined) return false;
      found = got;
      if (!found) {
        this.say(kind === "note" ? `No note has “${w}” in its name: write its words under Words, and Add (or Ctrl+Enter) makes it a new note.` : `No ${ONE_OF_KIND[kind]} has “${w}” in its name.`, kind !== "note");
        if (kind === "note") this.writeNote();
        return false;
      }
    }
    p.items.push({ kind, ...found });
    console.log(`vantora: the service lists ${p.items.map((i) => `${KIND_NAMES[i.kind]} ${i.label}`).join(", ")}`);
    this.drawPlan();
    this.say(`${KIND_NAMES[kind]} “${found.label}” is item ${p.items.length}; Save keeps it.`);
    return true;
  }

  // The words of a new note, shown and given the keyboard ("note: …" typed
  // with another kind chosen shows them too).
  private writeNote(): void {
    const kind = this.detail.querySelector<HTMLSelectElement>("[data-testid=plan-add-kind]");
    if (kind && kind.value !== "note") {
      kind.value = "note";
      kind.dispatchEvent(new Event("change"));
    }
    this.detail.querySelector<HTMLElement>("[data-testid=plan-note-words]")?.focus();
  }

  async save(): Promise<boolean> {
    const p = this.current;
    if (!p) return false;
    // A plan with no name would be listed as one more "Service".
    if (!p.title.trim()) {
      this.say("Give the service a name first: type it under Name.", true);
      const box = this.detail.querySelector<HTMLElement>("[data-testid=plan-title]");
      box?.setAttribute("aria-invalid", "true");
      box?.focus();
      return false;
    }
    const saved = await this.run<PlanRecord>("local_service_plan_save", { plan: { uuid: p.uuid, service_date: p.service_date, title: p.title, items: p.items } });
    if (!saved) return false;
    this.say(`“${planName(p)}” is saved.`);
    await this.load();
    return true;
  }

  private async delete(p: Plan): Promise<void> {
    if (this.running?.plan.uuid === p.uuid) {
      this.say("This service is running: End the service first.", true);
      return;
    }
    if ((await this.run("local_service_plan_delete", { uuid: p.uuid })) === undefined) return;
    this.current = null;
    await this.load();
    this.welcome();
    this.say(`“${planName(p)}” is deleted.`);
  }

  // A session is kept from the start; older ones beyond the newest few go.
  async start(): Promise<void> {
    const p = this.current;
    if (!p || p.items.length === 0) return;
    if (!this.readOnly && !(await this.save())) return;
    const at = this.now().toISOString();
    this.running = { plan: { ...p, items: [...p.items] }, index: 0, session: `session-${crypto.randomUUID()}`, createdAt: at };
    await this.keepSession();
    await this.run("service_sessions_prune_beyond", { keep: SESSIONS_KEPT });
    await this.goTo(0);
  }

  private async keepSession(): Promise<void> {
    const r = this.running;
    if (!r) return;
    const count = (k: ItemKind) => r.plan.items.filter((i) => i.kind === k).length;
    await this.run("service_session_save", {
      row: {
        id: r.session,
        name: planName(r.plan),
        planUuid: r.plan.uuid,
        createdAt: r.createdAt,
        savedAt: this.now().toISOString(),
        songs: count("song"),
        readings: count("passage"),
        overlays: 0,
        snapshot: { plan: r.plan, index: r.index },
      },
    });
  }

  private async resume(id: string): Promise<void> {
    const got = await this.run<{ id: string; name: string; createdAt: string; snapshot: unknown } | null>("service_session_get", { id });
    const snap = got?.snapshot && typeof got.snapshot === "object" ? (got.snapshot as { plan?: unknown; index?: unknown }) : null;
    const doc = snap?.plan && typeof snap.plan === "object" ? (snap.plan as { uuid?: unknown; service_date?: unknown }) : null;
    if (!got || !doc || typeof doc.uuid !== "string") {
      this.say("That service can no longer be taken up again.", true);
      return;
    }
    const plan = readPlan(doc.uuid, typeof doc.service_date === "string" ? doc.service_date : "", doc);
    const index = typeof snap!.index === "number" && Number.isInteger(snap!.index) ? Math.min(Math.max(0, snap!.index), Math.max(0, plan.items.length - 1)) : 0;
    this.running = { plan, index, session: got.id, createdAt: got.createdAt };
    this.edit(plan, !plan.uuid.startsWith("local-"));
    this.onRun(this.running);
    this.say(`“${got.name}” is taken up again at item ${index + 1}: Enter on an item, or N from the service, puts it up.`);
  }

  end(): void {
    this.running = null;
    this.onRun(null);
    this.drawList();
    this.drawPlan();
    this.say("The service has ended.");
  }

  // Moves the service to item `i` and puts it up.
  async goTo(i: number): Promise<boolean> {
    const r = this.running;
    if (!r) return false;
    const item = r.plan.items[i];
    if (!item) return false;
    r.index = i;
    this.onRun(r);
    if (this.current?.uuid === r.plan.uuid) this.drawPlan(this.detail.contains(document.activeElement) ? i : undefined);
    await this.keepSession();
    const shown = await this.putUp(item);
    // The line says where the service is, whether N came from here or from the live bar.
    if (shown && this.running === r) this.say(this.where(r));
    return shown;
  }

  private where(r: Running): string {
    const item = r.plan.items[r.index];
    if (!item) return "";
    const next = r.plan.items[r.index + 1];
    return `Item ${r.index + 1} of ${r.plan.items.length} is up: ${KIND_NAMES[item.kind]} “${item.label}”.${next ? ` Next: ${next.label}.` : " It is the last item."}`;
  }

  // The next or previous item, or why not.
  async step(delta: 1 | -1): Promise<string | null> {
    const r = this.running;
    if (!r) return "No service is running: open Service and start one.";
    const i = r.index + delta;
    if (i < 0) return `“${r.plan.items[0].label}” is the first item of the service.`;
    if (i >= r.plan.items.length) return `“${r.plan.items[r.index].label}” is the last item of the service.`;
    await this.goTo(i);
    return null;
  }
}
