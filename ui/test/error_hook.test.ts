import { describe, expect, it } from "vitest";
import { describeFailure, installErrorHook } from "../src/shared/error_hook";
import { MockBridge, settle } from "./mock_bridge";

// A window of its own, so a test's failures never reach the test runner's.
function page(role = "operator") {
  const bridge = new MockBridge().answer("crash_record_frontend", "/home/v/.local/share/crashes/frontend-1.txt");
  const w = new EventTarget() as unknown as Window;
  const name = { role };
  installErrorHook(bridge, () => name.role, w);
  const thrown = (error: unknown, extra: Partial<ErrorEventInit> = {}) =>
    w.dispatchEvent(new ErrorEvent("error", { error, message: error instanceof Error ? error.message : "", ...extra }));
  const rejected = (reason: unknown) => {
    const e = new Event("unhandledrejection") as Event & { reason: unknown };
    e.reason = reason;
    w.dispatchEvent(e);
  };
  const reports = () => bridge.callsOf("crash_record_frontend").map((c) => c.args);
  return { bridge, name, thrown, rejected, reports };
}

describe("page errors", () => {
  it.each([
    ["a thrown error", new TypeError("scene is undefined"), "TypeError: scene is undefined", true],
    ["a thrown text", "the slide has no picture", "the slide has no picture", false],
    ["nothing at all", undefined, "unknown page error", false],
    ["a thrown object", { code: 7 }, '{"code":7}', false],
  ])("%s is described in the report's words", (_what, reason, message, hasStack) => {
    const f = describeFailure(reason);
    expect(f.message).toBe(message);
    expect(f.stack !== null).toBe(hasStack);
  });

  it("a failure in a page is recorded with the page's name and its stack", async () => {
    const p = page("display");
    const e = new RangeError("verse 0 of Psalm 23");
    p.thrown(e);
    await settle();
    expect(p.reports()).toEqual([{ message: "display: RangeError: verse 0 of Psalm 23", stack: e.stack }]);
  });

  it("a script error without its error names where it happened", async () => {
    const p = page();
    p.thrown(null, { message: "Script error.", filename: "vantora://localhost/assets/index.js", lineno: 12, colno: 4 });
    await settle();
    expect(p.reports()).toEqual([{ message: "operator: Script error. (vantora://localhost/assets/index.js:12:4)", stack: null }]);
  });

  it("a promise nobody waited for is recorded, with or without a reason", async () => {
    const p = page();
    p.rejected(new Error("settings_get failed"));
    p.rejected(undefined);
    await settle();
    expect(p.reports().map((r) => r?.message)).toEqual(["operator: Error: settings_get failed", "operator: a promise was rejected with no reason"]);
  });

  it("the page is named when the failure comes, not when the hook is put in", async () => {
    const p = page("page");
    p.name.role = "output";
    p.thrown(new Error("no canvas"));
    await settle();
    expect(p.reports()[0]?.message).toBe("output: Error: no canvas");
  });

  it("a page failing in a loop leaves the same failure once and at most five reports", async () => {
    const p = page();
    for (let i = 0; i < 3; i++) p.thrown(new Error("the same"));
    for (let i = 0; i < 10; i++) p.rejected(`failure ${i}`);
    await settle();
    expect(p.reports().map((r) => r?.message)).toEqual([
      "operator: Error: the same",
      "operator: failure 0",
      "operator: failure 1",
      "operator: failure 2",
      "operator: failure 3",
    ]);
  });

  it("a core that cannot take the report leaves the page running", async () => {
    const p = page();
    p.bridge.fail("crash_record_frontend", new Error("no channel"));
    expect(() => p.thrown(new Error("first"))).not.toThrow();
    await settle();
    expect(p.reports()).toHaveLength(1);
  });

  it("a very long message is cut", () => {
    expect(describeFailure("x".repeat(10_000)).message).toHaveLength(4000);
  });
});
