// The overlay page that video mixers load as a browser source. Everything it
// shows from the state goes in as text nodes, never as markup.
#include "app/overlay/overlay.h"

namespace vantora::overlay {

const std::string& overlay_page_html() {
  static const std::string page = R"VNPAGE(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width,initial-scale=1">
<title>Vantora Overlay</title>
<style>
html,body{margin:0;padding:0;width:100%;height:100%;background:transparent;overflow:hidden}
#root{position:fixed;left:0;top:0;right:0;bottom:0;display:flex;align-items:center;justify-content:center}
#root.lower-third{align-items:flex-end;background:transparent!important}
#wrap{opacity:0;transform:translateY(8px);transition:opacity 400ms ease,transform 400ms ease;box-sizing:border-box}
#wrap.visible{opacity:1;transform:translateY(0)}
#container{width:96vw;height:90vh;display:flex;align-items:center;justify-content:center;overflow:hidden}
#root.lower-third #container{width:100%;height:38vh;align-items:flex-end}
#inner{max-width:100%}
#text{margin:0;line-height:1.1;white-space:pre-line}
#ref{margin:0.15em 0 0 0;line-height:1.2;letter-spacing:0.1em;font-size:0.484em}
#idle{position:absolute;left:50%;top:50%;transform:translate(-50%,-50%);opacity:0.2;font-weight:300;letter-spacing:0.3em;text-transform:uppercase;font-size:24px;font-family:system-ui,-apple-system,"Segoe UI",Roboto,sans-serif}
.hl{border-radius:0.12em;-webkit-box-decoration-break:clone;box-decoration-break:clone;-webkit-text-stroke:0;text-shadow:none}
</style>
</head>
<body>
<div id="root">
<div id="wrap"><div id="container"><div id="inner"><p id="text"></p><p id="ref"></p></div></div></div>
<div id="idle" style="display:none">Vantora</div>
</div>
<script>
(function () {
  "use strict";
  function $(id) { return document.getElementById(id); }
  var root = $("root"), wrap = $("wrap"), container = $("container"), inner = $("inner");
  var text = $("text"), ref = $("ref"), idle = $("idle");
  var last = null, drawn = false, busy = false, lastBackground = null;

  function num(v, d) { var n = Number(v); return (v === null || v === undefined || v === "" || !isFinite(n)) ? d : n; }
  function str(v) { return (v === null || v === undefined) ? "" : String(v); }

  function poll() {
    if (busy) return;
    busy = true;
    fetch("/state", { cache: "no-store" }).then(function (r) {
      if (!r.ok) throw new Error("status " + r.status);
      return r.text();
    }).then(function (body) {
      busy = false;
      if (body === last) return;
      last = body;
      draw(JSON.parse(body));
    }).catch(function () {
      busy = false;
      wrap.classList.remove("visible");
      last = null;
    });
  }

  function setBackground(t, kind, lower) {
    var key = JSON.stringify([lower, kind, t.backgroundMode, t.backgroundImage, t.backgroundColor,
                              t.gradientAngle, t.gradientFrom, t.gradientTo]);
    if (key === lastBackground) return;
    lastBackground = key;
    var st = root.style;
    st.background = "";
    if (lower) {
      document.body.style.background = "transparent";
      st.background = "transparent";
      return;
    }
    var mode = t.backgroundMode;
    var picture = str(t.backgroundImage);
    if (mode === "image" && /^\/bg\?[A-Za-z0-9=&_-]*$/.test(picture)) {
      st.backgroundColor = str(t.backgroundColor) || "#000";
      st.backgroundImage = 'url("' + picture + '")';
      st.backgroundSize = "cover";
      st.backgroundPosition = "center";
      st.backgroundRepeat = "no-repeat";
    } else if (mode === "gradient") {
      st.background = "linear-gradient(" + num(t.gradientAngle, 135) + "deg, " + (str(t.gradientFrom) || "#0f172a") +
                      ", " + (str(t.gradientTo) || "#1e1b4b") + ")";
    } else if (mode === "transparent") {
      st.background = "transparent";
    } else {
      st.background = str(t.backgroundColor) || "#000";
    }
  }

  function styleLine(el, t) {
    if (t.textOutline) {
      el.style.webkitTextStroke = num(t.textOutlineWidth, 2) + "px " + (str(t.textOutlineColor) || "#000");
      el.style.paintOrder = "stroke fill";
    } else {
      el.style.webkitTextStroke = "0";
      el.style.paintOrder = "";
    }
    el.style.textShadow = t.textShadow
      ? num(t.textShadowX, 2) + "px " + num(t.textShadowY, 2) + "px " + num(t.textShadowBlur, 4) + "px " +
        (str(t.textShadowColor) || "rgba(0,0,0,0.8)")
      : "none";
    el.style.textTransform = t.textUppercase ? "uppercase" : "none";
  }

  // Highlight ranges sorted by start; one that starts inside the previous
  // kept range is skipped.
  function fillHighlighted(el, s, ranges, t) {
    var list = [];
    if (Array.isArray(ranges)) {
      for (var i = 0; i < ranges.length; i++) {
        var r = ranges[i];
        if (Array.isArray(r) && r.length === 2 && isFinite(r[0]) && isFinite(r[1])) list.push([Number(r[0]), Number(r[1])]);
      }
    }
    list.sort(function (a, b) { return a[0] - b[0]; });
    var pos = 0;
    for (var k = 0; k < list.length; k++) {
      var start = list[k][0], end = Math.min(list[k][1], s.length);
      if (start < pos || start >= end) continue;
      if (start > pos) el.appendChild(document.createTextNode(s.slice(pos, start)));
      var span = document.createElement("span");
      span.className = "hl";
      span.style.background = str(t.highlightColor) || "#facc15";
      span.style.color = str(t.highlightTextColor) || "#000";
      span.textContent = s.slice(start, end);
      el.appendChild(span);
      pos = end;
    }
    if (pos < s.length) el.appendChild(document.createTextNode(s.slice(pos)));
  }

  function verseCaption(v) {
    var r = v.reference || {};
    var out = str(r.book) + " " + str(r.chapter) + ":" + str(r.verseStart);
    if (r.verseEnd !== null && r.verseEnd !== undefined) out += "\u2013" + str(r.verseEnd);
    var label = str(v.translationLabel) || str(v.translation);
    if (label) out += " \u2014 " + label;
    return out;
  }

  function fit() {
    var lo = 24, hi = Math.max(200, Math.round(window.innerHeight * 0.3));
    while (hi - lo > 1) {
      var mid = Math.floor((lo + hi) / 2);
      inner.style.fontSize = mid + "px";
      if (inner.scrollWidth <= container.clientWidth && inner.scrollHeight <= container.clientHeight) lo = mid;
      else hi = mid;
    }
    inner.style.fontSize = lo + "px";
  }

  function draw(s) {
    s = s || {};
    var t = (s.theme && typeof s.theme === "object") ? s.theme : {};
    var lower = s.mode === "lower-third";
    root.className = lower ? "lower-third" : "";
    var lyric = s.lyric, verse = s.verse;
    var showLyric = !!(lyric && Array.isArray(lyric.lines) && lyric.lines.length > 0);
    var showVerse = !showLyric && !!(verse && verse.text);
    var kind = (showLyric && t.songBackground) ? "lyric" : "verse";
    var bt = t;
    if (kind === "lyric") {
      bt = {};
      for (var a in t) bt[a] = t[a];
      for (var b in t.songBackground) bt[b] = t.songBackground[b];
    }
    setBackground(bt, kind, lower);

    if (lower && (showLyric || showVerse)) {
      wrap.style.background = "linear-gradient(to top, rgba(0,0,0,0.85) 0%, rgba(0,0,0,0.6) 70%, transparent 100%)";
      wrap.style.padding = "24px 48px 32px";
      wrap.style.width = "100%";
    } else {
      wrap.style.background = "";
      wrap.style.padding = "";
      wrap.style.width = "";
    }

    if (!showLyric && !showVerse) {
      wrap.classList.remove("visible");
      idle.style.display = (t.backgroundMode === "transparent" || lower) ? "none" : "";
      idle.style.color = str(t.referenceColor) || "#9ca3af";
      drawn = false;
      return;
    }
    idle.style.display = "none";

    var align = str(t.textAlign) || "center";
    text.style.color = str(t.textColor) || "#fff";
    text.style.fontFamily = str(t.fontFamily) || "Georgia, serif";
    text.style.fontWeight = t.textBold ? "900" : "700";
    text.style.textAlign = align;
    ref.style.color = str(t.referenceColor) || "#9ca3af";
    ref.style.fontFamily = str(t.referenceFontFamily) || str(t.fontFamily) || "Georgia, serif";
    ref.style.fontWeight = t.referenceBold ? "900" : "700";
    ref.style.textAlign = str(t.referenceAlign) || align;
    styleLine(text, t);
    styleLine(ref, t);
    wrap.style.textAlign = align;

    var gap = lower ? "0.2em" : "0.15em";
    if (showLyric || t.referencePosition === "above") {
      inner.insertBefore(ref, text);
      ref.style.marginTop = "0";
      ref.style.marginBottom = gap;
    } else {
      inner.appendChild(ref);
      ref.style.marginTop = gap;
      ref.style.marginBottom = "0";
    }

    while (text.firstChild) text.removeChild(text.firstChild);
    if (showLyric) {
      text.textContent = lyric.lines.map(str).join("\n");
      ref.textContent = lyric.section ? str(lyric.title) + " \u00b7 " + str(lyric.section) : str(lyric.title);
    } else {
      fillHighlighted(text, str(verse.text), s.highlights, t);
      ref.textContent = verseCaption(verse);
    }
    ref.style.display = ref.textContent ? "" : "none";
    fit();
    wrap.classList.add("visible");
    drawn = true;
  }

  window.addEventListener("resize", function () { if (drawn) fit(); });
  poll();
  setInterval(poll, 300);
})();
</script>
</body>
</html>
)VNPAGE";
  return page;
}

}  // namespace vantora::overlay
