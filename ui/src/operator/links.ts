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
    this.root.append(
      qr,
      el("div", { class: "link-text" }, el("span", { class: "link-label" }, `${label}: `), field, el("span", { class: "link-help muted" }, help)),
      ...extra,
      button("Close", "quiet", () => this.close(), "link-close"),
    );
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
    this.show("Remote", url, forNow
      ? "Scan the code with a phone on the same network. This link works until Vantora closes: it could not be kept in the keychain, so the remote gets a new link next time."
      : "Scan the code with a phone on the same network.");
    this.say("");
    return true;
  }
}
