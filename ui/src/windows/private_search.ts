// The private search window: the operator looks verses up, or searches the
// Bible by words, while the congregation sees only what is on the display.
// Nothing here is shown to them or changes what detection follows.
import { errorText, type Bridge } from "../shared/bridge";
import { button, clear, el } from "../shared/dom";
import type { BibleVerse, LookupResult, Translation } from "../shared/records";
import { referenceLabel } from "../shared/records";
import { cardBody, invalidText } from "../shared/verse_card";

// As many word hits as the operator's Bible panel lists.
const MAX_HITS = 50;

export class PrivateSearchPage {
  readonly root = el("div", { class: "side private-search" });
  private readonly input = el("input", {
    type: "search",
    attrs: { placeholder: "John 3:16, or words to search", "aria-label": "Look a verse up privately", "data-testid": "private-query" },
  });
  private readonly translations = el("select", { attrs: { "aria-label": "Translation", "data-testid": "private-translation" } });
  private readonly results = el("div", { class: "results", attrs: { "data-testid": "private-results", "aria-live": "polite" } });
  private lastQuery = "";

  constructor(
    private readonly bridge: Bridge,
    host: HTMLElement,
  ) {
    const form = el("form", { class: "search" }, this.input, el("button", { type: "submit" }, "Find"));
    form.addEventListener("submit", (e) => {
      e.preventDefault();
      void this.search(this.input.value);
    });
    this.root.append(
      el("div", { class: "toolbar" }, el("h1", {}, "Private Search"), this.translations),
      el("p", { class: "note" }, "Only you see what you look up here: nothing goes to the display."),
      form,
      this.results,
    );
    host.append(this.root);
  }

  async start(): Promise<void> {
    await this.fillTranslations();
    this.input.focus();
  }

  private async fillTranslations(): Promise<void> {
    let list: Translation[] = [];
    let chosen = "";
    try {
      const got = await this.bridge.invoke<Translation[]>("bible_get_translations");
      if (Array.isArray(got)) list = got.filter((t) => t && typeof t.code === "string");
      const settings = await this.bridge.invoke<{ translation?: unknown }>("settings_get");
      if (settings && typeof settings.translation === "string") chosen = settings.translation;
    } catch (e) {
      this.results.append(el("p", { class: "problem" }, `The Bibles could not be listed: ${errorText(e)}`));
    }
    clear(this.translations);
    for (const t of list) {
      const o = el("option", { attrs: { value: t.code } }, `${t.abbreviation || t.code} — ${t.fullName}`);
      this.translations.append(o);
    }
    if (list.some((t) => t.code === chosen)) this.translations.value = chosen;
    this.translations.addEventListener("change", () => {
      if (this.lastQuery) void this.search(this.lastQuery);
    });
  }

  // A reference (or a list of them) is looked up; anything else is searched
  // as words.
  async search(query: string): Promise<void> {
    const q = query.trim();
    this.lastQuery = q;
    clear(this.results);
    if (!q) return;
    const translation = this.translations.value;
    try {
      const lookup = await this.bridge.invoke<LookupResult>("scripture_lookup", { query: q, translation });
      if (this.lastQuery !== q) return;
      const found = lookup?.verses?.length ? lookup.verses : lookup?.verse ? [lookup.verse] : [];
      for (const v of found) {
        this.results.append(el("div", { class: "verse-card lookup", attrs: { "data-testid": "private-verse" } }, ...cardBody(v)));
      }
      for (const bad of lookup?.invalid ?? []) this.results.append(el("p", { class: "invalid" }, invalidText(bad)));
      if (found.length > 0 || (lookup?.invalid ?? []).length > 0) {
        console.log(`vantora: private search found ${found.map((v) => referenceLabel(v.reference)).join(", ") || "no verse"}`);
        return;
      }
      const hits = await this.bridge.invoke<BibleVerse[]>("bible_search_text", { query: q, translation });
      if (this.lastQuery !== q) return;
      if (!Array.isArray(hits) || hits.length === 0) {
        this.results.append(el("p", { class: "empty" }, `Nothing found for “${q}”.`));
        console.log(`vantora: private search found nothing for “${q.slice(0, 100)}”`);
        return;
      }
      const list = el("ul", { class: "hits" });
      for (const h of hits.slice(0, MAX_HITS)) {
        const ref = `${h.bookName} ${h.chapter}:${h.verse}`;
        const open = button("", "hit", () => {
          this.input.value = ref;
          void this.search(ref);
        }, "private-hit");
        open.append(el("strong", {}, ref), " ", el("span", {}, h.text));
        open.title = `Read ${ref} here`;
        list.append(el("li", {}, open));
      }
      this.results.append(list);
      console.log(`vantora: private search found ${hits.length} verses with “${q.slice(0, 100)}”`);
    } catch (e) {
      if (this.lastQuery !== q) return;
      this.results.append(el("p", { class: "problem" }, errorText(e)));
    }
  }
}
