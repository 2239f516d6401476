// The operator's page: the toolbar, the live bar that says and steers what
// the audience sees, the service keys, the phone's commands, and the three
// columns (transcript, detected verses, the Bible panel) with the sheets
// opened over them.
import { Account } from "../account/account";
import { BibleImportPage } from "./bible_import";
import { errorText, type Bridge, type Unlisten } from "../shared/bridge";
import { DiagnosticsPanel } from "../account/diagnostics";
import { DisplayPage } from "../display/display";
import { BroadcastPage, type BroadcastOptions } from "../broadcast/broadcast";
import { HistoryPage } from "./history";
import { FileNotices } from "./file_notices";
import { button, clear, el } from "../shared/dom";
import { KEY_HELP, keyAction, keyPlace, type KeyAction } from "../shared/keys";
import { LibraryPage } from "./library/library";
import { LinksBar } from "./links";
import { BrowserBar } from "./browser_bar";
import { ListeningPanel } from "./listening";
import { SpeechModel } from "../shared/speech_model";
import { invalidText } from "../shared/verse_card";
import { onAirView } from "./onair";
import { passageOf, passageVerses, positionIn, stepFrom, stepText, type Passage } from "../shared/passage";
import {
  referenceLabel,
  translationLabel,
  type DisplayStatePayload,
  type DisplayWindowState,
  type FollowPassage,
  type InvalidReference,
  type LookupResult,
  type LyricFrame,
  type NoteFrame,
  type OutputMonitorLost,
  type TranscriptUpdate,
  type Translation,
  type TranslationSwitch,
  type VerseResult,
} from "../shared/records";
import { SettingsPage } from "../settings/settings";
import { SongsPage } from "./library/songs";
import { NotesPane } from "./library/notes";
import { PresentationsPane } from "./library/presentations";
import { CloseQuestion, MonitorAlerts, readCloseAsked } from "./alerts";
import { noteLabel, ReadAlong } from "./live_bar";
import { HighlightStrip } from "./highlights";
import { PhoneLink } from "./phone";
import { shownNoun, shownStep, type ShownList } from "../shared/shown";
import { BiblePanel } from "./bible_panel";
import { DISPLAY_MODES, fieldWithHelp, FOLLOW_HELP, FOLLOW_MODES, MAX_EVENT_TEXT, MODE_HELP, PASSAGE_MODES, SECONDARY_LAYOUTS } from "./choices";
import type { Service } from "./service";
import { DetectedColumn, TranscriptColumn } from "./transcript";
import { RelatedColumn } from "./related";
import { KIND_NAMES, PlansPage, type Running } from "./plans";
import { planFinder, planPutUp } from "./plan_run";
import { ProgramCare } from "../account/program_care";

export { passageVerses };
export { SEARCH_HOLD_MS } from "./bible_panel";
export { DISPLAY_MODES, FOLLOW_MODES, SECONDARY_LAYOUTS } from "./choices";

// The lit item of a row that scrolls stays in sight.
function keepInView(row: HTMLElement): void {
  const current = row.querySelector<HTMLElement>(".current");
  if (!current || row.scrollWidth <= row.clientWidth) return;
  const r = row.getBoundingClientRect();
  const c = current.getBoundingClientRect();
  row.scrollLeft += c.left - r.left - (row.clientWidth - c.width) / 2;
}

type LibraryTab = "songs" | "media" | "notes" | "presentations";
const LIBRARY_TABS: [LibraryTab, string][] = [["songs", "Songs"], ["media", "Media"], ["notes", "Notes"], ["presentations", "Presentations"]];

export interface OperatorOptions {
  now?: () => number;
  // The listening panel's ticker (the silence countdown).
  every?: (ms: number, f: () => void) => () => void;
  // The Broadcast page's clock, timers and program drawing.
  broadcast?: BroadcastOptions;
}

export class OperatorPage implements Service {
  readonly root: HTMLElement;
  private readonly now: () => number;
  private unlisten: Unlisten[] = [];
  private keys: (e: KeyboardEvent) => void;

  private readonly translationSelect = el("select", { attrs: { "aria-label": "Translation", "data-testid": "translation" } });
  private readonly secondarySelect = el("select", { attrs: { "aria-label": "Second translation", "data-testid": "secondary" } });
  private readonly layoutSelect = el("select", { attrs: { "aria-label": "Second translation layout", "data-testid": "layout" } });
  private readonly layoutField: HTMLElement;
  private readonly modeSelect = el("select", { attrs: { "aria-label": "Display mode", "data-testid": "mode" } });
  private readonly followSelect = el("select", { attrs: { "aria-label": "Follow mode", "data-testid": "follow-mode" } });
  private readonly autoDisplay = el("input", { type: "checkbox", attrs: { "data-testid": "auto-display" } });
  private readonly liveButton: HTMLButtonElement;
  private readonly blackButton: HTMLButtonElement;
  private readonly fullscreenButton: HTMLButtonElement;
  private readonly frameButton: HTMLButtonElement;
  private readonly windowControls: HTMLElement;
  private readonly onAir = el("div", { class: "on-air", attrs: { "data-testid": "on-air" } });
  private readonly passageBar = el("div", { class: "following", attrs: { "data-testid": "following" } });
  private readonly previewBox = el("div", { class: "preview-box", attrs: { "data-testid": "preview", title: "What the audience sees" } });
  private readonly previewCaption = el("div", { class: "preview-caption" });
  private readonly preview: DisplayPage;
  private readonly links: LinksBar;
  readonly browser: BrowserBar;
  private readonly status = el("div", { class: "status-text", attrs: { role: "status", "data-testid": "status" } });
  private readonly readAlong = new ReadAlong();
  private readonly highlights = new HighlightStrip(async (ranges) => {
    try {
      await this.bridge.invoke("scripture_set_highlights", { ranges, secondary: null });
      if (this.status.classList.contains("error")) this.say("");
      return true;
    } catch (e) {
      this.say(`The highlight did not reach the display. ${errorText(e)}`, true);
      return false;
    }
  });
  private readonly alerts = new MonitorAlerts();
  private readonly closeQuestion = new CloseQuestion((close) => this.act("operator_close", { close }));
  private readonly diagnostics: DiagnosticsPanel;
  private readonly phone: PhoneLink;
  readonly listening: ListeningPanel;
  readonly speech: SpeechModel;
  readonly account: Account;
  readonly settings: SettingsPage;
  readonly care: ProgramCare;
  readonly history: HistoryPage;
  readonly songs: SongsPage;
  readonly fileNotices: FileNotices;
  readonly library: LibraryPage;
  readonly notes: NotesPane;
  readonly presentations: PresentationsPane;
  readonly bibleImport: BibleImportPage;
  readonly broadcast: BroadcastPage;
  readonly plans: PlansPage;
  private readonly serviceBar = el("div", { class: "service-run", attrs: { "data-testid": "service-run" } });

  private readonly transcript = new TranscriptColumn();
  private readonly detectedColumn: DetectedColumn;
  private readonly bible: BiblePanel;
  private readonly related: RelatedColumn;

  private live = false;
  private black = false;
  private fullscreen = false;
  private coversOperator = false;
  private translationCode = "KJV";
  private onAirVerse: VerseResult | null = null;
  private onAirLyric: LyricFrame | null = null;
  private onAirNote: NoteFrame | null = null;
  // The verse last put up from this page, before the core's event says so.
  private lastPut: VerseResult | null = null;
  private passage: Passage | null = null;
  private shownList: ShownList | null = null;
  private stepping: Promise<unknown> = Promise.resolve();
  private stepped: VerseResult | null = null;
  private switches = 0;
  // Where the keyboard was before T took it to the translation.
  private beforeTranslation: HTMLElement | null = null;
  // The phone hears nothing until the page has read the display's state.
  private started = false;

  constructor(readonly bridge: Bridge, host: HTMLElement, options: OperatorOptions = {}) {
    this.now = options.now ?? (() => Date.now());
    this.detectedColumn = new DetectedColumn(this);
    this.bible = new BiblePanel(this, this.now);
    this.related = new RelatedColumn(this);
    this.diagnostics = new DiagnosticsPanel(bridge, (text, isError) => this.say(text, isError));
    this.phone = new PhoneLink(bridge, {
      setLive: (on) => this.setLive(on),
      setBlack: (on) => this.setBlack(on),
      clearDisplay: () => this.clearDisplay(),
      step: (delta) => this.step(delta),
      showInPassage: async (index) => {
        const p = this.passage;
        const verse = p?.verses[index];
        return p !== null && verse !== undefined && (await this.showVerseOf(p.book, p.chapter, verse, "operator", p.translation));
      },
      lastPut: () => this.lastPut,
      say: (text) => this.say(text),
      status: () => this.status.textContent ?? "",
      changed: () => this.publishRemote(),
    });
    this.links = new LinksBar(bridge, (text, isError) => this.say(text, isError));
    this.browser = new BrowserBar(bridge, (text, isError) => this.say(text, isError));
    this.account = new Account(bridge, () => void this.settings.open("account"));
    // One account of the on-device engine for the listening panel and Settings.
    this.speech = new SpeechModel(bridge);
    this.settings = new SettingsPage(bridge, this.account, this.speech);
    // The rating card never asks while the display is up or listening runs.
    this.care = new ProgramCare(bridge, this.account, { say: (text, isError) => this.say(text, isError) }, { live: () => this.live || !!this.listening?.listening() });
    this.settings.care = this.care;
    this.care.support.openSupportLog = () => void this.settings.close().then(() => this.diagnostics.open());
    this.diagnostics.openDiagnostics = () => void this.settings.open("support");
    this.history = new HistoryPage(bridge, () => this.listening.listening());
    const onShown = (l: ShownList) => this.setShownList(l);
    this.songs = new SongsPage(bridge, onShown);
    this.library = new LibraryPage(bridge);
    this.notes = new NotesPane(bridge, onShown);
    this.presentations = new PresentationsPane(bridge, onShown);
    this.bibleImport = new BibleImportPage(bridge);
    this.plans = new PlansPage(bridge, {
      putUp: planPutUp(this, this),
      find: planFinder(bridge),
      onRun: (r) => this.showRunning(r),
      translation: () => this.translationCode,
    });
    this.broadcast = new BroadcastPage(bridge, options.broadcast);
    this.listening = new ListeningPanel(bridge, {
      now: this.now,
      every: options.every,
      signIn: () => void this.settings.open("account").then(() => this.account.signIn()),
      openSettings: () => void this.settings.open("listening"),
      signedIn: () => this.account.state.loggedIn,
      model: this.speech,
    });
    this.account.watch(() => this.listening.accountChanged());
    // A damaged file is said over the columns, and beside what it holds.
    this.fileNotices = new FileNotices(bridge, (file) =>
      file === "settings.json" ? { label: "Open Settings", title: "See the settings as they are now", run: () => void this.settings.open() } : null,
    );
    this.listening.attachNotices(this.fileNotices.alerts("listen-file-notices", ["transcriptions.db"], false, true));
    this.history.attachNotices(this.fileNotices.alerts("history-file-notices", ["transcriptions.db"]));
    this.songs.attachNotices(this.fileNotices.alerts("songs-file-notices", ["user-songs.db"]));
    this.notes.attachNotices(this.fileNotices.alerts("notes-file-notices", ["notes.db"]));
    this.bibleImport.attachNotices(this.fileNotices.alerts("bible-import-file-notices", ["imported-bibles.db"]));
    for (const [value, label] of DISPLAY_MODES) this.modeSelect.append(el("option", { attrs: { value }, title: MODE_HELP[value] }, label));
    for (const [value, label] of FOLLOW_MODES) this.followSelect.append(el("option", { attrs: { value }, title: FOLLOW_HELP[value] }, label));
    for (const [value, label] of SECONDARY_LAYOUTS) this.layoutSelect.append(el("option", { attrs: { value } }, label));

    this.liveButton = button("Go Live", "live", () => void this.setLive(!this.live), "go-live");
    this.liveButton.title = "Open the display window, or close it (F5)";
    this.blackButton = button("Black", "black", () => void this.setBlack(!this.black), "black");
    this.blackButton.title = "Show the audience black without losing the verse, or bring it back (B)";
    this.blackButton.setAttribute("aria-pressed", "false");
    const clearButton = button("Clear", "clear", () => void this.clearDisplay(), "clear");
    clearButton.title = "Take the verse off the display (C)";
    this.fullscreenButton = button("Full screen", "quiet toggle", () => void this.act("display_toggle_fullscreen"), "toggle-fullscreen");
    this.fullscreenButton.setAttribute("aria-pressed", "false");
    this.frameButton = button("Frame", "quiet", () => void this.act("display_toggle_frame"), "toggle-frame");
    this.frameButton.title = "Show or hide the display window's title bar and border";
    this.windowControls = el("div", { class: "window-controls" }, this.fullscreenButton, this.frameButton);
    this.windowControls.hidden = true;

    this.translationSelect.addEventListener("change", () => void this.changeTranslation(this.translationSelect.value));
    // Reached with T, left with Enter or Esc: the service keys work again.
    this.translationSelect.addEventListener("keydown", (e) => {
      if (e.key !== "Enter" && e.key !== "Escape") return;
      e.preventDefault();
      e.stopPropagation();
      const back = this.beforeTranslation;
      this.beforeTranslation = null;
      if (back && back.isConnected && back !== this.translationSelect) back.focus();
      else this.translationSelect.blur();
    });
    this.secondarySelect.addEventListener("change", () => void this.changeSecondary(this.secondarySelect.value));
    this.layoutSelect.addEventListener("change", () => void this.act("display_set_secondary_layout", { layout: this.layoutSelect.value }));
    this.modeSelect.addEventListener("change", () => void this.changeMode(this.modeSelect.value));
    this.followSelect.addEventListener("change", () => {
      void this.sendFollowMode();
      this.save({ follow_mode: this.followSelect.value === "off" ? null : this.followSelect.value });
      this.showFollowHelp();
    });
    this.autoDisplay.addEventListener("change", () => {
      void this.sendFollowMode();
      this.save({ auto_display: this.autoDisplay.checked });
    });
    this.layoutField = fieldWithHelp("Layout", this.layoutSelect, "How the second translation sits beside the verse on the display", "field compact");
    this.layoutField.hidden = true;

    // Songs, media, notes and presentations share one button: the toolbar
    // has room for no more.
    const libraryButton = button("Library", "quiet small", () => void this.openLibrary(), "open-library");
    libraryButton.title = "Songs, pictures, videos and slide decks, sermon notes and presentations: found, shown and imported (Alt+I)";
    libraryButton.accessKey = "i";
    const tabs = (): [string, string, () => void][] =>
      LIBRARY_TABS.map(([tab, label]) => [label, `library-tab-${tab}`, () => void this.openLibrary(tab)]);
    LIBRARY_TABS.forEach(([tab], i) => this.libraryPage(tab).sheet.setTabs(tabs(), i));
    const bibleButton = button("Import a Bible…", "quiet small panel-action", () => void this.bibleImport.open(), "open-bible-import");
    bibleButton.title = "Add a translation from a Bible file (JSON, Zefania XML, SQLite modules, SQL dumps)";
    const forgetButton = button("Forget the book", "quiet small panel-action", () => void this.forgetBook(), "forget-book");
    forgetButton.title = "A verse said without its book (“verse five”) is no longer read in the book last put up, until a book is named again";
    const broadcastButton = button("Broadcast", "quiet small", () => void this.broadcast.open(), "open-broadcast");
    broadcastButton.title = "Sources and the program picture, streaming, recording, output windows, NDI, the virtual camera and social posts (Alt+B)";
    broadcastButton.accessKey = "b";
    const studioButton = button("Studio", "quiet small", () => void this.broadcast.openStudio(), "open-studio");
    studioButton.title = "Posts, verse cards, sermon notes and devotionals made from a service, kept with it (Alt+U)";
    studioButton.accessKey = "u";
    const planButton = button("Service", "quiet small", () => void this.plans.open(), "open-plans");
    planButton.title = "The order of service: plans made here or in Naveport, run item by item (Alt+S)";
    planButton.accessKey = "s";
    const historyButton = button("History", "quiet small", () => void this.history.open(), "open-history");
    historyButton.title = "Past sessions: their transcript and verses, searched and exported (Alt+H)";
    historyButton.accessKey = "h";
    const settingsButton = button("Settings", "quiet small", () => void this.settings.open(), "open-settings");
    settingsButton.title = "Listening, speech keys, the display's look, the church's details, the account, updates, help and feedback (Alt+E)";
    settingsButton.accessKey = "e";
    const toolbar = el(
      "header",
      { class: "toolbar" },
      el("div", { class: "brand" }, "Vantora"),
      fieldWithHelp("Translation", this.translationSelect, "The translation verses are looked up and shown in (T, then the arrows)", "field wide"),
      fieldWithHelp("Second", this.secondarySelect, "A second translation shown with the verse on the display", "field wide second"),
      fieldWithHelp("Follow", this.followSelect, FOLLOW_HELP.off),
      el(
        "label",
        { class: "field check", title: "Verses detection is sure of go on the display by themselves, and a chosen passage is followed as it is read" },
        this.autoDisplay,
        " Auto Display",
      ),
      el("div", { class: "spacer" }),
      planButton,
      libraryButton,
      studioButton,
      historyButton,
      this.account.toolbarButton,
      settingsButton,
    );
    const overlayButton = button("Overlay", "quiet small", () => void this.links.showOverlay(), "overlay");
    overlayButton.title = "The overlay's link for a video mixer's browser source";
    const remoteButton = button("Remote", "quiet small", () => void this.links.showRemote(), "remote");
    remoteButton.accessKey = "r";
    remoteButton.title = "The web remote's link and QR code for a phone (Alt+R)";
    this.diagnostics.toggleButton.classList.add("small");

    this.preview = new DisplayPage(bridge, el("div"), { preview: true });
    this.previewBox.append(this.preview.root, this.previewCaption);

    const liveBar = el(
      "div",
      { class: "strip" },
      this.previewBox,
      el("div", { class: "on-air-block" }, this.onAir, this.highlights.bar, this.passageBar, this.serviceBar),
      el("div", { class: "spacer" }),
      el("div", { class: "display-controls" }, this.layoutField, fieldWithHelp("Mode", this.modeSelect, MODE_HELP.windowed), this.windowControls),
      el("div", { class: "live-controls" }, this.liveButton, this.blackButton, clearButton),
    );

    this.root = el(
      "div",
      { class: "operator", attrs: { "data-role": "operator" } },
      toolbar,
      liveBar,
      // One row of the page's grid for both kinds of notice, shown or not.
      el("div", {}, this.care.notices.alerts("account-alerts"), this.fileNotices.alerts("file-notices", undefined, true), this.alerts.root),
      el("div", {}, this.links.root, this.browser.root),
      el(
        "main",
        { class: "columns" },
        el(
          "section",
          { class: "panel transcript" },
          el("h2", {}, "Transcript", this.listening.pill),
          this.listening.root,
          this.transcript.scroll,
        ),
        el("section", { class: "panel" }, el("h2", { class: "panel-head" }, "Detected verses", forgetButton), this.detectedColumn.scroll, this.related.root),
        el("section", { class: "panel" }, el("h2", { class: "panel-head" }, "Bible", bibleButton), this.bible.form, this.bible.body),
      ),
      this.diagnostics.root,
      el(
        "footer",
        { class: "status" },
        this.status,
        el("span", { class: "key-help muted", attrs: { "data-testid": "key-help" } }, KEY_HELP),
        this.care.updates.notice,
        el("span", { class: "tools" }, broadcastButton, this.browser.openButton, overlayButton, remoteButton, this.diagnostics.toggleButton),
      ),
      this.closeQuestion.root,
      this.settings.root,
      this.history.root,
      this.songs.root,
      this.library.root,
      this.notes.root,
      this.presentations.root,
      this.bibleImport.root,
      this.broadcast.root,
      this.plans.root,
      ...this.care.roots(),
    );
    clear(host);
    host.append(this.root);
    this.showOnAir(null);
    this.showWindowState();
    this.showRunning(null);
    this.keys = (e) => this.onKey(e);
    host.ownerDocument.addEventListener("keydown", this.keys);
  }

  private libraryTab: LibraryTab = "songs";

  private libraryPage(tab: LibraryTab): SongsPage | LibraryPage | NotesPane | PresentationsPane {
    return { songs: this.songs, media: this.library, notes: this.notes, presentations: this.presentations }[tab];
  }

  // The Library button opens the tab used last.
  async openLibrary(tab: LibraryTab = this.libraryTab): Promise<void> {
    this.libraryTab = tab;
    for (const [other] of LIBRARY_TABS) if (other !== tab) this.libraryPage(other).close();
    await this.libraryPage(tab).open();
  }

  private onKey(e: KeyboardEvent): void {
    if (e.defaultPrevented || !this.root.isConnected) return;
    // Over Settings the service keys rest; Esc goes back to the service.
    const sheets = [this.history, this.songs, this.library, this.notes, this.presentations, this.bibleImport, this.broadcast, this.plans];
    // The account's and the program's own screens hold the keyboard first.
    if (this.care.isOpen()) {
      if (e.key === "Escape") {
        e.preventDefault();
        this.care.escape();
      }
      return;
    }
    if (this.settings.isOpen() || sheets.some((p) => p.isOpen())) {
      if (e.key === "Escape") {
        e.preventDefault();
        void this.settings.close();
        for (const p of sheets) p.close();
      }
      return;
    }
    if (this.closeQuestion.isOpen()) {
      if (e.key === "Escape") {
        e.preventDefault();
        void this.closeQuestion.answerWith(false);
      }
      return;
    }
    const action = keyAction(e, keyPlace(e.target));
    if (!action) return;
    if (action === "escape") {
      // Esc stays with the field it clears; otherwise it takes the display
      // out of full screen when that hides this window.
      const inFilledField = e.target === this.bible.input && this.bible.input.value !== "";
      if (inFilledField || !this.fullscreen || !this.coversOperator) return;
    }
    e.preventDefault();
    void this.runKey(action);
  }

  private async runKey(action: KeyAction): Promise<void> {
    switch (action) {
      case "find":
        this.bible.focus();
        return;
      case "translation": {
        // The arrows then choose; the change applies at once.
        const active = this.root.ownerDocument.activeElement;
        this.beforeTranslation = active instanceof HTMLElement && active !== this.root.ownerDocument.body ? active : null;
        this.translationSelect.focus();
        return;
      }
      case "second":
        await this.toggleSecond();
        return;
      case "live":
        // F5 would reload the page and drop the operator's work.
        await this.setLive(!this.live);
        return;
      case "clear":
        await this.clearDisplay();
        return;
      case "black":
        await this.setBlack(!this.black);
        return;
      case "next":
        await this.step(1);
        return;
      case "previous":
        await this.step(-1);
        return;
      case "next-item":
      case "previous-item": {
        const why = await this.plans.step(action === "next-item" ? 1 : -1);
        if (why) this.say(why);
        return;
      }
      case "escape":
        await this.act("display_toggle_fullscreen");
        return;
    }
  }

  async start(): Promise<void> {
    // Every event is listened for at once: one round trip to the core, not one each.
    const listening: Promise<void>[] = [];
    const on = async <T>(event: string, f: (p: T) => void) => {
      listening.push(this.bridge.listen<T>(event, (e) => f(e.payload)).then((u) => void this.unlisten.push(u)));
    };
    this.unlisten.push(...(await this.browser.start()));
    await on<VerseResult>("scripture_detected", (v) => this.onDetected(v));
    await on<TranscriptUpdate>("transcript_update", (t) => this.transcript.add(t));
    await on<unknown>("related_verses_update", (list) => this.related.update(list));
    await on<VerseResult | null>("scripture_display", (v) => this.showOnAir(v));
    await on<null>("scripture_clear", () => this.showOnAir(null));
    // A song's part replaces the verse on the display, and a verse the song.
    await on<LyricFrame | null>("lyrics_display", (f) => {
      this.onAirLyric = f && typeof f === "object" && typeof f.title === "string" ? f : null;
      this.showOnAir(this.onAirLyric ? null : this.onAirVerse);
    });
    // So does a page of notes or a slide.
    await on<NoteFrame | null>("note_display", (f) => {
      this.onAirNote = f && typeof f === "object" && typeof f.text === "string" ? f : null;
      this.showOnAir(this.onAirNote || this.onAirLyric ? null : this.onAirVerse);
    });
    await on<boolean>("display_black", (b) => this.showBlack(b === true));
    await on<string>("display_mode_change", (m) => {
      if (typeof m === "string") this.showMode(m);
    });
    await on<InvalidReference>("invalid_reference", (r) => {
      if (r && typeof r.reference === "string") {
        this.say(invalidText(r), true);
      }
    });
    await on<FollowPassage | null>("follow_passage", (p) => this.onFollowPassage(p));
    await on<string | null>("display_secondary_translation", (t) => this.showSecondary(typeof t === "string" ? t : null));
    await on<string>("display_secondary_layout", (l) => this.showLayout(l));
    await on<null>("display_opened", () => this.setLiveShown(true));
    await on<null>("display_closed", () => this.setLiveShown(false));
    await on<DisplayWindowState>("display_window_state", (s) => this.onWindowState(s));
    await on<unknown>("diag_log", (l) => this.diagnostics.add(l));
    await on<number>("read_along_progress", (p) => this.readAlong.show(p));
    await on<TranslationSwitch>("translation_auto_detected", (t) => void this.onTranslationSwitched(t));
    await on<OutputMonitorLost>("output_monitor_lost", (m) => this.onMonitorLost(m));
    await on<unknown>("remote_command", (c) => void this.phone.onCommand(c));
    await on<unknown>("operator_close_requested", (p) => this.closeQuestion.ask(readCloseAsked(p)));
    // A Bible was imported, renamed or removed: the translation lists follow.
    await on<unknown>("bible_cache_updated", () => void this.loadTranslations());
    await Promise.all(listening);
    await this.preview.start();
    await Promise.all([this.listening.start(), this.account.start(), this.settings.start(), this.fileNotices.start()]);
    void this.care.start();
    await this.loadSavedChoices();
    await Promise.all([this.loadTranslations(), this.loadDisplayState()]);
    // The phone gets the state even when the display's could not be read.
    this.started = true;
    this.publishRemote();
  }

  async stop(): Promise<void> {
    this.root.ownerDocument.removeEventListener("keydown", this.keys);
    await this.preview.stop();
    await Promise.all([this.listening.stop(), this.account.stop(), this.settings.stop(), this.care.stop(), this.speech.stop(), this.fileNotices.stop()]);
    for (const u of this.unlisten.splice(0)) await u();
  }

  translationCodes(): string[] {
    return Array.from(this.translationSelect.options, (o) => o.value);
  }

  // The small copy of the display in the live bar.
  previewRoot(): HTMLElement {
    return this.preview.root;
  }

  detectedVerses(): readonly VerseResult[] {
    return this.detectedColumn.verses();
  }

  say(text: string, isError = false): void {
    delete this.status.dataset.kind;
    this.status.textContent = text;
    this.status.classList.toggle("error", isError && text !== "");
    if (isError && text) console.log(`vantora: ${text}`);
  }

  async run<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T | undefined> {
    try {
      return await this.bridge.invoke<T>(cmd, args);
    } catch (e) {
      this.say(errorText(e), true);
      return undefined;
    }
  }

  // An operator's action: its failure is said, and its success clears an
  // earlier failure from the status line.
  async act<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T | undefined> {
    try {
      const answer = await this.bridge.invoke<T>(cmd, args);
      if (this.status.classList.contains("error")) this.say("");
      return answer;
    } catch (e) {
      this.say(errorText(e), true);
      return undefined;
    }
  }

  // The choices made last time; the core takes the translation from the
  // settings itself, the follow mode and Auto Display from the page.
  private async loadSavedChoices(): Promise<void> {
    const s = await this.run<{ translation?: unknown; follow_mode?: unknown; auto_display?: unknown }>("settings_get");
    if (!s || typeof s !== "object") return;
    if (typeof s.translation === "string" && s.translation.length > 0) this.translationCode = s.translation;
    const mode = s.follow_mode;
    const known = typeof mode === "string" && mode !== "off" && FOLLOW_MODES.some(([v]) => v === mode);
    if (known) this.followSelect.value = mode;
    this.autoDisplay.checked = s.auto_display === true;
    this.showFollowHelp();
    if (known || this.autoDisplay.checked) await this.sendFollowMode();
  }

  private sendFollowMode(): Promise<unknown> {
    return this.act("scripture_follow_mode", { mode: this.followSelect.value, autoDisplay: this.autoDisplay.checked });
  }

  private showFollowHelp(): void {
    const help = FOLLOW_HELP[this.followSelect.value] ?? FOLLOW_HELP.off;
    this.followSelect.title = help;
    const field = this.followSelect.closest("label");
    if (field) field.title = help;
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
      this.translationSelect.append(el("option", { attrs: { value: t.code }, title: t.fullName }, label));
      this.secondarySelect.append(el("option", { attrs: { value: t.code }, title: t.fullName }, label));
    }
    if (list.some((t) => t.code === this.translationCode)) this.translationSelect.value = this.translationCode;
    else if (list.length > 0) this.translationCode = list[0].code;
    this.showSecondary(this.secondarySelect.dataset.code ?? null);
  }

  private async loadDisplayState(): Promise<void> {
    const s = await this.run<DisplayStatePayload>("display_get_state");
    if (!s) return;
    this.live = !!s.live;
    this.black = s.black === true;
    this.fullscreen = s.fullscreen === true;
    this.coversOperator = s.coversOperator === true;
    if (s.mode) this.showMode(s.mode);
    this.showSecondary(s.secondaryTranslation ?? null);
    this.showLayout(s.secondaryLayout);
    this.setLiveShown(this.live);
    this.onAirLyric = !s.verse && s.lyric && typeof s.lyric.title === "string" ? s.lyric : null;
    this.onAirNote = !s.verse && !s.lyric && s.note && typeof s.note.text === "string" ? s.note : null;
    this.showOnAir(s.verse ?? null);
  }

  async changeTranslation(code: string): Promise<void> {
    const previous = this.translationCode;
    this.translationCode = code;
    try {
      await this.bridge.invoke("translation_change", { translation: code });
    } catch (e) {
      this.translationCode = previous;
      this.translationSelect.value = previous;
      this.say(errorText(e), true);
      return;
    }
    this.save({ translation: code });
    await this.swapOnAir(code, "operator");
    await this.bible.refresh();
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
    const now = await this.act<string | null>("display_set_secondary_translation", { translation: code === "" ? null : code });
    if (now !== undefined) this.showSecondary(now);
  }

  // S: the second translation on or off. On, the core takes the one shown
  // last, or the first other translation on this computer with the verse.
  private async toggleSecond(): Promise<void> {
    const on = (this.secondarySelect.dataset.code ?? "") === "";
    const now = await this.act<string | null>("display_toggle_secondary", { enabled: on });
    if (now === undefined) return;
    this.showSecondary(typeof now === "string" ? now : null);
    if (on && typeof now !== "string") this.say("No other translation on this computer has this verse, so the display shows it alone.");
    else this.say(typeof now === "string" ? `The display shows ${now} beside the verse (S to hide it).` : "The display shows the verse alone (S for a second translation).");
  }

  // The layout choice matters only while a second translation is shown.
  private showSecondary(code: string | null): void {
    this.secondarySelect.dataset.code = code ?? "";
    this.secondarySelect.value = code ?? "";
    this.layoutField.hidden = this.secondarySelect.value === "";
  }

  private showLayout(layout: unknown): void {
    this.layoutSelect.value = layout === "stacked" ? "stacked" : "side-by-side";
  }

  private showMode(mode: string): void {
    this.modeSelect.value = mode;
    const help = MODE_HELP[mode] ?? MODE_HELP.windowed;
    this.modeSelect.title = `${help} A change while live keeps the window as it is.`;
  }

  // The mode is in use even when it could not be saved; the answer then
  // says so.
  private async changeMode(mode: string): Promise<void> {
    const label = DISPLAY_MODES.find(([v]) => v === mode)?.[1] ?? mode;
    const notice = await this.act<string | null>("display_mode_change", { mode });
    if (notice === undefined) return;
    this.showMode(mode);
    if (typeof notice === "string") this.say(notice, true);
    else if (!this.live) this.say(`${MODE_HELP[mode] ?? label} It takes effect when you go live (F5).`);
  }

  // ---- passages and stepping ------------------------------------------------

  private onFollowPassage(p: FollowPassage | null): void {
    if (!p || typeof p.label !== "string" || typeof p.book !== "string" || !Number.isInteger(p.chapter)) {
      // The core let go of its passage; one the operator put up stays.
      if (this.passage && this.passage.source !== "shown") this.setPassage(null);
      return;
    }
    const verses = (Array.isArray(p.verses) ? p.verses : []).filter((v) => Number.isInteger(v));
    const translation = typeof p.translation === "string" && p.translation.length <= MAX_EVENT_TEXT ? p.translation : "";
    this.setPassage({ label: p.label, book: p.book, chapter: p.chapter, verses, source: p.following ? "following" : "queued", translation });
  }

  private setPassage(p: Passage | null): void {
    this.passage = p;
    this.drawPassage();
    this.publishRemote();
  }

  // The song, deck or note on the display, when a pane put it up.
  private shownOnAir(): ShownList | null {
    const l = this.shownList;
    if (this.onAirVerse || !l || !l.holds(this.onAirLyric, this.onAirNote)) return null;
    return l;
  }

  private setShownList(l: ShownList): void {
    this.shownList = l;
    this.drawPassage();
  }

  // Its items in the live bar, the one up lit, and the steps through them.
  private drawShown(l: ShownList): void {
    const noun = shownNoun(l.kind);
    const prev = button(`‹ Previous ${noun}`, "quiet step", () => void this.step(-1), "previous-verse");
    prev.title = `Put up the previous ${noun} (← or Page Up)`;
    const next = button(`Next ${noun} ›`, "quiet step", () => void this.step(1), "next-verse");
    next.title = `Put up the next ${noun} (→ or Page Down)`;
    prev.disabled = l.index <= 0;
    next.disabled = l.index >= l.labels.length - 1;
    const chips = el("span", { class: "follow-verses shown-items", attrs: { "data-testid": "shown-items" } });
    l.labels.forEach((label, i) => {
      const chip = button(label, i === l.index ? "follow-verse shown-item current" : "follow-verse shown-item", () => void this.putShown(l, i), "shown-item");
      chip.title = `Put up ${label}`;
      if (i === l.index) chip.setAttribute("aria-current", "true");
      chips.append(chip);
    });
    const badge = { section: "Song", slide: "Slides", page: "Notes" }[l.kind];
    this.passageBar.append(
      el("span", { class: "badge follow shown" }, badge),
      el("strong", { class: "passage-label" }, l.title),
      chips,
      el("span", { class: "steps" }, prev, next),
    );
    keepInView(chips);
  }

  private async putShown(l: ShownList, i: number): Promise<boolean> {
    const ok = await l.put(i);
    if (ok) this.say(`${l.labels[i]} of “${l.title}” is on the display.`);
    return ok;
  }

  private drawPassage(): void {
    clear(this.passageBar);
    const shown = this.shownOnAir();
    if (shown) {
      this.drawShown(shown);
      return;
    }
    const p = this.passage;
    const prev = button("‹ Previous verse", "quiet step", () => void this.step(-1), "previous-verse");
    prev.title = "Put up the previous verse (← or Page Up)";
    const next = button("Next verse ›", "quiet step", () => void this.step(1), "next-verse");
    next.title = "Put up the next verse (→ or Page Down)";
    prev.disabled = next.disabled = !this.onAirVerse;
    const steps = el("span", { class: "steps" }, prev, next);
    if (!p) {
      this.passageBar.append(steps);
      return;
    }
    const badge = p.source === "shown" ? "Passage" : p.source === "following" ? "Following" : "Queued";
    const here = positionIn(p, this.onAirVerse?.reference);
    const chips = el("span", { class: "follow-verses" });
    p.verses.forEach((v, i) => {
      const chip = button(String(v), i === here ? "follow-verse current" : "follow-verse", () => void this.showVerseOf(p.book, p.chapter, v, "operator", p.translation));
      chip.title = `Show ${p.book} ${p.chapter}:${v}`;
      if (i === here) chip.setAttribute("aria-current", "true");
      chips.append(chip);
    });
    const stop = button(p.source === "shown" ? "Done" : "Stop", "quiet follow-stop", () => void this.stopPassage(), "follow-stop");
    stop.title = p.source === "shown" ? "Put the passage away" : "Stop following the passage";
    steps.append(stop);
    this.passageBar.append(
      el("span", { class: `badge follow ${p.source}` }, badge),
      el("strong", { class: "passage-label" }, p.label),
      chips,
      steps,
    );
    keepInView(chips);
  }

  private async stopPassage(): Promise<void> {
    if (this.passage && this.passage.source !== "shown") await this.act("scripture_stop_passage");
    this.setPassage(null);
  }

  // Puts one verse up, read from the core in the translation in use.
  async showVerseOf(book: string, chapter: number, verse: number, by: string, translation?: string, missing?: string): Promise<boolean> {
    const query = `${book} ${chapter}:${verse}`;
    const code = translation || this.translationCode;
    const found = await this.act<LookupResult>("scripture_lookup", { query, translation: code });
    if (found === undefined) return false;
    if (!found?.verse) {
      if (missing) {
        this.say(missing);
        return false;
      }
      const bad = found?.invalid?.[0];
      this.say(bad ? invalidText(bad) : `${query} was not found in ${code}.`, true);
      return false;
    }
    return this.confirm(found.verse, by);
  }

  // Steps run one after another from the last one's verse: presses quicker
  // than the display's answer are each taken, none lost or doubled.
  step(delta: 1 | -1): Promise<boolean> {
    const run = this.stepping.then(() => this.stepOnce(delta));
    this.stepping = run.catch(() => false);
    return run;
  }

  private async stepOnce(delta: 1 | -1): Promise<boolean> {
    const shown = this.shownOnAir();
    if (shown) {
      const to = shownStep(shown, delta);
      if ("text" in to) {
        this.say(to.text);
        return false;
      }
      return this.putShown(shown, to.index);
    }
    if (!this.onAirVerse && (this.onAirLyric || this.onAirNote)) {
      const what = this.onAirLyric ? `“${this.onAirLyric.title.slice(0, MAX_EVENT_TEXT)}”` : "This page";
      this.say(`${what} was not put up from the Library here: choose its part there, then → and ← step through it.`);
      return false;
    }
    const s = stepFrom(this.stepped ?? this.onAirVerse, this.passage, delta);
    if (s.kind !== "verse") {
      this.say(stepText(s));
      return false;
    }
    const ok = await this.showVerseOf(s.book, s.chapter, s.verse, "operator", s.translation, s.last);
    // Until the display says so, the verse just put is where the next step starts.
    if (ok && this.lastPut && this.lastPut.id !== this.onAirVerse?.id) this.stepped = this.lastPut;
    return ok;
  }

  async showInChapter(book: string, chapter: number, verses: number[], verse: number): Promise<boolean> {
    const numbers = verses.filter((n) => Number.isInteger(n));
    if (numbers.length >= 2) this.setPassage({ label: `${book} ${chapter}`, book, chapter, verses: numbers, source: "shown" });
    return this.showVerseOf(book, chapter, verse, "operator");
  }

  // What Show does with a verse card: a passage goes up a verse at a time,
  // from its first, and the live bar steps through it.
  async show(v: VerseResult, by: string, label?: string): Promise<boolean> {
    const p = passageOf(v, label);
    if (!p) return this.confirm(v, by);
    this.setPassage(p);
    return this.showVerseOf(p.book, p.chapter, p.verses[0], by);
  }

  // ---- a running service ------------------------------------------------------

  // The item up now and the next one, with the steps between items.
  private showRunning(r: Running | null): void {
    clear(this.serviceBar);
    this.serviceBar.hidden = r === null;
    if (!r) return;
    const now = r.plan.items[r.index];
    const next = r.plan.items[r.index + 1];
    const prev = button("‹ Item", "quiet step", () => void this.runKey("previous-item"), "previous-item");
    prev.title = "The service's previous item (P)";
    prev.disabled = r.index <= 0;
    const go = button("Next item ›", "quiet step", () => void this.runKey("next-item"), "next-item");
    go.title = "The service's next item (N)";
    go.disabled = !next;
    this.serviceBar.append(
      el("span", { class: "badge follow shown" }, "Service"),
      el("span", { class: "service-now", attrs: { "data-testid": "service-now" } }, `Now ${r.index + 1}. ${now ? `${KIND_NAMES[now.kind]}: ${now.label}` : "—"}`),
      el("span", { class: "muted service-next", attrs: { "data-testid": "service-next" } }, next ? `Next ${r.index + 2}. ${KIND_NAMES[next.kind]}: ${next.label}` : "Last item"),
      el("span", { class: "steps" }, prev, go),
    );
  }

  // ---- the display -----------------------------------------------------------

  private setLiveShown(live: boolean): void {
    this.live = live;
    if (!live) {
      this.fullscreen = false;
      this.black = false;
    }
    // "… is ready: Go Live shows it" is out of date once live.
    if (live && this.status.dataset.kind === "ready") this.say("");
    this.liveButton.textContent = live ? "End Live" : "Go Live";
    this.liveButton.classList.toggle("on", live);
    this.windowControls.hidden = !live;
    this.showWindowState();
    this.showOnAir(this.onAirVerse);
  }

  async setLive(live: boolean): Promise<boolean> {
    if ((await this.act("display_go_live", { live })) === undefined) return false;
    this.setLiveShown(live);
    // Ending live takes the verse off the display.
    if (!live) this.showOnAir(null);
    return true;
  }

  private async clearDisplay(): Promise<boolean> {
    // The verse's clear leaves a song on; Clear means nothing on the display.
    if (this.onAirLyric && (await this.act("lyrics_clear", { restore: false })) === undefined) return false;
    if (this.onAirNote && (await this.act("note_clear", { restore: false })) === undefined) return false;
    const ok = (await this.act("scripture_clear")) !== undefined;
    if (ok && this.black) await this.setBlack(false);
    return ok;
  }

  async setBlack(on: boolean): Promise<boolean> {
    if (on && !this.live) {
      this.say("The display is not live, so the audience already sees nothing. Go Live (F5) opens it.");
      return false;
    }
    if ((await this.act("display_black", { on })) === undefined) return false;
    this.showBlack(on);
    return true;
  }

  private showBlack(on: boolean): void {
    this.black = on;
    this.blackButton.classList.toggle("on", on);
    this.blackButton.setAttribute("aria-pressed", String(on));
    this.showOnAir(this.onAirVerse);
  }

  private onWindowState(s: DisplayWindowState): void {
    if (!s || typeof s !== "object") return;
    this.fullscreen = s.fullscreen === true;
    this.coversOperator = s.coversOperator === true;
    console.log(`vantora: display window ${this.fullscreen ? "full screen" : "in a window"}${this.coversOperator ? " over this window" : ""}`);
    this.showWindowState();
  }

  // One control tells the display window's real full-screen state.
  private showWindowState(): void {
    const on = this.live && this.fullscreen;
    this.fullscreenButton.classList.toggle("on", on);
    this.fullscreenButton.setAttribute("aria-pressed", String(on));
    this.fullscreenButton.textContent = on ? "Full screen ✓" : "Full screen";
    this.fullscreenButton.title = on
      ? `The display is full screen; press to leave it${this.coversOperator ? " (or Esc)" : ""}`
      : "Put the display full screen, on the second screen when there is one";
    this.frameButton.hidden = on;
  }

  private showOnAir(v: VerseResult | null): void {
    if (v) {
      this.onAirLyric = null;
      this.onAirNote = null;
    }
    const same = v !== null && this.onAirVerse?.id === v.id;
    this.onAirVerse = v;
    if (!v || v.id === this.stepped?.id) this.stepped = null;
    if (!same) this.readAlong.show(0);
    // A verse put up from outside a passage the operator showed ends it.
    if (v && this.passage?.source === "shown" && positionIn(this.passage, v.reference) < 0) this.passage = null;
    const lyric = this.onAirLyric;
    const song = !v && lyric ? `${lyric.title.slice(0, MAX_EVENT_TEXT)}${lyric.section ? ` — ${lyric.section.slice(0, MAX_EVENT_TEXT)}` : ""}` : null;
    const view = onAirView(this.live, this.black, v, song ?? (!v ? noteLabel(this.onAirNote) : null));
    clear(this.onAir);
    this.onAir.dataset.tone = view.tone;
    this.onAir.append(el("span", { class: `badge ${view.tone}`, attrs: { "data-testid": "on-air-badge" } }, view.badge));
    if (view.verse) this.onAir.append(el("strong", { class: "on-air-ref" }, view.verse));
    if (view.note) this.onAir.append(el("span", { class: "muted on-air-note" }, view.note));
    if (view.tone === "live" && v) this.onAir.append(this.readAlong.root);
    this.highlights.show(v);
    this.previewBox.classList.toggle("off", !this.live);
    this.previewBox.classList.toggle("black", this.live && this.black);
    this.previewCaption.textContent = !this.live ? "Not live" : this.black ? "Black" : "";
    this.drawPassage();
    this.publishRemote();
  }

  // ---- the web remote ---------------------------------------------------------

  private publishRemote(): void {
    if (!this.started) return;
    const v = this.onAirVerse;
    const p = this.passage;
    const at = positionIn(p, v?.reference);
    this.phone.publish({
      live: this.live,
      black: this.black,
      showing: v ? `${referenceLabel(v.reference)} ${translationLabel(v)}` : null,
      passage: p ? { label: p.label, verses: p.verses, index: at >= 0 ? at : null } : null,
    });
  }

  // When the sermon has moved on from the chapter last shown, a verse said
  // alone would still be read in it.
  private async forgetBook(): Promise<void> {
    try {
      await this.bridge.invoke("scripture_reset_context");
    } catch (e) {
      this.say(`The book was not forgotten: ${errorText(e)}`, true);
      return;
    }
    this.say("Vantora no longer reads a verse said alone in the book last put up: the next verse needs its book named.");
  }

  private onDetected(v: VerseResult): void {
    if (this.detectedColumn.add(v) && this.autoDisplay.checked && !v.suggestOnly) void this.show(v, "auto");
  }

  translation(): string {
    return this.translationCode;
  }

  search(query: string, opts: { focus?: boolean } = {}): Promise<void> {
    return this.bible.search(query, opts);
  }

  async dismiss(v: VerseResult): Promise<void> {
    await this.detectedColumn.dismiss(v);
  }

  // The verse goes back exactly as the core sent it.
  async confirm(v: VerseResult, by: string): Promise<boolean> {
    this.stepped = null;
    if ((await this.act("scripture_confirm", { verse: v, by })) === undefined) return false;
    this.lastPut = v;
    console.log(`vantora: confirmed ${referenceLabel(v.reference)} ${translationLabel(v)} by ${by}`);
    if (!this.live && by === "operator") {
      this.say(`${referenceLabel(v.reference)} is ready: Go Live (F5) shows it to the audience.`);
      this.status.dataset.kind = "ready";
    }
    return true;
  }

  // Shows the passage's first verse, then has detection follow the reading
  // through the rest; shown first, so the core finds the display on it. The
  // core follows a chosen passage only in some modes and with Auto Display:
  // the operator is told when it will not.
  async follow(v: VerseResult, passageLabel?: string): Promise<void> {
    if (!(await this.show(v, "operator", passageLabel))) return;
    const label = passageLabel || referenceLabel(v.reference);
    const mode = this.followSelect.value;
    if (!PASSAGE_MODES.has(mode)) {
      const name = FOLLOW_MODES.find(([m]) => m === mode)?.[1] ?? mode;
      this.say(`${label} is shown, but not followed: Follow is ${name}. Choose Suggest or Smart under Follow, then press Follow again.`);
      return;
    }
    const ok = await this.act("scripture_follow_passage", {
      book: v.reference.book,
      chapter: v.reference.chapter,
      verses: passageVerses(v).map((rv) => rv.verse),
    });
    if (ok === undefined) return;
    if (!this.autoDisplay.checked) {
      this.say(`${label} is shown, but the reading is not followed while Auto Display is off. Tick Auto Display to follow it; → and ← step through it meanwhile.`);
    }
  }

  // ---- events from elsewhere ---------------------------------------------------

  // The core has already switched; the page follows it.
  private async onTranslationSwitched(t: TranslationSwitch): Promise<void> {
    if (!t || typeof t !== "object" || typeof t.to !== "string" || t.to.length === 0 || t.to.length > MAX_EVENT_TEXT) return;
    const seq = ++this.switches;
    this.translationCode = t.to;
    // A translation imported since the list was read is read in again.
    if (!this.translationCodes().includes(t.to)) {
      await this.loadTranslations();
      if (seq !== this.switches) return;
      this.translationCode = t.to;
    }
    this.translationSelect.value = t.to;
    const option = Array.from(this.translationSelect.options).find((o) => o.value === t.to);
    this.say(`Translation switched to ${option?.textContent ?? t.to}: the preacher named it.`);
    // "show" names the translation the display goes back to when a switch
    // is taken back; otherwise the display follows the switch.
    const show = typeof t.show === "string" && t.show.length > 0 && t.show.length <= MAX_EVENT_TEXT ? t.show : t.to;
    if (seq === this.switches) await this.swapOnAir(show, "auto");
    if (seq === this.switches) await this.bible.refresh();
  }

  private onMonitorLost(m: OutputMonitorLost): void {
    // The core took the verse off the audience display when it closed it.
    if (this.alerts.add(m) === "Projector") this.showOnAir(null);
  }

  async showOverlayLink(): Promise<void> {
    await this.links.showOverlay();
  }

  async showRemoteLink(): Promise<void> {
    await this.links.showRemote();
  }
}
