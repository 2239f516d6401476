import { describe, expect, it } from "vitest";
import { answerOutcome, engineStatus, progressText, SpeechModel } from "../src/shared/speech_model";
import { sttStatus } from "./fixtures";
import { MockBridge, settle } from "./mock_bridge";

describe("what the core says of the on-device engine", () => {
  it("reads the engine and its offer, and nothing from an answer without them", () => {
    expect(engineStatus(sttStatus("fresh"))).toEqual({
      engine: "pocketsphinx", engineModel: "", engineLabel: "the built-in engine",
      engineReason: "The better speech model is not on this computer yet.",
      offer: { model: "whisper-base.en", label: "Whisper base.en", bytes: 142_000_000, text: "Download the better speech model (142 MB)" },
      downloading: false,
      hereWithoutAccount: true,
    });
    expect(engineStatus(sttStatus("whisper"))?.offer).toBeNull();
    const cases: [string, unknown][] = [
      ["no answer", null],
      ["an older core's status", { present: true, file: "speech-en-1.bin" }],
      ["a blank label", sttStatus("fresh", { engineLabel: "  " })],
    ];
    for (const [what, answer] of cases) expect(engineStatus(answer), what).toBeNull();
    // An offer without its text is no offer; an engine the page does not
    // know is shown by its label alone.
    expect(engineStatus(sttStatus("fresh", { offer: { model: "x", bytes: 5 } }))?.offer).toBeNull();
    expect(engineStatus(sttStatus("fresh", { engine: "vosk" }))?.engine).toBe("");
    expect(engineStatus(sttStatus("fresh", { engineReason: "x".repeat(5000) }))?.engineReason).toHaveLength(300);
  });

  it("says each stage of a download, and why one stopped", () => {
    const cases: [Parameters<typeof progressText>[0], string][] = [
      [{ received: 1_500_000, total: 142_000_000, done: false, error: null, stage: "downloading" }, "Downloading Whisper base.en: 1% (2 of 142 MB)"],
      [{ received: 142_000_000, total: 142_000_000, done: true, error: null, stage: "downloading" }, "Downloaded Whisper base.en (142 MB)"],
      [{ received: 900, total: 1000, done: false, error: null, stage: "converting" }, "Preparing the model for this computer: 90%"],
      [{ received: 0, total: 0, done: false, error: null, stage: "testing" }, "Testing whether this computer keeps up with live speech…"],
      [{ received: 5, total: 10, done: true, error: "the file's digest does not match", stage: "downloading" }, "The download stopped: the file's digest does not match"],
      [{ received: 5, total: 10, done: true, error: "network error: connection reset" }, "The download stopped: the connection failed: connection reset"],
    ];
    for (const [p, text] of cases) expect(progressText(p, "Whisper base.en")).toBe(text);
  });

  it("says what each answer means, with the shipped engine listening whenever the new one does not", () => {
    const cases: [unknown, string, RegExp][] = [
      ["ready", "ok", /^Whisper base\.en is ready, and this computer keeps up with it/],
      ["slow", "warn", /^Whisper base\.en is here, but this computer was too slow .* the speech model that comes with Vantora goes on listening\.$/],
      ["later", "warn", /runs again later by itself, and the speech model that comes with Vantora listens until then\.$/],
      ["The model's files are not a Whisper checkpoint.", "error", /^Whisper base\.en was not put in place: The model's files are not a Whisper checkpoint\.$/],
    ];
    for (const [answer, tone, text] of cases) {
      const o = answerOutcome(answer, "Whisper base.en");
      expect(o.tone, String(answer)).toBe(tone);
      expect(o.text, String(answer)).toMatch(text);
    }
  });
});

describe("a long stage", () => {
  it("says how long it has run, from a minute on, and stops counting with its answer", async () => {
    let clock = 1_000_000;
    let ticks: (() => void)[] = [];
    const bridge = new MockBridge().answer("local_stt_status", sttStatus("fresh"));
    let finish!: (v: string) => void;
    bridge.answer("local_stt_download", () => new Promise<string>((r) => (finish = r)));
    const model = new SpeechModel(bridge, {
      now: () => clock,
      every: (_ms, f) => {
        ticks.push(f);
        return () => (ticks = ticks.filter((t) => t !== f));
      },
    });
    let drawn = 0;
    model.subscribe(() => drawn++);
    await model.start();
    void model.download();
    await settle();
    bridge.emit("local_stt_model_progress", { received: 71_000_000, total: 142_000_000, done: false, error: null, stage: "downloading" });
    clock += 5 * 60_000;
    // A download counts its megabytes, not its minutes.
    expect(model.progressLine()).toBe("Downloading Whisper base.en: 50% (71 of 142 MB)");
    bridge.emit("local_stt_model_progress", { received: 0, total: 0, done: false, error: null, stage: "testing" });
    clock += 59_000;
    expect(model.progressLine()).toBe("Testing whether this computer keeps up with live speech…");
    clock += 2 * 60_000;
    const before = drawn;
    for (const t of ticks) t();
    expect(drawn).toBe(before + 1);
    expect(model.progressLine()).toBe("Testing whether this computer keeps up with live speech… (2 min so far)");
    finish("slow");
    await settle();
    await settle();
    expect(ticks).toHaveLength(0);
    expect(model.progressLine()).toBe("");
  });
});

describe("Cancel", () => {
  it("pressed as the model is put in place stops nothing more, and the answer is said as it is", async () => {
    const bridge = new MockBridge().answer("local_stt_status", sttStatus("fresh"));
    let finish!: (v: string) => void;
    bridge.answer("local_stt_download", () => new Promise<string>((r) => (finish = r)));
    const model = new SpeechModel(bridge);
    await model.start();
    void model.download();
    await settle();
    expect(model.canCancel()).toBe(true);
    await model.cancel();
    expect(model.progressLine()).toBe("Stopping the download…");
    bridge.emit("local_stt_model_progress", { received: 0, total: 0, done: false, error: null, stage: "testing" });
    expect(model.canCancel()).toBe(false);
    expect(model.progressLine()).toBe("Testing whether this computer keeps up with live speech…");
    // A second press past the download asks the core nothing.
    await model.cancel();
    expect(bridge.callsOf("local_stt_download_cancel")).toHaveLength(1);
    finish("slow");
    await settle();
    await settle();
    expect(model.outcome?.text).toMatch(/^Whisper base\.en is here, but this computer was too slow/);
    await model.stop();
  });

  it("stops a chosen file's conversion and says the file was not put in place", async () => {
    const bridge = new MockBridge().answer("local_stt_status", sttStatus("whisper")).answer("select_file", "/media/usb/ggml-small.en.bin");
    let refuse!: (e: unknown) => void;
    bridge.answer("local_stt_use_model_file", () => new Promise<string>((_, no) => (refuse = no)));
    const model = new SpeechModel(bridge);
    await model.start();
    void model.chooseFile();
    await settle();
    bridge.emit("local_stt_model_progress", { received: 10, total: 40, done: false, error: null, stage: "converting" });
    expect(model.canCancel()).toBe(true);
    await model.cancel();
    expect(model.progressLine()).toBe("Stopping…");
    refuse("The conversion was stopped.");
    await settle();
    await settle();
    expect(model.outcome).toEqual({ text: "Cancelled: the chosen model was not put in place, and listening goes on as it was.", tone: "warn" });
    await model.stop();
  });
});

describe("Download pressed while the program's own speed test runs", () => {
  it("asks again once that test is over, and a later answer after progress is said as it is", async () => {
    let ticks: (() => void)[] = [];
    const every = (_ms: number, f: () => void) => {
      ticks.push(f);
      return () => (ticks = ticks.filter((t) => t !== f));
    };
    const tick = async () => {
      for (const t of [...ticks]) t();
      await settle();
    };
    const answers = ["later", "later", "ready"];
    const bridge = new MockBridge().answer("local_stt_status", sttStatus("fresh"));
    bridge.answer("local_stt_download", () => Promise.resolve(answers.shift() ?? "ready"));
    const model = new SpeechModel(bridge, { every });
    await model.start();
    void model.download();
    await settle();
    expect(bridge.callsOf("local_stt_download")).toHaveLength(1);
    await tick();
    await tick();
    await settle();
    expect(bridge.callsOf("local_stt_download")).toHaveLength(3);
    expect(model.outcome?.tone).not.toBe("warn");

    // A download that fetched and then could not test answers "later" too:
    // that one is said, not asked again.
    let finish!: (v: string) => void;
    bridge.answer("local_stt_download", () => new Promise<string>((r) => (finish = r)));
    void model.download();
    await settle();
    bridge.emit("local_stt_model_progress", { received: 1, total: 10, done: false, error: null, stage: "downloading" });
    finish("later");
    await settle();
    await settle();
    expect(bridge.callsOf("local_stt_download")).toHaveLength(4);
    expect(model.outcome?.text).toMatch(/runs again later by itself/);
    await model.stop();
  });
});
