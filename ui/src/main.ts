// Picks the page's role: the same page runs as the operator's window and
// as the audience display.
import "@fontsource/inter/latin-400.css";
import "@fontsource/inter/latin-600.css";
import "@fontsource/source-serif-4/latin-400.css";
import "@fontsource/source-serif-4/latin-700.css";
import "./style.css";
import { pageBridge } from "./bridge";
import { DisplayPage } from "./display";
import { OperatorPage } from "./operator";
import { pageRole } from "./role";


async function boot(): Promise<void> {
  const host = document.getElementById("app");
  if (!host) return;
  const bridge = pageBridge();
  const role = await pageRole(bridge, window.location.search);
  document.documentElement.dataset.role = role;
  const page = role === "display" ? new DisplayPage(bridge, host) : new OperatorPage(bridge, host);
  await page.start();
}

void boot();
