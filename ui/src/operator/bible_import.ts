// Bringing a Bible in from a file: the file is read and summarised first
// (what it holds, and whether its name looks like a copyrighted
// translation), the operator confirms the right to use it, and only then is
// it stored. The translation lists follow through `bible_cache_updated`.
import { errorText, withoutErrorKind, type Bridge } from "../shared/bridge";
import { button, clear, el } from "../shared/dom";
import { busyBar, confirmButton, formRow, put, Sheet, SheetPage, textInput } from "../shared/sheet";
import { answerBytes } from "./library/thumbs";
import { MODULE_KINDS, readBibleModule, type ParsedBible } from "./bible_module";

interface NameScreen {
  level: "ok" | "warn";
  reason?: string;
  matched?: string;
  message: string;
}

interface Preview {
  fullName: string;
  abbreviation: string | null;
  language: string | null;
  copyright: string | null;
  verseCount: number;
  sourceFormat: string;
  entryCount?: number;
  keptNote?: string;
}

interface Analysis {
  ok: boolean;
  error?: string;
  preview?: Preview;
  screen: NameScreen;
}

export interface ImportedBible {
  code: string;
  fullName: string;
  abbreviation: string | null;
  verseCount: number;
  sourceFormat: string;
}

const FORMATS: Record<string, string> = { json: "JSON", xml: "Zefania XML", sqlite: "SQLite module", sql: "SQL dump", exe: "Bible module (.exe) with a Zefania XML Bible inside" };
const MAX_NAME = 120;
const MAX_TAG = 20;

const clearScreen: NameScreen = { level: "ok", message: "" };
const isScreen = (s: unknown): s is NameScreen => !!s && typeof s === "object" && ((s as NameScreen).level === "ok" || (s as NameScreen).level === "warn");
// The commit counts the warning of the file's own names as well as of the
// chosen ones; so does the page.
const worse = (a: NameScreen, b: NameScreen) => (b.level === "warn" && a.level !== "warn" ? b : a);

export class BibleImportPage extends SheetPage {
  private readonly step = el("div", { class: "settings-section", attrs: { "data-testid": "bible-import-step" } });
  private readonly imported = el("div", { class: "settings-section", attrs: { "data-testid": "bible-imported" } });
  private namesAsked = 0;
  private importing = false;

  constructor(private readonly bridge: Bridge) {
    const busy = busyBar("bible-import-busy");
    const body = el("div", { class: "settings-body bible-import", attrs: { "data-testid": "bible-import-body" } });
    super(new Sheet("Import a Bible", "bible-import", body), busy);
    body.append(busy, this.step, this.imported);
  }

  // What is wrong with the file of imported Bibles, over their list.
  attachNotices(box: HTMLElement): void {
    this.imported.before(box);
  }

  async open(): Promise<void> {
    this.sheet.show();
    this.say("");
    if (!this.importing) this.start();
    await this.listImported();
    const pick = this.step.querySelector<HTMLElement>("[data-testid=bible-import-pick]");
    pick?.focus();
    if (pick) console.log("vantora: bible import open, the keyboard on Choose a Bible file");
  }

  private start(note?: HTMLElement): void {
    clear(this.step);
    const pick = button("Choose a Bible file…", "primary", () => void this.pick(), "bible-import-pick");
    put(this.step,
      el("h3", {}, "A Bible file"),
      el("p", { class: "settings-help" }, "JSON, Zefania XML, SQLite modules (MySword, e-Sword, MyBible) and .sql dumps. The file is read and shown before anything is kept."),
      el("p", { class: "settings-help", attrs: { "data-testid": "bible-import-exe-kinds" } }, MODULE_KINDS),
      note ?? null,
      el("div", { class: "settings-actions" }, pick),
    );
  }

  async pick(): Promise<void> {
    const path = await this.working("Choose the file…", () => this.bridge.invoke<string | null>("bible_import_pick_file"));
    if (path === undefined) return;
    if (typeof path !== "string" || !path) return this.say("No file chosen.");
    await this.analyse(path);
  }

  async analyse(path: string): Promise<void> {
    if (/\.exe$/i.test(path)) return this.analyseModule(path);
    const a = await this.working("Reading the file…", () => this.bridge.invoke<Analysis>("bible_import_analyze", { path }));
    if (a === undefined) return;
    if (!a || typeof a !== "object" || !a.ok || !a.preview) {
      return this.refuse(path, (a && typeof a.error === "string" && withoutErrorKind(a.error)) || "the file could not be read.");
    }
    this.say("");
    this.review(path, a.preview, isScreen(a.screen) ? a.screen : clearScreen);
  }

  private refuse(path: string, why: string): void {
    this.say("This file cannot be imported.", true);
    const text = `${path.replace(/^.*[\\/]/, "")}: ${why.slice(0, 600)}`;
    console.log(`vantora: bible import says ${text}`);
    this.start(el("p", { class: "settings-problem", attrs: { "data-testid": "bible-import-error" } }, text));
    this.step.querySelector<HTMLElement>("[data-testid=bible-import-pick]")?.focus();
  }

  // A module that ships as a program: its bytes come from the core, the
  // Bible inside is read here, and the core sums up and stores what was read.
  private async analyseModule(path: string): Promise<void> {
    const raw = await this.working("Reading the module…", () => this.bridge.invoke<unknown>("bible_import_read_file", { path }));
    if (raw === undefined) return;
    const bytes = answerBytes(raw);
    if (!bytes) return this.refuse(path, "the file could not be read.");
    const parsed = await readBibleModule(bytes, path);
    if ("problem" in parsed) return this.refuse(path, parsed.problem);
    const a = await this.working("Reading the Bible in it…", () => this.bridge.invoke<Analysis>("bible_import_analyze_parsed", { parsed }));
    if (a === undefined) return;
    if (!a || typeof a !== "object" || !a.ok || !a.preview) return this.refuse(path, (a && typeof a.error === "string" && withoutErrorKind(a.error)) || "the Bible in it could not be read.");
    this.say("");
    this.review(path, { ...a.preview, sourceFormat: "exe" }, isScreen(a.screen) ? a.screen : clearScreen, parsed);
  }

  // What the file holds, the names it will carry, the copyright warning and
  // the two confirmations; Import once they are given.
  private review(path: string, p: Preview, fileScreen: NameScreen, parsed?: ParsedBible): void {
    clear(this.step);
    const name = textInput("bible-import-name", MAX_NAME);
    const tag = textInput("bible-import-tag", MAX_TAG);
    name.value = p.fullName ?? "";
    tag.value = p.abbreviation ?? "";
    const warning = el("p", { class: "settings-problem bible-warning", attrs: { role: "alert", "data-testid": "bible-import-warning" } });
    const attest = el("input", { type: "checkbox", attrs: { "data-testid": "bible-import-attest" } });
    const licence = el("input", { type: "checkbox", attrs: { "data-testid": "bible-import-licence" } });
    const licenceRow = el("label", { class: "settings-row check" }, licence, " I hold a valid licence to use and display this translation.");
    const go = button("", "primary", () => void this.commit(path, p, name.value, tag.value, attest.checked, licence.checked, parsed), "bible-import-commit");
    let screen = fileScreen;
    const refresh = () => {
      warning.textContent = screen.level === "warn" ? screen.message : "";
      warning.hidden = screen.level !== "warn";
      licenceRow.hidden = screen.level !== "warn";
      go.disabled = !attest.checked || (screen.level === "warn" && !licence.checked) || !name.value.trim();
    };
    const rescreen = async () => {
      const asked = ++this.namesAsked;
      let s: NameScreen = clearScreen;
      try {
        const got = await this.bridge.invoke<NameScreen>("bible_import_screen_names", { name: name.value, tag: tag.value });
        if (isScreen(got)) s = got;
      } catch {
        // The commit screens again; the file's own warning still shows.
      }
      if (asked !== this.namesAsked) return;
      screen = worse(fileScreen, s);
      refresh();
    };
    name.addEventListener("input", () => void rescreen());
    tag.addEventListener("input", () => void rescreen());
    attest.addEventListener("change", refresh);
    licence.addEventListener("change", refresh);
    go.textContent = `Import ${Number(p.verseCount || 0).toLocaleString("en")} verses`;
    const cancel = button("Choose another file", "quiet", () => this.start(), "bible-import-again");
    const fact = (k: string, v: string | null | undefined) => (v ? [el("dt", {}, k), el("dd", {}, String(v).slice(0, 400))] : []);
    this.step.append(
      el("h3", {}, "What the file holds"),
      el(
        "dl",
        { class: "account-facts bible-facts", attrs: { "data-testid": "bible-import-preview" } },
        ...fact("File", path.replace(/^.*[\\/]/, "")),
        ...fact("Name", p.fullName),
        ...fact("Short name", p.abbreviation),
        ...fact("Language", p.language),
        ...fact("Copyright", p.copyright),
        ...fact("Verses", Number(p.verseCount || 0).toLocaleString("en")),
        ...fact("Format", FORMATS[p.sourceFormat] ?? p.sourceFormat),
      ),
      ...(p.keptNote ? [el("p", { class: "settings-help", attrs: { "data-testid": "bible-import-kept" } }, String(p.keptNote).slice(0, 600))] : []),
      el("h3", {}, "Its name in Vantora"),
      formRow("Name", name),
      formRow("Short name", tag, "Shown beside each verse, such as KJV."),
      warning,
      el("label", { class: "settings-row check" }, attest, " I have the right to import, display and broadcast this translation."),
      licenceRow,
      el("div", { class: "settings-actions" }, go, cancel),
    );
    refresh();
    void rescreen();
    // The keyboard on the confirmation the import waits for.
    attest.focus();
    console.log(`vantora: bible import shows ${p.fullName}, ${Number(p.verseCount || 0)} verses, ${p.sourceFormat}${p.keptNote ? `; ${p.keptNote}` : ""}`);
  }

  async commit(path: string, p: Preview, name: string, tag: string, attested: boolean, licensed: boolean, parsed?: ParsedBible): Promise<void> {
    if (this.importing) return;
    // Names left as the file has them are stored exactly as read.
    const renamed = name.trim() !== (p.fullName ?? "").trim() || tag.trim() !== (p.abbreviation ?? "").trim();
    const opts: Record<string, unknown> = { attestationAccepted: attested, acknowledgedCopyright: licensed };
    if (renamed) Object.assign(opts, { fullName: name.trim(), abbreviation: tag.trim() });
    this.importing = true;
    for (const b of Array.from(this.step.querySelectorAll("button, input"))) (b as HTMLButtonElement).disabled = true;
    const stored = await this.working(`Importing ${Number(p.verseCount || 0).toLocaleString("en")} verses…`, () =>
      parsed ? this.bridge.invoke<ImportedBible>("bible_import_commit_parsed", { parsed, opts }) : this.bridge.invoke<ImportedBible>("bible_import_commit", { path, opts }),
    );
    this.importing = false;
    if (stored === undefined) {
      for (const b of Array.from(this.step.querySelectorAll("button, input"))) (b as HTMLButtonElement).disabled = false;
      this.say(`Not imported: ${this.sheet.said()}`, true);
      return;
    }
    const label = stored && typeof stored.fullName === "string" ? stored.fullName : name.trim();
    const n = stored && typeof stored.verseCount === "number" ? stored.verseCount : p.verseCount;
    this.start(el("p", { class: "settings-help bible-done", attrs: { "data-testid": "bible-import-done" } }, `“${label}” is imported with ${Number(n).toLocaleString("en")} verses: choose it under Translation.`));
    this.say(`“${label}” is imported.`);
    console.log(`vantora: bible import says “${label}” is imported with ${Number(n)} verses`);
    await this.listImported();
  }

  private async listImported(): Promise<void> {
    let rows: ImportedBible[] = [];
    try {
      const got = await this.bridge.invoke<ImportedBible[]>("bible_import_list");
      rows = Array.isArray(got) ? got.filter((r) => r && typeof r.code === "string") : [];
    } catch (e) {
      clear(this.imported);
      this.imported.append(el("p", { class: "settings-problem" }, `The imported Bibles could not be listed: ${errorText(e)}`));
      return;
    }
    clear(this.imported);
    this.imported.append(el("h3", {}, "Imported Bibles"));
    if (rows.length === 0) {
      this.imported.append(el("p", { class: "empty" }, "None yet."));
      return;
    }
    const list = el("ul", { class: "bible-imported-list", attrs: { "data-testid": "bible-imported-list" } });
    for (const r of rows) {
      const remove = confirmButton("Remove", "Remove it?", () => void this.remove(r), "bible-imported-remove");
      const item = el("li", {});
      const rename = button("Rename…", "quiet small", () => this.renaming(item, r), "bible-imported-rename");
      rename.title = "Change the name and short name this Bible is listed and shown with";
      item.append(
        el("strong", {}, String(r.fullName).slice(0, MAX_NAME)),
        el("span", { class: "settings-help" }, [r.abbreviation ?? "", `${Number(r.verseCount || 0).toLocaleString("en")} verses`].filter(Boolean).join(" · ")),
        rename,
        remove,
      );
      list.append(item);
    }
    this.imported.append(list);
  }

  // The row becomes its two names to edit; Enter saves, Escape leaves them.
  private renaming(item: HTMLElement, r: ImportedBible): void {
    const name = textInput("bible-rename-name", MAX_NAME);
    const tag = textInput("bible-rename-tag", MAX_TAG);
    name.value = String(r.fullName ?? "");
    tag.value = r.abbreviation ?? "";
    const save = button("Save", "primary small", () => void this.rename(r, name, tag, save), "bible-rename-save");
    const cancel = button("Cancel", "quiet small", () => void this.listImported(), "bible-rename-cancel");
    const keys = (e: KeyboardEvent) => {
      if (e.key === "Enter") {
        e.preventDefault();
        save.click();
      } else if (e.key === "Escape") {
        e.preventDefault();
        e.stopPropagation();
        cancel.click();
      }
    };
    name.addEventListener("keydown", keys);
    tag.addEventListener("keydown", keys);
    clear(item);
    item.classList.add("renaming");
    item.append(formRow("Name", name), formRow("Short name", tag, "Shown after the reference on the display, as “KJV” is."), el("div", { class: "settings-actions" }, save, cancel));
    name.focus();
    name.select();
  }

  private async rename(r: ImportedBible, name: HTMLInputElement, tag: HTMLInputElement, save: HTMLButtonElement): Promise<void> {
    const n = name.value.trim();
    const t = tag.value.trim();
    if (!n || !t) {
      this.say(n ? "Give it a short name, such as its abbreviation." : "Give it a name.", true);
      (n ? tag : name).focus();
      return;
    }
    save.disabled = true;
    try {
      await this.bridge.invoke("bible_import_rename", { code: r.code, name: n, tag: t });
    } catch (e) {
      save.disabled = false;
      this.say(`Not renamed: ${errorText(e)}`, true);
      return;
    }
    this.say(`“${r.fullName}” is now “${n}” (${t}).`);
    await this.listImported();
  }

  private async remove(r: ImportedBible): Promise<void> {
    try {
      await this.bridge.invoke("bible_import_remove", { code: r.code });
      this.say(`“${r.fullName}” is removed.`);
    } catch (e) {
      this.say(`Not removed: ${errorText(e)}`, true);
    }
    await this.listImported();
  }
}
