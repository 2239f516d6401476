// A failure in a page leaves a crash report beside the core's: every page
// and window of the program installs this hook before anything else runs.
import type { Bridge } from "./bridge";

// A page caught in a loop of failures would fill the crashes folder.
const MAX_REPORTS = 5;
const MAX_TEXT = 4000;

export interface PageFailure {
  message: string;
  stack: string | null;
}

// What a thrown value or a rejected promise says, in the report's words.
export function describeFailure(reason: unknown, fallback = "unknown page error"): PageFailure {
  if (reason instanceof Error) {
    const stack = typeof reason.stack === "string" && reason.stack.trim() ? reason.stack.slice(0, MAX_TEXT) : null;
    return { message: (`${reason.name}: ${reason.message}`.trim() || fallback).slice(0, MAX_TEXT), stack };
  }
  if (typeof reason === "string" && reason.trim()) return { message: reason.slice(0, MAX_TEXT), stack: null };
  if (reason === undefined || reason === null) return { message: fallback, stack: null };
  let text: string;
  try {
    text = JSON.stringify(reason) ?? String(reason);
  } catch {
    text = String(reason);
  }
  return { message: (text || fallback).slice(0, MAX_TEXT), stack: null };
}

// `page` names the page in the report; it is asked when a failure comes, as
// the role is settled only after the first answers of the core.
export function installErrorHook(bridge: Bridge, page: () => string, w: Window = window): void {
  let sent = 0;
  const seen = new Set<string>();
  const report = (f: PageFailure) => {
    const message = `${page()}: ${f.message}`;
    if (sent >= MAX_REPORTS || seen.has(message)) return;
    sent += 1;
    seen.add(message);
    // The hook must never fail itself: a core that cannot take the report
    // leaves the console line alone.
    bridge.invoke<string | null>("crash_record_frontend", { message, stack: f.stack }).then(
      (path) => console.log(`vantora: page error recorded${typeof path === "string" && path ? ` in ${path}` : " (no crash folder)"}`),
      () => undefined,
    );
  };
  w.addEventListener("error", (e: ErrorEvent) => {
    const where = e.filename ? ` (${e.filename}:${e.lineno}:${e.colno})` : "";
    const f = e.error !== undefined && e.error !== null ? describeFailure(e.error) : describeFailure(`${e.message || "script error"}${where}`);
    report(f);
  });
  w.addEventListener("unhandledrejection", (e: PromiseRejectionEvent) => report(describeFailure(e.reason, "a promise was rejected with no reason")));
}
