import { beforeEach, describe, expect, it } from "vitest";
import { FileNotices } from "../src/operator/file_notices";
import { MockBridge, settle } from "./mock_bridge";

let bridge: MockBridge;

const SETTINGS = {
  file: "settings.json",
  title: "Settings file damaged",
  text: "Vantora's settings file was damaged. The old file is kept as settings.json.corrupt-1765000000123 in the same folder.",
  keptAs: "/home/ruth/.local/share/vantora/settings.json.corrupt-1765000000123",
  atMs: 1765000000123,
};
const HISTORY = { file: "transcriptions.db", title: "History file damaged", text: "<b>the transcript</b> goes to a fresh file", brief: "<b>fresh</b>", keptAs: null, atMs: 1 };

beforeEach(() => {
  document.body.innerHTML = "";
  bridge = new MockBridge().answer("file_notices_list", [SETTINGS]);
});

describe("file notices", () => {
  it("says what was found at start and what comes later, each where it belongs, as text", async () => {
    let opened = 0;
    const notices = new FileNotices(bridge, (file) => (file === "settings.json" ? { label: "Open Settings", title: "", run: () => opened++ } : null));
    const top = notices.alerts("file-notices", undefined, true);
    const listening = notices.alerts("listen-file-notices", ["transcriptions.db"], false, true);
    document.body.append(top, listening);
    await notices.start();
    await settle();
    const texts = (box: HTMLElement) => Array.from(box.querySelectorAll("[data-testid=file-notice] .alert-text"), (t) => t.textContent);
    expect(texts(top)).toEqual([SETTINGS.text]);
    expect(listening.hidden).toBe(true);

    bridge.emit("file_notice", HISTORY);
    bridge.emit("file_notice", HISTORY);
    await settle();
    expect(texts(top)).toEqual([SETTINGS.text, HISTORY.text]);
    expect(texts(listening)).toEqual([HISTORY.brief]);
    expect(listening.querySelector("b")).toBeNull();
    expect(listening.hidden).toBe(false);

    (top.querySelector("[data-testid=file-notice-step]") as HTMLButtonElement).click();
    expect(opened).toBe(1);
    (top.querySelector("[data-testid=file-notice-dismiss]") as HTMLButtonElement).click();
    expect(texts(top)).toEqual([HISTORY.text]);
    // Dismissed over the columns, still said beside the transcript.
    expect(texts(listening)).toEqual([HISTORY.brief]);
    expect(listening.querySelector("[data-testid=file-notice-dismiss]")).toBeNull();
    await notices.stop();
  });

  it("passes over what is not a notice", async () => {
    bridge.answer("file_notices_list", [null, { file: "x" }, { file: 3, text: "t" }, { file: "user-songs.db", text: "  " }]);
    const notices = new FileNotices(bridge);
    const box = notices.alerts("all");
    await notices.start();
    expect(box.childElementCount).toBe(0);
    expect(box.hidden).toBe(true);
  });
});
