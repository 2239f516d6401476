// Picks the page's role: the same page runs as the operator's window and
// as the audience display.
import "@fontsource/inter/latin-400.css";
import "@fontsource/inter/latin-600.css";
import "@fontsource/source-serif-4/latin-400.css";
import "@fontsource/source-serif-4/latin-700.css";
import "./style.css";
import { errorText, pageBridge, type Bridge } from "./bridge";
import { DisplayPage } from "./display";
import { OperatorPage } from "./operator";
import { pageRole } from "./role";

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

// The display's console names what it shows whenever that changes, so a
// support log tells what the audience saw.
function reportShown(root: HTMLElement): void {
  let last = "";
  const report = () => {
    const content = root.querySelector<HTMLElement>("[data-testid=display-content]");
    const text = (content?.innerText ?? content?.textContent ?? "").replace(/\s+/g, " ").trim();
    const line = `${root.dataset.kind ?? "empty"}${text ? `: ${text.slice(0, 300)}` : ""}`;
    if (line === last) return;
    last = line;
    console.log(`vantora: display shows ${line}`);
  };
  new MutationObserver(report).observe(root, { subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ["data-kind"] });
  report();
}

async function boot(): Promise<void> {
  const host = document.getElementById("app");
  if (!host) return;
  const bridge = pageBridge();
  void announce(bridge);
  const role = await pageRole(bridge, window.location.search);
  document.documentElement.dataset.role = role;
  if (role === "display") {
    const page = new DisplayPage(bridge, host);
    await page.start();
    reportShown(page.root);
    console.log(`vantora: display page ready, showing ${page.root.dataset.kind}`);
  } else {
    const page = new OperatorPage(bridge, host);
    await page.start();
    console.log(`vantora: operator page ready, translations ${page.translationCodes().join(",") || "none"}`);
  }
}

void boot();
