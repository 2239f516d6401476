// The overlay and web-remote links: the address as text and as a QR code, or
// what stopped the server, with the way out when its port is taken.
import { errorText, type Bridge } from "../shared/bridge";
import { button, clear, el } from "../shared/dom";
import { qrSvg } from "../shared/qr";

type Say = (text: string, isError?: boolean) => void;

// The overlay's port as the core has it, and the first free one after it.
interface OverlayPorts {
  port: number;
  free: number | null;
}

function readPorts(v: unknown): OverlayPorts | null {
  if (!v || typeof v !== "object") return null;
  const p = v as Record<string, unknown>;
  if (!Number.isInteger(p.port)) return null;
  return { port: p.port as number, free: Number.isInteger(p.free) ? (p.free as number) : null };
}

const PORT_TAKEN = /address already in use/i;

export class LinksBar {
  readonly root = el("div", { class: "links", attrs: { "data-testid": "links" } });

  // The operator was told this run what the keychain will keep for the remote.
  private keychainTold = false;

  constructor(private readonly bridge: Bridge, private readonly say: Say) {}

  close(): void {
    clear(this.root);
  }

  private problem(text: string, ...extra: HTMLElement[]): void {
    clear(this.root);
    this.root.append(
      el("span", { class: "link-problem", attrs: { "data-testid": "link-problem", role: "alert" } }, text),
      ...extra,
      button("Close", "quiet", () => this.close(), "link-close"),
    );
  }

  private show(label: string, url: string, help: string, ...extra: HTMLElement[]): void {
    clear(this.root);
    const field = el("input", { class: "link", attrs: { readonly: "", "aria-label": label, "data-testid": "link" } });
    field.value = url;
    field.addEventListener("focus", () => field.select());
    const qr = el("div", { class: "qr", attrs: { "data-testid": "qr" } });
    try {
      qr.append(qrSvg(url, 96));
    } catch {
      // A link too long for a code is still shown as text.
    }
    const open = button("Open", "quiet", () => void this.openInBrowser(label, url), "link-open");
    open.title = "Open the link in this computer's web browser, to try it or copy it from there";
    this.root.append(
      qr,
      el("div", { class: "link-text" }, el("span", { class: "link-label" }, `${label}: `), field, el("span", { class: "link-help muted" }, help)),
      open,
      ...extra,
      button("Close", "quiet", () => this.close(), "link-close"),
    );
  }

  private async openInBrowser(label: string, url: string): Promise<void> {
    try {
      await this.bridge.invoke("open_external", { url });
    } catch (e) {
      this.say(`The ${label.toLowerCase()} link could not be opened in the browser: ${errorText(e)}`, true);
    }
  }

  // Starts the overlay (on `port` when given) and shows its link; a port in
  // use is named, with the next free one offered.
  async showOverlay(port?: number): Promise<boolean> {
    let url: unknown;
    try {
      url = await this.bridge.invoke<string>("overlay_start", port === undefined ? {} : { port });
    } catch (e) {
      const text = errorText(e);
      console.log(`vantora: ${text}`);
      if (!PORT_TAKEN.test(text)) {
        this.problem(`The overlay did not start: ${text}`);
        return false;
      }
      let ports: OverlayPorts | null = null;
      try {
        ports = readPorts(await this.bridge.invoke("overlay_free_port"));
      } catch {
        // Said below without a port to offer.
      }
      const taken = port ?? ports?.port;
      const what = taken === undefined ? "The overlay's port is in use by another program." : `Port ${taken} is in use by another program, so the overlay cannot use it.`;
      if (ports?.free) {
        const free = ports.free;
        this.problem(`${what} Port ${free} is free.`, button(`Use port ${free}`, "primary", () => void this.showOverlay(free), "overlay-port"));
      } else {
        this.problem(`${what} Close that program, then try Overlay again.`);
      }
      return false;
    }
    if (typeof url !== "string" || url.length === 0) {
      this.problem("The overlay did not say its address.");
      return false;
    }
    const stop = button("Stop the overlay", "quiet", () => void this.stopOverlay(), "overlay-stop");
    stop.title = "Video mixers showing the overlay lose it until Overlay is pressed again";
    this.show("Overlay", url, "Add it as a browser source in the video mixer.", stop);
    this.say("");
    return true;
  }

  // Stops the overlay's server, and says so only once it is down.
  async stopOverlay(): Promise<boolean> {
    try {
      await this.bridge.invoke("overlay_stop");
    } catch (e) {
      this.problem(`The overlay did not stop: ${errorText(e)}`);
      return false;
    }
    const running = await this.bridge.invoke<boolean>("overlay_status").catch(() => null);
    if (running === true) {
      this.problem("The overlay is still running. Try Stop again, or close Vantora to end it.");
      return false;
    }
    this.close();
    this.say("The overlay is stopped: video mixers that show it have nothing from Vantora now.");
    return true;
  }

  // Starts the web remote when it is off; a running one answers its link.
  // Before the keychain's first use, the operator is told what is about to
  // be kept there, so the system's password dialog is no surprise.
  async showRemote(): Promise<boolean> {
    if (!this.keychainTold) {
      const status = await this.bridge.invoke<{ state?: string } | null>("keychain_status").catch(() => null);
      this.keychainTold = true;
      if (status?.state === "setup") {
        clear(this.root);
        const go = button("Continue", "primary", () => void this.showRemote(), "remote-keychain-continue");
        this.root.append(
          el("span", { class: "link-text", attrs: { "data-testid": "remote-keychain", role: "status" } },
            "Vantora keeps the remote's link in this computer's keychain, so the phones you give it keep working next week. This is its first use: your system will now ask you to choose a password for a new keyring. If you cancel there, the link works until Vantora closes."),
          go,
          button("Close", "quiet", () => this.close(), "link-close"),
        );
        queueMicrotask(() => go.focus());
        return false;
      }
    }
    let url: unknown;
    try {
      url = await this.bridge.invoke<string | null>("remote_start");
    } catch (e) {
      const text = errorText(e);
      console.log(`vantora: ${text}`);
      this.problem(`The web remote did not start: ${text}`);
      return false;
    }
    if (typeof url !== "string" || url.length === 0) {
      this.problem("The web remote did not say its link.");
      return false;
    }
    const kept = await this.bridge.invoke<{ remoteLinkKept?: boolean } | null>("keychain_status").catch(() => null);
    const forNow = kept?.remoteLinkKept === false;
    this.showRemoteLink(url, forNow
      ? "Scan the code with a phone on the same network. This link works until Vantora closes: it could not be kept in the keychain, so the remote gets a new link next time."
      : "Scan the code with a phone on the same network.");
    // The bar takes the keyboard on its Close; New link and Stop are just before it.
    this.root.querySelector<HTMLButtonElement>("[data-testid=link-close]")?.focus();
    this.say("");
    return true;
  }

  // The remote's link with what can be done to it: a new secret link, or
  // the remote stopped.
  private showRemoteLink(url: string, help: string): void {
    const renew = button("New link", "quiet", () => this.askNewLink(url, help), "remote-new-link");
    renew.title = "Make a new secret link, so a link that was passed on stops working";
    const stop = button("Stop the remote", "quiet", () => void this.stopRemote(), "remote-stop");
    stop.title = "Phones lose the remote until Remote is pressed again";
    this.show("Remote", url, help, renew, stop);
  }

  // A new link cuts off every phone using the old one, so it is asked first.
  private askNewLink(url: string, help: string): void {
    clear(this.root);
    const keep = button("Keep this link", "quiet", () => {
      this.showRemoteLink(url, help);
      this.root.querySelector<HTMLButtonElement>("[data-testid=remote-new-link]")?.focus();
    }, "remote-new-link-cancel");
    this.root.append(
      el("span", { class: "link-text", attrs: { "data-testid": "remote-new-link-question", role: "alert" } },
        "Make a new link for the web remote? The link in use now stops working at once: every phone using it must scan the new code."),
      button("Make a new link", "primary", () => void this.newRemoteLink(), "remote-new-link-confirm"),
      keep,
    );
    keep.focus();
  }

  async newRemoteLink(): Promise<boolean> {
    let url: unknown;
    try {
      url = await this.bridge.invoke<string>("remote_new_link");
    } catch (e) {
      const text = errorText(e);
      console.log(`vantora: ${text}`);
      if (/web remote is off/i.test(text)) {
        this.problem("The web remote is not running, so it has no link to replace.",
          button("Start the remote", "primary", () => void this.showRemote(), "remote-start"));
      } else {
        this.problem("The new link could not be saved on this computer, so nothing changed: the link in use still works. Try New link again; if the computer's keyring is locked, unlock it first.",
          button("Show the link in use", "quiet", () => void this.showRemote(), "remote-show"));
      }
      this.focusFirstButton();
      return false;
    }
    if (typeof url !== "string" || url.length === 0) {
      this.problem("The web remote did not say its new link. Press Remote to see the link in use.");
      this.focusFirstButton();
      return false;
    }
    this.showRemoteLink(url, "This is the new link: phones that used the old one must scan this code again.");
    this.root.querySelector<HTMLButtonElement>("[data-testid=remote-new-link]")?.focus();
    this.say("The web remote has a new link. The old link no longer works.");
    return true;
  }

  // Stops the remote's server, and says so only once the core has no link.
  async stopRemote(): Promise<boolean> {
    try {
      await this.bridge.invoke("remote_stop");
    } catch (e) {
      console.log(`vantora: ${errorText(e)}`);
    }
    const still = await this.bridge.invoke<string | null>("remote_url").catch(() => null);
    if (typeof still === "string" && still.length > 0) {
      this.problem("The web remote is still running. Try Stop again, or close Vantora to end it.",
        button("Stop the remote", "primary", () => void this.stopRemote(), "remote-stop"));
      this.focusFirstButton();
      return false;
    }
    this.close();
    this.say("The web remote is stopped: phones can no longer control Vantora until Remote is pressed again.");
    return true;
  }

  private focusFirstButton(): void {
    this.root.querySelector<HTMLButtonElement>("button")?.focus();
  }
}
