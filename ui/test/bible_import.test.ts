import { beforeEach, describe, expect, it, vi } from "vitest";
import { deflateRawSync } from "node:zlib";
import { BibleImportPage } from "../src/operator/bible_import";
import { MODULE_KINDS, NO_BIBLE_INSIDE, readBibleModule } from "../src/operator/bible_module";
import { MockBridge, settle } from "./mock_bridge";
import { freshHost, kit, opened } from "./page_kit";

let bridge: MockBridge;
let host: HTMLElement;
let page: BibleImportPage;

const OK = { level: "ok", message: "" };
const WARN = (name: string) => ({ level: "warn", reason: "copyright", matched: name, message: `This looks like ${name}, a copyrighted translation. You may only import it if you personally hold a valid license to use and display it. Vantora does not provide it.` });
const analysis = (over: object = {}, screen: object = OK) => ({
  ok: true,
  preview: { fullName: "World English Bible", abbreviation: "WEB", language: "en", copyright: "Public Domain", verseCount: 31102, sourceFormat: "xml", ...over },
  screen,
});
const STORED = { code: "IMP_WEB", fullName: "World English Bible", abbreviation: "WEB", verseCount: 31098, sourceFormat: "xml", importedAt: 1, language: "en", copyright: null, attestationAt: 1 };

const { q, click, type, tick } = kit(() => host);
const commitButton = () => q<HTMLButtonElement>("[data-testid=bible-import-commit]");

const mount = async () => void (page = await opened(host, new BibleImportPage(bridge)));

beforeEach(() => {
  host = freshHost();
  bridge = new MockBridge()
    .answer("bible_import_pick_file", "/home/ruth/Bibles/web.xml")
    .answer("bible_import_analyze", analysis())
    .answer("bible_import_screen_names", OK)
    .answer("bible_import_list", [])
    .answer("bible_import_commit", STORED);
});

describe("Bible import", () => {
  it("says what of the file is kept, and nothing when all of it is", async () => {
    const note = "3 verses are given more than once in the file; the last text of each is kept.";
    bridge.answer("bible_import_analyze", analysis({ verseCount: 31099, entryCount: 31102, keptNote: note }));
    await mount();
    await click("[data-testid=bible-import-pick]");
    expect(q("[data-testid=bible-import-kept]").textContent).toBe(note);
    expect(commitButton().textContent).toBe("Import 31,099 verses");
    bridge.answer("bible_import_analyze", analysis());
    await click("[data-testid=bible-import-again]");
    await click("[data-testid=bible-import-pick]");
    expect(host.querySelector("[data-testid=bible-import-kept]")).toBeNull();
  });

  it("reads the picked file, shows what it holds, and imports it once the right is confirmed", async () => {
    await mount();
    expect(q("[data-testid=bible-imported]").textContent).toBe("Imported BiblesNone yet.");
    await click("[data-testid=bible-import-pick]");
    expect(bridge.callsOf("bible_import_analyze")[0].args).toEqual({ path: "/home/ruth/Bibles/web.xml" });
    expect(q("[data-testid=bible-import-preview]").textContent).toBe("Fileweb.xmlNameWorld English BibleShort nameWEBLanguageenCopyrightPublic DomainVerses31,102FormatZefania XML");
    expect(q("[data-testid=bible-import-warning]").hidden).toBe(true);
    expect(commitButton().textContent).toBe("Import 31,102 verses");
    expect(commitButton().disabled).toBe(true);
    await tick("[data-testid=bible-import-attest]");
    expect(commitButton().disabled).toBe(false);
    bridge.answer("bible_import_list", [STORED]);
    await click("[data-testid=bible-import-commit]");
    // Names as the file has them are stored as read: no names in the options.
    expect(bridge.callsOf("bible_import_commit")[0].args).toEqual({ path: "/home/ruth/Bibles/web.xml", opts: { attestationAccepted: true, acknowledgedCopyright: false } });
    expect(q("[data-testid=bible-import-done]").textContent).toBe("“World English Bible” is imported with 31,098 verses: choose it under Translation.");
    expect(q("[data-testid=bible-imported-list]").textContent).toContain("WEB · 31,098 verses");
  });

  it("a name that looks copyrighted needs the licence confirmed, and changed names are sent trimmed", async () => {
    bridge.answer("bible_import_analyze", analysis({ fullName: "My Study Bible", abbreviation: "ESV" }, WARN("ESV")));
    await mount();
    await click("[data-testid=bible-import-pick]");
    expect(q("[data-testid=bible-import-warning]").textContent).toMatch(/^This looks like ESV, a copyrighted translation/);
    await tick("[data-testid=bible-import-attest]");
    expect(commitButton().disabled).toBe(true);
    // A harmless new name does not lift the warning of the file's own.
    await type("[data-testid=bible-import-tag]", " MSB ");
    expect(bridge.callsOf("bible_import_screen_names").slice(-1)[0].args).toEqual({ name: "My Study Bible", tag: " MSB " });
    expect(q("[data-testid=bible-import-warning]").hidden).toBe(false);
    await tick("[data-testid=bible-import-licence]");
    expect(commitButton().disabled).toBe(false);
    await click("[data-testid=bible-import-commit]");
    expect(bridge.callsOf("bible_import_commit")[0].args!.opts).toEqual({ attestationAccepted: true, acknowledgedCopyright: true, fullName: "My Study Bible", abbreviation: "MSB" });
  });

  it("names typed in that look copyrighted raise the warning", async () => {
    await mount();
    await click("[data-testid=bible-import-pick]");
    bridge.answer("bible_import_screen_names", WARN("NIV"));
    await type("[data-testid=bible-import-name]", "New International Version");
    expect(q("[data-testid=bible-import-warning]").textContent).toMatch(/^This looks like NIV/);
    expect(q("[data-testid=bible-import-licence]").closest("label")!.hidden).toBe(false);
  });

  it("a file that cannot be read is named with the reason, and a refused import keeps the form", async () => {
    bridge.answer("bible_import_analyze", { ok: false, error: 'invalid input: Unsupported file type "txt". Supported: JSON, Zefania XML, SQLite modules (MySword/e-Sword), and .sql dumps.', screen: OK });
    await mount();
    await click("[data-testid=bible-import-pick]");
    expect(q("[data-testid=bible-import-error]").textContent).toBe('web.xml: Unsupported file type "txt". Supported: JSON, Zefania XML, SQLite modules (MySword/e-Sword), and .sql dumps.');
    expect(q("[data-testid=bible-import-pick]")).not.toBeNull();

    bridge.answer("bible_import_analyze", analysis()).fail("bible_import_commit", 'invalid input: A translation named "World English Bible" already exists. Choose a different name.');
    await click("[data-testid=bible-import-pick]");
    await tick("[data-testid=bible-import-attest]");
    await click("[data-testid=bible-import-commit]");
    expect(page.note()).toBe('Not imported: A translation named "World English Bible" already exists. Choose a different name.');
    expect(commitButton().disabled).toBe(false);
    expect(q<HTMLInputElement>("[data-testid=bible-import-name]").disabled).toBe(false);
  });

  it("a cancelled picker says so; an imported Bible is removed after a second press", async () => {
    bridge.answer("bible_import_pick_file", null).answer("bible_import_list", [STORED]);
    await mount();
    await click("[data-testid=bible-import-pick]");
    expect(page.note()).toBe("No file chosen.");
    expect(bridge.callsOf("bible_import_analyze")).toHaveLength(0);
    await click("[data-testid=bible-imported-remove]");
    expect(bridge.callsOf("bible_import_remove")).toHaveLength(0);
    bridge.answer("bible_import_list", []);
    await click("[data-testid=bible-imported-remove]");
    expect(bridge.callsOf("bible_import_remove")[0].args).toEqual({ code: "IMP_WEB" });
    expect(page.note()).toBe("“World English Bible” is removed.");
    expect(q("[data-testid=bible-imported]").textContent).toBe("Imported BiblesNone yet.");
  });

  it("an imported Bible is renamed in its row: both names are needed, a refusal keeps the form, Escape leaves it", async () => {
    bridge.answer("bible_import_list", [STORED]);
    await mount();
    await click("[data-testid=bible-imported-rename]");
    const name = () => q<HTMLInputElement>("[data-testid=bible-rename-name]");
    const tag = () => q<HTMLInputElement>("[data-testid=bible-rename-tag]");
    expect([name().value, tag().value]).toEqual(["World English Bible", "WEB"]);
    expect(document.activeElement).toBe(name());

    await type("[data-testid=bible-rename-tag]", "  ");
    await click("[data-testid=bible-rename-save]");
    expect(bridge.callsOf("bible_import_rename")).toHaveLength(0);
    expect(page.note()).toBe("Give it a short name, such as its abbreviation.");

    bridge.fail("bible_import_rename", 'invalid input: A translation named "King James Version" already exists. Choose a different name.');
    await type("[data-testid=bible-rename-name]", " King James Version ");
    await type("[data-testid=bible-rename-tag]", "KJV2");
    name().dispatchEvent(new KeyboardEvent("keydown", { key: "Enter" }));
    await settle();
    await settle();
    expect(bridge.callsOf("bible_import_rename")[0].args).toEqual({ code: "IMP_WEB", name: "King James Version", tag: "KJV2" });
    expect(page.note()).toBe('Not renamed: A translation named "King James Version" already exists. Choose a different name.');
    expect(name().value).toBe(" King James Version ");

    bridge.answer("bible_import_rename", null).answer("bible_import_list", [{ ...STORED, fullName: "World English (church copy)", abbreviation: "WEBC" }]);
    await type("[data-testid=bible-rename-name]", "World English (church copy)");
    await type("[data-testid=bible-rename-tag]", "WEBC ");
    await click("[data-testid=bible-rename-save]");
    expect(bridge.callsOf("bible_import_rename")[1].args).toEqual({ code: "IMP_WEB", name: "World English (church copy)", tag: "WEBC" });
    expect(page.note()).toBe("“World English Bible” is now “World English (church copy)” (WEBC).");
    expect(q("[data-testid=bible-imported-list]").textContent).toContain("World English (church copy)WEBC · 31,098 verses");
    expect(name()).toBeNull();

    await click("[data-testid=bible-imported-rename]");
    tag().dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    await settle();
    await settle();
    expect(name()).toBeNull();
    expect(bridge.callsOf("bible_import_rename")).toHaveLength(2);
  });
});

// A module as such programs ship them: a Windows program's first bytes,
// then the Bible, as it is or in a zip archive appended to the program.
const ZEFANIA = `<?xml version="1.0" encoding="utf-8"?>
<XMLBIBLE biblename="Module Bible"><INFORMATION><title>Old English Module</title><identifier>OEM</identifier><language>en</language><rights>Public Domain</rights></INFORMATION>
<BIBLEBOOK bnumber="43"><CHAPTER cnumber="3"><VERS vnumber="16">For God so loved the world &amp; gave</VERS><VERS vnumber="17">For God sent not his Son</VERS></CHAPTER></BIBLEBOOK>
<BIBLEBOOK bnumber="99"><CHAPTER cnumber="1"><VERS vnumber="1">not a book</VERS></CHAPTER></BIBLEBOOK></XMLBIBLE>`;

// A zip's CRC-32, as an archiver writes it (the reader checks it).
function crc32(b: Uint8Array): number {
  let c = ~0;
  for (const x of b) {
    c ^= x;
    for (let k = 0; k < 8; k++) c = (c >>> 1) ^ (0xedb88320 & -(c & 1));
  }
  return ~c >>> 0;
}

function zip(name: string, content: Uint8Array, deflate: boolean): Uint8Array {
  const data = deflate ? new Uint8Array(deflateRawSync(content)) : content;
  const crc = crc32(content);
  const n = new TextEncoder().encode(name);
  const local = new Uint8Array(30 + n.length);
  const lv = new DataView(local.buffer);
  lv.setUint32(0, 0x04034b50, true);
  lv.setUint16(8, deflate ? 8 : 0, true);
  lv.setUint32(14, crc, true);
  lv.setUint32(18, data.length, true);
  lv.setUint32(22, content.length, true);
  lv.setUint16(26, n.length, true);
  local.set(n, 30);
  const central = new Uint8Array(46 + n.length);
  const cv = new DataView(central.buffer);
  cv.setUint32(0, 0x02014b50, true);
  cv.setUint16(10, deflate ? 8 : 0, true);
  cv.setUint32(16, crc, true);
  cv.setUint32(20, data.length, true);
  cv.setUint32(24, content.length, true);
  cv.setUint16(28, n.length, true);
  cv.setUint32(42, 0, true);
  central.set(n, 46);
  const end = new Uint8Array(22);
  const ev = new DataView(end.buffer);
  ev.setUint32(0, 0x06054b50, true);
  ev.setUint16(8, 1, true);
  ev.setUint16(10, 1, true);
  ev.setUint32(12, central.length, true);
  ev.setUint32(16, local.length + data.length, true);
  return concat(local, data, central, end);
}
const concat = (...parts: Uint8Array[]) => {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) (out.set(p, at), (at += p.length));
  return out;
};
const program = () => concat(new TextEncoder().encode("MZ\x90\x00This program cannot be run in DOS mode."), new Uint8Array(700).fill(7));
const xmlBytes = new TextEncoder().encode(ZEFANIA);

describe("Bible modules that ship as .exe files", () => {
  it.each<[string, Uint8Array]>([
    ["the XML carried as it is", concat(program(), xmlBytes, new Uint8Array(40))],
    ["the XML stored in an appended zip archive", concat(program(), zip("bible/oem.xml", xmlBytes, false))],
    ["the XML deflated in an appended zip archive", concat(program(), zip("oem.xml", xmlBytes, true))],
  ])("reads the Bible inside: %s", async (_, bytes) => {
    const got = await readBibleModule(bytes, "/mods/oem.exe");
    expect(got).toEqual({
      fullName: "Old English Module",
      abbreviation: "OEM",
      language: "en",
      copyright: "Public Domain",
      sourceFormat: "xml",
      verses: [
        { book: 43, chapter: 3, verse: 16, text: "For God so loved the world & gave" },
        { book: 43, chapter: 3, verse: 17, text: "For God sent not his Son" },
      ],
    });
  });

  it("a module with no Bible it can read says which kinds it reads", async () => {
    expect(await readBibleModule(concat(program(), zip("data.bin", new Uint8Array(50), false)), "x.exe")).toEqual({ problem: NO_BIBLE_INSIDE });
    expect(await readBibleModule(concat(program(), new TextEncoder().encode("<XMLBIBLE><BIBLEBOOK bnumber='1'>")), "x.exe")).toEqual({ problem: NO_BIBLE_INSIDE });
  });

  it("the dialog says before the pick which modules it reads; a picked module is summed up and stored from what the page read", async () => {
    bridge
      .answer("bible_import_pick_file", "/home/ruth/Bibles/OEM.EXE")
      .answer("bible_import_read_file", concat(program(), zip("oem.xml", xmlBytes, true)))
      .answer("bible_import_analyze_parsed", analysis({ fullName: "Old English Module", abbreviation: "OEM", verseCount: 2 }))
      .answer("bible_import_commit_parsed", { ...STORED, fullName: "Old English Module", verseCount: 2 });
    await mount();
    expect(q("[data-testid=bible-import-exe-kinds]").textContent).toBe(MODULE_KINDS);
    await click("[data-testid=bible-import-pick]");
    // The page inflates the module's archive with a real stream: on a busy
    // computer that takes more than a turn of the loop.
    await vi.waitFor(() => expect(bridge.callsOf("bible_import_analyze_parsed")).toHaveLength(1), { timeout: 10_000 });
    expect(bridge.callsOf("bible_import_read_file")[0].args).toEqual({ path: "/home/ruth/Bibles/OEM.EXE" });
    expect(bridge.callsOf("bible_import_analyze")).toHaveLength(0);
    const parsed = bridge.callsOf("bible_import_analyze_parsed")[0].args!.parsed as { verses: unknown[] };
    expect(parsed.verses).toHaveLength(2);
    expect(q("[data-testid=bible-import-preview]").textContent).toContain("FormatBible module (.exe) with a Zefania XML Bible inside");
    await tick("[data-testid=bible-import-attest]");
    await click("[data-testid=bible-import-commit]");
    expect(bridge.callsOf("bible_import_commit_parsed")[0].args).toEqual({ parsed, opts: { attestationAccepted: true, acknowledgedCopyright: false } });
    expect(bridge.callsOf("bible_import_commit")).toHaveLength(0);
    expect(q("[data-testid=bible-import-done]").textContent).toBe("“Old English Module” is imported with 2 verses: choose it under Translation.");
  });

  it("a module without a Bible it reads is refused with the kinds it reads, and nothing is stored", async () => {
    bridge.answer("bible_import_pick_file", "/home/ruth/Bibles/other.exe").answer("bible_import_read_file", program());
    await mount();
    await click("[data-testid=bible-import-pick]");
    await vi.waitFor(() => expect(q("[data-testid=bible-import-error]").textContent).toBe(`other.exe: ${NO_BIBLE_INSIDE}`), {
      timeout: 10_000,
    });
    expect(bridge.callsOf("bible_import_analyze_parsed")).toHaveLength(0);
  });
});
