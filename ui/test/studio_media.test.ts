import { describe, expect, it, vi } from "vitest";
import type { Desk } from "../src/broadcast/desk";
import { StudioPanel } from "../src/studio/studio";
import {
  CHAT_EMPTY,
  CHAT_NO_VIDEO,
  CHAT_NOT_LIVE,
  CHAT_REFUSED,
  StudioMedia,
  chatTarget,
  progressOf,
  readProgress,
  readProviders,
  readSearch,
  type ChatTarget,
  type ObjectUrls,
} from "../src/studio/studio_media";
import { MockBridge, settle } from "./mock_bridge";
import { freshHost, kit } from "./page_kit";

const ID = "dQw4w9WgXcQ";

describe("chat links", () => {
  it("reduces what the operator pastes to a video id or a channel's live page", () => {
    const cases: [string, ChatTarget][] = [
      [ID, { videoId: ID }],
      [`  ${ID}\n`, { videoId: ID }],
      [`https://www.youtube.com/watch?v=${ID}`, { videoId: ID }],
      [`https://youtube.com/watch?feature=share&v=${ID}&t=42s`, { videoId: ID }],
      [`https://m.youtube.com/watch?v=${ID}`, { videoId: ID }],
      [`www.youtube.com/watch?v=${ID}`, { videoId: ID }],
      [`http://www.youtube.com/watch?v=${ID}`, { videoId: ID }],
      [`HTTPS://WWW.YOUTUBE.COM/watch?v=${ID}`, { videoId: ID }],
      [`https://youtu.be/${ID}`, { videoId: ID }],
      [`https://youtu.be/${ID}?si=abc&t=3`, { videoId: ID }],
      [`youtu.be/${ID}`, { videoId: ID }],
      [`https://www.youtube.com/shorts/${ID}`, { videoId: ID }],
      [`https://www.youtube.com/live/${ID}?feature=share`, { videoId: ID }],
      [`https://www.youtube.com/embed/${ID}`, { videoId: ID }],
      [`https://www.youtube-nocookie.com/embed/${ID}`, { videoId: ID }],
      [`https://www.youtube.com/live_chat?v=${ID}&is_popout=1`, { videoId: ID }],
      [`https://www.youtube.com/live_chat?is_popout=1&v=${ID}`, { videoId: ID }],
      [`https://studio.youtube.com/video/${ID}/livestreaming`, { videoId: ID }],
      ["https://www.youtube.com/@gracechapel", { liveUrl: "https://www.youtube.com/@gracechapel/live" }],
      ["https://youtube.com/@gracechapel/streams", { liveUrl: "https://www.youtube.com/@gracechapel/live" }],
      ["https://www.youtube.com/@gracechapel/live", { liveUrl: "https://www.youtube.com/@gracechapel/live" }],
      ["youtube.com/@grace.chapel-1/", { liveUrl: "https://www.youtube.com/@grace.chapel-1/live" }],
      ["https://m.youtube.com/@gracechapel?app=desktop", { liveUrl: "https://www.youtube.com/@gracechapel/live" }],
      ["https://www.youtube.com/c/GraceChapel", { liveUrl: "https://www.youtube.com/c/GraceChapel/live" }],
      ["https://www.youtube.com/user/gracechapel/videos", { liveUrl: "https://www.youtube.com/user/gracechapel/live" }],
      ["https://www.youtube.com/channel/UC1234567890abcdefghijkl", { liveUrl: "https://www.youtube.com/channel/UC1234567890abcdefghijkl/live" }],
      ["https://www.youtube.com/channel/UC1234567890abcdefghijkl/live", { liveUrl: "https://www.youtube.com/channel/UC1234567890abcdefghijkl/live" }],
      // Refused: not the video site, not a page with a chat, or no video named.
      ["", { refused: CHAT_EMPTY }],
      ["   ", { refused: CHAT_EMPTY }],
      ["hello there", { refused: CHAT_REFUSED }],
      [`https://vimeo.com/watch?v=${ID}`, { refused: CHAT_REFUSED }],
      [`https://notyoutube.com/watch?v=${ID}`, { refused: CHAT_REFUSED }],
      [`https://youtube.com.evil.example/watch?v=${ID}`, { refused: CHAT_REFUSED }],
      [`ftp://www.youtube.com/watch?v=${ID}`, { refused: CHAT_REFUSED }],
      [`javascript:alert('${ID}')`, { refused: CHAT_REFUSED }],
      ["https://www.youtube.com/", { refused: CHAT_REFUSED }],
      ["https://www.youtube.com/feed/subscriptions", { refused: CHAT_REFUSED }],
      ["https://www.youtube.com/@", { refused: CHAT_REFUSED }],
      ["https://www.youtube.com/channel/", { refused: CHAT_REFUSED }],
      ["https://www.youtube.com/results?search_query=grace", { refused: CHAT_REFUSED }],
      ["https://studio.youtube.com/channel/UC1234", { refused: CHAT_REFUSED }],
      ["https://www.youtube.com/watch", { refused: CHAT_NO_VIDEO }],
      ["https://www.youtube.com/watch?v=short", { refused: CHAT_NO_VIDEO }],
      [`https://www.youtube.com/watch?v=${ID}x`, { refused: CHAT_NO_VIDEO }],
      ["https://www.youtube.com/watch?v=dQw4w9WgXc.", { refused: CHAT_NO_VIDEO }],
      ["https://youtu.be/", { refused: CHAT_NO_VIDEO }],
      [`https://youtu.be/${ID}/extra`, { refused: CHAT_NO_VIDEO }],
      ["https://www.youtube.com/shorts/abc", { refused: CHAT_NO_VIDEO }],
      ["https://www.youtube.com/live_chat", { refused: CHAT_NO_VIDEO }],
      ["dQw4w9WgXc", { refused: CHAT_REFUSED }],
      ["dQw4w9WgXcé", { refused: CHAT_REFUSED }],
    ];
    for (const [text, want] of cases) expect(chatTarget(text), JSON.stringify(text)).toEqual(want);
  });
});

describe("stock answers", () => {
  const asked = { provider: "pexels", kind: "image" as const, page: 2 };

  it("lists providers from ids or records, and says why one cannot be searched", () => {
    const cases: [unknown, [string, string, boolean, string][]][] = [
      [["pexels", "pixabay"], [["pexels", "Pexels", true, ""], ["pixabay", "Pixabay", true, ""]]],
      [{ providers: [{ id: "pexels", configured: true }, { id: "pixabay", configured: false }] }, [["pexels", "Pexels", true, ""], ["pixabay", "Pixabay", false, "not configured"]]],
      [[{ id: "pexels", name: "Pexels Photos", available: false, reason: "rate limited" }, { id: "pexels" }], [["pexels", "Pexels Photos", false, "unavailable: rate limited"]]],
      [[{ id: "unsplash", enabled: false }, { name: "no id" }, 7, null], [["unsplash", "Unsplash", false, "unavailable"]]],
      [{ error: "nope" }, []],
      [null, []],
    ];
    for (const [answer, want] of cases) expect(readProviders(answer).map((p) => [p.id, p.name, p.ready, p.why]), JSON.stringify(answer)).toEqual(want);
  });

  it("reads where a page of results sits: its number, the page count, whether another follows", () => {
    const one = [{ id: "pexels:1" }];
    const cases: [unknown, number, number | null, boolean][] = [
      [{ results: one, page: 2, totalPages: 5 }, 2, 5, true],
      [{ results: one, page: 5, totalPages: 5 }, 5, 5, false],
      [{ results: one, page: 3, total: 45, perPage: 15 }, 3, 3, false],
      [{ results: one, page: 2, total: 46, per_page: 15 }, 2, 4, true],
      [{ results: one, page: 9, totalPages: 10, hasMore: false }, 9, 10, false],
      [{ items: one, hasNext: true }, 2, null, true],
      [{ results: one }, 2, null, true],
      [{ results: [], page: 4, totalPages: 9 }, 4, 9, false],
      [{ results: one, page: 0 }, 1, null, true],
      [one, 2, null, true],
      ["garbage", 2, null, false],
    ];
    for (const [answer, page, pages, hasNext] of cases) {
      const p = readSearch(answer, asked);
      expect([p.page, p.pages, p.hasNext], JSON.stringify(answer)).toEqual([page, pages, hasNext]);
    }
  });

  it("makes each result the record a download sends, filling what the result leaves out", () => {
    const { results } = readSearch(
      {
        results: [
          { id: "pexels:123", title: "Sunrise over hills", kind: "image", provider: "pexels", author: "Ana", thumbUrl: "https://images.pexels.com/t.jpg", previewUrl: "https://images.pexels.com/p.jpg", downloadUrl: "https://images.pexels.com/d.jpg" },
          { id: 456, tags: ["candle", "light"], user: { name: "Ben" }, thumbnail: "https://cdn.pixabay.com/t.jpg", downloadUrl: "https://cdn.pixabay.com/d.jpg" },
          { title: "no id" },
        ],
      },
      { provider: "pixabay", kind: "video", page: 1 },
    );
    expect(results).toEqual([
      { id: "pexels:123", title: "Sunrise over hills", kind: "image", provider: "pexels", author: "Ana", thumbUrl: "https://images.pexels.com/t.jpg", previewUrl: "https://images.pexels.com/p.jpg", downloadUrl: "https://images.pexels.com/d.jpg" },
      { id: "456", title: "candle, light", kind: "video", provider: "pixabay", author: "Ben", thumbUrl: "https://cdn.pixabay.com/t.jpg", previewUrl: "https://cdn.pixabay.com/d.jpg", downloadUrl: "https://cdn.pixabay.com/d.jpg" },
    ]);
  });

  it("words a download's progress with and without an announced length", () => {
    const cases: [number, number | null, number | null, string][] = [
      [0, null, null, "0 bytes so far"],
      [600_000, null, null, "600 kB so far"],
      [600_000, 1_500_000, 0.4, "600 kB of 1.5 MB (40%)"],
      [1_200_000, 1_500_000, 0.8, "1.2 MB of 1.5 MB (80%)"],
      [1_499_999, 1_500_000, 1_499_999 / 1_500_000, "1.5 MB of 1.5 MB (99%)"],
      [2_000_000, 1_500_000, 1, "2.0 MB of 1.5 MB (100%)"],
      [524_288, 0, null, "524 kB so far"],
    ];
    for (const [received, total, fraction, text] of cases) expect(progressOf(received, total), `${received}/${total}`).toEqual({ fraction, text });
    const events: [unknown, unknown][] = [
      [{ id: "pexels:1", received: 600000, total: 1500000 }, { id: "pexels:1", received: 600000, total: 1500000 }],
      [{ id: "pexels:1", received: 600000, total: null }, { id: "pexels:1", received: 600000, total: null }],
      [{ id: 1, received: 600000 }, null],
      [{ id: "x", received: -1 }, null],
      [{ id: "x", received: "12" }, null],
      [null, null],
    ];
    for (const [payload, want] of events) expect(readProgress(payload), JSON.stringify(payload)).toEqual(want);
  });
});

// Blob addresses a test can read back: "blob:n:<bytes>:<type>".
function fakeUrls() {
  const live = new Set<string>();
  let n = 0;
  const urls: ObjectUrls = {
    make(bytes, type) {
      const u = `blob:${++n}:${bytes instanceof Blob ? bytes.size : bytes.byteLength}:${type}`;
      live.add(u);
      return u;
    },
    drop: (u) => void live.delete(u),
  };
  return { urls, live };
}

function mount(bridge: MockBridge) {
  const host = freshHost();
  const { urls, live } = fakeUrls();
  const m = new StudioMedia({ bridge } as unknown as Desk, urls);
  host.append(m.root);
  return { m, live, ...kit(() => m.root) };
}

const result = (n: number, over: Record<string, unknown> = {}) => ({
  id: `pexels:${n}`, title: `Sunrise ${n}`, kind: "image", provider: "pexels", author: "Ana Lee",
  thumbUrl: `https://images.pexels.com/${n}/t.jpg`, previewUrl: `https://images.pexels.com/${n}/p.jpg`, downloadUrl: `https://images.pexels.com/${n}/d.jpg`, ...over,
});

describe("stock media section", () => {
  function stocked() {
    return new MockBridge()
      .answer("stock_providers", [{ id: "pexels", configured: true }, { id: "pixabay", configured: false }])
      .answer("stock_search", (a: Record<string, unknown> | undefined) => ({ results: [result(Number(a?.page) * 10 + 1), result(Number(a?.page) * 10 + 2, { thumbUrl: "" })], page: a?.page, totalPages: 3 }))
      .answer("stock_thumb", () => new Uint8Array([137, 80, 78, 71]).buffer);
  }

  it("lists the providers, searches, shows thumbnails from raw answers and pages through", async () => {
    const bridge = stocked();
    const { m, q, all, click, type, live } = mount(bridge);
    await m.shown();
    expect(all("[data-testid=stock-provider-state]").map((e) => e.textContent)).toEqual(["Pexels: ready", "Pixabay: not configured"]);
    expect(Array.from(q<HTMLSelectElement>("[data-testid=stock-provider]").options).map((o) => [o.value, o.disabled])).toEqual([["pexels", false], ["pixabay", true]]);
    await click("[data-testid=stock-search]");
    expect(q("[data-testid=stock-note]").textContent).toMatch(/Type what to look for/);
    expect(bridge.callsOf("stock_search")).toHaveLength(0);

    q<HTMLSelectElement>("[data-testid=stock-kind]").value = "video";
    await type("[data-testid=stock-query]", "  sunrise hills ");
    await click("[data-testid=stock-search]");
    expect(bridge.callsOf("stock_search").map((c) => c.args)).toEqual([{ provider: "pexels", kind: "video", q: "sunrise hills", page: 1 }]);
    expect(bridge.callsOf("stock_thumb").map((c) => c.args)).toEqual([{ url: "https://images.pexels.com/11/t.jpg" }]);
    expect(all("[data-testid=stock-result]")).toHaveLength(2);
    expect(all("[data-testid=stock-thumb] img").map((i) => i.getAttribute("src"))).toEqual(["blob:1:4:"]);
    expect(all("[data-testid=stock-thumb]")[1].textContent).toBe("No picture");
    expect(q("[data-testid=stock-page]").textContent).toBe("Page 1 of 3");
    expect(q<HTMLButtonElement>("[data-testid=stock-prev]").disabled).toBe(true);

    // Paging keeps the words searched, even when the field has changed since.
    await type("[data-testid=stock-query]", "other");
    await click("[data-testid=stock-next]");
    await click("[data-testid=stock-next]");
    expect(bridge.callsOf("stock_search").map((c) => [c.args!.q, c.args!.page])).toEqual([["sunrise hills", 1], ["sunrise hills", 2], ["sunrise hills", 3]]);
    expect(q("[data-testid=stock-page]").textContent).toBe("Page 3 of 3");
    expect(q<HTMLButtonElement>("[data-testid=stock-next]").disabled).toBe(true);
    // Only the page shown holds blob addresses.
    expect([...live]).toEqual(["blob:3:4:"]);
    await click("[data-testid=stock-prev]");
    expect(bridge.callsOf("stock_search").slice(-1)[0].args!.page).toBe(2);
  });

  it("shows only the newest search when answers come back out of order", async () => {
    const waiting: ((v: unknown) => void)[] = [];
    const bridge = stocked().answer("stock_search", () => new Promise((r) => waiting.push(r)));
    const { m, q, all, click, type } = mount(bridge);
    await m.shown();
    await type("[data-testid=stock-query]", "old");
    await click("[data-testid=stock-search]");
    await type("[data-testid=stock-query]", "new");
    await click("[data-testid=stock-search]");
    waiting[1]({ results: [result(2)], page: 1 });
    await settle();
    waiting[0]({ results: [result(1), result(3)], page: 1 });
    await settle();
    expect(all("[data-testid=stock-result]").map((e) => e.querySelector(".sm-title")!.textContent)).toEqual(["Sunrise 2"]);
    expect(q("[data-testid=stock-note]").textContent).toBe("1 picture for “new” from Pexels.");
  });

  it("words a failed listing, search, thumbnail and preview", async () => {
    const bridge = new MockBridge().fail("stock_providers", { kind: "network", message: "network error: not signed in" });
    const { m, q, all, click, type } = mount(bridge);
    await m.shown();
    expect(q("[data-testid=stock-providers]").textContent).toMatch(/^The stock providers could not be listed: the connection failed: not signed in/);
    expect(q<HTMLButtonElement>("[data-testid=stock-search]").disabled).toBe(true);
    bridge.answer("stock_providers", ["pexels"]).fail("stock_search", "network error: Stock is resting");
    await click("[data-testid=stock-providers-retry]");
    await type("[data-testid=stock-query]", "hope");
    await click("[data-testid=stock-search]");
    expect(q("[data-testid=stock-note]").textContent).toBe("The search did not work: the connection failed: Stock is resting");
    expect(q("[data-testid=stock-note]").classList.contains("error")).toBe(true);
    bridge.answer("stock_search", { results: [result(1)] }).fail("stock_thumb", "invalid input: not a picture").fail("stock_preview", "invalid input: preview too large");
    await click("[data-testid=stock-search]");
    expect(all("[data-testid=stock-thumb] .sm-nothumb").map((e) => [e.textContent, e.title])).toEqual([["No picture", "The thumbnail could not be fetched: not a picture"]]);
    expect(q("[data-testid=stock-thumb-note]").textContent).toBe("Some thumbnails could not be fetched: not a picture");
    await click("[data-testid=stock-preview-open]");
    expect(q("[data-testid=stock-preview-error]").textContent).toBe("The picture could not be shown: preview too large");
  });

  it("previews a picture or a video from its raw bytes and lets the previous one go", async () => {
    const bridge = stocked()
      .answer("stock_search", { results: [result(1), result(2, { kind: "video", previewUrl: "https://videos.pexels.com/2/p.webm?x=1" })] })
      .answer("stock_preview", () => new Uint8Array(9).buffer);
    const { m, q, all, click, type, live } = mount(bridge);
    await m.shown();
    await type("[data-testid=stock-query]", "sunrise");
    await click("[data-testid=stock-search]");
    await click("[data-testid=stock-preview-open]", 0);
    expect(bridge.callsOf("stock_preview")[0].args).toEqual({ url: "https://images.pexels.com/1/p.jpg", kind: "image" });
    expect(q("[data-testid=stock-preview-media]").tagName).toBe("IMG");
    const picture = q("[data-testid=stock-preview-media]").getAttribute("src")!;
    await click("[data-testid=stock-preview-open]", 1);
    expect(bridge.callsOf("stock_preview")[1].args).toEqual({ url: "https://videos.pexels.com/2/p.webm?x=1", kind: "video" });
    expect(q("[data-testid=stock-preview-media]").tagName).toBe("VIDEO");
    expect(q("[data-testid=stock-preview-media]").getAttribute("src")).toMatch(/:9:video\/webm$/);
    expect(live.has(picture)).toBe(false);
    // Adding from the preview holds that result's other button off too.
    bridge.answer("stock_download", () => new Promise(() => {}));
    await click("[data-testid=stock-preview-add]");
    expect(bridge.callsOf("stock_download").map((c) => (c.args!.item as { id: string }).id)).toEqual(["pexels:2"]);
    expect(all("[data-testid=stock-add]").map((b) => b.hasAttribute("disabled"))).toEqual([false, true]);
    expect(q("[data-testid=stock-preview-add]").hasAttribute("disabled")).toBe(true);
    await click("[data-testid=stock-preview-close]");
    expect(q("[data-testid=stock-preview]").hidden).toBe(true);
  });

  it("downloads with a bar that follows its own events to the end, and names the item added", async () => {
    let finish: (v: unknown) => void = () => {};
    let refuse: (e: unknown) => void = () => {};
    const bridge = stocked().answer("stock_download", () => new Promise((r, j) => ((finish = r), (refuse = j))));
    const { m, q, all, click, type } = mount(bridge);
    await m.shown();
    await type("[data-testid=stock-query]", "sunrise");
    await click("[data-testid=stock-search]");
    await click("[data-testid=stock-add]", 0);
    expect(bridge.callsOf("stock_download")[0].args).toEqual({
      item: { id: "pexels:11", title: "Sunrise 11", kind: "image", provider: "pexels", downloadUrl: "https://images.pexels.com/11/d.jpg", author: "Ana Lee" },
    });
    expect(all("[data-testid=stock-add]")[0].hasAttribute("disabled")).toBe(true);
    const bar = () => q<HTMLProgressElement>("[data-testid=download-bar]");
    const state = () => q("[data-testid=download-state]").textContent;
    expect(bar().hasAttribute("value")).toBe(false);
    // Another download's events, a garbled one and one that goes back are not this bar's.
    const steps: [unknown, number | null, string][] = [
      [{ id: "pexels:11", received: 524_288, total: 1_500_000 }, 524_288 / 1_500_000, "524 kB of 1.5 MB (34%)"],
      [{ id: "pexels:99", received: 1_400_000, total: 1_500_000 }, 524_288 / 1_500_000, "524 kB of 1.5 MB (34%)"],
      [{ id: "pexels:11", received: "lots" }, 524_288 / 1_500_000, "524 kB of 1.5 MB (34%)"],
      [{ id: "pexels:11", received: 1_200_000, total: 1_500_000 }, 0.8, "1.2 MB of 1.5 MB (80%)"],
      [{ id: "pexels:11", received: 600_000, total: 1_500_000 }, 0.8, "1.2 MB of 1.5 MB (80%)"],
    ];
    for (const [payload, value, text] of steps) {
      bridge.emit("stock_download_progress", payload);
      expect([bar().value, state()], JSON.stringify(payload)).toEqual([value, text]);
    }
    finish({ id: "lib-1", name: "Sunrise 11", kind: "image", path: "/home/ruth/Vantora Media/Stock/Sunrise 11 (Pexels 11).jpg", sizeBytes: 1_500_000, exists: true, thumbData: null, origin: "stock" });
    await settle();
    expect([bar().value, state()]).toEqual([1, "Done: 1.5 MB"]);
    expect(q("[data-testid=stock-note]").textContent).toBe("“Sunrise 11” is in the media library.");
    expect(all("[data-testid=stock-add]")[0].hasAttribute("disabled")).toBe(false);
    // Events after the end change nothing.
    bridge.emit("stock_download_progress", { id: "pexels:11", received: 1_400_000, total: null });
    expect(state()).toBe("Done: 1.5 MB");

    // A download with no announced length, then refused.
    await click("[data-testid=stock-add]", 0);
    bridge.emit("stock_download_progress", { id: "pexels:11", received: 600_000, total: null });
    expect(q("[data-testid=download-state]").textContent).toBe("600 kB so far");
    expect(bar().hasAttribute("value")).toBe(false);
    refuse({ kind: "invalid", message: "invalid input: that file is too large to download" });
    await settle();
    expect(all("[data-testid=stock-download]")).toHaveLength(2);
    expect(q("[data-testid=download-state]").textContent).toBe("Not added: that file is too large to download");
    expect(q("[data-testid=stock-download]").classList.contains("failed")).toBe(true);
    expect(all("[data-testid=stock-add]")[0].hasAttribute("disabled")).toBe(false);
  });
});

describe("live chat section", () => {
  it("opens a video's chat, looks a channel's live video up, says when it is not live yet", async () => {
    const bridge = new MockBridge().answer("chat_is_open", false).answer("chat_resolve_live", null);
    const { m, q, click, type } = mount(bridge);
    await m.shown();
    const state = () => q("[data-testid=chat-state]").textContent;
    const note = () => q("[data-testid=chat-note]").textContent;
    expect(state()).toBe("Closed");

    await type("[data-testid=chat-link]", "https://vimeo.com/123");
    await click("[data-testid=chat-open]");
    expect(note()).toBe(CHAT_REFUSED);
    expect(bridge.calls.filter((c) => c.cmd.startsWith("chat_") && c.cmd !== "chat_is_open")).toEqual([]);

    await type("[data-testid=chat-link]", "https://www.youtube.com/@gracechapel/streams");
    await click("[data-testid=chat-open]");
    expect(bridge.callsOf("chat_resolve_live").map((c) => c.args)).toEqual([{ liveUrl: "https://www.youtube.com/@gracechapel/live" }]);
    expect(note()).toBe(CHAT_NOT_LIVE);
    expect(note()).toMatch(/not live yet/);
    expect(bridge.callsOf("chat_open")).toEqual([]);
    expect(state()).toBe("Closed");

    bridge.answer("chat_resolve_live", "abcdefghijk");
    await click("[data-testid=chat-open]");
    expect(bridge.callsOf("chat_open").map((c) => c.args)).toEqual([{ videoId: "abcdefghijk" }]);
    expect(state()).toBe("Open on the chat of video abcdefghijk");
    expect(q<HTMLButtonElement>("[data-testid=chat-close]").disabled).toBe(false);

    await type("[data-testid=chat-link]", `https://youtu.be/${ID}`);
    await click("[data-testid=chat-open]");
    expect(bridge.callsOf("chat_open").slice(-1)[0].args).toEqual({ videoId: ID });
    expect(bridge.callsOf("chat_resolve_live")).toHaveLength(2);
    expect(state()).toBe(`Open on the chat of video ${ID}`);
  });

  it("goes back to closed when the window is closed by hand or from here, and words a refusal", async () => {
    const bridge = new MockBridge().answer("chat_is_open", true);
    const { m, q, click, type } = mount(bridge);
    await m.shown();
    const state = () => q("[data-testid=chat-state]").textContent;
    // A window left open from before is known as open.
    expect(state()).toBe("Open");
    bridge.emit("chat_closed", null);
    expect(state()).toBe("Closed");
    expect(q("[data-testid=chat-note]").textContent).toBe("The chat window was closed.");
    expect(q<HTMLButtonElement>("[data-testid=chat-close]").disabled).toBe(true);

    await type("[data-testid=chat-link]", ID);
    await click("[data-testid=chat-open]");
    expect(state()).toBe(`Open on the chat of video ${ID}`);
    await click("[data-testid=chat-close]");
    expect(bridge.callsOf("chat_close")).toHaveLength(1);
    expect(state()).toBe("Closed");

    bridge.fail("chat_open", "invalid input: That is not a YouTube video.");
    await click("[data-testid=chat-open]");
    expect(q("[data-testid=chat-note]").textContent).toBe("The chat did not open: That is not a YouTube video.");
    expect(state()).toBe("Closed");
    bridge.fail("chat_resolve_live", "could not reach YouTube: Could not resolve host: www.youtube.com");
    await type("[data-testid=chat-link]", "https://www.youtube.com/c/GraceChapel");
    await click("[data-testid=chat-open]");
    expect(q("[data-testid=chat-note]").textContent).toBe("The channel's live stream could not be looked up: could not reach YouTube: Could not resolve host: www.youtube.com");
    expect(bridge.callsOf("chat_open")).toHaveLength(2);
    expect(q<HTMLButtonElement>("[data-testid=chat-open]").disabled).toBe(false);
  });

  it("comes with the studio tab: shown, it lists the providers once and asks after the chat window each time", async () => {
    const bridge = new MockBridge().answer("stock_providers", ["pexels"]).answer("chat_is_open", false);
    const host = freshHost();
    const panel = new StudioPanel({ bridge, now: () => Date.UTC(2026, 11, 17, 12) } as unknown as Desk);
    host.append(panel.root);
    await Promise.all([panel.shown(), panel.shown()]);
    await vi.waitFor(() => expect(panel.root.querySelector("[data-testid=stock-providers]")!.textContent).toBe("Pexels: ready"));
    await panel.shown();
    // The providers are asked once; the chat window each time the tab shows.
    expect(bridge.callsOf("stock_providers")).toHaveLength(1);
    expect(bridge.callsOf("transcription_get_sessions")).toHaveLength(3);
    expect(bridge.callsOf("chat_is_open")).toHaveLength(3);
    expect(panel.root.querySelector("[data-testid=chat-section]")).not.toBeNull();
  });
});
