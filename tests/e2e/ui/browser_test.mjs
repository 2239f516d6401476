// The built front end in a real browser against a recording stand-in for the
// core: the operator page lists and confirms verses, the display page draws
// verses, lyrics, notes, the theme and the lower-third band. Screenshots at
// 1280×720 are written to SHOTS_DIR for people to look at.
//
// Environment: UI_DIST (the built pages), UI_NODE_MODULES_OF (a package.json
// whose node_modules hold playwright-core), CHROMIUM, SHOTS_DIR.
import assert from "node:assert/strict";
import { mkdtempSync, mkdirSync, readFileSync, rmSync, statSync } from "node:fs";
import http from "node:http";
import { createRequire } from "node:module";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";

const dist = process.env.UI_DIST;
const shots = process.env.SHOTS_DIR ?? path.join(os.tmpdir(), "vantora-ui-shots");
const { chromium } = createRequire(process.env.UI_NODE_MODULES_OF)("playwright-core");

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml", ".woff2": "font/woff2", ".woff": "font/woff" };

// Serves the built folder on loopback, nothing outside it.
function serve(root) {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    let file = path.normalize(path.join(root, decodeURIComponent(url.pathname)));
    if (!file.startsWith(root)) return res.writeHead(403).end();
    try {
      if (statSync(file).isDirectory()) file = path.join(file, "index.html");
      const body = readFileSync(file);
      res.writeHead(200, { "Content-Type": TYPES[path.extname(file)] ?? "application/octet-stream" }).end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

// The stand-in the framework would inject: records every command, answers
// from a table, and lets the test deliver events.
function coreStandIn(answers) {
  const listeners = new Map();
  window.__calls = [];
  const invoke = async (cmd, args) => {
    window.__calls.push({ cmd, args: args ?? {} });
    if (cmd === "plugin:event|listen") return null;
    if (Object.prototype.hasOwnProperty.call(answers, cmd)) return answers[cmd];
    return null;
  };
  const listen = async (event, cb) => {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(cb);
    return async () => listeners.get(event).delete(cb);
  };
  const deliver = (m) => {
    for (const cb of listeners.get(m.event) ?? []) cb({ event: m.event, payload: m.payload });
  };
  Object.defineProperty(window, "__VANTORA__", {
    value: Object.freeze({ invoke, listen, deliver, schemeUrl: (s, p) => `${s}://localhost/${p}` }),
  });
}

const THEME = {
  backgroundMode: "gradient", backgroundColor: "#000000", gradientFrom: "#0f172a", gradientTo: "#1e1b4b",
  gradientAngle: 135, backgroundImage: null, textColor: "#fff7e0", textBold: false, referenceColor: "#9ca3af",
  referenceFontFamily: "", referenceBold: false, referenceFontSize: 16, referenceAlign: "center",
  referencePosition: "below", fontFamily: "Georgia, serif", fontSize: 48, textAlign: "center", textOutline: true,
  textOutlineColor: "#000000", textOutlineWidth: 2, textShadow: true, textShadowColor: "rgba(0,0,0,0.8)",
  textShadowBlur: 4, textShadowX: 2, textShadowY: 2, textUppercase: false, highlightColor: "#facc15",
  highlightTextColor: "#000000", songBackground: null, noteBackground: null,
};

const JOHN = {
  id: "det_1_1700000000000",
  reference: { book: "John", chapter: 3, verseStart: 16, confidence: 0.93, raw: "john three sixteen" },
  text: "For God so loved the world, that he gave his only begotten Son, that whosoever believeth in him should not perish, but have everlasting life.",
  translation: "KJV",
  timestamp: 1700000000000,
};
const ROMANS = {
  id: "det_2_1700000001000",
  reference: { book: "Romans", chapter: 8, verseStart: 28, confidence: 0.71, raw: "romans eight twenty eight" },
  text: "And we know that all things work together for good to them that love God, to them who are the called according to his purpose.",
  translation: "KJV",
  timestamp: 1700000001000,
  suggestOnly: true,
};

let server, browser, base, profile;

before(async () => {
  mkdirSync(shots, { recursive: true });
  server = await serve(path.resolve(dist));
  base = `http://127.0.0.1:${server.address().port}`;
  profile = mkdtempSync(path.join(os.tmpdir(), "vantora-chromium-"));
  // A fresh profile each run; headless is asked for through the option.
  browser = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    viewport: { width: 1280, height: 720 },
    args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync"],
  });
});

after(async () => {
  await browser?.close();
  server?.close();
  if (profile) rmSync(profile, { recursive: true, force: true });
});

async function open(query, answers) {
  const page = await browser.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.addInitScript(coreStandIn, answers);
  await page.goto(`${base}/${query}`);
  await page.waitForSelector("[data-role]");
  await page.evaluate(() => document.fonts.ready);
  return { page, errors };
}

const deliver = (page, event, payload) => page.evaluate((m) => window.__VANTORA__.deliver(m), { event, payload });
const calls = (page, cmd) => page.evaluate((c) => window.__calls.filter((x) => x.cmd === c), cmd);

function noOverlap(boxes) {
  for (let i = 0; i < boxes.length; i++)
    for (let j = i + 1; j < boxes.length; j++) {
      const a = boxes[i], b = boxes[j];
      const apart = a.x + a.width <= b.x || b.x + b.width <= a.x || a.y + a.height <= b.y || b.y + b.height <= a.y;
      assert.ok(apart, `elements ${i} and ${j} overlap`);
    }
}

describe("operator page", () => {
  it("lists detections, marks the suggestion, confirms unchanged and holds while searching", async () => {
    const { page, errors } = await open("", {
      "plugin:window|title": "Vantora",
      bible_get_translations: [{ code: "KJV", fullName: "King James Version" }, { code: "WEB", fullName: "World English Bible" }],
      display_get_state: { mode: "windowed", verse: null, live: true },
      overlay_start: "http://localhost:9874/overlay",
    });
    await deliver(page, "transcript_update", { text: "Turn with me to the gospel of John, chapter three.", timestamp: 1, isFinal: true });
    await deliver(page, "transcript_update", { text: "For God so loved the world", timestamp: 2, isFinal: false });
    await deliver(page, "scripture_detected", JOHN);
    await deliver(page, "scripture_detected", ROMANS);
    await deliver(page, "scripture_display", JOHN);

    const cards = page.locator(".verse-card");
    assert.equal(await cards.count(), 2);
    assert.equal(await cards.nth(0).locator(".card-ref").innerText(), "Romans 8:28");
    assert.ok(await cards.nth(0).locator("[data-testid=suggestion]").isVisible());
    assert.equal(await cards.nth(1).locator("[data-testid=suggestion]").count(), 0);

    await cards.nth(1).locator("[data-testid=confirm]").click();
    const confirm = await calls(page, "scripture_confirm");
    assert.deepEqual(confirm.map((c) => c.args), [{ verse: JOHN, by: "operator" }]);

    await page.locator("[data-testid=search]").click();
    await page.keyboard.type("so loved");
    await page.locator(".transcript h2").click();
    const holds = (await calls(page, "scripture_hold")).map((c) => c.args.ms);
    assert.ok(holds.length >= 2 && holds[0] > 0 && holds.at(-1) === 0, `holds ${holds}`);

    await deliver(page, "follow_passage", { label: "John 3:16-18", book: "John", chapter: 3, verses: [16, 17, 18], index: 0, queue: [], translation: "", shownBy: null, following: true });
    await page.locator("[data-testid=overlay]").click();
    assert.equal(await page.locator("[data-testid=link]").inputValue(), "http://localhost:9874/overlay");
    assert.ok(await page.locator("[data-testid=qr] svg").isVisible());

    const boxes = [];
    for (const sel of ["header.toolbar", ".strip", ".links", ".panel >> nth=0", ".panel >> nth=1", ".panel >> nth=2", ".status"])
      boxes.push(await page.locator(sel).boundingBox());
    noOverlap(boxes);
    await page.screenshot({ path: path.join(shots, "operator.png") });
    const toolbar = await page.locator("header.toolbar").boundingBox();
    assert.ok(toolbar.height < 70, "the toolbar fits on one line at 1280 wide");
    assert.deepEqual(errors, []);
    await page.close();
  });
});

describe("operator page in a live service", () => {
  const LINES = [
    { ts: Date.UTC(2026, 11, 16, 18, 30, 0), tag: "app", msg: "Vantora started", level: "info" },
    { ts: Date.UTC(2026, 11, 16, 18, 30, 1), tag: "display", msg: "display page loaded", level: "info" },
    { ts: Date.UTC(2026, 11, 16, 18, 31, 5), tag: "display", msg: "Projector: not on its display; hidden from this screen until it comes back (expected Some(\"HDMI-1\"); listed [(Some(\"eDP-1\"), (0, 0))]; window on Some((Some(\"eDP-1\"), (0, 0))); operator on Some((Some(\"eDP-1\"), (0, 0))))", level: "warn" },
    { ts: Date.UTC(2026, 11, 16, 18, 31, 15), tag: "broadcast", msg: "remote bind failed: Address already in use", level: "error" },
  ];

  it("shows reading progress, the lost monitor, the remote and the diagnostics without crowding", async () => {
    const { page, errors } = await open("", {
      bible_get_translations: [{ code: "KJV", fullName: "King James Version" }, { code: "WEB", fullName: "World English Bible" }],
      display_get_state: { mode: "fullscreen", verse: JOHN, live: true },
      diag_get_logs: LINES,
      remote_start: "http://192.168.1.5:17999/?t=0123456789abcdef0123456789abcdef",
    });
    const states = async () => (await calls(page, "remote_state_update")).map((c) => JSON.parse(c.args.stateJson));
    assert.deepEqual(await states(), [{ display: { live: true } }]);

    await deliver(page, "stt_status", { mode: "starting", engine: "cloud", message: "Connecting…" });
    await deliver(page, "transcript_update", { text: "For God so loved the world, that he gave", timestamp: 1, isFinal: false });
    await deliver(page, "read_along_progress", 0.25);
    assert.equal(await page.locator("[data-testid=stt-status]").innerText(), "Connecting…");
    assert.equal(await page.locator(".read-along-label").innerText(), "25% read");
    await deliver(page, "translation_auto_detected", { to: "WEB", show: null });
    assert.equal(await page.locator("[data-testid=translation]").inputValue(), "WEB");

    await deliver(page, "output_monitor_lost", { what: "Projector", stuck: false });
    await deliver(page, "display_closed", null);
    assert.match(await page.locator("[data-testid=monitor-lost]").innerText(), /Projector: its display was disconnected/);
    assert.equal(await page.locator("[data-testid=go-live]").innerText(), "Go Live");
    assert.deepEqual(await states(), [{ display: { live: true } }, { display: { live: false } }]);

    // The phone puts the display live again, as the Go Live button does.
    await deliver(page, "remote_command", { action: "display-live", on: true });
    await page.waitForFunction(() => document.querySelector("[data-testid=go-live]").textContent === "End Live");
    assert.deepEqual((await calls(page, "display_go_live")).map((c) => c.args), [{ live: true }]);
    await deliver(page, "scripture_detected", ROMANS);
    await deliver(page, "scripture_display", JOHN);
    await deliver(page, "read_along_progress", 0.6);
    assert.equal(await page.locator(".read-along-label").innerText(), "60% read");

    await page.locator("[data-testid=remote]").click();
    assert.ok(await page.locator("[data-testid=qr] svg").isVisible());
    await page.locator("[data-testid=diagnostics]").click();
    await page.locator(".diag-line >> nth=3").waitFor();
    await deliver(page, "diag_log", { ts: Date.UTC(2026, 11, 16, 18, 32, 0), tag: "broadcast", msg: "Web remote started", level: "info" });
    assert.equal(await page.locator(".diag-line").count(), 5);
    const colours = await page.evaluate(() => ["info", "warn", "error"].map((k) => {
      const row = document.querySelector(k === "info" ? ".diag-line:not(.warn):not(.error) .diag-msg" : `.diag-line.${k} .diag-msg`);
      return getComputedStyle(row).color;
    }));
    assert.equal(new Set(colours).size, 3, `warnings and errors stand out: ${colours}`);
    // The newest line is in view.
    const last = await page.locator(".diag-line >> nth=4").boundingBox();
    const scroller = await page.locator(".diag-scroll").boundingBox();
    assert.ok(last.y + last.height <= scroller.y + scroller.height + 1, "the newest line is scrolled into view");

    const boxes = [];
    for (const sel of ["header.toolbar", ".strip", ".alerts", ".links", ".panel >> nth=0", ".panel >> nth=1", ".panel >> nth=2", "[data-testid=diag-panel]", ".status"])
      boxes.push(await page.locator(sel).boundingBox());
    noOverlap(boxes);
    const strip = [];
    for (const sel of ["[data-testid=on-air]", "[data-testid=following]", "[data-testid=overlay]", "[data-testid=remote]", "[data-testid=diagnostics]"])
      strip.push(await page.locator(sel).boundingBox());
    noOverlap(strip.filter((b) => b && b.width > 0));
    const status = await page.locator(".status").boundingBox();
    assert.ok(status.y + status.height <= 720, "the status line stays on screen");
    const columns = await page.locator(".panel >> nth=1").boundingBox();
    assert.ok(columns.height >= 120, `the panels keep ${columns.height}px beside the diagnostics`);
    const alert = await page.locator("[data-testid=monitor-lost]").boundingBox();
    assert.ok(alert.height < 60, "the warning fits on one line at 1280 wide");
    await page.screenshot({ path: path.join(shots, "operator-live.png") });

    await page.locator("[data-testid=monitor-lost-dismiss]").click();
    assert.equal(await page.locator("[data-testid=monitor-lost]").count(), 0);
    await page.locator("[data-testid=link-close]").click();
    await page.screenshot({ path: path.join(shots, "operator-diagnostics.png") });

    // Copying gives support the lines with their dates and levels.
    await browser.grantPermissions(["clipboard-read", "clipboard-write"], { origin: base });
    await page.locator("[data-testid=diag-copy]").click();
    await page.waitForFunction(() => /Copied|selected/.test(document.querySelector("[data-testid=status]").textContent));
    const said = await page.locator("[data-testid=status]").innerText();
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

describe("display page", () => {
  const state = (over) => ({
    theme: THEME, mode: "windowed", verse: null, parkedVerse: null, lyric: null, note: null,
    highlights: [], secondaryHighlights: [], secondaryTranslation: null, lastSecondaryTranslation: null,
    secondaryLayout: "stacked", live: true, ...over,
  });

  it("draws the verse with reference, label, highlights and the theme", async () => {
    const { page, errors } = await open("?role=display", { display_get_state: state() });
    await deliver(page, "scripture_display", { ...JOHN, translationLabel: "King James" });
    await deliver(page, "scripture_highlight", { verseId: JOHN.id, ranges: [[1, 4]], secondaryRanges: [] });
    assert.match(await page.locator(".verse-text").innerText(), /For God so loved the world/);
    assert.equal(await page.locator(".ref-text").innerText(), "John 3:16");
    assert.equal(await page.locator("[data-testid=translation-label]").innerText(), "King James");
    assert.deepEqual(await page.locator("mark.hl").allInnerTexts(), ["God", "so", "loved"]);
    const look = await page.evaluate(() => {
      const t = getComputedStyle(document.querySelector(".verse-text"));
      const d = getComputedStyle(document.querySelector(".display"));
      const m = getComputedStyle(document.querySelector("mark.hl"));
      return { color: t.color, size: parseFloat(t.fontSize), bg: d.backgroundImage, mark: m.backgroundColor, family: t.fontFamily };
    });
    assert.equal(look.color, "rgb(255, 247, 224)");
    assert.equal(look.mark, "rgb(250, 204, 21)");
    assert.match(look.bg, /linear-gradient/);
    assert.match(look.family, /Georgia/);
    assert.ok(look.size >= 40, `text of ${look.size}px is legible at a distance`);
    const box = await page.locator(".content").boundingBox();
    assert.ok(box.y >= 0 && box.y + box.height <= 720, "the verse fits the screen");
    await page.screenshot({ path: path.join(shots, "display-verse.png") });
    assert.deepEqual(errors, []);
    await page.close();
  });

  it("draws lyrics and notes and clears them", async () => {
    const { page } = await open("?role=display", { display_get_state: state() });
    await deliver(page, "lyrics_display", { songId: 1, source: "local", title: "Amazing Grace", section: "Verse 1", lines: ["Amazing grace, how sweet the sound", "That saved a wretch like me"] });
    assert.deepEqual(await page.locator(".lyric-line").allInnerTexts(), ["Amazing grace, how sweet the sound", "That saved a wretch like me"]);
    await page.screenshot({ path: path.join(shots, "display-lyric.png") });
    await deliver(page, "lyrics_display", null);
    assert.equal(await page.locator(".lyric-line").count(), 0);
    await deliver(page, "note_display", { text: "Grace", title: "Saved by grace", blocks: [{ kind: "paragraph", runs: [{ text: "Not of works, " }, { text: "lest any man should boast", italic: true }] }] });
    assert.equal(await page.locator(".note-title").innerText(), "Saved by grace");
    assert.equal(await page.locator(".note-block em").innerText(), "lest any man should boast");
    await deliver(page, "note_display", null);
    assert.equal(await page.locator(".display").getAttribute("data-kind"), "empty");
    await page.close();
  });

  it("lower-third mode draws a band across the bottom", async () => {
    const { page } = await open("?role=display", { display_get_state: state({ mode: "lower-third", verse: JOHN }) });
    const band = await page.locator(".stage").boundingBox();
    assert.ok(band.y > 720 / 2, `band starts at ${band.y}`);
    assert.ok(Math.abs(band.y + band.height - 720) < 2, "band sits on the bottom edge");
    assert.ok(band.width >= 1279, "band spans the width");
    await page.screenshot({ path: path.join(shots, "display-lower-third.png") });
    // Cleared, the band goes too: nothing is left over the video.
    await deliver(page, "scripture_clear", null);
    assert.equal(await page.locator(".stage").isVisible(), false, "an empty band stays on the lower third");
    await deliver(page, "scripture_display", JOHN);
    await deliver(page, "display_mode_change", "windowed");
    const full = await page.locator(".stage").boundingBox();
    assert.ok(full.height >= 719, "back to the whole screen");
    await page.close();
  });
});
