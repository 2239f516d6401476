// Which of its two roles the page plays in this window.
import type { Bridge } from "./bridge";

// The display window carries this title; a query (?role=display) also works.
export const DISPLAY_WINDOW_TITLE = "Vantora — Display";

export async function pageRole(bridge: Bridge, search: string): Promise<"display" | "operator"> {
  const role = new URLSearchParams(search).get("role");
  if (role === "display" || role === "operator") return role;
  try {
    const title = await bridge.invoke<string>("plugin:window|title");
    if (title === DISPLAY_WINDOW_TITLE) return "display";
  } catch {
    // Outside the program's windows: the operator page.
  }
  return "operator";
}
