#pragma once
// Feedback reports: text fields, an optional attachment picked in this run,
// the newest crash report and, on request, a bundle of the service and
// broadcast logs, as one multipart upload (one retry without the logs).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/api/client.h"
#include "app/api/payload.h"
#include "app/api/requests.h"
#include "app/records/record.h"
#include "app/shell/day_log.h"

namespace vantora::state {
class AppState;
}

namespace vantora::api {

inline constexpr const char* FEEDBACK_PATH = "/api/v1/feedback";
inline constexpr uint64_t FEEDBACK_ATTACHMENT_MAX_BYTES = 10'485'760;
inline constexpr uint64_t CRASH_REPORT_PART_MAX_BYTES = 524'288;
inline constexpr const char* ATTACHMENT_TOO_LARGE =
    "That screenshot is larger than 10 MB. Pick a smaller image, or leave it out.";

struct FeedbackData {
  std::string category;
  std::string subject;
  std::string description;
  std::optional<std::string> email;
  std::optional<std::string> attachment_path;
  bool include_crash_report = true;
  bool include_broadcast_log = false;
  bool include_service_log = false;
  std::optional<uint8_t> rating;
  std::optional<std::string> source;
  bool operator==(const FeedbackData&) const = default;
};
VANTORA_RECORD(FeedbackData);

struct FeedbackOutcome {
  std::optional<std::string> error;
  bool success = false;
  bool crash_report_received = false;
  bool rate_limited = false;
  bool operator==(const FeedbackOutcome&) const = default;
};

// The form fields, in the order they are sent.
std::vector<FormField> feedback_form_fields(const FeedbackData& data);

// One upload attempt. `attachment` is a file already checked as picked in
// this run; it is refused above FEEDBACK_ATTACHMENT_MAX_BYTES before it is read.
FeedbackOutcome submit_feedback_request(const ApiClient& client, std::vector<FormField> fields,
                                        std::optional<std::filesystem::path> attachment,
                                        std::optional<std::filesystem::path> crash_report,
                                        std::optional<LogBundle> bundle);

// What submit_feedback takes from the rest of the program; the defaults
// are the process's crash reporter and day logs.
struct FeedbackPorts {
  std::function<std::optional<std::filesystem::path>()> latest_crash_report;
  std::function<void(const std::filesystem::path&)> remove_sent_crash_report;
  // Runs on a blocking worker; none when no log can be sent.
  std::function<std::optional<LogBundle>(bool service, bool broadcast)> export_logs;
};
FeedbackPorts default_feedback_ports();

// submit_feedback: never fails for a delivery problem.
SuccessResult submit_feedback(state::AppState& state, const ApiClient& client, const FeedbackData& data,
                              const FeedbackPorts& ports = default_feedback_ports());

}  // namespace vantora::api
