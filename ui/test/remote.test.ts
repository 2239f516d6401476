import { describe, expect, it } from "vitest";
import { readRemoteCommand, RemoteStatePublisher } from "../src/remote/remote";
import { MockBridge, settle } from "./mock_bridge";

describe("remote commands", () => {
  it.each([
    [{ action: "display-live", on: true }, { action: "display-live", on: true }],
    [{ action: "display-live", on: false, extra: 1 }, { action: "display-live", on: false }],
    [{ action: "display-clear" }, { action: "display-clear" }],
    [{ action: "timer", id: "t1", op: "start" }, { action: "unsupported", name: "timer" }],
    [null, null],
    ["display-clear", null],
    [[{ action: "display-clear" }], null],
    [{}, null],
    [{ action: 1 }, null],
    [{ action: "" }, null],
    [{ action: "x".repeat(65) }, null],
    [{ action: "display-live" }, null],
    [{ action: "display-live", on: 1 }, null],
  ])("%j reads as %j", (payload, command) => {
    expect(readRemoteCommand(payload)).toEqual(command);
  });
});

describe("remote state", () => {
  it("is sent once per distinct text, and again after a failed send", async () => {
    const bridge = new MockBridge();
    const publisher = new RemoteStatePublisher(bridge);
    await publisher.publish("a");
    await publisher.publish("a");
    bridge.fail("remote_state_update", "remote state lock poisoned");
    await publisher.publish("b");
    bridge.answer("remote_state_update", null);
    await publisher.publish("b");
    await publisher.publish("b");
    await settle();
    expect(bridge.callsOf("remote_state_update").map((c) => c.args)).toEqual([
      { stateJson: "a" },
      { stateJson: "b" },
      { stateJson: "b" },
    ]);
  });
});
