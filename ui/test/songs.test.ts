import { beforeEach, describe, expect, it } from "vitest";
import { SongsPage, type Song } from "../src/operator/library/songs";
import { MockBridge, settle } from "./mock_bridge";
import { freshHost, kit, opened } from "./page_kit";

let bridge: MockBridge;
let host: HTMLElement;
let page: SongsPage;

const GRACE: Song = { id: 7, source: "user", title: "Amazing Grace", author: "John Newton", year: 1779, lyrics: "Verse 1\nAmazing grace how sweet the sound\nThat saved a wretch like me\n\nChorus\nMy chains are gone", ccli: "22025", copyright: "Public Domain", isPublicDomain: true, sourceUrl: "https://hymns.example/grace" };
const SHIPPED: Song = { id: 7, source: "bundled", title: "How Great Thou Art", author: null, lyrics: "O Lord my God\nWhen I in awesome wonder", ccli: null, copyright: null, isPublicDomain: false };

const { q, all, click, type } = kit(() => host);

const mount = async () => void (page = await opened(host, new SongsPage(bridge)));

beforeEach(() => {
  host = freshHost();
  bridge = new MockBridge()
    .answer("songs_list", [GRACE, SHIPPED])
    .answer("songs_search", [SHIPPED])
    .answer("songs_existing_keys", [["Amazing Grace", "John Newton"]])
    .answer("songs_upsert", (a: Record<string, unknown> | undefined) => ({ ...GRACE, ...(a!.song as object), id: 9, source: "user" }));
});

describe("the song list", () => {
  it("lists the newest songs, searches by words, and says when nothing matches or the store fails", async () => {
    await mount();
    expect(bridge.callsOf("songs_list")[0].args).toEqual({ limit: 200 });
    expect(all("[data-testid=song-item]").map((b) => b.textContent)).toEqual(["Amazing GraceJohn Newton", "How Great Thou ArtComes with Vantora"]);
    type("[data-testid=songs-search]", " great thou ");
    q("form.history-search").dispatchEvent(new Event("submit"));
    await settle();
    expect(bridge.callsOf("songs_search")[0].args).toEqual({ query: "great thou" });
    expect(all("[data-testid=song-item]")).toHaveLength(1);
    bridge.answer("songs_search", []);
    await page.find("<b>none</b>");
    expect(q("[data-testid=songs-list]").textContent).toBe("No song has “<b>none</b>” in it.");
    expect(host.querySelector("[data-testid=songs-list] b")).toBeNull();
    bridge.fail("songs_list", "songs db lock poisoned");
    await page.find("");
    expect(page.note()).toBe("The songs could not be read: songs db lock poisoned");
    // A search the core refuses is said in its own words, not as a failure.
    bridge.fail("songs_search", "invalid input: A song search can be at most 1000 characters long (this one has 48000); search for the title or one line.");
    await page.find("a ".repeat(24_000));
    expect(page.note()).toBe("A song search can be at most 1000 characters long (this one has 48000); search for the title or one line.");
  });
});

describe("one song", () => {
  it("saves changes to the operator's song with its id, and refuses one without title or words", async () => {
    await mount();
    await click("[data-testid=song-item]");
    expect(q<HTMLInputElement>("[data-testid=song-title]").value).toBe("Amazing Grace");
    type("[data-testid=song-title]", "  ");
    await click("[data-testid=song-save]");
    expect(page.note()).toBe("A song needs a title.");
    type("[data-testid=song-title]", "Amazing Grace (My Chains)");
    q<HTMLTextAreaElement>("[data-testid=song-lyrics]").value = "Verse 1\r\nAmazing grace\r\n\r\n\r\n\r\nChorus\r\nMy chains are gone\r\n";
    await click("[data-testid=song-save]");
    expect(bridge.callsOf("songs_upsert")[0].args).toEqual({
      song: { id: 7, year: 1779, title: "Amazing Grace (My Chains)", author: "John Newton", ccli: "22025", copyright: "Public Domain", lyrics: "Verse 1\nAmazing grace\n\nChorus\nMy chains are gone", sourceUrl: "https://hymns.example/grace" },
    });
    expect(page.note()).toBe("“Amazing Grace (My Chains)” is saved.");
    bridge.fail("songs_upsert", "song not found after update");
    await click("[data-testid=song-save]");
    expect(page.note()).toBe("Not saved: song not found after update");
  });

  it("a song that comes with Vantora is read-only and copied as a new song", async () => {
    await mount();
    await click("[data-testid=song-item]", 1);
    expect(q<HTMLInputElement>("[data-testid=song-title]").readOnly).toBe(true);
    expect(host.querySelector("[data-testid=song-delete]")).toBeNull();
    await click("[data-testid=song-copy]");
    const sent = bridge.callsOf("songs_upsert")[0].args!.song as Record<string, unknown>;
    expect(sent).not.toHaveProperty("id");
    expect(sent.title).toBe("How Great Thou Art");
  });

  it("deletes only after a second press, naming the operator's store", async () => {
    await mount();
    await click("[data-testid=song-item]");
    await click("[data-testid=song-delete]");
    expect(bridge.callsOf("songs_delete")).toHaveLength(0);
    expect(q("[data-testid=song-delete]").textContent).toBe("Delete for good?");
    await click("[data-testid=song-delete]");
    expect(bridge.callsOf("songs_delete")[0].args).toEqual({ id: 7, source: "user" });
    expect(page.note()).toBe("“Amazing Grace” is deleted.");
  });

  it("shows a section at a time on the display and takes it off", async () => {
    await mount();
    await click("[data-testid=song-item]");
    // Each part shows its words itself: no tooltip opens over the parts
    // beside it or the sheet's buttons, nor over the status line's.
    expect(all("[data-testid=song-section]").map((b) => b.textContent)).toEqual(["Verse 1Amazing grace how sweet the sound\nThat saved a wretch like me", "ChorusMy chains are gone"]);
    expect(all("[data-testid=song-section]").map((b) => b.title)).toEqual(["", ""]);
    // Nothing of it is up yet: there is nothing to take off.
    expect(q("[data-testid=song-clear]").hidden).toBe(true);
    await click("[data-testid=song-section]", 1);
    expect(q("[data-testid=song-clear]").hidden).toBe(false);
    expect(bridge.callsOf("lyrics_display")[0].args).toEqual({ frame: { songId: 7, source: "user", title: "Amazing Grace", section: "Chorus", lines: ["My chains are gone"] } });
    expect(all("[data-testid=song-section]")[1].classList.contains("on")).toBe(true);
    expect(page.note()).toBe("Chorus of “Amazing Grace” is on the display.");
    expect(q("[data-testid=songs-note]").title).toBe("");
    await click("[data-testid=song-clear]");
    expect(bridge.callsOf("lyrics_clear")[0].args).toEqual({ restore: false });
    expect(q("[data-testid=song-clear]").hidden).toBe(true);
    bridge.fail("lyrics_display", "display lock poisoned");
    await click("[data-testid=song-section]");
    expect(page.note()).toBe("Not shown: display lock poisoned");
  });
});

describe("imports", () => {
  it("song files are read, reviewed with songs already here unticked, and imported together", async () => {
    bridge.answer("song_files_pick", {
      files: [
        { name: "grace.txt", text: "Amazing Grace\n\nVerse 1\nAmazing grace\n\nCCLI Song # 22025\nJohn Newton\n" },
        { name: "vision.cho", text: "{title: Be Thou My Vision}\n[D]Be thou my vision\n" },
        { name: "empty.txt", text: "Only a title\n" },
      ],
      skipped: [{ name: "notes.doc", reason: "it is not a song file Vantora reads" }],
    });
    bridge.answer("songs_import", 1);
    await mount();
    await click("[data-testid=song-import-files]");
    const ticks = all("[data-testid=song-review-tick]") as HTMLInputElement[];
    expect(ticks.map((t) => t.checked)).toEqual([false, true]);
    expect(q("[data-testid=song-review]").textContent).toContain("Already here");
    expect(all("[data-testid=song-skipped] li").map((l) => l.textContent)).toEqual(["notes.doc: it is not a song file Vantora reads", "empty.txt: it has one line only, taken as the title, so it has no words to show"]);
    expect(q("[data-testid=song-import-confirm]").textContent).toBe("Import 1 song");
    expect(document.activeElement).toBe(q("[data-testid=song-import-confirm]"));
    await click("[data-testid=song-import-confirm]");
    expect(bridge.callsOf("songs_import")[0].args).toEqual({ songs: [{ title: "Be Thou My Vision", author: null, lyrics: "Be thou my vision", ccli: null, copyright: null, sourceUrl: null }] });
    expect(page.note()).toBe("1 song imported.");
  });

  it("an import the store refuses keeps nothing and says so; a cancelled picker says nothing was chosen", async () => {
    bridge.answer("song_files_pick", { files: [], skipped: [] });
    await mount();
    await click("[data-testid=song-import-files]");
    expect(page.note()).toBe("No files chosen.");
    bridge.answer("song_files_pick", { files: [{ name: "a.txt", text: "Song A\n\nWords of A\n" }], skipped: [] }).fail("songs_import", "database error: disk I/O error");
    await click("[data-testid=song-import-files]");
    await click("[data-testid=song-import-confirm]");
    expect(page.note()).toBe("Nothing was imported: the stored data could not be used: disk I/O error");
    expect((q("[data-testid=song-import-confirm]") as HTMLButtonElement).disabled).toBe(false);
  });

  it("a folder of song files: the chosen folder is read and its songs reviewed; an empty, cancelled or unreadable one says so", async () => {
    bridge.answer("select_folder", "/home/ruth/Songs").answer("song_folder_read", {
      files: [{ name: "vision.cho", text: "{title: Be Thou My Vision}\n[D]Be thou my vision\n" }],
      skipped: [{ name: "huge.txt", reason: "it is too large to be a song" }],
    });
    await mount();
    await click("[data-testid=song-import-folder]");
    expect(bridge.callsOf("song_folder_read")[0].args).toEqual({ path: "/home/ruth/Songs" });
    expect(all("[data-testid=song-review-tick]")).toHaveLength(1);
    expect(q("[data-testid=songs-detail]").textContent).toContain("From 2 song files in /home/ruth/Songs.");
    expect(all("[data-testid=song-skipped] li").map((l) => l.textContent)).toEqual(["huge.txt: it is too large to be a song"]);
    bridge.answer("song_folder_read", { files: [], skipped: [] });
    await click("[data-testid=song-import-folder]");
    expect(page.note()).toBe("No song files (SongSelect .txt or .usr, ChordPro) are in /home/ruth/Songs.");
    bridge.fail("song_folder_read", "invalid input: that folder could not be read: Permission denied");
    await click("[data-testid=song-import-folder]");
    expect(page.note()).toBe("that folder could not be read: Permission denied");
    bridge.answer("select_folder", null);
    await click("[data-testid=song-import-folder]");
    expect(page.note()).toBe("No folder chosen.");
    expect(bridge.callsOf("song_folder_read")).toHaveLength(3);
  });

  it("an EasyWorship folder: its RTF becomes words, songs without words are counted", async () => {
    bridge.answer("easyworship_pick_folder", "/media/usb/Data").answer("easyworship_read", {
      folder: "/media/usb/Data/v6.1/Databases/Data",
      songs: [{ id: 3, title: "Cornerstone", author: "Hillsong", copyright: null, ccli: "2000", rtf: "{\\rtf1{\\fonttbl{\\f0 Arial;}}My hope is built\\par on nothing less\\par}" }],
      skipped: 2,
    });
    await mount();
    await click("[data-testid=song-import-easyworship]");
    expect(bridge.callsOf("easyworship_read")[0].args).toEqual({ path: "/media/usb/Data" });
    expect(q("[data-testid=song-skipped]").textContent).toBe("2 songs in EasyWorship had no words and are left out.");
    await click("[data-testid=song-import-confirm]");
    expect(bridge.callsOf("songs_import")[0].args).toEqual({ songs: [{ title: "Cornerstone", author: "Hillsong", lyrics: "My hope is built\non nothing less", ccli: "2000", copyright: null, sourceUrl: null }] });
    bridge.fail("easyworship_read", "invalid input: Couldn't find Songs.db and SongWords.db in that folder.");
    await click("[data-testid=song-import-easyworship]");
    expect(page.note()).toBe("Couldn't find Songs.db and SongWords.db in that folder.");
    bridge.answer("easyworship_pick_folder", null);
    await click("[data-testid=song-import-easyworship]");
    expect(page.note()).toBe("No folder chosen.");
  });

  it("Look on the web opens the search window, and the page the operator opened there is read as the song", async () => {
    await mount();
    await click("[data-testid=song-import-url]");
    const search = () => q("[data-testid=song-lyrics-query]").closest("form")!.dispatchEvent(new Event("submit"));
    search();
    await settle();
    expect(page.note()).toBe("Type the song's title or a line of it first.");
    type("[data-testid=song-lyrics-query]", " Amazing Grace & more ");
    search();
    await settle();
    expect(bridge.callsOf("lyrics_search_find")[0].args).toEqual({ query: "Amazing Grace & more" });
    expect(page.note()).toBe("The search window is open: go to the page with the words, then press Read the page open there.");
    const searching = { url: "https://search.example/?q=Amazing", failed: false, searching: true };
    const cases: [object | null, string][] = [
      [null, "No search window is open: press Look on the web first."],
      [searching, "The search window still shows the search: open the page with the song's words there first."],
      [{ ...searching, failed: true }, "The search window could not load its page: this computer may not be connected to the internet. Check the connection, then press Look on the web again."],
      [{ url: "https://lyrics.example/grace", failed: true, searching: false }, "The search window could not load its page: this computer may not be connected to the internet. Check the connection, then press Look on the web again."],
    ];
    for (const [at, says] of cases) {
      bridge.answer("lyrics_search_state", at);
      await click("[data-testid=song-lyrics-take]");
      expect(page.note()).toBe(says);
    }
    expect(bridge.callsOf("song_import_from_url")).toHaveLength(0);
    bridge.answer("lyrics_search_state", { url: "https://lyrics.example/grace", failed: false, searching: false });
    bridge.answer("song_import_from_url", { title: "Amazing Grace", author: "John Newton", lyrics: "Amazing grace\nhow sweet the sound", copyright: null, sourceUrl: "https://lyrics.example/grace" });
    await click("[data-testid=song-lyrics-take]");
    expect(bridge.callsOf("song_import_from_url")[0].args).toEqual({ url: "https://lyrics.example/grace" });
    expect(q<HTMLInputElement>("[data-testid=song-title]").value).toBe("Amazing Grace");
    expect(bridge.callsOf("lyrics_search_close")).toHaveLength(1);
    bridge.fail("lyrics_search_find", "unsupported URL scheme 'ftp' — the browser only opens http and https");
    await click("[data-testid=song-import-url]");
    type("[data-testid=song-lyrics-query]", "Grace");
    search();
    await settle();
    expect(page.note()).not.toContain("search window is open");
  });

  it("a web page and pasted words come back as a new song to check, saved with their address", async () => {
    bridge.answer("song_import_from_url", { title: "Cornerstone", author: "Hillsong", lyrics: "My hope is built\non nothing less", copyright: "© 2011 Hillsong", sourceUrl: "https://lyrics.example/cornerstone" });
    await mount();
    await click("[data-testid=song-import-url]");
    await page.readUrl("lyrics.example/cornerstone");
    expect(page.note()).toBe("Paste the page's whole address, starting with https://.");
    expect(bridge.callsOf("song_import_from_url")).toHaveLength(0);
    type("[data-testid=song-url]", " https://lyrics.example/cornerstone ");
    q("[data-testid=song-url]").closest("form")!.dispatchEvent(new Event("submit"));
    await settle();
    expect(bridge.callsOf("song_import_from_url")[0].args).toEqual({ url: "https://lyrics.example/cornerstone" });
    expect(q("[data-testid=song-origin]").textContent).toBe("Read from https://lyrics.example/cornerstone: check the words, then save.");
    expect(q<HTMLInputElement>("[data-testid=song-copyright]").value).toBe("© 2011 Hillsong");
    await click("[data-testid=song-save]");
    const sent = bridge.callsOf("songs_upsert")[0].args!.song as Record<string, unknown>;
    expect(sent).toMatchObject({ title: "Cornerstone", sourceUrl: "https://lyrics.example/cornerstone" });
    expect(sent).not.toHaveProperty("id");

    bridge.answer("song_read_pasted", { title: "Untitled", author: null, lyrics: "", copyright: null, sourceUrl: "" });
    await click("[data-testid=song-import-paste]");
    await click("[data-testid=song-paste-read]");
    expect(page.note()).toBe("Paste the song's words first.");
    q<HTMLTextAreaElement>("[data-testid=song-paste]").value = "Home | Songs\nShare";
    await click("[data-testid=song-paste-read]");
    expect(bridge.callsOf("song_read_pasted")[0].args).toEqual({ text: "Home | Songs\nShare", sourceUrl: null });
    expect(page.note()).toBe("No words were found there.");

    // A paste past what the core reads is refused in words, whole, never cut.
    const big = "Amazing grace\n".repeat(40_000);
    const field = q<HTMLTextAreaElement>("[data-testid=song-paste]");
    expect(field.hasAttribute("maxlength")).toBe(false);
    field.value = big;
    await click("[data-testid=song-paste-read]");
    expect(page.note()).toBe("The pasted text is 547 KB; Vantora reads at most 512 KB at a time, far more than one song. Paste the words of one song.");
    expect(bridge.callsOf("song_read_pasted")).toHaveLength(1);
  });
});
