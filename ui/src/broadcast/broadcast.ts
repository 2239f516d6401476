// The Broadcast page (toolbar): the program picture with its layout on the
// left, and the sources, the stream, the recording, the outputs and the
// studio as tabs on the right. The picture, the stream and the recording
// keep running while the page is closed.
import { errorText, type Bridge } from "../shared/bridge";
import { keptLowerThird, LOWER_THIRD_KEY } from "../shared/lower_third";
import { button, el } from "../shared/dom";
import type { Desk, DeskSource, Panel } from "./desk";
import { webCodecs, type EncoderFactory } from "./encoder";
import { KeptSupport } from "./encoder_ready";
import { realTimers, type Timers } from "./frames";
import { OutputsPanel } from "./outputs";
import { PerformanceWatch } from "./performance";
import { ProgramAudio } from "./programaudio";
import { ProgramPicture, realProgramDeps, type ProgramDeps } from "./program";
import { RecordPanel, realRecorder, type RecorderFactory } from "./recording";
import { LAYOUTS, SceneSender, type Layout, type SceneState } from "./scene";
import { busyBar, Sheet, SheetPage } from "../shared/sheet";
import { deskSource, SourcesPanel, storedSource } from "./sources";
import { StreamPanel } from "./streaming";
import { StudioPanel } from "../studio/studio";
import "./broadcast.css";

export type BroadcastTab = "sources" | "stream" | "record" | "outputs" | "studio";
const TABS: [BroadcastTab, string][] = [["sources", "Sources"], ["stream", "Stream"], ["record", "Record"], ["outputs", "Outputs"], ["studio", "Studio"]];

export interface BroadcastOptions {
  timers?: Timers;
  now?: () => number;
  program?: ProgramDeps;
  recorder?: RecorderFactory;
  channel?: ConstructorParameters<typeof SceneSender>[1];
  encoders?: EncoderFactory;
  // Where the designer keeps its lower third.
  store?: Storage | null;
}

export class BroadcastPage extends SheetPage implements Desk {
  readonly program: ProgramPicture;
  readonly audio: ProgramAudio;
  readonly timers: Timers;
  readonly now: () => number;
  readonly panels: Record<BroadcastTab, Panel>;
  readonly performance: PerformanceWatch;
  private readonly list: DeskSource[] = [];
  private readonly sender: SceneSender;
  private readonly layout = el("select", { class: "settings-input", attrs: { "data-testid": "scene-layout", "aria-label": "Layout" } });
  private readonly blackButton: HTMLButtonElement;
  private readonly thirdButton: HTMLButtonElement;
  private readonly places = el("p", { class: "settings-help bc-places", attrs: { "data-testid": "scene-places" } });
  private readonly tabBox = el("div", { class: "bc-tab" });
  // The program picture's column: the Studio, opened as a page of its own,
  // has the whole width.
  private programColumn: HTMLElement | null = null;
  private readonly awakeFor = new Set<string>();
  private tab: BroadcastTab = "sources";
  private ids = 0;
  // The sources and scene go to the settings a moment after they change.
  private keepTimer: unknown = null;
  private restored = false;
  private encodersAsked = false;
  private readonly store: Storage | null;

  constructor(readonly bridge: Bridge, o: BroadcastOptions = {}) {
    const main = el("div", { class: "bc-main" });
    super(new Sheet("Broadcast", "broadcast", main), busyBar("broadcast-busy"));
    this.timers = o.timers ?? realTimers;
    this.store = o.store !== undefined ? o.store : (globalThis.localStorage ?? null);
    this.now = o.now ?? (() => Date.now());
    this.performance = new PerformanceWatch(bridge, this.timers, () => this.sheet.isOpen());
    this.program = new ProgramPicture(bridge, o.program ?? realProgramDeps());
    const encoders = new KeptSupport(o.encoders ?? webCodecs);
    this.audio = new ProgramAudio(this.timers, this.now, (cmd, args) => bridge.invoke(cmd, args));
    this.sender = new SceneSender(() => this.program.scene, o.channel);
    this.panels = {
      sources: new SourcesPanel(this),
      stream: new StreamPanel(this, encoders),
      record: new RecordPanel(this, o.recorder ?? realRecorder, encoders),
      outputs: new OutputsPanel(this),
      studio: new StudioPanel(this),
    };
    for (const [value, label] of LAYOUTS) this.layout.append(el("option", { attrs: { value } }, label));
    this.layout.addEventListener("change", () => this.changeScene({ layout: this.layout.value as Layout }));
    this.blackButton = button("Black", "black small", () => this.changeScene({ black: !this.program.scene.black }), "scene-black");
    this.blackButton.title = "The program picture black, sources kept";
    this.thirdButton = button("Lower third", "third small", () => this.toggleLowerThird(), "scene-lower-third");
    this.thirdButton.title = "The lower third laid out in the Overlay designer, over the program picture";
    const design = button("Design…", "quiet small", () => void this.bridge.invoke("designer_open").catch((e) => { this.places.textContent = `The Overlay designer did not open: ${errorText(e)}`; }), "scene-design");
    design.title = "Lay out the lower third in the Overlay designer";
    // A lower third on air follows the designer as it is edited.
    globalThis.addEventListener?.("storage", (e: StorageEvent) => {
      if (e.key === LOWER_THIRD_KEY && this.program.scene.lowerThird) this.changeScene({ lowerThird: keptLowerThird(this.store) ?? this.program.scene.lowerThird });
    });
    this.program.canvas.classList.add("bc-canvas");
    this.program.canvas.setAttribute("data-testid", "program-canvas");
    const left = el(
      "div",
      { class: "bc-program" },
      el("div", { class: "bc-canvas-box" }, this.program.canvas),
      el("div", { class: "settings-inline" }, this.layout, this.blackButton, this.thirdButton, design),
      this.places,
      this.performance.line,
    );
    this.programColumn = left;
    for (const [t] of TABS) this.tabBox.append(this.panels[t].root);
    main.append(left, this.tabBox);
    this.sheet.root.classList.add("bc-sheet");
    this.drawScene();
  }

  // The sources and scene kept at the last run, each started again; one
  // whose device is missing says so on its row.
  async restore(): Promise<void> {
    if (this.restored) return;
    this.restored = true;
    const sources = this.panels.sources as SourcesPanel;
    await sources.listen();
    const s = await this.bridge.invoke<{ broadcast?: { sources?: unknown; scene?: unknown } } | null>("settings_get").catch(() => null);
    const kept = Array.isArray(s?.broadcast?.sources) ? (s!.broadcast!.sources as unknown[]).map(deskSource).filter((x): x is DeskSource => !!x) : [];
    if (kept.length === 0) return;
    for (const k of kept) if (!this.list.some((x) => x.id === k.id)) this.list.push({ ...k, ended: "Starting…" });
    const scene = s?.broadcast?.scene as { layout?: unknown; slots?: unknown; black?: unknown } | undefined;
    const ids = new Set(this.list.map((x) => x.id));
    const slots = Array.isArray(scene?.slots) ? scene!.slots.slice(0, 2).map((x) => (typeof x === "string" && ids.has(x) ? x : null)) : [];
    while (slots.length < 2) slots.push(null);
    const layout = LAYOUTS.some(([l]) => l === scene?.layout) ? (scene!.layout as Layout) : "single";
    this.changeScene({ sources: this.list.map(sceneSource), slots, layout, black: scene?.black === true });
    await Promise.all(kept.map((k) => sources.revive(this.list.find((x) => x.id === k.id)!)));
    // Their files let into the page's again: their sound made ready.
    this.audio.prepareClips(this.list.filter((x) => x.via === "media" && x.path).map((x) => x.path as string));
  }

  private keep(): void {
    if (!this.restored) return;
    this.timers.clear(this.keepTimer);
    this.keepTimer = this.timers.set(() => void this.save(), 400);
  }

  private async save(): Promise<void> {
    const scene = this.program.scene;
    const broadcast = { sources: this.list.map(storedSource), scene: { layout: scene.layout, slots: scene.slots.slice(0, 2), black: scene.black } };
    await this.bridge.invoke("settings_update", { updates: { broadcast } }).catch(() => {
      (this.panels.sources as SourcesPanel).tell("The sources could not be kept for next time: the settings file was not written.");
    });
  }

  // The Studio as a page of its own (the main bar's Studio button): its
  // heading says so and the program picture is not beside it.
  async openStudio(): Promise<void> {
    await this.open("studio");
    (this.panels.studio as StudioPanel).takeKeyboard();
  }

  async open(tab: BroadcastTab = this.tab): Promise<void> {
    this.tab = tab;
    const studio = tab === "studio";
    if (this.programColumn) this.programColumn.hidden = studio;
    const heading = this.sheet.root.querySelector<HTMLElement>(".settings-head h2");
    if (heading) heading.textContent = studio ? "Studio" : "Broadcast";
    this.sheet.root.setAttribute("aria-label", studio ? "Studio" : "Broadcast");
    this.sheet.root.classList.toggle("bc-studio-page", studio);
    this.sheet.setTabs(TABS.map(([t, label]) => [label, `broadcast-tab-${t}`, () => void this.open(t)]), TABS.findIndex(([t]) => t === tab));
    this.sheet.show();
    this.sheet.focusTab();
    this.performance.wake();
    if (!this.encodersAsked && !studio) {
      // While the operator sets up, not when Start is pressed (the Studio
      // alone never encodes).
      this.encodersAsked = true;
      (this.panels.stream as StreamPanel).prepare();
      (this.panels.record as RecordPanel).prepare();
    }
    for (const [t] of TABS) this.panels[t].root.hidden = t !== tab;
    await this.panels[tab].shown?.();
  }

  // ---- Desk ----

  newId(prefix: string): string {
    this.ids += 1;
    return `${prefix}-${this.now().toString(36)}-${this.ids}`;
  }

  sources(): DeskSource[] {
    return this.list;
  }

  addSource(s: DeskSource): void {
    this.list.push(s);
    this.changeScene({ sources: this.list.map(sceneSource) });
  }

  updateSource(id: string, change: Partial<DeskSource>): void {
    const s = this.list.find((x) => x.id === id);
    if (!s) return;
    const recapture = change.captureId !== undefined && change.captureId !== s.captureId;
    Object.assign(s, change);
    // A source started again under a new capture is fetched afresh.
    if (recapture) this.changeScene({ sources: this.list.map(sceneSource) });
    else this.drawScene();
    if (change.zoom !== undefined) this.keep();
  }

  removeSource(id: string): void {
    const i = this.list.findIndex((x) => x.id === id);
    if (i < 0) return;
    this.list.splice(i, 1);
    const slots = this.program.scene.slots.map((x) => (x === id ? null : x));
    this.changeScene({ sources: this.list.map(sceneSource), slots });
  }

  awake(who: "stream" | "record", on: boolean): void {
    this.performance.busy(who, on);
    const before = this.awakeFor.size > 0;
    if (on) this.awakeFor.add(who);
    else this.awakeFor.delete(who);
    const after = this.awakeFor.size > 0;
    if (before !== after) void this.bridge.invoke("keep_awake", { on: after }).catch(() => {});
  }

  // ---- the scene ----

  changeScene(change: Partial<SceneState>): void {
    const s = this.program.scene;
    this.program.setScene({ ...s, ...change, seq: s.seq + 1 });
    this.keep();
    // A media source's sound joins the program's once it is on air.
    for (const id of this.program.scene.slots) {
      const media = id ? this.program.mediaOf(id) : null;
      const path = this.list.find((x) => x.id === id)?.path;
      if (media && id) this.audio.attach(media, { path, onProblem: (text) => this.updateSource(id, { soundNote: text }) });
    }
    // And the ones that may go on air next have their sound ready.
    this.audio.prepareClips(this.list.filter((x) => x.via === "media" && x.path).map((x) => x.path as string));
    this.drawScene();
  }

  // The designer's lower third on or off the program picture.
  toggleLowerThird(): void {
    if (this.program.scene.lowerThird) return this.changeScene({ lowerThird: null });
    const kept = keptLowerThird(this.store);
    if (!kept || (!kept.title && !kept.subtitle)) {
      this.places.textContent = "There is no lower third yet: lay one out with Design…, then press Lower third.";
      return;
    }
    this.changeScene({ lowerThird: kept });
  }

  // The page's words for the scene, and the scene to the output windows.
  private drawScene(): void {
    const s = this.program.scene;
    this.sender.send(s);
    this.layout.value = s.layout;
    this.blackButton.classList.toggle("on", s.black);
    this.blackButton.setAttribute("aria-pressed", String(s.black));
    this.thirdButton.classList.toggle("on", !!s.lowerThird);
    this.thirdButton.setAttribute("aria-pressed", String(!!s.lowerThird));
    const name = (id: string | null) => this.list.find((x) => x.id === id)?.label ?? "nothing";
    this.places.textContent = s.layout === "single"
      ? `Showing ${name(s.slots[0])}.`
      : `${s.layout === "side" ? "Left" : "Main"}: ${name(s.slots[0])} · ${s.layout === "side" ? "Right" : "Inset"}: ${name(s.slots[1])}.`;
    if (s.lowerThird) this.places.textContent += ` Lower third: ${s.lowerThird.title || s.lowerThird.subtitle}.`;
    (this.panels?.sources as SourcesPanel | undefined)?.draw();
  }
}

const sceneSource = (s: DeskSource) => ({ id: s.id, via: s.via, captureId: s.captureId, label: s.label, path: s.path });
