// What the core found wrong with the church's own files this run (a settings
// file cut short, a damaged history, songs, notes or imported-Bibles file)
// and what it did about it, said in the core's own sentences where the
// operator looks: over the columns at start, and again beside what the file
// holds (the listening panel and History for the history file, Songs for the
// songs file, Notes for the notes file, Import a Bible for its file).
import type { Bridge, Unlisten } from "../shared/bridge";
import { button, clear, el } from "../shared/dom";

export interface FileNotice {
  file: string;
  title: string;
  text: string;
  brief: string;
  keptAs: string | null;
  atMs: number;
}

const MAX_TEXT = 1_000;
const MAX_NOTICES = 20;

export function readFileNotice(v: unknown): FileNotice | null {
  if (!v || typeof v !== "object") return null;
  const n = v as Record<string, unknown>;
  if (typeof n.file !== "string" || typeof n.text !== "string" || n.text.trim() === "") return null;
  return {
    file: n.file.slice(0, 200),
    title: typeof n.title === "string" && n.title.trim() ? n.title.slice(0, 80) : "File damaged",
    text: n.text.slice(0, MAX_TEXT),
    brief: typeof n.brief === "string" && n.brief.trim() ? n.brief.slice(0, MAX_TEXT) : n.text.slice(0, MAX_TEXT),
    keptAs: typeof n.keptAs === "string" ? n.keptAs.slice(0, 4096) : null,
    atMs: typeof n.atMs === "number" ? n.atMs : 0,
  };
}

export interface NoticeStep {
  label: string;
  title: string;
  run: () => void;
}

export class FileNotices {
  private list: FileNotice[] = [];
  private readonly dismissed = new Set<string>();
  private readonly watchers = new Set<() => void>();
  private unlisten: Unlisten | null = null;

  // `step` offers the one thing to do about a file's notice (Settings for
  // the settings file), when there is one.
  constructor(private readonly bridge: Bridge, private readonly step: (file: string) => NoticeStep | null = () => null) {}

  // Listening first, then the list: a notice found in between is in one or
  // the other, and kept once.
  async start(): Promise<void> {
    this.unlisten = await this.bridge.listen("file_notice", (e) => this.add([e.payload]));
    try {
      const got = await this.bridge.invoke<unknown[]>("file_notices_list");
      this.add(Array.isArray(got) ? got : []);
    } catch {
      // An older core without the list: the events still come.
    }
  }

  async stop(): Promise<void> {
    const u = this.unlisten;
    this.unlisten = null;
    if (u) await u();
  }

  of(files?: string[]): FileNotice[] {
    return this.list.filter((n) => !files || files.includes(n.file));
  }

  watch(f: () => void): void {
    this.watchers.add(f);
  }

  private add(items: unknown[]): void {
    let changed = false;
    for (const item of items) {
      const n = readFileNotice(item);
      if (!n || this.list.some((o) => o.file === n.file && o.text === n.text)) continue;
      this.list.push(n);
      if (this.list.length > MAX_NOTICES) this.list.shift();
      console.log(`vantora: ${n.title}: ${n.text}`);
      changed = true;
    }
    if (changed) for (const f of this.watchers) f();
  }

  // The notices of `files` (all when none) as alerts, kept current. Where
  // `dismissable`, Dismiss hides a notice there; it stays said elsewhere.
  // `brief`: the one-sentence form, for a narrow place.
  alerts(testid: string, files?: string[], dismissable = false, brief = false): HTMLElement {
    const box = el("div", { class: "account-alerts file-alerts", attrs: { "data-testid": testid } });
    const draw = () => {
      clear(box);
      for (const n of this.of(files)) {
        const key = `${testid}|${n.file}|${n.text}`;
        if (this.dismissed.has(key)) continue;
        const alert = el(
          "div",
          { class: "alert file-alert", attrs: { role: "alert", "data-testid": "file-notice", "data-file": n.file } },
          el("strong", {}, n.title),
          el("span", { class: "alert-text" }, brief ? n.brief : n.text),
        );
        const step = this.step(n.file);
        if (step) {
          const b = button(step.label, "quiet small", step.run, "file-notice-step");
          b.title = step.title;
          alert.append(b);
        }
        if (dismissable)
          alert.append(
            button("Dismiss", "quiet small", () => {
              this.dismissed.add(key);
              draw();
            }, "file-notice-dismiss"),
          );
        box.append(alert);
      }
      box.hidden = box.childElementCount === 0;
    };
    this.watch(draw);
    draw();
    return box;
  }
}
