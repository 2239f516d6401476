/*
 * Turns a stored session into JSON, plain text, SRT subtitles or an HTML page. export_session
 * loads the session and picks the writer; the writers only read the loaded detail and build a
 * string, so a database error can come from the loading alone. Times of segments and scriptures
 * are milliseconds from the session's start, held as doubles, and go through the helpers at the
 * top, which settle odd values before formatting. The HTML writer escapes stored text, while the
 * text and SRT writers put it out as it is.
 */
#include "app/history/export.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "app/history/local_time.h"
#include "app/history/store.h"
#include "app/shell/text.h"
#include "app/shell/time_text.h"

namespace vantora::history {

namespace {

// The last subtitle has no successor to end it, so it stays for this long.
constexpr int64_t LAST_CUE_MS = 5000;

constexpr const char* STYLE_RULES[][2] = {
    {"body", "font-family: 'Segoe UI', Arial, sans-serif; margin: 40px; color: #1a1a1a; line-height: 1.6;"},
    {"h1", "font-size: 22px; margin-bottom: 4px;"},
    {".meta", "color: #666; font-size: 13px; margin-bottom: 24px;"},
    {"h2", "font-size: 16px; margin-top: 32px; border-bottom: 1px solid #ddd; padding-bottom: 6px;"},
    {"table", "width: 100%; border-collapse: collapse; font-size: 13px;"},
    {"td", "padding: 4px 8px; vertical-align: top; border-bottom: 1px solid #eee;"},
    {".ts", "color: #888; font-family: monospace; white-space: nowrap; width: 60px;"},
    {".scripture-chip",
     "display: inline-block; background: #fef2f2; color: #b91c1c; padding: 2px 10px; border-radius: 12px; "
     "font-size: 12px; margin: 2px;"},
};

// Milliseconds as a whole number: not a number counts 0, beyond the range
// the largest (or smallest) 64-bit value.
int64_t whole_ms(double ms) {
  // Converting NaN or a value out of range to an integer is undefined in C++, so these cases are
  // settled before the cast.
  if (std::isnan(ms)) return 0;
  // The constant is 2^63. The largest int64_t has no exact double and would round up to this
  // value, so equality must already count as too large.
  if (ms >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (ms <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(ms);
}

int64_t whole_seconds(double ms) {
  if (std::isnan(ms)) return 0;
  // Rounds down, not towards zero: -500 ms gives -1, where a plain cast would give 0.
  return whole_ms(std::floor(ms / 1000.0));
}

std::string reference_text(const HistoryScripture& s) {
  std::string out = fmt::format("{} {}:{}", s.book, s.chapter, s.verse_start);
  if (s.verse_end) out += fmt::format("-{}", *s.verse_end);
  return out;
}

}  // namespace

// Hours appear only from 3600 seconds on: 68000 ms gives "1:08" and 3725000 ms gives "1:02:05".
std::string clock_time(double ms) {
  const int64_t secs = whole_seconds(ms);
  if (secs < 3600) return fmt::format("{}:{:02}", secs / 60, secs % 60);
  return fmt::format("{}:{:02}:{:02}", secs / 3600, (secs / 60) % 60, secs % 60);
}

// SRT wants two-digit hours and a comma before the milliseconds: 3725250 ms gives "01:02:05,250".
std::string srt_time(double ms) {
  const int64_t secs = whole_seconds(ms);
  return fmt::format("{:02}:{:02}:{:02},{:03}", secs / 3600, (secs / 60) % 60, secs % 60, whole_ms(ms) % 1000);
}

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // One pass over the input, so the ampersands of the entities written here are not escaped again.
  // Bytes of multi-byte UTF-8 characters match no case and pass unchanged.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string format_export_date(std::string_view started_at) {
  // A start time that cannot be parsed is shown as stored, which is why the HTML page escapes the
  // result.
  const auto ms = parse_rfc3339_ms(started_at);
  return ms ? export_date_at(*ms) : std::string(started_at);
}

std::string format_transcript_rows(const std::vector<HistorySegment>& segments) {
  std::vector<std::string> rows;
  for (const auto& s : segments)
    rows.push_back(fmt::format("<tr><td class=\"ts\">{}</td><td>{}</td></tr>", clock_time(s.timestamp),
                               html_escape(s.text)));
  return join(rows, "\n");
}

std::string format_scripture_chips(const std::vector<HistoryScripture>& scriptures) {
  std::vector<std::string> chips;
  for (const auto& s : scriptures)
    chips.push_back(fmt::format("<span class=\"scripture-chip\">{} ({})</span>", html_escape(reference_text(s)),
                                html_escape(s.translation)));
  return join(chips, " ");
}

std::string export_json(const HistorySessionDetail& d) { return records::to_json_pretty(d); }

std::string export_text(const HistorySessionDetail& d) {
  const auto& s = d.session;
  std::vector<std::string> lines;
  lines.push_back("Transcription: " + s.title.value_or(""));
  lines.push_back("Date: " + format_export_date(s.started_at));
  // A session without a stored duration gets no such line, whereas the HTML page shows "--".
  if (s.duration_ms) lines.push_back("Duration: " + clock_time(static_cast<double>(*s.duration_ms)));
  lines.insert(lines.end(), {"", "--- Transcript ---", ""});
  for (const auto& seg : d.segments) lines.push_back(fmt::format("[{}] {}", clock_time(seg.timestamp), seg.text));
  if (!d.scriptures.empty()) {
    lines.insert(lines.end(), {"", "--- Scriptures Detected ---", ""});
    for (const auto& r : d.scriptures)
      lines.push_back(fmt::format("[{}] {} ({}){}", clock_time(r.detected_at), reference_text(r), r.translation,
                                  r.was_displayed != 0 ? " [displayed]" : ""));
  }
  return join(lines, "\n");
}

std::string export_srt(const HistorySessionDetail& d) {
  std::vector<std::string> lines;
  for (size_t i = 0; i < d.segments.size(); ++i) {
    const double start = d.segments[i].timestamp;
    // A cue lasts until the next segment starts: with segments at 5000 and 7500 ms, the first runs
    // from 5 to 7.5 s and the second to 12.5 s.
    const double end = i + 1 < d.segments.size() ? d.segments[i + 1].timestamp : start + LAST_CUE_MS;
    lines.push_back(std::to_string(i + 1));
    lines.push_back(srt_time(start) + " --> " + srt_time(end));
    lines.push_back(d.segments[i].text);
    // The empty entry becomes the blank line that separates cues in SRT.
    lines.push_back("");
  }
  return join(lines, "\n");
}

std::string export_html(const HistorySessionDetail& d) {
  const auto& s = d.session;
  std::vector<std::string> lines = {"<!DOCTYPE html>", "<html><head><meta charset=\"utf-8\">", "<style>"};
  // Doubled braces are how fmt writes a literal brace, so a rule comes out as "  h1 { ... }".
  for (const auto& rule : STYLE_RULES) lines.push_back(fmt::format("  {} {{ {} }}", rule[0], rule[1]));
  lines.push_back("</style>");
  lines.push_back("</head><body>");
  lines.push_back("<h1>" + html_escape(s.title.value_or("")) + "</h1>");
  lines.push_back(fmt::format(
      "<div class=\"meta\">{} &middot; Duration: {} &middot; {} segments &middot; {} scriptures</div>",
      html_escape(format_export_date(s.started_at)),
      s.duration_ms ? clock_time(static_cast<double>(*s.duration_ms)) : std::string("--"), d.segments.size(),
      d.scriptures.size()));
  lines.push_back(d.scriptures.empty()
                      ? std::string()
                      : "<h2>Scriptures Detected</h2><div>" + format_scripture_chips(d.scriptures) + "</div>");
  lines.push_back("<h2>Transcript</h2>");
  lines.push_back("<table>" + format_transcript_rows(d.segments) + "</table>");
  lines.push_back("</body></html>");
  return join(lines, "\n");
}

Result<std::string> export_session(HistoryDb& h, std::string_view session_id, std::string_view format) {
  auto loaded = TRY(load_session(h, session_id));
  // An unknown id is not an error: the caller gets a valid but empty answer in the requested
  // format, an empty string for text and SRT.
  if (!loaded) {
    if (format == "json") return std::string("{}");
    if (format == "html") return std::string("<html><body>Session not found</body></html>");
    return std::string();
  }
  if (format == "json") return export_json(*loaded);
  if (format == "html") return export_html(*loaded);
  if (format == "srt") return export_srt(*loaded);
  // Any format name not matched above, "text" included, is exported as plain text.
  return export_text(*loaded);
}

}  // namespace vantora::history
