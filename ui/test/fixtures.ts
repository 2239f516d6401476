import type { VerseResult } from "../src/shared/records";

export function verse(over: Partial<VerseResult> = {}): VerseResult {
  return {
    id: "det_1_1700000000000",
    reference: { book: "John", chapter: 3, verseStart: 16, confidence: 0.93, raw: "john three sixteen" },
    text: "For God so loved the world, that he gave his only begotten Son",
    translation: "KJV",
    timestamp: 1700000000000,
    ...over,
  };
}

// `local_stt_status` as the core answers it in the engine's three usual
// states: a fresh install (the shipped engine, the better model offered),
// Whisper listening, and a computer too slow for Whisper.
export type EngineState = "fresh" | "whisper" | "slow";
export function sttStatus(state: EngineState, over: Record<string, unknown> = {}): Record<string, unknown> {
  const base = {
    model: "parakeet", present: true, downloadable: true, folder: "/d/models", file: "speech-en-1.bin", source: "vantora",
    path: "/usr/lib/vantora/engine/sphinx/en-us-bible.manifest", bytes: 912, downloadBytes: 142_000_000, downloading: false,
    crashedWhile: null, unsupported: null, gpu: { on: true, offBecause: null, restartNeeded: false, testFailed: false },
    hereWithoutAccount: true,
  };
  const engine = {
    fresh: {
      engine: "pocketsphinx", engineModel: "", engineLabel: "the built-in engine",
      engineReason: "The better speech model is not on this computer yet.",
      offer: { model: "whisper-base.en", label: "Whisper base.en", bytes: 142_000_000, text: "Download the better speech model (142 MB)" },
    },
    whisper: {
      engine: "whisper", engineModel: "whisper-base.en", engineLabel: "Whisper base.en",
      engineReason: "This computer keeps up with it in the speed test.", offer: null,
      path: "/d/models/speech-en-1.bin", bytes: 147_951_465,
    },
    slow: {
      engine: "pocketsphinx", engineModel: "", engineLabel: "the built-in engine",
      engineReason: "This computer was too slow for Whisper base.en in the speed test.", offer: null,
    },
  }[state];
  return { ...base, ...engine, ...over };
}
