// Browsing the Bible without typing: a book, then a chapter, then the
// chapter's verses listed; Enter on a verse puts it up with the chapter as
// the passage the keys step through, and the chapter can be shown whole or
// followed as it is read.
import { button, clear, el } from "../shared/dom";
import { passageVerses } from "../shared/passage";
import type { LookupResult } from "../shared/records";
import type { Service } from "./service";

interface ChapterVerse {
  chapter: number;
  verse: number;
  text: string;
}

const MAX_TEXT = 2000;

export class BibleBrowser {
  readonly root = el("div", { class: "bible-browse", attrs: { "data-testid": "bible-browse" } });
  private readonly book = el("select", { attrs: { "aria-label": "Book", "data-testid": "browse-book" } });
  private readonly chapter = el("select", { attrs: { "aria-label": "Chapter", "data-testid": "browse-chapter" } });
  private readonly verses = el("ol", { class: "hits browse-verses", attrs: { "data-testid": "browse-verses" } });
  private readonly note = el("p", { class: "muted browse-note", attrs: { "data-testid": "browse-note" } });
  private readonly showChapter: HTMLButtonElement;
  private readonly followChapter: HTMLButtonElement;
  private loaded: ChapterVerse[] = [];
  private booksOf = "";
  // A newer choice wins over an answer still on its way.
  private seq = 0;

  constructor(private readonly service: Service) {
    this.root.hidden = true;
    this.book.title = "The book (type its first letters)";
    this.chapter.title = "The chapter; Enter goes to its verses";
    this.showChapter = button("Show the chapter", "primary small", () => void this.putChapter(false), "browse-show-chapter");
    this.showChapter.title = "Put up verse 1, then step through the chapter with → and ←";
    this.followChapter = button("Follow", "quiet small", () => void this.putChapter(true), "browse-follow-chapter");
    this.followChapter.title = "Show the chapter and have detection follow the reading through it (Follow Suggest or Smart)";
    const close = button("Close", "quiet small", () => this.close(), "browse-close");
    close.title = "Back to the lookup (Esc)";
    this.root.append(
      el(
        "div",
        { class: "browse-bar" },
        el("label", { class: "field" }, "Book ", this.book),
        el("label", { class: "field" }, "Chapter ", this.chapter),
        this.showChapter,
        this.followChapter,
        el("span", { class: "spacer" }),
        close,
      ),
      this.note,
      this.verses,
    );
    this.book.addEventListener("change", () => void this.pickBook(this.book.value));
    this.chapter.addEventListener("change", () => void this.pickChapter(Number(this.chapter.value)));
    for (const s of [this.book, this.chapter]) {
      s.addEventListener("keydown", (e) => {
        if (e.key === "Enter") {
          e.preventDefault();
          e.stopPropagation();
          if (s === this.book) this.chapter.focus();
          else this.focusVerse(0);
        } else if (e.key === "Escape") {
          e.preventDefault();
          e.stopPropagation();
          this.close();
        }
      });
    }
  }

  isOpen(): boolean {
    return !this.root.hidden;
  }

  // Opens on the book chosen last (or the first), its keyboard on the book.
  async open(): Promise<void> {
    this.root.hidden = false;
    this.book.focus();
    await this.loadBooks();
  }

  close(): void {
    this.root.hidden = true;
    this.root.dispatchEvent(new CustomEvent("browse-closed", { bubbles: true }));
  }

  // Another translation: its books, and the chapter read again in it.
  async translationChanged(): Promise<void> {
    if (this.isOpen()) await this.loadBooks();
  }

  private async loadBooks(): Promise<void> {
    const translation = this.service.translation();
    if (this.booksOf === translation && this.book.options.length > 0) {
      await this.pickChapter(Number(this.chapter.value) || 1);
      return;
    }
    const seq = ++this.seq;
    const books = await this.service.run<string[]>("bible_get_books", { translation });
    if (seq !== this.seq) return;
    const names = Array.isArray(books) ? books.filter((b) => typeof b === "string" && b.length > 0) : [];
    const before = this.book.value;
    clear(this.book);
    for (const b of names) this.book.append(el("option", { attrs: { value: b } }, b));
    if (names.length === 0) {
      this.show([], "This translation has no books to browse.");
      return;
    }
    this.booksOf = translation;
    this.book.value = names.includes(before) ? before : names[0];
    await this.pickBook(this.book.value, Number(this.chapter.value) || 1);
  }

  private async pickBook(book: string, keep = 1): Promise<void> {
    const seq = ++this.seq;
    const chapters = await this.service.run<number[]>("bible_get_chapters", { bookName: book, translation: this.service.translation() });
    if (seq !== this.seq) return;
    const numbers = Array.isArray(chapters) ? chapters.filter((n) => Number.isInteger(n) && n > 0) : [];
    clear(this.chapter);
    for (const n of numbers) this.chapter.append(el("option", { attrs: { value: String(n) } }, String(n)));
    if (numbers.length === 0) {
      this.show([], `${book} has no chapters in this translation.`);
      return;
    }
    const chapter = numbers.includes(keep) ? keep : numbers[0];
    this.chapter.value = String(chapter);
    await this.pickChapter(chapter);
  }

  private async pickChapter(chapter: number): Promise<void> {
    const book = this.book.value;
    if (!book || !Number.isInteger(chapter)) return;
    const seq = ++this.seq;
    const got = await this.service.run<{ verses?: unknown; fetchFailed?: boolean }>("bible_load_chapter", { bookName: book, chapter, translation: this.service.translation() });
    if (seq !== this.seq) return;
    const verses = (Array.isArray(got?.verses) ? got!.verses : []).filter(
      (v): v is ChapterVerse => !!v && typeof v === "object" && Number.isInteger((v as ChapterVerse).verse) && typeof (v as ChapterVerse).text === "string",
    );
    console.log(`vantora: browsing ${book} ${chapter}, ${verses.length} verses`);
    this.show(verses, verses.length === 0 ? `${book} ${chapter} has no verses in this translation.` : "↓ ↑ to move, Enter to show a verse; → and ← then step through the chapter.");
  }

  private show(verses: ChapterVerse[], note: string): void {
    this.loaded = verses;
    this.note.textContent = note;
    this.showChapter.disabled = this.followChapter.disabled = verses.length < 2;
    clear(this.verses);
    for (const v of verses) this.verses.append(this.row(v));
  }

  private row(v: ChapterVerse): HTMLElement {
    const ref = `${this.book.value} ${this.chapter.value}:${v.verse}`;
    const row = el("li", { class: "hit", attrs: { "data-testid": "browse-verse" } }, el("sup", { class: "verse-number" }, String(v.verse)), " ", el("span", {}, v.text.slice(0, MAX_TEXT)));
    row.tabIndex = 0;
    row.title = `Enter shows ${ref}`;
    const put = () => void this.putVerse(v.verse);
    row.addEventListener("click", put);
    row.addEventListener("keydown", (e) => {
      if (e.key === "Enter") {
        e.preventDefault();
        put();
      } else if (e.key === "ArrowDown" || e.key === "ArrowUp") {
        e.preventDefault();
        const rows = Array.from(this.verses.children) as HTMLElement[];
        const i = rows.indexOf(row) + (e.key === "ArrowDown" ? 1 : -1);
        if (i < 0) this.chapter.focus();
        else rows[Math.min(i, rows.length - 1)].focus();
      } else if (e.key === "Escape") {
        e.preventDefault();
        e.stopPropagation();
        this.close();
      }
    });
    return row;
  }

  private focusVerse(i: number): void {
    (this.verses.children[i] as HTMLElement | undefined)?.focus();
  }

  private numbers(): number[] {
    return this.loaded.map((v) => v.verse);
  }

  private async putVerse(verse: number): Promise<boolean> {
    const book = this.book.value;
    const chapter = Number(this.chapter.value);
    return this.service.showInChapter(book, chapter, this.numbers(), verse);
  }

  // The whole chapter as one passage, read from the core as a range.
  private async putChapter(follow: boolean): Promise<void> {
    const book = this.book.value;
    const chapter = Number(this.chapter.value);
    const n = this.numbers();
    if (n.length < 2) return;
    const found = await this.service.run<LookupResult>("scripture_lookup", {
      query: `${book} ${chapter}:${n[0]}-${n[n.length - 1]}`,
      translation: this.service.translation(),
    });
    const v = found?.verse;
    if (!v || passageVerses(v).length < 2) {
      this.service.say(`${book} ${chapter} could not be read as a passage.`, true);
      return;
    }
    const label = `${book} ${chapter}`;
    if (follow) await this.service.follow(v, label);
    else await this.service.show(v, "operator", label);
  }
}
