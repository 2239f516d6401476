/*
 * Turns request paths into stored assets and prepares HTML pages for a content security policy. A
 * page's nonce has to be the same string in policy_with_sources, which writes it into the policy,
 * and in add_nonces, which writes it into the tags, or the browser refuses the inline code. The
 * random values come from the kernel as hexadecimal text.
 */
#include "framework/assets.h"

#include <sys/random.h>

#include <cstring>

#include "framework/scheme.h"

namespace vantora::framework {

// Tries the path as it is, then as a page, then as a folder, and last the root page. "/docs/" is
// looked up as "/docs", "/docs.html", "/docs/index.html" and "/index.html". Nothing is returned
// only when the path cannot be decoded or even the root page is absent.
std::optional<ResolvedAsset> resolve_asset(const AssetProvider& assets, std::string_view path) {
  std::string_view p = path;
  // Only one trailing slash goes, and before decoding, so an encoded slash at the end is kept.
  if (p.ends_with('/')) p.remove_suffix(1);
  auto decoded = percent_decode(p);
  if (!decoded) return std::nullopt;
  std::string rel = *decoded;
  if (rel.empty()) {
    rel = "index.html";
  } else if (rel[0] == '/') {
    rel.erase(0, 1);
  }
  const std::string candidates[] = {"/" + rel, "/" + rel + ".html", "/" + rel + "/index.html",
                                    "/index.html"};
  for (const auto& key : candidates) {
    if (auto bytes = assets.lookup_asset(key)) return ResolvedAsset{key, std::move(*bytes)};
  }
  return std::nullopt;
}

std::string mime_for_path(std::string_view key) {
  static constexpr std::pair<std::string_view, std::string_view> table[] = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".otf", "font/otf"},
      {".ttf", "font/ttf"},
      {".wasm", "application/wasm"},
      {".mp3", "audio/mpeg"},
      {".wav", "audio/wav"},
      {".ogg", "audio/ogg"},
      {".mp4", "video/mp4"},
      {".webm", "video/webm"},
      {".txt", "text/plain; charset=utf-8"},
      {".pdf", "application/pdf"},
  };
  // Lowercased so that "LOGO.PNG" finds ".png". The order of the table does not matter, as no
  // extension in it is a suffix of another.
  std::string lower = lower_ascii(std::string(key));
  for (auto [ext, mime] : table) {
    if (lower.ends_with(ext)) return std::string(mime);
  }
  return "application/octet-stream";
}

namespace {

std::vector<std::string> split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    auto at = s.find(sep, start);
    // On the last piece at is npos, and substr cuts the oversized count at the end of the string.
    // Empty input gives one empty piece.
    out.emplace_back(s.substr(start, at - start));
    if (at == std::string_view::npos) break;
    start = at + sep.size();
  }
  return out;
}

}  // namespace

std::string policy_with_sources(std::string_view policy, const std::vector<std::string>& digests,
                                std::string_view nonce) {
  std::string nonce_src = "'nonce-" + std::string(nonce) + "'";
  std::string out;
  bool saw_script = false;
  for (auto& directive : split(policy, "; ")) {
    std::string d = directive;
    // The space after the name keeps "script-src-elem" from being taken for "script-src".
    if (d.starts_with("script-src ") || d == "script-src") {
      saw_script = true;
      for (const auto& dg : digests) d += " " + dg;
      if (!nonce.empty()) d += " " + nonce_src;
    } else if ((d.starts_with("style-src ") || d == "style-src") &&
               d.find("'unsafe-inline'") == std::string::npos && !nonce.empty()) {
      // Reached only without 'unsafe-inline', because browsers ignore that keyword once a nonce
      // stands in the same directive.
      d += " " + nonce_src;
    }
    if (!out.empty()) out += "; ";
    out += d;
  }
  // Without a script directive one is added. "default-src 'self'" with nonce "ab" and no digests
  // becomes "default-src 'self'; script-src 'self' 'nonce-ab'". With an empty nonce nothing is
  // added, digests included.
  if (!saw_script && !nonce.empty()) {
    std::string d = "script-src 'self'";
    for (const auto& dg : digests) d += " " + dg;
    d += " " + nonce_src;
    out += (out.empty() ? "" : "; ") + d;
  }
  return out;
}

namespace {

bool starts_tag(std::string_view html, size_t at, std::string_view tag) {
  // Leaves room for the character after the tag name, which is read below. That character is what
  // tells "<head>" from "<header>".
  if (html.size() - at < tag.size() + 1) return false;
  for (size_t i = 0; i < tag.size(); ++i) {
    char c = html[at + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != tag[i]) return false;
  }
  char next = html[at + tag.size()];
  return next == ' ' || next == '>' || next == '\t' || next == '\n' || next == '\r' || next == '/';
}

}  // namespace

// Copies the page in one pass and puts the nonce right after each script or style tag name: with
// nonce "ab", "<script src=" becomes "<script nonce="ab" src=". The head script goes just inside
// the head tag.
std::string add_nonces(std::string_view html, std::string_view nonce, std::string_view head_script) {
  std::string attr = " nonce=\"" + std::string(nonce) + "\"";
  std::string out;
  out.reserve(html.size() + head_script.size() + 256);
  std::string head_block;
  if (!head_script.empty()) {
    head_block = "<script" + attr + ">" + std::string(head_script) + "</script>";
  }
  bool placed = head_block.empty();
  size_t i = 0;
  while (i < html.size()) {
    if (html[i] != '<') {
      out.push_back(html[i++]);
      continue;
    }
    if (!placed && starts_tag(html, i, "<head")) {
      auto close = html.find('>', i);
      // An unclosed head tag ends the scan: the rest is appended unchanged after the loop and the
      // head script goes in front of the page.
      if (close == std::string_view::npos) break;
      out.append(html.substr(i, close + 1 - i));
      out += head_block;
      placed = true;
      i = close + 1;
      continue;
    }
    bool script = starts_tag(html, i, "<script");
    bool style = !script && starts_tag(html, i, "<style");
    if (script || style) {
      // A script or style that comes before any head tag must not run ahead of the head script, so
      // the block is placed here.
      if (!placed) {
        out += head_block;
        placed = true;
      }
      size_t name_len = script ? 7 : 6;
      // The name is copied from the page, which keeps its original letter case.
      out.append(html.substr(i, name_len));
      out += attr;
      i += name_len;
      if (script) {
        // Skip to the end of the element so "<script" inside a script body
        // is not rewritten.
        auto end = html.find("</script", i);
        size_t stop = end == std::string_view::npos ? html.size() : end;
        out.append(html.substr(i, stop - i));
        i = stop;
        if (end != std::string_view::npos) {
          out.append(html.substr(i, 8));
          i += 8;
        }
      }
      continue;
    }
    out.push_back(html[i++]);
  }
  if (i < html.size()) out.append(html.substr(i));
  if (!placed) out = head_block + out;
  return out;
}

std::string random_hex(size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  size_t got = 0;
  while (got < raw.size()) {
    // getrandom may deliver fewer bytes than asked for, so each round continues where the last one
    // stopped.
    ssize_t n = getrandom(raw.data() + got, raw.size() - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    // High half first, two characters per byte: 16 bytes give 32 characters.
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::string fresh_nonce() { return random_hex(16); }

}  // namespace vantora::framework
