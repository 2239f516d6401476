// Music for the program's sound: tracks picked with the system's dialog
// (`select_music_files`), played one after the other into the mix that the
// stream, the recording and the room sound take, before or after a service.
import { button, clear, el } from "../shared/dom";
import { line, section, type Desk } from "./desk";
import { volunteerText } from "./messages";
import { playableMediaAddress } from "./program";

const MAX_TRACKS = 200;
const fileName = (p: string) => p.replace(/^.*[\\/]/, "").slice(0, 120);

export class MusicSection {
  readonly root: HTMLElement;
  private readonly list = el("ol", { class: "bc-tracks", attrs: { "data-testid": "music-list" } });
  private readonly note = line("bc-note", "music-note");
  private tracks: string[] = [];
  private playing = -1;
  private player: HTMLAudioElement | null = null;

  constructor(private readonly desk: Desk) {
    const add = button("Add tracks…", "small", () => void this.addTracks(), "music-add");
    add.title = "MP3, WAV, M4A, AAC, FLAC or OGG files from this computer";
    this.root = section(
      "Music",
      "music-section",
      el("p", { class: "settings-help" }, "Tracks played one after the other into the program's sound: the stream, the recording and the room hear them."),
      el("div", { class: "settings-actions" }, add),
      this.list,
      this.note,
    );
    this.draw();
  }

  private say(text: string, isError = false): void {
    this.note.textContent = text;
    this.note.classList.toggle("error", isError);
  }

  async addTracks(): Promise<void> {
    let picked: unknown;
    try {
      picked = await this.desk.bridge.invoke<string[]>("select_music_files");
    } catch (e) {
      return this.say(volunteerText(e), true);
    }
    const paths = (Array.isArray(picked) ? picked : []).filter((p): p is string => typeof p === "string" && p.length > 0);
    if (paths.length === 0) return this.say("No tracks chosen.");
    const fresh = paths.filter((p) => !this.tracks.includes(p));
    this.tracks.push(...fresh.slice(0, Math.max(0, MAX_TRACKS - this.tracks.length)));
    this.draw();
    const n = fresh.length;
    this.say(n === 0 ? "Those tracks are already listed." : `${n === 1 ? "1 track" : `${n} tracks`} added.`);
  }

  private draw(): void {
    clear(this.list);
    if (this.tracks.length === 0) {
      this.list.append(el("li", { class: "empty" }, "No tracks yet."));
      return;
    }
    this.tracks.forEach((path, i) => {
      const on = i === this.playing;
      const row = el(
        "li",
        { class: on ? "bc-track playing" : "bc-track", attrs: { "data-testid": "music-track" } },
        el("span", { class: "bc-name", title: path }, fileName(path)),
        el("span", { class: "bc-tools" },
          on ? button("Stop", "small", () => this.stop(), "music-stop") : button("Play", "quiet small", () => void this.play(i), "music-play"),
          button("Remove", "quiet small", () => this.remove(i), "music-remove")),
      );
      this.list.append(row);
    });
  }

  async play(i: number): Promise<void> {
    this.stop(null);
    const path = this.tracks[i];
    if (path === undefined) return;
    const a = new Audio();
    a.crossOrigin = "anonymous";
    this.player = a;
    this.playing = i;
    a.addEventListener("ended", () => {
      if (this.player !== a) return;
      if (i + 1 < this.tracks.length) void this.play(i + 1);
      else this.stop("The last track has played.");
    });
    a.addEventListener("error", () => {
      if (this.player === a) this.stop(`${fileName(path)} could not be played: the file is missing or not a sound this computer plays.`, true);
    });
    const got = await playableMediaAddress(this.desk.bridge, path);
    if (this.player !== a) return;
    if ("why" in got) return this.stop(`${fileName(path)} could not be played. ${got.why}`, true);
    a.src = got.url;
    this.desk.audio.attach(a, { path, onProblem: (text) => this.say(`${fileName(path)}: ${text}`, true) });
    this.draw();
    this.say(`Playing ${fileName(path)}.`);
    await a.play().catch(() => undefined);
  }

  // Stops what plays; `text` says why, when there is something to say.
  stop(text: string | null = "Music stopped.", isError = false): void {
    const a = this.player;
    this.player = null;
    this.playing = -1;
    if (a) {
      a.pause();
      a.removeAttribute("src");
      a.load();
    }
    if (text !== null) this.say(text, isError);
    this.draw();
  }

  private remove(i: number): void {
    if (i === this.playing) this.stop();
    else if (i < this.playing) this.playing -= 1;
    this.tracks.splice(i, 1);
    this.draw();
  }
}
