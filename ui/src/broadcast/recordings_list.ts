// The recordings made before, from the core's recordings index
// (`recordings_list`): each can be played in the desktop's video player
// (`recording_play`), shown in its folder (`reveal_path`), renamed in place
// (`recording_rename`) and moved to the trash (`recording_trash`, after a
// second press). The list is read when the page opens and after each
// recording, so it holds what a restart left as well.
import { button, clear, el } from "../shared/dom";
import { confirmButton } from "../shared/sheet";
import { sizeText } from "../operator/library/library";
import { line, plural, section, type Desk } from "./desk";
import { volunteerText } from "./messages";

export interface PastRecording {
  path: string;
  name: string;
  startedAtMs: number | null;
  bytes: number;
  markers: number;
}

const MAX_SHOWN = 200;
const MAX_NAME = 120;

const isRecording = (r: unknown): r is PastRecording => {
  const v = r as PastRecording;
  return !!v && typeof v === "object" && typeof v.path === "string" && typeof v.name === "string" && typeof v.bytes === "number" && typeof v.markers === "number";
};

const pad = (n: number) => String(n).padStart(2, "0");
function whenText(ms: number | null): string {
  if (typeof ms !== "number" || !Number.isFinite(ms)) return "";
  const d = new Date(ms);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

// The name without its extension, as the rename box offers it.
const stem = (name: string) => name.replace(/\.[A-Za-z0-9]{1,5}$/, "");

export class RecordingsList {
  readonly root: HTMLElement;
  private readonly list = el("ul", { class: "bc-recordings", attrs: { "data-testid": "recordings-list" } });
  private readonly note = line("bc-note", "recordings-note");
  private rows: PastRecording[] = [];

  constructor(private readonly desk: Desk) {
    this.root = section(
      "Recordings",
      "recordings-section",
      el("p", { class: "settings-help" }, "The recordings made on this computer, newest first."),
      this.note,
      this.list,
    );
  }

  private say(text: string, isError = false): void {
    this.note.textContent = text;
    this.note.classList.toggle("error", isError);
  }

  async refresh(): Promise<void> {
    try {
      const got = await this.desk.bridge.invoke<unknown[]>("recordings_list");
      this.rows = Array.isArray(got) ? got.filter(isRecording).slice(0, MAX_SHOWN) : [];
    } catch (e) {
      this.say(`The recordings could not be listed. ${volunteerText(e)}`, true);
      return;
    }
    this.draw();
    console.log(`vantora: recordings listed: ${this.rows.map((r) => r.name).join(", ") || "none"}`);
  }

  private draw(focusPath?: string): void {
    clear(this.list);
    if (this.rows.length === 0) {
      this.list.append(el("li", { class: "empty" }, "No recordings yet: Start recording makes the first."));
      return;
    }
    for (const r of this.rows) this.list.append(this.row(r));
    const row = Array.from(this.list.querySelectorAll<HTMLElement>("[data-testid=recording-row]")).find((r) => r.dataset.path === focusPath);
    row?.querySelector<HTMLElement>("[data-testid=recording-play]")?.focus();
  }

  private row(r: PastRecording): HTMLElement {
    const facts = [whenText(r.startedAtMs), sizeText(r.bytes), r.markers ? plural(r.markers, "marker") : ""].filter((t) => t).join(" · ");
    const li = el("li", { class: "bc-recording", attrs: { "data-testid": "recording-row", "data-path": r.path } });
    const name = el("strong", { class: "bc-recording-name" }, r.name);
    const play = button("Play", "small", () => void this.act("recording_play", r, `“${r.name}” opens in the video player.`), "recording-play");
    const show = button("Show in folder", "quiet small", () => void this.act("reveal_path", r, ""), "recording-reveal");
    const rename = button("Rename", "quiet small", () => this.startRename(li, r), "recording-rename");
    const trash = confirmButton("Delete", "Move it to the trash?", () => void this.trash(r), "recording-trash");
    li.append(el("div", { class: "bc-recording-head" }, name, el("span", { class: "settings-help" }, facts)), el("div", { class: "settings-actions" }, play, show, rename, trash));
    return li;
  }

  private async act(cmd: string, r: PastRecording, done: string): Promise<void> {
    try {
      await this.desk.bridge.invoke(cmd, { path: r.path });
      this.say(done);
    } catch (e) {
      this.say(volunteerText(e), true);
      await this.refresh();
    }
  }

  // The name becomes a box in the row: Enter keeps it, Esc leaves it as it was.
  private startRename(li: HTMLElement, r: PastRecording): void {
    const box = el("input", { type: "text", class: "settings-input", attrs: { maxlength: String(MAX_NAME), "aria-label": `New name for ${r.name}`, "data-testid": "recording-new-name" } });
    box.value = stem(r.name);
    const head = li.querySelector(".bc-recording-name");
    head?.replaceWith(box);
    box.addEventListener("keydown", (e) => {
      if (e.key === "Enter") {
        e.preventDefault();
        void this.rename(r, box.value);
      } else if (e.key === "Escape") {
        e.preventDefault();
        e.stopPropagation();
        this.draw(r.path);
      }
    });
    box.focus();
    box.select();
    this.say("Type the new name and press Enter; Esc keeps the old one.");
  }

  private async rename(r: PastRecording, name: string): Promise<void> {
    let now: string;
    try {
      now = await this.desk.bridge.invoke<string>("recording_rename", { path: r.path, name });
    } catch (e) {
      this.say(volunteerText(e), true);
      return;
    }
    await this.refresh();
    const renamed = this.rows.find((x) => x.path === now);
    this.draw(now);
    this.say(`Renamed: “${renamed?.name ?? name}”.`);
  }

  private async trash(r: PastRecording): Promise<void> {
    try {
      await this.desk.bridge.invoke("recording_trash", { path: r.path });
    } catch (e) {
      this.say(volunteerText(e), true);
      return;
    }
    await this.refresh();
    this.say(`“${r.name}” is in the trash: it can be taken back from there.`);
  }
}
