#pragma once
// The service requests other subsystems make through send_core: the
// short-lived speech credential (cloud transcription), the studio render,
// the stock search and the Naveport requests.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/api/client.h"
#include "app/records/json.h"
#include "app/records/record.h"

namespace vantora::api {

inline constexpr const char* TRANSCRIPTION_TOKEN_PATH = "/api/v1/tokens/transcription";
inline constexpr const char* DEEPGRAM_TOKEN_PATH = "/api/v1/tokens/deepgram";
inline constexpr std::chrono::milliseconds STT_CREDENTIAL_ANSWER_WITHIN{10'000};

enum class SttProvider { Deepgram, AssemblyAI };

struct SttCredential {
  SttProvider provider = SttProvider::Deepgram;
  std::string token;            // not empty
  bool allow_training = false;  // Deepgram only
  bool operator==(const SttCredential&) const = default;
};

enum class SttCredentialFailure { Unreachable, Refused, Busy, AccountBlocked };
std::string_view stt_credential_failure_name(SttCredentialFailure f);

// {"accepts":["assemblyai","deepgram"]} with "avoid" and "renew" when asked,
// keys in alphabetical order.
std::string stt_credential_request_body(bool renew, bool avoid_assemblyai);
std::optional<SttCredential> parse_stt_credential(const records::Json& body);

// The speech credential for a cloud session: POST /api/v1/tokens/transcription,
// or the older /api/v1/tokens/deepgram when the service answers 404. Each
// exchange must produce its answer within `answer_within` (10 s). Blocks
// its caller; logs nothing (the caller says what failed).
std::expected<SttCredential, SttCredentialFailure> fetch_stt_credential(
    const ApiClient& client, bool renew, bool avoid_assemblyai,
    std::chrono::milliseconds answer_within = STT_CREDENTIAL_ANSWER_WITHIN);

// POST /api/v1/studio/render/<kind> with the payload: the answer's JSON, or
// a network error (the answer's "error", else "Export server returned <status>").
Result<records::Json> studio_render_request(const ApiClient& client, std::string_view kind,
                                            const records::Json& payload);
// POST /api/v1/ai/generate with the body: the answer's JSON, or a network
// error (the answer's "error", else "Server returned <status>").
Result<records::Json> ai_generate_request(const ApiClient& client, const records::Json& body);
// GET /api/v1/stock/<tail> (the tail's parts already percent-encoded).
Result<records::Json> stock_search_request(const ApiClient& client, std::string_view tail);

// {success, error}: "error" only when there is one.
struct SuccessResult {
  bool success = false;
  std::optional<std::string> error;
  bool operator==(const SuccessResult&) const = default;
};
VANTORA_RECORD(SuccessResult);
std::string serialize_success_result(const SuccessResult& r);

SuccessResult send_naveport_request(const ApiClient& client, std::string_view method, std::string_view path,
                                    const std::optional<std::string>& body);
// The Naveport envelope ({"data","ok"} or {"code","error","ok","status"}),
// never a failure.
records::Json naveport_get(const ApiClient& client, std::string_view path);

struct ExportResult {
  std::string path;
  bool offline = false;
  bool operator==(const ExportResult&) const = default;
};
VANTORA_RECORD(ExportResult);
std::string serialize_export_result(const ExportResult& r);

}  // namespace vantora::api
