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
    console.log(`vantora: display page ready, showing ${page.root.dataset.kind}`);
  } else {
    const page = new OperatorPage(bridge, host);
    await page.start();
    console.log(`vantora: operator page ready, translations ${page.translationCodes().join(",") || "none"}`);
  }
}

void boot();
