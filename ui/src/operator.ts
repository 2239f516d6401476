// The operator's page: live transcript, the verses detection found, the
// Bible lookup and search, and the controls of the display.
import { errorText, type Bridge, type Unlisten } from "./bridge";
import { DiagnosticsPanel } from "./diagnostics";
import { button, clear, el } from "./dom";
import { qrSvg } from "./qr";
import {
  referenceLabel,
  translationLabel,
  type BibleVerse,
  type DisplayStatePayload,
  type FollowPassage,
  type InvalidReference,
  type LookupResult,
  type RangeVerse,
  type OutputMonitorLost,
  type SttStatus,
  type TranscriptUpdate,
  type Translation,
  type TranslationSwitch,
  type VerseResult,
} from "./records";
import { readRemoteCommand, remoteStateText, RemoteStatePublisher } from "./remote";

// Detection holds back while the operator searches; the hold is renewed
// while typing and dropped when the field is left.
export const SEARCH_HOLD_MS = 15000;
const HOLD_RENEW_MS = 5000;
const MAX_DETECTED = 50;
const MAX_TRANSCRIPT_LINES = 200;
const MAX_EVENT_TEXT = 200;
export const DISPLAY_MODES = [
  ["windowed", "Window"],
  ["fullscreen", "Full screen"],
  ["lower-third", "Lower third"],
] as const;
export const SECONDARY_LAYOUTS = [
  ["side-by-side", "Side by side"],
  ["stacked", "Stacked"],
] as const;
export const FOLLOW_MODES = [
  ["off", "Off"],
  ["suggest", "Suggest"],
  ["smart", "Smart"],
  ["always", "Always"],
] as const;

export interface OperatorOptions {
  now?: () => number;
}

// A verse card's reference line and text.
function cardBody(v: VerseResult, badge: HTMLElement | null = null): HTMLElement[] {
  return [
    el(
      "div",
      { class: "card-head" },
      el("strong", { class: "card-ref" }, referenceLabel(v.reference)),
      " ",
      el("span", { class: "card-translation" }, translationLabel(v)),
      badge,
    ),
    cardText(v),
  ];
}

// "John 30:1: John only has 21 chapters. Try John 21:1."
function invalidText(r: InvalidReference): string {
  const reason = String(r.reason ?? "").trim();
  const closed = reason === "" || /[.!?]$/.test(reason) ? reason : `${reason}.`;
  return `${r.reference}: ${closed}${r.suggestion ? ` Try ${r.suggestion}.` : ""}`;
}

// The verses of a passage that can be followed: two or more.
function passageVerses(v: VerseResult): RangeVerse[] {
  return Array.isArray(v.rangeVerses) && v.rangeVerses.length >= 2 ? v.rangeVerses : [];
}

// A passage shows every verse with its number; the display shows the
// passage a verse at a time.
function cardText(v: VerseResult): HTMLElement {
  const verses = passageVerses(v);
  if (verses.length === 0) return el("p", { class: "card-text" }, v.text);
  const p = el("p", { class: "card-text passage-text" });
  verses.forEach((rv, i) => {
    if (i > 0) p.append(" ");
    p.append(el("sup", { class: "verse-number" }, String(rv.verse)), rv.text);
  });
  return p;
}

export class OperatorPage {
  readonly root: HTMLElement;
  private readonly now: () => number;
  private unlisten: Unlisten[] = [];
  private keys: (e: KeyboardEvent) => void;

  private readonly transcriptFinal = el("div", { class: "transcript-final" });
  private readonly transcriptInterim = el("p", { class: "transcript-interim" });
  private readonly detectedList = el("ol", { class: "detected", attrs: { "data-testid": "detected" } });
  private readonly detectedEmpty = el("p", { class: "empty" }, "Verses heard in the sermon appear here.");
  private readonly searchInput = el("input", {
    class: "search-input",
    type: "search",
    attrs: { placeholder: "John 3:16, or words to search", "aria-label": "Bible lookup and search", "data-testid": "search" },
  });
  private readonly results = el("div", { class: "results", attrs: { "data-testid": "results" } });
  private readonly translationSelect = el("select", { attrs: { "aria-label": "Translation", "data-testid": "translation" } });
  private readonly secondarySelect = el("select", { attrs: { "aria-label": "Second translation", "data-testid": "secondary" } });
  private readonly layoutSelect = el("select", { attrs: { "aria-label": "Second translation layout", "data-testid": "layout" } });
  private readonly layoutField = el("label", { class: "field compact" }, "Layout ", this.layoutSelect);
  private readonly windowControls: HTMLElement;
  private readonly following = el("div", { class: "following", attrs: { "data-testid": "following" } });
  private readonly modeSelect = el("select", { attrs: { "aria-label": "Display mode", "data-testid": "mode" } });
  private readonly followSelect = el("select", { attrs: { "aria-label": "Follow mode" } });
  private readonly autoDisplay = el("input", { type: "checkbox", attrs: { "data-testid": "auto-display" } });
  private readonly liveButton: HTMLButtonElement;
  private readonly onAir = el("div", { class: "on-air", attrs: { "data-testid": "on-air" } });
  private readonly links = el("div", { class: "links", attrs: { "data-testid": "links" } });
  private readonly status = el("div", { class: "status", attrs: { role: "status", "data-testid": "status" } });
  private readonly sttStatus = el("span", { class: "stt-status", attrs: { "data-testid": "stt-status" } });
  private readonly readAlong = el("span", { class: "read-along", attrs: { "data-testid": "read-along" } });
  private readonly alerts = el("div", { class: "alerts", attrs: { "data-testid": "alerts" } });
  private readonly diagnostics: DiagnosticsPanel;
  private readonly remoteState: RemoteStatePublisher;

  private detected: VerseResult[] = [];
  private live = false;
  private holdSentAt: number | null = null;
  private translation = "KJV";
  private onAirVerse: VerseResult | null = null;
  private switches = 0;

  constructor(private readonly bridge: Bridge, host: HTMLElement, options: OperatorOptions = {}) {
    this.now = options.now ?? (() => Date.now());
    this.diagnostics = new DiagnosticsPanel(bridge, (text, isError) => this.say(text, isError));
    this.remoteState = new RemoteStatePublisher(bridge);
    this.sttStatus.hidden = true;
    for (const [value, label] of DISPLAY_MODES) this.modeSelect.append(el("option", { attrs: { value } }, label));
    for (const [value, label] of FOLLOW_MODES) this.followSelect.append(el("option", { attrs: { value } }, label));
    this.liveButton = button("Go Live", "live", () => void this.setLive(!this.live), "go-live");
    this.liveButton.title = "Go Live or end it (F5)";
    this.searchInput.title = "Find in the Bible (Ctrl+F or /)";

    const searchForm = el("form", { class: "search" }, this.searchInput, el("button", { type: "submit" }, "Find"));
    searchForm.addEventListener("submit", (e) => {
      e.preventDefault();
      void this.search(this.searchInput.value);
    });
    this.searchInput.addEventListener("focus", () => this.holdForSearch());
    this.searchInput.addEventListener("input", () => this.holdForSearch());
    this.searchInput.addEventListener("blur", () => this.releaseHold());

    this.translationSelect.addEventListener("change", () => void this.changeTranslation(this.translationSelect.value));
    this.secondarySelect.addEventListener("change", () => void this.changeSecondary(this.secondarySelect.value));
    for (const [value, label] of SECONDARY_LAYOUTS) this.layoutSelect.append(el("option", { attrs: { value } }, label));
    this.layoutSelect.addEventListener("change", () => void this.run("display_set_secondary_layout", { layout: this.layoutSelect.value }));
    this.layoutField.hidden = true;
    this.windowControls = el(
      "div",
      { class: "window-controls" },
      button("Frame", "quiet", () => void this.run("display_toggle_frame"), "toggle-frame"),
      button("Full screen", "quiet", () => void this.run("display_toggle_fullscreen"), "toggle-fullscreen"),
    );
    this.windowControls.hidden = true;
    this.modeSelect.addEventListener("change", () => void this.changeMode(this.modeSelect.value));
    const followChanged = () =>
      void this.run("scripture_follow_mode", { mode: this.followSelect.value, autoDisplay: this.autoDisplay.checked });
    this.followSelect.addEventListener("change", () => {
      followChanged();
      this.save({ follow_mode: this.followSelect.value === "off" ? null : this.followSelect.value });
    });
    this.autoDisplay.addEventListener("change", followChanged);

    const toolbar = el(
      "header",
      { class: "toolbar" },
      el("div", { class: "brand" }, "Vantora"),
      el("label", { class: "field wide" }, "Translation ", this.translationSelect),
      el("label", { class: "field narrow" }, "Second ", this.secondarySelect),
      el("label", { class: "field" }, "Mode ", this.modeSelect),
      el("label", { class: "field" }, "Follow ", this.followSelect),
      el("label", { class: "field check" }, this.autoDisplay, " Auto Display"),
      el("div", { class: "spacer" }),
      this.liveButton,
      button("Clear", "clear", () => void this.run("scripture_clear"), "clear"),
    );

    this.root = el(
      "div",
      { class: "operator", attrs: { "data-role": "operator" } },
      toolbar,
      el(
        "div",
        { class: "strip" },
        this.onAir,
        this.following,
        el("div", { class: "spacer" }),
        this.layoutField,
        this.windowControls,
        button("Overlay link", "quiet", () => void this.showOverlayLink(), "overlay"),
        button("Remote link", "quiet", () => void this.showRemoteLink(), "remote"),
        this.diagnostics.toggleButton,
      ),
      this.alerts,
      this.links,
      el(
        "main",
        { class: "columns" },
        el("section", { class: "panel transcript" }, el("h2", {}, "Transcript", this.sttStatus), el("div", { class: "scroll" }, this.transcriptFinal, this.transcriptInterim)),
        el("section", { class: "panel" }, el("h2", {}, "Detected verses"), el("div", { class: "scroll" }, this.detectedEmpty, this.detectedList)),
        el("section", { class: "panel" }, el("h2", {}, "Bible"), searchForm, el("div", { class: "scroll" }, this.results)),
      ),
      this.diagnostics.root,
      this.status,
    );
    clear(host);
    host.append(this.root);
    this.showOnAir(null);
    this.keys = (e) => this.onKey(e);
    host.ownerDocument.addEventListener("keydown", this.keys);
  }

  // Shortcuts for running a service without the mouse: Ctrl+F or "/" to the
  // Bible field, F5 to go live or end it.
  private onKey(e: KeyboardEvent): void {
    if (e.defaultPrevented || e.altKey || e.metaKey || !this.root.isConnected) return;
    const inText = e.target instanceof HTMLElement && e.target.closest("input, select, textarea") !== null;
    if ((e.key === "f" && e.ctrlKey) || (e.key === "/" && !e.ctrlKey && !inText)) {
      e.preventDefault();
      this.searchInput.focus();
      this.searchInput.select();
    } else if (e.key === "F5" && !e.ctrlKey) {
      // F5 would reload the page and drop the operator's work.
      e.preventDefault();
      void this.setLive(!this.live);
    }
  }

  async start(): Promise<void> {
    const on = async <T>(event: string, f: (p: T) => void) => {
      this.unlisten.push(await this.bridge.listen<T>(event, (e) => f(e.payload)));
    };
    await on<VerseResult>("scripture_detected", (v) => this.onDetected(v));
    await on<TranscriptUpdate>("transcript_update", (t) => this.onTranscript(t));
    await on<VerseResult | null>("scripture_display", (v) => this.showOnAir(v));
    await on<null>("scripture_clear", () => this.showOnAir(null));
    await on<string>("display_mode_change", (m) => {
      if (typeof m === "string") this.modeSelect.value = m;
    });
    await on<InvalidReference>("invalid_reference", (r) => {
      if (r && typeof r.reference === "string") {
        this.say(invalidText(r), true);
      }
    });
    await on<FollowPassage | null>("follow_passage", (p) => this.showFollowing(p));
    await on<string | null>("display_secondary_translation", (t) => this.showSecondary(typeof t === "string" ? t : null));
    await on<string>("display_secondary_layout", (l) => this.showLayout(l));
    await on<null>("display_opened", () => this.setLiveShown(true));
    await on<null>("display_closed", () => this.setLiveShown(false));
    await on<unknown>("diag_log", (l) => this.diagnostics.add(l));
    await on<SttStatus>("stt_status", (s) => this.showSttStatus(s));
    await on<number>("read_along_progress", (p) => this.showReadAlong(p));
    await on<TranslationSwitch>("translation_auto_detected", (t) => void this.onTranslationSwitched(t));
    await on<OutputMonitorLost>("output_monitor_lost", (m) => this.onMonitorLost(m));
    await on<unknown>("remote_command", (c) => this.onRemoteCommand(c));
    await this.loadSavedChoices();
    await Promise.all([this.loadTranslations(), this.loadDisplayState()]);
    // The phone gets the state even when the display's could not be read.
    void this.remoteState.publish(remoteStateText(this.live));
  }

  async stop(): Promise<void> {
    this.root.ownerDocument.removeEventListener("keydown", this.keys);
    for (const u of this.unlisten.splice(0)) await u();
  }

  translationCodes(): string[] {
    return Array.from(this.translationSelect.options, (o) => o.value);
  }

  detectedVerses(): readonly VerseResult[] {
    return this.detected;
  }

  // The mode is in use even when it could not be saved; the answer then says so.
  private async changeMode(mode: string): Promise<void> {
    const notice = await this.run<string | null>("display_mode_change", { mode });
    if (typeof notice === "string") this.say(notice, true);
  }

  private say(text: string, isError = false): void {
    this.status.textContent = text;
    this.status.classList.toggle("error", isError);
    if (isError) console.log(`vantora: ${text}`);
  }

  private async run<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T | undefined> {
    try {
      return await this.bridge.invoke<T>(cmd, args);
    } catch (e) {
      this.say(errorText(e), true);
      return undefined;
    }
  }

  // The translation and follow mode chosen last time; the core takes the
  // translation from the settings itself, the follow mode from the page.
  private async loadSavedChoices(): Promise<void> {
    const s = await this.run<{ translation?: unknown; follow_mode?: unknown }>("settings_get");
    if (!s || typeof s !== "object") return;
    if (typeof s.translation === "string" && s.translation.length > 0) this.translation = s.translation;
    const mode = s.follow_mode;
    if (typeof mode === "string" && mode !== "off" && FOLLOW_MODES.some(([v]) => v === mode)) {
      this.followSelect.value = mode;
      await this.run("scripture_follow_mode", { mode, autoDisplay: this.autoDisplay.checked });
    }
  }

  private save(updates: Record<string, unknown>): void {
    void this.run("settings_update", { updates });
  }

  private async loadTranslations(): Promise<void> {
    const list = await this.run<Translation[]>("bible_get_translations");
    if (!Array.isArray(list)) return;
    clear(this.translationSelect);
    clear(this.secondarySelect);
    this.secondarySelect.append(el("option", { attrs: { value: "" } }, "None"));
    for (const t of list) {
      const label = `${t.abbreviation || t.code} — ${t.fullName}`;
      this.translationSelect.append(el("option", { attrs: { value: t.code } }, label));
      this.secondarySelect.append(el("option", { attrs: { value: t.code } }, label));
    }
    if (list.some((t) => t.code === this.translation)) this.translationSelect.value = this.translation;
    else if (list.length > 0) this.translation = list[0].code;
  }

  private async loadDisplayState(): Promise<void> {
    const s = await this.run<DisplayStatePayload>("display_get_state");
    if (!s) return;
    this.setLiveShown(!!s.live);
    if (s.mode) this.modeSelect.value = s.mode;
    this.showSecondary(s.secondaryTranslation ?? null);
    this.showLayout(s.secondaryLayout);
    this.showOnAir(s.verse ?? null);
  }

  async changeTranslation(code: string): Promise<void> {
    const previous = this.translation;
    this.translation = code;
    try {
      await this.bridge.invoke("translation_change", { translation: code });
    } catch (e) {
      this.translation = previous;
      this.translationSelect.value = previous;
      this.say(errorText(e), true);
      return;
    }
    this.save({ translation: code });
    await this.swapOnAir(code, "operator");
  }

  // The verse on the display is shown again in another translation, in
  // place: the core swaps it only while that reference is still up, so a
  // verse put up meanwhile is never replaced.
  private async swapOnAir(code: string, by: string): Promise<void> {
    const v = this.onAirVerse;
    if (!v || v.translation === code) return;
    const found = await this.run<LookupResult>("scripture_lookup", { query: referenceLabel(v.reference), translation: code });
    if (!found?.verse) return;
    await this.run("scripture_confirm", { verse: found.verse, by, inPlace: true });
  }

  // The core answers the second translation it settled on (none when the
  // chosen one has no text for the verse shown).
  async changeSecondary(code: string): Promise<void> {
    const now = await this.run<string | null>("display_set_secondary_translation", { translation: code === "" ? null : code });
    if (now !== undefined) this.showSecondary(now);
  }

  // The layout choice matters only while a second translation is shown.
  private showSecondary(code: string | null): void {
    this.secondarySelect.value = code ?? "";
    this.layoutField.hidden = this.secondarySelect.value === "";
  }

  private showLayout(layout: unknown): void {
    this.layoutSelect.value = layout === "stacked" ? "stacked" : "side-by-side";
  }

  private showFollowing(p: FollowPassage | null): void {
    clear(this.following);
    if (!p || typeof p.label !== "string") return;
    this.following.append(el("span", { class: "badge follow" }, p.following ? "Following" : "Queued"), " ", el("strong", {}, p.label));
    const verses = el("span", { class: "follow-verses" });
    const steppable = typeof p.book === "string" && Number.isInteger(p.chapter);
    (Array.isArray(p.verses) ? p.verses : []).forEach((v, i) => {
      if (!Number.isInteger(v)) return;
      const chip = button(String(v), i === p.index ? "follow-verse current" : "follow-verse", () => void this.showPassageVerse(p, v));
      chip.disabled = !steppable;
      chip.title = `Show verse ${v}`;
      verses.append(chip);
    });
    this.following.append(" ", verses, " ", button("Stop", "quiet follow-stop", () => void this.run("scripture_stop_passage"), "follow-stop"));
  }

  private setLiveShown(live: boolean): void {
    this.live = live;
    this.liveButton.textContent = live ? "End Live" : "Go Live";
    this.liveButton.classList.toggle("on", live);
    this.windowControls.hidden = !live;
    void this.remoteState.publish(remoteStateText(live));
  }

  async setLive(live: boolean): Promise<boolean> {
    try {
      await this.bridge.invoke("display_go_live", { live });
      this.setLiveShown(live);
      // Ending live takes the verse off the display.
      if (!live) this.showOnAir(null);
      return true;
    } catch (e) {
      this.say(errorText(e), true);
      return false;
    }
  }

  private showOnAir(v: VerseResult | null): void {
    const same = v !== null && this.onAirVerse?.id === v.id;
    this.onAirVerse = v;
    if (!same) this.showReadAlong(0);
    clear(this.onAir);
    if (!v) {
      this.onAir.append(el("span", { class: "muted" }, "Nothing on the display"));
      return;
    }
    this.onAir.append(
      el("span", { class: "badge live" }, "On display"),
      " ",
      el("strong", {}, `${referenceLabel(v.reference)} ${translationLabel(v)}`),
      this.readAlong,
    );
  }

  // How far the preacher has read the verse on the display, 0 to 1.
  private showReadAlong(p: unknown): void {
    if (typeof p !== "number" || !Number.isFinite(p)) return;
    const part = Math.min(1, Math.max(0, p));
    clear(this.readAlong);
    this.readAlong.hidden = part <= 0;
    if (part <= 0) return;
    const percent = Math.round(part * 100);
    const fill = el("span", { class: "read-along-fill" });
    fill.style.width = `${percent}%`;
    this.readAlong.title = "How far the preacher has read the verse on the display";
    this.readAlong.append(
      el("span", { class: "read-along-bar", attrs: { role: "progressbar", "aria-valuemin": "0", "aria-valuemax": "100", "aria-valuenow": String(percent), "aria-label": "Read along" } }, fill),
      el("span", { class: "read-along-label" }, `${percent}% read`),
    );
  }

  // Shown only once the core reports on transcription.
  private showSttStatus(s: SttStatus): void {
    if (!s || typeof s !== "object" || typeof s.message !== "string" || typeof s.mode !== "string") return;
    this.sttStatus.hidden = false;
    this.sttStatus.textContent = s.message.slice(0, MAX_EVENT_TEXT);
    this.sttStatus.dataset.mode = s.mode.slice(0, MAX_EVENT_TEXT);
    this.sttStatus.title = typeof s.engine === "string" ? `${s.engine.slice(0, MAX_EVENT_TEXT)}: ${s.mode.slice(0, MAX_EVENT_TEXT)}` : s.mode;
  }

  // The core has already switched; the page follows it.
  private async onTranslationSwitched(t: TranslationSwitch): Promise<void> {
    if (!t || typeof t !== "object" || typeof t.to !== "string" || t.to.length === 0 || t.to.length > MAX_EVENT_TEXT) return;
    const seq = ++this.switches;
    this.translation = t.to;
    // A translation imported since the list was read is read in again.
    if (!this.translationCodes().includes(t.to)) {
      await this.loadTranslations();
      if (seq !== this.switches) return;
      this.translation = t.to;
    }
    this.translationSelect.value = t.to;
    const option = Array.from(this.translationSelect.options).find((o) => o.value === t.to);
    this.say(`Translation switched to ${option?.textContent ?? t.to}: the preacher named it.`);
    // "show" names the translation the display goes back to when a switch
    // is taken back; otherwise the display follows the switch.
    const show = typeof t.show === "string" && t.show.length > 0 && t.show.length <= MAX_EVENT_TEXT ? t.show : t.to;
    if (seq === this.switches) await this.swapOnAir(show, "auto");
  }

  private onMonitorLost(m: OutputMonitorLost): void {
    if (!m || typeof m !== "object" || typeof m.what !== "string" || m.what.length === 0) return;
    const what = m.what.slice(0, MAX_EVENT_TEXT);
    const stuck = m.stuck === true;
    const text = stuck
      ? `${what}: could not go back onto its display; closing it rather than showing it on this screen.`
      : `${what}: its display was disconnected; closing it rather than showing it on this screen.`;
    const projector = what === "Projector";
    // The core took the verse off the audience display when it closed it.
    if (projector) this.showOnAir(null);
    for (const old of Array.from(this.alerts.children)) if ((old as HTMLElement).dataset.what === what) old.remove();
    const alert = el(
      "div",
      { class: "alert", attrs: { role: "alert", "data-testid": "monitor-lost", "data-what": what } },
      el("strong", {}, stuck ? "Display did not return" : "Monitor lost"),
      el("span", { class: "alert-text" }, text, projector ? " Go Live opens it again once the monitor is back." : ""),
    );
    alert.append(button("Dismiss", "quiet", () => alert.remove(), "monitor-lost-dismiss"));
    this.alerts.append(alert);
    console.log(`vantora: ${text}`);
  }

  // Commands the phone posted; the core passes on only the page's actions.
  private onRemoteCommand(payload: unknown): void {
    const c = readRemoteCommand(payload);
    if (!c) return;
    if (c.action === "display-live") void this.remoteDid(this.setLive(c.on), c.on ? "put the display live" : "ended live");
    else if (c.action === "display-clear") void this.remoteDid(this.run("scripture_clear").then((r) => r !== undefined), "cleared the display");
    else this.say(`The web remote asked for “${c.name}”, which this program does not have.`);
  }

  // The operator sees why the display changed; a failure has said so already.
  private async remoteDid(done: Promise<boolean>, what: string): Promise<void> {
    if (await done) this.say(`The web remote ${what}.`);
  }

  private onTranscript(t: TranscriptUpdate): void {
    if (!t || typeof t.text !== "string") return;
    if (t.isFinal) {
      this.transcriptInterim.textContent = "";
      if (t.text.trim()) this.transcriptFinal.append(el("p", { class: "transcript-line" }, t.text));
      while (this.transcriptFinal.childElementCount > MAX_TRANSCRIPT_LINES) this.transcriptFinal.firstElementChild?.remove();
    } else {
      this.transcriptInterim.textContent = t.text;
    }
  }

  private onDetected(v: VerseResult): void {
    if (!v || typeof v.id !== "string" || !v.reference) return;
    this.detected = [v, ...this.detected.filter((d) => d.id !== v.id)].slice(0, MAX_DETECTED);
    this.drawDetected();
    if (this.autoDisplay.checked && !v.suggestOnly) void this.confirm(v, "auto");
  }

  private drawDetected(): void {
    clear(this.detectedList);
    this.detectedEmpty.hidden = this.detected.length > 0;
    for (const v of this.detected) {
      const item = el(
        "li",
        { class: v.suggestOnly ? "verse-card suggestion" : "verse-card", attrs: { "data-verse-id": v.id } },
        ...cardBody(
          v,
          v.suggestOnly ? el("span", { class: "badge suggestion", attrs: { "data-testid": "suggestion" } }, "Suggestion") : null,
        ),
        el(
          "div",
          { class: "card-actions" },
          button("Show", "primary", () => void this.confirm(v, "operator"), "confirm"),
          this.followButton(v),
          button("Dismiss", "quiet", () => void this.dismiss(v), "dismiss"),
        ),
      );
      this.detectedList.append(item);
    }
  }

  // The verse goes back exactly as the core sent it.
  async confirm(v: VerseResult, by: string): Promise<void> {
    try {
      await this.bridge.invoke("scripture_confirm", { verse: v, by });
      console.log(`vantora: confirmed ${referenceLabel(v.reference)} ${translationLabel(v)} by ${by}`);
    } catch (e) {
      this.say(errorText(e), true);
    }
  }

  async dismiss(v: VerseResult): Promise<void> {
    this.detected = this.detected.filter((d) => d.id !== v.id);
    this.drawDetected();
    await this.run("scripture_dismiss", { verse: v });
  }

  private holdForSearch(): void {
    const t = this.now();
    if (this.holdSentAt !== null && t - this.holdSentAt < HOLD_RENEW_MS) return;
    this.holdSentAt = t;
    void this.run("scripture_hold", { ms: SEARCH_HOLD_MS });
  }

  private releaseHold(): void {
    if (this.holdSentAt === null) return;
    this.holdSentAt = null;
    void this.run("scripture_hold", { ms: 0 });
  }

  // A reference is looked up; anything else is searched as words.
  async search(query: string): Promise<void> {
    const q = query.trim();
    clear(this.results);
    if (!q) return;
    this.say("");
    const lookup = await this.run<LookupResult>("scripture_lookup", { query: q, translation: this.translation });
    if (lookup?.verse) {
      const card = this.lookupCard(lookup.verse);
      console.log(`vantora: found ${referenceLabel(lookup.verse.reference)} ${translationLabel(lookup.verse)}`);
      this.results.append(card);
      // A second Enter shows the verse found.
      if (this.root.ownerDocument.activeElement === this.searchInput) {
        card.querySelector<HTMLButtonElement>("[data-testid=lookup-confirm]")?.focus();
      }
      return;
    }
    for (const bad of lookup?.invalid ?? []) {
      this.results.append(
        el("p", { class: "invalid" }, invalidText(bad)),
      );
    }
    if ((lookup?.invalid ?? []).length > 0) return;
    const hits = await this.run<BibleVerse[]>("bible_search_text", { query: q, translation: this.translation });
    if (!Array.isArray(hits) || hits.length === 0) {
      this.results.append(el("p", { class: "empty" }, `Nothing found for “${q}”.`));
      return;
    }
    const list = el("ul", { class: "hits" });
    for (const h of hits.slice(0, 100)) {
      const ref = `${h.bookName} ${h.chapter}:${h.verse}`;
      const row = el("li", { class: "hit" }, el("strong", {}, ref), " ", el("span", {}, h.text));
      row.tabIndex = 0;
      row.addEventListener("click", () => {
        this.searchInput.value = ref;
        void this.search(ref);
      });
      list.append(row);
    }
    this.results.append(list);
  }

  private lookupCard(v: VerseResult): HTMLElement {
    return el(
      "div",
      { class: "verse-card lookup", attrs: { "data-testid": "lookup" } },
      ...cardBody(v),
      el(
        "div",
        { class: "card-actions" },
        button("Show", "primary", () => void this.confirm(v, "operator"), "lookup-confirm"),
        this.followButton(v),
      ),
    );
  }

  private followButton(v: VerseResult): HTMLButtonElement | null {
    if (passageVerses(v).length === 0) return null;
    const b = button("Follow", "quiet", () => void this.follow(v), "follow");
    b.title = "Show the passage and follow the reading through it";
    return b;
  }

  // Shows the passage's first verse, then has detection follow the reading
  // through the rest; shown first, so the core finds the display on it.
  async follow(v: VerseResult): Promise<void> {
    await this.confirm(v, "operator");
    await this.run("scripture_follow_passage", {
      book: v.reference.book,
      chapter: v.reference.chapter,
      verses: passageVerses(v).map((rv) => rv.verse),
    });
  }

  // One verse of the followed passage, put up by the operator.
  private async showPassageVerse(p: FollowPassage, verse: number): Promise<void> {
    const translation = p.translation || this.translation;
    const found = await this.run<LookupResult>("scripture_lookup", { query: `${p.book} ${p.chapter}:${verse}`, translation });
    if (found === undefined) return;
    if (found?.verse) await this.confirm(found.verse, "operator");
    else this.say(`${p.book} ${p.chapter}:${verse} was not found in ${translation}.`, true);
  }

  private showLinkProblem(text: string): void {
    clear(this.links);
    this.links.append(el("span", { class: "link-problem", attrs: { "data-testid": "link-problem" } }, text), button("Close", "quiet", () => clear(this.links), "link-close"));
  }

  private showLink(label: string, url: string | null | undefined, missing: string): void {
    clear(this.links);
    if (!url) {
      this.links.append(el("span", { class: "muted" }, missing));
      return;
    }
    const field = el("input", { class: "link", attrs: { readonly: "", "aria-label": label, "data-testid": "link" } });
    field.value = url;
    field.addEventListener("focus", () => field.select());
    const qr = el("div", { class: "qr", attrs: { "data-testid": "qr" } });
    try {
      qr.append(qrSvg(url, 96));
    } catch {
      // A link too long for a code is still shown as text.
    }
    this.links.append(
      qr,
      el("div", { class: "link-text" }, el("span", {}, `${label}: `), field),
      button("Close", "quiet", () => clear(this.links), "link-close"),
    );
  }

  async showOverlayLink(): Promise<void> {
    const url = await this.run<string>("overlay_start");
    if (url !== undefined) this.showLink("Overlay", url, "The overlay did not start.");
  }

  // Starts the web remote when it is off; a running one answers its link.
  async showRemoteLink(): Promise<void> {
    let url: string | null;
    try {
      url = await this.bridge.invoke<string | null>("remote_start");
    } catch (e) {
      const text = errorText(e);
      console.log(`vantora: ${text}`);
      this.showLinkProblem(`The web remote did not start: ${text}`);
      return;
    }
    this.showLink("Remote", typeof url === "string" ? url : null, "The web remote did not answer its link.");
  }
}
