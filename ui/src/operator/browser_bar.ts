// The in-app browser's controls on the operator's page: a window of its own
// for web pages (an article, a church's site, the page a web page source
// shows), driven from a bar here: its address, back, forward, reload, and
// a verse selected in the page put on the display. The bar follows the
// window through the core's events, so a browser opened from elsewhere
// (a web page source) shows here too.
import { errorText, type Bridge, type Unlisten } from "../shared/bridge";
import { button, el } from "../shared/dom";
import { addressProblem, browserAddress } from "../shared/web_address";

type Say = (text: string, isError?: boolean) => void;

const MAX_ADDRESS = 2048;

export class BrowserBar {
  readonly root = el("div", { class: "links browser-bar", attrs: { "data-testid": "browser-bar", hidden: "" } });
  readonly openButton: HTMLButtonElement;
  private readonly address = el("input", {
    class: "link",
    attrs: { "aria-label": "Web address", placeholder: "Type a web address and press Enter", maxlength: String(MAX_ADDRESS), "data-testid": "browser-address" },
  });
  private readonly note = el("span", { class: "link-help muted", attrs: { role: "status", "data-testid": "browser-note" } });
  private open = false;

  constructor(private readonly bridge: Bridge, private readonly say: Say) {
    this.openButton = button("Browser", "quiet small", () => this.reveal(), "browser-open");
    this.openButton.title = "A web browser in a window of its own; a verse selected in a page goes on the display (Alt+W)";
    this.openButton.accessKey = "w";
    this.address.addEventListener("keydown", (e) => {
      if (e.key === "Enter") {
        e.preventDefault();
        void this.go(this.address.value);
      } else if (e.key === "Escape" && !this.open) {
        e.stopPropagation();
        this.hide();
      }
    });
    const nav = (label: string, action: string, tip: string) => {
      const b = button(label, "quiet small", () => void this.nav(action), `browser-${action}`);
      b.title = tip;
      return b;
    };
    const show = button("Show the selected verse", "primary small", () => void this.showSelection(), "browser-show-selection");
    show.title = "Select a reference such as John 3:16 in the page, then press this to put the verse on the display";
    this.root.append(
      el("span", { class: "link-label" }, "Browser: "),
      this.address,
      button("Go", "small", () => void this.go(this.address.value), "browser-go"),
      nav("Back", "back", "The page before"),
      nav("Forward", "forward", "The page after"),
      nav("Reload", "reload", "Load the page again"),
      show,
      button("Bring to front", "quiet small", () => void this.front(), "browser-front"),
      button("Close browser", "quiet small", () => void this.close(), "browser-close"),
      this.note,
    );
  }

  // The events it follows; their ends go to the page's own.
  async start(): Promise<Unlisten[]> {
    const ends: Unlisten[] = [];
    ends.push(await this.bridge.listen<string>("browser_url", (e) => {
      if (typeof e.payload !== "string") return;
      this.open = true;
      this.address.value = e.payload.slice(0, MAX_ADDRESS);
      this.root.hidden = false;
      console.log(`vantora: browser shows ${this.address.value}`);
    }));
    ends.push(await this.bridge.listen<string>("browser_toast", (e) => {
      if (typeof e.payload !== "string") return;
      const text = e.payload.slice(0, 200);
      this.tell(/^Displaying /.test(text) ? `${text} on the display.` : `${text}.`);
    }));
    ends.push(await this.bridge.listen<null>("browser_closed", () => {
      this.open = false;
      this.tell("The browser window is closed; type an address to open it again.");
    }));
    try {
      this.open = (await this.bridge.invoke<boolean>("browser_is_open")) === true;
    } catch {
      this.open = false;
    }
    if (this.open) this.root.hidden = false;
    return ends;
  }

  // The bar, with the keyboard in the address.
  reveal(): void {
    this.root.hidden = false;
    if (!this.open) this.tell("Type a web address and press Enter: the page opens in a window of its own.");
    this.address.focus();
    this.address.select();
  }

  hide(): void {
    this.root.hidden = true;
  }

  async go(typed: string): Promise<boolean> {
    const url = browserAddress(typed);
    if (!url) {
      this.tell("Type a web address first.", true);
      return false;
    }
    try {
      if (this.open) await this.bridge.invoke("browser_navigate", { url });
      else await this.bridge.invoke("browser_open", { url });
    } catch (e) {
      this.tell(addressProblem(e), true);
      return false;
    }
    this.open = true;
    this.root.hidden = false;
    this.tell("Select a reference in the page, then Show the selected verse.");
    return true;
  }

  private async nav(action: string): Promise<void> {
    if (!this.open) return this.tell("The browser is not open.", true);
    await this.bridge.invoke("browser_nav", { action }).catch(() => undefined);
  }

  private async showSelection(): Promise<void> {
    if (!this.open) return this.tell("Open a page first, then select a reference in it.", true);
    try {
      await this.bridge.invoke("browser_display_selection");
    } catch (e) {
      this.tell(`The selection could not be read: ${errorText(e)}`, true);
    }
  }

  private async front(): Promise<void> {
    if (!this.open) return this.tell("The browser is not open.", true);
    await this.bridge.invoke("browser_focus").catch(() => undefined);
  }

  private async close(): Promise<void> {
    if (this.open) await this.bridge.invoke("browser_close").catch(() => undefined);
    this.open = false;
    this.hide();
  }

  private tell(text: string, isError = false): void {
    this.note.textContent = text;
    this.note.classList.toggle("link-problem", isError);
    if (isError) this.say(text, true);
    console.log(`vantora: browser says ${text}`);
  }
}
