import { describe, expect, it } from "vitest";
import { ZoomBarPage } from "../src/windows/zoom_bar";
import { MockBridge } from "./mock_bridge";

describe("zoom bar", () => {
  it("steers its own page and follows only that page's newer zooms", async () => {
    const bridge = new MockBridge().answer("web_page_bar_state", { sourceId: "cam", zoom: 1.25, seq: 2 });
    const host = document.createElement("div");
    await new ZoomBarPage(bridge, host).start();
    const level = host.querySelector("[data-testid=zoom-level]")!;
    expect(level.textContent).toBe("125%");
    (host.querySelector("[data-testid=zoom-in]") as HTMLButtonElement).click();
    (host.querySelector("[data-testid=done]") as HTMLButtonElement).click();
    expect(bridge.callsOf("web_page_zoom_step")[0].args).toEqual({ sourceId: "cam", step: "in" });
    expect(bridge.callsOf("web_page_interact")[0].args).toEqual({ sourceId: "cam", on: false });
    bridge.emit("web_page_zoom", { sourceId: "other", zoom: 3, seq: 9 });
    bridge.emit("web_page_zoom", { sourceId: "cam", zoom: 1, seq: 1 });
    expect(level.textContent).toBe("125%");
    bridge.emit("web_page_zoom", { sourceId: "cam", zoom: 1.5, seq: 3 });
    expect(level.textContent).toBe("150%");
  });
});
