// The transcript column (the final lines heard and the words being heard)
// and the detected verses column, newest first, each card with Show,
// Follow and Dismiss.
import { clear, button, el } from "../shared/dom";
import { referenceLabel, translationLabel, type TranscriptUpdate, type VerseResult } from "../shared/records";
import { cardBody } from "../shared/verse_card";
import { emptyNote, MAX_EVENT_TEXT } from "./choices";
import { followButton, showButton, type Service } from "./service";

const MAX_DETECTED = 50;
const MAX_TRANSCRIPT_LINES = 200;

// How near the end counts as at the newest words (a line and a half).
const FOLLOW_SLACK_PX = 32;

export class TranscriptColumn {
  private readonly final = el("div", { class: "transcript-final" });
  private readonly interim = el("p", { class: "transcript-interim" });
  private readonly empty = emptyNote(
    "Nothing heard yet.",
    "Press Start listening above: the preacher's words appear here as they are spoken, through the engine and microphone shown.",
    "Meanwhile verses can be looked up in the Bible panel: Ctrl+F, then a reference such as John 3:16 and Enter.",
  );
  // Shown while the operator reads further up and newer words have come.
  readonly newest = button("Newest words ↓", "small newest-words", () => this.toNewest(), "transcript-newest");
  readonly scroll = el("div", { class: "scroll", attrs: { "data-testid": "transcript" } }, this.empty, this.final, this.interim, this.newest);
  // The column keeps to the newest words until the operator scrolls up, and
  // again once they scroll back down to them.
  private follow = true;

  constructor() {
    this.newest.hidden = true;
    this.newest.title = "Back to what is being said now; the transcript then follows it again";
    this.scroll.addEventListener("scroll", () => {
      this.follow = this.atEnd();
      if (this.follow) this.newest.hidden = true;
    });
  }

  following(): boolean {
    return this.follow;
  }

  add(t: TranscriptUpdate): void {
    if (!t || typeof t.text !== "string") return;
    const top = this.scroll.scrollTop;
    let removed = 0;
    if (t.isFinal) {
      this.interim.textContent = "";
      if (t.text.trim()) {
        this.final.append(el("p", { class: "transcript-line" }, t.text));
        console.log(`vantora: heard “${t.text.trim().slice(0, MAX_EVENT_TEXT)}”`);
      }
      while (this.final.childElementCount > MAX_TRANSCRIPT_LINES) {
        const first = this.final.firstElementChild as HTMLElement | null;
        removed += first?.offsetHeight ?? 0;
        first?.remove();
      }
    } else {
      this.interim.textContent = t.text;
    }
    this.empty.hidden = this.final.childElementCount > 0 || this.interim.textContent !== "";
    if (this.follow) {
      this.scroll.scrollTop = this.scroll.scrollHeight;
    } else {
      // Lines taken off the top would move what the operator is reading.
      this.scroll.scrollTop = Math.max(0, top - removed);
      this.newest.hidden = false;
    }
  }

  toNewest(): void {
    this.follow = true;
    this.newest.hidden = true;
    this.scroll.scrollTop = this.scroll.scrollHeight;
  }

  private atEnd(): boolean {
    const s = this.scroll;
    return s.scrollHeight - s.scrollTop - s.clientHeight <= FOLLOW_SLACK_PX;
  }
}

export class DetectedColumn {
  private readonly list = el("ol", { class: "detected", attrs: { "data-testid": "detected" } });
  private readonly empty = emptyNote(
    "No verses heard yet.",
    "While Vantora listens, the verses the preacher names are listed here, ready to show.",
    "A verse looked up in the Bible panel goes on the display with Show (Enter).",
  );
  readonly scroll = el("div", { class: "scroll" }, this.empty, this.list);
  private detected: VerseResult[] = [];

  constructor(private readonly service: Service) {}

  verses(): readonly VerseResult[] {
    return this.detected;
  }

  // A detection seen again replaces its card.
  add(v: VerseResult): boolean {
    if (!v || typeof v.id !== "string" || !v.reference) return false;
    this.detected = [v, ...this.detected.filter((d) => d.id !== v.id)].slice(0, MAX_DETECTED);
    this.draw();
    console.log(`vantora: detected ${referenceLabel(v.reference)} ${translationLabel(v)}${v.suggestOnly ? " (a suggestion)" : ""}`);
    return true;
  }

  async dismiss(v: VerseResult): Promise<void> {
    this.detected = this.detected.filter((d) => d.id !== v.id);
    this.draw();
    await this.service.run("scripture_dismiss", { verse: v });
  }

  private draw(): void {
    clear(this.list);
    this.empty.hidden = this.detected.length > 0;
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
          // The newest detection's Show answers Alt+D, wherever the keyboard is.
          showButton(this.service, v, "confirm", v === this.detected[0] ? "d" : undefined),
          followButton(this.service, v),
          button("Dismiss", "quiet", () => void this.dismiss(v), "dismiss"),
        ),
      );
      this.list.append(item);
    }
  }
}
