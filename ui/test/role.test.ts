import { describe, expect, it } from "vitest";
import { DISPLAY_WINDOW_TITLE, pageRole } from "../src/shared/role";
import { MockBridge } from "./mock_bridge";

describe("page role", () => {
  it.each([
    ["?role=display", "Vantora", "display"],
    ["?role=operator", DISPLAY_WINDOW_TITLE, "operator"],
    ["", DISPLAY_WINDOW_TITLE, "display"],
    ["", "Vantora", "operator"],
    ["?role=other", "Vantora", "operator"],
  ])("query %j in a window titled %j is the %s page", async (search, title, role) => {
    expect(await pageRole(new MockBridge().answer("plugin:window|title", title), search)).toBe(role);
  });

  it("a page without the core is the operator page", async () => {
    expect(await pageRole(new MockBridge().fail("plugin:window|title", "no channel"), "")).toBe("operator");
  });
});
