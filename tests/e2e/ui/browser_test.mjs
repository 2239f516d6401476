// The built front end in a real browser against a recording stand-in for the
// core that answers as the core does (a lookup table of verses, the display's
// state, the events that follow each command). The operator page is driven
// as a volunteer would through a service; the display page draws long verses,
// lyrics, notes, the theme, black and the lower third. Every scene is
// photographed at 1280×720 and 1920×1080 into SHOTS_DIR for people to look
// at, and checked at both sizes for overflow and overlap.
//
// Environment: UI_DIST (the built pages), UI_NODE_MODULES_OF (a package.json
// whose node_modules hold playwright-core), CHROMIUM, SHOTS_DIR.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { execFileSync } from "node:child_process";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { SIZES, THEME, TRANSLATIONS, calls, coreStandIn, deliver, launchBrowser, noOverlap, png, press, serve, settle, sheetFits, shoot, shots, text, words } from "./browser_kit.mjs";

const dist = process.env.UI_DIST;

// The core's picture scheme as the stand-in serves it: a new picture five
// times a second, 204 while `have` names the newest, 404 for no capture.
const CAPTURE_COLOURS = { cam: [40, 70, 150], screen: [30, 120, 60], phone: [140, 60, 120] };
function serveCapframe(url, res) {
  const id = decodeURIComponent(url.pathname.replace(/^\/__scheme\/capframe\//, ""));
  const colour = CAPTURE_COLOURS[id.split("-")[0]];
  if (!colour) return res.writeHead(404, { "Access-Control-Allow-Origin": "*" }).end();
  const n = Math.floor(Date.now() / 200);
  if (url.searchParams.get("have") === `1.${n}`) return res.writeHead(204, { "Access-Control-Allow-Origin": "*", "Cache-Control": "no-store" }).end();
  res.writeHead(200, { "Content-Type": "image/png", "Access-Control-Allow-Origin": "*", "Access-Control-Expose-Headers": "X-Frame-Tag", "X-Frame-Tag": `1.${n}`, "Cache-Control": "no-store" }).end(png(320, 180, colour, n));
}

let ids = 0;
function vr(book, chapter, verseStart, text, translation = "KJV", over = {}) {
  return { id: `lookup_${++ids}`, reference: { book, chapter, verseStart, confidence: 1, raw: "" }, text, translation, timestamp: 1700000000000 + ids, ...over };
}

const ROMANS_8_28_KJV = "And we know that all things work together for good to them that love God, to them who are the called according to his purpose.";
const ROMANS_8_28_WEB = "We know that all things work together for good for those who love God, for those who are called according to his purpose.";

const PSALM_23 = [
  "The LORD is my shepherd; I shall not want.",
  "He maketh me to lie down in green pastures: he leadeth me beside the still waters.",
  "He restoreth my soul: he leadeth me in the paths of righteousness for his name’s sake.",
  "Yea, though I walk through the valley of the shadow of death, I will fear no evil: for thou art with me; thy rod and thy staff they comfort me.",
  "Thou preparest a table before me in the presence of mine enemies: thou anointest my head with oil; my cup runneth over.",
  "Surely goodness and mercy shall follow me all the days of my life: and I will dwell in the house of the LORD for ever.",
];
const PSALM_23_WEB = ["Yahweh is my shepherd; I shall lack nothing.", "He makes me lie down in green pastures. He leads me beside still waters."];
const ESTHER_8_9 =
  "Then the king’s scribes were called at that time, in the third month, which is the month Sivan, on the twenty-third day of the month; and it was written according to all that Mordecai commanded to the Jews, and to the local governors, and the governors and princes of the provinces which are from India to Ethiopia, one hundred twenty-seven provinces, to every province according to its writing, and to every people in their language, and to the Jews in their writing, and in their language.";
const JOHN_3_16 = "For God so loved the world, that he gave his only begotten Son, that whosoever believeth in him should not perish, but have everlasting life.";
const JOHN_3_18 = "He that believeth on him is not condemned: but he that believeth not is condemned already, because he hath not believed in the name of the only begotten Son of God.";

// The Bible the stand-in looks verses up in.
function verses() {
  const out = {};
  const psalm = vr("Psalms", 23, 1, PSALM_23[0], "KJV", {
    reference: { book: "Psalms", chapter: 23, verseStart: 1, verseEnd: 6, confidence: 1, raw: "psalm 23:1-6" },
    rangeVerses: PSALM_23.map((text, i) => ({ verse: i + 1, text })),
  });
  out["Psalm 23:1-6|KJV"] = psalm;
  out["Psalm 23:1-6|WEB"] = { ...psalm, id: "lookup_web_range", translation: "WEB", text: PSALM_23_WEB[0], rangeVerses: PSALM_23_WEB.map((text, i) => ({ verse: i + 1, text })) };
  PSALM_23.forEach((t, i) => (out[`Psalms 23:${i + 1}|KJV`] = vr("Psalms", 23, i + 1, t)));
  PSALM_23_WEB.forEach((t, i) => (out[`Psalms 23:${i + 1}|WEB`] = vr("Psalms", 23, i + 1, t, "WEB")));
  out["John 3:16,18|KJV"] = vr("John", 3, 16, JOHN_3_16);
  out["John 3:16|KJV"] = vr("John", 3, 16, JOHN_3_16);
  out["John 3:18|KJV"] = vr("John", 3, 18, JOHN_3_18);
  out["Esther 8:9|WEB"] = vr("Esther", 8, 9, ESTHER_8_9, "WEB");
  return out;
}

let server, browser, base, chrome;

before(async () => {
  mkdirSync(shots, { recursive: true });
  server = await serve(path.resolve(dist), (url, res) => url.pathname.startsWith("/__scheme/capframe/") && (serveCapframe(url, res), true));
  base = `http://127.0.0.1:${server.address().port}`;
  chrome = await launchBrowser();
  browser = chrome.browser;
});

after(async () => {
  await chrome?.close();
  server?.close();
});

// `scene`: a function run in the page before it starts, for answers of the
// scene's own (window.__standInHandlers), with its argument.
async function open(query, cfg, scene) {
  const page = await browser.newPage();
  await page.setViewportSize(SIZES[0]);
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.addInitScript(coreStandIn, { theme: THEME, translations: TRANSLATIONS, verses: verses(), ...cfg });
  if (scene) await page.addInitScript(scene.fn, scene.arg);
  await page.goto(`${base}/${query}`);
  await page.waitForSelector("[data-role]");
  await page.evaluate(() => document.fonts.ready);
  await settle(page);
  return { page, errors };
}

const status = (page) => text(page, "[data-testid=status]");

// Nothing of the operator page spills out of its place: no scroll bar on
// the page, no control cut at the window's edge, the bars one row high.
async function operatorLooksFinished(page, size) {
  const where = `${size.width}×${size.height}`;
  const spill = await page.evaluate(() => ({
    w: document.documentElement.scrollWidth - window.innerWidth,
    h: document.documentElement.scrollHeight - window.innerHeight,
  }));
  assert.ok(spill.w <= 0 && spill.h <= 0, `${where}: the page scrolls by ${JSON.stringify(spill)}`);
  await noOverlap(page, ["header.toolbar", ".strip", ".alerts:not(:empty)", ".links:not(:empty)", ".panel >> nth=0", ".panel >> nth=1", ".panel >> nth=2", "[data-testid=diag-panel]", ".status"], where);
  await noOverlap(page, ["[data-testid=preview]", ".on-air-block", ".display-controls", ".live-controls"], `${where} live bar`);
  const toolbar = await page.locator("header.toolbar").boundingBox();
  assert.ok(toolbar.height < 70, `${where}: the toolbar fits on one row (${toolbar.height}px)`);
  // Every control sits inside the window and shows its whole label.
  const cut = await page.evaluate(() =>
    Array.from(document.querySelectorAll("button, select, label.field")).filter((e) => {
      if (e.offsetParent === null) return false;
      const r = e.getBoundingClientRect();
      return r.right > window.innerWidth + 0.5 || r.bottom > window.innerHeight + 0.5 || (e.tagName === "BUTTON" && e.scrollWidth > e.clientWidth + 1);
    }).map((e) => e.textContent.trim().slice(0, 40)));
  assert.deepEqual(cut, [], `${where}: controls cut off`);
  const panel = await page.locator(".panel >> nth=2").boundingBox();
  assert.ok(panel.height >= 180, `${where}: the panels keep ${panel.height}px`);
}

async function look(page, query) {
  await page.locator("[data-testid=search]").click();
  await page.keyboard.press("Control+a");
  await page.keyboard.type(query);
  await press(page, "Enter");
}

describe("operator page through a service", () => {
  it("a first look: the live bar says nothing is live, the empty columns say how they fill, every control says what it does", async () => {
    const { page, errors } = await open("", {});
    assert.equal(await words(page, "[data-testid=on-air-badge]"), "Not live");
    assert.equal(await words(page, ".preview-caption"), "Not live");
    assert.match(await text(page, ".transcript .empty-note"), /Press Start listening above/);
    assert.match(await text(page, ".transcript .empty-note"), /Ctrl\+F/);
    assert.match(await text(page, ".panel >> nth=1"), /the verses the preacher names are listed here/);
    for (const id of ["follow-mode", "mode", "secondary", "translation", "go-live", "black", "clear", "toggle-fullscreen"]) {
      const title = await page.locator(`[data-testid=${id}]`).getAttribute("title");
      assert.ok(title && title.length > 20, `${id} says what it does: ${title}`);
    }
    // The Second drop-down shows the full name of the translation chosen.
    await page.locator("[data-testid=secondary]").selectOption("WEB");
    await settle(page);
    const fits = await page.$eval("[data-testid=secondary]", (s) => s.scrollWidth <= s.clientWidth + 1 && s.getBoundingClientRect().width >= 170);
    assert.ok(fits, "the second translation's full name fits its drop-down");
    // Drop-down lists are dark, as the page is.
    const option = await page.$eval("[data-testid=mode] option", (o) => getComputedStyle(o).backgroundColor);
    assert.notEqual(option, "rgb(255, 255, 255)");
    assert.equal(await page.$eval("[data-testid=mode]", (s) => getComputedStyle(s).colorScheme), "dark");
    await shoot(page, "operator-start", operatorLooksFinished);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("looks a passage up by keyboard, shows it a verse at a time, steps with the keys, and the badge and preview follow the real display", async () => {
    const { page, errors } = await open("", {});
    await press(page, "Control+f");
    await page.keyboard.type("Psalm 23:1-6");
    await press(page, "Enter");
    assert.match(await text(page, "[data-testid=lookup] .card-text"), /^1The LORD is my shepherd/);
    // Enter again: the focused Show puts up the passage's first verse, as what it is.
    await press(page, "Enter");
    const shown = (await calls(page, "scripture_confirm")).map((c) => c.args.verse.reference);
    assert.deepEqual(shown, [{ book: "Psalms", chapter: 23, verseStart: 1, confidence: 1, raw: "" }]);
    assert.equal(await words(page, "[data-testid=on-air-badge]"), "Not live");
    assert.match(await text(page, "[data-testid=on-air]"), /Psalms 23:1 KJV\s*shows when you go live/);
    assert.equal(await text(page, ".follow-verse.current"), "1");
    await shoot(page, "operator-ready", operatorLooksFinished);

    await press(page, "F5");
    assert.equal(await words(page, "[data-testid=on-air-badge]"), "On display");
    assert.equal(await page.locator(".preview-caption").isVisible(), false);
    assert.match(await text(page, "[data-testid=preview] .verse-text"), /The LORD is my shepherd/);
    assert.equal(await text(page, "[data-testid=preview] .ref-text"), "Psalms 23:1");
    assert.equal(await text(page, "[data-testid=go-live]"), "End Live");

    // Next and previous verse from the keys, from the Bible field too.
    await press(page, "ArrowRight");
    assert.equal(await text(page, ".follow-verse.current"), "2");
    assert.match(await text(page, "[data-testid=preview] .verse-text"), /green pastures/);
    await page.locator("[data-testid=search]").focus();
    await press(page, "PageDown");
    assert.equal(await text(page, ".follow-verse.current"), "3");
    await press(page, "PageUp");
    assert.equal(await text(page, ".follow-verse.current"), "2");
    await page.locator("[data-testid=next-verse]").click();
    await settle(page);
    await page.locator(".follow-verse >> nth=5").click();
    await settle(page);
    assert.equal(await text(page, ".follow-verse.current"), "6");
    await page.locator(".transcript h2").click();
    await press(page, "ArrowRight");
    assert.equal(await status(page), "Psalms 23:6 is the last verse of Psalms 23:1-6.");
    await shoot(page, "operator-passage-live", operatorLooksFinished);

    // Words of the verse on the display marked from the live bar.
    await page.locator("[data-testid=highlight-open]").click();
    await page.locator("[data-testid=hl-word] >> nth=1").click();
    await settle(page);
    await page.locator("[data-testid=hl-word] >> nth=2").click();
    await settle(page);
    assert.deepEqual((await calls(page, "scripture_set_highlights")).at(-1).args, { ranges: [[1, 3]], secondary: null });
    assert.deepEqual(await page.locator("[data-testid=preview] mark.hl").allTextContents(), ["goodness", "and"]);
    await shoot(page, "operator-highlight", operatorLooksFinished);
    await page.locator("[data-testid=highlight-clear]").click();
    await settle(page);
    assert.deepEqual(await page.locator("[data-testid=preview] mark.hl").allTextContents(), []);
    await page.locator("[data-testid=highlight-done]").click();

    // A translation change: the display and the Bible card follow it.
    await page.locator(".follow-verse >> nth=0").click();
    await settle(page);
    await page.locator("[data-testid=translation]").selectOption("WEB");
    await settle(page);
    await settle(page);
    assert.match(await text(page, "[data-testid=lookup] .card-translation"), /WEB/);
    assert.match(await text(page, "[data-testid=lookup] .card-text"), /Yahweh is my shepherd/);
    assert.match(await text(page, "[data-testid=on-air]"), /Psalms 23:1 WEB/);
    await page.locator("[data-testid=lookup-confirm]").click();
    await settle(page);
    assert.equal((await calls(page, "scripture_confirm")).at(-1).args.verse.translation, "WEB");

    // Black and Clear from the keys; then the window closed by its own button.
    await page.locator(".transcript h2").click();
    await press(page, "b");
    assert.equal(await words(page, "[data-testid=on-air-badge]"), "Black");
    assert.equal(await words(page, ".preview-caption"), "Black");
    await shoot(page, "operator-black", operatorLooksFinished);
    await press(page, "b");
    await press(page, "c");
    assert.equal(await words(page, "[data-testid=on-air-badge]"), "Live");
    assert.match(await text(page, "[data-testid=on-air]"), /Nothing on the display/);
    await deliver(page, "display_closed", null);
    assert.equal(await words(page, "[data-testid=on-air-badge]"), "Not live");
    assert.equal(await text(page, "[data-testid=go-live]"), "Go Live");
    assert.equal(await words(page, ".preview-caption"), "Not live");
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("a list of references offers every one, and Enter on a search hit shows it", async () => {
    const { page, errors } = await open("", {
      live: true,
      hits: { "still waters": [{ bookName: "Psalms", chapter: 23, verse: 2, text: PSALM_23[1], translation: "KJV" }, { bookName: "Psalms", chapter: 23, verse: 3, text: PSALM_23[2], translation: "KJV" }] },
    });
    await look(page, "John 3:16,18");
    assert.deepEqual(await page.locator("[data-testid=lookup] .card-ref").allInnerTexts(), ["John 3:16", "John 3:18"]);
    // ↓ moves to the second card's Show; Enter shows it.
    await press(page, "ArrowDown");
    await press(page, "Enter");
    assert.equal((await calls(page, "scripture_confirm")).at(-1).args.verse.reference.verseStart, 18);
    await shoot(page, "operator-list", operatorLooksFinished);

    await look(page, "still waters");
    await page.locator("[data-testid=search]").focus();
    await press(page, "ArrowDown");
    await press(page, "ArrowDown");
    await press(page, "Enter");
    const last = (await calls(page, "scripture_confirm")).at(-1).args.verse;
    assert.deepEqual([last.reference.book, last.reference.verseStart], ["Psalms", 3]);
    assert.match(await text(page, "[data-testid=on-air]"), /Psalms 23:3 KJV/);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("actions that cannot act in the mode say why; Auto Display is kept; one control tells the real full screen; Esc leaves it", async () => {
    const { page, errors } = await open("", { live: true, oneScreen: true, settings: { follow_mode: null, auto_display: true } });
    assert.equal(await page.locator("[data-testid=auto-display]").isChecked(), true, "Auto Display came back");
    await look(page, "Psalm 23:1-6");
    await page.locator("[data-testid=lookup] [data-testid=follow]").click();
    await settle(page);
    assert.match(await status(page), /not followed: Follow is Off\. Choose Suggest or Smart under Follow/);
    assert.equal((await calls(page, "scripture_follow_passage")).length, 0);
    await page.locator("[data-testid=auto-display]").uncheck();
    await settle(page);
    assert.deepEqual((await calls(page, "settings_update")).at(-1).args, { updates: { auto_display: false } });
    await page.locator("[data-testid=follow-mode]").selectOption("smart");
    await page.locator("[data-testid=lookup] [data-testid=follow]").click();
    await settle(page);
    assert.match(await status(page), /not followed while Auto Display is off\. Tick Auto Display/);

    // Full screen as the window has it, and Esc out of it when it covers this window.
    const fs = page.locator("[data-testid=toggle-fullscreen]");
    assert.equal(await fs.getAttribute("aria-pressed"), "false");
    await fs.click();
    await settle(page);
    assert.equal(await fs.getAttribute("aria-pressed"), "true");
    assert.equal(await fs.innerText(), "Full screen ✓");
    await shoot(page, "operator-fullscreen", operatorLooksFinished);
    await page.locator(".transcript h2").click();
    await press(page, "Escape");
    assert.equal(await fs.getAttribute("aria-pressed"), "false");
    assert.equal((await calls(page, "display_toggle_fullscreen")).length, 2);
    // A mode change keeps the window: the control still tells its state.
    await page.locator("[data-testid=mode]").selectOption("lower-third");
    await settle(page);
    assert.equal(await fs.getAttribute("aria-pressed"), "false");
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("the overlay's port in use is named, the next free one offered, and the message goes with the next success", async () => {
    const { page, errors } = await open("", { takenPorts: [9874] });
    await page.locator("[data-testid=overlay]").click();
    await settle(page);
    assert.equal(await text(page, "[data-testid=link-problem]"), "Port 9874 is in use by another program, so the overlay cannot use it. Port 9875 is free.");
    await shoot(page, "operator-overlay-port", operatorLooksFinished);
    await page.locator("[data-testid=overlay-port]").click();
    await settle(page);
    assert.deepEqual((await calls(page, "overlay_start")).at(-1).args, { port: 9875 });
    assert.equal(await page.locator("[data-testid=link]").inputValue(), "http://192.168.1.20:9875/overlay");
    assert.ok(await page.locator("[data-testid=qr] svg").isVisible());
    await shoot(page, "operator-overlay-link", operatorLooksFinished);

    await page.locator("[data-testid=remote]").click();
    await settle(page);
    assert.equal(await page.locator("[data-testid=link]").inputValue(), "http://192.168.1.20:17999/?t=0123456789abcdef0123456789abcdef");
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("the web remote gets a new link after a question and is stopped, from the keyboard", async () => {
    const { page, errors } = await open("");
    const focused = () => page.evaluate(() => document.activeElement?.dataset.testid);
    const link = () => page.locator("[data-testid=link]").inputValue();
    // The link, the keyboard on the bar's Close, New link and Stop just before it.
    await page.locator("[data-testid=remote]").click();
    await settle(page);
    const first = await link();
    assert.equal(first, "http://192.168.1.20:17999/?t=0123456789abcdef0123456789abcdef");
    assert.equal(await focused(), "link-close");
    await press(page, "Shift+Tab");
    assert.equal(await focused(), "remote-stop");
    await press(page, "Shift+Tab");
    assert.equal(await focused(), "remote-new-link");
    await press(page, "Enter");
    assert.match(await text(page, "[data-testid=remote-new-link-question]"), /every phone using it must scan the new code/);
    assert.equal(await focused(), "remote-new-link-cancel");
    await shoot(page, "operator-remote-new-link-question", operatorLooksFinished);
    await press(page, "Shift+Tab");
    assert.equal(await focused(), "remote-new-link-confirm");
    await press(page, "Enter");
    assert.equal((await calls(page, "remote_new_link")).length, 1);
    const fresh = await link();
    assert.notEqual(fresh, first);
    assert.equal(fresh, await page.evaluate(() => window.__core.remote));
    assert.ok(await page.locator("[data-testid=qr] svg").isVisible());
    assert.equal(await status(page), "The web remote has a new link. The old link no longer works.");
    await shoot(page, "operator-remote-new-link", operatorLooksFinished);

    assert.equal(await focused(), "remote-new-link");
    await press(page, "Tab");
    assert.equal(await focused(), "remote-stop");
    await press(page, "Enter");
    assert.equal((await calls(page, "remote_stop")).length, 1);
    assert.equal(await page.evaluate(() => window.__core.remote), null);
    assert.equal(await words(page, "[data-testid=links]"), "");
    assert.match(await status(page), /^The web remote is stopped: phones can no longer control Vantora/);
    await shoot(page, "operator-remote-stopped", operatorLooksFinished);
    // Started again, it keeps the new link.
    await page.locator("[data-testid=remote]").click();
    await settle(page);
    assert.equal(await link(), fresh);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("a new remote link the core cannot keep is said in words, and the link in use stays", async () => {
    const { page, errors } = await open("", { fail: { remote_new_link: { kind: "msg", message: "could not save the new link: keychain locked" } } });
    await page.locator("[data-testid=remote]").click();
    await settle(page);
    await page.locator("[data-testid=remote-new-link]").click();
    await page.locator("[data-testid=remote-new-link-confirm]").click();
    await settle(page);
    const said = await text(page, "[data-testid=link-problem]");
    assert.match(said, /nothing changed: the link in use still works/);
    assert.doesNotMatch(said, /keychain locked|could not save/);
    await shoot(page, "operator-remote-new-link-failed", operatorLooksFinished);
    await press(page, "Enter");
    assert.equal(await page.locator("[data-testid=link]").inputValue(), "http://192.168.1.20:17999/?t=0123456789abcdef0123456789abcdef");
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("a failure is said in the status line until the next action succeeds", async () => {
    const { page } = await open("", { fail: { display_go_live: "display lock poisoned" } });
    await page.locator("[data-testid=go-live]").click();
    await settle(page);
    assert.equal(await status(page), "display lock poisoned");
    assert.equal(await page.locator("[data-testid=status]").getAttribute("class"), "status-text error");
    await page.locator("[data-testid=mode]").selectOption("fullscreen");
    await settle(page);
    assert.match(await status(page), /opens full screen/);
    assert.equal(await page.locator("[data-testid=status]").getAttribute("class"), "status-text");
    await page.close();
  });

  it("closing the window while live asks first", async () => {
    const { page, errors } = await open("", { live: true, verse: vr("John", 3, 16, JOHN_3_16) });
    await deliver(page, "operator_close_requested", null);
    const dialog = page.locator("[data-testid=close-question]");
    assert.ok(await dialog.isVisible());
    assert.match(await dialog.innerText(), /The display is live/);
    assert.equal(await page.evaluate(() => document.activeElement.dataset.testid), "close-keep");
    await shoot(page, "operator-close-question");
    await press(page, "Escape");
    assert.equal(await dialog.isVisible(), false);
    assert.deepEqual((await calls(page, "operator_close")).map((c) => c.args), [{ close: false }]);
    await deliver(page, "operator_close_requested", null);
    await page.locator("[data-testid=close-anyway]").click();
    await settle(page);
    assert.deepEqual((await calls(page, "operator_close")).map((c) => c.args), [{ close: false }, { close: true }]);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("tells the web remote what is live and answers each of its actions in words", async () => {
    const { page, errors } = await open("", { live: true });
    await look(page, "Psalm 23:1-6");
    await press(page, "Enter");
    const states = async () => (await calls(page, "remote_state_update")).map((c) => JSON.parse(c.args.stateJson));
    await deliver(page, "remote_command", { action: "scripture-step", itemId: "display", delta: 1 });
    await settle(page);
    const now = (await states()).at(-1);
    assert.deepEqual(now.display, { live: true, black: false, showing: "Psalms 23:2 KJV" });
    assert.deepEqual(now.scripture.passage, { label: "Psalms 23:1-6", verses: [1, 2, 3, 4, 5, 6], index: 1 });
    assert.equal(now.notice.text, "Done: put up the next verse. Psalms 23:2 is on the display.");
    await deliver(page, "remote_command", { action: "display-black", on: true });
    await settle(page);
    assert.equal((await states()).at(-1).display.black, true);
    await deliver(page, "remote_command", { action: "take" });
    assert.equal((await states()).at(-1).notice.text, "Vantora cannot do “take”.");
    assert.deepEqual(errors, []);
    await page.close();
  });

  const LINES = [
    { ts: Date.UTC(2026, 11, 16, 18, 30, 0), tag: "app", msg: "Vantora started", level: "info" },
    { ts: Date.UTC(2026, 11, 16, 18, 30, 1), tag: "display", msg: "display page loaded", level: "info" },
    { ts: Date.UTC(2026, 11, 16, 18, 31, 5), tag: "display", msg: "Projector: not on its display; hidden from this screen until it comes back (expected Some(\"HDMI-1\"); listed [(Some(\"eDP-1\"), (0, 0))]; window on Some((Some(\"eDP-1\"), (0, 0))); operator on Some((Some(\"eDP-1\"), (0, 0))))", level: "warn" },
    { ts: Date.UTC(2026, 11, 16, 18, 31, 15), tag: "broadcast", msg: "remote bind failed: Address already in use", level: "error" },
  ];

  it("shows reading progress, a lost monitor, the transcript and the diagnostics without crowding", async () => {
    const { page, errors } = await open("", { live: true, mode: "fullscreen", verse: vr("John", 3, 16, JOHN_3_16), logs: LINES, answers: { diag_support_id: "9F2C-41AB", diag_verify_support_code: true } });
    await deliver(page, "stt_status", { mode: "starting", engine: "cloud", message: "Connecting…" });
    await deliver(page, "transcript_update", { text: "Turn with me to the gospel of John, chapter three.", timestamp: 1, isFinal: true });
    await deliver(page, "transcript_update", { text: "For God so loved the world, that he gave", timestamp: 2, isFinal: false });
    assert.equal(await page.locator(".transcript .empty-note").isVisible(), false);
    await deliver(page, "read_along_progress", 0.25);
    assert.equal(await text(page, ".read-along-label"), "25% read");
    await deliver(page, "scripture_detected", { ...vr("Romans", 8, 28, "And we know that all things work together for good to them that love God, to them who are the called according to his purpose."), suggestOnly: true });
    await deliver(page, "follow_passage", { label: "John 3:16-18", book: "John", chapter: 3, verses: [16, 17, 18], index: 0, queue: [], translation: "", shownBy: null, following: true });
    assert.equal(await text(page, ".follow-verse.current"), "16");
    await deliver(page, "output_monitor_lost", { what: "Projector", stuck: false });
    assert.match(await text(page, "[data-testid=monitor-lost]"), /Projector: its display was disconnected/);
    await page.locator("[data-testid=diagnostics]").click();
    await page.locator("[data-testid=diag-code]").waitFor();
    assert.match(await text(page, "[data-testid=diag-lock]"), /support id, 9F2C-41AB, and type the code/);
    await shoot(page, "operator-diagnostics-shut", operatorLooksFinished);
    await page.locator("[data-testid=diag-code]").fill("ab12-cd34");
    await press(page, "Enter");
    await page.locator(".diag-line >> nth=3").waitFor();
    await deliver(page, "diag_log", { ts: Date.UTC(2026, 11, 16, 18, 32, 0), tag: "broadcast", msg: "Web remote started", level: "info" });
    assert.equal(await page.locator(".diag-line").count(), 5);
    const colours = await page.evaluate(() => ["info", "warn", "error"].map((k) => {
      const row = document.querySelector(k === "info" ? ".diag-line:not(.warn):not(.error) .diag-msg" : `.diag-line.${k} .diag-msg`);
      return getComputedStyle(row).color;
    }));
    assert.equal(new Set(colours).size, 3, `warnings and errors stand out: ${colours}`);
    const lastLine = await page.locator(".diag-line >> nth=4").boundingBox();
    const scroller = await page.locator(".diag-scroll").boundingBox();
    assert.ok(lastLine.y + lastLine.height <= scroller.y + scroller.height + 1, "the newest line is scrolled into view");
    await shoot(page, "operator-live-service", async (p, size) => {
      await operatorLooksFinished(p, size);
      const alert = await p.locator("[data-testid=monitor-lost]").boundingBox();
      assert.ok(alert.height < 60, "the warning fits on one line");
    });

    // Copying gives support the lines with their dates and levels.
    await browser.grantPermissions(["clipboard-read", "clipboard-write"], { origin: base });
    await page.locator("[data-testid=diag-copy]").click();
    await page.waitForFunction(() => /Copied|selected/.test(document.querySelector("[data-testid=status]").textContent));
    const said = await status(page);
    const copied = said.startsWith("Copied")
      ? await page.evaluate(() => navigator.clipboard.readText())
      : await page.evaluate(() => String(document.getSelection()));
    if (said.startsWith("Copied")) {
      assert.match(copied, /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} INFO \[app\] Vantora started$/m);
      assert.match(copied, /ERROR \[broadcast\] remote bind failed: Address already in use$/m);
    }
    assert.ok(copied.includes("remote bind failed") && copied.includes("Web remote started"), copied);
    await page.locator("[data-testid=diag-close]").click();
    assert.ok(!(await page.locator("[data-testid=diag-panel]").isVisible()));
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe("listening, settings and the account", () => {
  it("a long sermon: the transcript keeps to the newest words, waits while the operator reads further up, and Newest words brings it back", async () => {
    const { page, errors } = await open("", {});
    await deliver(page, "transcription_status", "running");
    await deliver(page, "stt_status", { mode: "offline", engine: "local", message: "Listening: on this computer" });
    const said = (n) => `Sentence ${n}: and the Lord spoke to Moses, saying, speak unto the children of Israel.`;
    for (let n = 1; n <= 60; n++) await deliver(page, "transcript_update", { text: said(n), timestamp: n, isFinal: true });
    const atEnd = () => page.$eval("[data-testid=transcript]", (s) => s.scrollHeight - s.scrollTop - s.clientHeight <= 32);
    assert.ok(await atEnd(), "the newest words are in view once the column is full");
    assert.equal(await page.locator("[data-testid=transcript-newest]").isVisible(), false);
    await shoot(page, "operator-transcript-following", operatorLooksFinished);

    // The operator scrolls up to read; the words go on coming, and the column stays where they read.
    await page.$eval("[data-testid=transcript]", (s) => { s.scrollTop = 200; });
    await settle(page);
    await deliver(page, "transcript_update", { text: said(61), timestamp: 61, isFinal: true });
    assert.equal(await page.$eval("[data-testid=transcript]", (s) => s.scrollTop), 200);
    assert.equal(await page.locator("[data-testid=transcript-newest]").isVisible(), true);
    await shoot(page, "operator-transcript-newest", operatorLooksFinished);
    await page.locator("[data-testid=transcript-newest]").click();
    await settle(page);
    assert.ok(await atEnd(), "Newest words goes back to them");
    assert.equal(await page.locator("[data-testid=transcript-newest]").isVisible(), false);
    await deliver(page, "transcript_update", { text: said(62), timestamp: 62, isFinal: true });
    assert.ok(await atEnd(), "and the column follows them again");
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("a Start without an account says what to do; signed in, it listens and counts a silence down", async () => {
    const { page, errors } = await open("", { settings: { stt_provider: "deepgram-ws" } });
    assert.equal(await text(page, "[data-testid=stt-status]"), "Not listening");
    assert.match(await text(page, "[data-testid=listen-line]"), /Built-in Audio Analog Stereo · Cloud/);
    assert.match(await text(page, ".transcript .empty-note"), /Press Start listening above/);
    await page.locator("[data-testid=listen]").click();
    await settle(page);
    await settle(page);
    assert.match(await text(page, "[data-testid=listen-notice]"), /Sign in to Vantora and try again\. Cloud transcription needs a Vantora account: press Sign in/);
    await shoot(page, "listening-refused", operatorLooksFinished);

    await page.locator("[data-testid=listen-sign-in]").click();
    await page.locator("[data-testid=account-name]").waitFor();
    assert.equal(await text(page, "[data-testid=account]"), "Ruth Ade");
    await page.locator("[data-testid=settings-close]").click();
    await page.locator("[data-testid=microphone]").selectOption("1");
    await page.locator("[data-testid=listen]").click();
    await settle(page);
    await settle(page);
    assert.equal(await text(page, "[data-testid=stt-status]"), "Listening");
    assert.equal((await calls(page, "audio_device_select"))[0].args.deviceIndex, 1);
    await deliver(page, "audio_level", 0.55);
    await deliver(page, "transcript_update", { text: "Turn with me to the gospel of John, chapter three, verse sixteen.", timestamp: 1, isFinal: true });
    await deliver(page, "transcription_silence", { secondsLeft: 60 });
    assert.match(await text(page, "[data-testid=silence]"), /listening stops in (60|59) s/);
    await shoot(page, "listening-silence", operatorLooksFinished);
    await page.locator("[data-testid=keep-listening]").click();
    await settle(page);
    assert.equal((await calls(page, "transcription_keep_listening")).length, 1);
    assert.equal(await page.locator("[data-testid=silence]").count(), 0);
    await shoot(page, "listening-running", operatorLooksFinished);
    assert.deepEqual(errors, []);
    await page.close();
  });

  // The Settings box: inside the window, its sections apart, nothing cut.
  async function settingsLookFinished(page, size) {
    const where = `${size.width}×${size.height}`;
    const box = await page.locator("[data-testid=settings] .settings-box").boundingBox();
    assert.ok(box.y >= 0 && box.y + box.height <= size.height + 0.5, `${where}: the settings box fits the window`);
    await noOverlap(page, ["[data-testid=settings] .settings-head", ".settings-nav", ".settings-body"], where);
    const cut = await page.evaluate(() =>
      Array.from(document.querySelectorAll(".settings-box button, .settings-box select, .settings-box input")).filter((e) => {
        if (e.offsetParent === null) return false;
        const r = e.getBoundingClientRect();
        const body = document.querySelector(".settings-body").getBoundingClientRect();
        return r.right > body.right + 0.5 || (e.tagName === "BUTTON" && e.scrollWidth > e.clientWidth + 1);
      }).map((e) => e.textContent.trim().slice(0, 40) || e.getAttribute("data-testid")));
    assert.deepEqual(cut, [], `${where}: settings controls cut off`);
  }

  // The on-device engine as the core reports it in each state, a download
  // that waits for the test to end it (or for Cancel), and a Start that
  // listens on this computer.
  function engineStandIn(statuses) {
    window.__engineState = "fresh";
    let end = null;
    window.__endDownload = (answer) => end?.(answer);
    window.__standInHandlers = {
      local_stt_status: () => structuredClone(statuses[window.__engineState]),
      local_stt_download: () => new Promise((resolve, reject) => {
        end = (answer) => (answer === "cancelled" ? reject("The download was cancelled.") : resolve(answer));
      }),
      local_stt_download_cancel: () => (setTimeout(() => end?.("cancelled"), 0), null),
      local_stt_set_mode: () => null,
      transcription_start: (_a, emit) => {
        setTimeout(() => {
          emit("transcription_status", "running");
          emit("stt_status", { mode: "offline", engine: "local", message: "Listening: on this computer" });
        }, 0);
        return null;
      },
    };
  }
  const GPU = { on: true, offBecause: null, restartNeeded: false, testFailed: false };
  const FILES = { model: "parakeet", present: true, downloadable: true, folder: "/home/ruth/.local/share/app.vantora.desktop/models", file: "speech-en-1.bin", source: "vantora", bytes: 912, downloadBytes: 147_951_465, downloading: false, crashedWhile: null, unsupported: null, gpu: GPU, path: "/usr/lib/vantora/engine/sphinx/en-us-bible.manifest" };
  const OFFER = { model: "whisper-base.en", label: "Whisper base (English)", bytes: 147_951_465, text: "Download the better speech model (148 MB)" };
  const ENGINE_STATES = {
    fresh: { ...FILES, engine: "pocketsphinx", engineModel: "", engineLabel: "the built-in engine", engineReason: "The better speech model is not on this computer yet.", offer: OFFER },
    whisper: { ...FILES, path: "/home/ruth/.local/share/app.vantora.desktop/models/speech-en-1.bin", bytes: 147_951_465, engine: "whisper", engineModel: "whisper-base.en", engineLabel: "Whisper base (English)", engineReason: "It keeps up with live speech on this computer.", offer: null },
    slow: { ...FILES, path: "/home/ruth/.local/share/app.vantora.desktop/models/speech-en-1.bin", bytes: 147_951_465, engine: "pocketsphinx", engineModel: "", engineLabel: "the built-in engine", engineReason: "This computer was too slow for Whisper base (English) in the speed test, so the built-in engine listens.", offer: { model: "whisper-tiny.en", label: "Whisper tiny (English)", bytes: 75_538_270, text: "Download a lighter speech model (76 MB)" } },
  };
  const focusedId = (page) => page.evaluate(() => document.activeElement?.getAttribute("data-testid") ?? document.activeElement?.tagName);
  const outlined = (page) => page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle !== "none");

  it("the on-device engine: a fresh install offers the better model, its download is followed and cancelled from the keyboard while listening goes on, then Whisper listens, and a slow computer says so", async () => {
    const { page, errors } = await open("", { settings: { stt_provider: "local-parakeet", mic_volume: 100, local_stt_model: "parakeet", local_stt_latency: "balanced", transcription: { language: "en" } } }, { fn: engineStandIn, arg: ENGINE_STATES });
    await page.locator("[data-testid=listen-model-offer]").waitFor();
    assert.equal(await words(page, "[data-testid=listen-engine]"), "The built-in engine — The better speech model is not on this computer yet.");
    assert.equal(await text(page, "[data-testid=listen-model-offer]"), "Download the better speech model (148 MB)");
    await shoot(page, "engine-fresh-offer", operatorLooksFinished);

    // Tab reaches the offer from Start listening; Enter takes it, and the
    // keyboard lands on Cancel with a visible ring.
    await page.locator("[data-testid=listen]").focus();
    for (let i = 0; i < 12 && (await focusedId(page)) !== "listen-model-offer"; i++) await press(page, "Tab");
    assert.equal(await focusedId(page), "listen-model-offer", "Tab never reached the offer");
    assert.ok(await outlined(page), "the focused offer shows no ring");
    await press(page, "Enter");
    assert.equal((await calls(page, "local_stt_download")).length, 1);
    assert.equal(await focusedId(page), "listen-model-cancel");
    assert.ok(await outlined(page), "the focused Cancel shows no ring");
    await deliver(page, "local_stt_model_progress", { received: 20_000_000, total: 147_951_465, done: false, error: null, stage: "downloading" });
    assert.equal(await text(page, "[data-testid=listen-model-progress-text]"), "Downloading Whisper base (English): 13% (20 of 148 MB)");
    await press(page, "Space");
    assert.equal((await calls(page, "local_stt_download_cancel")).length, 1);
    await settle(page);
    assert.match(await text(page, "[data-testid=listen-model-outcome]"), /^Download cancelled: nothing was changed, and listening goes on as it was\./);
    assert.equal(await focusedId(page), "listen-model-offer");

    // Again, with listening started while it downloads.
    await press(page, "Enter");
    await page.locator("[data-testid=listen]").click();
    await settle(page);
    assert.equal(await text(page, "[data-testid=stt-status]"), "Listening");
    await deliver(page, "local_stt_model_progress", { received: 96_000_000, total: 147_951_465, done: false, error: null, stage: "downloading" });
    assert.equal(await text(page, "[data-testid=listen-model-progress-text]"), "Downloading Whisper base (English): 64% (96 of 148 MB)");
    await shoot(page, "engine-downloading", operatorLooksFinished);
    await page.locator("[data-testid=open-settings]").click();
    await page.locator("[data-testid=listening-section]").waitFor();
    assert.equal(await text(page, "[data-testid=model-progress-text]"), "Downloading Whisper base (English): 64% (96 of 148 MB)");
    assert.equal(await page.locator("[data-testid=model-cancel]").isVisible(), true);
    await shoot(page, "settings-engine-downloading", settingsLookFinished);
    await deliver(page, "local_stt_model_progress", { received: 0, total: 0, done: false, error: null, stage: "testing" });
    assert.equal(await text(page, "[data-testid=model-progress-text]"), "Testing whether this computer keeps up with live speech…");
    await page.evaluate(() => ((window.__engineState = "whisper"), window.__endDownload("ready")));
    await settle(page);
    await settle(page);
    assert.equal(await words(page, "[data-testid=settings-engine-now]"), "Whisper base (English) — It keeps up with live speech on this computer.");
    assert.match(await text(page, "[data-testid=model-outcome]"), /^Whisper base \(English\) is ready/);
    assert.equal(await page.locator("[data-testid=model-download]").isVisible(), false);
    await shoot(page, "settings-engine-whisper", settingsLookFinished);
    await press(page, "Escape");
    assert.equal(await words(page, "[data-testid=listen-engine]"), "Whisper base (English) — It keeps up with live speech on this computer.");
    await shoot(page, "engine-whisper", operatorLooksFinished);

    // A speed test later finds the computer too slow: both say so at once.
    await page.locator("[data-testid=listen]").click();
    await page.evaluate(() => (window.__engineState = "slow"));
    await deliver(page, "local_stt_speed_test", { verdict: "tooslow", speed: 1.1, message: "This computer was too slow to keep up with live speech." });
    await settle(page);
    assert.match(await words(page, "[data-testid=listen-engine]"), /^The built-in engine — This computer was too slow/);
    assert.equal(await text(page, "[data-testid=listen-model-offer]"), "Download a lighter speech model (76 MB)");
    await shoot(page, "engine-too-slow", operatorLooksFinished);
    await page.locator("[data-testid=open-settings]").click();
    await page.locator("[data-testid=listening-section]").waitFor();
    assert.match(await words(page, "[data-testid=settings-engine-now]"), /^The built-in engine — This computer was too slow/);
    assert.equal(await text(page, "[data-testid=model-download]"), "Download a lighter speech model (76 MB)");
    await shoot(page, "settings-engine-too-slow", settingsLookFinished);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("every section of Settings, with keys checked and never shown back", async () => {
    const { page, errors } = await open("", {
      settings: {
        stt_provider: "deepgram-ws", mic_volume: 120, local_stt_model: "parakeet", local_stt_latency: "balanced",
        transcription: { language: "en" }, output_mode: "windowed", display_theme: THEME, api_keys: { deepgram: "kept-in-clear-key" },
        church_profile: { church_name: "Grace Chapel", pastor_name: "Ruth Ade", website: "https://grace.example" },
        display_monitor: { name: "HDMI-1", x: 1920, y: 0 },
      },
      answers: {
        monitor_list: [
          { name: "DP-1", x: 0, y: 0, width: 1920, height: 1080, scale: 1, primary: true, occupiedBy: null },
          { name: "HDMI-1", x: 1920, y: 0, width: 1280, height: 720, scale: 1, primary: false, occupiedBy: "display" },
        ],
      },
    });
    await page.locator("[data-testid=open-settings]").click();
    await page.locator("[data-testid=listening-section]").waitFor();
    assert.equal((await calls(page, "audio_monitor_start")).length, 1);
    await deliver(page, "audio_level", 0.4);
    await deliver(page, "local_stt_model_progress", { received: 310_000_000, total: 620_000_000, done: false, error: null });
    assert.equal(await text(page, "[data-testid=model-progress-text]"), "Downloading the speech model: 50% (310 of 620 MB)");
    await shoot(page, "settings-listening", settingsLookFinished);

    await page.locator("[data-testid=settings-tab-keys]").click();
    assert.equal((await calls(page, "audio_monitor_stop")).length, 1);
    assert.ok(!(await page.content()).includes("kept-in-clear-key"), "a saved key is never on the page");
    await page.locator("[data-testid=key-deepgram]").fill("good-key");
    await page.locator("[data-testid=key-check-deepgram]").click();
    await settle(page);
    assert.match(await text(page, "[data-testid=key-result-deepgram]"), /accepts this key/);
    await page.locator("[data-testid=key-save-deepgram]").click();
    await settle(page);
    assert.equal(await page.locator("[data-testid=key-deepgram]").inputValue(), "");
    await shoot(page, "settings-keys", settingsLookFinished);

    await page.locator("[data-testid=settings-tab-display]").click();
    await page.locator("[data-testid=settings-font]").selectOption({ label: "Inter" });
    await settle(page);
    assert.deepEqual((await calls(page, "display_theme_update")).at(-1).args.theme, { fontFamily: "Inter, sans-serif" });
    assert.equal(await page.locator("[data-testid=settings-monitor] option:checked").innerText(), "Screen 2, HDMI-1 — 1280 × 720 · shows the display");
    await shoot(page, "settings-display", settingsLookFinished);

    await page.locator("[data-testid=settings-tab-church]").click();
    await page.locator("[data-testid=church-tagline]").fill("A house of prayer");
    await page.locator("[data-testid=church-save]").click();
    await settle(page);
    assert.equal((await calls(page, "settings_update")).at(-1).args.updates.church_profile.tagline, "A house of prayer");
    await shoot(page, "settings-church", settingsLookFinished);

    await page.locator("[data-testid=settings-tab-account]").click();
    await shoot(page, "settings-account-signed-out", settingsLookFinished);
    await page.locator("[data-testid=sign-in]").click();
    await page.locator("[data-testid=sign-out]").waitFor();
    await shoot(page, "settings-account-signed-in", settingsLookFinished);
    await press(page, "Escape");
    assert.equal(await page.locator("[data-testid=settings]").isVisible(), false);
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe("songs, the library and Bible import", () => {
  // A page over the operator's: inside the window, its parts apart, every
  // control whole and inside its box.
  const sheetLooksFinished = (testid) => async (page, size) => {
    const where = `${size.width}×${size.height} ${testid}`;
    const box = await page.locator(`[data-testid=${testid}] .settings-box`).boundingBox();
    assert.ok(box.y >= 0 && box.y + box.height <= size.height + 0.5 && box.x >= 0 && box.x + box.width <= size.width + 0.5, `${where}: the box fits the window`);
    await noOverlap(page, [`[data-testid=${testid}] .settings-head`, `[data-testid=${testid}] .history-side`, `[data-testid=${testid}] .sheet-detail`], where);
    await noOverlap(page, [`[data-testid=${testid}] .settings-head h2`, `[data-testid=${testid}] .settings-note`, `[data-testid=${testid}] .sheet-actions`, `[data-testid=${testid}-close]`], `${where} heading`);
    const cut = await page.evaluate((id) => {
      const box = document.querySelector(`[data-testid=${id}] .settings-box`).getBoundingClientRect();
      return Array.from(document.querySelectorAll(`[data-testid=${id}] button, [data-testid=${id}] input, [data-testid=${id}] textarea`)).filter((e) => {
        if (e.offsetParent === null) return false;
        const r = e.getBoundingClientRect();
        const scroller = e.closest(".history-detail, .history-scroll, .settings-body");
        const inside = scroller ? scroller.getBoundingClientRect() : box;
        return r.right > inside.right + 0.5 || r.left < inside.left - 0.5 || (e.tagName === "BUTTON" && e.scrollWidth > e.clientWidth + 1);
      }).map((e) => e.textContent.trim().slice(0, 40) || e.getAttribute("data-testid"));
    }, testid);
    assert.deepEqual(cut, [], `${where}: controls cut off`);
  };

  const SONGS = [
    { id: 4, source: "user", title: "Cornerstone", author: "Hillsong Worship", lyrics: "Verse 1\nMy hope is built on nothing less\nThan Jesus' blood and righteousness\nI dare not trust the sweetest frame\nBut wholly trust in Jesus' name\n\nChorus\nChrist alone, cornerstone\nWeak made strong in the Saviour's love\nThrough the storm, He is Lord\nLord of all\n\nVerse 2\nWhen darkness seems to hide His face\nI rest on His unchanging grace", ccli: "6158927", copyright: "© 2011 Hillsong Music Publishing", isPublicDomain: false },
    { id: 1, source: "bundled", title: "Amazing Grace", author: "John Newton", lyrics: "Amazing grace how sweet the sound\nThat saved a wretch like me", ccli: null, copyright: "Public Domain", isPublicDomain: true },
    { id: 2, source: "bundled", title: "How Great Thou Art", author: "Carl Boberg", lyrics: "O Lord my God, when I in awesome wonder", ccli: null, copyright: null, isPublicDomain: false },
  ];

  it("the song library: a song with its sections, one on the display, and files reviewed before import", async () => {
    const { page, errors } = await open("", {
      answers: {
        songs_list: SONGS,
        songs_existing_keys: [["Cornerstone", "Hillsong Worship"]],
        song_files_pick: {
          files: [
            { name: "cornerstone.txt", text: "Cornerstone\n\nVerse 1\nMy hope is built\n\nCCLI Song # 6158927\nHillsong Worship\n" },
            { name: "be-thou-my-vision.cho", text: "{title: Be Thou My Vision}\n{artist: Irish traditional}\n[D]Be thou my vision\n" },
            { name: "great-is-thy-faithfulness.usr", text: "[File]\nType=SongSelect Import File\n[S A18723]\nTitle=Great Is Thy Faithfulness\nAuthor=Thomas Chisholm\nFields=Verse 1\nWords=Great is Thy faithfulness/nO God my Father" },
          ],
          skipped: [{ name: "bulletin.docx", reason: "it is not a song file Vantora reads" }],
        },
        songs_import: 2,
      },
    });
    await page.locator("[data-testid=open-library]").click();
    await page.locator("[data-testid=song-item]").first().click();
    await page.locator("[data-testid=song-section] >> nth=1").click();
    await settle(page);
    assert.deepEqual((await calls(page, "lyrics_display")).at(-1).args.frame.lines, ["Christ alone, cornerstone", "Weak made strong in the Saviour's love", "Through the storm, He is Lord", "Lord of all"]);
    assert.equal(await text(page, "[data-testid=songs-note]"), "Chorus of “Cornerstone” is on the display.");
    await shoot(page, "songs-song", sheetLooksFinished("songs"));
    await page.locator("[data-testid=song-import-files]").click();
    await page.locator("[data-testid=song-review]").waitFor();
    assert.equal(await text(page, "[data-testid=song-import-confirm]"), "Import 2 songs");
    await shoot(page, "songs-import-review", sheetLooksFinished("songs"));
    await page.locator("[data-testid=song-import-confirm]").click();
    await settle(page);
    assert.deepEqual((await calls(page, "songs_import")).at(-1).args.songs.map((s) => s.title), ["Be Thou My Vision", "Great Is Thy Faithfulness"]);
    await press(page, "Escape");
    assert.equal(await page.locator("[data-testid=songs]").isVisible(), false);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("sermon notes and a presentation put on the display a page at a time", async () => {
    const t = Date.UTC(2026, 2, 1, 9, 30);
    const body = "# Saved by grace\nFor by grace are ye saved through faith; and that not of yourselves: it is the gift of God.\n---\n## Three gifts\n1. *Grace* that finds us\n2. Faith that holds us\n3. Works that follow\n---\n> Not of works, lest any man should boast.";
    const { page, errors } = await open("", {
      answers: {
        notes_list: [
          { id: "note-1", title: "Ephesians 2 — Saved by grace", preview: "Saved by grace For by grace", createdAt: t, updatedAt: t },
          { id: "note-2", title: "Advent hope", preview: "The light shines", createdAt: t - 86_400_000 * 9, updatedAt: t - 86_400_000 * 9 },
        ],
        notes_get: { id: "note-1", title: "Ephesians 2 — Saved by grace", displayTitle: "Saved by grace", content: body, createdAt: t, updatedAt: t },
        presentations_list: [{ id: "pres-easter", name: "Easter Sunday", createdAt: "2026-03-01T10:00:00.000Z", updatedAt: "2026-03-02T09:30:00.250Z", slideCount: 3, thumb: null }],
        presentation_get: { id: "pres-easter", name: "Easter Sunday", createdAt: "2026-03-01T10:00:00.000Z", updatedAt: "2026-03-02T09:30:00.250Z", slideCount: 3, thumb: null, deck: { slides: [{ text: "Welcome to Easter Sunday" }, { text: "# He is risen\n- Christ the Lord is risen today\n- Alleluia" }, { text: "Communion follows the sermon" }] } },
      },
    });
    await page.locator("[data-testid=open-library]").click();
    await page.locator("[data-testid=songs] [data-testid=library-tab-notes]").click();
    await page.locator("[data-testid=note-item]").first().click();
    await page.locator("[data-testid=note-page] >> nth=1").click();
    await settle(page);
    const frame = (await calls(page, "note_display")).at(-1).args.frame;
    assert.deepEqual([frame.title, frame.pageIndex, frame.pageTotal, frame.blocks.map((b) => b.kind)], ["Saved by grace", 1, 3, ["heading", "numbered", "numbered", "numbered"]]);
    assert.equal(await text(page, "[data-testid=notes-note]"), "Page 2 of “Ephesians 2 — Saved by grace” is on the display.");
    await shoot(page, "notes-page", sheetLooksFinished("notes"));
    await page.locator("[data-testid=notes] [data-testid=library-tab-presentations]").click();
    await page.locator("[data-testid=presentation-item]").first().click();
    await page.locator("[data-testid=slide-page] >> nth=1").click();
    await settle(page);
    assert.equal((await calls(page, "note_display")).at(-1).args.frame.pageIndex, 1);
    await shoot(page, "presentations-slide", sheetLooksFinished("presentations"));
    await press(page, "Escape");
    assert.equal(await page.locator("[data-testid=presentations]").isVisible(), false);
    assert.deepEqual(errors, []);
    await page.close();
    // The page as the audience sees it.
    const shown = await open("?role=display", { theme: THEME, mode: "windowed", verse: null });
    await deliver(shown.page, "note_display", frame);
    assert.deepEqual(await shown.page.locator(".note-block").allInnerTexts(), ["Three gifts", "1. Grace that finds us", "2. Faith that holds us", "3. Works that follow"]);
    await shoot(shown.page, "display-note");
    assert.deepEqual(shown.errors, []);
    await shown.page.close();
  });

  it("History finds a session by the words said in it", async () => {
    const row = { id: "s-1", title: null, started_at: "2026-03-01T10:02:55.858+00:00", ended_at: "2026-03-01T11:07:00.000+00:00", duration_ms: 3_845_000, segment_count: 412, scripture_count: 6 };
    const { page, errors } = await open("", {
      answers: {
        transcription_get_sessions: [row, { ...row, id: "s-0", title: "Advent evening", started_at: "2025-12-01T18:00:00.000+00:00" }],
        transcription_search_sessions: [],
        transcription_search: [{ session_id: "s-1", session_title: null, text: "for god so loved the world that he gave his only begotten son", timestamp: 12.5 }],
      },
    });
    await page.locator("[data-testid=open-history]").click();
    await page.keyboard.type("loved the world");
    await press(page, "Enter");
    assert.equal(await text(page, "[data-testid=history-said]"), "“for god so loved the world that he gave his only begotten son”");
    assert.equal(await page.locator("[data-testid=history-session]").count(), 1);
    await shoot(page, "history-search");
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("the media library and a Bible file checked before import", async () => {
    const item = (over) => ({ id: "a", name: "Harvest Sunday", kind: "image", path: "/home/ruth/Pictures/harvest.png", sizeBytes: 1_850_000, durationMs: null, collection: null, tags: [], thumbPath: null, addedAt: "2026-03-01T10:00:00Z", lastUsedAt: null, useCount: 0, origin: "library", owned: false, exists: true, ...over });
    const { page, errors } = await open("", {
      answers: {
        library_list: [item({}), item({ id: "b", name: "Welcome loop", kind: "video", path: "/home/ruth/Videos/welcome.mp4", sizeBytes: 48_000_000, exists: false }), item({ id: "c", name: "Sermon slides", kind: "pptx", path: "/home/ruth/Documents/sermon.pptx", sizeBytes: 5_200_000 })],
        read_file_data_url: "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAYAAAD0In+KAAAAEUlEQVR42mP8z8DwnwEIGAEAHgIC/4V3iQwAAAAASUVORK5CYII=",
        bible_import_pick_file: "/home/ruth/Downloads/nasb.xml",
        bible_import_analyze: { ok: true, preview: { fullName: "New American Standard Bible", abbreviation: "NASB", language: "en", copyright: null, verseCount: 31103, sourceFormat: "xml" }, screen: { level: "warn", reason: "copyright", matched: "NASB", message: "This looks like NASB, a copyrighted translation. You may only import it if you personally hold a valid license to use and display it. Vantora does not provide it." } },
        bible_import_screen_names: { level: "ok", message: "" },
        bible_import_list: [{ code: "IMP_WEB", fullName: "World English Bible", abbreviation: "WEB", language: "en", copyright: "Public Domain", sourceFormat: "json", verseCount: 31098, importedAt: 1, attestationAt: 1 }],
        local_service_plans_list: [{ uuid: "local-1", serviceDate: "2026-12-20", updatedAt: "t", fetchedAt: "t", plan: { uuid: "local-1", service_date: "2026-12-20", title: "Advent IV", items: [{ kind: "song", label: "O Come, O Come, Emmanuel", ref: "bundled:9" }, { kind: "passage", label: "Luke 1:26-38", ref: "Luke 1:26-38" }] } }],
        service_sessions_list: [{ id: "session-1", name: "Advent III — 2026-12-13", planUuid: "local-0", createdAt: "a", savedAt: "2026-12-13T11:42:00.000Z", songs: 4, readings: 2, overlays: 1 }],
      },
    });
    await page.locator("[data-testid=open-plans]").click();
    await page.locator("[data-testid=session-remove]").waitFor();
    await shoot(page, "plans-sessions", sheetLooksFinished("plans"));
    await press(page, "Escape");
    await page.locator("[data-testid=open-library]").click();
    await page.locator("[data-testid=songs] [data-testid=library-tab-media]").click();
    await page.locator("[data-testid=library-item]").first().click();
    await page.locator("[data-testid=library-preview] img").waitFor();
    await page.locator("[data-testid=library-show]").click();
    await settle(page);
    assert.deepEqual((await calls(page, "display_theme_update")).at(-1).args.theme, { backgroundMode: "image", backgroundImage: "/home/ruth/Pictures/harvest.png" });
    await shoot(page, "library-picture", sheetLooksFinished("library"));
    await press(page, "Escape");
    await page.locator("[data-testid=open-bible-import]").click();
    await page.locator("[data-testid=bible-import-pick]").click();
    await page.locator("[data-testid=bible-import-preview]").waitFor();
    await page.locator("[data-testid=bible-import-attest]").check();
    assert.equal(await page.locator("[data-testid=bible-import-commit]").isDisabled(), true, "a copyrighted name needs the licence too");
    assert.match(await text(page, "[data-testid=bible-import-warning]"), /^This looks like NASB/);
    await shoot(page, "bible-import-review", sheetLooksFinished("bible-import"));
    await page.locator("[data-testid=bible-import-again]").click();
    await page.locator("[data-testid=bible-imported-rename]").click();
    await page.locator("[data-testid=bible-rename-name]").waitFor();
    await shoot(page, "bible-import-rename", sheetLooksFinished("bible-import"));
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe("broadcast", () => {
  const bcLooksFinished = (page, size) => sheetFits("broadcast", page, size);

  // The colour of the program picture at a point of its 1280×720.
  const pixel = (page, sel, x, y) => page.locator(sel).evaluate((c, [x, y]) => Array.from(c.getContext("2d").getImageData(x, y, 1, 1).data.slice(0, 3)), [x, y]);
  const near = (a, b, d = 8) => a.every((v, i) => Math.abs(v - b[i]) <= d);

  const DESTS = [{ id: "yt", name: "YouTube", url: "rtmp://a.rtmp.youtube.com/live2", on: true }, { id: "fb", name: "Facebook", url: "http://live-api-s.facebook.com/rtmp", on: true }];
  const STAT = (over) => ({ id: "yt", connected: true, bytesSent: 0, framesDropped: 0, startedMs: 1, error: null, notice: null, recentDrops: 0, lastDropMs: 0, ...over });

  it("a camera and a screen composed into the program, the output window in step, streamed with each destination's health, and recorded", async () => {
    const { page, errors } = await open("", {
      schemeBase: base,
      fakeAac: true,
      localStorage: { "vantora.stream.destinations": JSON.stringify(DESTS) },
      answers: {
        camera_devices: [{ id: "/dev/video0", name: "HD Pro Webcam C920", index: 0 }],
        screen_targets: [{ id: 1, kind: "monitor", title: "HDMI-1 (1920×1080)" }, { id: 77, kind: "window", title: "Announcements — Slides" }],
        stream_keys_get: { yt: "abcd-efgh-ijkl-mnop", fb: "FB-1234" },
        system_stats: { cpuPercent: 92, memBytes: 412_000_000, cpuCount: 4 },
        room_sound_devices: [{ name: "Built-in Audio Analog Stereo", isDefault: true, builtIn: true }, { name: "USB Sound Bar", isDefault: false, builtIn: false }],
        recordings_folder: "/home/ruth/Videos/Vantora",
        recording_free_bytes: 182_000_000_000,
        encoded_recording_start: { id: "enc_1", path: "/home/ruth/Videos/Vantora/Vantora 2026-12-20 10-30.mp4" },
        encoded_recording_finish: "/home/ruth/Videos/Vantora/Vantora 2026-12-20 10-30.mp4",
      },
      sequences: {
        camera_capture_start: ["cam-1"],
        screen_capture_start: ["screen-1"],
        stream_stats: [
          [STAT({ connected: false, startedMs: 0 })],
          [STAT({ bytesSent: 200_000 })],
          [STAT({ bytesSent: 762_500, framesDropped: 3, recentDrops: 3 })],
          [STAT({ connected: false, bytesSent: 762_500, framesDropped: 3, recentDrops: 3, notice: "server out of reach, trying until stopped" })],
        ],
      },
    });
    await page.locator("[data-testid=open-broadcast]").click();
    await page.locator("[data-testid=add-camera]").click();
    await page.locator("[data-testid=camera-choice-item]").click();
    await page.locator("[data-testid=add-screen]").click();
    await page.locator("[data-testid=screen-choice-item] >> nth=1").click();
    await page.locator("[data-testid=source-row] >> nth=1 >> [data-testid=source-inset]").click();
    const starts = await calls(page, "camera_capture_start");
    assert.match(starts[0].args.captureId, /^cam-/);
    // The camera fills the picture; the screen sits in the inset. Each source
    // brings its first frame in its own time: wait for both (the asserts
    // below say which one never came).
    await page
      .waitForFunction(() => {
        const c = document.querySelector("[data-testid=program-canvas]");
        const g = c.getContext("2d");
        const m = g.getImageData(100, 100, 1, 1).data;
        const i = g.getImageData(1100, 640, 1, 1).data;
        return m[2] > 100 && i[1] > i[0] && i[1] > 90;
      }, null, { timeout: 20_000 })
      .catch(() => {});
    const main = await pixel(page, "[data-testid=program-canvas]", 100, 100);
    const inset = await pixel(page, "[data-testid=program-canvas]", 1100, 640);
    assert.ok(main[2] > main[1] && main[2] > 100, `the camera's blue at the top left: ${main}`);
    assert.ok(inset[1] > inset[0] && inset[1] > 90, `the screen's green in the inset: ${inset}`);
    assert.equal(await text(page, "[data-testid=scene-places]"), "Main: HD Pro Webcam C920 · Inset: Announcements — Slides.");
    await shoot(page, "broadcast-sources", bcLooksFinished);

    // The program output window draws the same scene.
    const out = await browser.newPage();
    await out.setViewportSize({ width: 1280, height: 720 });
    await out.addInitScript(coreStandIn, { theme: THEME, schemeBase: base });
    await out.goto(`${base}/?role=program-output`);
    await out.waitForFunction(() => {
      const c = document.querySelector("[data-testid=output-canvas]");
      return c && c.getContext("2d").getImageData(1100, 640, 1, 1).data[1] > 90;
    });
    for (const [x, y] of [[100, 100], [640, 360], [1100, 640], [20, 700]]) {
      const a = await pixel(page, "[data-testid=program-canvas]", x, y);
      const b = await pixel(out, "[data-testid=output-canvas]", x, y);
      assert.ok(near(a, b, 40), `the output window matches the program at ${x},${y}: ${a} and ${b}`);
    }
    await out.screenshot({ path: path.join(shots, "program-output-1280.png") });
    await page.locator("[data-testid=scene-layout]").selectOption("side");
    await out.waitForFunction(() => document.querySelector("[data-testid=output-canvas]").getContext("2d").getImageData(960, 360, 1, 1).data[1] > 90);
    await out.close();
    await page.locator("[data-testid=scene-layout]").selectOption("inset");

    // Streaming: the stored keys, a refused address, then the health row.
    await page.locator("[data-testid=broadcast-tab-stream]").click();
    assert.deepEqual(await page.locator("[data-testid=dest-key]").evaluateAll((e) => e.map((i) => [i.type, i.value])), [["password", "abcd-efgh-ijkl-mnop"], ["password", "FB-1234"]]);
    await page.locator("[data-testid=stream-start]").click();
    await page.locator("[data-testid=dest-error]").waitFor({ timeout: 5000 }).catch(async (e) => assert.fail(`${e.message}; the page says ${await text(page, "[data-testid=stream-note]")}`));
    assert.equal(await text(page, "[data-testid=dest-error]"), "Facebook: URL must start with rtmp:// or rtmps://.");
    assert.deepEqual((await calls(page, "stream_start")).map((c) => [c.args.id, c.args.key, c.args.width, c.args.height]), [["yt", "abcd-efgh-ijkl-mnop", 1280, 720], ["fb", "FB-1234", 1280, 720]]);
    await page.waitForFunction(() => document.querySelector("[data-testid=dest-drops]")?.textContent.startsWith("3 dropped"), null, { timeout: 8000 });
    const kbps = Number((await text(page, "[data-testid=dest-kbps]")).replace(" kbit/s", ""));
    assert.ok(kbps > 4000 && kbps < 5000, `about 4500 kbit/s from the bytes sent: ${kbps}`);
    assert.equal(await text(page, "[data-testid=dest-state]"), "Connected");
    assert.equal(await text(page, "[data-testid=dest-drops]"), "3 dropped, 3 in the last 10 minutes");
    await shoot(page, "broadcast-stream", bcLooksFinished);
    await page.waitForFunction(() => document.querySelector("[data-testid=dest-notice]"), null, { timeout: 8000 });
    assert.equal(await text(page, "[data-testid=dest-notice]"), "YouTube: server out of reach, trying until stopped");
    // Pieces that queued while one was on its way went in a batch.
    const sent = (await page.evaluate(() => window.__calls.filter((x) => x.cmd === "stream_send" || x.cmd === "stream_send_batch")))
      .flatMap((c) => (c.cmd === "stream_send" ? [c.headers] : c.pieces));
    const firstKey = sent.findIndex((h) => h["x-kind"] === "v" && h["x-key"] === "1");
    const firstCfg = sent.findIndex((h) => h["x-kind"] === "vcfg");
    assert.ok(firstCfg >= 0 && firstCfg < firstKey, `the video configuration goes before the first key frame (${firstCfg}, ${firstKey})`);
    assert.ok(sent.findIndex((h) => h["x-kind"] === "acfg") < sent.findIndex((h) => h["x-kind"] === "a"), "the audio configuration goes first");
    assert.ok(sent.filter((h) => h["x-kind"] === "v").length > 10, "frames keep coming");
    await page.locator("[data-testid=stream-start]").click();
    await settle(page);
    assert.deepEqual((await calls(page, "stream_stop")).map((c) => c.args), [{ id: null }]);

    // Recording: the page's own H.264 and AAC in batches through the core,
    // then the finish.
    await page.locator("[data-testid=broadcast-tab-record]").click();
    await page.locator("[data-testid=record-toggle]").click();
    await page.waitForFunction(() => window.__calls.filter((c) => c.cmd === "encoded_recording_send").length >= 2, null, { timeout: 8000 });
    await shoot(page, "broadcast-record", bcLooksFinished);
    await page.locator("[data-testid=record-toggle]").click();
    await page.waitForFunction(() => document.querySelector("[data-testid=record-note]").textContent.startsWith("Saved:"));
    const rec = await page.evaluate(() => window.__calls.filter((c) => c.cmd.startsWith("encoded_recording_")).map((c) => c.cmd));
    assert.equal(rec[0], "encoded_recording_start");
    assert.equal(rec.at(-1), "encoded_recording_finish");
    assert.ok(rec.slice(1, -1).every((c) => c === "encoded_recording_send"), rec.join(" "));
    // Recorded at the size the shipped recording_resolution asks (1080p),
    // counted from the moment Record was pressed.
    // Sound as far as this browser can encode AAC.
    const { sound, ...size } = (await calls(page, "encoded_recording_start"))[0].args;
    assert.deepEqual(size, { width: 1920, height: 1080, fps: 30, startUs: 0 });
    assert.equal(typeof sound, "boolean");
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("a phone paired by QR code, outputs worded, the virtual camera removed, and social posts made offline", async () => {
    const PNG = `data:image/png;base64,${png(216, 216, [120, 80, 40]).toString("base64")}`;
    const { page, errors } = await open("", {
      vcamOn: true,
      answers: {
        phone_pairing_start: { payload: '{"a":["192.168.1.20"],"n":"Sanctuary desk","p":17997,"t":"3f9a0c1d2e4b","vnpair":1}', port: 17997, addresses: ["192.168.1.20"], desktopName: "Sanctuary desk", expiresInMs: 120000 },
        monitor_list: [{ name: "eDP-1", x: 0, y: 0, width: 1920, height: 1080, scale: 1, primary: true, occupiedBy: null }, { name: "HDMI-1", x: 1920, y: 0, width: 1280, height: 720, scale: 1, primary: false, occupiedBy: "display" }],
        ndi_output_start: { ok: false, reason: "runtime_missing", other: null },
        transcription_get_sessions: [{ id: "s1", title: "Sunday morning: grace that teaches", started_at: "2026-12-13T10:00:00Z" }],
        social_export_correct: { correctedText: "Grace teaches us to say no to ungodliness and to live upright lives in this present age." },
        social_export_generate: {
          offline: true,
          images: [["John 3:16", 0], ["Titus 2:11-12", 1], ["Ephesians 2:8", 2]].map(([reference, variation]) => ({ dataUrl: PNG, reference, style: "sunrise", variation })),
          textPosts: [
            { id: "key-takeaways", style: "key-takeaways", title: "Key Takeaways", content: "Grace is not only pardon; it is a teacher.\nIt trains us to say no and to live upright lives.", scriptures: ["Titus 2:11-12"], hashtags: ["#SundaySermon", "#Grace"], attribution: "" },
            { id: "quote", style: "quote", title: "Quote", content: "“The grace that saves is the grace that teaches.”", scriptures: [], hashtags: ["#SundaySermon"], attribution: "" },
            { id: "reflection", style: "reflection", title: "Reflection", content: "Where is grace teaching you to say no this week?", scriptures: [], hashtags: [], attribution: "" },
            { id: "verse", style: "verse", title: "Verse of the Week", content: "For the grace of God that bringeth salvation hath appeared to all men.", scriptures: ["Titus 2:11"], hashtags: ["#Titus2"], attribution: "" },
          ],
        },
      },
      emits: { social_export_generate: [["social_export_progress", { percent: 20, stage: "generating" }], ["social_export_progress", { percent: 50, stage: "rendering-images" }], ["social_export_progress", { percent: 100, stage: "done" }]] },
    });
    await page.locator("[data-testid=open-broadcast]").click();
    await page.locator("[data-testid=add-phone]").click();
    await page.locator("[data-testid=pair-qr] svg").waitFor();
    assert.equal(await text(page, "[data-testid=pair-countdown]"), "2:00");
    // A phone's camera reads the code as the pairing payload.
    const qr = path.join(shots, "pair-qr.png");
    await page.locator("[data-testid=pair-qr] svg").screenshot({ path: qr });
    assert.equal(execFileSync("zbarimg", ["--quiet", "--raw", qr], { encoding: "utf8" }).trim(), '{"a":["192.168.1.20"],"n":"Sanctuary desk","p":17997,"t":"3f9a0c1d2e4b","vnpair":1}');
    await shoot(page, "broadcast-phone", bcLooksFinished);
    await page.locator("[data-testid=broadcast-tab-outputs]").click();
    await page.locator("[data-testid=ndi-toggle]").click();
    await settle(page);
    assert.match(await text(page, "[data-testid=ndi-note]"), /^NDI needs its runtime/);
    assert.match(await words(page, "[data-testid=vcam-note]"), /^The virtual camera is on\. Other programs find it/);
    // Removing the camera, by keyboard from its Start and Stop button: the
    // first Enter asks, the second removes, and the note says what became of it.
    await page.locator("[data-testid=vcam-toggle]").focus();
    await press(page, "Tab");
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), "vcam-remove");
    await press(page, "Enter");
    assert.equal(await words(page, "[data-testid=vcam-remove]"), "Remove it?");
    assert.deepEqual(await calls(page, "vcam_remove"), []);
    await press(page, "Enter");
    await page
      .waitForFunction(() => document.querySelector("[data-testid=vcam-note]").textContent.includes("removed"), null, { timeout: 5000 })
      .catch(async (e) => assert.fail(`${e.message}; the camera's note says ${await words(page, "[data-testid=vcam-note]")}`));
    assert.equal(await words(page, "[data-testid=vcam-note]"), "The virtual camera is stopped and removed from this computer. Other programs cannot open the virtual camera yet. Start it, and other programs find it as a PipeWire camera.");
    assert.deepEqual((await page.evaluate(() => window.__calls.map((c) => c.cmd))).filter((c) => c.startsWith("vcam_")), ["vcam_status", "vcam_remove", "vcam_status"]);
    assert.equal(await words(page, "[data-testid=vcam-toggle]"), "Start the virtual camera");
    await shoot(page, "broadcast-outputs", bcLooksFinished);
    await page.locator("[data-testid=broadcast-tab-studio]").click();
    await page.locator("[data-testid=studio-read]").click();
    await page.locator("[data-testid=studio-text]").waitFor();
    await page.locator("[data-testid=studio-generate]").click();
    await page.locator("[data-testid=verse-card] >> nth=2").waitFor();
    assert.equal(await page.locator("[data-testid=card-offline]").count(), 3);
    assert.equal(await page.locator("[data-testid=post-card]").count(), 4);
    assert.match(await text(page, "[data-testid=studio-note]"), /drawn on this computer/);
    await shoot(page, "broadcast-studio", bcLooksFinished);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("the zoom bar steps its web page and follows the page's zoom", async () => {
    const { page, errors } = await open("?role=zoom-bar", { answers: { web_page_bar_state: { sourceId: "web-1", zoom: 1.25, seq: 3 }, web_page_zoom_step: 1.5 } });
    await page.setViewportSize({ width: 420, height: 48 });
    assert.equal(await text(page, "[data-testid=zoom-level]"), "125%");
    await page.locator("[data-testid=zoom-in]").click();
    assert.deepEqual((await calls(page, "web_page_zoom_step")).map((c) => c.args), [{ sourceId: "web-1", step: "in" }]);
    await deliver(page, "web_page_zoom", { sourceId: "web-1", zoom: 1.5, seq: 4 });
    assert.equal(await text(page, "[data-testid=zoom-level]"), "150%");
    await page.screenshot({ path: path.join(shots, "zoom-bar.png") });
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe("display page", () => {
  // The verse fits: inside the window, the reference below it in full view.
  async function fitsTheScreen(page, size) {
    const where = `${size.width}×${size.height}`;
    const boxes = await page.evaluate(() => {
      const box = (s) => {
        const r = document.querySelector(s)?.getBoundingClientRect();
        return r ? { top: r.top, bottom: r.bottom, left: r.left, right: r.right, height: r.height } : null;
      };
      const body = document.querySelector(".fit-body");
      const kids = body ? Array.from(body.children).map((k) => k.getBoundingClientRect()) : [];
      const extent = kids.length ? Math.max(...kids.map((k) => k.bottom)) - Math.min(...kids.map((k) => k.top)) : 0;
      return { text: box(".verse-text"), ref: box(".reference"), clipped: body ? extent > body.getBoundingClientRect().height + 0.5 : false, size: parseFloat(getComputedStyle(document.querySelector(".verse-text")).fontSize) };
    });
    assert.ok(boxes.text.top >= 0 && boxes.text.bottom <= size.height, `${where}: the text stays on the screen ${JSON.stringify(boxes.text)}`);
    assert.ok(boxes.ref.top >= boxes.text.bottom - 1 && boxes.ref.bottom <= size.height, `${where}: the reference shows below the text ${JSON.stringify(boxes.ref)}`);
    assert.equal(boxes.clipped, false, `${where}: nothing of the verse is cut`);
    assert.ok(boxes.size >= size.height / 30, `${where}: the text is still ${boxes.size}px, readable at a distance`);
  }

  const state = (over) => ({ theme: THEME, mode: "windowed", verse: null, ...over });

  it("fits a long verse to the screen with its reference in view, in the window and in the lower third", async () => {
    const { page, errors } = await open("?role=display", {});
    await deliver(page, "scripture_display", vr("Esther", 8, 9, ESTHER_8_9, "WEB"));
    assert.equal(await text(page, ".ref-text"), "Esther 8:9");
    await shoot(page, "display-long-verse", fitsTheScreen);
    await deliver(page, "display_mode_change", "lower-third");
    await shoot(page, "display-long-verse-lower-third", async (p, size) => {
      const band = await p.locator(".stage").boundingBox();
      const ref = await p.locator(".reference").boundingBox();
      assert.ok(Math.abs(band.y + band.height - size.height) < 2, "the band sits on the bottom edge");
      assert.ok(band.height <= size.height * 0.37, "the band keeps to the lower third");
      assert.ok(ref.y + ref.height <= band.y + band.height, "the reference is inside the band");
    });
    // A short verse keeps the theme's size.
    await deliver(page, "display_mode_change", "windowed");
    await deliver(page, "scripture_display", vr("John", 3, 16, JOHN_3_16));
    const fit = await page.$eval("[data-testid=display-content]", (c) => c.style.getPropertyValue("--fit"));
    assert.equal(fit, "", "a verse that fits is not shrunk");
    await shoot(page, "display-verse", fitsTheScreen);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("fits two translations and the reference, side by side and stacked, at every size", async () => {
    const { page, errors } = await open("?role=display", {});
    const both = (layout) => vr("Romans", 8, 28, ROMANS_8_28_KJV, "KJV", { secondaryText: ROMANS_8_28_WEB, secondaryTranslation: "WEB", secondaryTranslationLabel: "WEB", secondaryLayout: layout });
    // Every line of both texts, and the second's label, inside the body; the
    // reference below it on the screen.
    const allIn = async (p, size) => {
      const where = `${size.width}×${size.height}`;
      const r = await p.evaluate(() => {
        const body = document.querySelector(".fit-body").getBoundingClientRect();
        const parts = Array.from(document.querySelectorAll(".fit-body .verse-text, .fit-body .secondary-label"), (e) => e.getBoundingClientRect()).map((b) => ({ top: b.top, bottom: b.bottom }));
        const ref = document.querySelector(".reference").getBoundingClientRect();
        return { body: { top: body.top, bottom: body.bottom }, parts, ref: { top: ref.top, bottom: ref.bottom } };
      });
      assert.equal(r.parts.length, 3, `${where}: both texts and the label are drawn`);
      for (const part of r.parts) assert.ok(part.bottom <= r.body.bottom + 0.5 && part.top >= r.body.top - 0.5, `${where}: nothing of either text is cut ${JSON.stringify({ part, body: r.body })}`);
      assert.ok(r.ref.top >= r.body.bottom - 1 && r.ref.bottom <= size.height, `${where}: the reference shows below both texts ${JSON.stringify(r)}`);
    };
    // Side by side the two columns share one type size, the one that fits both.
    const oneSize = async (p, size) => {
      await allIn(p, size);
      const sizes = await p.evaluate(() => Array.from(document.querySelectorAll(".fit-body .verse-text"), (e) => getComputedStyle(e).fontSize));
      assert.equal(new Set(sizes).size, 1, `${size.width}×${size.height}: both translations in one size ${sizes}`);
    };
    await deliver(page, "scripture_display", both("side-by-side"));
    await shoot(page, "display-two-translations", oneSize);
    await deliver(page, "scripture_display", both("stacked"));
    await shoot(page, "display-two-translations-stacked", allIn);
    // A verse long enough to need shrinking, beside the same in another
    // translation: the taller column decides.
    const long = (layout) => vr("Esther", 8, 9, ESTHER_8_9, "WEB", { secondaryText: ESTHER_8_9.slice(0, 260), secondaryTranslation: "KJV", secondaryTranslationLabel: "KJV", secondaryLayout: layout });
    await deliver(page, "scripture_display", long("side-by-side"));
    await shoot(page, "display-two-translations-long", oneSize);
    await deliver(page, "scripture_display", long("stacked"));
    await shoot(page, "display-two-translations-long-stacked", allIn);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("a deck saved in the editor carries a thumbnail of its first slide, drawn by the page", async () => {
    const { page, errors } = await open("?role=presentation-editor", { answers: { presentations_list: [], presentation_editor_target: null } });
    await page.click("[data-testid=deck-new]");
    await page.fill("[data-testid=deck-name]", "Easter");
    await page.locator(".slides textarea").first().fill("He is risen\nAlleluia");
    await page.click("[data-testid=deck-save]");
    await settle(page);
    const saved = (await calls(page, "presentation_save"))[0].args.presentation;
    assert.match(saved.thumb, /^data:image\/jpeg;base64,[A-Za-z0-9+/=]{200,}$/, "a real picture, not a placeholder");
    // The thumbnail holds the slide's light words on the dark ground.
    const light = await page.evaluate(async (src) => {
      const img = new Image();
      img.src = src;
      await img.decode();
      const c = document.createElement("canvas");
      c.width = img.width;
      c.height = img.height;
      const g = c.getContext("2d");
      g.drawImage(img, 0, 0);
      const d = g.getImageData(0, 0, c.width, c.height).data;
      let n = 0;
      for (let i = 0; i < d.length; i += 4) if (d[i] > 180 && d[i + 1] > 180) n++;
      return { n, w: img.width, h: img.height };
    }, saved.thumb);
    assert.deepEqual([light.w, light.h], [320, 180]);
    assert.ok(light.n > 200, `the words are drawn (${light.n} light pixels)`);
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("draws the theme and highlights, lyrics and notes, black, and clears", async () => {
    const { page, errors } = await open("?role=display", state());
    await deliver(page, "scripture_display", { ...vr("John", 3, 16, JOHN_3_16), id: "hl", translationLabel: "King James" });
    await deliver(page, "scripture_highlight", { verseId: "hl", ranges: [[1, 4]], secondaryRanges: [] });
    assert.deepEqual(await page.locator("mark.hl").allInnerTexts(), ["God", "so", "loved"]);
    const look = await page.evaluate(() => {
      const t = getComputedStyle(document.querySelector(".verse-text"));
      const d = getComputedStyle(document.querySelector(".display"));
      return { color: t.color, bg: d.backgroundImage, family: t.fontFamily };
    });
    assert.equal(look.color, "rgb(255, 247, 224)");
    assert.match(look.bg, /linear-gradient/);
    assert.match(look.family, /Georgia/);
    await deliver(page, "display_black", true);
    const black = await page.evaluate(() => ({ bg: getComputedStyle(document.querySelector(".display")).backgroundImage, shown: getComputedStyle(document.querySelector(".stage")).visibility }));
    assert.deepEqual(black, { bg: "none", shown: "hidden" });
    await shoot(page, "display-black");
    await deliver(page, "display_black", false);
    assert.ok(await page.locator(".verse-text").isVisible(), "the verse comes back");
    await deliver(page, "lyrics_display", { songId: 1, source: "local", title: "Amazing Grace", section: "Verse 1", lines: ["Amazing grace, how sweet the sound", "That saved a wretch like me"] });
    assert.deepEqual(await page.locator(".lyric-line").allInnerTexts(), ["Amazing grace, how sweet the sound", "That saved a wretch like me"]);
    await shoot(page, "display-lyric");
    await deliver(page, "note_display", { text: "Grace", title: "Saved by grace", blocks: [{ kind: "paragraph", runs: [{ text: "Not of works, " }, { text: "lest any man should boast", italic: true }] }] });
    assert.equal(await text(page, ".note-block em"), "lest any man should boast");
    await deliver(page, "note_display", null);
    await deliver(page, "scripture_clear", null);
    assert.equal(await page.locator(".display").getAttribute("data-kind"), "empty");
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("a cleared lower third leaves nothing over the video", async () => {
    const { page } = await open("?role=display", { mode: "lower-third", verse: vr("John", 3, 16, JOHN_3_16) });
    await shoot(page, "display-lower-third");
    await deliver(page, "scripture_clear", null);
    assert.equal(await page.locator(".stage").isVisible(), false, "an empty band stays on the lower third");
    await deliver(page, "scripture_display", vr("John", 3, 16, JOHN_3_16));
    await deliver(page, "display_mode_change", "windowed");
    const full = await page.locator(".stage").boundingBox();
    assert.ok(full.height >= 719, "back to the whole screen");
    await page.close();
  });
});

describe("page errors", () => {
  // Every kind of window the program opens runs the same hook: a failure
  // after start (a timer's, or a promise no one waited for) is handed to
  // the core for a crash report, named by the page.
  it("a failure in any page leaves a crash report named by the page", async () => {
    for (const [query, role] of [["", "operator"], ["?role=display", "display"], ["?role=program-output", "program-output"], ["?role=notes", "notes"]]) {
      const { page, errors } = await open(query, {});
      await page.evaluate(() => {
        setTimeout(() => {
          throw new TypeError("the scene has no sources");
        });
        void Promise.reject(new Error("settings could not be read"));
      });
      let reports = [];
      for (let i = 0; i < 100 && reports.length < 2; i++) {
        await settle(page);
        reports = (await calls(page, "crash_record_frontend")).map((c) => c.args.message);
      }
      assert.deepEqual(reports.sort(), [`${role}: Error: settings could not be read`, `${role}: TypeError: the scene has no sources`], query || "the operator page");
      assert.ok(errors.some((e) => e.includes("the scene has no sources")), "the failure is the page's own");
      await page.close();
    }
  });
});
