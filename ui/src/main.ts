// Picks the page's role: the same page runs as the operator's window and
// as the audience display.
import "@fontsource/inter/latin-400.css";
import "@fontsource/inter/latin-600.css";
import "@fontsource/source-serif-4/latin-400.css";
import "@fontsource/source-serif-4/latin-700.css";
import "./shared/style.css";
import { errorText, pageBridge, type Bridge } from "./shared/bridge";
import { installErrorHook } from "./shared/error_hook";
import { DisplayPage } from "./display/display";
import { touchMediaElement } from "./broadcast/encoder";
import { OperatorPage } from "./operator/operator";
import { outputRole, ProgramOutputPage, StageOutputPage } from "./display/outputpage";
import { pageRole } from "./shared/role";
import { addSideWindowButtons, interactWindow, startWindowPage, windowRole } from "./windows/windows";

// One line in the page's console once the core answers: start-up checks and
// support read it.
async function announce(bridge: Bridge): Promise<void> {
  try {
    const pong = await bridge.invoke<string>("ping");
    const version = await bridge.invoke<string>("plugin:app|version");
    console.log(`vantora: core answered ${pong}, version ${version}`);
  } catch (e) {
    console.log(`vantora: core did not answer: ${errorText(e)}`);
  }
}

// The words as laid out (blocks apart), else as written.
const oneLine = (e: HTMLElement | null) => (e?.innerText ?? e?.textContent ?? "").replace(/\s+/g, " ").trim();
// Each child's words as written (the badge's capitals are the style sheet's).
const parts = (e: HTMLElement | null) =>
  Array.from(e?.children ?? [], (c) => (c.textContent ?? "").replace(/\s+/g, " ").trim())
    .filter((t) => t.length > 0)
    .join(" ");

// Writes a line to the console whenever what `read` gives changes, so a
// support log tells what the audience saw and what the operator was told.
function reportChanges(root: HTMLElement, read: () => string): void {
  let last: string | null = null;
  const report = () => {
    const line = read();
    if (line === last) return;
    last = line;
    console.log(`vantora: ${line}`);
  };
  new MutationObserver(report).observe(root, { subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ["data-kind", "class"] });
  report();
}

// "display shows scripture: <text> <reference>", or "... empty"; black
// counts as nothing shown.
function shownLine(who: string, root: HTMLElement): () => string {
  return () => {
    const content = root.querySelector<HTMLElement>("[data-testid=display-content]");
    const kind = root.classList.contains("black") ? "black" : (root.dataset.kind ?? "empty");
    const text = kind === "black" ? "" : oneLine(content).slice(0, 300);
    return `${who} shows ${kind}${text ? `: ${text}` : ""}`;
  };
}

const MEDIA_WARM_UP_AFTER_MS = 3000;

async function boot(): Promise<void> {
  const host = document.getElementById("app");
  if (!host) return;
  const bridge = pageBridge();
  installErrorHook(bridge, () => document.documentElement.dataset.role ?? "page");
  // The side windows (editor, notes, designer, help) have pages of their own.
  const side = windowRole(window.location.search) ?? (window.location.search === "" && (await interactWindow(bridge)) ? "source-interact" : null);
  if (side) {
    document.documentElement.dataset.role = side;
    await startWindowPage(side, bridge, host);
    return;
  }
  void announce(bridge);
  // The program output and the stage display are pages of their own.
  const output = await outputRole(bridge, window.location.search);
  if (output === "program-output") {
    document.documentElement.dataset.role = output;
    new ProgramOutputPage(bridge, host).start();
    console.log("vantora: program output page ready");
    return;
  }
  if (output === "stage-output") {
    document.documentElement.dataset.role = output;
    await new StageOutputPage(bridge, host).start();
    console.log("vantora: stage display page ready");
    return;
  }
  const role = await pageRole(bridge, window.location.search);
  document.documentElement.dataset.role = role;
  if (role === "display") {
    const page = new DisplayPage(bridge, host);
    await page.start();
    reportChanges(page.root, shownLine("display", page.root));
    console.log(`vantora: display page ready, showing ${page.root.dataset.kind}`);
  } else {
    const page = new OperatorPage(bridge, host);
    // The page is built and takes keys from here on; when it has first been
    // painted and first heard a key is when the operator can use it, while
    // its link to the core comes up beside.
    requestAnimationFrame(() => requestAnimationFrame(() => console.log("vantora: operator page painted")));
    document.addEventListener("keydown", () => console.log("vantora: operator page answered a key"), { once: true });
    await page.start();
    // The Broadcast page's sources of the last run start again now, not when it is first opened.
    void page.broadcast.restore();
    addSideWindowButtons(bridge, page.root.querySelector("footer.status .tools"));
    const bar = page.root.querySelector<HTMLElement>(".strip")!;
    const caption = () => (bar.querySelector(".preview-caption")?.textContent ?? "").trim();
    reportChanges(bar, () => `live bar says ${parts(bar.querySelector("[data-testid=on-air]"))}`);
    reportChanges(bar, () => (caption() ? `preview shows ${caption()}` : shownLine("preview", page.previewRoot())()));
    // What the arrows step through, the item up starred: "Song Amazing Grace: Verse 1* Verse 2".
    const steps = () => {
      const row = bar.querySelector<HTMLElement>("[data-testid=following]");
      const items = Array.from(row?.querySelectorAll<HTMLElement>(".follow-verse") ?? [], (c) => `${(c.textContent ?? "").trim()}${c.classList.contains("current") ? "*" : ""}`);
      const head = [row?.querySelector(".badge"), row?.querySelector(".passage-label")].map((e) => (e?.textContent ?? "").trim()).filter(Boolean).join(" ");
      return `live bar steps ${head ? `${head}: ${items.join(" ")}` : "nothing"}`;
    };
    reportChanges(bar, steps);
    const run = bar.querySelector<HTMLElement>("[data-testid=service-run]")!;
    reportChanges(run, () => `service runs ${run.hidden ? "nothing" : `${oneLine(run.querySelector("[data-testid=service-now]"))} · ${oneLine(run.querySelector("[data-testid=service-next]"))}`}`);
    // The media library as listed: each entry's name and facts, a thumbnail starred.
    const lib = page.library.root;
    reportChanges(lib, () => `library lists ${Array.from(lib.querySelectorAll<HTMLElement>("[data-testid=library-item]"), (b) => `${oneLine(b.querySelector("strong"))}${b.querySelector(".library-thumb img") ? "*" : ""} (${oneLine(b.querySelector(".settings-help"))})`).join(", ") || "nothing"}`);
    reportChanges(lib, () => `library says ${oneLine(lib.querySelector("[data-testid=library-note]"))}`);
    reportChanges(lib, () => `library shows ${oneLine(lib.querySelector("[data-testid=library-detail]")).slice(0, 100)}`);
    reportChanges(page.songs.root, () => `songs says ${oneLine(page.songs.root.querySelector("[data-testid=songs-note]"))}`);
    // The Service page's own status line, and the Account section as shown.
    reportChanges(page.plans.root, () => `service page says ${page.plans.note()}`);
    const settings = page.settings.root;
    reportChanges(settings, () => {
      const account = settings.querySelector<HTMLElement>("[data-testid=account-section]")?.parentElement ?? null;
      return settings.hidden || !account ? "account page not shown" : `account page says ${oneLine(account)}`;
    });
    const status = page.root.querySelector<HTMLElement>("[data-testid=status]")!;
    reportChanges(status, () => `status says ${oneLine(status)}`);
    // The overlay and remote bar: the link it gives, or what it says instead.
    const links = page.root.querySelector<HTMLElement>("[data-testid=links]")!;
    reportChanges(links, () => {
      const link = links.querySelector<HTMLInputElement>("[data-testid=link]");
      return link ? `links show ${link.getAttribute("aria-label")} ${link.value}` : `links say ${oneLine(links)}`;
    });
    // The broadcast's state for the support log: sources, streams, recording.
    const bc = page.broadcast.root;
    reportChanges(bc, () => `broadcast program shows ${bc.querySelector("[data-testid=scene-places]")?.textContent ?? ""}`);
    const health = () => Array.from(bc.querySelectorAll<HTMLElement>("[data-testid=dest-health] > :not([data-testid=dest-kbps]):not([data-testid=dest-drops])"), (e) => (e.textContent ?? "").trim()).join(" ");
    reportChanges(bc, () => `broadcast stream says ${health()} ${oneLine(bc.querySelector("[data-testid=stream-note]"))}`.trim());
    reportChanges(bc, () => `broadcast recording says ${oneLine(bc.querySelector("[data-testid=record-note]"))}`);
    reportChanges(bc, () => `broadcast frames say ${oneLine(bc.querySelector("[data-testid=record-frames]"))}`);
    reportChanges(bc, () => `broadcast stream recording says ${oneLine(bc.querySelector("[data-testid=record-stream-note]"))}`);
    reportChanges(bc, () => `broadcast markers say ${oneLine(bc.querySelector("[data-testid=marker-note]"))}`);
    reportChanges(bc, () => `broadcast sources say ${Array.from(bc.querySelectorAll("[data-testid=source-row]"), (r) => `${oneLine(r.querySelector<HTMLElement>(".bc-name"))}: ${oneLine(r.querySelector<HTMLElement>("[data-testid=source-state]"))}`).join(" | ")}`);
    reportChanges(bc, () => `broadcast cable lists ${Array.from(bc.querySelectorAll<HTMLElement>("[data-testid=cable-choice-item], [data-testid=cable-note]"), (e) => oneLine(e)).join(" | ")}`);
    reportChanges(bc, () => `broadcast keychain says ${oneLine(bc.querySelector("[data-testid=stream-keychain]"))}`);
    reportChanges(bc, () => `broadcast outputs say ${oneLine(bc.querySelector("[data-testid=output-note]"))}`);
    reportChanges(bc, () => `broadcast music lists ${Array.from(bc.querySelectorAll<HTMLElement>("[data-testid=music-track]"), (r) => `${oneLine(r.querySelector(".bc-name"))}${r.classList.contains("playing") ? "*" : ""}`).join(", ") || "nothing"}`);
    reportChanges(bc, () => `broadcast music says ${oneLine(bc.querySelector("[data-testid=music-note]"))}`);
    reportChanges(bc, () => `broadcast sound sources say ${Array.from(bc.querySelectorAll("[data-testid=sound-row]"), (r) => `${oneLine(r.querySelector<HTMLElement>(".bc-name"))}: ${oneLine(r.querySelector<HTMLElement>("[data-testid=sound-state]"))}`).join(" | ") || "nothing"}`);
    reportChanges(bc, () => `broadcast sound says ${oneLine(bc.querySelector("[data-testid=sound-note]"))}`);
    reportChanges(bc, () => `broadcast sound levels say ${Array.from(bc.querySelectorAll("[data-testid=sound-row]"), (r) => `${oneLine(r.querySelector<HTMLElement>(".bc-name"))}: ${oneLine(r.querySelector<HTMLElement>("[data-testid=sound-level]")) === "silent" ? "silent" : "heard"}`).join(" | ") || "nothing"}`);
    reportChanges(bc, () => `broadcast program sound is ${oneLine(bc.querySelector("[data-testid=program-level]")) === "silent" ? "silent" : "heard"}`);
    // Where the keyboard is, so a script that tabs knows when it has arrived.
    bc.addEventListener("focusin", (e) => {
      const t = e.target as HTMLElement | null;
      console.log(`vantora: broadcast focus ${t?.dataset?.testid ?? t?.tagName?.toLowerCase() ?? ""} ${oneLine(t).slice(0, 60)}`.trim());
    });
    reportChanges(bc, () => `broadcast sources note says ${oneLine(bc.querySelector("[data-testid=sources-note]"))}`);
    reportChanges(bc, () => `broadcast camera says ${oneLine(bc.querySelector("[data-testid=vcam-note]"))}`);
    reportChanges(bc, () => `broadcast ndi says ${oneLine(bc.querySelector("[data-testid=ndi-note]"))}`);
    const picker = () => new Set(Array.from(bc.querySelectorAll<HTMLElement>("[data-testid=source-picker] [data-testid]"), (e) => e.dataset.testid));
    reportChanges(bc, () => `broadcast picker holds ${[...picker()].join(" ")}`);
    reportChanges(bc, () => `broadcast studio lists ${bc.querySelectorAll("[data-testid=studio-session] option[value]:not([value=''])").length} services`);
    reportChanges(bc, () => `broadcast studio says ${oneLine(bc.querySelector("[data-testid=studio-note]"))} ${bc.querySelectorAll("[data-testid=verse-card]").length} cards, ${bc.querySelectorAll("[data-testid=card-offline]").length} offline`);
    console.log(`vantora: operator page ready, translations ${page.translationCodes().join(",") || "none"}`);
    // The media engine takes the page's thread for a good half second the
    // first time (longer on a first run, when it reads every plug-in): after
    // the start, so the operator sees and uses the page meanwhile. The
    // Broadcast page's encoders wake it themselves if they come first.
    setTimeout(touchMediaElement, MEDIA_WARM_UP_AFTER_MS);
  }
}

void boot();
