// The pages of the program's own side windows: the presentation editor,
// the notes window, the overlay designer, the private search and the help
// pages. Each is picked
// by the page's address (`?role=...`, or `?page=` for help).
import { errorText, type Bridge } from "../shared/bridge";
import { button } from "../shared/dom";
import { EditorPage } from "./editor";
import { NotesPage } from "./notes_window";
import { DesignerPage } from "./designer";
import { HelpPage } from "./help";
import { PrivateSearchPage } from "./private_search";
import { ZoomBarPage } from "./zoom_bar";
import { INTERACT_TITLE, SourceInteractPage } from "./source_interact";

export type WindowRole = "presentation-editor" | "notes" | "designer" | "help" | "zoom-bar" | "scripture-search" | "source-interact";

export function windowRole(search: string): WindowRole | null {
  const q = new URLSearchParams(search);
  const role = q.get("role");
  if (role === "presentation-editor" || role === "notes" || role === "designer" || role === "zoom-bar" || role === "scripture-search")
    return role;
  if (q.has("page")) return "help";
  return null;
}

// The source interaction window opens the plain page: it is told by its title.
export async function interactWindow(bridge: Bridge): Promise<boolean> {
  try {
    return (await bridge.invoke<string>("plugin:window|title")) === INTERACT_TITLE;
  } catch {
    return false;
  }
}

const STYLE = `
.side { display: flex; flex-direction: column; height: 100vh; background: #0a0a0a; }
.zoom-bar { display: flex; align-items: center; gap: 6px; height: 100vh; padding: 0 8px; box-sizing: border-box; background: #0a0a0a; }
.zoom-bar .level { min-width: 48px; text-align: center; font-variant-numeric: tabular-nums; }
.side .toolbar h1 { font-size: 15px; margin: 0 12px 0 0; font-weight: 600; }
.side .body { display: grid; grid-template-columns: 260px 1fr; gap: 12px; padding: 12px; flex: 1; min-height: 0; }
.side .list { overflow: auto; }
.side .row { padding: 8px 10px; border-bottom: 1px solid var(--line); cursor: pointer; }
.side .row:hover, .side .row.current { background: var(--panel-2); }
.side .row .sub { color: var(--muted); font-size: 12px; margin-top: 2px; white-space: pre-line; }
.side .editor { display: flex; flex-direction: column; gap: 10px; padding: 12px; min-height: 0; overflow: auto; }
.side .editor input, .side .editor textarea { width: 100%; box-sizing: border-box; font: inherit; color: var(--fg); }
.side .editor textarea { min-height: 120px; resize: vertical; background: var(--panel-2); border: 1px solid var(--line); border-radius: 6px; padding: 8px; line-height: 1.5; }
.side .editor textarea.body-text { flex: 1; min-height: 260px; }
.side .status { color: var(--muted); margin-left: auto; }
.side .status.error { color: var(--live); }
.side .slide { display: grid; grid-template-columns: 28px 1fr auto; gap: 8px; align-items: start; }
.side .slide .n { color: var(--muted); padding-top: 8px; text-align: right; }
.side .prompt { position: fixed; inset: 0; background: rgba(0,0,0,.6); display: flex; align-items: center; justify-content: center; }
.side .prompt .panel { padding: 18px; gap: 12px; max-width: 420px; }
.side .prompt .actions { display: flex; gap: 8px; justify-content: flex-end; }
.side .stage { aspect-ratio: 16 / 9; background: #1b2436; border-radius: 8px; position: relative; overflow: hidden; }
.side .third { position: absolute; left: 6%; bottom: 10%; padding: 10px 18px; border-radius: 6px; }
.side .third .t { font-size: 28px; font-weight: 600; }
.side .third .s { font-size: 18px; opacity: .85; }
.side.private-search { padding: 12px 14px; gap: 10px; box-sizing: border-box; overflow: hidden; }
.side.private-search .toolbar { display: flex; align-items: center; gap: 10px; }
.side.private-search .toolbar select { margin-left: auto; max-width: 60%; }
.side.private-search .note { color: var(--muted); font-size: 12px; margin: 0; }
.side.private-search .search { display: flex; gap: 6px; }
.side.private-search .search input { flex: 1; min-width: 0; }
.side.private-search .results { overflow: auto; flex: 1; min-height: 0; display: flex; flex-direction: column; gap: 8px; }
.side.private-search .hits { list-style: none; margin: 0; padding: 0; }
.side.private-search button.hit { display: block; width: 100%; text-align: left; white-space: normal; background: transparent; border: 0; border-bottom: 1px solid var(--line); border-radius: 0; padding: 8px 4px; line-height: 1.45; }
.side.private-search .problem, .side.private-search .invalid { color: var(--live); }
.side.help .body { grid-template-columns: 220px 1fr; }
.side.interact .toolbar { display: flex; align-items: center; gap: 12px; padding: 8px 12px; }
.side.interact .toolbar .muted { flex: 1; margin: 0; }
.side.interact .interact-stage { flex: 1; min-height: 0; display: flex; align-items: center; justify-content: center; background: #000; }
.side.interact canvas { max-width: 100%; max-height: 100%; aspect-ratio: 16 / 9; }
.side.help article { padding: 16px 22px; line-height: 1.6; overflow: auto; }
.side.help article h2 { margin-top: 0; }
.side.help nav a { display: block; padding: 8px 10px; color: var(--fg); text-decoration: none; border-bottom: 1px solid var(--line); }
.side.help nav a.current { background: var(--panel-2); }
`;

function addStyle(): void {
  const s = document.createElement("style");
  s.textContent = STYLE;
  document.head.append(s);
}

export async function startWindowPage(role: WindowRole, bridge: Bridge, host: HTMLElement): Promise<void> {
  addStyle();
  const search = window.location.search;
  if (role === "presentation-editor") await new EditorPage(bridge, host).start();
  else if (role === "notes") await new NotesPage(bridge, host).start();
  else if (role === "designer") new DesignerPage(bridge, host).start();
  else if (role === "zoom-bar") await new ZoomBarPage(bridge, host).start();
  else if (role === "scripture-search") await new PrivateSearchPage(bridge, host).start();
  else if (role === "source-interact") new SourceInteractPage(bridge, host).start();
  else new HelpPage(host, search, window.location.hash).start();
  console.log(`vantora: ${role} page ready`);
}

// The operator's way into the side windows: buttons put first among the
// status bar's tools. A failure is told in the button's tooltip.
export function addSideWindowButtons(bridge: Bridge, tools: Element | null): void {
  if (!tools) return;
  const open = (cmd: string, args: Record<string, unknown>, b: () => HTMLButtonElement) => () =>
    void bridge.invoke(cmd, args).catch((e) => (b().title = errorText(e)));
  const items: [string, string, Record<string, unknown>, string][] = [
    ["Notes", "notes_popout", {}, "Sermon notes in a window of their own"],
    ["Presentations", "presentation_editor_open", { id: `pres-${Date.now().toString(36)}` }, "The presentation editor"],
    ["Private search", "scripture_search_open", {}, "Look verses up where only you see them"],
    ["Overlay designer", "designer_open", {}, "Lay out a lower third, and save it to a file or load one"],
    ["Help", "docs_open", {}, "How Vantora works"],
  ];
  const anchor = tools.firstChild;
  for (const [label, cmd, args, tip] of items) {
    let b: HTMLButtonElement;
    b = button(label, "quiet small", open(cmd, args, () => b), `open-${cmd}`);
    b.title = tip;
    tools.insertBefore(b, anchor);
  }
}
