import { beforeEach, describe, expect, it } from "vitest";
import { DataSecuring, leftUnlocked } from "../src/account/data_securing";
import { MockBridge, settle } from "./mock_bridge";

let bridge: MockBridge;
let signedIn: boolean;
let securing: DataSecuring;
let line: HTMLElement;

beforeEach(async () => {
  bridge = new MockBridge().answer("data_securing", "idle");
  signedIn = true;
  securing = new DataSecuring(bridge, () => signedIn);
  await securing.start();
  line = securing.line();
});

describe("the account's data on this computer", () => {
  it.each([
    ["running", "Locking this account's transcripts, recordings and notes to it on this computer…"],
    ["waiting", "Locking waits while listening or a recording runs; it is tried again when the account is next read, at the latest at the next start."],
    ["done", "This account's transcripts, recordings and notes are locked to it on this computer."],
  ])("the pass %s is said as it goes", async (state, text) => {
    bridge.emit("data_securing", state);
    await settle();
    expect(line.textContent).toBe(text);
    expect(line.classList.contains("settings-problem")).toBe(false);
  });

  it("before any pass it says whether there is an account to lock to", async () => {
    expect(line.textContent).toBe("Nothing on this computer has needed locking to the account since Vantora started.");
    signedIn = false;
    securing.redraw();
    expect(line.textContent).toBe("Not signed in: transcripts, recordings and notes on this computer are not locked to an account.");
  });

  it("a pass that could not lock everything names what is left, from the core's own lines", async () => {
    bridge.answer("diag_get_logs", [
      { ts: 1, level: "info", tag: "app", msg: "data: transcriptions.db merged; left out: 0 rows" },
      { ts: 2, level: "warn", tag: "app", msg: "data: recordings.db not locked yet: database error: database is locked" },
      { ts: 3, level: "warn", tag: "app", msg: "data: notes.db not locked yet: io error: No space left on device" },
      { ts: 4, level: "warn", tag: "app", msg: "data: notes.db not locked yet: io error: No space left on device" },
      { ts: 5, level: "warn", tag: "app", msg: "data: an unlocked Studio project could not be removed: Permission denied" },
      { ts: 6, level: "warn", tag: "audio", msg: "recordings.db not locked yet" },
    ]);
    bridge.emit("data_securing", "incomplete");
    await settle();
    expect(line.textContent).toBe(
      "Not everything could be locked to the account: the list of recordings, the notes, an unlocked Studio project are still unlocked. Vantora tries again at the next start.",
    );
    expect(line.classList.contains("settings-problem")).toBe(true);
    // Locked at last: the problem goes.
    bridge.emit("data_securing", "done");
    await settle();
    expect(line.classList.contains("settings-problem")).toBe(false);
  });

  it("when the log cannot be read, or says nothing of it, the line says where to look", async () => {
    bridge.fail("diag_get_logs", new Error("no channel"));
    bridge.emit("data_securing", "incomplete");
    await settle();
    expect(line.textContent).toBe("Not everything could be locked to the account yet; Settings, Support, Diagnostics says why. Vantora tries again at the next start.");
    expect(leftUnlocked([{ ts: 1, level: "info", tag: "app", msg: "data: locked to this account" }])).toEqual([]);
  });

  it("an answer that is not a state changes nothing", async () => {
    bridge.emit("data_securing", "done");
    await settle();
    bridge.emit("data_securing", "finished");
    bridge.emit("data_securing", 3);
    await settle();
    expect(securing.state).toBe("done");
  });
});
