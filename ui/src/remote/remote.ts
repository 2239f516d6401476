// The web remote as the operator page sees it: the state text the phone
// shows, composed here and handed to the core, and the commands the phone
// posts back, checked before anything acts on them.
import { errorText, type Bridge } from "../shared/bridge";

// What the phone is told. Of everything the phone page can show, this
// program has the display and its verse; the parts left out are the ones the
// phone hides.
export interface RemoteView {
  live: boolean;
  black: boolean;
  // "Psalms 23:2 KJV", when a verse is held.
  showing: string | null;
  // The passage the display steps through, with the place of the verse shown.
  passage: { label: string; verses: number[]; index: number | null } | null;
  // The answer to the phone's last action; `n` grows with each one.
  notice: { n: number; text: string } | null;
}

export function remoteStateText(v: RemoteView): string {
  return JSON.stringify({
    display: { live: v.live, black: v.black, showing: v.showing },
    scripture: { passage: v.passage, canStep: v.showing !== null },
    notice: v.notice,
  });
}

export type RemoteCommand =
  | { action: "display-live"; on: boolean }
  | { action: "display-black"; on: boolean }
  | { action: "display-clear" }
  | { action: "scripture-step"; delta: 1 | -1 }
  | { action: "scripture-show"; index: number }
  | { action: "unsupported"; name: string };

const MAX_ACTION_CHARS = 64;

// The command a `remote_command` payload asks for, or null when it is not
// one the phone page could have posted.
export function readRemoteCommand(payload: unknown): RemoteCommand | null {
  if (!payload || typeof payload !== "object" || Array.isArray(payload)) return null;
  const p = payload as Record<string, unknown>;
  const action = p.action;
  if (typeof action !== "string" || action.length === 0 || action.length > MAX_ACTION_CHARS) return null;
  if (action === "display-live" || action === "display-black") return typeof p.on === "boolean" ? { action, on: p.on } : null;
  if (action === "display-clear") return { action };
  if (action === "scripture-step") return p.delta === 1 || p.delta === -1 ? { action, delta: p.delta } : null;
  if (action === "scripture-show") return Number.isInteger(p.index) && (p.index as number) >= 0 ? { action, index: p.index as number } : null;
  return { action: "unsupported", name: action };
}

// Hands the state to the core when it differs from what was last handed
// over; the core wakes every waiting phone on each update.
export class RemoteStatePublisher {
  private sent: string | null = null;

  constructor(private readonly bridge: Bridge) {}

  async publish(text: string): Promise<void> {
    if (text === this.sent) return;
    this.sent = text;
    try {
      await this.bridge.invoke("remote_state_update", { stateJson: text });
    } catch (e) {
      // Sent again at the next change or start.
      if (this.sent === text) this.sent = null;
      console.log(`vantora: the web remote's state was not updated: ${errorText(e)}`);
    }
  }
}
