// Sermon notes and text slides as the display shows them: the body's light
// markers (# headings, - and * points, 1. numbered points, > quotes, *italic*,
// __underlined__, **strong**, `code`) read into blocks of formatted runs, a
// page at a time. A line of three dashes starts a new page; a note without
// one gets a page for each heading.
import type { NoteBlock, NoteRun } from "../../shared/records";

export interface NotePage {
  text: string;
  blocks: NoteBlock[];
}

export const MAX_PAGES = 200;
const MAX_BLOCKS = 200;

const RULE = /^\s*(?:-{3,}|\*{3,}|_{3,})\s*$/;
const HEADING = /^\s*#{1,6}\s+(.*)$/;
const BULLET = /^\s*[-*•]\s+(.*)$/;
const NUMBERED = /^\s*(\d{1,6})[.)]\s+(.*)$/;
const QUOTE = /^\s*>\s?(.*)$/;

// The runs of one line: *x* and _x_ in italics, __x__ underlined; ** and `
// only go (the display has no bold), so does a marker left unpaired.
export function noteRuns(line: string): NoteRun[] {
  const runs: NoteRun[] = [];
  let italic = false;
  let underline = false;
  let text = "";
  const flush = () => {
    if (text) runs.push({ text, italic, underline });
    text = "";
  };
  const closes = (marker: string, from: number) => line.indexOf(marker, from) >= 0;
  for (let i = 0; i < line.length; ) {
    const two = line.slice(i, i + 2);
    if (two === "**") {
      i += 2;
      continue;
    }
    if (two === "__" && (underline || closes("__", i + 2))) {
      flush();
      underline = !underline;
      i += 2;
      continue;
    }
    const c = line[i];
    if (c === "`") {
      i += 1;
      continue;
    }
    // A lone * or _ inside a word (2*3, snake_case) is kept as written.
    const wordBefore = i > 0 && /\w/.test(line[i - 1]);
    const wordAfter = i + 1 < line.length && /\w/.test(line[i + 1]);
    if ((c === "*" || c === "_") && (italic ? !wordAfter || c === "*" : !wordBefore && wordAfter && closes(c, i + 1))) {
      flush();
      italic = !italic;
      i += 1;
      continue;
    }
    text += c;
    i += 1;
  }
  flush();
  return runs;
}

const runsText = (runs: NoteRun[]) => runs.map((r) => r.text).join("");

function block(kind: string, line: string, ordinal?: number): NoteBlock | null {
  const runs = noteRuns(line.trim());
  if (!runsText(runs).trim()) return null;
  return ordinal === undefined ? { kind, runs } : { kind, runs, ordinal };
}

// One page's lines as blocks: a paragraph runs until a blank line or a line
// of another kind.
function pageBlocks(lines: string[]): NoteBlock[] {
  const blocks: NoteBlock[] = [];
  let para: string[] = [];
  const endPara = () => {
    const b = para.length ? block("paragraph", para.join(" ")) : null;
    if (b) blocks.push(b);
    para = [];
  };
  for (const line of lines) {
    let m: RegExpMatchArray | null;
    let b: NoteBlock | null = null;
    if (!line.trim()) {
      endPara();
      continue;
    }
    if ((m = line.match(HEADING))) b = block("heading", m[1]);
    else if ((m = line.match(NUMBERED))) b = block("numbered", m[2], Number(m[1]));
    else if ((m = line.match(BULLET))) b = block("bullet", m[1]);
    else if ((m = line.match(QUOTE))) b = block("quote", m[1]);
    else {
      para.push(line.trim());
      continue;
    }
    endPara();
    if (b) blocks.push(b);
  }
  endPara();
  return blocks.slice(0, MAX_BLOCKS);
}

export function blockText(b: NoteBlock): string {
  const t = runsText(b.runs);
  if (b.kind === "bullet") return `• ${t}`;
  if (b.kind === "numbered" && typeof b.ordinal === "number") return `${b.ordinal}. ${t}`;
  return t;
}

export function notePages(body: string): NotePage[] {
  const lines = body.replace(/\r\n?/g, "\n").split("\n");
  const groups: string[][] = [[]];
  const byRule = lines.some((l) => RULE.test(l));
  for (const line of lines) {
    const last = groups[groups.length - 1];
    if (byRule ? RULE.test(line) : HEADING.test(line) && last.some((l) => l.trim())) {
      groups.push(byRule ? [] : [line]);
      continue;
    }
    last.push(line);
  }
  const pages: NotePage[] = [];
  for (const g of groups) {
    const blocks = pageBlocks(g);
    if (blocks.length) pages.push({ blocks, text: blocks.map(blockText).join("\n") });
    if (pages.length === MAX_PAGES) break;
  }
  return pages;
}
