// Related verses: what the preacher is talking about, proposed by the core
// as it listens (`related_verses_update`, the whole list each time), each
// with the words it was found from, Show and Dismiss. Nothing shows while
// the list is empty; the proposals can be paused and the list cleared.
import { button, clear, el } from "../shared/dom";
import type { Service } from "./service";

interface RelatedVerse {
  id: string;
  reference: { book: string; chapter: number; verseStart: number };
  text: string;
  translation: string;
  matchedPhrase?: string;
}

const MAX_SHOWN = 12;
const MAX_TEXT = 600;

function isRelated(x: unknown): x is RelatedVerse {
  const v = x as RelatedVerse;
  return (
    !!v && typeof v === "object" && typeof v.id === "string" && typeof v.text === "string" && typeof v.translation === "string" &&
    !!v.reference && typeof v.reference.book === "string" && Number.isInteger(v.reference.chapter) && Number.isInteger(v.reference.verseStart)
  );
}

export class RelatedColumn {
  readonly root = el("section", { class: "related", attrs: { "data-testid": "related", "aria-label": "Related verses" } });
  private readonly list = el("ol", { class: "detected related-list", attrs: { "data-testid": "related-list" } });
  private readonly pause: HTMLButtonElement;
  private verses: RelatedVerse[] = [];
  private paused = false;

  constructor(private readonly service: Service) {
    this.pause = button("Pause", "quiet small", () => void this.togglePause(), "related-pause");
    const clearAll = button("Clear", "quiet small", () => void this.service.act("related_verses_clear"), "related-clear");
    clearAll.title = "Take every related verse off this list";
    this.root.append(el("h3", { class: "related-head" }, "Related to what is said", el("span", { class: "spacer" }), this.pause, clearAll), this.list);
    this.draw();
  }

  update(payload: unknown): void {
    this.verses = Array.isArray(payload) ? payload.filter(isRelated).slice(0, MAX_SHOWN) : [];
    this.draw();
  }

  private async togglePause(): Promise<void> {
    const now = await this.service.act<boolean>("related_verses_toggle");
    if (typeof now !== "boolean") return;
    this.paused = now;
    this.service.say(now ? "Related verses are paused: none are proposed until you resume them." : "Related verses are proposed again as the preacher speaks.");
    this.draw();
  }

  private draw(): void {
    clear(this.list);
    // Quiet when there is nothing to offer; kept in sight while paused, so
    // Resume can be found.
    this.root.hidden = this.verses.length === 0 && !this.paused;
    this.pause.textContent = this.paused ? "Resume" : "Pause";
    this.pause.title = this.paused ? "Propose related verses again" : "Stop proposing related verses for now";
    this.pause.setAttribute("aria-pressed", String(this.paused));
    for (const v of this.verses) {
      const r = v.reference;
      const ref = `${r.book} ${r.chapter}:${r.verseStart}`;
      const show = button("Show", "primary", () => void this.service.showVerseOf(r.book, r.chapter, r.verseStart, "operator", v.translation), "related-show");
      show.title = `Put ${ref} on the display`;
      const dismiss = button("Dismiss", "quiet", () => void this.service.act("related_verses_dismiss", { id: v.id }), "related-dismiss");
      dismiss.title = "Not this one: it is not proposed again for five minutes";
      this.list.append(
        el(
          "li",
          { class: "verse-card related-card", attrs: { "data-testid": "related-verse" } },
          el("div", { class: "card-head" }, el("strong", { class: "card-ref" }, ref), " ", el("span", { class: "card-translation" }, v.translation)),
          v.matchedPhrase ? el("p", { class: "muted related-phrase" }, `From “${v.matchedPhrase.slice(0, 120)}”`) : null,
          el("p", { class: "card-text" }, v.text.slice(0, MAX_TEXT)),
          el("div", { class: "card-actions" }, show, dismiss),
        ),
      );
    }
  }
}
