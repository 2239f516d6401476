/*
 * Sends a feedback form as one multipart POST with optional file parts and turns the answer into a
 * plain success or error. submit_feedback gathers the form fields, the picked attachment, the
 * latest crash report and the log bundle; submit_feedback_request reads the files, builds the body
 * and sends it through send_core. A failed upload that carried logs is tried once more without
 * them. Crash reports and log export are reached through FeedbackPorts, so a caller can replace
 * them.
 */
#include "app/api/feedback.h"

#include "app/api/onboarding.h"
#include "app/base/file.h"
#include "app/shell/build_info.h"
#include "app/shell/crash.h"
#include "app/shell/error.h"
#include "app/shell/text.h"

namespace vantora::api {

namespace fs = std::filesystem;
using records::field;
using records::Presence;

VANTORA_RECORD(FeedbackData) {
  // Built on the first call and reused afterwards. The quoted names are the record's outside keys,
  // so renaming one breaks whoever sends the old name.
  static const records::RecordDesc<FeedbackData> d("FeedbackData", {
      field<&FeedbackData::category>("category"),
      field<&FeedbackData::subject>("subject"),
      field<&FeedbackData::description>("description"),
      field<&FeedbackData::email>("email"),
      field<&FeedbackData::attachment_path>("attachmentPath"),
      field<&FeedbackData::include_crash_report>("includeCrashReport", Presence::Defaulted),
      field<&FeedbackData::include_broadcast_log>("includeBroadcastLog", Presence::Defaulted),
      field<&FeedbackData::include_service_log>("includeServiceLog", Presence::Defaulted),
      field<&FeedbackData::rating>("rating"),
      field<&FeedbackData::source>("source"),
  });
  return d;
}

// Category, subject and description are added even when empty, while an unset email, rating or
// source gets no field at all. The last three fields come from the build, not from the form.
std::vector<FormField> feedback_form_fields(const FeedbackData& d) {
  std::vector<FormField> f;
  f.emplace_back("category", d.category);
  f.emplace_back("subject", d.subject);
  f.emplace_back("description", d.description);
  if (d.email) f.emplace_back("email", *d.email);
  if (d.rating) f.emplace_back("rating", std::to_string(*d.rating));
  if (d.source) f.emplace_back("source", *d.source);
  f.emplace_back("deviceInfo", std::string(OS_ARCH_TEXT));
  f.emplace_back("appVersion", std::string(APP_VERSION));
  f.emplace_back("platform", std::string(OS_DISPLAY_NAME));
  return f;
}

// A file that cannot be read is left out without an error; only an attachment over the limit ends
// the request before anything is sent. Files are opened anew on each call, so a retry reads them
// again.
FeedbackOutcome submit_feedback_request(const ApiClient& client, std::vector<FormField> fields,
                                        std::optional<fs::path> attachment, std::optional<fs::path> crash_report,
                                        std::optional<LogBundle> bundle) {
  const std::string boundary = multipart_boundary();
  std::vector<UploadPart> parts;
  if (attachment) {
    // The size is known from the open file, so a large one is refused unread.
    if (auto file = base::RegularFile::open(*attachment)) {
      if (file->size() > FEEDBACK_ATTACHMENT_MAX_BYTES) return FeedbackOutcome{ATTACHMENT_TOO_LARGE};
      // The limit is passed again because the file can grow after the size check. If the read
      // fails, the size is asked once more to tell growth from an unreadable file.
      auto bytes = file->read_all(FEEDBACK_ATTACHMENT_MAX_BYTES);
      if (bytes) {
        parts.push_back(UploadPart{"attachment", upload_file_name(*attachment), upload_content_type(*attachment),
                                   std::move(*bytes)});
      } else if (std::error_code ec; fs::file_size(*attachment, ec) > FEEDBACK_ATTACHMENT_MAX_BYTES && !ec) {
        return FeedbackOutcome{ATTACHMENT_TOO_LARGE};  // it grew past the limit while being read
      }
    }
  }
  if (crash_report) {
    if (auto part = read_upload_part_capped("crashReport", *crash_report, CRASH_REPORT_PART_MAX_BYTES))
      parts.push_back(std::move(*part));
  }
  if (bundle) parts.push_back(UploadPart{"broadcastLog", bundle->file_name, "application/gzip", std::move(bundle->bytes)});

  ApiRequest req;
  req.method = "POST";
  req.path = FEEDBACK_PATH;
  // The header must name the same boundary that separates the parts in the body, or the server
  // cannot split them.
  req.content_type = "multipart/form-data; boundary=" + boundary;
  req.body = build_multipart_body(boundary, fields, parts);
  auto answer = send_core(client, req);
  // No answer came, so there is no status to report. The text is redacted because it is handed on
  // to the caller as the error.
  if (!answer) return FeedbackOutcome{error_text_redacted(fmt_app_error(answer.error()))};

  const auto body = json_body(*answer);
  FeedbackOutcome out;
  if (answer->status >= 200 && answer->status <= 299) {
    out.success = true;
    // Only a JSON true counts. With 1, "true" or a body that is not JSON this stays false, and the
    // crash report is kept.
    out.crash_report_received = body && body->is_object() && body->contains("crashReport") &&
                                (*body)["crashReport"].is_boolean() && (*body)["crashReport"].get<bool>();
    return out;
  }
  // The type is checked before the text is read. A 502 with an HTML page gives "Server error 502".
  if (body && body->is_object() && body->contains("error") && (*body)["error"].is_string())
    out.error = (*body)["error"].get<std::string>();
  else
    out.error = "Server error " + std::to_string(answer->status);
  // Marked apart from other failures so that submit_feedback does not send again right after a
  // 429.
  out.rate_limited = answer->status == 429;
  return out;
}

// submit_feedback checks each port before calling it, so a port left empty switches off that one
// step.
FeedbackPorts default_feedback_ports() {
  FeedbackPorts p;
  p.latest_crash_report = [] { return vantora::latest_crash_report(); };
  p.remove_sent_crash_report = [](const fs::path& path) { vantora::remove_crash_report(path); };
  p.export_logs = [](bool service, bool broadcast) { return export_logs_task(service, broadcast); };
  return p;
}

SuccessResult submit_feedback(state::AppState& state, const ApiClient& client, const FeedbackData& data,
                              const FeedbackPorts& ports) {
  const auto fields = feedback_form_fields(data);

  // Only a file the user picked in this run goes out; any other path named
  // by the page is left out like an unreadable one.
  std::optional<fs::path> attachment;
  if (data.attachment_path) attachment = picked_files(state).find(*data.attachment_path);

  std::optional<fs::path> crash_report;
  if (data.include_crash_report && ports.latest_crash_report) {
    if (auto p = ports.latest_crash_report()) crash_report = fs::path(utf8_lossy(p->string()));
  }

  std::optional<LogBundle> bundle;
  if ((data.include_broadcast_log || data.include_service_log) && ports.export_logs) {
    try {
      // Service comes first, then broadcast. Both are bool, so swapped arguments would still
      // compile.
      bundle = ports.export_logs(data.include_service_log, data.include_broadcast_log);
    } catch (...) {
      bundle.reset();  // the upload goes without logs
    }
  }

  const bool had_bundle = bundle.has_value();
  FeedbackOutcome outcome = submit_feedback_request(client, fields, attachment, crash_report, std::move(bundle));
  // The retry runs only when leaving out the logs changes the request: a 500 with logs leads to a
  // second upload, a 500 without them does not. The second outcome replaces the first.
  if (!outcome.success && !outcome.rate_limited && had_bundle)
    outcome = submit_feedback_request(client, fields, attachment, crash_report, std::nullopt);

  // Success alone is not enough, since the service can accept the feedback without confirming the
  // report. Removing it then would lose the only copy known here.
  if (outcome.success && outcome.crash_report_received && crash_report && ports.remove_sent_crash_report)
    ports.remove_sent_crash_report(*crash_report);
  return SuccessResult{outcome.success, outcome.error};
}

}  // namespace vantora::api
