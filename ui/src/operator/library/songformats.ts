// Turns the texts the core reads for us (song files, EasyWorship's RTF
// lyrics) into songs: title, author, copyright, CCLI number and lyrics as
// one text whose sections are separated by blank lines.

export interface SongDraft {
  title: string;
  author: string | null;
  lyrics: string;
  ccli: string | null;
  copyright: string | null;
  // What the players need (ChordPro's key and capo); never in the words.
  key?: string | null;
  capo?: string | null;
}

const MAX_FIELD = 300;

// Lines joined, runs of blank lines made one, no blank line at either end.
export function tidyLyrics(text: string): string {
  return text
    .replace(/\r\n?/g, "\n")
    .split("\n")
    .map((l) => l.replace(/[ \t\u00a0]+$/g, ""))
    .join("\n")
    .replace(/\n{3,}/g, "\n\n")
    .replace(/^\n+|\n+$/g, "");
}

const field = (s: string | null | undefined): string | null => {
  const t = (s ?? "").trim();
  return t ? t.slice(0, MAX_FIELD) : null;
};

// "Psalm 23 (Crimond).txt" → "Psalm 23 (Crimond)".
export function titleFromFileName(name: string): string {
  const base = name.replace(/^.*[\\/]/, "");
  const dot = base.lastIndexOf(".");
  return (dot > 0 ? base.slice(0, dot) : base).trim() || "Untitled";
}

// The names SongSelect and most song files give a section.
const SECTION = /^(verse|chorus|refrain|pre-?chorus|bridge|tag|intro|outro|ending|coda|interlude|vamp|misc)(\s+\d+[a-z]?)?\s*:?$/i;
export function isSectionLabel(line: string): boolean {
  return SECTION.test(line.trim());
}

// ---- SongSelect .usr -----------------------------------------------------------

// [S A...] with Title=, Author=, Copyright=, Fields= (section names split by
// /t) and Words= (sections split by /t, lines by /n).
function readUsr(text: string): SongDraft | null {
  if (!/^\s*\[File\]/i.test(text) && !/^Type=SongSelect/im.test(text)) return null;
  const values = new Map<string, string>();
  let ccli: string | null = null;
  for (const line of text.replace(/\r\n?/g, "\n").split("\n")) {
    const head = /^\[S\s+A?(\d+)\]/i.exec(line.trim());
    if (head) ccli = head[1];
    const m = /^([A-Za-z]+)=(.*)$/.exec(line);
    if (m) values.set(m[1].toLowerCase(), m[2]);
  }
  const words = values.get("words");
  if (words === undefined) return null;
  const names = (values.get("fields") ?? "").split("/t");
  const sections = words.split("/t").map((w, i) => {
    const body = w.split("/n").join("\n").trim();
    const name = (names[i] ?? "").trim();
    return name && body ? `${name}\n${body}` : body;
  });
  return {
    title: field(values.get("title")) ?? "Untitled",
    author: field((values.get("author") ?? "").split("|").map((a) => a.trim()).filter(Boolean).join(", ")),
    copyright: field((values.get("copyright") ?? "").split("|").map((a) => a.trim()).filter(Boolean).join(", ")),
    ccli,
    lyrics: tidyLyrics(sections.filter(Boolean).join("\n\n")),
  };
}

// ---- ChordPro ------------------------------------------------------------------

// A directive on a line of its own: {name}, {name: value} or {name value};
// the name may carry a selector ("title-guitar", "soc-piano!").
const DIRECTIVE = /^\{\s*([a-z][a-z0-9_]*)((?:-[a-z0-9_]+!?)?)\s*(?:[:\s]\s*([\s\S]*?))?\s*\}$/i;
// Whether a text is ChordPro at all: one such directive, or chords in words.
const LOOKS_CHORDPRO = /^\s*\{\s*[a-z][a-z0-9_-]*!?\s*(?:[:\s][^}]*)?\}\s*$/im;

const SHORT: Record<string, string> = {
  t: "title", st: "subtitle", c: "comment", ci: "comment_italic", cb: "comment_box",
  soc: "start_of_chorus", eoc: "end_of_chorus", sov: "start_of_verse", eov: "end_of_verse",
  sob: "start_of_bridge", eob: "end_of_bridge", sot: "start_of_tab", eot: "end_of_tab",
  sog: "start_of_grid", eog: "end_of_grid", ns: "new_song", np: "new_page", npp: "new_physical_page",
  colb: "column_break", col: "columns", g: "grid", ng: "no_grid",
};
// Blocks whose lines are for the players, never the words: tablature, chord
// grids, music notation, pictures and free text boxes.
const NOT_WORDS = new Set(["tab", "grid", "abc", "ly", "svg", "textblock", "musicxml"]);
const AUTHORS = new Set(["artist", "composer", "lyricist", "arranger"]);

// label="Verse 2" (newer files) or the bare text (older ones).
function blockLabel(value: string): string {
  const m = /(?:^|\s)label\s*=\s*"([^"]*)"/i.exec(value) ?? /(?:^|\s)label\s*=\s*(\S+)/i.exec(value);
  return (m ? m[1] : /=/.test(value) ? "" : value).trim();
}

const CHORD = /\[[^\]\n]{0,24}\]/g;

interface ChordProSong extends SongDraft {
  authors: string[];
  subtitle: string | null;
}

function readChordProSongs(text: string): SongDraft[] | null {
  if (!LOOKS_CHORDPRO.test(text)) return null;
  const songs: SongDraft[] = [];
  const blank = (): ChordProSong => ({ title: "", author: null, copyright: null, ccli: null, lyrics: "", authors: [], subtitle: null });
  let song = blank();
  let out: string[] = [];
  // The lines of the last chorus, for {chorus}, which sings it again.
  let chorus: string[] = [];
  let inChorus = false;
  let skipping: string | null = null;
  const fresh = () => {
    song = blank();
    out = [];
    chorus = [];
    inChorus = false;
    skipping = null;
  };
  const finish = () => {
    song.lyrics = tidyLyrics(out.join("\n"));
    song.author = field(song.authors.length ? song.authors.join(", ") : song.subtitle);
    const draft: SongDraft = { title: song.title, author: song.author, copyright: song.copyright, ccli: song.ccli, lyrics: song.lyrics, key: song.key ?? null, capo: song.capo ?? null };
    if (draft.lyrics || draft.title) songs.push(draft);
  };
  const startSection = (label: string) => {
    if (out.length && out[out.length - 1] !== "") out.push("");
    if (label) out.push(label);
  };
  const meta = (name: string, value: string) => {
    if (!value) return;
    if (name === "title") song.title ||= value;
    else if (name === "subtitle") song.subtitle ??= value;
    else if (AUTHORS.has(name)) song.authors.push(value);
    else if (name === "copyright") song.copyright = field(value);
    else if (name === "ccli") song.ccli = field(/(\d{3,})/.exec(value)?.[1] ?? value);
    else if (name === "key") song.key = field(value);
    else if (name === "capo") song.capo = field(value);
  };
  for (const raw of text.replace(/\r\n?/g, "\n").split("\n")) {
    const line = raw.trim();
    if (line.startsWith("#")) continue;
    const d = DIRECTIVE.exec(line);
    if (d) {
      const name = SHORT[d[1].toLowerCase()] ?? d[1].toLowerCase();
      const value = (d[3] ?? "").trim();
      const block = /^(start|end)_of_(.+)$/.exec(name);
      // A fact meant for one instrument or player ("title-guitar") is not
      // the song's; a block for one is still sung with the same words.
      if (d[2] && !block) continue;
      if (skipping) {
        if (block && block[1] === "end" && block[2] === skipping) skipping = null;
        continue;
      }
      if (name === "new_song") {
        finish();
        fresh();
      } else if (name === "meta") {
        const m = /^(\S+)\s+([\s\S]+)$/.exec(value);
        if (m) meta(m[1].toLowerCase(), m[2].trim());
      } else if (block && block[1] === "start") {
        if (NOT_WORDS.has(block[2])) skipping = block[2];
        else {
          const given = blockLabel(value);
          const kind = block[2].replace(/_/g, "-");
          const own = kind.charAt(0).toUpperCase() + kind.slice(1);
          startSection(given || (isSectionLabel(own) ? own : ""));
          inChorus = block[2] === "chorus";
          if (inChorus) chorus = given ? [given] : ["Chorus"];
        }
      } else if (block) {
        inChorus = false;
        out.push("");
      } else if (name === "chorus") {
        // Sung again where the file says so; the label the file gives wins.
        const label = value || chorus[0] || "Chorus";
        if (chorus.length > 1) {
          startSection(label);
          out.push(...chorus.slice(1), "");
        }
      } else if (name === "comment" || name === "comment_italic" || name === "comment_box" || name === "highlight") {
        // A comment naming a part starts it; other remarks are the players'.
        if (isSectionLabel(value)) startSection(value.replace(/:$/, ""));
      } else meta(name, value);
      // Every other directive (chords, transposing, fonts, tempo, pages,
      // pictures) is for the players or the printer: left out.
      continue;
    }
    if (skipping) continue;
    const hadChords = CHORD.test(raw);
    CHORD.lastIndex = 0;
    const words = raw.replace(CHORD, "").replace(/\s{2,}/g, " ").trim();
    // A line of chords alone is not sung.
    if (hadChords && !words) continue;
    out.push(words);
    if (inChorus && words) chorus.push(words);
  }
  finish();
  return songs;
}

// ---- SongSelect text and plain text ---------------------------------------------

const PUBLIC_DOMAIN = /^public domain\.?$/i;
// "Words and Music by …", "Music: …", "Written by …": who wrote it.
const CREDIT = /^(?:words\s*(?:&|and)\s*music|words|lyrics|music|written|composed|arranged|arr\.)\s*(?:by\b\s*:?|:)\s*(.{2,})$/i;
// "CCLI Song # 22025" is the song's number; "CCLI License # …" the church's.
const CCLI_SONG = /^ccli\s*(?:song)?\s*(?:#|no\.?|number)?\s*:?\s*(\d{3,})\s*$/i;
const CCLI_OTHER = /^(?:ccli\s+licen[cs]e|for use solely with|all rights reserved|www\.ccli\.com)/i;

// A song read from pasted words or a lyrics page: its title, credit and
// CCLI lines come out of the words and into the song's fields (the core
// leaves them in and may take the CCLI line for the copyright).
export function tidyFetched(f: { title: string; author: string | null; lyrics: string; copyright: string | null }): SongDraft {
  const song: SongDraft = { title: f.title.trim() || "Untitled", author: field(f.author), copyright: null, ccli: null, lyrics: "" };
  const titleKey = song.title.toLowerCase();
  const kept: string[] = [];
  let seenWords = false;
  const lines = tidyLyrics(f.lyrics).split("\n");
  lines.forEach((raw, i) => {
    const line = raw.trim();
    const low = line.toLowerCase();
    // The title (alone, or with the artist) heading the words: a line of its
    // own, with a blank line or a credit under it; sung, it stays.
    const next = (lines[i + 1] ?? "").trim();
    const heading = next === "" || CREDIT.test(next) || CCLI_SONG.test(next);
    if (!seenWords && heading && line && (low === titleKey || low.endsWith(` - ${titleKey}`) || low.startsWith(`${titleKey} - `))) return;
    const credit = CREDIT.exec(line);
    if (credit && !isSectionLabel(line)) {
      song.author ??= field(credit[1]);
      return;
    }
    const number = CCLI_SONG.exec(line);
    if (number) {
      song.ccli ??= number[1];
      return;
    }
    if (CCLI_OTHER.test(line)) return;
    if (/^(©|\(c\)\s|copyright\s)/i.test(line) || PUBLIC_DOMAIN.test(line)) {
      song.copyright ??= field(line);
      return;
    }
    if (line) seenWords = true;
    kept.push(raw);
  });
  // The core takes the first line naming CCLI for the copyright: its number
  // is the song's CCLI number, not who holds its rights.
  const c = field(f.copyright);
  if (c && /ccli/i.test(c) && !/©|copyright|public domain/i.test(c)) song.ccli ??= /(\d{3,})/.exec(c)?.[1] ?? null;
  else if (c) song.copyright ??= c;
  song.lyrics = tidyLyrics(kept.join("\n"));
  return song;
}

// SongSelect's text export: the title, the sections, then CCLI's footer
// (the song number, the writers, the copyright, the terms line).
function readPlain(text: string, fileName: string): SongDraft {
  const lines = text.replace(/^\ufeff/, "").replace(/\r\n?/g, "\n").split("\n").map((l) => l.replace(/\s+$/g, ""));
  const song: SongDraft = { title: "", author: null, copyright: null, ccli: null, lyrics: "" };
  const footerAt = lines.findIndex((l) => /^CCLI Song\s*(#|No\.?|Number)/i.test(l.trim()));
  let body = lines;
  if (footerAt >= 0) {
    song.ccli = field(/(\d{3,})/.exec(lines[footerAt])?.[1]);
    body = lines.slice(0, footerAt);
    const footer = lines.slice(footerAt + 1).map((l) => l.trim()).filter(Boolean);
    for (const l of footer) {
      if (/^(©|\(c\)|copyright)/i.test(l) || PUBLIC_DOMAIN.test(l)) song.copyright ??= field(l);
      else if (/^(for use solely|ccli licen[cs]e|note:)/i.test(l)) continue;
      else song.author ??= field(l.replace(/\s*\|\s*/g, ", "));
    }
  } else {
    const c = lines.findIndex((l) => /^(©|copyright\s)/i.test(l.trim()));
    if (c >= 0) {
      song.copyright = field(lines[c]);
      body = lines.filter((_, i) => i !== c);
    }
  }
  // The title is the first line when a blank line or a section follows it.
  const first = body.findIndex((l) => l.trim() !== "");
  if (first >= 0 && !isSectionLabel(body[first])) {
    const next = body[first + 1];
    if (next === undefined || next.trim() === "" || isSectionLabel(next) || footerAt >= 0) {
      song.title = body[first].trim();
      body = body.slice(first + 1);
    }
  }
  song.title ||= titleFromFileName(fileName);
  song.lyrics = tidyLyrics(body.join("\n"));
  return song;
}

// Every song a file holds: one, or several in a ChordPro file.
export function readSongFiles(name: string, text: string): SongDraft[] {
  const usr = readUsr(text);
  const songs = usr ? [usr] : readChordProSongs(text) ?? [readPlain(text, name)];
  if (songs.length === 0) songs.push({ title: "", author: null, copyright: null, ccli: null, lyrics: "" });
  const base = titleFromFileName(name);
  return songs.map((song, i) => ({ ...song, title: (song.title.trim() || (songs.length > 1 ? `${base} ${i + 1}` : base)).slice(0, MAX_FIELD) }));
}

export function readSongFile(name: string, text: string): SongDraft {
  return readSongFiles(name, text)[0];
}

// ---- RTF -------------------------------------------------------------------------

// Windows-1252's characters for 0x80-0x9F; the rest of the byte range is Latin-1.
const CP1252 = "€\ufffd‚ƒ„…†‡ˆ‰Š‹Œ\ufffdŽ\ufffd\ufffd‘’“”•–—˜™š›œ\ufffdžŸ";
const cp1252 = (b: number) => (b >= 0x80 && b <= 0x9f ? CP1252[b - 0x80] : String.fromCharCode(b));

// Groups whose text is not the document's words.
const SKIP = new Set(["fonttbl", "colortbl", "stylesheet", "info", "pict", "header", "footer", "footnote", "object", "themedata", "datastore", "listtable", "listoverridetable", "rsidtbl", "generator", "xmlnstbl", "latentstyles"]);

// The words of an RTF document: paragraphs as lines, escapes and \u
// characters decoded, tables and hidden groups left out.
export function rtfToText(rtf: string): string {
  if (!rtf.trimStart().startsWith("{\\rtf")) return tidyLyrics(rtf);
  let out = "";
  let depth = 0;
  let skipFrom = -1; // depth at which a skipped group began
  let uc = 1;
  let pendingSkip = 0; // fallback characters to drop after \u
  const stack: number[] = [];
  const emit = (s: string) => {
    if (skipFrom >= 0) return;
    if (pendingSkip > 0) {
      pendingSkip--;
      return;
    }
    out += s;
  };
  for (let i = 0; i < rtf.length; i++) {
    const ch = rtf[i];
    if (ch === "{") {
      stack.push(uc);
      depth++;
      if (rtf.startsWith("{\\*", i) && skipFrom < 0) skipFrom = depth;
      continue;
    }
    if (ch === "}") {
      if (skipFrom === depth) skipFrom = -1;
      depth--;
      uc = stack.pop() ?? 1;
      continue;
    }
    if (ch === "\r" || ch === "\n") continue;
    if (ch !== "\\") {
      emit(ch);
      continue;
    }
    const next = rtf[i + 1];
    if (next === undefined) break;
    if (next === "\\" || next === "{" || next === "}") {
      emit(next);
      i++;
      continue;
    }
    if (next === "'") {
      const b = parseInt(rtf.slice(i + 2, i + 4), 16);
      if (!Number.isNaN(b)) emit(cp1252(b));
      i += 3;
      continue;
    }
    if (next === "~") {
      emit(" ");
      i++;
      continue;
    }
    if (next === "\n" || next === "\r") {
      emit("\n");
      i++;
      continue;
    }
    const m = /^([a-z]{1,32})(-?\d{1,10})? ?/i.exec(rtf.slice(i + 1, i + 48));
    if (!m) {
      i++; // \* and other control symbols
      continue;
    }
    i += m[0].length;
    const word = m[1].toLowerCase();
    const arg = m[2] === undefined ? null : Number(m[2]);
    if (SKIP.has(word) && skipFrom < 0) skipFrom = depth;
    else if (word === "par" || word === "line" || word === "sect" || word === "page") {
      pendingSkip = 0;
      emit("\n");
    } else if (word === "tab") emit("\t");
    else if (word === "uc" && arg !== null) uc = Math.max(0, arg);
    else if (word === "u" && arg !== null) {
      pendingSkip = 0;
      emit(String.fromCodePoint((arg < 0 ? arg + 65536 : arg) & 0xffff || 0xfffd));
      pendingSkip = uc;
    } else if (word === "emdash") emit("—");
    else if (word === "endash") emit("–");
    else if (word === "lquote") emit("‘");
    else if (word === "rquote") emit("’");
    else if (word === "ldblquote") emit("“");
    else if (word === "rdblquote") emit("”");
    else if (word === "bullet") emit("•");
  }
  return tidyLyrics(out.split("\n").map((l) => l.trim()).join("\n"));
}

// ---- duplicates ----------------------------------------------------------------

// Songs already in the library, by title and author as the core lists them.
export function songKey(title: string, author: string | null | undefined): string {
  const norm = (s: string) => s.normalize("NFC").trim().replace(/\s+/g, " ").toLowerCase();
  return `${norm(title)}\u0000${norm(author ?? "")}`;
}

// A song's sections (split at blank lines), each with its label when its
// first line names it.
export interface SongSection {
  label: string | null;
  lines: string[];
}

export function songSections(lyrics: string): SongSection[] {
  return tidyLyrics(lyrics)
    .split(/\n\s*\n/)
    .map((block) => block.split("\n").map((l) => l.trim()).filter((l) => l !== ""))
    .filter((lines) => lines.length > 0)
    .map((lines) => (lines.length > 1 && isSectionLabel(lines[0]) ? { label: lines[0].replace(/:$/, ""), lines: lines.slice(1) } : { label: null, lines }));
}
