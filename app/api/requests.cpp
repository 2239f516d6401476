/*
 * Builds requests to the service, hands them to send_core and turns the answer into the shape the
 * caller works with. Speech credentials come back as a credential or a failure class, studio,
 * generate and stock requests as parsed JSON or a network error, and Naveport requests as a
 * success flag or an envelope that also covers being offline. An answer passes through two checks,
 * its status and its JSON body, and their order differs between the functions. No state is kept
 * here between calls.
 */
#include "app/api/requests.h"

#include "app/shell/error.h"

namespace vantora::api {
namespace {

bool ok_status(uint16_t s) { return s >= 200 && s <= 299; }

// A body that is no object, a missing key and a value of another type all give none, so
// {"error":1} is treated like {} and the callers use their fallback.
std::optional<std::string> string_at(const records::Json& body, const char* key) {
  if (!body.is_object()) return std::nullopt;
  auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// None means the answer succeeded and the body may be read for its credential. The "code" text
// goes to the classifier with the status because the status alone does not settle it: 403 with
// ACCOUNT_BLOCKED is a blocked account, 429 with the same code is still Busy.
std::optional<SttCredentialFailure> failure_of(uint16_t status, const records::Json& body) {
  switch (classify_api_failure(status, string_at(body, "code"))) {
    case ApiFailureClass::Ok: return std::nullopt;
    case ApiFailureClass::Busy: return SttCredentialFailure::Busy;
    case ApiFailureClass::AccountBlocked: return SttCredentialFailure::AccountBlocked;
    case ApiFailureClass::Other: return SttCredentialFailure::Refused;
  }
  return SttCredentialFailure::Refused;
}

Result<records::Json> json_request(const ApiClient& client, ApiRequest req, std::string_view failed_text) {
  auto answer = TRY(send_core(client, req));
  // Parsed before the status is looked at, since a failed answer's body may hold the error text.
  // An unreadable body is an error by itself just for a 2xx answer.
  auto parsed = records::parse_json(answer.body);
  if (ok_status(answer.status)) {
    if (!parsed) return fail(AppError::network("error decoding response body: " + parsed.error().text()));
    return std::move(*parsed);
  }
  // A body that is not JSON, or whose "error" is not a string, falls through to the caller's text
  // and the status, such as "Export server returned 502".
  if (parsed)
    if (auto e = string_at(*parsed, "error")) return fail(AppError::network(*e));
  return fail(AppError::network(std::string(failed_text) + " " + std::to_string(answer.status)));
}

}  // namespace

std::string_view stt_credential_failure_name(SttCredentialFailure f) {
  switch (f) {
    case SttCredentialFailure::Unreachable: return "unreachable";
    case SttCredentialFailure::Refused: return "refused";
    case SttCredentialFailure::Busy: return "busy";
    case SttCredentialFailure::AccountBlocked: return "account blocked";
  }
  return "refused";
}

std::string stt_credential_request_body(bool renew, bool avoid_assemblyai) {
  records::Json body = records::Json::object();  // keys kept in byte order
  body["accepts"] = records::Json::array({"assemblyai", "deepgram"});
  // A flag that is off leaves its key out; false is not sent.
  if (avoid_assemblyai) body["avoid"] = "assemblyai";
  if (renew) body["renew"] = true;
  return records::write_json(body);
}

std::optional<SttCredential> parse_stt_credential(const records::Json& body) {
  // This check also covers a body that is no object, so the find below works on an object. An
  // empty token counts as no credential.
  auto token = string_at(body, "token");
  if (!token || token->empty()) return std::nullopt;
  bool allow_training = false;
  // A JSON boolean is required: "allowTraining":"yes" leaves the flag false.
  if (auto it = body.find("allowTraining"); it != body.end() && it->is_boolean()) allow_training = it->get<bool>();
  auto provider = string_at(body, "provider");
  // Provider names match exactly, so "Deepgram" with a capital gives none.
  if (provider == "deepgram") return SttCredential{SttProvider::Deepgram, std::move(*token), allow_training};
  // The service's allowTraining is dropped here, as the flag belongs to Deepgram credentials.
  if (provider == "assemblyai") return SttCredential{SttProvider::AssemblyAI, std::move(*token), false};
  return std::nullopt;
}

std::expected<SttCredential, SttCredentialFailure> fetch_stt_credential(const ApiClient& client, bool renew,
                                                                        bool avoid_assemblyai,
                                                                        std::chrono::milliseconds answer_within) {
  ApiRequest req;
  req.method = "POST";
  req.path = TRANSCRIPTION_TOKEN_PATH;
  req.body = stt_credential_request_body(renew, avoid_assemblyai);
  req.answer_within = answer_within;
  auto answer = send_core(client, req);
  if (!answer) return std::unexpected(SttCredentialFailure::Unreachable);
  // The 404 test comes before the body is parsed, so a 404 with an HTML page still leads to the
  // older path.
  if (answer->status != 404) {
    auto body = json_body(*answer);
    if (!body) return std::unexpected(SttCredentialFailure::Unreachable);
    if (auto f = failure_of(answer->status, *body)) return std::unexpected(*f);
    if (auto c = parse_stt_credential(*body)) return std::move(*c);
    // A 2xx answer without a usable credential, such as an empty token or an unknown provider, is
    // reported as Busy.
    return std::unexpected(SttCredentialFailure::Busy);
  }
  // An older service: only Deepgram, from its own path.
  req.path = DEEPGRAM_TOKEN_PATH;
  // The method and the time limit carry over from the first request; path and body are replaced.
  req.body = "{}";
  auto older = send_core(client, req);
  if (!older) return std::unexpected(SttCredentialFailure::Unreachable);
  auto body = json_body(*older);
  if (!body) return std::unexpected(SttCredentialFailure::Unreachable);
  if (auto f = failure_of(older->status, *body)) return std::unexpected(*f);
  std::optional<std::string> token;
  // A "key" that is present wins over "token" even with the wrong type: {"key":7,"token":"t"}
  // gives no token and ends as Refused.
  if (body->is_object() && body->contains("key")) token = string_at(*body, "key");
  else token = string_at(*body, "token");
  if (!token) return std::unexpected(SttCredentialFailure::Refused);
  return SttCredential{SttProvider::Deepgram, std::move(*token), false};
}

Result<records::Json> studio_render_request(const ApiClient& client, std::string_view kind,
                                            const records::Json& payload) {
  ApiRequest req;
  req.method = "POST";
  req.path = "/api/v1/studio/render/" + std::string(kind);
  req.body = records::write_json(payload);
  return json_request(client, std::move(req), "Export server returned");
}

Result<records::Json> ai_generate_request(const ApiClient& client, const records::Json& body) {
  ApiRequest req;
  req.method = "POST";
  req.path = "/api/v1/ai/generate";
  req.body = records::write_json(body);
  return json_request(client, std::move(req), "Server returned");
}

Result<records::Json> stock_search_request(const ApiClient& client, std::string_view tail) {
  ApiRequest req;
  // The method stays at ApiRequest's default and the tail may carry a query, as in "search?q=x".
  req.path = "/api/v1/stock/" + std::string(tail);
  return json_request(client, std::move(req), "Stock search answered");
}

using records::field;
VANTORA_RECORD(SuccessResult) {
  // A success without an error text is written as {"success":true}.
  static const records::RecordDesc<SuccessResult> d("SuccessResult", {
      field<&SuccessResult::success>("success"),
      field<&SuccessResult::error>("error").omit_if_unset(),
  });
  return d;
}

VANTORA_RECORD(ExportResult) {
  static const records::RecordDesc<ExportResult> d("ExportResult", {
      field<&ExportResult::path>("path"),
      field<&ExportResult::offline>("offline"),
  });
  return d;
}

std::string serialize_success_result(const SuccessResult& r) { return records::to_json(r); }
std::string serialize_export_result(const ExportResult& r) { return records::to_json(r); }

// Folds every outcome into a SuccessResult, so callers have no separate error path. A request that
// got no answer carries the redacted error text.
SuccessResult send_naveport_request(const ApiClient& client, std::string_view method, std::string_view path,
                                    const std::optional<std::string>& body) {
  ApiRequest req;
  req.method = std::string(method);
  req.path = std::string(path);
  req.body = body;
  auto answer = send_core(client, req);
  if (!answer) return {false, error_text_redacted(fmt_app_error(answer.error()))};
  // The body of a 2xx answer is not read, so plain text there still counts as success.
  if (ok_status(answer->status)) return {true, std::nullopt};
  auto parsed = json_body(*answer);
  std::optional<std::string> e = parsed ? string_at(*parsed, "error") : std::nullopt;
  return {false, e.value_or("Request failed")};
}

// Returns an envelope for any outcome. The OFFLINE form has no "status", because no HTTP answer
// arrived to take one from.
records::Json naveport_get(const ApiClient& client, std::string_view path) {
  ApiRequest req;
  req.path = std::string(path);
  auto answer = send_core(client, req);
  records::Json env = records::Json::object();
  if (!answer) {
    env["code"] = "OFFLINE";
    env["error"] = error_text_redacted(fmt_app_error(answer.error()));
    env["ok"] = false;
    return env;
  }
  // An unreadable body becomes an empty object, so the lookups below find nothing and the defaults
  // apply.
  records::Json body = json_body(*answer).value_or(records::Json::object());
  const bool is_object = body.is_object();
  // The pointer leads into body and lasts as long as it does. Null means the key is absent; a key
  // holding JSON null gives a pointer to that null, which is then copied instead of the default.
  auto member = [&](const char* key) -> const records::Json* {
    if (!is_object) return nullptr;
    auto it = body.find(key);
    return it == body.end() ? nullptr : &*it;
  };
  if (ok_status(answer->status)) {
    const records::Json* data = member("data");
    // A 2xx answer without "data" is still ok, with null as its data.
    env["data"] = data ? *data : records::Json(nullptr);
    env["ok"] = true;
    return env;
  }
  const records::Json* code = member("code");
  // The service's own value is copied whatever its type, so "code":5 stays a number. The status
  // picks a code when there is none: 401 gives NOT_SIGNED_IN, 500 gives NAVEPORT_ERROR.
  env["code"] = code ? *code : records::Json(answer->status == 401 ? "NOT_SIGNED_IN" : "NAVEPORT_ERROR");
  const records::Json* error = member("error");
  env["error"] = error ? *error : records::Json("Naveport could not answer");
  env["ok"] = false;
  env["status"] = answer->status;
  return env;
}

}  // namespace vantora::api
