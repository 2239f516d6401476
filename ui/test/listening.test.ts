import { beforeEach, describe, expect, it, vi } from "vitest";
import { adviceFor, ListeningPanel } from "../src/operator/listening";
import { MockBridge, settle } from "./mock_bridge";

const DEVICES = [
  { index: 0, name: "Built-in Audio", isDefault: true, id: "hw:0" },
  { index: 1, name: "USB Pulpit Mic", isDefault: false, id: "hw:1" },
];

let bridge: MockBridge;
let clock: number;
let ticks: (() => void)[];
let panel: ListeningPanel;
let host: HTMLElement;
const signIn = vi.fn();

async function mount(settings: Record<string, unknown> = {}): Promise<ListeningPanel> {
  bridge.answer("settings_get", settings);
  panel = new ListeningPanel(bridge, {
    now: () => clock,
    every: (_ms, f) => {
      ticks.push(f);
      return () => (ticks = ticks.filter((t) => t !== f));
    },
    signIn,
    openSettings: () => {},
  });
  host.append(panel.pill, panel.root);
  await panel.start();
  await settle();
  return panel;
}

const q = <T extends Element = HTMLElement>(sel: string) => host.querySelector(sel) as T;
const line = () => q("[data-testid=listen-line]").textContent;
const notice = () => q("[data-testid=listen-notice]");
const listenButton = () => q<HTMLButtonElement>("[data-testid=listen]");

beforeEach(() => {
  document.body.innerHTML = "";
  host = document.createElement("div");
  document.body.append(host);
  clock = 50_000;
  ticks = [];
  signIn.mockReset();
  bridge = new MockBridge().answer("audio_devices_list", DEVICES);
});

describe("at a glance", () => {
  it("names the microphone and engine the next Start uses, from the saved choices", async () => {
    await mount();
    expect(q("[data-testid=stt-status]").textContent).toBe("Not listening");
    expect(line()).toBe("Not listening. Next Start: Built-in Audio · Cloud.");
    expect(listenButton().textContent).toBe("Start listening");
    document.body.innerHTML = "";
    host = document.createElement("div");
    document.body.append(host);
    await mount({ stt_provider: "local-parakeet", mic_device_index: 1 });
    expect(line()).toBe("Not listening. Next Start: USB Pulpit Mic · On this computer.");
    expect(q<HTMLSelectElement>("[data-testid=microphone]").value).toBe("1");
    expect(q<HTMLSelectElement>("[data-testid=engine]").value).toBe("local");
  });

  it("follows a run from Start through running to Stop, with the core's words", async () => {
    await mount();
    listenButton().click();
    await settle();
    expect(bridge.callsOf("transcription_start")).toHaveLength(1);
    expect(q("[data-testid=stt-status]").textContent).toBe("Starting…");
    bridge.emit("stt_status", { mode: "starting", engine: "cloud", message: "Connecting…" });
    expect(line()).toBe("Starting on Built-in Audio · Cloud — Connecting…");
    bridge.emit("transcription_status", "running");
    bridge.emit("stt_status", { mode: "enhanced", engine: "cloud", message: "Cloud transcription" });
    expect(line()).toBe("Listening to Built-in Audio · Cloud");
    expect(listenButton().textContent).toBe("Stop listening");
    // While listening the engine cannot change under the run.
    expect(q<HTMLSelectElement>("[data-testid=engine]").disabled).toBe(true);
    listenButton().click();
    await settle();
    expect(bridge.callsOf("transcription_stop")).toHaveLength(1);
    bridge.emit("transcription_status", "stopped");
    expect(listenButton().textContent).toBe("Start listening");
    expect(notice().hidden).toBe(true);
  });

  it("pauses and resumes a running session", async () => {
    await mount();
    const pause = q<HTMLButtonElement>("[data-testid=pause]");
    expect(pause.hidden).toBe(true);
    bridge.emit("transcription_status", "running");
    pause.click();
    await settle();
    expect(bridge.callsOf("transcription_pause")).toHaveLength(1);
    expect(q("[data-testid=stt-status]").textContent).toBe("Paused");
    expect(pause.textContent).toBe("Resume");
    pause.click();
    await settle();
    expect(bridge.callsOf("transcription_resume")).toHaveLength(1);
    expect(q("[data-testid=stt-status]").textContent).toBe("Listening");
  });

  it("shows the level the core sends, and nothing once the run ends", async () => {
    await mount();
    const fill = () => (q(".meter-fill") as HTMLElement).style.width;
    for (const [level, width] of [[0.5, "50%"], [3, "100%"], [-1, "0%"], ["loud", "0%"], [Number.NaN, "0%"]] as const) {
      bridge.emit("audio_level", level);
      expect(fill(), String(level)).toBe(width);
    }
    bridge.emit("audio_level", 0.7);
    bridge.emit("transcription_status", "stopped");
    expect(fill()).toBe("0%");
  });
});

describe("when it is not listening", () => {
  it.each([
    ["Transcription is unavailable. Sign in to Vantora and try again", "cloud", /Press Sign in, then Start listening again/, "sign-in"],
    ["No input device available", "cloud", /Plug in a microphone/, "microphone"],
    ["Transcription on this computer is not part of this version of Vantora", "local", /Choose Cloud under Engine/, "engine"],
    ["STT token fetch failed: could not reach the server", "cloud", /If the internet is down, choose On this computer/, "engine"],
    ["Something odd", "cloud", /Check the engine and microphone/, null],
  ] as const)("%s: says what to do", (message, engine, advice, action) => {
    const a = adviceFor(message, engine);
    expect(a.text).toMatch(advice);
    expect(a.action).toBe(action);
  });

  it("signed out, a cloud Start that cannot reach the server asks for a sign-in", () => {
    const a = adviceFor("Can't reach the Vantora server. Check your internet connection and try again.", "cloud", false);
    expect(a).toEqual({ text: "Cloud transcription needs a Vantora account: press Sign in, then Start listening again.", action: "sign-in" });
    expect(adviceFor("No input device available", "cloud", false).action).toBe("microphone");
    expect(adviceFor("Can't reach the Vantora server.", "local", false).action).toBe(null);
  });

  it("a refused Start keeps the core's words with what to do, and Sign in goes to sign-in", async () => {
    await mount();
    listenButton().click();
    await settle();
    bridge.emit("transcription_status", "error");
    bridge.emit("stt_status", { mode: "stopped", engine: "cloud", message: "Transcription is unavailable. Sign in to Vantora and try again" });
    expect(notice().hidden).toBe(false);
    expect(notice().classList.contains("error")).toBe(true);
    expect(notice().textContent).toContain("Transcription is unavailable. Sign in to Vantora and try again. Press Sign in, then Start listening again.");
    q<HTMLButtonElement>("[data-testid=listen-sign-in]").click();
    expect(signIn).toHaveBeenCalledOnce();
    // A new Start clears the old failure.
    listenButton().click();
    await settle();
    expect(notice().hidden).toBe(true);
  });

  it("the Cloud's refusal goes once the engine is changed: the next Start is with the other engine", async () => {
    await mount();
    listenButton().click();
    await settle();
    bridge.emit("transcription_status", "error");
    bridge.emit("stt_status", { mode: "stopped", engine: "cloud", message: "Transcription is unavailable. Sign in to Vantora and try again" });
    expect(notice().hidden).toBe(false);
    const engine = q<HTMLSelectElement>("[data-testid=engine]");
    engine.value = "local";
    engine.dispatchEvent(new Event("change"));
    await settle();
    expect(bridge.callsOf("local_stt_set_mode")[0].args).toEqual({ mode: "offline" });
    expect(notice().hidden).toBe(true);
  });

  it("a failing command is said, and a choice the core refused goes back", async () => {
    await mount();
    bridge.fail("transcription_start", "transcription engine lock poisoned");
    listenButton().click();
    await settle();
    expect(notice().textContent).toContain("transcription engine lock poisoned");
    expect(q("[data-testid=stt-status]").textContent).toBe("Not listening");

    bridge.fail("local_stt_set_mode", "app data dir not resolved");
    const engine = q<HTMLSelectElement>("[data-testid=engine]");
    engine.value = "local";
    engine.dispatchEvent(new Event("change"));
    await settle();
    expect(bridge.callsOf("local_stt_set_mode")[0].args).toEqual({ mode: "offline" });
    expect(engine.value).toBe("cloud");

    const mic = q<HTMLSelectElement>("[data-testid=microphone]");
    mic.value = "1";
    mic.dispatchEvent(new Event("change"));
    await settle();
    expect(bridge.callsOf("audio_device_select")[0].args).toEqual({ deviceIndex: 1 });
    expect(line()).toContain("USB Pulpit Mic");
  });

  it("with no microphone it says so and looks again on request", async () => {
    bridge.answer("audio_devices_list", []);
    await mount();
    expect(notice().textContent).toContain("No microphone is connected");
    expect(q<HTMLSelectElement>("[data-testid=microphone]").disabled).toBe(true);
    bridge.answer("audio_devices_list", DEVICES);
    q<HTMLButtonElement>("[data-testid=mics-again]").click();
    await settle();
    expect(notice().hidden).toBe(true);
  });
});

describe("silence countdown", () => {
  it("counts the core's 60 s down, and Keep listening ends it", async () => {
    await mount();
    bridge.emit("transcription_status", "running");
    bridge.emit("transcription_silence", { secondsLeft: 60 });
    expect(q("[data-testid=silence]").textContent).toBe("Nothing heard for 5 minutes: listening stops in 60 s.");
    clock += 15_000;
    for (const t of ticks) t();
    expect(q("[data-testid=silence]").textContent).toContain("stops in 45 s");
    q<HTMLButtonElement>("[data-testid=keep-listening]").click();
    await settle();
    expect(bridge.callsOf("transcription_keep_listening")).toHaveLength(1);
    expect(q("[data-testid=silence]")).toBeNull();
    expect(ticks).toHaveLength(0);
  });

  it("voice coming back cancels it; the stop after silence says what happened", async () => {
    await mount();
    bridge.emit("transcription_status", "running");
    bridge.emit("transcription_silence", { secondsLeft: 60 });
    bridge.emit("transcription_silence", { secondsLeft: null });
    expect(q("[data-testid=silence]")).toBeNull();
    bridge.emit("transcription_silence", { secondsLeft: 60 });
    bridge.emit("transcription_status", "stopped");
    bridge.emit("transcription_auto_stopped", null);
    bridge.emit("transcription_silence", { secondsLeft: null });
    expect(notice().textContent).toBe("Listening stopped after 5 minutes of silence. Press Start listening when the preacher speaks again.");
    expect(ticks).toHaveLength(0);
  });
});

it("inserts what the core says as text, never as markup", async () => {
  await mount();
  bridge.emit("transcription_status", "starting");
  bridge.emit("stt_status", { mode: "starting", engine: "cloud", message: "<img src=x onerror=alert(1)>" });
  expect(host.querySelector("img")).toBeNull();
  expect(line()).toContain("<img src=x");
});
