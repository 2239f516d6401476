import { beforeEach, describe, expect, it, vi } from "vitest";
import { adviceFor, ListeningPanel } from "../src/operator/listening";
import { Account } from "../src/account/account";
import { SettingsPage } from "../src/settings/settings";
import { SpeechModel } from "../src/shared/speech_model";
import { sttStatus } from "./fixtures";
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

async function mount(settings: Record<string, unknown> = {}, extra: { model?: SpeechModel; signedIn?: boolean } = {}): Promise<ListeningPanel> {
  bridge.answer("settings_get", settings);
  panel = new ListeningPanel(bridge, {
    model: extra.model,
    signedIn: () => extra.signedIn ?? true,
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

  it("a cloud Start that listens here shows this computer as the engine, and why", async () => {
    await mount();
    listenButton().click();
    await settle();
    bridge.emit("stt_status", { mode: "starting", engine: "local", message: "No account: listening on this computer", source: "advice" });
    bridge.emit("transcription_status", "running");
    bridge.emit("stt_status", { mode: "offline", engine: "local", message: "Listening: on this computer" });
    expect(line()).toBe("Listening to Built-in Audio · On this computer");
    expect(q("[data-testid=listen-why]").textContent).toBe("No account: listening on this computer.");
    expect(notice().classList.contains("warn")).toBe(false);
    q<HTMLButtonElement>("[data-testid=listen-sign-in]").click();
    expect(signIn).toHaveBeenCalledOnce();
    bridge.emit("transcription_status", "stopped");
    expect(line()).toBe("Not listening. Next Start: Built-in Audio · Cloud.");
  });

  it("a speed test's verdict is shown until the next Start", async () => {
    await mount();
    bridge.emit("local_stt_speed_test", { verdict: "passed", speed: 9.1, message: "This computer keeps up with live speech." });
    expect(q("[data-testid=speed-test]").textContent).toBe("This computer keeps up with live speech.");
    listenButton().click();
    await settle();
    expect(q("[data-testid=speed-test]")).toBeNull();
  });

  it("an error of one engine goes when the other is chosen", async () => {
    await mount();
    listenButton().click();
    await settle();
    bridge.emit("transcription_status", "error");
    bridge.emit("stt_status", { mode: "stopped", engine: "cloud", message: "Can't reach the Vantora server. Check your internet connection and try again" });
    expect(notice().classList.contains("error")).toBe(true);
    const engine = q<HTMLSelectElement>("[data-testid=engine]");
    engine.value = "local";
    engine.dispatchEvent(new Event("change"));
    await settle();
    expect(notice().hidden).toBe(true);
    expect(line()).toBe("Not listening. Next Start: Built-in Audio · On this computer.");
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

describe("the microphone list", () => {
  it("keeps the outputs' monitors apart and finds the choice by its stable name", async () => {
    bridge.answer("audio_devices_list", [
      { index: 0, name: "Pulpit Microphone", isDefault: true, id: "pulpit", monitor: false },
      { index: 1, name: "Monitor of Room", isDefault: false, id: "room.monitor", monitor: true },
      { index: 2, name: "USB Mic", isDefault: false, id: "usb", monitor: false },
    ]);
    // The stored position names another device now; the stable name wins.
    await mount({ mic_device_index: 0, mic_device_id: "room.monitor" });
    const select = q<HTMLSelectElement>("[data-testid=microphone]");
    expect(select.value).toBe("1");
    const top = [...select.children].map((c) => (c.tagName === "OPTGROUP" ? `[${(c as HTMLOptGroupElement).label}: ${c.textContent}]` : c.textContent));
    expect(top).toEqual(["Pulpit Microphone (default)", "USB Mic", "[Sound from this computer's outputs: Monitor of Room]"]);
    expect(line()).toBe("Not listening. Next Start: Monitor of Room · Cloud.");
  });
});

describe("when it is not listening", () => {
  it.each([
    ["Transcription is unavailable. Sign in to Vantora and try again", "cloud", /Press Sign in, or choose On this computer under Engine/, "sign-in"],
    ["No input device available", "cloud", /Plug in a microphone/, "microphone"],
    ["Transcription on this computer is not part of this version of Vantora", "local", /Choose Cloud under Engine/, "engine"],
    ["STT token fetch failed: could not reach the server", "cloud", /On this computer listens without the internet/, "engine"],
    ["Something odd", "cloud", /Check the engine and microphone/, null],
  ] as const)("%s: says what to do", (message, engine, advice, action) => {
    const a = adviceFor(message, engine);
    expect(a.text).toMatch(advice);
    expect(a.action).toBe(action);
  });

  it("signed out, a cloud Start that cannot reach the server asks for a sign-in and names the engine that works now", () => {
    const a = adviceFor("Can't reach the Vantora server. Check your internet connection and try again.", "cloud", false);
    expect(a).toEqual({ text: "Cloud transcription needs a Vantora account: press Sign in, or choose On this computer under Engine, which listens without an account.", action: "sign-in" });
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
    expect(notice().textContent).toContain("Transcription is unavailable. Sign in to Vantora and try again. Press Sign in, or choose On this computer under Engine, then Start listening again.");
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

describe("the on-device engine", () => {
  const engineLine = () => q("[data-testid=listen-engine]");
  const offer = () => q<HTMLButtonElement>("[data-testid=listen-model-offer]");
  const cancel = () => q<HTMLButtonElement>("[data-testid=listen-model-cancel]");
  const progressLine = () => q("[data-testid=listen-model-progress-text]").textContent;
  const outcome = () => q("[data-testid=listen-model-outcome]");

  it("a fresh install offers the better model in one step; listening goes on while it downloads, and Cancel says what became of it", async () => {
    bridge.answer("local_stt_status", sttStatus("fresh"));
    let refuse!: (e: unknown) => void;
    bridge.answer("local_stt_download", () => new Promise<string>((_, no) => (refuse = no)));
    await mount({ stt_provider: "local-parakeet" });
    expect(engineLine().textContent).toBe("The built-in engine — The better speech model is not on this computer yet.");
    expect(offer().hidden).toBe(false);
    expect(offer().textContent).toBe("Download the better speech model (142 MB)");
    expect(cancel().hidden).toBe(true);
    offer().focus();
    offer().click();
    await settle();
    expect(bridge.callsOf("local_stt_download")).toHaveLength(1);
    expect(offer().hidden).toBe(true);
    // The keyboard goes with the job, to its Cancel.
    expect(document.activeElement).toBe(cancel());
    expect(progressLine()).toBe("Downloading Whisper base.en: 0% (0 of 142 MB)");
    bridge.emit("local_stt_model_progress", { received: 71_000_000, total: 142_000_000, done: false, error: null, stage: "downloading" });
    expect(progressLine()).toBe("Downloading Whisper base.en: 50% (71 of 142 MB)");
    expect(q<HTMLProgressElement>("[data-testid=listen-model-progress]").value).toBe(50);
    // The shipped engine listens meanwhile.
    expect(listenButton().disabled).toBe(false);
    listenButton().click();
    await settle();
    expect(bridge.callsOf("transcription_start")).toHaveLength(1);
    bridge.emit("transcription_status", "running");
    bridge.emit("stt_status", { mode: "offline", engine: "local", message: "Listening: on this computer" });
    expect(cancel().hidden).toBe(false);
    expect(document.activeElement).toBe(cancel());
    cancel().click();
    await settle();
    expect(bridge.callsOf("local_stt_download_cancel")).toHaveLength(1);
    expect(progressLine()).toBe("Stopping the download…");
    refuse("The download was cancelled.");
    await settle();
    await settle();
    expect(outcome().textContent).toBe("Download cancelled: nothing was changed, and listening goes on as it was. The download can start again at any time.");
    expect(offer().hidden).toBe(false);
    expect(document.activeElement).toBe(offer());
    expect(bridge.callsOf("transcription_stop")).toHaveLength(0);
    // The outcome goes with the next Start.
    bridge.emit("transcription_status", "stopped");
    listenButton().click();
    await settle();
    expect(outcome().hidden).toBe(true);
  });

  it("a finished download says so and the engine line names the engine that listens now", async () => {
    let status = sttStatus("fresh");
    bridge.answer("local_stt_status", () => status);
    let finish!: (v: string) => void;
    bridge.answer("local_stt_download", () => new Promise<string>((r) => (finish = r)));
    await mount({ stt_provider: "local-parakeet" });
    offer().focus();
    offer().click();
    await settle();
    expect(document.activeElement).toBe(cancel());
    for (const [stage, text] of [["converting", "Preparing the model for this computer…"], ["testing", "Testing whether this computer keeps up with live speech…"]] as const) {
      bridge.emit("local_stt_model_progress", { received: 0, total: 0, done: false, error: null, stage });
      expect(progressLine()).toBe(text);
      expect(q<HTMLProgressElement>("[data-testid=listen-model-progress]").hasAttribute("value")).toBe(false);
      // The core lets a speed test run to its end: then there is no
      // Cancel, and the keyboard goes back to Start listening.
      expect(cancel().hidden).toBe(stage === "testing");
      expect(document.activeElement).toBe(stage === "testing" ? listenButton() : cancel());
    }
    status = sttStatus("whisper");
    finish("ready");
    await settle();
    await settle();
    expect(outcome().textContent).toBe("Whisper base.en is ready, and this computer keeps up with it: listening on this computer uses it from the next Start.");
    expect(outcome().dataset.tone).toBe("ok");
    expect(engineLine().textContent).toBe("Whisper base.en — This computer keeps up with it in the speed test.");
    expect(offer().hidden).toBe(true);
    expect(q("[data-testid=listen-model-progress]").closest("[hidden]")).not.toBeNull();
    // A later speed test that finds otherwise takes the outcome's place.
    status = sttStatus("slow");
    bridge.emit("local_stt_speed_test", { verdict: "tooslow", speed: 0.8, message: "This computer was too slow to keep up with live speech." });
    await settle();
    expect(outcome().hidden).toBe(true);
    expect(engineLine().textContent).toBe("The built-in engine — This computer was too slow for Whisper base.en in the speed test.");
    // The engine line says what the test found; no second notice says it again.
    expect(notice().hidden).toBe(true);
  });

  it("a model held back after it closed Vantora is said before Start, on this computer only, until it is tried again", async () => {
    const model = new SpeechModel(bridge);
    bridge.answer("local_stt_status", sttStatus("whisper", { crashedWhile: "as it started to listen" }));
    await mount({ stt_provider: "local-parakeet" }, { model });
    expect(q("[data-testid=listen-crash-block]").textContent).toBe(
      "Transcribing on this computer closed Vantora the last time it started, as it started to listen. It waits until you choose Try again in Settings, Listening; or transcribe online.",
    );
    expect(notice().querySelector("[data-testid=listen-settings]")).not.toBeNull();
    // The cloud chosen: nothing held back stands in its way.
    bridge.answer("local_stt_set_mode", null);
    const engine = q<HTMLSelectElement>("[data-testid=engine]");
    engine.value = "cloud";
    engine.dispatchEvent(new Event("change"));
    await settle();
    expect(q("[data-testid=listen-crash-block]")).toBeNull();
    engine.value = "local";
    engine.dispatchEvent(new Event("change"));
    await settle();
    expect(q("[data-testid=listen-crash-block]")).not.toBeNull();
    // Tried again in Settings: the shared status says so and the block goes.
    bridge.answer("local_stt_status", sttStatus("whisper"));
    await model.refresh();
    await settle();
    expect(q("[data-testid=listen-crash-block]")).toBeNull();
  });

  it("shows the on-device engine only where it listens: not for the Cloud with an account, but for a cloud Start without one", async () => {
    bridge.answer("local_stt_status", sttStatus("fresh"));
    await mount({ stt_provider: "deepgram-ws" }, { signedIn: true });
    expect(q("[data-testid=listen-model]").hidden).toBe(true);
    document.body.innerHTML = "";
    host = document.createElement("div");
    document.body.append(host);
    await mount({ stt_provider: "deepgram-ws" }, { signedIn: false });
    expect(engineLine().hidden).toBe(false);
    expect(offer().hidden).toBe(false);
  });

  it("shows On this computer as the engine of a fresh install with no account, here and in Settings, and Cloud once signed in", async () => {
    let signedIn = false;
    bridge.answer("local_stt_status", sttStatus("fresh"));
    bridge.answer("auth_get_state", () => ({ loggedIn: signedIn, offline: false }));
    const model = new SpeechModel(bridge);
    bridge.answer("settings_get", { stt_provider: "deepgram-ws" });
    panel = new ListeningPanel(bridge, { model, signedIn: () => signedIn });
    host.append(panel.root);
    await panel.start();
    await settle();
    const box = q<HTMLSelectElement>("[data-testid=engine]");
    const cloud = () => box.querySelector<HTMLOptionElement>('option[value="cloud"]')!;
    expect(box.value).toBe("local");
    expect(cloud().disabled).toBe(true);
    expect(cloud().textContent).toBe("Cloud (after signing in)");
    expect(line()).toBe("Not listening. Next Start: Built-in Audio · On this computer.");

    const account = new Account(bridge, () => {});
    await account.start();
    const settings = new SettingsPage(bridge, account, model);
    host.append(settings.root);
    await settings.start();
    await settings.open("listening");
    await settle();
    expect(q<HTMLSelectElement>("[data-testid=settings-engine]").value).toBe("local");

    // Signed in, the cloud chosen listens again.
    signedIn = true;
    await account.start();
    panel.accountChanged();
    await settle();
    expect(box.value).toBe("cloud");
    expect(cloud().disabled).toBe(false);
    expect(line()).toBe("Not listening. Next Start: Built-in Audio · Cloud.");

    // Without the model here (or refused), the box keeps the cloud and its advice.
    signedIn = false;
    bridge.answer("local_stt_status", sttStatus("fresh", { hereWithoutAccount: false }));
    await model.refresh();
    expect(box.value).toBe("cloud");
    expect(cloud().disabled).toBe(false);
  });

  it("follows at once an engine chosen in Settings and what a speed test found", async () => {
    let status = sttStatus("whisper");
    bridge.answer("local_stt_status", () => status);
    bridge.answer("auth_get_state", { loggedIn: true, offline: false });
    const model = new SpeechModel(bridge);
    await mount({ stt_provider: "deepgram-ws" }, { model });
    expect(q("[data-testid=listen-model]").hidden).toBe(true);
    const account = new Account(bridge, () => {});
    const settings = new SettingsPage(bridge, account, model);
    host.append(settings.root);
    await settings.start();
    await settings.open("listening");
    await settle();
    const choice = q<HTMLSelectElement>("[data-testid=settings-engine]");
    choice.value = "local";
    choice.dispatchEvent(new Event("change"));
    await settle();
    await settle();
    expect(bridge.callsOf("local_stt_set_mode").map((c) => c.args)).toEqual([{ mode: "offline" }]);
    expect(line()).toBe("Not listening. Next Start: Built-in Audio · On this computer.");
    expect(q<HTMLSelectElement>("[data-testid=engine]").value).toBe("local");
    expect(engineLine().textContent).toBe("Whisper base.en — This computer keeps up with it in the speed test.");
    status = sttStatus("slow");
    bridge.emit("local_stt_speed_test", { verdict: "tooslow", speed: 0.8, message: "This computer was too slow to keep up with live speech." });
    await settle();
    expect(engineLine().textContent).toBe("The built-in engine — This computer was too slow for Whisper base.en in the speed test.");
    expect(q("[data-testid=settings-engine-now]").textContent).toBe(engineLine().textContent);
  });
});

it("inserts what the core says as text, never as markup", async () => {
  bridge.answer("local_stt_status", sttStatus("fresh", { engineLabel: "<b>x</b>", engineReason: "<img src=y onerror=alert(2)>" }));
  await mount({ stt_provider: "local-parakeet" });
  expect(q("[data-testid=listen-engine]").textContent).toBe("<b>x</b> — <img src=y onerror=alert(2)>");
  bridge.emit("transcription_status", "starting");
  bridge.emit("stt_status", { mode: "starting", engine: "cloud", message: "<img src=x onerror=alert(1)>" });
  expect(host.querySelector("img")).toBeNull();
  expect(line()).toContain("<img src=x");
});
