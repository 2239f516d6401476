// What the Broadcast page says when the core refuses something: a sentence
// a volunteer can act on, never a bare error kind ("not found: …") or a
// system library's words.
import { errorText } from "../shared/bridge";

// Known refusals of the recording and streaming commands, by their text.
const KNOWN: [RegExp, string][] = [
  [/no active stream/i, "The stream is not running. Press Start streaming to go live again."],
  [/recording not active/i, "This recording had already stopped. Press Start recording to record again."],
  [/no unified recording/i, "The stream is not being recorded. Press Record the stream to start."],
  [/^already recording$/i, "The stream is already being recorded."],
  [/nothing was recorded/i, "Nothing was recorded: no picture reached the file. Put a source in the program, then record again."],
  [/no space left on device/i, "The disk is full. Free some space, or choose another recordings folder, then try again."],
  [/permission denied/i, "Vantora may not write there. Choose another recordings folder."],
  [/read-only file system/i, "That disk cannot be written to. Choose another recordings folder."],
  [/bad chunk batch|expected raw body|missing x-recording-id header/i, "The page sent the recording something it could not read. Stop the recording and start it again."],
  [/the worker ended without a result|background task/i, "Vantora was too busy to finish that. Try again in a moment."],
  [/no media file at /i, "The file is not there any more: it was moved or renamed, or its disk is not connected."],
  [/this page may not play /i, "Vantora may not open that file. Add it again with Add a source."],
  [/phone source .* not|phone disconnected/i, "The phone is no longer connected. Connect it again from Add a source."],
];

// The kinds the core puts in front of its texts.
const KIND_PREFIX = /^(not found|invalid input|io error|invalid argument|unsupported|busy|error):\s*/i;

export function volunteerText(e: unknown): string {
  const raw = errorText(e).trim();
  for (const [pattern, text] of KNOWN) if (pattern.test(raw)) return text;
  let text = raw.replace(KIND_PREFIX, "").trim();
  if (!text) return "Something went wrong. Try again.";
  text = text[0].toUpperCase() + text.slice(1);
  return /[.!?]$/.test(text) ? text : `${text}.`;
}
