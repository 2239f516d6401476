// Bible modules that ship as Windows programs (".exe"): the core hands the
// page the file's bytes and the page finds the Bible inside. Read here: a
// Zefania XML Bible carried in the file as it is, or packed in the zip
// archive of a self-extracting module. What else such a module may hold is
// not read, and the page says so before the operator picks one.

export interface ParsedVerse {
  book: number;
  chapter: number;
  verse: number;
  text: string;
}

export interface ParsedBible {
  fullName: string;
  abbreviation: string | null;
  language: string | null;
  copyright: string | null;
  sourceFormat: string;
  verses: ParsedVerse[];
}

// The sentence the dialog shows before a module is picked.
export const MODULE_KINDS =
  "A Bible module that ships as an .exe file is read when it carries a Zefania XML Bible, as a file of its own or packed in a zip archive (self-extracting modules). Other modules cannot be read here: export the Bible as XML from the program it came with, and import that.";

export const NO_BIBLE_INSIDE =
  "This module holds no Bible Vantora can read: only modules carrying a Zefania XML Bible (as a file or in a zip archive) can be imported. Export the Bible as XML from the program it came with, and import that.";

const MAX_XML_BYTES = 256 * 1024 * 1024;
const MAX_ENTRIES = 5000;

const u16 = (b: Uint8Array, at: number) => b[at] | (b[at + 1] << 8);
const u32 = (b: Uint8Array, at: number) => (b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (b[at + 3] << 24)) >>> 0;

interface ZipEntry {
  name: string;
  method: number;
  data: Uint8Array;
  size: number;
  crc: number;
}

// The entries of a zip archive that ends the file (an archive appended to a
// program is read from its end, its offsets counted from where it begins).
export function zipEntries(b: Uint8Array): ZipEntry[] {
  let end = -1;
  for (let i = b.length - 22; i >= Math.max(0, b.length - 22 - 65535); i--) {
    if (u32(b, i) === 0x06054b50) {
      end = i;
      break;
    }
  }
  if (end < 0) return [];
  const count = Math.min(u16(b, end + 10), MAX_ENTRIES);
  const dirSize = u32(b, end + 12);
  const dirOffset = u32(b, end + 16);
  const base = end - dirSize - dirOffset;
  if (base < 0) return [];
  const out: ZipEntry[] = [];
  let at = end - dirSize;
  for (let n = 0; n < count && at + 46 <= end; n++) {
    if (u32(b, at) !== 0x02014b50) break;
    const method = u16(b, at + 10);
    const crc = u32(b, at + 16);
    const packed = u32(b, at + 20);
    const size = u32(b, at + 24);
    const nameLen = u16(b, at + 28);
    const extraLen = u16(b, at + 30);
    const commentLen = u16(b, at + 32);
    const local = base + u32(b, at + 42);
    const name = new TextDecoder().decode(b.subarray(at + 46, at + 46 + nameLen));
    at += 46 + nameLen + extraLen + commentLen;
    if (local + 30 > b.length || u32(b, local) !== 0x04034b50) continue;
    const from = local + 30 + u16(b, local + 26) + u16(b, local + 28);
    if (from + packed > b.length) continue;
    out.push({ name, method, data: b.subarray(from, from + packed), size, crc });
  }
  return out;
}

// A zip entry's deflate data read as a gzip member made of it (the entry's
// own CRC-32 and size as the trailer): "gzip" is read by every engine the
// pages and their tests run on, where "deflate-raw" is not, and the CRC
// refuses a damaged entry.
async function inflateRaw(data: Uint8Array, crc: number, size: number): Promise<Uint8Array> {
  const member = new Uint8Array(10 + data.length + 8);
  member.set([0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 0xff]);
  member.set(data, 10);
  const trailer = new DataView(member.buffer, 10 + data.length);
  trailer.setUint32(0, crc >>> 0, true);
  trailer.setUint32(4, size >>> 0, true);
  const ds = new DecompressionStream("gzip");
  const writer = ds.writable.getWriter();
  void writer.write(member).catch(() => undefined);
  void writer.close().catch(() => undefined);
  return new Uint8Array(await new Response(ds.readable).arrayBuffer());
}

// The first Zefania XML text found in the module.
export async function moduleXml(b: Uint8Array): Promise<string | null> {
  for (const e of zipEntries(b)) {
    if (!/\.xml$/i.test(e.name) || e.size > MAX_XML_BYTES || (e.method !== 0 && e.method !== 8)) continue;
    let raw: Uint8Array;
    try {
      raw = e.method === 0 ? e.data : await inflateRaw(e.data, e.crc, e.size);
    } catch {
      continue;
    }
    const text = new TextDecoder().decode(raw);
    if (/<xmlbible[\s>]/i.test(text)) return text;
  }
  // Carried as it is: from its root to the root's end.
  const latin = new TextDecoder("latin1").decode(b);
  const start = latin.search(/<xmlbible[\s>]/i);
  if (start < 0) return null;
  const close = latin.toLowerCase().indexOf("</xmlbible>", start);
  if (close < 0) return null;
  const head = latin.lastIndexOf("<?xml", start);
  const from = head >= 0 && start - head < 512 ? head : start;
  return new TextDecoder().decode(b.subarray(from, close + "</xmlbible>".length));
}

const text = (e: Element | null | undefined) => (e?.textContent ?? "").replace(/\s+/g, " ").trim();
const child = (e: Element | null, name: string) => (e ? Array.from(e.children).find((c) => c.localName.toLowerCase() === name) ?? null : null);
const number = (v: string | null) => (v !== null && /^\s*\d+\s*$/.test(v) ? Number(v) : null);

// A Zefania XML Bible as the import commands take it.
export function parseZefania(xml: string, defaultName: string): ParsedBible | null {
  const doc = new DOMParser().parseFromString(xml, "text/xml");
  if (doc.getElementsByTagName("parsererror").length) return null;
  const root = doc.documentElement;
  if (!root || root.localName.toLowerCase() !== "xmlbible") return null;
  const verses: ParsedVerse[] = [];
  for (const book of Array.from(root.children).filter((c) => c.localName.toLowerCase() === "biblebook")) {
    const bn = number(book.getAttribute("bnumber"));
    if (bn === null || bn < 1 || bn > 66) continue;
    for (const chapter of Array.from(book.children).filter((c) => c.localName.toLowerCase() === "chapter")) {
      const cn = number(chapter.getAttribute("cnumber"));
      if (cn === null || cn < 1) continue;
      for (const vers of Array.from(chapter.children).filter((c) => c.localName.toLowerCase() === "vers")) {
        const vn = number(vers.getAttribute("vnumber"));
        const t = text(vers);
        if (vn !== null && vn >= 1 && t) verses.push({ book: bn, chapter: cn, verse: vn, text: t });
      }
    }
  }
  if (verses.length === 0) return null;
  const info = child(root, "information");
  const orNull = (s: string) => (s ? s.slice(0, 500) : null);
  return {
    fullName: (text(child(info, "title")) || root.getAttribute("biblename")?.trim() || defaultName).slice(0, 200),
    abbreviation: orNull(text(child(info, "identifier"))),
    language: orNull(text(child(info, "language"))),
    copyright: orNull(text(child(info, "rights")) || text(child(info, "publisher"))),
    sourceFormat: "xml",
    verses,
  };
}

// The Bible inside a module, or the sentence that says why there is none.
export async function readBibleModule(b: Uint8Array, fileName: string): Promise<ParsedBible | { problem: string }> {
  const xml = await moduleXml(b);
  if (xml === null) return { problem: NO_BIBLE_INSIDE };
  const defaultName = fileName.replace(/^.*[\\/]/, "").replace(/\.exe$/i, "") || "Imported Bible";
  return parseZefania(xml, defaultName) ?? { problem: "The Zefania XML Bible inside this module could not be read: its XML is damaged or holds no verses." };
}
