// What the browser scenes share: the built pages served on loopback, the
// stand-in for the core that the framework would inject, Chromium started
// with a fresh profile, and the checks and photographs of a page at
// 1280×720 and 1920×1080 (into SHOTS_DIR).
import assert from "node:assert/strict";
import { mkdtempSync, mkdirSync, readFileSync, rmSync, statSync } from "node:fs";
import http from "node:http";
import zlib from "node:zlib";
import { createRequire } from "node:module";
import os from "node:os";
import path from "node:path";

export const shots = process.env.SHOTS_DIR ?? path.join(os.tmpdir(), "vantora-ui-shots");
const { chromium } = createRequire(process.env.UI_NODE_MODULES_OF)("playwright-core");

const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml", ".woff2": "font/woff2", ".woff": "font/woff" };
export const SIZES = [
  { width: 1280, height: 720 },
  { width: 1920, height: 1080 },
];

// A PNG of w×h: a colour, a lighter box in the middle and a bar that
// moves with `step`, so a picture can be told from another and from black.
export function png(w, h, [r, g, b], step = 0) {
  const rows = [];
  for (let y = 0; y < h; y++) {
    const row = Buffer.alloc(1 + w * 3);
    for (let x = 0; x < w; x++) {
      const box = x > w / 4 && x < (3 * w) / 4 && y > h / 4 && y < (3 * h) / 4;
      const bar = y < h / 8 && Math.abs(x - ((step * 7) % w)) < 4;
      const k = bar ? 255 : box ? 1.6 : 1;
      row[1 + x * 3] = bar ? 255 : Math.min(255, r * k);
      row[2 + x * 3] = bar ? 255 : Math.min(255, g * k);
      row[3 + x * 3] = bar ? 255 : Math.min(255, b * k);
    }
    rows.push(row);
  }
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const byte of buf) c = crcTable[(c ^ byte) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(body));
    return Buffer.concat([len, body, sum]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk("IHDR", ihdr), chunk("IDAT", zlib.deflateSync(Buffer.concat(rows))), chunk("IEND", Buffer.alloc(0))]);
}

// Serves the built folder on loopback, nothing outside it; `route` may
// answer an address first (true when it did).
export function serve(root, route = () => false) {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    if (route(url, res)) return;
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

// The stand-in the framework would inject, run inside the page. It records
// every command and answers as the core does: lookups from a table, the
// display's state kept and announced by the events the real core sends.
export function coreStandIn(cfg) {
  const listeners = new Map();
  const calls = [];
  const s = {
    live: !!cfg.live, verse: cfg.verse ?? null, black: false, fullscreen: false, coversOperator: false,
    mode: cfg.mode ?? "windowed", overlayPort: 9874, settings: { ...(cfg.settings ?? {}) }, secondary: null,
    remote: null, remoteLinks: 0, remoteLink: cfg.remoteLink ?? "http://192.168.1.20:17999/?t=0123456789abcdef0123456789abcdef",
    vcamOn: !!cfg.vcamOn,
  };
  const emit = (event, payload) => {
    for (const cb of listeners.get(event) ?? []) cb({ event, payload });
  };
  const later = (f) => setTimeout(f, 0);
  const label = (v) => `${v.reference.book} ${v.reference.chapter}:${v.reference.verseStart}${v.reference.verseEnd ? `-${v.reference.verseEnd}` : ""}`;
  const taken = new Set(cfg.takenPorts ?? []);
  const handlers = {
    "plugin:window|title": () => cfg.title ?? "Vantora",
    "plugin:app|version": () => "0.1.0",
    ping: () => "pong",
    settings_get: () => s.settings,
    settings_update: (a) => (Object.assign(s.settings, a.updates), true),
    bible_get_translations: () => cfg.translations ?? [],
    diag_get_logs: () => cfg.logs ?? [],
    display_get_state: () => ({
      theme: cfg.theme, mode: s.mode, verse: s.verse, parkedVerse: null, lyric: cfg.lyric ?? null, note: null,
      highlights: [], secondaryHighlights: [], secondaryTranslation: s.secondary, lastSecondaryTranslation: null,
      secondaryLayout: "side-by-side", live: s.live, black: s.black, fullscreen: s.fullscreen, coversOperator: s.coversOperator,
    }),
    scripture_lookup: (a) => {
      const v = (cfg.verses ?? {})[`${a.query}|${a.translation}`];
      if (v) return { verse: v, invalid: [] };
      const bad = (cfg.invalid ?? {})[a.query];
      return { verse: null, invalid: bad ? [bad] : [] };
    },
    bible_search_text: (a) => (cfg.hits ?? {})[a.query] ?? [],
    scripture_confirm: (a) => {
      if (a.inPlace && (!s.verse || label(s.verse) !== label(a.verse))) return null;
      s.verse = a.verse;
      later(() => emit("scripture_display", a.verse));
      return null;
    },
    // Kept while a verse is up, sent to every window as the core does.
    scripture_set_highlights: (a) => {
      const v = s.verse;
      if (v) later(() => emit("scripture_highlight", { verseId: v.id, ranges: a.ranges, secondaryRanges: [] }));
      return null;
    },
    scripture_clear: () => {
      s.verse = null;
      later(() => (emit("scripture_display", null), emit("scripture_clear", null)));
      return null;
    },
    display_go_live: (a) => {
      if (a.live && !s.live) later(() => emit("display_opened", null));
      if (!a.live) {
        s.verse = null;
        if (s.live) later(() => emit("display_closed", null));
      }
      s.live = a.live;
      s.black = false;
      return null;
    },
    display_black: (a) => ((s.black = a.on), later(() => emit("display_black", a.on)), null),
    display_toggle_fullscreen: () => {
      s.fullscreen = !s.fullscreen;
      s.coversOperator = s.fullscreen && !!cfg.oneScreen;
      later(() => emit("display_window_state", { fullscreen: s.fullscreen, coversOperator: s.coversOperator }));
      return null;
    },
    display_mode_change: (a) => ((s.mode = a.mode), later(() => emit("display_mode_change", a.mode)), null),
    display_set_secondary_translation: (a) => ((s.secondary = a.translation), s.secondary),
    overlay_start: (a) => {
      const port = a.port ?? s.overlayPort;
      if (taken.has(port)) throw { kind: "msg", message: `overlay server bind failed on port ${port}: Address already in use` };
      s.overlayPort = port;
      return `http://192.168.1.20:${port}/overlay`;
    },
    overlay_free_port: () => {
      let free = s.overlayPort + 1;
      while (taken.has(free)) free++;
      return { port: s.overlayPort, free };
    },
    // The remote's link while its server runs (else null); a new link is
    // kept, so the next start answers it too.
    remote_start: () => (s.remote = s.remoteLink),
    remote_url: () => s.remote,
    remote_stop: () => ((s.remote = null), null),
    remote_new_link: () => {
      if (!s.remote) throw { kind: "msg", message: "the web remote is off" };
      s.remoteLink = s.remote = `http://192.168.1.20:17999/?t=${(++s.remoteLinks).toString(16).padStart(32, "f")}`;
      return s.remote;
    },
    audio_devices_list: () => cfg.devices ?? [
      { index: 0, name: "Built-in Audio Analog Stereo", isDefault: true, id: "hw:0" },
      { index: 1, name: "USB Pulpit Microphone", isDefault: false, id: "hw:1" },
    ],
    auth_get_state: () => s.account ?? { loggedIn: false, offline: false },
    auth_login_google: () => {
      s.account = { loggedIn: true, offline: false, user: { id: "u1", name: "Ruth Ade", email: "ruth@grace.example", church: { id: "c1", name: "Grace Chapel" } } };
      later(() => emit("auth_state_changed", s.account));
      return { success: true, user: s.account.user };
    },
    auth_logout: () => ((s.account = { loggedIn: false, offline: false }), later(() => emit("auth_state_changed", s.account)), true),
    // Without an account the cloud cannot be reached, as the core answers.
    transcription_start: () => {
      later(() => emit("transcription_status", "starting"));
      if (s.account?.loggedIn) {
        later(() => (emit("transcription_status", "running"), emit("stt_status", { mode: "enhanced", engine: "cloud", message: "Cloud transcription" })));
      } else {
        later(() => (emit("transcription_status", "error"), emit("stt_status", { mode: "stopped", engine: "cloud", message: "Transcription is unavailable. Sign in to Vantora and try again" })));
      }
      return null;
    },
    transcription_stop: () => (later(() => emit("transcription_status", "stopped")), null),
    stt_validate_key: (a) => a.apiKey === "good-key",
    // The virtual camera as a Linux core reports it with PipeWire running;
    // removing it stops it first.
    vcam_status: () => ({ state: s.vcamOn ? "ready" : "needs_setup", running: s.vcamOn, osMajor: 0,
      message: s.vcamOn ? "Other programs find it as a PipeWire camera: choose “Vantora Virtual Camera” there." : "Start it, and other programs find it as a PipeWire camera." }),
    vcam_start: () => ((s.vcamOn = true), { ok: true, state: null }),
    vcam_stop: () => ((s.vcamOn = false), null),
    vcam_remove: () => ((s.vcamOn = false), null),
    // The address checked as the core checks it; the connection comes later.
    stream_start: (a) => {
      if (!/^rtmps?:\/\//.test(a.url)) throw { kind: "msg", message: "URL must start with rtmp:// or rtmps://" };
      return null;
    },
  };
  const sequences = structuredClone(cfg.sequences ?? {});
  // A command named in `hold` waits until the test lets it answer, so the
  // page can be seen while it waits.
  const held = [];
  window.__release = (cmd) => {
    const i = held.findIndex(([c]) => c === cmd);
    if (i >= 0) held.splice(i, 1)[0][1]();
    return i >= 0;
  };
  const invoke = async (cmd, args, options) => {
    // A raw body is kept as its size and x- headers.
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      const call = { cmd, bytes: args.byteLength, headers: { ...(options?.headers ?? {}) }, at: performance.now() };
      // A batch of stream pieces is kept as each piece's kind and key, as
      // its own stream_send's headers would have said them.
      if (cmd === "stream_send_batch") {
        const b = ArrayBuffer.isView(args) ? new DataView(args.buffer, args.byteOffset, args.byteLength) : new DataView(args);
        call.pieces = [];
        for (let at = 0; at + 14 <= b.byteLength; at += 14 + b.getUint32(at + 10)) {
          const piece = { "x-kind": ["vcfg", "v", "acfg", "a"][b.getUint8(at)] };
          if (b.getUint8(at + 1) === 1) piece["x-key"] = "1";
          call.pieces.push(piece);
        }
      }
      calls.push(call);
      return null;
    }
    calls.push({ cmd, args: args ?? {} });
    if (cfg.hold?.includes(cmd)) await new Promise((r) => held.push([cmd, r]));
    for (const [event, payload] of cfg.emits?.[cmd] ?? []) emit(event, payload);
    if (sequences[cmd]) return structuredClone(sequences[cmd].length > 1 ? sequences[cmd].shift() : sequences[cmd][0]);
    if (Object.prototype.hasOwnProperty.call(cfg.fail ?? {}, cmd)) throw cfg.fail[cmd];
    if (Object.prototype.hasOwnProperty.call(cfg.answers ?? {}, cmd)) return structuredClone(cfg.answers[cmd]);
    // A scene's own answers (raw bytes, answers that take a while, events
    // on the way) come from an init script of its own.
    const h = window.__standInHandlers?.[cmd] ?? handlers[cmd];
    return h ? h(args ?? {}, emit) : null;
  };
  const listen = async (event, cb) => {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(cb);
    return async () => listeners.get(event).delete(cb);
  };
  // Debian's Chromium has no AAC encoder: a stand-in gives the page an
  // AudioSpecificConfig and a few bytes a block, as a real one would.
  if (cfg.fakeAac) {
    class FakeAudioEncoder {
      constructor(init) {
        this.init = init;
        this.state = "unconfigured";
        this.first = true;
      }
      static async isConfigSupported() {
        return { supported: true };
      }
      configure(c) {
        this.config = c;
        this.state = "configured";
      }
      encode(data) {
        const meta = this.first ? { decoderConfig: { codec: "mp4a.40.2", sampleRate: 48000, numberOfChannels: 2, description: new Uint8Array([0x11, 0x90]) } } : undefined;
        this.first = false;
        const bytes = new Uint8Array([0x21, 0x10, 0x04, 0x60, 0x8c, 0x1c]);
        this.init.output({ type: "key", timestamp: data.timestamp, byteLength: bytes.length, copyTo: (d) => new Uint8Array(d.buffer ?? d).set(bytes) }, meta);
      }
      close() {
        this.state = "closed";
      }
    }
    window.AudioEncoder = FakeAudioEncoder;
  }
  for (const [k, v] of Object.entries(cfg.localStorage ?? {})) localStorage.setItem(k, v);
  window.__calls = calls;
  window.__core = s;
  Object.defineProperty(window, "__VANTORA__", {
    value: Object.freeze({ invoke, listen, deliver: (m) => emit(m.event, m.payload), schemeUrl: (sc, p) => (sc !== "vantora" && cfg.schemeBase ? `${cfg.schemeBase}/__scheme/${sc}/${p}` : `${sc}://localhost/${p}`) }),
  });
}

export const settle = (page) => page.evaluate(() => new Promise((r) => setTimeout(() => requestAnimationFrame(() => r()), 20)));
export const deliver = async (page, event, payload) => {
  await page.evaluate((m) => window.__VANTORA__.deliver(m), { event, payload });
  await settle(page);
};
export const calls = (page, cmd) => page.evaluate((c) => window.__calls.filter((x) => x.cmd === c), cmd);
export const text = (page, sel) => page.locator(sel).first().innerText();
// As written, before the style sheet's capitals.
export const words = (page, sel) => page.locator(sel).first().evaluate((e) => e.textContent);

export async function press(page, key) {
  await page.keyboard.press(key);
  await settle(page);
  await settle(page);
}

function apart(a, b) {
  return a.x + a.width <= b.x + 0.5 || b.x + b.width <= a.x + 0.5 || a.y + a.height <= b.y + 0.5 || b.y + b.height <= a.y + 0.5;
}

export async function noOverlap(page, selectors, where) {
  const boxes = [];
  for (const sel of selectors) {
    const l = page.locator(sel).first();
    if ((await l.count()) === 0 || !(await l.isVisible())) continue;
    boxes.push([sel, await l.boundingBox()]);
  }
  for (let i = 0; i < boxes.length; i++)
    for (let j = i + 1; j < boxes.length; j++) assert.ok(apart(boxes[i][1], boxes[j][1]), `${where}: ${boxes[i][0]} and ${boxes[j][0]} overlap`);
}

// Photographs the page at both sizes, checking it at each; back to the first.
export async function shoot(page, name, check) {
  for (const size of SIZES) {
    await page.setViewportSize(size);
    await settle(page);
    await settle(page);
    if (check) await check(page, size);
    await page.screenshot({ path: path.join(shots, `${name}-${size.width}.png`) });
  }
  await page.setViewportSize(SIZES[0]);
  await settle(page);
}
// A Broadcast-like sheet fits the window: its box inside, head, program and
// tab apart, no control cut at the tab's edge, no sideways scroll.
export async function sheetFits(testid, page, size) {
  const where = `${size.width}×${size.height} ${testid}`;
  const box = await page.locator(`[data-testid=${testid}] .settings-box`).boundingBox();
  assert.ok(box.y >= 0 && box.y + box.height <= size.height + 0.5 && box.x >= 0 && box.x + box.width <= size.width + 0.5, `${where}: the box fits the window`);
  await noOverlap(page, [`[data-testid=${testid}] .settings-head`, `[data-testid=${testid}] .bc-program`, `[data-testid=${testid}] .bc-tab`], where);
  const cut = await page.evaluate((id) => {
    const tab = document.querySelector(`[data-testid=${id}] .bc-tab`).getBoundingClientRect();
    return Array.from(document.querySelectorAll(`[data-testid=${id}] .bc-tab button, [data-testid=${id}] .bc-tab input, [data-testid=${id}] .bc-tab select`)).filter((e) => {
      if (e.offsetParent === null) return false;
      const r = e.getBoundingClientRect();
      return r.right > tab.right + 0.5 || r.left < tab.left - 0.5 || (e.tagName === "BUTTON" && e.scrollWidth > e.clientWidth + 1);
    }).map((e) => e.textContent.trim().slice(0, 40) || e.getAttribute("data-testid"));
  }, testid);
  assert.deepEqual(cut, [], `${where}: controls cut off`);
  const spill = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
  assert.ok(spill <= 0, `${where}: the page scrolls sideways`);
}

// Chromium headless with a fresh profile of its own, removed on close.
export async function launchBrowser() {
  const profile = mkdtempSync(path.join(os.tmpdir(), "vantora-chromium-"));
  const browser = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    viewport: SIZES[0],
    args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync"],
  });
  return {
    browser,
    async close() {
      await browser.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

export const THEME = {
  backgroundMode: "gradient", backgroundColor: "#000000", gradientFrom: "#0f172a", gradientTo: "#1e1b4b",
  gradientAngle: 135, backgroundImage: null, textColor: "#fff7e0", textBold: false, referenceColor: "#9ca3af",
  referenceFontFamily: "", referenceBold: false, referenceFontSize: 16, referenceAlign: "center",
  referencePosition: "below", fontFamily: "Georgia, serif", fontSize: 48, textAlign: "center", textOutline: true,
  textOutlineColor: "#000000", textOutlineWidth: 2, textShadow: true, textShadowColor: "rgba(0,0,0,0.8)",
  textShadowBlur: 4, textShadowX: 2, textShadowY: 2, textUppercase: false, highlightColor: "#facc15",
  highlightTextColor: "#000000", songBackground: null, noteBackground: null,
};
export const TRANSLATIONS = [{ code: "KJV", fullName: "King James Version" }, { code: "WEB", fullName: "World English Bible" }];

// The built pages (UI_DIST) served on loopback and Chromium over them;
// `close` ends both.
export async function launch() {
  mkdirSync(shots, { recursive: true });
  const server = await serve(path.resolve(process.env.UI_DIST));
  const base = `http://127.0.0.1:${server.address().port}`;
  const chrome = await launchBrowser();
  const close = async () => {
    await chrome.close();
    server.close();
  };
  return { browser: chrome.browser, base, close };
}

// A page of the app at `query` with the stand-in set up by `cfg`; the
// page's script errors are gathered for the test to check.
export async function openPage({ browser }, base, query, cfg) {
  const page = await browser.newPage();
  await page.setViewportSize(SIZES[0]);
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.addInitScript(coreStandIn, { theme: THEME, translations: TRANSLATIONS, ...cfg });
  await page.goto(`${base}/${query}`);
  await page.waitForSelector("[data-role]");
  await page.evaluate(() => document.fonts.ready);
  await settle(page);
  return { page, errors };
}
