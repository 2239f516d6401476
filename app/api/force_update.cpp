/*
 * Asks the service about one version of the program and turns the answer into an UpdateMetadata.
 * check_force_update builds the address, sends one bounded GET and hands the body to
 * parse_update_metadata; whatever goes wrong on the way ends in a default record, which forces
 * nothing.
 */
#include "app/api/force_update.h"

#include "app/records/json.h"
#include "app/shell/build_info.h"

namespace vantora::api {

using records::field;
using records::Presence;

VANTORA_RECORD(UpdateMetadata) {
  static const records::RecordDesc<UpdateMetadata> d("UpdateMetadata", {
      field<&UpdateMetadata::force_update>("forceUpdate", Presence::Defaulted),
      field<&UpdateMetadata::maintenance>("maintenance", Presence::Defaulted),
      field<&UpdateMetadata::latest_version>("latestVersion", Presence::Defaulted),
      field<&UpdateMetadata::min_version>("minVersion", Presence::Defaulted),
      field<&UpdateMetadata::release_notes>("releaseNotes"),
  });
  return d;
}

std::string update_metadata_url(const ApiClient& client, std::string_view version) {
  return client.base_url + UPDATE_METADATA_PATH + std::string(OS_WORD) + "/" + std::string(version) +
         "?arch=" + std::string(ARCH_SHORT) + "&channel=" + UPDATE_CHANNEL;
}

std::optional<UpdateMetadata> parse_update_metadata(std::string_view body) {
  // Read from the text, so a key given twice makes the answer unreadable.
  auto record = records::from_json_text<UpdateMetadata>(body);
  if (!record) return std::nullopt;
  return *record;
}

UpdateMetadata check_force_update(const ApiClient& client, std::string_view version) {
  // A client without an address or transport gives the default record before any request is built.
  if (client.base_url.empty() || !client.http) return {};
  net::ClientRequest req;
  req.url = update_metadata_url(client, version);
  req.timeout = std::chrono::milliseconds(FORCE_UPDATE_TIMEOUT_MS);
  req.max_body_bytes = 1 << 20;
  auto answer = client.http->send(req);
  if (!answer) return {};
  // The status isn't consulted: a readable record counts whatever status it came with, and an
  // unreadable body becomes the default record.
  return parse_update_metadata(answer->body).value_or(UpdateMetadata{});
}

}  // namespace vantora::api
