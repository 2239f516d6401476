// The body keys each core command reads, taken from the command table's own
// source (app/commands/*.cpp: `r.set("name", wrap(body, {"key", …}, …))`),
// so that a page sending a key the core does not read, or leaving out one it
// needs, fails here as it would against the real core.
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";

export interface CommandKeys {
  keys: string[];
  // Keys the core takes as optional (std::optional parameters).
  optional: Set<string>;
}

// The text of r.set( … ) from `from`, to its closing parenthesis.
function callText(s: string, from: number): string {
  let depth = 1;
  let inString = false;
  let j = from;
  for (; j < s.length && depth > 0; j++) {
    const ch = s[j];
    if (inString) {
      if (ch === "\\") j++;
      else if (ch === '"') inString = false;
    } else if (ch === '"') inString = true;
    else if (ch === "(") depth++;
    else if (ch === ")") depth--;
  }
  return s.slice(from, j);
}

// The types of a lambda's parameters after the leading `Call&`.
function paramTypes(body: string): string[] {
  const m = /\[[^\]]*\]\s*\(([^)]*)\)/.exec(body);
  if (!m) return [];
  return m[1]
    .split(/,(?![^<]*>)/)
    .map((p) => p.trim())
    .filter((p) => p && !/^Call\s*&/.test(p));
}

export function parseCommandKeys(sources: string[]): Map<string, CommandKeys> {
  const out = new Map<string, CommandKeys>();
  for (const s of sources) {
    for (const m of s.matchAll(/\br\.set\(\s*"([a-z0-9_]+)"/g)) {
      const body = callText(s, m.index! + m[0].length);
      if (!/\bwrap\(/.test(body)) continue;
      const lists = [...body.matchAll(/\{\s*((?:"[A-Za-z0-9_]+"\s*,\s*)*"[A-Za-z0-9_]+")\s*\}\s*(?:,\s*Inject::\w+\s*)?\)/g)];
      const keys = lists.length ? [...lists[lists.length - 1][1].matchAll(/"([A-Za-z0-9_]+)"/g)].map((k) => k[1]) : [];
      const types = paramTypes(body);
      const optional = new Set(keys.filter((_, i) => /^(const\s+)?(std::)?optional</.test(types[i] ?? "")));
      out.set(m[1], { keys, optional });
    }
  }
  return out;
}

let table: Map<string, CommandKeys> | null = null;

// The table of the source tree named by VANTORA_SOURCE_DIR (set by the
// build's test command); without it no call is checked.
export function commandKeys(): Map<string, CommandKeys> {
  if (table) return table;
  const root = process.env.VANTORA_SOURCE_DIR;
  if (!root) return (table = new Map());
  const dir = join(root, "app", "commands");
  const files = readdirSync(dir).filter((f) => f.endsWith(".cpp") && !f.endsWith("_test.cpp"));
  return (table = parseCommandKeys(files.map((f) => readFileSync(join(dir, f), "utf8"))));
}

// Why the core would refuse these arguments, or null.
export function refusal(cmd: string, args: Record<string, unknown> | undefined): string | null {
  const known = commandKeys().get(cmd);
  if (!known) return null;
  const given = Object.keys(args ?? {});
  const unknown = given.filter((k) => !known.keys.includes(k));
  if (unknown.length) return `${cmd} reads no ${unknown.map((k) => `"${k}"`).join(", ")} (it reads ${known.keys.join(", ") || "nothing"})`;
  const missing = known.keys.filter((k) => !given.includes(k) && !known.optional.has(k));
  if (missing.length) return `${cmd} needs ${missing.map((k) => `"${k}"`).join(", ")}`;
  return null;
}
