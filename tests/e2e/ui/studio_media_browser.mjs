// The Studio tab's media side in the built page, in Chromium, against the
// stand-in for the core: stock pictures searched with their thumbnails and
// previews coming back as raw bytes, a download followed by its progress
// events to the end, and the live chat opened, refused while the channel is
// not live, and put back to closed when its window goes. Each step is
// photographed at 1280×720 and 1920×1080 into SHOTS_DIR.
//
// Environment: UI_DIST, UI_NODE_MODULES_OF, CHROMIUM, SHOTS_DIR (as for
// browser_test.mjs).
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { SIZES, calls, coreStandIn, deliver, launchBrowser, png, serve, settle, sheetFits, shoot, shots, text } from "./browser_kit.mjs";

let server, chrome, base;

before(async () => {
  mkdirSync(shots, { recursive: true });
  server = await serve(path.resolve(process.env.UI_DIST));
  base = `http://127.0.0.1:${server.address().port}`;
  chrome = await launchBrowser();
});

after(async () => {
  await chrome?.close();
  server?.close();
});

const COLOURS = [[200, 120, 40], [40, 110, 190], [60, 150, 80], [170, 60, 120], [210, 180, 60], [90, 90, 160]];
const TITLES = ["Sunrise over the lake", "Morning light on hills", "Golden field at dawn", "Candles in a quiet chapel", "Open Bible on a table", "Mountain path in mist"];

// The stock answers of the stand-in, run inside the page: a search of three
// pages, thumbnails and previews as raw bytes (as the core gives them), a
// download that waits for the test to say it has ended, and the channel
// lookup answering what the test has set.
function stockStandIn({ thumbs, preview, titles }) {
  const bytes = (b64) => Uint8Array.from(atob(b64), (c) => c.charCodeAt(0)).buffer;
  window.__live = null;
  window.__standInHandlers = {
    stock_search: (a) => ({
      page: a.page,
      totalPages: 3,
      results: titles.map((title, i) => ({
        id: `pexels:${a.page * 100 + i}`, title, kind: a.kind, provider: a.provider, author: "Ana Lee",
        thumbUrl: `https://images.pexels.com/photos/${i}/thumb.jpeg`,
        previewUrl: `https://images.pexels.com/photos/${i}/large.jpeg`,
        downloadUrl: `https://images.pexels.com/photos/${i}/original.jpeg`,
      })),
    }),
    stock_thumb: (a) => bytes(thumbs[Number(/photos\/(\d+)\//.exec(a.url)[1])]),
    stock_preview: () => bytes(preview),
    stock_download: (a) => new Promise((resolve) => {
      window.__finishDownload = () => resolve({
        id: "9f0c2b7e-3f4a-4c5d-8e6f-7a8b9c0d1e2f", name: a.item.title, kind: "image",
        path: `/home/ruth/Documents/Vantora Media/Stock/${a.item.title} (Pexels ${a.item.id.split(":").pop()}).jpg`,
        sizeBytes: 1_500_000, durationMs: null, collection: null, tags: ["Pexels", "Ana Lee"], thumbPath: null,
        addedAt: "2026-12-20T10:30:00Z", lastUsedAt: null, useCount: 0, origin: "stock", owned: true, exists: true, thumbData: null,
      });
    }),
    chat_resolve_live: () => window.__live,
    chat_close: (_a, emit) => (setTimeout(() => emit("chat_closed", null), 0), null),
  };
}

async function openStudio() {
  const page = await chrome.browser.newPage();
  await page.setViewportSize(SIZES[0]);
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.addInitScript(coreStandIn, {
    answers: {
      stock_providers: [{ id: "pexels", name: "Pexels", configured: true }, { id: "pixabay", name: "Pixabay", configured: false }],
      chat_is_open: false,
      transcription_get_sessions: [],
    },
  });
  await page.addInitScript(stockStandIn, {
    thumbs: COLOURS.map((c) => png(240, 150, c).toString("base64")),
    preview: png(960, 540, [40, 110, 190]).toString("base64"),
    titles: TITLES,
  });
  await page.goto(base);
  await page.waitForSelector("[data-role]");
  await page.evaluate(() => document.fonts.ready);
  await page.locator("[data-testid=open-broadcast]").click();
  await page.locator("[data-testid=broadcast-tab-studio]").click();
  await settle(page);
  return { page, errors };
}

const fits = (page, size) => sheetFits("broadcast", page, size);
// Pictures that the browser decoded, not just elements that are there.
const drawn = (page, sel) => page.locator(sel).evaluateAll((imgs) => imgs.filter((i) => i.complete && i.naturalWidth > 0 && i.src.startsWith("blob:")).length);

describe("studio media", () => {
  it("stock pictures: providers worded, thumbnails and a preview from raw bytes, pages, and a download to its end", async () => {
    const { page, errors } = await openStudio();
    await page.locator("[data-testid=stock-section]").scrollIntoViewIfNeeded();
    assert.equal(await text(page, "[data-testid=stock-providers]"), "Pexels: ready · Pixabay: not configured");
    assert.equal(await page.locator("[data-testid=stock-provider] option[value=pixabay]").isDisabled(), true);

    await page.locator("[data-testid=stock-query]").fill("sunrise");
    await page.locator("[data-testid=stock-query]").press("Enter");
    await page.waitForFunction(() => document.querySelectorAll("[data-testid=stock-thumb] img").length === 6);
    await page.waitForFunction(() => Array.from(document.querySelectorAll("[data-testid=stock-thumb] img")).every((i) => i.complete && i.naturalWidth > 0));
    assert.equal(await drawn(page, "[data-testid=stock-thumb] img"), 6);
    assert.deepEqual((await calls(page, "stock_thumb")).map((c) => c.args.url).sort(), TITLES.map((_, i) => `https://images.pexels.com/photos/${i}/thumb.jpeg`).sort());
    assert.equal(await text(page, "[data-testid=stock-page]"), "Page 1 of 3");
    assert.equal(await text(page, "[data-testid=stock-note]"), "6 pictures for “sunrise” from Pexels.");
    await page.locator("[data-testid=stock-section] h3").scrollIntoViewIfNeeded();
    await shoot(page, "studio-media-stock", fits);

    await page.locator("[data-testid=stock-next]").click();
    await page.waitForFunction(() => document.querySelector("[data-testid=stock-page]")?.textContent === "Page 2 of 3");
    assert.deepEqual((await calls(page, "stock_search")).map((c) => [c.args.q, c.args.page, c.args.kind, c.args.provider]), [["sunrise", 1, "image", "pexels"], ["sunrise", 2, "image", "pexels"]]);

    await page.locator("[data-testid=stock-preview-open]").first().click();
    await page.waitForFunction(() => {
      const i = document.querySelector("[data-testid=stock-preview-media]");
      return i && i.complete && i.naturalWidth === 960;
    });
    assert.deepEqual((await calls(page, "stock_preview"))[0].args, { url: "https://images.pexels.com/photos/0/large.jpeg", kind: "image" });
    await page.locator("[data-testid=stock-preview]").scrollIntoViewIfNeeded();
    await shoot(page, "studio-media-preview", fits);
    await page.locator("[data-testid=stock-preview-close]").click();

    // The download: its bar follows its own events, then the item is named.
    await page.locator("[data-testid=stock-add]").first().click();
    await page.locator("[data-testid=stock-download]").waitFor();
    const item = (await calls(page, "stock_download"))[0].args.item;
    assert.deepEqual(item, { id: "pexels:200", title: "Sunrise over the lake", kind: "image", provider: "pexels", downloadUrl: "https://images.pexels.com/photos/0/original.jpeg", author: "Ana Lee" });
    const bar = () => page.locator("[data-testid=download-bar]").evaluate((b) => (b.hasAttribute("value") ? b.value : null));
    assert.equal(await bar(), null, "no size yet: the bar only says it is working");
    const seen = [];
    for (const received of [524_288, 1_048_576]) {
      await deliver(page, "stock_download_progress", { id: item.id, received, total: 1_500_000 });
      seen.push([await bar(), await text(page, "[data-testid=download-state]")]);
      if (received === 1_048_576) {
        await page.locator("[data-testid=stock-downloads]").scrollIntoViewIfNeeded();
        await shoot(page, "studio-media-download", fits);
      }
    }
    assert.deepEqual(seen, [[524_288 / 1_500_000, "524 kB of 1.5 MB (34%)"], [1_048_576 / 1_500_000, "1.0 MB of 1.5 MB (69%)"]]);
    await page.evaluate(() => window.__finishDownload());
    await page.waitForFunction(() => document.querySelector("[data-testid=download-state]")?.textContent.startsWith("Done"));
    assert.equal(await bar(), 1);
    assert.equal(await text(page, "[data-testid=download-state]"), "Done: 1.5 MB");
    assert.equal(await text(page, "[data-testid=stock-note]"), "“Sunrise over the lake” is in the media library.");
    await page.locator("[data-testid=stock-downloads]").scrollIntoViewIfNeeded();
    await shoot(page, "studio-media-downloaded", fits);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("live chat: a channel not live yet, a video's chat opened, and the window closed by hand", async () => {
    const { page, errors } = await openStudio();
    await page.locator("[data-testid=chat-section]").scrollIntoViewIfNeeded();
    assert.equal(await text(page, "[data-testid=chat-state]"), "Closed");

    await page.locator("[data-testid=chat-link]").fill("www.example.com/watch?v=dQw4w9WgXcQ");
    await page.locator("[data-testid=chat-open]").click();
    await settle(page);
    assert.match(await text(page, "[data-testid=chat-note]"), /^That is not a YouTube link/);

    await page.locator("[data-testid=chat-link]").fill("https://www.youtube.com/@gracechapel");
    await page.locator("[data-testid=chat-open]").click();
    await page.waitForFunction(() => /not live yet/.test(document.querySelector("[data-testid=chat-note]").textContent));
    assert.deepEqual((await calls(page, "chat_resolve_live")).map((c) => c.args), [{ liveUrl: "https://www.youtube.com/@gracechapel/live" }]);
    assert.deepEqual(await calls(page, "chat_open"), []);
    await shoot(page, "studio-media-chat-not-live", fits);

    await page.evaluate(() => (window.__live = "Xy7_-abcdEf"));
    await page.locator("[data-testid=chat-open]").click();
    await page.waitForFunction(() => document.querySelector("[data-testid=chat-state]").textContent.startsWith("Open"));
    assert.deepEqual((await calls(page, "chat_open")).map((c) => c.args), [{ videoId: "Xy7_-abcdEf" }]);
    assert.equal(await text(page, "[data-testid=chat-state]"), "Open on the chat of video Xy7_-abcdEf");
    await shoot(page, "studio-media-chat-open", fits);

    // The operator closes the chat window with its own button.
    await deliver(page, "chat_closed", null);
    assert.equal(await text(page, "[data-testid=chat-state]"), "Closed");
    assert.equal(await text(page, "[data-testid=chat-note]"), "The chat window was closed.");
    assert.equal(await page.locator("[data-testid=chat-close]").isDisabled(), true);

    // A pop-out chat link opens that video; Close here closes it.
    await page.locator("[data-testid=chat-link]").fill("https://www.youtube.com/live_chat?is_popout=1&v=dQw4w9WgXcQ");
    await page.locator("[data-testid=chat-link]").press("Enter");
    await page.waitForFunction(() => document.querySelector("[data-testid=chat-state]").textContent.startsWith("Open"));
    assert.deepEqual((await calls(page, "chat_open")).slice(-1)[0].args, { videoId: "dQw4w9WgXcQ" });
    await page.locator("[data-testid=chat-close]").click();
    await page.waitForFunction(() => document.querySelector("[data-testid=chat-state]").textContent === "Closed");
    assert.equal((await calls(page, "chat_close")).length, 1);
    assert.deepEqual(errors, []);
    await page.close();
  });
});
