// The Bible panel: a reference, a list of them or words typed into one
// field; references become verse cards to show or follow, words a list of
// hits. Detection holds back while the operator searches.
import { button, clear, el } from "../shared/dom";
import { chapterAsked, furtherReferences, passageVerses } from "../shared/passage";
import { referenceLabel, translationLabel, type BibleVerse, type LookupResult, type VerseInTranslation, type VerseResult } from "../shared/records";
import { cardBody, invalidText } from "../shared/verse_card";
import { BibleBrowser } from "./bible_browse";
import { followButton, showButton, type Service } from "./service";

// The hold is renewed while typing and dropped when the field is left.
export const SEARCH_HOLD_MS = 15000;
const HOLD_RENEW_MS = 5000;
const MAX_HITS = 100;

// "so loved the world" (straight or curly quotes): the words inside.
export function quotedPhrase(query: string): string | null {
  const m = /^["“”](.*)["“”]$/s.exec(query.trim());
  const inner = m ? m[1].trim() : "";
  return inner ? inner : null;
}

export class BiblePanel {
  readonly input = el("input", {
    class: "search-input",
    type: "search",
    attrs: { placeholder: "John 3:16, or words to search", "aria-label": "Bible lookup and search", "data-testid": "search" },
  });
  readonly results = el("div", { class: "results", attrs: { "data-testid": "results" } });
  readonly form: HTMLFormElement;
  readonly browser: BibleBrowser;
  // The browser and the results, in the panel's scrolling part.
  readonly body: HTMLElement;
  private lastQuery = "";
  private holdSentAt: number | null = null;

  constructor(
    private readonly service: Service,
    private readonly now: () => number,
  ) {
    this.input.title = "Find in the Bible (Ctrl+F or /): a reference, a list such as John 3:16, 18, or words; words in quotes are found together, as typed";
    this.browser = new BibleBrowser(service);
    const browse = button("Browse", "quiet", () => void this.toggleBrowser(), "open-browse");
    browse.title = "Choose a book, chapter and verse without typing (Alt+K)";
    browse.accessKey = "k";
    this.form = el("form", { class: "search" }, this.input, el("button", { type: "submit" }, "Find"), browse);
    this.body = el("div", { class: "scroll" }, this.browser.root, this.results);
    this.browser.root.addEventListener("browse-closed", () => {
      this.results.hidden = false;
      this.input.focus();
    });
    this.form.addEventListener("submit", (e) => {
      e.preventDefault();
      void this.search(this.input.value);
    });
    this.input.addEventListener("focus", () => this.holdForSearch());
    this.input.addEventListener("input", () => this.holdForSearch());
    this.input.addEventListener("blur", () => this.releaseHold());
    this.input.addEventListener("keydown", (e) => {
      if (e.key === "ArrowDown" && this.focusResult(0)) e.preventDefault();
    });
  }

  private async toggleBrowser(): Promise<void> {
    if (this.browser.isOpen()) {
      this.browser.close();
      return;
    }
    this.results.hidden = true;
    await this.browser.open();
  }

  focus(): void {
    this.input.focus();
    this.input.select();
  }

  // The cards and hits are read again in the translation now in use, so
  // their Show puts up that translation.
  async refresh(): Promise<void> {
    await this.browser.translationChanged();
    if (!this.lastQuery || this.results.childElementCount === 0) return;
    const hadFocus = this.results.contains(this.input.ownerDocument.activeElement);
    await this.search(this.lastQuery, { focus: hadFocus });
  }

  private holdForSearch(): void {
    const t = this.now();
    if (this.holdSentAt !== null && t - this.holdSentAt < HOLD_RENEW_MS) return;
    this.holdSentAt = t;
    void this.service.run("scripture_hold", { ms: SEARCH_HOLD_MS });
  }

  private releaseHold(): void {
    if (this.holdSentAt === null) return;
    this.holdSentAt = null;
    void this.service.run("scripture_hold", { ms: 0 });
  }

  // The result rows and Show buttons the keyboard moves between.
  private resultStops(): HTMLElement[] {
    return Array.from(this.results.querySelectorAll<HTMLElement>("[data-testid=lookup-confirm], .hit"));
  }

  private focusResult(i: number): boolean {
    const stops = this.resultStops();
    const target = stops[Math.max(0, Math.min(i, stops.length - 1))];
    if (!target) return false;
    target.focus();
    return true;
  }

  private moveInResults(from: HTMLElement, delta: number): void {
    const stops = this.resultStops();
    const i = stops.indexOf(from);
    if (i + delta < 0) this.input.focus();
    else this.focusResult(i + delta);
  }

  // A reference (or a list of them) is looked up; anything else is
  // searched as words.
  async search(query: string, opts: { focus?: boolean } = {}): Promise<void> {
    const s = this.service;
    const q = query.trim();
    const focus = opts.focus ?? this.input.ownerDocument.activeElement === this.input;
    const translation = s.translation();
    clear(this.results);
    this.lastQuery = q;
    if (!q) return;
    // A lookup puts the browser away.
    if (this.browser.isOpen()) this.browser.close();
    this.results.hidden = false;
    s.say("");
    const lookup = await s.act<LookupResult>("scripture_lookup", { query: q, translation });
    if (this.lastQuery !== q) return;
    if (lookup?.verse) {
      // The core names every reference of the query; an older answer names
      // only the first, and the rest are asked for one by one.
      const listed = Array.isArray(lookup.verses) && lookup.verses.length > 0;
      const found = listed ? [...lookup.verses!] : [lookup.verse];
      const invalid = [...(lookup.invalid ?? [])];
      for (const more of listed ? [] : furtherReferences(q, lookup.verse.reference)) {
        const r = await s.run<LookupResult>("scripture_lookup", { query: more, translation });
        if (r?.verse && !found.some((f) => referenceLabel(f.reference) === referenceLabel(r.verse!.reference))) found.push(r.verse);
        invalid.push(...(r?.invalid ?? []));
      }
      if (this.lastQuery !== q) return;
      clear(this.results);
      // A chapter asked for alone is the whole chapter, not its verse 1.
      const chapter = found.length === 1 && chapterAsked(q, found[0].reference) ? await this.wholeChapter(found[0], translation) : null;
      if (this.lastQuery !== q) return;
      if (chapter) {
        console.log(`vantora: found ${chapter.label} ${translationLabel(chapter.verse)}, ${chapter.count} verses`);
        this.results.append(this.lookupCard(chapter.verse, chapter.label, `The whole chapter, ${chapter.count} verses: Show puts up verse 1, then → and ← step through it.`));
      } else {
        for (const v of found) {
          console.log(`vantora: found ${referenceLabel(v.reference)} ${translationLabel(v)}`);
          this.results.append(this.lookupCard(v));
        }
      }
      for (const bad of invalid) this.results.append(el("p", { class: "invalid" }, invalidText(bad)));
      // A second Enter shows the (first) verse found.
      if (focus) this.focusResult(0);
      return;
    }
    for (const bad of lookup?.invalid ?? []) this.results.append(el("p", { class: "invalid" }, invalidText(bad)));
    if ((lookup?.invalid ?? []).length > 0) return;
    // Words in quotes are looked for as they stand, together and in order.
    const phrase = quotedPhrase(q);
    const hits = phrase
      ? await s.run<BibleVerse[]>("bible_search_phrase", { query: phrase, translation })
      : await s.run<BibleVerse[]>("bible_search_text", { query: q, translation });
    if (this.lastQuery !== q) return;
    if (!Array.isArray(hits) || hits.length === 0) {
      this.results.append(el("p", { class: "empty" }, phrase ? `No verse has the words “${phrase}” together.` : `Nothing found for “${q}”.`));
      return;
    }
    console.log(`vantora: ${phrase ? "phrase" : "words"} “${(phrase ?? q).slice(0, 100)}” found in ${hits.length} verse${hits.length === 1 ? "" : "s"}, first ${hits[0].bookName} ${hits[0].chapter}:${hits[0].verse}`);
    const list = el("ul", { class: "hits" });
    for (const h of hits.slice(0, MAX_HITS)) list.append(this.hitRow(h));
    this.results.append(
      el("p", { class: "hits-help muted" }, "↓ ↑ to move, Enter to show, a click to look the verse up."),
      list,
    );
  }

  // The chapter of a verse as one passage, read from the core; null when it
  // has one verse or cannot be read (the verse's own card is shown then).
  private async wholeChapter(first: VerseResult, translation: string): Promise<{ verse: VerseResult; label: string; count: number } | null> {
    const { book, chapter } = first.reference;
    const numbers = await this.service.run<number[]>("bible_get_verses", { bookName: book, chapter, translation });
    if (!Array.isArray(numbers) || numbers.length < 2) return null;
    const last = Math.max(...numbers.filter((n) => Number.isInteger(n)));
    const all = await this.service.run<LookupResult>("scripture_lookup", { query: `${book} ${chapter}:1-${last}`, translation });
    const v = all?.verse;
    if (!v || passageVerses(v).length < 2) return null;
    return { verse: v, label: `${book} ${chapter}`, count: passageVerses(v).length };
  }

  private hitRow(h: BibleVerse): HTMLElement {
    const ref = `${h.bookName} ${h.chapter}:${h.verse}`;
    const row = el("li", { class: "hit", attrs: { "data-testid": "hit" } }, el("strong", {}, ref), " ", el("span", {}, h.text));
    row.tabIndex = 0;
    row.title = `Enter shows ${ref}`;
    row.addEventListener("click", () => {
      this.input.value = ref;
      void this.search(ref, { focus: true });
    });
    row.addEventListener("keydown", (e) => {
      if (e.key === "Enter") {
        e.preventDefault();
        void this.service.showVerseOf(h.bookName, h.chapter, h.verse, "operator");
      } else if (e.key === "ArrowDown" || e.key === "ArrowUp") {
        e.preventDefault();
        this.moveInResults(row, e.key === "ArrowDown" ? 1 : -1);
      }
    });
    return row;
  }

  private lookupCard(v: VerseResult, label?: string, note?: string): HTMLElement {
    const show = showButton(this.service, v, "lookup-confirm", undefined, label);
    show.addEventListener("keydown", (e) => {
      if (e.key === "ArrowDown" || e.key === "ArrowUp") {
        e.preventDefault();
        this.moveInResults(show, e.key === "ArrowDown" ? 1 : -1);
      }
    });
    return el(
      "div",
      { class: "verse-card lookup", attrs: { "data-testid": "lookup" } },
      ...cardBody(v, label ? el("span", { class: "badge chapter", attrs: { "data-testid": "whole-chapter" } }, "Whole chapter") : null, label),
      note ? el("p", { class: "muted card-note" }, note) : null,
      el("div", { class: "card-actions" }, show, followButton(this.service, v, label), label ? null : this.translationsButton(v, this.results.querySelector("[data-testid=open-translations]") === null)),
    );
  }

  // The verse in every translation there is, each with its own Show: which
  // Bible the preacher reads from is found by reading them side by side.
  // The first card's button has Alt+T.
  private translationsButton(v: VerseResult, first: boolean): HTMLButtonElement {
    const ref = referenceLabel(v.reference);
    const list = el("ul", { class: "translations", attrs: { "data-testid": "translations" } });
    const b = button("Translations", "quiet", () => void toggle(), "open-translations");
    b.title = `Read ${ref} in every translation${first ? " (Alt+T)" : ""}`;
    if (first) b.accessKey = "t";
    b.setAttribute("aria-expanded", "false");
    const toggle = async (): Promise<void> => {
      if (list.isConnected) {
        list.remove();
        b.setAttribute("aria-expanded", "false");
        return;
      }
      const { book, chapter, verseStart, verseEnd } = v.reference;
      const found = await this.service.run<VerseInTranslation[]>("bible_verse_translations", {
        bookName: book,
        chapter,
        verseStart,
        verseEnd: verseEnd ?? null,
        phrase: null,
      });
      if (!Array.isArray(found)) return;
      clear(list);
      if (found.length === 0) list.append(el("li", { class: "empty" }, `No translation has the text of ${ref}.`));
      for (const t of found) {
        const here = t.code === v.translation;
        const show = button(here ? "Show" : `Show in ${t.label}`, "quiet", () => void this.showIn(ref, t), "translation-show");
        show.title = `Put ${ref} up in ${t.label}`;
        list.append(
          el("li", { class: here ? "translation current" : "translation" }, el("strong", {}, t.label), " ", el("span", {}, t.text), " ", show),
        );
      }
      b.closest(".verse-card")?.append(list);
      console.log(`vantora: ${ref} in ${found.length} translation${found.length === 1 ? "" : "s"}: ${found.map((t) => t.label).join(", ")}`);
      b.setAttribute("aria-expanded", "true");
      (list.querySelector("button") as HTMLElement | null)?.focus();
    };
    return b;
  }

  private async showIn(ref: string, t: VerseInTranslation): Promise<void> {
    const found = await this.service.act<LookupResult>("scripture_lookup", { query: ref, translation: t.code });
    if (found === undefined) return;
    if (found?.verse) await this.service.show(found.verse, "operator");
    else this.service.say(`${ref} was not found in ${t.label}.`, true);
  }
}
