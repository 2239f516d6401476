import { describe, expect, it } from "vitest";
import { readSongFile, readSongFiles, rtfToText, songKey, songSections, tidyFetched, type SongDraft } from "../src/operator/library/songformats";

const SONGSELECT_TXT = [
  "\ufeffBlessed Assurance",
  "",
  "Verse 1",
  "Blessed assurance Jesus is mine",
  "O what a foretaste of glory divine",
  "",
  "",
  "",
  "Chorus",
  "This is my story this is my song",
  "",
  "CCLI Song # 22324",
  "Fanny Crosby | Phoebe Palmer Knapp",
  "© Words: Public Domain",
  "For use solely with the SongSelect® Terms of Use.  All rights reserved. www.ccli.com",
  "CCLI License # 1234567",
].join("\r\n");

const USR = [
  "[File]",
  "Type=SongSelect Import File",
  "Version=3.0",
  "[S A7021]",
  "Title=Amazing Grace",
  "Author=John Newton | Edwin Excell",
  "Copyright=Public Domain",
  "Fields=Verse 1/tVerse 2",
  "Words=Amazing grace how sweet the sound/nThat saved a wretch like me/t'Twas grace that taught my heart to fear/nAnd grace my fears relieved",
].join("\n");

const CHORDPRO = [
  "# a comment line",
  "{title: Be Thou My Vision}",
  "{artist: Irish traditional}",
  "{copyright: Public Domain}",
  "{c: Verse 1}",
  "[D]Be thou my [G]vision, O [D]Lord of my heart",
  "{soc}",
  "[A]High King of heaven",
  "{eoc}",
].join("\n");

describe("song files", () => {
  it.each<[string, string, string, Partial<SongDraft>]>([
    [
      "SongSelect text with its footer",
      "blessed.txt",
      SONGSELECT_TXT,
      {
        title: "Blessed Assurance",
        author: "Fanny Crosby, Phoebe Palmer Knapp",
        ccli: "22324",
        copyright: "© Words: Public Domain",
        lyrics: "Verse 1\nBlessed assurance Jesus is mine\nO what a foretaste of glory divine\n\nChorus\nThis is my story this is my song",
      },
    ],
    [
      "SongSelect .usr",
      "amazing.usr",
      USR,
      {
        title: "Amazing Grace",
        author: "John Newton, Edwin Excell",
        ccli: "7021",
        copyright: "Public Domain",
        lyrics: "Verse 1\nAmazing grace how sweet the sound\nThat saved a wretch like me\n\nVerse 2\n'Twas grace that taught my heart to fear\nAnd grace my fears relieved",
      },
    ],
    [
      "ChordPro, chords taken out",
      "vision.cho",
      CHORDPRO,
      {
        title: "Be Thou My Vision",
        author: "Irish traditional",
        copyright: "Public Domain",
        lyrics: "Verse 1\nBe thou my vision, O Lord of my heart\n\nChorus\nHigh King of heaven",
      },
    ],
    ["plain words, titled by the file", "Psalm 23 (Crimond).txt", "The Lord's my shepherd\nI'll not want\n", { title: "Psalm 23 (Crimond)", author: null, lyrics: "The Lord's my shepherd\nI'll not want" }],
  ])("%s", (_what, name, text, want) => {
    expect(readSongFile(name, text)).toMatchObject(want);
  });
});

describe("EasyWorship's RTF", () => {
  it("keeps the words and lines, decodes escapes, leaves out tables and hidden groups", () => {
    const rtf =
      "{\\rtf1\\ansi\\deff0\\sdeasyworship2{\\fonttbl{\\f0 Tahoma;}}{\\colortbl ;\\red255\\green255\\blue255;}" +
      "{\\*\\generator Riched20;}\\pard\\sdlistlevel0\\f0\\fs24 Verse 1\\par Caf\\'e9 of grace\\par " +
      "God\\rquote s love \\u8212?\\~so wide\\line {\\b braced\\}} text\\par\\par\\par Chorus\\par Amen\\par}";
    expect(rtfToText(rtf)).toBe("Verse 1\nCafé of grace\nGod’s love — so wide\nbraced} text\n\nChorus\nAmen");
  });

  it("plain text passes through tidied", () => {
    expect(rtfToText("Line one\r\n\r\n\r\nLine two  \n")).toBe("Line one\n\nLine two");
  });
});

describe("sections and keys", () => {
  it("splits at blank lines and takes a first line that names the section", () => {
    expect(songSections("Verse 1\nA\nB\n\n \nChorus:\nC\n\nD\nE\n\nChorus")).toEqual([
      { label: "Verse 1", lines: ["A", "B"] },
      { label: "Chorus", lines: ["C"] },
      { label: null, lines: ["D", "E"] },
      // A name alone is the words of that section.
      { label: null, lines: ["Chorus"] },
    ]);
  });

  it("title and author match whatever their case and spacing", () => {
    expect(songKey(" Amazing  Grace", "John Newton")).toBe(songKey("amazing grace", "JOHN NEWTON "));
    expect(songKey("Amazing Grace", null)).not.toBe(songKey("Amazing Grace", "John Newton"));
  });
});

describe("a SongSelect footer of Public Domain", () => {
  it("is kept as the copyright, not taken for a writer", () => {
    const text = ["Abide with Me", "", "Verse 1", "Abide with me fast falls the eventide", "", "CCLI Song # 31425", "Henry Francis Lyte | William Henry Monk", "Public Domain", "CCLI License # 1234567"].join("\n");
    expect(readSongFile("abide.txt", text)).toMatchObject({ title: "Abide with Me", author: "Henry Francis Lyte, William Henry Monk", copyright: "Public Domain", ccli: "31425" });
  });
});

describe("words pasted or read from a lyrics page", () => {
  const core = (lyrics: string[], copyright: string | null = null, author: string | null = null) => ({ title: "Amazing Grace", author, lyrics: lyrics.join("\n"), copyright });
  it.each([
    [
      "the title, the credit and the CCLI lines come out of the words into the fields",
      core(["Amazing Grace", "Words and Music by John Newton", "", "Amazing grace how sweet the sound", "That saved a wretch like me", "", "CCLI Song # 22025", "CCLI License # 99999"], "CCLI Song # 22025"),
      { title: "Amazing Grace", author: "John Newton", ccli: "22025", copyright: null, lyrics: "Amazing grace how sweet the sound\nThat saved a wretch like me" },
    ],
    [
      "a © line is the copyright; the artist - title heading goes; the core's author stays",
      core(["Chris Tomlin - Amazing Grace", "", "Amazing grace", "My chains are gone", "", "© 2006 worshiptogether.com songs"], "© 2006 worshiptogether.com songs", "Chris Tomlin"),
      { author: "Chris Tomlin", copyright: "© 2006 worshiptogether.com songs", ccli: null, lyrics: "Amazing grace\nMy chains are gone" },
    ],
    [
      "a line of the words that only starts like a credit stays, and so does the title sung inside the song",
      core(["Words of life and beauty", "Amazing grace", "Music: Lowell Mason"]),
      { author: "Lowell Mason", lyrics: "Words of life and beauty\nAmazing grace" },
    ],
  ])("%s", (_name, fetched, want) => {
    expect(tidyFetched(fetched)).toMatchObject(want);
  });
});

// One small file per family of ChordPro directives: what a congregation
// would see is the words and the section names, nothing for the players.
describe("ChordPro files read as their writers mean them", () => {
  const words = (d: SongDraft) => d.lyrics;
  it.each<[string, string, Partial<SongDraft>]>([
    [
      "the song's facts, long and short names, with or without a colon",
      ["{t Abide With Me}", "{st: Eventide}", "{artist: Henry F. Lyte}", "{composer William H. Monk}", "{key: Eb}", "{capo: 1}", "{copyright: Public Domain}", "{ccli: 27640}", "Abide with [Eb]me"].join("\n"),
      { title: "Abide With Me", author: "Henry F. Lyte, William H. Monk", key: "Eb", capo: "1", copyright: "Public Domain", ccli: "27640", lyrics: "Abide with me" },
    ],
    [
      "the title further down, and the subtitle as author when no one is named",
      ["[G]Lines before the title", "{title:It Is Well}", "{subtitle: Horatio Spafford}"].join("\n"),
      { title: "It Is Well", author: "Horatio Spafford", lyrics: "Lines before the title" },
    ],
    [
      "meta directives of the newer files",
      ["{meta: title Holy, Holy, Holy}", "{meta artist Reginald Heber}", "{meta: key D}", "Holy, holy, holy"].join("\n"),
      { title: "Holy, Holy, Holy", author: "Reginald Heber", key: "D", lyrics: "Holy, holy, holy" },
    ],
    [
      "comments naming a part start it; other remarks are left out",
      ["{title: Song}", "{c: Verse 1}", "First line", "{comment: Slowly, and repeat twice}", "{ci: Chorus}", "Sing it", "{cb: Play the intro again}"].join("\n"),
      { lyrics: "Verse 1\nFirst line\n\nChorus\nSing it" },
    ],
    [
      "chorus, verse and bridge blocks, labelled old and new ways, and {chorus} sung again",
      ["{title: Blocks}", "{start_of_verse: Verse 1}", "[C]Verse words", "{end_of_verse}", "{soc}", "Chorus [F]words", "{eoc}", "{sov label=\"Verse 2\"}", "More words", "{eov}", "{chorus}", "{sob}", "Bridge words", "{eob}"].join("\n"),
      { lyrics: "Verse 1\nVerse words\n\nChorus\nChorus words\n\nVerse 2\nMore words\n\nChorus\nChorus words\n\nBridge\nBridge words" },
    ],
    [
      "grids, tablature and notation blocks are the players'",
      ["{title: Grids}", "{start_of_grid}", "| C . . . | G . . . |", "{end_of_grid}", "{sot}", "e|---0---|", "{eot}", "{start_of_abc}", "X:1", "{end_of_abc}", "Sung words"].join("\n"),
      { lyrics: "Sung words" },
    ],
    [
      "chord definitions, transposing, layout and unknown directives are left out, with chord-only lines",
      ["{title: Layout}", "{define: Asus4 base-fret 1 frets x 0 2 2 3 0}", "{chord: Asus4}", "{transpose: 2}", "{textfont: Times}", "{columns: 2}", "{new_page}", "{tempo: 72}", "{x_custom: anything}", "{image: src=cross.png}", "[A] [D] [E]", "[A]Words [D]here"].join("\n"),
      { lyrics: "Words here" },
    ],
    [
      "facts meant for one instrument are not the song's; its blocks are still sung",
      ["{title-guitar: For the guitar}", "{title: The Song}", "{soc-piano}", "Piano chorus", "{eoc-piano}"].join("\n"),
      { title: "The Song", lyrics: "Chorus\nPiano chorus" },
    ],
  ])("%s", (_, text, want) => {
    const d = readSongFile("file name.cho", text);
    expect(d).toMatchObject(want);
    expect(words(d)).not.toMatch(/[{}[\]]/);
  });

  it("several songs in one file become several songs, each with its own facts", () => {
    const text = ["{title: First}", "{key: G}", "One", "{new_song}", "{t: Second}", "{artist: Someone}", "Two", "{ns}", "Three, with no title"].join("\n");
    expect(readSongFiles("hymns.cho", text).map((d) => [d.title, d.author, d.key ?? null, d.lyrics])).toEqual([
      ["First", null, "G", "One"],
      ["Second", "Someone", null, "Two"],
      ["hymns 3", null, null, "Three, with no title"],
    ]);
  });
});
