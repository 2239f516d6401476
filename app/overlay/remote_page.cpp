// The phone page of the web remote. Every label that comes from the state
// goes in as text (textContent), never as markup.
#include "app/overlay/remote.h"

namespace vantora::overlay {

const std::string& remote_page_html() {
  static const std::string page = R"VNPAGE(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width,initial-scale=1,viewport-fit=cover">
<meta name="referrer" content="no-referrer">
<meta name="theme-color" content="#0a0a0a">
<title>Vantora Remote</title>
<style>
:root{--bg:#0a0a0a;--card:#161616;--line:#2a2a2a;--text:#f5f5f5;--muted:#8a8a8a;--red:#dc2626;--green:#16a34a;--amber:#d97706}
*{box-sizing:border-box}
html,body{margin:0;background:var(--bg);color:var(--text)}
body{font:15px/1.35 system-ui,-apple-system,"Segoe UI",Roboto,sans-serif;padding-bottom:84px}
header{position:sticky;top:0;z-index:2;display:flex;align-items:center;gap:8px;padding:12px 14px;background:var(--bg);border-bottom:1px solid var(--line)}
header h1{font-size:18px;margin:0;flex:1}
.pill{font-size:12px;padding:3px 9px;border-radius:999px;border:1px solid var(--line);color:var(--muted)}
.pill.on{background:var(--red);border-color:var(--red);color:#fff}
.pill.ok{background:var(--green);border-color:var(--green);color:#fff}
.pill.black{background:#000;border-color:#777;color:#fff}
.now{background:var(--card);border:1px solid var(--line);border-radius:12px;padding:12px;margin-bottom:8px}
.now .what{font-size:20px;font-weight:700;margin-top:4px;overflow-wrap:anywhere}
.now .state{font-size:12px;text-transform:uppercase;letter-spacing:0.06em;color:var(--muted)}
.now.live{border-color:var(--red)}
.now.live .state{color:#fca5a5}
.verses{display:flex;flex-wrap:wrap;gap:6px;margin:8px 0}
.verses button{min-width:44px;padding:8px 10px;min-height:40px}
.verses button.sel{background:var(--red);border-color:var(--red)}
[hidden]{display:none!important}
section{display:none;padding:12px 14px}
section.shown{display:block}
h2{font-size:13px;text-transform:uppercase;letter-spacing:0.06em;color:var(--muted);margin:18px 0 8px}
button{font:inherit;color:var(--text);background:var(--card);border:1px solid var(--line);border-radius:12px;padding:12px;min-height:44px;cursor:pointer}
button:active{filter:brightness(1.4)}
button:disabled{opacity:0.4}
button.sel{border-color:var(--text)}
button.green{background:var(--green);border-color:var(--green)}
button.red{background:var(--red);border-color:var(--red)}
.row{display:flex;gap:8px;margin:8px 0}
.row>button{flex:1}
.list{display:flex;flex-direction:column;gap:8px}
.grid2{display:grid;grid-template-columns:1fr 1fr;gap:8px}
.grid3{display:grid;grid-template-columns:1fr 1fr 1fr;gap:8px}
.wide{width:100%;margin-top:8px;font-weight:700}
.chips{display:flex;flex-wrap:wrap;gap:8px}
.chips button{padding:8px 12px;min-height:36px}
.empty{color:var(--muted);padding:8px 0}
.entry{background:var(--card);border:1px solid var(--line);border-radius:12px;padding:10px}
.entry.sel{border-color:var(--text)}
.entry .name{font-weight:600}
.muted{color:var(--muted)}
.clock{font-variant-numeric:tabular-nums;font-size:22px}
.clock.over{color:var(--red)}
.st-red{color:var(--red)}
.st-green{color:var(--green)}
nav{position:fixed;left:0;right:0;bottom:0;display:flex;background:var(--bg);border-top:1px solid var(--line);padding-bottom:env(safe-area-inset-bottom)}
nav button{flex:1;border:0;border-radius:0;background:transparent;color:var(--muted);min-height:60px}
nav button.sel{color:var(--text)}
#status{position:fixed;left:50%;bottom:96px;transform:translateX(-50%);background:#222;color:var(--text);border-radius:10px;padding:8px 14px;display:none;z-index:3}
</style>
</head>
<body>
<header><h1>Vantora</h1><span id="pDisplay" class="pill">Display off</span><span id="pRec" class="pill" hidden>REC</span><span id="pLive" class="pill" hidden>LIVE</span></header>

<section id="scripture">
<h2>On the display</h2>
<div id="now" class="now"><div id="nowState" class="state">Not live</div><div id="nowWhat" class="what">Nothing on the display</div></div>
<div class="row"><button id="liveBtn">Go live</button><button id="blackBtn">Black</button><button id="clearBtn">Clear</button></div>
<div id="passage" hidden><h2 id="passageLabel">Passage</h2><div id="verses" class="verses"></div></div>
<div id="stepRow" class="row"><button id="prevBtn">&lsaquo; Previous verse</button><button id="nextBtn">Next verse &rsaquo;</button></div>
<div id="schedule" hidden><h2>Schedule</h2>
<div id="queue" class="list"></div></div>
</section>

<section id="songs">
<h2>Setlist</h2>
<div id="setlist" class="list"></div>
<h2 id="songTitle">Slides</h2>
<div id="slides" class="grid3"></div>
<div class="row"><button id="songPrev">&lsaquo; Previous</button><button id="songNext">Next &rsaquo;</button></div>
<div class="row"><button id="songClear">Clear song</button></div>
</section>

<section id="scenes">
<h2>Scenes</h2>
<div id="sceneGrid" class="grid2"></div>
<button id="takeBtn" class="wide">TAKE</button>
<h2>Transition</h2>
<div id="transitions" class="chips"></div>
<h2>Overlays</h2>
<div id="overlays" class="chips"></div>
<h2>Recording and stream</h2>
<div class="row"><button id="recBtn">Record</button><button id="markBtn">Add marker</button></div>
<div class="row"><button id="streamBtn">Not streaming</button></div>
</section>

<section id="audio">
<h2>Microphones</h2>
<div id="mics" class="list"></div>
</section>

<section id="timers">
<h2>Countdowns</h2>
<div id="timerList" class="list"></div>
</section>

<div id="status"></div>
<nav id="tabs"><button data-tab="scripture">Scripture</button><button data-tab="songs">Songs</button><button data-tab="scenes">Scenes</button><button data-tab="audio">Audio</button><button data-tab="timers">Timers</button></nav>

<script>
(function () {
  "use strict";
  var TABS = ["scripture", "songs", "scenes", "audio", "timers"];
  // The part of the state each tab draws: a tab shows only when the program
  // sends its part, so nothing is offered that this Vantora cannot do.
  var PARTS = { scripture: ["display", "scripture"], songs: ["songs"], scenes: ["broadcast"], audio: ["audio"], timers: ["timers"] };
  var TAB_KEY = "vn-remote-tab";
  var GONE = "This link no longer works: Vantora made a new one. Scan the new code from Remote on the computer.";
  function $(id) { return document.getElementById(id); }
  function str(v) { return (v === null || v === undefined) ? "" : String(v); }
  function arr(v) { return Array.isArray(v) ? v : []; }
  function obj(v) { return (v && typeof v === "object" && !Array.isArray(v)) ? v : {}; }
  function el(tag, cls, label) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (label !== undefined) e.textContent = str(label);
    return e;
  }
  function clear(node) { while (node.firstChild) node.removeChild(node.firstChild); }
  function empty(node, message) { clear(node); node.appendChild(el("div", "empty", message)); }

  var token = new URLSearchParams(location.search).get("t") || "";
  var q = "?t=" + encodeURIComponent(token);
  var version = 0, offset = 0, state = {}, drawnParts = {}, chosenTab = null;

  // ---- tabs ----
  function storedTab() { try { return localStorage.getItem(TAB_KEY); } catch (e) { return null; } }
  function available() {
    var out = TABS.filter(function (t) { return PARTS[t].some(function (k) { return state[k] !== undefined && state[k] !== null; }); });
    return out.length ? out : ["scripture"];
  }
  function showTab(name, remember) {
    var tabs = available();
    if (remember) {
      chosenTab = name;
      try { localStorage.setItem(TAB_KEY, name); } catch (e) {}
    }
    if (tabs.indexOf(name) < 0) name = tabs[0];
    TABS.forEach(function (t) { $(t).classList.toggle("shown", t === name); });
    Array.prototype.forEach.call($("tabs").children, function (b) {
      var t = b.getAttribute("data-tab");
      b.classList.toggle("sel", t === name);
      b.hidden = tabs.indexOf(t) < 0;
    });
    // One tab needs no row of tabs.
    $("tabs").hidden = tabs.length < 2;
    document.body.style.paddingBottom = tabs.length < 2 ? "16px" : "";
  }
  Array.prototype.forEach.call($("tabs").children, function (b) {
    b.addEventListener("click", function () { showTab(b.getAttribute("data-tab"), true); });
  });
  chosenTab = storedTab();
  showTab(chosenTab, false);

  // ---- status toast ----
  var statusTimer = null;
  function say(message) {
    var s = $("status");
    s.textContent = message;
    s.style.display = "block";
    if (statusTimer) clearTimeout(statusTimer);
    statusTimer = setTimeout(function () { s.style.display = "none"; }, 2200);
  }

  // ---- commands ----
  // Each action is answered in words: the program's notice when it comes,
  // else a word that it was sent but not answered.
  var lastNotice = null, waiting = null;
  function send(action, keys, after) {
    var body = { action: action };
    if (keys) for (var k in keys) body[k] = keys[k];
    var before = lastNotice;
    fetch("/api/cmd" + q, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body), cache: "no-store" })
      .then(function (r) {
        if (r.status === 401) say(GONE);
        else if (r.status < 200 || r.status > 299) say("Not sent: the computer refused it.");
        else {
          if (after) after();
          // The program's answer may come before the post's own.
          if (lastNotice !== before) return;
          if (waiting) clearTimeout(waiting);
          say("Sent\u2026");
          waiting = setTimeout(function () { waiting = null; say("Sent, but Vantora has not answered. Is it open on the computer?"); }, 5000);
        }
      })
      .catch(function () { say("Not sent: the computer cannot be reached."); });
  }
  function drawNotice(n) {
    n = obj(n);
    if (typeof n.n !== "number") return;
    var first = lastNotice === null;
    if (lastNotice === n.n) return;
    lastNotice = n.n;
    if (first && !waiting) return;  // an answer given before this page opened
    if (waiting) { clearTimeout(waiting); waiting = null; }
    say(str(n.text));
  }
  function button(label, cls, onClick) {
    var b = el("button", cls, label);
    b.addEventListener("click", onClick);
    return b;
  }

  $("liveBtn").addEventListener("click", function () { send("display-live", { on: !obj(state.display).live }); });
  $("blackBtn").addEventListener("click", function () { send("display-black", { on: !obj(state.display).black }); });
  $("clearBtn").addEventListener("click", function () { send("display-clear"); });
  $("prevBtn").addEventListener("click", function () { send("scripture-step", { itemId: "display", delta: -1 }); });
  $("nextBtn").addEventListener("click", function () { send("scripture-step", { itemId: "display", delta: 1 }); });
  $("songPrev").addEventListener("click", function () { send("song-step", { delta: -1 }); });
  $("songNext").addEventListener("click", function () { send("song-step", { delta: 1 }); });
  $("songClear").addEventListener("click", function () { send("song-clear"); });
  $("takeBtn").addEventListener("click", function () { send("take"); });
  $("recBtn").addEventListener("click", function () { send("record"); });
  $("markBtn").addEventListener("click", function () { send("marker", null, function () { say("Marker added"); }); });
  $("streamBtn").addEventListener("click", function () {
    if (window.confirm("End the live stream now?")) send("stream-stop");
  });

  // ---- drawing ----
  function changed(part, input) {
    var text = JSON.stringify(input === undefined ? null : input);
    if (drawnParts[part] === text) return false;
    drawnParts[part] = text;
    return true;
  }

  function drawHeader(display, b) {
    var d = $("pDisplay");
    d.textContent = display.live ? (display.black ? "Black" : "Display on") : "Display off";
    d.classList.toggle("ok", !!display.live && !display.black);
    d.classList.toggle("black", !!display.live && !!display.black);
    var hasBroadcast = state.broadcast !== undefined && state.broadcast !== null;
    $("pRec").hidden = !hasBroadcast;
    $("pLive").hidden = !hasBroadcast;
    $("pRec").classList.toggle("on", !!b.recording);
    $("pLive").classList.toggle("on", !!b.live);
  }

  function drawScripture(display, s) {
    var live = $("liveBtn");
    live.textContent = display.live ? "Turn display off" : "Go live";
    live.classList.toggle("green", !!display.live);
    var black = $("blackBtn");
    black.textContent = display.black ? "Show again" : "Black";
    black.disabled = !display.live;
    var showing = display.showing ? str(display.showing) : "";
    $("now").classList.toggle("live", !!display.live && !display.black);
    $("nowState").textContent = !display.live ? "Not live" : display.black ? "Black: the audience sees nothing" : "Live";
    $("nowWhat").textContent = showing ? (display.live ? showing : showing + " (shows when the display goes live)") : "Nothing on the display";
    $("clearBtn").disabled = !showing;
    var p = s.passage ? obj(s.passage) : null;
    $("passage").hidden = !p;
    if (p) {
      $("passageLabel").textContent = str(p.label);
      var verses = $("verses");
      clear(verses);
      arr(p.verses).forEach(function (v, i) {
        verses.appendChild(button(str(v), i === p.index ? "sel" : "", function () { send("scripture-show", { itemId: "display", index: i }); }));
      });
    }
    var canStep = s.canStep === true;
    $("stepRow").hidden = s.canStep === undefined;
    $("prevBtn").disabled = !canStep;
    $("nextBtn").disabled = !canStep;
    var groups = arr(s.groups);
    $("schedule").hidden = s.groups === undefined;
    var queue = $("queue");
    if (!groups.length) { empty(queue, "Nothing in the Schedule yet."); return; }
    clear(queue);
    groups.forEach(function (g) {
      g = obj(g);
      var count = Number(g.count) || 0, index = Math.max(0, Number(g.index) || 0);
      var entry = el("div", "entry" + (g.current ? " sel" : ""));
      var main = button("", g.current ? "sel" : "", function () { send("scripture-show", { itemId: g.id, index: index }); });
      main.style.width = "100%";
      main.appendChild(el("span", "name", g.label));
      if (count > 1) main.appendChild(el("span", "muted", "  " + (index + 1) + " / " + count));
      entry.appendChild(main);
      if (count > 1) {
        var row = el("div", "row");
        row.appendChild(button("\u2039 Previous verse", "", function () { send("scripture-step", { itemId: g.id, delta: -1 }); }));
        row.appendChild(button("Next verse \u203a", "", function () { send("scripture-step", { itemId: g.id, delta: 1 }); }));
        entry.appendChild(row);
      }
      queue.appendChild(entry);
    });
  }

  function drawSongs(s) {
    var setlist = $("setlist"), current = s.current ? obj(s.current) : null;
    var songs = arr(s.setlist);
    if (!songs.length) empty(setlist, "The setlist is empty.");
    else {
      clear(setlist);
      songs.forEach(function (song) {
        song = obj(song);
        var open = !!current && current.setlistId === song.id;
        setlist.appendChild(button(song.title, open ? "sel" : "", function () { send("song-open", { setlistId: song.id }); }));
      });
    }
    $("songTitle").textContent = current ? str(current.title) : "Slides";
    var slides = $("slides");
    if (!current) empty(slides, "Choose a song from the setlist.");
    else {
      clear(slides);
      arr(current.slides).forEach(function (label, i) {
        slides.appendChild(button(label, i === current.index ? "sel" : "", function () { send("song-slide", { index: i }); }));
      });
    }
    $("songPrev").disabled = !current;
    $("songNext").disabled = !current;
  }

  function drawScenes(b) {
    var grid = $("sceneGrid"), scenes = arr(b.scenes);
    if (!scenes.length) empty(grid, "No scenes.");
    else {
      clear(grid);
      scenes.forEach(function (sc) {
        sc = obj(sc);
        var cls = sc.id === b.programSceneId ? "green" : (sc.id === b.previewSceneId ? "red" : "");
        grid.appendChild(button(sc.name, cls, function () { send("preview", { sceneId: sc.id }); }));
      });
    }
    var tr = $("transitions");
    clear(tr);
    arr(b.transitions).forEach(function (name) {
      var n = str(name);
      tr.appendChild(button(n.charAt(0).toUpperCase() + n.slice(1), n === b.transition ? "sel" : "", function () { send("transition", { kind: n }); }));
    });
    var ov = $("overlays"), overlays = arr(b.overlays);
    if (!overlays.length) empty(ov, "No overlays.");
    else {
      clear(ov);
      overlays.forEach(function (o) {
        o = obj(o);
        ov.appendChild(button(o.name, o.on ? "green" : "", function () { send("overlay", { id: o.id }); }));
      });
    }
    $("recBtn").textContent = b.recording ? "Stop recording" : "Record";
    $("recBtn").classList.toggle("red", !!b.recording);
    $("markBtn").disabled = !b.recording;
    var stream = $("streamBtn");
    stream.textContent = b.live ? "End stream" : "Not streaming";
    stream.disabled = !b.live;
  }

  function drawAudio(a) {
    var mics = $("mics"), list = arr(a.mics);
    if (!list.length) { empty(mics, "No microphones on the stream."); return; }
    clear(mics);
    list.forEach(function (m) {
      m = obj(m);
      var b = button("", "", function () { send("mute", { sourceId: m.id, muted: !m.muted }); });
      b.appendChild(el("span", "name", m.name));
      b.appendChild(document.createTextNode("  "));
      b.appendChild(el("span", m.muted ? "st-red" : "st-green", m.muted ? "Muted" : "On"));
      mics.appendChild(b);
    });
  }

  var clocks = [];
  function timeLeft(t) {
    var ms = t.running ? Number(t.endsAt) - (Date.now() - offset) : Number(t.remainingMs);
    if (!isFinite(ms)) ms = 0;
    if (t.hold && ms < 0) ms = 0;
    return ms;
  }
  function two(n) { return (n < 10 ? "0" : "") + n; }
  function clockText(ms) {
    var over = ms < 0, s = Math.round(Math.abs(ms) / 1000);
    var h = Math.floor(s / 3600), m = Math.floor((s % 3600) / 60), sec = s % 60;
    var text = h > 0 ? h + ":" + two(m) + ":" + two(sec) : m + ":" + two(sec);
    return { text: (over && s > 0 ? "+" : "") + text, over: over && s > 0 };
  }
  function tick() {
    clocks.forEach(function (c) {
      var v = clockText(timeLeft(c.timer));
      c.node.textContent = v.text;
      c.node.classList.toggle("over", v.over);
    });
  }
  function drawTimers(timers) {
    var list = $("timerList");
    clocks = [];
    timers = arr(timers);
    if (!timers.length) { empty(list, "No countdowns. Add one in Broadcast to control it here."); return; }
    clear(list);
    timers.forEach(function (t) {
      t = obj(t);
      var entry = el("div", "entry");
      entry.appendChild(el("div", "name", t.name));
      var clock = el("div", "clock");
      entry.appendChild(clock);
      clocks.push({ node: clock, timer: t });
      var r1 = el("div", "row");
      r1.appendChild(button(t.running ? "Pause" : "Start", "", function () { send("timer", { id: t.id, op: t.running ? "pause" : "start" }); }));
      r1.appendChild(button("Reset", "", function () { send("timer", { id: t.id, op: "reset" }); }));
      var r2 = el("div", "row");
      r2.appendChild(button("+1 min", "", function () { send("timer", { id: t.id, op: "add", minutes: 1 }); }));
      r2.appendChild(button("+5 min", "", function () { send("timer", { id: t.id, op: "add", minutes: 5 }); }));
      entry.appendChild(r1);
      entry.appendChild(r2);
      list.appendChild(entry);
    });
    tick();
  }

  function draw() {
    var display = obj(state.display), b = obj(state.broadcast);
    showTab(chosenTab, false);
    drawNotice(state.notice);
    if (changed("header", [display, b.recording, b.live])) drawHeader(display, b);
    if (changed("scripture", [display, state.scripture])) drawScripture(display, obj(state.scripture));
    if (changed("songs", state.songs)) drawSongs(obj(state.songs));
    if (changed("scenes", state.broadcast)) drawScenes(b);
    if (changed("audio", state.audio)) drawAudio(obj(state.audio));
    if (changed("timers", state.timers)) drawTimers(state.timers);
  }

  // ---- long poll ----
  function wait(ms) { return new Promise(function (res) { setTimeout(res, ms); }); }
  function visible() {
    if (!document.hidden) return Promise.resolve();
    return new Promise(function (res) {
      function on() { if (!document.hidden) { document.removeEventListener("visibilitychange", on); res(); } }
      document.addEventListener("visibilitychange", on);
    });
  }
  function once() {
    return visible().then(function () {
      return fetch("/api/state" + q + "&v=" + version, { cache: "no-store" });
    }).then(function (r) {
      if (r.status === 401) { say(GONE); return wait(5000); }
      if (!r.ok) throw new Error("status " + r.status);
      return r.json().then(function (j) {
        if (typeof j.v === "number") version = j.v;
        if (typeof j.now === "number") offset = Date.now() - j.now;
        state = obj(j.state);
        draw();
      });
    }).catch(function () { say("Reconnecting\u2026"); return wait(2000); });
  }
  function loop() { once().then(loop); }
  draw();
  loop();
  setInterval(tick, 1000);
})();
</script>
</body>
</html>
)VNPAGE";
  return page;
}

}  // namespace vantora::overlay
