import { beforeEach, describe, expect, it } from "vitest";
import { Account } from "../src/account/account";
import { modelStatusText, SettingsPage, type ModelStatus } from "../src/settings/settings";
import { sttStatus } from "./fixtures";
import { MockBridge, settle } from "./mock_bridge";

let bridge: MockBridge;
let host: HTMLElement;
let page: SettingsPage;
let account: Account;

const SETTINGS = {
  stt_provider: "deepgram-ws",
  mic_device_index: 1,
  mic_volume: 150,
  local_stt_model: "parakeet",
  local_stt_latency: "balanced",
  transcription: { language: "en", profanity_filter: false },
  output_mode: "windowed",
  // A key left in clear in an old settings file: never shown.
  api_keys: { deepgram: "dg-secret-0123456789" },
  display_theme: { fontFamily: "Georgia, serif", fontSize: 48, textColor: "#ffffff" },
  church_profile: { church_name: "Grace Chapel", website: "https://grace.example" },
};

async function mount(section?: Parameters<SettingsPage["open"]>[0]): Promise<void> {
  account = new Account(bridge, () => void page.open("account"));
  page = new SettingsPage(bridge, account);
  host.append(account.toolbarButton, page.root);
  await account.start();
  await page.start();
  await page.open(section);
  await settle();
}

const q = <T extends Element = HTMLElement>(sel: string) => host.querySelector(sel) as T;
const note = () => q("[data-testid=settings-note]").textContent;
function change(sel: string, value: string | boolean): void {
  const e = q<HTMLInputElement>(sel);
  if (typeof value === "boolean") e.checked = value;
  else e.value = value;
  e.dispatchEvent(new Event("input"));
  e.dispatchEvent(new Event("change"));
}
const click = async (sel: string) => {
  q<HTMLButtonElement>(sel).click();
  await settle();
  await settle();
};

beforeEach(() => {
  document.body.innerHTML = "";
  host = document.createElement("div");
  document.body.append(host);
  bridge = new MockBridge()
    .answer("settings_get", structuredClone(SETTINGS))
    .answer("audio_devices_list", [
      { index: 0, name: "Built-in Audio", isDefault: true, id: "hw:0" },
      { index: 1, name: "USB Pulpit Mic", isDefault: false, id: "hw:1" },
    ])
    .answer("auth_get_state", { loggedIn: false, offline: false });
});

describe("listening", () => {
  it("shows the saved choices and sends each change to the core", async () => {
    await mount("listening");
    expect(q<HTMLSelectElement>("[data-testid=settings-microphone]").value).toBe("1");
    expect(q<HTMLInputElement>("[data-testid=settings-volume]").value).toBe("150");
    change("[data-testid=settings-engine]", "local");
    change("[data-testid=settings-volume]", "200");
    change("[data-testid=settings-language]", "en-GB");
    change("[data-testid=settings-model]", "sonel-2");
    await settle();
    expect(bridge.callsOf("local_stt_set_mode").map((c) => c.args)).toEqual([{ mode: "offline" }]);
    expect(bridge.callsOf("audio_volume_change").slice(-1)[0].args).toEqual({ volume: 200 });
    expect(bridge.callsOf("settings_update").map((c) => c.args!.updates)).toEqual([
      { mic_volume: 200 },
      { transcription: { language: "en-GB" } },
      { local_stt_model: "sonel-2" },
    ]);
  });

  it("runs the level monitor only while the section is open, and moves the meter", async () => {
    await mount("listening");
    expect(bridge.callsOf("audio_monitor_start")).toHaveLength(1);
    bridge.emit("audio_level", 0.4);
    expect((q("[data-testid=settings-level] .meter-fill") as HTMLElement).style.width).toBe("40%");
    await click("[data-testid=settings-tab-display]");
    expect(bridge.callsOf("audio_monitor_stop")).toHaveLength(1);
    await click("[data-testid=settings-tab-listening]");
    await click("[data-testid=settings-close]");
    expect(bridge.callsOf("audio_monitor_start")).toHaveLength(2);
    expect(bridge.callsOf("audio_monitor_stop")).toHaveLength(2);
    expect(page.isOpen()).toBe(false);
  });

});

describe("the on-device engine", () => {
  const engineNow = () => q("[data-testid=settings-engine-now]").textContent;
  const offer = () => q<HTMLButtonElement>("[data-testid=model-download]");
  const outcome = () => q("[data-testid=model-outcome]");
  const progressLine = () => q("[data-testid=model-progress-text]").textContent;

  it("says which engine listens and why, and takes the offered model through its stages to the engine that listens after", async () => {
    let status = sttStatus("fresh");
    bridge.answer("local_stt_status", () => status);
    let finish!: (v: string) => void;
    bridge.answer("local_stt_download", () => new Promise<string>((r) => (finish = r)));
    await mount("listening");
    expect(engineNow()).toBe("The built-in engine — The better speech model is not on this computer yet.");
    expect(offer().textContent).toBe("Download the better speech model (142 MB)");
    expect(q("[data-testid=model-cancel]").hidden).toBe(true);
    await click("[data-testid=model-download]");
    expect(bridge.callsOf("local_stt_download")).toHaveLength(1);
    expect(offer().hidden).toBe(true);
    expect(q("[data-testid=model-cancel]").hidden).toBe(false);
    const bar = q<HTMLProgressElement>("[data-testid=model-progress]");
    const stages: [Record<string, unknown>, string, number | null][] = [
      [{ received: 35_500_000, total: 142_000_000, stage: "downloading" }, "Downloading Whisper base.en: 25% (36 of 142 MB)", 25],
      // A core that names no stage is downloading.
      [{ received: 71_000_000, total: 142_000_000 }, "Downloading Whisper base.en: 50% (71 of 142 MB)", 50],
      [{ received: 5_000_000, total: 0, stage: "downloading" }, "Downloading Whisper base.en: 5 MB so far", null],
      [{ received: 30, total: 40, stage: "converting" }, "Preparing the model for this computer: 75%", 75],
      [{ received: 0, total: 0, stage: "converting" }, "Preparing the model for this computer…", null],
      [{ received: 1, total: 2, stage: "testing" }, "Testing whether this computer keeps up with live speech…", null],
    ];
    for (const [event, text, value] of stages) {
      bridge.emit("local_stt_model_progress", { done: false, error: null, ...event });
      expect(progressLine(), text).toBe(text);
      expect(bar.hasAttribute("value") ? bar.value : null, text).toBe(value);
    }
    status = sttStatus("whisper");
    finish("ready");
    await settle();
    await settle();
    expect(outcome().hidden).toBe(false);
    expect(outcome().textContent).toBe("Whisper base.en is ready, and this computer keeps up with it: listening on this computer uses it from the next Start.");
    expect(engineNow()).toBe("Whisper base.en — This computer keeps up with it in the speed test.");
    expect(offer().hidden).toBe(true);
    expect(q("[data-testid=model-cancel]").hidden).toBe(true);
    expect(q("[data-testid=model-progress]").parentElement!.hidden).toBe(true);
  });

  it("Cancel stops the download, says so, and the offer stays for later", async () => {
    bridge.answer("local_stt_status", sttStatus("fresh"));
    let refuse!: (e: unknown) => void;
    bridge.answer("local_stt_download", () => new Promise<string>((_, no) => (refuse = no)));
    await mount("listening");
    await click("[data-testid=model-download]");
    bridge.emit("local_stt_model_progress", { received: 10_000_000, total: 142_000_000, done: false, error: null, stage: "downloading" });
    await click("[data-testid=model-cancel]");
    expect(bridge.callsOf("local_stt_download_cancel")).toHaveLength(1);
    expect(progressLine()).toBe("Stopping the download…");
    refuse("The download was cancelled.");
    await settle();
    await settle();
    expect(outcome().textContent).toBe("Download cancelled: nothing was changed, and listening goes on as it was. The download can start again at any time.");
    expect(outcome().dataset.tone).toBe("warn");
    expect(offer().hidden).toBe(false);
  });

  it("a failed download says why in words, and the offer stays to try again", async () => {
    bridge.answer("local_stt_status", sttStatus("fresh"));
    bridge.fail("local_stt_download", { kind: "network", message: "network error: connection reset" });
    await mount("listening");
    await click("[data-testid=model-download]");
    expect(outcome().textContent).toBe("Whisper base.en was not put in place: the connection failed: connection reset");
    expect(outcome().dataset.tone).toBe("error");
    expect(offer().hidden).toBe(false);
  });

  it("Choose a model file… hands the picked file to the core, and a closed chooser changes nothing", async () => {
    let status = sttStatus("fresh");
    bridge.answer("local_stt_status", () => status);
    bridge.answer("select_file", null);
    await mount("listening");
    await click("[data-testid=model-file]");
    expect(bridge.callsOf("select_file")[0].args).toEqual({ extensions: ["bin", "safetensors"], title: "Choose a Whisper model", kind: "Whisper models" });
    expect(bridge.callsOf("local_stt_use_model_file")).toHaveLength(0);
    expect(outcome().textContent).toBe("No model file chosen: the engine stays as it was.");
    bridge.answer("select_file", "/home/church/whisper-small.en/model.safetensors");
    bridge.answer("local_stt_use_model_file", () => {
      status = sttStatus("slow");
      return "slow";
    });
    await click("[data-testid=model-file]");
    expect(bridge.callsOf("local_stt_use_model_file")[0].args).toEqual({ path: "/home/church/whisper-small.en/model.safetensors" });
    await settle();
    expect(outcome().textContent).toBe("The chosen model is here, but this computer was too slow to keep up with live speech with it, so the speech model that comes with Vantora goes on listening.");
    expect(engineNow()).toBe("The built-in engine — This computer was too slow for Whisper base.en in the speed test.");
  });

  it("Test again says what the test found and the engine line follows it", async () => {
    let status = sttStatus("slow");
    bridge.answer("local_stt_status", () => status);
    let finish!: (v: string) => void;
    bridge.answer("local_stt_test_again", () => new Promise<string>((r) => (finish = r)));
    await mount("listening");
    // The engine line says which model listens; the files' line adds nothing.
    expect(q("[data-testid=model-status]").textContent).toBe("");
    await click("[data-testid=model-test-again]");
    expect(q<HTMLButtonElement>("[data-testid=model-test-again]").disabled).toBe(true);
    expect(q("[data-testid=model-test-text]").textContent).toMatch(/^Testing whether this computer keeps up/);
    status = sttStatus("whisper");
    finish("ready");
    await settle();
    await settle();
    expect(q("[data-testid=model-test-text]").textContent).toBe("This computer keeps up with live speech: On this computer is ready.");
    expect(engineNow()).toBe("Whisper base.en — This computer keeps up with it in the speed test.");
    expect(q<HTMLButtonElement>("[data-testid=model-test-again]").disabled).toBe(false);
  });

  it("a core with no engine in its status offers nothing and says nothing of it", async () => {
    bridge.answer("local_stt_status", {
      model: "parakeet", present: true, downloadable: false, file: "speech-en-1.bin",
      path: "/usr/lib/vantora/engine/sphinx/en-us-bible.manifest", bytes: 912, downloadBytes: 731_357_568,
      downloading: false, crashedWhile: null, gpu: { on: true, offBecause: null, restartNeeded: false, testFailed: false },
    });
    await mount("listening");
    expect(offer().hidden).toBe(true);
    expect(q("[data-testid=settings-engine-now]").parentElement!.hidden).toBe(true);
    expect(q("[data-testid=model-status]").textContent).toBe("The speech model that comes with Vantora is in use.");
  });
});

describe("on-device model status", () => {
  const STATUS: ModelStatus = {
    model: "parakeet",
    present: false,
    downloadable: true,
    file: "speech-en-1.bin",
    path: null,
    bytes: 0,
    downloadBytes: 731_357_568,
    downloading: false,
    crashedWhile: null,
    gpu: { on: true, offBecause: null, restartNeeded: false, testFailed: false },
  };

  it("says where the model stands", () => {
    const cases: [Partial<ModelStatus>, string][] = [
      [{}, "The model is not on this computer yet (731 MB to download)."],
      [{ present: true, path: "/d/models/speech-en-1.bin", bytes: 731_357_568 }, "The model is on this computer (731 MB)."],
      [{ present: true, path: "/d/models/speech-en-1.bin", bytes: 4096 }, "The model is on this computer."],
      [{ present: true, path: "/usr/lib/vantora/engine/sphinx/en-us-bible.manifest", bytes: 912 }, "The speech model that comes with Vantora is in use; the larger downloadable model (731 MB) is not on this computer yet."],
      [{ present: true, downloadable: false, path: "/usr/lib/vantora/engine/sphinx/en-us-bible.manifest", bytes: 912 }, "The speech model that comes with Vantora is in use."],
      [{ downloading: true }, "Downloading the model…"],
      [{ model: "sonel-2", downloadable: false, file: "sonel-2-q4_0x.gguf" }, "Put sonel-2-q4_0x.gguf in the models folder to use this model."],
      [
        { present: true, path: "/d/models/speech-en-1.bin", bytes: 4096, crashedWhile: "as it started to listen", gpu: { on: false, offBecause: "It closed Vantora as it started to listen", restartNeeded: true, testFailed: false } },
        "The model is on this computer. It closed Vantora last time as it started to listen, so it waits for Try again. The graphics card is off: It closed Vantora as it started to listen. The graphics card change takes effect when Vantora starts again.",
      ],
    ];
    for (const [change, text] of cases) expect(modelStatusText({ ...STATUS, ...change })).toBe(text);
  });

  it("shows the status, offers Try again after a crash, and looks again once a download ends", async () => {
    let status: ModelStatus = { ...STATUS, crashedWhile: "while it was loading the speech model" };
    bridge.answer("local_stt_status", () => status);
    await mount("listening");
    expect(q("[data-testid=model-status]").textContent).toMatch(/^The model is not on this computer yet .* waits for Try again\.$/);
    expect(q<HTMLButtonElement>("[data-testid=model-try-again]").hidden).toBe(false);
    expect(q<HTMLButtonElement>("[data-testid=model-mend]").hidden).toBe(true);
    // What stops listening has the keyboard; once lifted, the sections have it.
    expect(document.activeElement).toBe(q("[data-testid=model-try-again]"));
    status = { ...STATUS };
    await click("[data-testid=model-try-again]");
    expect(bridge.callsOf("local_stt_try_again")).toHaveLength(1);
    expect(q<HTMLButtonElement>("[data-testid=model-try-again]").hidden).toBe(true);
    expect(document.activeElement?.getAttribute("data-section")).toBe("listening");
    status = { ...STATUS, downloading: true };
    bridge.emit("local_stt_model_progress", { received: 1_000_000, total: 731_357_568, done: false, error: null });
    await settle();
    expect(q("[data-testid=model-status]").textContent).toBe("Downloading the model…");
    status = { ...STATUS, present: true, path: "/d/models/speech-en-1.bin", bytes: 731_357_568 };
    bridge.emit("local_stt_model_progress", { received: 731_357_568, total: 731_357_568, done: true, error: null });
    await settle();
    expect(q("[data-testid=model-status]").textContent).toBe("The model is on this computer (731 MB).");
  });

  it("an answer that is not a status shows nothing", async () => {
    bridge.answer("local_stt_status", { present: "yes" });
    await mount("listening");
    expect(q("[data-testid=model-status]").textContent).toBe("");
    expect(q<HTMLButtonElement>("[data-testid=model-try-again]").hidden).toBe(true);
  });
});

describe("speech keys", () => {
  it("never shows a saved key; checks and saves a new one, then forgets it", async () => {
    bridge.answer("stt_validate_key", false);
    await mount("keys");
    expect(host.innerHTML).not.toContain("dg-secret");
    const input = q<HTMLInputElement>("[data-testid=key-deepgram]");
    expect(input.type).toBe("password");
    expect(input.value).toBe("");
    await click("[data-testid=key-save-deepgram]");
    expect(bridge.callsOf("settings_update")).toHaveLength(0);
    expect(q("[data-testid=key-result-deepgram]").textContent).toBe("Paste a key first.");
    input.value = "  new-key-42 ";
    await click("[data-testid=key-check-deepgram]");
    expect(bridge.callsOf("stt_validate_key")[0].args).toEqual({ provider: "deepgram", apiKey: "new-key-42" });
    expect(q("[data-testid=key-result-deepgram]").textContent).toMatch(/refused this key/);
    await click("[data-testid=key-save-deepgram]");
    expect(bridge.callsOf("settings_update")[0].args).toEqual({ updates: { api_keys: { deepgram: "new-key-42" } } });
    expect(input.value).toBe("");
    expect(note()).toBe("Deepgram key saved to the keychain.");
  });

  it("a keychain that refuses the key is said, and the key stays to try again", async () => {
    bridge.fail("settings_update", "keychain write failed: no secret service");
    await mount("keys");
    const input = q<HTMLInputElement>("[data-testid=key-assemblyai]");
    input.value = "aai-key";
    await click("[data-testid=key-save-assemblyai]");
    expect(note()).toBe("keychain write failed: no secret service");
    expect(input.value).toBe("aai-key");
  });
});

describe("display", () => {
  it("sends theme changes and the output mode; a size out of range is refused here", async () => {
    await mount("display");
    change("[data-testid=settings-font]", "Inter, sans-serif");
    change("[data-testid=settings-textColor]", "#ffeeaa");
    change("[data-testid=settings-textBold]", true);
    change("[data-testid=settings-fontSize]", "72");
    change("[data-testid=settings-fontSize]", "5000");
    change("[data-testid=settings-output-mode]", "fullscreen");
    await settle();
    expect(bridge.callsOf("display_theme_update").map((c) => c.args!.theme)).toEqual([
      { fontFamily: "Inter, sans-serif" },
      { textColor: "#ffeeaa" },
      { textBold: true },
      { fontSize: 72 },
    ]);
    expect(note()).toBe("The display opens this way from now on.");
    expect(q<HTMLInputElement>("[data-testid=settings-fontSize]").value).toBe("72");
    expect(bridge.callsOf("display_mode_change")[0].args).toEqual({ mode: "fullscreen" });
  });

  it("says the core's refusal", async () => {
    bridge.fail("display_theme_update", "theme key `fontFamily` is longer than 512 bytes");
    await mount("display");
    change("[data-testid=settings-font]", "Inter, sans-serif");
    await settle();
    expect(note()).toBe("theme key `fontFamily` is longer than 512 bytes");
    expect(q("[data-testid=settings-note]").classList.contains("error")).toBe(true);
  });
});

describe("the display's screen", () => {
  const MONITORS = [
    { name: "DP-1", x: 0, y: 0, width: 1920, height: 1080, scale: 1, primary: true, occupiedBy: null },
    { name: "HDMI-1", x: 1920, y: 0, width: 1280, height: 720, scale: 1, primary: false, occupiedBy: "display" },
    { name: "", x: -1280, y: 0, width: 1280, height: 1024, scale: 1.25, primary: false, occupiedBy: null },
  ];
  const screens = () => Array.from(q<HTMLSelectElement>("[data-testid=settings-monitor]").options, (o) => o.textContent);
  const chosen = () => q<HTMLSelectElement>("[data-testid=settings-monitor]").value;

  it("lists the screens with what each shows, and saves the one chosen or none", async () => {
    bridge.answer("monitor_list", MONITORS);
    await mount("display");
    expect(screens()).toEqual([
      "The second screen when there is one",
      "Screen 1, DP-1 — 1920 × 1080 · the main screen",
      "Screen 2, HDMI-1 — 1280 × 720 · shows the display",
      "Screen 3 — 1280 × 1024",
    ]);
    expect(chosen()).toBe("auto");
    change("[data-testid=settings-monitor]", "2");
    await settle();
    await settle();
    expect(bridge.callsOf("settings_update").slice(-1)[0].args).toEqual({ updates: { display_monitor: { name: "", x: -1280, y: 0 } } });
    expect(note()).toBe("The display goes to screen 3 from its next opening.");
    expect(chosen()).toBe("2");
    change("[data-testid=settings-monitor]", "auto");
    await settle();
    await settle();
    expect(bridge.callsOf("settings_update").slice(-1)[0].args).toEqual({ updates: { display_monitor: null } });
  });

  it("finds the saved screen by position, else by name; one not connected stays chosen; a refusal keeps the old choice", async () => {
    bridge.answer("monitor_list", MONITORS).answer("settings_get", { ...structuredClone(SETTINGS), display_monitor: { name: "HDMI-1", x: 3840, y: 0 } });
    await mount("display");
    expect(chosen()).toBe("1");
    bridge.answer("settings_get", { ...structuredClone(SETTINGS), display_monitor: { name: "Projector", x: 3840, y: 0 } });
    await page.open("display");
    await settle();
    expect(chosen()).toBe("saved");
    expect(screens().slice(-1)[0]).toBe("Projector — not connected now");
    expect(q("[data-testid=settings-monitor-help]").textContent).toMatch(/^That screen is not connected/);
    bridge.fail("settings_update", "settings key `display_monitor.x`: must be from -65536 to 65536, not integer `70000`");
    change("[data-testid=settings-monitor]", "0");
    await settle();
    await settle();
    expect(note()).toBe("settings key `display_monitor.x`: must be from -65536 to 65536, not integer `70000`");
    expect(chosen()).toBe("saved");
  });

  it("says when the screens cannot be listed, and lists them again when asked", async () => {
    bridge.fail("monitor_list", "no window system is running");
    await mount("display");
    expect(q("[data-testid=settings-monitor-help]").textContent).toBe("The screens could not be listed: no window system is running");
    expect(screens()).toEqual(["The second screen when there is one"]);
    bridge.answer("monitor_list", MONITORS.slice(0, 1));
    await click("[data-testid=settings-monitor-refresh]");
    expect(screens()).toHaveLength(2);
    expect(q("[data-testid=settings-monitor-help]").textContent).toBe("One screen is connected: the display shares it with this window.");
  });
});

describe("church", () => {
  it("saves the details together; an address that is not one is refused before saving", async () => {
    await mount("church");
    expect(q<HTMLInputElement>("[data-testid=church-church_name]").value).toBe("Grace Chapel");
    change("[data-testid=church-pastor_name]", "  Ruth Ade ");
    change("[data-testid=church-church_email]", "office-at-grace");
    await click("[data-testid=church-save]");
    expect(bridge.callsOf("settings_update")).toHaveLength(0);
    expect(note()).toMatch(/does not look like an address/);
    change("[data-testid=church-church_email]", "office@grace.example");
    await click("[data-testid=church-save]");
    const sent = bridge.callsOf("settings_update")[0].args!.updates as { church_profile: Record<string, string> };
    expect(sent.church_profile).toMatchObject({ church_name: "Grace Chapel", pastor_name: "Ruth Ade", church_email: "office@grace.example", website: "https://grace.example" });
    expect(note()).toBe("The church's details are saved.");
    // Signed out: the service is not told.
    expect(bridge.callsOf("auth_update_church_country")).toHaveLength(0);
  });

  it("tells a signed-in account's service of a new country and branch, and says when it did not take them", async () => {
    bridge.answer("auth_get_state", { loggedIn: true, user: { id: "u1", name: "Ruth" } }).answer("auth_update_church_country", true).answer("auth_set_branch_name", false);
    await mount("church");
    change("[data-testid=church-country]", " Ghana ");
    change("[data-testid=church-branch_name]", "Accra Central");
    await click("[data-testid=church-save]");
    expect(bridge.callsOf("auth_update_church_country")[0].args).toEqual({ country: "Ghana" });
    expect(bridge.callsOf("auth_set_branch_name")[0].args).toEqual({ name: "Accra Central" });
    expect(note()).toBe("Saved on this computer. The Vantora service did not take the branch name just now: press Save again later.");
    // What the service took is not sent again; what it refused is.
    bridge.answer("auth_set_branch_name", true);
    await click("[data-testid=church-save]");
    expect(bridge.callsOf("auth_update_church_country")).toHaveLength(1);
    expect(bridge.callsOf("auth_set_branch_name")).toHaveLength(2);
    expect(note()).toBe("The church's details are saved.");
    await click("[data-testid=church-save]");
    expect(bridge.callsOf("auth_set_branch_name")).toHaveLength(2);
  });
});

describe("pictures", () => {
  const PNG = "data:image/png;base64,iVBORw0KGgo=";

  it("the church's logo is chosen, shown, kept through Save of the details, and removed", async () => {
    bridge.answer("select_file", "/home/ruth/logo.png").answer("read_file_data_url", PNG);
    await mount("church");
    expect(q("[data-testid=church-logo-path]").textContent).toBe("No logo yet: PNG, JPEG or WebP.");
    await click("[data-testid=church-logo-choose]");
    expect(bridge.callsOf("select_file")[0].args).toEqual({ extensions: ["png", "jpg", "jpeg", "webp"] });
    expect(bridge.callsOf("settings_update")[0].args).toEqual({ updates: { church_profile: { church_logo: "/home/ruth/logo.png" } } });
    await settle();
    expect(q("[data-testid=church-logo-path]").textContent).toBe("/home/ruth/logo.png");
    expect(q<HTMLImageElement>("[data-testid=church-logo] img").src).toBe(PNG);
    expect(note()).toBe("The church's logo is saved.");
    // Saving the other details sends no logo, and the page still knows it.
    await click("[data-testid=church-save]");
    expect((bridge.callsOf("settings_update")[1].args!.updates as { church_profile: object }).church_profile).not.toHaveProperty("church_logo");
    await page.show("church");
    expect(q("[data-testid=church-logo-path]").textContent).toBe("/home/ruth/logo.png");
    await click("[data-testid=church-logo-remove]");
    expect(bridge.callsOf("settings_update")[2].args).toEqual({ updates: { church_profile: { church_logo: "" } } });
    expect(q("[data-testid=church-logo-path]").textContent).toBe("No logo yet: PNG, JPEG or WebP.");
  });

  it.each([
    ["church", "select_file", "church-logo-choose", "No logo chosen."],
    ["display", "pick_background_image", "settings-picture", "No picture chosen."],
  ] as const)("a cancelled picker on %s changes nothing", async (section, picker, control, said) => {
    bridge.answer(picker, null);
    await mount(section);
    await click(`[data-testid=${control}]`);
    expect(note()).toBe(said);
    expect(bridge.callsOf("settings_update")).toHaveLength(0);
    expect(bridge.callsOf("display_theme_update")).toHaveLength(0);
  });

  it("a refused logo changes nothing; an unreadable one says so", async () => {
    bridge.answer("select_file", "/gone/logo.png").fail("settings_update", "could not write settings.json: disk full");
    await mount("church");
    await click("[data-testid=church-logo-choose]");
    expect(note()).toBe("could not write settings.json: disk full");
    expect(q("[data-testid=church-logo-path]").textContent).toBe("No logo yet: PNG, JPEG or WebP.");
    bridge.answer("settings_update", true).answer("read_file_data_url", null);
    await click("[data-testid=church-logo-choose]");
    await settle();
    expect(q("[data-testid=church-logo-path]").textContent).toBe("/gone/logo.png (the picture cannot be read: choose it again)");
  });

  it("a chosen background picture is put in the theme", async () => {
    bridge.answer("pick_background_image", "/data/backgrounds/bg-1.jpg");
    await mount("display");
    await click("[data-testid=settings-picture]");
    expect(bridge.callsOf("display_theme_update")[0].args).toEqual({ theme: { backgroundMode: "image", backgroundImage: "/data/backgrounds/bg-1.jpg" } });
    expect(q<HTMLSelectElement>("[data-testid=settings-backgroundMode]").value).toBe("image");
    expect(note()).toBe("The display shows the picture now.");
  });
});

describe("account", () => {
  it("signs in through the browser and out again; the toolbar follows", async () => {
    const user = { id: "u1", email: "ruth@grace.example", name: "Ruth Ade", church: { id: "c1", name: "Grace Chapel" } };
    bridge.answer("auth_login_google", () => {
      bridge.answer("auth_get_state", { loggedIn: true, user, offline: false });
      return { success: true, user };
    });
    await mount("account");
    expect(account.toolbarButton.textContent).toBe("Sign in");
    expect(q("[data-testid=account-section]").textContent).toContain("Not signed in");
    await click("[data-testid=sign-in]");
    expect(bridge.callsOf("auth_login_google")).toHaveLength(1);
    expect(account.toolbarButton.textContent).toBe("Ruth Ade");
    expect(q("[data-testid=account-section]").textContent).toContain("Grace Chapel");
    // Which account the browser signed into is said at once.
    expect(q("[data-testid=account-signed-in-as]").textContent).toBe("Signed in as Ruth Ade (ruth@grace.example).");
    expect(account.toolbarButton.title).toContain("ruth@grace.example");
    await click("[data-testid=sign-out]");
    expect(host.querySelector("[data-testid=account-signed-in-as]")).toBeNull();
    expect(bridge.callsOf("auth_logout")).toHaveLength(1);
    expect(account.toolbarButton.textContent).toBe("Sign in");
  });

  it("a sign-in the browser did not finish, or that failed, says so", async () => {
    bridge.answer("auth_login_google", { success: false });
    await mount("account");
    await click("[data-testid=sign-in]");
    expect(q("[data-testid=account-problem]").textContent).toMatch(/the browser did not finish signing in/);
    bridge.answer("auth_login_google", { success: false, error: "access_denied" });
    await click("[data-testid=sign-in]");
    expect(q("[data-testid=account-problem]").textContent).toBe("Not signed in: access_denied.");
    bridge.fail("auth_login_google", "could not open browser: no handler");
    await click("[data-testid=sign-in]");
    expect(q("[data-testid=account-problem]").textContent).toBe("Not signed in: could not open browser: no handler");
  });

  it("the signed-in user's picture is shown beside the account, and only a picture is taken", async () => {
    const png = "data:image/png;base64,iVBORw0KGgo=";
    bridge.answer("auth_avatar_data_url", png);
    await mount("account");
    expect(host.querySelector("[data-testid=account-avatar]")).toBeNull();
    bridge.emit("auth_state_changed", { loggedIn: true, user: { name: "Ruth" }, offline: false });
    await settle();
    expect(q<HTMLImageElement>("[data-testid=account-avatar]").getAttribute("src")).toBe(png);
    bridge.emit("auth_state_changed", { loggedIn: false, offline: false });
    await settle();
    expect(host.querySelector("[data-testid=account-avatar]")).toBeNull();
    bridge.answer("auth_avatar_data_url", "javascript:alert(1)");
    bridge.emit("auth_state_changed", { loggedIn: true, user: { name: "Ruth" }, offline: false });
    await settle();
    expect(host.querySelector("[data-testid=account-avatar]")).toBeNull();
    expect(bridge.callsOf("auth_avatar_data_url")).toHaveLength(2);
  });

  it("a change the core announces is shown at once", async () => {
    await mount("account");
    bridge.emit("auth_state_changed", { loggedIn: true, user: { name: "<b>Ruth</b>", email: "r@x.org" }, offline: true });
    expect(account.toolbarButton.textContent).toBe("<b>Ruth</b>");
    expect(q("[data-testid=account-section]").textContent).toMatch(/cannot be reached just now/);
    expect(q("[data-testid=account-signed-in-as]").textContent).toBe("Signed in as <b>Ruth</b> (r@x.org).");
    expect(host.querySelector("b")).toBeNull();
  });
});
