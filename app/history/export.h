#pragma once
// One stored session as a single text: pretty JSON, a self-contained HTML
// page, SubRip subtitles or plain text. Writing the file is the page's job.
#include <string>
#include <string_view>
#include <vector>

#include "app/history/db.h"
#include "app/history/records.h"
#include "app/shell/error.h"

namespace vantora::history {

// "json", "html" and "srt" (exact letter case); any other name is plain text.
Result<std::string> export_session(HistoryDb& h, std::string_view session_id, std::string_view format);

// The export renderers of a loaded session.
std::string export_json(const HistorySessionDetail& d);
std::string export_html(const HistorySessionDetail& d);
std::string export_srt(const HistorySessionDetail& d);
std::string export_text(const HistorySessionDetail& d);

// `started_at` in the local time zone as "Mar 9, 2025, 9:04 AM"; unchanged
// when it does not read as RFC 3339.
std::string format_export_date(std::string_view started_at);
// m:ss below an hour, h:mm:ss from an hour on.
std::string clock_time(double ms);
// "00:01:02,500".
std::string srt_time(double ms);
std::string html_escape(std::string_view text);
std::string format_transcript_rows(const std::vector<HistorySegment>& segments);
std::string format_scripture_chips(const std::vector<HistoryScripture>& scriptures);

}  // namespace vantora::history
