// The web remote on the operator page: the state the phone shows, published
// on each change, and the phone's commands carried out as the page's own
// controls, each answered in words.
import type { Bridge } from "../shared/bridge";
import { referenceLabel, type VerseResult } from "../shared/records";
import { readRemoteCommand, remoteStateText, RemoteStatePublisher, type RemoteView } from "../remote/remote";

export interface PhoneControls {
  setLive(on: boolean): Promise<boolean>;
  setBlack(on: boolean): Promise<boolean>;
  clearDisplay(): Promise<boolean>;
  step(delta: 1 | -1): Promise<boolean>;
  // Puts up the verse at this place in the passage being stepped through.
  showInPassage(index: number): Promise<boolean>;
  lastPut(): VerseResult | null;
  say(text: string): void;
  // What the status line says now: why an action was not done.
  status(): string;
  // The notice changed: the page publishes its state again.
  changed(): void;
}

export class PhoneLink {
  private readonly publisher: RemoteStatePublisher;
  private notice: { n: number; text: string } | null = null;

  constructor(bridge: Bridge, private readonly page: PhoneControls) {
    this.publisher = new RemoteStatePublisher(bridge);
  }

  publish(view: Omit<RemoteView, "notice">): void {
    void this.publisher.publish(remoteStateText({ ...view, notice: this.notice }));
  }

  // The phone is told how its action went, in words.
  private tell(text: string): void {
    this.notice = { n: (this.notice?.n ?? 0) + 1, text };
    this.page.changed();
  }

  // Commands the phone posted; the core passes on only the page's actions.
  async onCommand(payload: unknown): Promise<void> {
    const c = readRemoteCommand(payload);
    if (!c) return;
    const page = this.page;
    let ok = false;
    let what = "";
    switch (c.action) {
      case "display-live":
        ok = await page.setLive(c.on);
        what = c.on ? "put the display live" : "ended live";
        break;
      case "display-black":
        ok = await page.setBlack(c.on);
        what = c.on ? "made the display black" : "brought the display back";
        break;
      case "display-clear":
        ok = await page.clearDisplay();
        what = "cleared the display";
        break;
      case "scripture-step":
        ok = await page.step(c.delta);
        what = c.delta > 0 ? "put up the next verse" : "put up the previous verse";
        break;
      case "scripture-show":
        ok = await page.showInPassage(c.index);
        what = "put up a verse of the passage";
        break;
      case "unsupported":
        page.say(`The web remote asked for “${c.name}”, which this program does not have.`);
        this.tell(`Vantora cannot do “${c.name}”.`);
        return;
    }
    if (ok) {
      page.say(`The web remote ${what}.`);
      const v = page.lastPut();
      const on = v ? ` ${referenceLabel(v.reference)} is on the display.` : "";
      this.tell(`Done: ${what}.${c.action === "scripture-step" || c.action === "scripture-show" ? on : ""}`);
    } else {
      // The status line already says why.
      this.tell(`Not done: ${page.status() || what}`);
    }
  }
}
