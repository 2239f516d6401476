// Zoom and torch of a phone's camera, shown on its row where the phone's
// camera app says it has them (in the state it sends: "zoom" with
// "minZoom"/"maxZoom", "torch"), and sent back as the app's own commands.
import { errorText, type Bridge } from "../shared/bridge";
import { button, el } from "../shared/dom";

export interface PhoneControls {
  zoom: { value: number; min: number; max: number } | null;
  torch: boolean | null;
}

const ZOOM_STEP = 0.5;
const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : null);

// The controls a state offers, over what was known before: the app may send
// only what changed.
export function readPhoneControls(state: unknown, before: PhoneControls = { zoom: null, torch: null }): PhoneControls {
  if (!state || typeof state !== "object") return before;
  const s = state as Record<string, unknown>;
  let zoom = before.zoom;
  const value = num(s.zoom);
  if (value !== null || num(s.maxZoom) !== null) {
    const min = num(s.minZoom) ?? zoom?.min ?? 1;
    const max = num(s.maxZoom) ?? zoom?.max ?? Math.max(min, value ?? min);
    if (max > min) zoom = { value: Math.min(max, Math.max(min, value ?? zoom?.value ?? min)), min, max };
  }
  let torch = before.torch;
  if (typeof s.torch === "boolean") torch = s.torch;
  if (s.hasTorch === false || s.torchAvailable === false) torch = null;
  return { zoom, torch };
}

export function nextZoom(z: { value: number; min: number; max: number }, dir: 1 | -1): number {
  const stepped = Math.round((z.value + dir * ZOOM_STEP) / ZOOM_STEP) * ZOOM_STEP;
  return Math.min(z.max, Math.max(z.min, stepped));
}

const zoomText = (v: number) => `${v.toFixed(1)}×`;

// The buttons for one phone's row; `changed` redraws the list.
export function phoneControlButtons(
  bridge: Bridge,
  sourceId: string,
  c: PhoneControls,
  changed: (next: PhoneControls) => void,
  say: (text: string, isError?: boolean) => void,
): HTMLElement[] {
  const send = async (cmd: Record<string, unknown>, next: PhoneControls, done: string) => {
    try {
      await bridge.invoke("phone_control", { sourceId, cmdJson: JSON.stringify(cmd) });
      changed(next);
      say(done);
    } catch (e) {
      const why = errorText(e);
      say(/disconnected|not found|phone source/.test(why) ? "The phone is not connected just now: nothing was sent to it." : `The phone was not told: ${why}`, true);
    }
  };
  const out: HTMLElement[] = [];
  const z = c.zoom;
  if (z) {
    const step = (dir: 1 | -1) => {
      const value = nextZoom(z, dir);
      if (value === z.value) return say(dir > 0 ? "The phone's camera is zoomed in as far as it goes." : "The phone's camera is zoomed out as far as it goes.");
      void send({ zoom: value }, { ...c, zoom: { ...z, value } }, `Phone zoom ${zoomText(value)}.`);
    };
    const out1 = button("\u2212", "quiet small", () => step(-1), "phone-zoom-out");
    out1.title = "Zoom the phone's camera out";
    const in1 = button("+", "quiet small", () => step(1), "phone-zoom-in");
    in1.title = "Zoom the phone's camera in";
    out.push(out1, el("span", { class: "bc-zoom", attrs: { "data-testid": "phone-zoom" } }, zoomText(z.value)), in1);
  }
  if (c.torch !== null) {
    const on = c.torch;
    const t = button(on ? "Torch off" : "Torch on", on ? "quiet small on" : "quiet small", () => void send({ torch: !on }, { ...c, torch: !on }, on ? "The phone's torch is off." : "The phone's torch is on."), "phone-torch");
    t.setAttribute("aria-pressed", String(on));
    t.title = "The phone's light, for a dark room";
    out.push(t);
  }
  return out;
}
