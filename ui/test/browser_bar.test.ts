import { beforeEach, describe, expect, it } from "vitest";
import { BrowserBar } from "../src/operator/browser_bar";
import { browserAddress } from "../src/shared/web_address";
import { MockBridge, settle } from "./mock_bridge";
import { freshHost, kit } from "./page_kit";

describe("the browser bar", () => {
  let bridge: MockBridge;
  let bar: BrowserBar;
  let said: string[];
  const { q, click } = kit(() => document.body);
  const enter = async (text: string) => {
    const a = q<HTMLInputElement>("[data-testid=browser-address]");
    a.value = text;
    a.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter" }));
    await settle();
  };

  beforeEach(async () => {
    bridge = new MockBridge().answer("browser_is_open", false);
    said = [];
    bar = new BrowserBar(bridge, (t) => said.push(t));
    freshHost().append(bar.root, bar.openButton);
    await bar.start();
  });

  it.each([
    ["www.example.org", "https://www.example.org"],
    ["localhost:8080/song", "https://localhost:8080/song"],
    ["http://127.0.0.1:9/page", "http://127.0.0.1:9/page"],
    ["about:blank", "about:blank"],
    ["ftp://files.example.org", "ftp://files.example.org"],
    ["   ", ""],
  ])("%s is opened as %s", (typed, url) => {
    expect(browserAddress(typed)).toBe(url);
  });

  it("opens the window on Enter, navigates it once open, and follows its address and closing", async () => {
    expect(bar.root.hidden).toBe(true);
    await click("[data-testid=browser-open]");
    expect(bar.root.hidden).toBe(false);
    expect(document.activeElement).toBe(q("[data-testid=browser-address]"));
    await enter("www.example.org");
    expect(bridge.callsOf("browser_open")[0].args).toEqual({ url: "https://www.example.org" });
    bridge.emit("browser_url", "https://www.example.org/");
    expect(q<HTMLInputElement>("[data-testid=browser-address]").value).toBe("https://www.example.org/");
    await enter("https://www.example.org/about");
    expect(bridge.callsOf("browser_navigate")[0].args).toEqual({ url: "https://www.example.org/about" });
    await click("[data-testid=browser-back]");
    expect(bridge.callsOf("browser_nav")[0].args).toEqual({ action: "back" });
    await click("[data-testid=browser-front]");
    expect(bridge.callsOf("browser_focus")).toHaveLength(1);
    bridge.emit("browser_closed", null);
    expect(q("[data-testid=browser-note]").textContent).toBe("The browser window is closed; type an address to open it again.");
    await enter("www.example.org");
    expect(bridge.callsOf("browser_open")).toHaveLength(2);
  });

  it("puts the selected verse up and tells each outcome as a sentence", async () => {
    await click("[data-testid=browser-show-selection]");
    expect(bridge.callsOf("browser_display_selection")).toHaveLength(0);
    expect(q("[data-testid=browser-note]").textContent).toBe("Open a page first, then select a reference in it.");
    await enter("https://www.example.org");
    await click("[data-testid=browser-show-selection]");
    expect(bridge.callsOf("browser_display_selection")).toHaveLength(1);
    for (const [toast, text] of [
      ["Displaying John 3:16", "Displaying John 3:16 on the display."],
      ["No scripture found in the selection", "No scripture found in the selection."],
      ["Select a scripture reference first", "Select a scripture reference first."],
    ]) {
      bridge.emit("browser_toast", toast);
      expect(q("[data-testid=browser-note]").textContent).toBe(text);
    }
  });

  it("words the core's refusals of an address for a volunteer", async () => {
    for (const [error, text] of [
      ["invalid URL", "That is not a web address. Type one like www.example.org."],
      ["unsupported URL scheme 'ftp' — the browser only opens http and https", "The browser opens web pages only: addresses that start with http or https."],
    ]) {
      bridge.fail("browser_open", error);
      await enter("ftp://files.example.org");
      expect(q("[data-testid=browser-note]").textContent).toBe(text);
      expect(said[said.length - 1]).toBe(text);
    }
  });

  it("shows itself at start when the window is already open", async () => {
    bridge.answer("browser_is_open", true);
    const again = new BrowserBar(bridge, () => {});
    await again.start();
    expect(again.root.hidden).toBe(false);
  });
});
