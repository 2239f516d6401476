// The records the core sends the pages, as their JSON forms.

export interface ScriptureReference {
  book: string;
  chapter: number;
  verseStart: number;
  verseEnd?: number;
  confidence: number | null;
  raw: string;
  invalidChapter?: boolean;
  isFuzzyMatch?: boolean;
  matchedInput?: string;
  isRelative?: boolean;
}

export interface RangeVerse {
  verse: number;
  text: string;
}

export interface VerseResult {
  id: string;
  reference: ScriptureReference;
  text: string;
  translation: string;
  translationLabel?: string;
  timestamp: number;
  rangeVerses?: RangeVerse[];
  secondaryText?: string;
  secondaryTranslation?: string;
  secondaryTranslationLabel?: string;
  secondaryLayout?: string;
  suggestOnly?: boolean;
  missingVerses?: number[];
}

export interface InvalidReference {
  reference: string;
  reason: string;
  suggestion?: string;
}

export interface FollowPassage {
  label: string;
  book: string;
  chapter: number;
  verses: number[];
  index: number | null;
  queue: RangeVerse[];
  translation: string;
  shownBy: string | null;
  following: boolean;
}

export interface LookupResult {
  verse: VerseResult | null;
  invalid: InvalidReference[];
  // Every reference the query named, in order; verse is the first.
  verses?: VerseResult[];
}

export interface BibleVerse {
  bookName: string;
  chapter: number;
  verse: number;
  text: string;
  translation: string;
}

// One translation's text of a verse or range (bible_verse_translations).
export interface VerseInTranslation {
  code: string;
  label: string;
  text: string;
  isImported: boolean;
  score: number | null;
}

export interface Translation {
  code: string;
  fullName: string;
  isImported?: boolean;
  abbreviation?: string | null;
}

export interface TranscriptUpdate {
  text: string;
  timestamp: number;
  isFinal: boolean;
}

export interface LyricFrame {
  songId: number;
  source: string;
  title: string;
  section: string | null;
  lines: string[];
}

export interface NoteRun {
  text: string;
  italic?: boolean;
  underline?: boolean;
}

export interface NoteBlock {
  kind: string;
  runs: NoteRun[];
  ordinal?: number | null;
}

export interface NoteFrame {
  text: string;
  title?: string | null;
  blocks?: NoteBlock[];
  noteId?: string | null;
  pageIndex?: number;
  pageTotal?: number;
  sizeScale?: number | null;
}

export type Range = [number, number];

export interface ScriptureHighlightPayload {
  verseId: string;
  ranges: Range[];
  secondaryRanges: Range[];
}

export interface DisplayBackground {
  backgroundMode: string;
  backgroundColor: string;
  gradientFrom: string;
  gradientTo: string;
  gradientAngle: number;
  backgroundImage: string | null;
}

export interface DisplayTheme extends DisplayBackground {
  textColor: string;
  textBold: boolean;
  referenceColor: string;
  referenceFontFamily: string;
  referenceBold: boolean;
  referenceFontSize: number;
  referenceAlign: string;
  referencePosition: string;
  fontFamily: string;
  fontSize: number;
  textAlign: string;
  textOutline: boolean;
  textOutlineColor: string;
  textOutlineWidth: number;
  textShadow: boolean;
  textShadowColor: string;
  textShadowBlur: number;
  textShadowX: number;
  textShadowY: number;
  textUppercase: boolean;
  highlightColor: string;
  highlightTextColor: string;
  songBackground: DisplayBackground | null;
  noteBackground: DisplayBackground | null;
}

export interface DisplayStatePayload {
  theme: DisplayTheme;
  mode: string;
  verse: VerseResult | null;
  parkedVerse: VerseResult | null;
  lyric: LyricFrame | null;
  note: NoteFrame | null;
  highlights: Range[];
  secondaryHighlights: Range[];
  secondaryTranslation: string | null;
  lastSecondaryTranslation: string | null;
  secondaryLayout: string;
  live: boolean;
  // Added later than the rest: older cores leave them out.
  black?: boolean;
  fullscreen?: boolean;
  coversOperator?: boolean;
}

// The display window as it is now (`display_window_state`): full screen or
// not, and whether it lies over the operator's window.
export interface DisplayWindowState {
  fullscreen: boolean;
  coversOperator: boolean;
}

export const DEFAULT_THEME: DisplayTheme = {
  backgroundMode: "solid",
  backgroundColor: "#000000",
  gradientFrom: "#0f172a",
  gradientTo: "#1e1b4b",
  gradientAngle: 135,
  backgroundImage: null,
  textColor: "#ffffff",
  textBold: false,
  referenceColor: "#9ca3af",
  referenceFontFamily: "",
  referenceBold: false,
  referenceFontSize: 16,
  referenceAlign: "center",
  referencePosition: "below",
  fontFamily: "Georgia, serif",
  fontSize: 48,
  textAlign: "center",
  textOutline: true,
  textOutlineColor: "#000000",
  textOutlineWidth: 2,
  textShadow: true,
  textShadowColor: "rgba(0,0,0,0.8)",
  textShadowBlur: 4,
  textShadowX: 2,
  textShadowY: 2,
  textUppercase: false,
  highlightColor: "#facc15",
  highlightTextColor: "#000000",
  songBackground: null,
  noteBackground: null,
};

// "John 3:16", "John 3:16-18", "Psalms 23" (no verse given: 0).
export function referenceLabel(r: ScriptureReference): string {
  let s = `${r.book} ${r.chapter}`;
  if (r.verseStart > 0) s += `:${r.verseStart}`;
  if (r.verseEnd !== undefined && r.verseEnd !== null && r.verseEnd > r.verseStart) s += `-${r.verseEnd}`;
  return s;
}

// Imported translations show their own name; built-in ones their code.
export function translationLabel(v: VerseResult): string {
  return v.translationLabel && v.translationLabel.length > 0 ? v.translationLabel : v.translation;
}

// One line of the core's diagnostic log (`diag_log`, `diag_get_logs`).
export interface DiagLine {
  ts: number;
  tag: string;
  msg: string;
  level: string;
}

// The speech engine's state (`stt_status`).
export interface SttStatus {
  mode: string;
  engine: string;
  message: string;
  source?: string;
}

// The translation the preacher named (`translation_auto_detected`).
export interface TranslationSwitch {
  to: string;
  show: string | null;
}

// An output window closed because its monitor went (`output_monitor_lost`).
export interface OutputMonitorLost {
  what: string;
  stuck: boolean;
}
