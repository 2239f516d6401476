// Help and feedback: the feedback form (`submit_feedback`, with a picture,
// the newest crash report and the logs when asked), the program's rating
// (`rating_save`, `rating_mine`) and the short card that asks for it, and
// the diagnostics a helper asks for (the log folder, the logs' sizes, the
// log bundle saved to a file, the newest crash report).
import type { Account } from "./account";
import { errorText, type Bridge, type Unlisten } from "../shared/bridge";
import { button, clear, el } from "../shared/dom";

export const CATEGORIES = [
  ["bug", "Something does not work"],
  ["feature", "An idea for something new"],
  ["improvement", "Something could work better"],
  ["question", "A question"],
  ["other", "Something else"],
] as const;

const MAX_SUBJECT = 200;
const MAX_DESCRIPTION = 8000;
const MAX_REVIEW = 2000;
const PICTURES = ["png", "jpg", "jpeg", "webp", "gif"];

export interface CrashInfo {
  path: string;
  name: string;
  at: number;
  bytes: number;
}

export function readCrash(v: unknown): CrashInfo | null {
  const c = v as CrashInfo;
  return c && typeof c === "object" && typeof c.name === "string" && typeof c.at === "number" ? c : null;
}

// "3.4 MB", "820 KB", "12 bytes"; "nothing yet" for none.
export function sizeText(bytes: unknown): string {
  if (typeof bytes !== "number" || !Number.isFinite(bytes) || bytes <= 0) return "nothing yet";
  if (bytes >= 1_000_000) return `${(bytes / 1_000_000).toFixed(1)} MB`;
  if (bytes >= 1_000) return `${Math.round(bytes / 1_000)} KB`;
  return `${bytes} bytes`;
}

// "10 December 2025 at 20:53".
const whenText = (ms: number) => new Date(ms).toLocaleString("en-GB", { dateStyle: "long", timeStyle: "short" });

// What the service's refusal of a feedback means for the one who sent it.
export function feedbackFailureText(error: string | undefined): string {
  const e = (error ?? "").slice(0, 300);
  if (/^Server error \d+$/.test(e)) return `The Vantora service could not take the feedback just now (${e.toLowerCase()}). Nothing is lost: press Send again later.`;
  if (!e) return "The feedback was not sent. Press Send again later.";
  return /[.!?]$/.test(e) ? e : `The feedback was not sent: ${e}.`;
}

// The rating card's rule: after a few services, not while one is told no
// too often, not again soon after asking or after a rating.
export interface RatePrompt {
  sessions_completed?: number;
  last_prompted_at?: number | null;
  times_prompted?: number;
  consecutive_dismissals?: number;
  opted_out?: boolean;
  last_rated_at?: number | null;
}
const DAY_MS = 86_400_000;
export const RATE_AFTER_SESSIONS = 3;
export function shouldAskForRating(p: RatePrompt, now: number): boolean {
  if (p.opted_out === true) return false;
  if ((p.sessions_completed ?? 0) < RATE_AFTER_SESSIONS) return false;
  if ((p.consecutive_dismissals ?? 0) >= 3) return false;
  if (typeof p.last_rated_at === "number" && now - p.last_rated_at < 120 * DAY_MS) return false;
  if (typeof p.last_prompted_at === "number" && now - p.last_prompted_at < 14 * DAY_MS) return false;
  return true;
}

function stars(onPick: (n: number) => void, testid: string): { root: HTMLElement; value: () => number; set: (n: number) => void } {
  let value = 0;
  const root = el("div", { class: "rating-stars", attrs: { role: "radiogroup", "aria-label": "Your rating, 1 to 5", "data-testid": testid } });
  const buttons: HTMLButtonElement[] = [];
  const set = (n: number) => {
    value = n;
    buttons.forEach((b, i) => {
      b.classList.toggle("on", i < n);
      b.setAttribute("aria-checked", String(i + 1 === n));
    });
  };
  for (let i = 1; i <= 5; i++) {
    const b = button("★", "star", () => {
      set(i);
      onPick(i);
    }, `${testid}-${i}`);
    b.setAttribute("role", "radio");
    b.setAttribute("aria-label", `${i} of 5`);
    buttons.push(b);
    root.append(b);
  }
  // The digits 1 to 5 pick from the keyboard.
  root.addEventListener("keydown", (e) => {
    const n = Number(e.key);
    if (Number.isInteger(n) && n >= 1 && n <= 5) {
      e.preventDefault();
      buttons[n - 1].click();
      buttons[n - 1].focus();
    }
  });
  return { root, value: () => value, set };
}

interface RatingAnswer {
  rating?: number;
  review?: string | null;
}

function readRating(v: unknown): RatingAnswer | null {
  if (!v || typeof v !== "object") return null;
  const o = v as Record<string, unknown>;
  const inner = (o.rating && typeof o.rating === "object" ? o.rating : o) as Record<string, unknown>;
  return typeof inner.rating === "number" ? { rating: inner.rating, review: typeof inner.review === "string" ? inner.review : null } : null;
}

// After a service the card waits this long with nothing live before it may
// ask: the end of listening is when the operator is busiest.
export const CALM_AFTER_MS = 15 * 60_000;

export interface SupportOptions {
  // Other live work of the page (the audience display up); listening is
  // followed here.
  live?: () => boolean;
  // Calls `f` after `ms`; the returned function cancels it.
  after?: (ms: number, f: () => void) => () => void;
}

export class Support {
  // The card that asks for a rating now and then.
  readonly card = el("div", { class: "modal", attrs: { role: "dialog", "aria-modal": "true", "aria-label": "Rate Vantora", "data-testid": "rating-card" } });
  private unlisten: Unlisten | null = null;
  private lastRun = "";
  private cancelCalm: (() => void) | null = null;
  private readonly after: (ms: number, f: () => void) => () => void;

  constructor(private readonly bridge: Bridge, private readonly account: Account, private readonly options: SupportOptions = {}) {
    this.card.hidden = true;
    this.after = options.after ?? ((ms, f) => {
      const id = setTimeout(f, ms);
      return () => clearTimeout(id);
    });
  }

  async start(): Promise<void> {
    // A service ends when listening goes from running to stopped.
    this.unlisten = await this.bridge.listen<string>("transcription_status", (e) => {
      const s = typeof e.payload === "string" ? e.payload : "";
      if (s === "starting" || s === "running") this.liveAgain();
      if (this.lastRun === "running" && s === "stopped") void this.sessionEnded();
      this.lastRun = s;
    });
  }

  async stop(): Promise<void> {
    this.cancelCalm?.();
    this.cancelCalm = null;
    await this.unlisten?.();
  }

  // Listening, or the page's other live work.
  private live(): boolean {
    return this.lastRun === "starting" || this.lastRun === "running" || (this.options.live?.() ?? false);
  }

  // Listening began: a calm moment waited for starts over after it, and a
  // card still up gives way without counting as a no.
  private liveAgain(): void {
    this.cancelCalm?.();
    this.cancelCalm = null;
    if (!this.card.hidden) this.card.hidden = true;
  }

  private waitForCalm(): void {
    this.cancelCalm?.();
    this.cancelCalm = this.after(CALM_AFTER_MS, () => {
      this.cancelCalm = null;
      if (this.live()) return this.waitForCalm();
      void this.maybeAsk();
    });
  }

  isOpen(): boolean {
    return !this.card.hidden;
  }

  escape(): void {
    if (!this.card.hidden) void this.dismiss(false);
  }

  private async promptState(): Promise<RatePrompt> {
    try {
      const s = await this.bridge.invoke<{ rate_prompt?: RatePrompt }>("settings_get");
      return s && typeof s.rate_prompt === "object" && s.rate_prompt ? s.rate_prompt : {};
    } catch {
      return {};
    }
  }

  private async savePrompt(p: RatePrompt): Promise<void> {
    try {
      await this.bridge.invoke("settings_update", { updates: { rate_prompt: p } });
    } catch {
      // The card may ask once more; nothing else depends on it.
    }
  }

  private async sessionEnded(): Promise<void> {
    const p = await this.promptState();
    await this.savePrompt({ sessions_completed: (p.sessions_completed ?? 0) + 1 });
    this.waitForCalm();
  }

  // At start, and a while after a service with nothing live: the card, when
  // the rule allows and the operator is signed in (a rating belongs to an
  // account). Never while anything is live.
  async maybeAsk(blocked = false): Promise<void> {
    if (blocked || !this.card.hidden || !this.account.state.loggedIn || this.live()) return;
    const p = await this.promptState();
    const now = Date.now();
    if (!shouldAskForRating(p, now) || this.live()) return;
    await this.savePrompt({ last_prompted_at: now, times_prompted: (p.times_prompted ?? 0) + 1 });
    this.showCard(p);
  }

  private showCard(p: RatePrompt): void {
    clear(this.card);
    const note = el("p", { class: "settings-help", attrs: { role: "status", "data-testid": "rating-card-note" } });
    const review = el("textarea", { class: "settings-input", attrs: { rows: "3", maxlength: String(MAX_REVIEW), placeholder: "What works well, what could be better (optional)", "data-testid": "rating-card-review", "aria-label": "Your review" } });
    const publish = el("input", { type: "checkbox", attrs: { "data-testid": "rating-card-publish" } });
    const save = button("Send rating", "primary", () => void send(), "rating-card-save");
    const pick = stars(() => {
      note.textContent = "";
    }, "rating-card-star");
    const send = async () => {
      if (!pick.value()) return void (note.textContent = "Pick 1 to 5 stars first (the keys 1 to 5 do it too).");
      note.textContent = "Sending…";
      const ok = await this.saveRating(pick.value(), review.value, publish.checked, (t) => (note.textContent = t));
      if (!ok) return;
      await this.savePrompt({ last_rated_at: Date.now(), consecutive_dismissals: 0 });
      this.card.hidden = true;
    };
    const later = button("Not now", "quiet", () => void this.dismiss(false), "rating-card-later");
    const never = button("Don't ask again", "quiet", () => void this.dismiss(true), "rating-card-never");
    this.card.dataset.dismissals = String(p.consecutive_dismissals ?? 0);
    this.card.append(
      el(
        "div",
        { class: "modal-box rating-box" },
        el("h2", {}, "How is Vantora serving your church?"),
        el("p", {}, "A rating from 1 to 5 stars helps us know what to work on next."),
        pick.root,
        review,
        el("label", { class: "settings-row check" }, publish, " Others may see my rating and review"),
        note,
        el("div", { class: "modal-actions" }, never, later, save),
      ),
    );
    this.card.hidden = false;
    console.log("vantora: the rating card asks");
    (pick.root.firstElementChild as HTMLElement).focus();
  }

  private async dismiss(forGood: boolean): Promise<void> {
    this.card.hidden = true;
    const p = await this.promptState();
    await this.savePrompt(forGood ? { opted_out: true } : { consecutive_dismissals: (p.consecutive_dismissals ?? 0) + 1 });
  }

  // True once the service kept it; `say` tells how it went.
  private async saveRating(rating: number, review: string, publish: boolean, say: (t: string) => void): Promise<boolean> {
    const s = this.account.state;
    const church = s.user?.church && typeof s.user.church.name === "string" ? s.user.church.name : null;
    const data = {
      rating,
      review: review.trim().slice(0, MAX_REVIEW) || null,
      publish,
      displayName: publish && typeof s.user?.name === "string" && s.user.name.trim() ? s.user.name.trim().slice(0, 120) : null,
      churchName: publish && church ? church.slice(0, 200) : null,
    };
    try {
      await this.bridge.invoke("rating_save", { data });
      console.log(`vantora: rating ${rating} saved`);
      say(`Thank you: your rating of ${rating} ${rating === 1 ? "star" : "stars"} is saved.`);
      return true;
    } catch (e) {
      say(`The rating was not saved: ${errorText(e)}`);
      return false;
    }
  }

  // ---- Settings, Help and feedback -------------------------------------------

  section(): HTMLElement {
    const box = el("div", { class: "settings-section", attrs: { "data-testid": "support-section" } });
    box.append(this.feedbackForm(), this.ratingPart(), this.diagnosticsPart());
    return box;
  }

  private feedbackForm(): HTMLElement {
    const form = el("form", { class: "feedback-form", attrs: { "data-testid": "feedback-form" } });
    const category = el("select", { attrs: { "data-testid": "feedback-category", "aria-label": "What it is about" } });
    for (const [value, label] of CATEGORIES) category.append(el("option", { attrs: { value } }, label));
    const subject = el("input", { type: "text", class: "settings-input", attrs: { maxlength: String(MAX_SUBJECT), "data-testid": "feedback-subject", "aria-label": "Subject" } });
    const description = el("textarea", { class: "settings-input", attrs: { rows: "5", maxlength: String(MAX_DESCRIPTION), "data-testid": "feedback-description", "aria-label": "What happened" } });
    const email = el("input", { type: "email", class: "settings-input", attrs: { maxlength: "200", "data-testid": "feedback-email", "aria-label": "Email for an answer" } });
    email.value = typeof this.account.state.user?.email === "string" ? this.account.state.user.email : "";
    const logs = el("input", { type: "checkbox", attrs: { "data-testid": "feedback-logs" } });
    const crash = el("input", { type: "checkbox", attrs: { "data-testid": "feedback-crash" } });
    crash.checked = true;
    const crashRow = el("label", { class: "settings-row check" }, crash, el("span", { attrs: { "data-testid": "feedback-crash-label" } }, " Send the newest crash report"));
    crashRow.hidden = true;
    const note = el("p", { class: "settings-help", attrs: { role: "status", "data-testid": "feedback-note" } });
    let attachment: string | null = null;
    const attachmentName = el("span", { class: "settings-help", attrs: { "data-testid": "feedback-attachment-name" } }, "No picture");
    const drop = button("Remove", "quiet small", () => {
      attachment = null;
      attachmentName.textContent = "No picture";
      drop.hidden = true;
    }, "feedback-attachment-remove");
    drop.hidden = true;
    const attach = button("Add a screenshot…", "quiet", async () => {
      try {
        const chosen = await this.bridge.invoke<string | null>("select_file", { extensions: PICTURES });
        if (typeof chosen === "string" && chosen) {
          attachment = chosen;
          attachmentName.textContent = chosen.split("/").pop()!.slice(0, 120);
          drop.hidden = false;
          console.log(`vantora: feedback picture ${attachmentName.textContent}`);
        }
      } catch (e) {
        note.textContent = `The picture could not be added: ${errorText(e)}`;
      }
    }, "feedback-attach");
    void this.bridge.invoke("crash_latest_report").then((r) => {
      const c = readCrash(r);
      if (!c) return;
      crashRow.hidden = false;
      crashRow.lastElementChild!.textContent = ` Send the crash report of ${whenText(c.at)}`;
    }).catch(() => {});
    const send = button("Send feedback", "primary", () => void submit(), "feedback-send");
    send.type = "submit";
    let sending = false;
    const submit = async () => {
      if (sending) return;
      const s = subject.value.trim(), d = description.value.trim();
      if (!s) return void (note.textContent = "Give the feedback a subject.");
      if (!d) return void (note.textContent = "Say what happened or what you would like.");
      sending = true;
      send.disabled = true;
      note.textContent = logs.checked ? "Sending the feedback and the logs…" : "Sending the feedback…";
      const data: Record<string, unknown> = {
        category: category.value,
        subject: s.slice(0, MAX_SUBJECT),
        description: d.slice(0, MAX_DESCRIPTION),
        includeCrashReport: !crashRow.hidden && crash.checked,
        includeServiceLog: logs.checked,
        includeBroadcastLog: logs.checked,
      };
      if (email.value.trim()) data.email = email.value.trim().slice(0, 200);
      if (attachment) data.attachmentPath = attachment;
      try {
        const r = await this.bridge.invoke<{ success?: boolean; error?: string } | null>("submit_feedback", { data });
        if (r && r.success === true) {
          note.textContent = "Thank you: the feedback is sent.";
          console.log("vantora: feedback sent");
          subject.value = "";
          description.value = "";
          drop.click();
        } else {
          note.textContent = feedbackFailureText(r?.error);
          console.log(`vantora: feedback not sent: ${note.textContent}`);
        }
      } catch (e) {
        note.textContent = `The feedback was not sent: ${errorText(e)}`;
      } finally {
        sending = false;
        send.disabled = false;
      }
    };
    form.addEventListener("submit", (e) => {
      e.preventDefault();
      void submit();
    });
    const row = (label: string, control: HTMLElement) => el("label", { class: "settings-row" }, el("span", { class: "settings-label" }, label), control);
    form.append(
      el("h3", {}, "Feedback"),
      el("p", { class: "settings-help" }, "Tell the Vantora team what went wrong or what would help. A screenshot and the logs make a problem much easier to find."),
      row("About", category),
      row("Subject", subject),
      row("What happened", description),
      row("Your email", email),
      el("div", { class: "settings-row" }, el("span", { class: "settings-label" }, "Screenshot"), el("span", { class: "feedback-attachment" }, attachmentName, attach, drop)),
      el("label", { class: "settings-row check" }, logs, " Send the service and broadcast logs with it"),
      crashRow,
      note,
      el("div", { class: "settings-actions" }, send),
    );
    return form;
  }

  private ratingPart(): HTMLElement {
    const box = el("div", { attrs: { "data-testid": "rating-part" } });
    const note = el("p", { class: "settings-help", attrs: { role: "status", "data-testid": "rating-note" } });
    const review = el("textarea", { class: "settings-input", attrs: { rows: "2", maxlength: String(MAX_REVIEW), "data-testid": "rating-review", "aria-label": "Your review" } });
    const publish = el("input", { type: "checkbox", attrs: { "data-testid": "rating-publish" } });
    const pick = stars(() => {}, "rating-star");
    const save = button("Save rating", "quiet", async () => {
      if (!pick.value()) return void (note.textContent = "Pick 1 to 5 stars first.");
      if (await this.saveRating(pick.value(), review.value, publish.checked, (t) => (note.textContent = t))) await this.savePrompt({ last_rated_at: Date.now(), consecutive_dismissals: 0 });
    }, "rating-save");
    box.append(el("h3", {}, "Rate Vantora"));
    if (!this.account.state.loggedIn) {
      box.append(el("p", { class: "settings-help" }, "Sign in (Settings, Account) to rate Vantora: a rating belongs to your account."));
      return box;
    }
    box.append(pick.root, review, el("label", { class: "settings-row check" }, publish, " Others may see my rating and review"), note, el("div", { class: "settings-actions" }, save));
    void this.bridge.invoke("rating_mine").then((r) => {
      const mine = readRating(r);
      if (!mine || typeof mine.rating !== "number") return;
      pick.set(Math.max(0, Math.min(5, Math.round(mine.rating))));
      if (mine.review) review.value = mine.review.slice(0, MAX_REVIEW);
      note.textContent = `Your rating: ${pick.value()} of 5. Change it and press Save rating.`;
    }).catch(() => {
      // No rating yet, or the service is away: the stars stay empty.
    });
    return box;
  }

  // Closes Settings and opens the support log of the main window.
  openSupportLog: () => void = () => {};

  private diagnosticsPart(): HTMLElement {
    const box = el("div", { attrs: { "data-testid": "diagnostics-part" } });
    const facts = el("dl", { class: "account-facts diagnostics-facts" });
    const note = el("p", { class: "settings-help", attrs: { role: "status", "data-testid": "diagnostics-note" } });
    const logsBox = el("input", { type: "checkbox", attrs: { "data-testid": "bundle-service" } });
    logsBox.checked = true;
    const castBox = el("input", { type: "checkbox", attrs: { "data-testid": "bundle-broadcast" } });
    castBox.checked = true;
    const fact = (label: string, id: string) => {
      const dd = el("dd", { attrs: { "data-testid": id } }, "…");
      facts.append(el("dt", {}, label), dd);
      return dd;
    };
    const service = fact("Service log", "log-size-service");
    const broadcast = fact("Broadcast log", "log-size-broadcast");
    const crash = fact("Newest crash report", "crash-newest");
    const read = async () => {
      const [s, b, c] = await Promise.all([
        this.bridge.invoke("diag_service_log_size").catch(() => null),
        this.bridge.invoke("diag_broadcast_log_size").catch(() => null),
        this.bridge.invoke("crash_latest_report").catch(() => null),
      ]);
      service.textContent = sizeText(s);
      broadcast.textContent = sizeText(b);
      const r = readCrash(c);
      crash.textContent = r ? `${whenText(r.at)} (${r.name.slice(0, 80)}, ${sizeText(r.bytes)})` : "none: Vantora has not crashed";
    };
    const open = button("Open the log folder", "quiet", async () => {
      try {
        await this.bridge.invoke("diag_open_log_folder");
        note.textContent = "The log folder opens in the file manager.";
      } catch (e) {
        note.textContent = errorText(e);
      }
    }, "open-log-folder");
    const save = button("Save the logs to a file…", "quiet", async () => {
      if (!logsBox.checked && !castBox.checked) return void (note.textContent = "Tick the service log, the broadcast log or both.");
      note.textContent = "Packing the logs…";
      try {
        const saved = await this.bridge.invoke<string | null>("diag_export_log_bundle", { includeServiceLog: logsBox.checked, includeBroadcastLog: castBox.checked });
        note.textContent = typeof saved === "string" ? `The logs are saved in ${saved.slice(0, 300)}.` : "Not saved: no place was chosen.";
        if (typeof saved === "string") console.log(`vantora: logs saved in ${saved}`);
      } catch (e) {
        note.textContent = errorText(e);
      }
    }, "export-log-bundle");
    box.append(
      el("h3", {}, "Diagnostics"),
      el("p", { class: "settings-help" }, "What a helper may ask for when something goes wrong. The logs hold no passwords or keys."),
      facts,
      el("div", { class: "settings-row check bundle-choice" }, el("span", {}, "The file holds:"), el("label", {}, logsBox, " the service log"), el("label", {}, castBox, " the broadcast log")),
      note,
      el("div", { class: "settings-actions" }, open, save, button("Read again", "quiet", () => void read(), "diagnostics-refresh")),
      el("p", { class: "settings-help" }, "Vantora support may ask you to open the support log, the live log they read with you; it needs a code they give you."),
      el("div", { class: "settings-actions" }, button("Open the support log", "quiet", () => this.openSupportLog(), "open-support-log")),
    );
    void read();
    return box;
  }
}
