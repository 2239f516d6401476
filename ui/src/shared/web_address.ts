// Web addresses as the in-app browser takes them, and its refusals worded
// for a volunteer.
import { errorText } from "./bridge";

// What the operator typed, as an address the browser takes: a bare host
// name (a port after it included) gets https in front, the way a browser's
// own address bar does; an address with its scheme stays as typed.
export function browserAddress(typed: string): string {
  const t = typed.trim();
  if (!t) return "";
  return /^[a-z][a-z0-9+.-]*:\/\//i.test(t) || /^(about|data|file|javascript|mailto):/i.test(t) ? t : `https://${t}`;
}

// The core's refusal of an address, as a volunteer reads it.
export function addressProblem(e: unknown): string {
  const text = errorText(e);
  if (/unsupported URL scheme/i.test(text)) return "The browser opens web pages only: addresses that start with http or https.";
  if (/invalid URL/i.test(text)) return "That is not a web address. Type one like www.example.org.";
  return `The browser did not open: ${text}`;
}
