import { describe, expect, it } from "vitest";
import { APP_SCHEME, errorText, pageBridge } from "../src/shared/bridge";

function fakeWindow(channel?: unknown): Window {
  return { __VANTORA__: channel } as unknown as Window;
}

describe("page bridge", () => {
  it("passes commands, events and scheme addresses to the injected channel", async () => {
    const seen: unknown[] = [];
    const channel = {
      invoke: (cmd: string, args: unknown) => (seen.push([cmd, args]), Promise.resolve("pong")),
      listen: (event: string, cb: (e: unknown) => void) => {
        cb({ event, payload: 1 });
        return Promise.resolve(async () => {});
      },
      schemeUrl: (scheme: string, path: string) => `${scheme}://localhost/${path}`,
    };
    const b = pageBridge(fakeWindow(channel));
    expect(await b.invoke("ping")).toBe("pong");
    await b.invoke("scripture_clear", { a: 1 });
    expect(seen).toEqual([["ping", {}], ["scripture_clear", { a: 1 }]]);
    const got: unknown[] = [];
    await b.listen("scripture_display", (e) => got.push(e));
    expect(got).toEqual([{ event: "scripture_display", payload: 1 }]);
    expect(b.schemeUrl("x.png")).toBe(`${APP_SCHEME}://localhost/x.png`);
  });

  it("without a channel every command fails with a clear message", async () => {
    const b = pageBridge(fakeWindow());
    await expect(b.invoke("ping")).rejects.toBe("the core cannot be reached from this page (ping)");
    await expect(b.listen("x", () => {})).resolves.toBeTypeOf("function");
    expect(b.schemeUrl("/a/b")).toBe("vantora://localhost/a/b");
  });

  it.each([
    ["plain text", "plain text"],
    [new Error("boom"), "boom"],
    [{ kind: "database", message: "disk full" }, "disk full"],
    [{ code: 3 }, '{"code":3}'],
    // The core's kinds give way to words.
    ["invalid input: That is not a YouTube video.", "That is not a YouTube video."],
    [{ message: "not found: /pics/easter" }, "/pics/easter was not found"],
    ["not found: no active stream", "no active stream"],
    ["not found: No imported Bible has the code \"IMP_X\".", "No imported Bible has the code \"IMP_X\"."],
    ["database error: disk I/O error", "the stored data could not be used: disk I/O error"],
    ["network error: Server returned 502", "the connection failed: Server returned 502"],
    ["io error: ", "a file could not be read or written"],
    // A kind's words inside a sentence are the sentence's own.
    ["The folder is not found: check the disk", "The folder is not found: check the disk"],
  ])("error %j reads as %j", (e, text) => {
    expect(errorText(e)).toBe(text);
  });
});
